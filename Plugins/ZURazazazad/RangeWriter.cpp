// RangeWriter: ranges of a listing built on several threads into blocks, written in order.
#include "RangeWriter.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

/// A block's room unless one piece needs more.
constexpr size_t BlockBytes = size_t(1) << 20;
/// Blocks that a range not yet being written may hold before its thread waits for its turn.
constexpr size_t MaxReadyBlocks = 4;

/// Thrown into a builder on a thread that is told to stop; never leaves the thread.
struct StopBuilding {};

} // namespace

/// Bytes of one range, and where each of its pieces ends and what kind it is (the end shifted
/// left by two bits, or'ed with the kind).
struct RangeBlock {
  std::unique_ptr<char[]> Data;
  size_t Size = 0;
  size_t Cap = 0;
  std::vector<size_t> Ends;
  void Reset() {
    Size = 0;
    Ends.clear();
  }
};

/// What the threads of one WriteRangesInOrder share. Ranges are taken in order; range R's blocks
/// wait in slot R % Window until the writing thread has written every range before it.
struct RangeWork {
  RangeWork(size_t NumRanges, size_t Window)
      : NumRanges(NumRanges), Window(Window), Slots(Window) {}

  struct Slot {
    std::deque<RangeBlock *> Ready;
    bool Done = false;
    std::condition_variable Turn; ///< Its builder waits here for the range's turn.
  };

  const size_t NumRanges;
  const size_t Window;
  std::mutex M;
  /// Builders wait on Claim for a range within the window, the writer on ToWriter for the range
  /// being written; each is woken only by what it waits for.
  std::condition_variable Claim, ToWriter;
  size_t Next = 0; ///< The next range to build.
  size_t Head = 0; ///< The range being written.
  bool Stop = false;
  std::exception_ptr Error;
  std::vector<Slot> Slots;
  std::vector<std::unique_ptr<RangeBlock>> Blocks; ///< Every block made; reused.
  std::vector<RangeBlock *> Free;

  /// A block with room for at least \p N bytes.
  RangeBlock *Take(size_t N) {
    RangeBlock *B = nullptr;
    {
      std::lock_guard<std::mutex> L(M);
      if (!Free.empty()) {
        B = Free.back();
        Free.pop_back();
      } else {
        Blocks.emplace_back(new RangeBlock);
        B = Blocks.back().get();
      }
    }
    if (B->Cap < N) {
      const size_t Cap = std::max(N, BlockBytes);
      B->Data.reset(new char[Cap]);
      B->Cap = Cap;
    }
    return B;
  }

  /// Hands \p B, full, to range \p R; waits while R holds many blocks before its turn.
  void Hand(size_t R, RangeBlock *B) {
    std::unique_lock<std::mutex> L(M);
    Slot &S = Slots[R % Window];
    S.Ready.push_back(B);
    if (R == Head)
      ToWriter.notify_one();
    S.Turn.wait(L, [&] { return Stop || R == Head || S.Ready.size() < MaxReadyBlocks; });
    if (Stop)
      throw StopBuilding();
  }

  /// Range \p R is complete, its last block \p B (or null).
  void Finish(size_t R, RangeBlock *B) {
    std::lock_guard<std::mutex> L(M);
    Slot &S = Slots[R % Window];
    if (B)
      S.Ready.push_back(B);
    S.Done = true;
    if (R == Head)
      ToWriter.notify_one();
  }

  void StopAll() {
    std::lock_guard<std::mutex> L(M);
    Stop = true;
    WakeAll();
  }
  void WakeAll() {
    Claim.notify_all();
    ToWriter.notify_all();
    for (Slot &S : Slots)
      S.Turn.notify_all();
  }

  /// One building thread: takes the next range while it is within the window of the one being
  /// written, builds it, and so on.
  void Build(const RangeBuilderMaker &Make) {
    try {
      RangeOut Out(*this);
      std::function<void(size_t)> BuildRange = Make(Out);
      for (;;) {
        size_t R;
        {
          std::unique_lock<std::mutex> L(M);
          Claim.wait(L, [&] { return Stop || Next >= NumRanges || Next < Head + Window; });
          if (Stop || Next >= NumRanges)
            break;
          R = Next++;
        }
        Out.Begin(R);
        BuildRange(R);
        Out.End();
      }
    } catch (const StopBuilding &) {
    } catch (...) {
      std::lock_guard<std::mutex> L(M);
      if (!Error)
        Error = std::current_exception();
      Stop = true;
      WakeAll();
    }
  }
};

RangeOut::RangeOut(RangeWork &W) : Out(this), Work(W) {
  // A piece that cannot be kept (no memory, or a stop) must leave the builder, not be taken for
  // a stream error that the builder would write on through.
  Out.exceptions(std::ios::badbit);
}

RangeOut::~RangeOut() {}

void RangeOut::Begin(size_t R) { Range = R; }

void RangeOut::End() {
  RangeBlock *B = Cur && !Cur->Ends.empty() ? Cur : nullptr;
  if (B)
    Cur = nullptr;
  Work.Finish(Range, B);
}

char *RangeOut::Room(size_t N) {
  if (!Cur || Cur->Cap - Cur->Size < N) {
    // A piece never spans two blocks, so that it can be written as it was made.
    if (Cur && !Cur->Ends.empty()) {
      RangeBlock *Full = Cur;
      Cur = nullptr;
      Work.Hand(Range, Full);
    }
    if (Cur && Cur->Cap < N) {
      Cur->Data.reset(new char[N]);
      Cur->Cap = N;
    }
    if (!Cur)
      Cur = Work.Take(N);
  }
  return Cur->Data.get() + Cur->Size;
}

void RangeOut::Commit(char *End, PieceKind Kind) {
  Cur->Size = static_cast<size_t>(End - Cur->Data.get());
  Cur->Ends.push_back(Cur->Size << 2 | static_cast<size_t>(Kind));
}

void RangeOut::Put(const char *S, size_t N, PieceKind Kind) {
  char *P = Room(N);
  if (N)
    std::memcpy(P, S, N);
  Commit(P + N, Kind);
}

bool RangeOut::Stopping() const {
  std::lock_guard<std::mutex> L(Work.M);
  return Work.Stop;
}

void RangeOut::StopIfAsked() const {
  if (Stopping())
    throw StopBuilding();
}

RangeOut::int_type RangeOut::overflow(int_type C) {
  if (traits_type::eq_int_type(C, traits_type::eof()))
    return traits_type::not_eof(C);
  const char Ch = traits_type::to_char_type(C);
  Put(&Ch, 1, PieceKind::Write);
  return C;
}

std::streamsize RangeOut::xsputn(const char *S, std::streamsize N) {
  Put(S, static_cast<size_t>(N), PieceKind::Write);
  return N;
}

namespace {

/// Turns pieces into writes to the stream, as their kinds say.
class PieceWriter {
public:
  PieceWriter(std::ostream &O, size_t Gather) : O(O), Gather(Gather) {}

  /// The pieces of \p B.
  void Write(const RangeBlock &B) { Write(B.Data.get(), B.Ends.data(), B.Ends.size()); }
  /// One piece of \p N bytes at \p S.
  void Write(const char *S, size_t N, PieceKind Kind) {
    const size_t End = N << 2 | static_cast<size_t>(Kind);
    Write(S, &End, 1);
  }
  /// What is kept and not yet written.
  void Finish() {
    if (!Held.empty())
      O.write(Held.data(), static_cast<std::streamsize>(Held.size()));
    Held.clear();
  }

private:
  void Write(const char *Data, const size_t *Ends, size_t NumEnds) {
    // Bytes of the block before Start are written or held; what is kept is Held, then the block
    // from Start on. Written straight from the block when nothing is held before.
    size_t Start = 0;
    for (size_t I = 0; I < NumEnds; ++I) {
      const size_t E = Ends[I] >> 2;
      const PieceKind Kind = static_cast<PieceKind>(Ends[I] & 3);
      if (Kind == PieceKind::Hold ||
          (Kind == PieceKind::Gather && Held.size() + (E - Start) < Gather))
        continue;
      if (Held.empty()) {
        O.write(Data + Start, static_cast<std::streamsize>(E - Start));
      } else {
        Held.append(Data + Start, E - Start);
        O.write(Held.data(), static_cast<std::streamsize>(Held.size()));
        Held.clear();
      }
      Start = E;
    }
    if (NumEnds)
      Held.append(Data + Start, (Ends[NumEnds - 1] >> 2) - Start);
  }

  std::ostream &O;
  const size_t Gather;
  std::string Held;
};

} // namespace

bool WriteRangesInOrder(std::ostream &O, size_t NumRanges, int Threads, const RangePieces &How,
                        const RangeBuilderMaker &MakeBuilder) {
  const size_t NumThreads = static_cast<size_t>(std::max(Threads, 1));
  RangeWork Work(NumRanges, 4 * NumThreads);
  std::vector<std::thread> Builders;
  // Every building thread stops and is joined before this call returns, however it returns.
  struct Joiner {
    RangeWork &W;
    std::vector<std::thread> &T;
    ~Joiner() {
      W.StopAll();
      for (std::thread &Th : T)
        Th.join();
    }
  } Join{Work, Builders};
  for (size_t I = 0; I < NumThreads && I < NumRanges; ++I) {
    try {
      Builders.emplace_back([&Work, &MakeBuilder] { Work.Build(MakeBuilder); });
    } catch (const std::system_error &) {
      break; // as many threads as could be had
    }
  }
  if (Builders.empty() && NumRanges)
    return false;

  PieceWriter Pieces(O, How.GatherBytes);
  if (How.Lead)
    Pieces.Write(How.Lead, How.LeadBytes, PieceKind::Gather);
  bool Failed = false;
  for (size_t R = 0; R < NumRanges && !Failed && O.good(); ++R) {
    RangeWork::Slot &S = Work.Slots[R % Work.Window];
    for (;;) {
      RangeBlock *B = nullptr;
      {
        std::unique_lock<std::mutex> L(Work.M);
        Work.ToWriter.wait(L, [&] { return Work.Error || !S.Ready.empty() || S.Done; });
        if (Work.Error) {
          Failed = true;
          break;
        }
        if (S.Ready.empty()) {
          // The range is written: its slot goes to the range a window further on.
          S.Done = false;
          ++Work.Head;
          // One more range may be taken, and the next one's builder may go on.
          Work.Claim.notify_one();
          Work.Slots[Work.Head % Work.Window].Turn.notify_all();
          break;
        }
        B = S.Ready.front();
        S.Ready.pop_front();
      }
      Pieces.Write(*B);
      B->Reset();
      {
        std::lock_guard<std::mutex> L(Work.M);
        Work.Free.push_back(B);
      }
      if (!O.good())
        break; // nothing more reaches the stream: the rest need not be built
    }
  }
  Work.StopAll();
  for (std::thread &Th : Builders)
    Th.join();
  Builders.clear();
  if (Work.Error) // every thread has ended: no lock needed
    std::rethrow_exception(Work.Error);
  if (How.Tail)
    Pieces.Write(How.Tail, How.TailBytes, PieceKind::Gather);
  Pieces.Finish();
  return true;
}

void ForEachOnThreads(size_t N, int Threads, const std::function<void(size_t I)> &Each) {
  std::atomic<size_t> Next{0};
  std::atomic<bool> Failed{false};
  std::exception_ptr Error;
  std::mutex M;
  auto Work = [&] {
    try {
      for (size_t I; !Failed.load() && (I = Next++) < N;)
        Each(I);
    } catch (...) {
      std::lock_guard<std::mutex> L(M);
      if (!Error)
        Error = std::current_exception();
      Failed = true;
    }
  };
  std::vector<std::thread> Helpers;
  for (int T = 1; T < Threads && size_t(T) < N; ++T) {
    try {
      Helpers.emplace_back(Work);
    } catch (const std::system_error &) {
      break;
    }
  }
  Work();
  for (std::thread &T : Helpers)
    T.join();
  if (Error)
    std::rethrow_exception(Error);
}
