// DetailPartWriter's pipe: the page's bytes are copied into blocks by the thread that writes
// them, their row ends are found and their rows hashed on a second thread, and they are cut into
// parts on a third.
#include "report/DetailPartWriter.h"
#include "report/PartRows.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace breakout {

/// The blocks handed from the writing thread to the one that finds their rows (Full), and from
/// there to the cutting one (Found). The writing thread fills Filling through the stream's put
/// area; each block belongs to the thread that holds it; the other members are under M.
struct DetailPartWriter::Handoff {
  /// Blocks in flight at most: filled, looked through, being cut or being filled.
  static constexpr size_t MaxBlocks = 8;
  /// The cutting takes a block in slices of this many bytes, so that what follows a cut, which
  /// is copied, stays small.
  static constexpr size_t SliceBytes = size_t(256) << 10;
  struct Block {
    std::unique_ptr<char[]> Data;
    size_t Size = 0;
    std::vector<IndexedRow> Rows; ///< Its row ends, in order.
    /// The runs of its rows to be hashed: the first row, its entry in RunAt, how many rows; the
    /// rows of a run are Data[RunAt[At + I], RunAt[At + I + 1]).
    struct Run {
      size_t First, At, Rows;
    };
    std::vector<Run> Runs;
    std::vector<size_t> RunAt;
    bool Hashing = false, Hashed = false;
    std::string Broken; ///< Why its rows could not be found or hashed; empty when they were.
  };
  /// Threads that hash the rows of the blocks found, each block on one of them.
  static constexpr size_t HashThreads = 2;
  std::mutex M;
  std::condition_variable ToIndexer, ToHasher, ToCutter, ToWriter;
  std::deque<Block> Full;                 ///< Filled, in order.
  std::deque<Block> Found;                ///< With their rows found, in order; hashed when Hashed.
  std::vector<Block> Free;                ///< Cut, to be filled again.
  size_t Made = 0;                        ///< Blocks made.
  bool Indexing = false, Cutting = false; ///< A thread holds a block.
  bool IndexerWaits = false, CutterWaits = false, WriterWaits = false;
  size_t HashersWait = 0;
  bool Done = false, Stop = false;
  std::atomic<bool> Failed{false}; ///< A part failed: the writing stops.
  Block Filling;                   ///< The block the put area is in (the writing thread's).
  std::thread Indexer, Cutter;
  std::vector<std::thread> Hashers;

  // The indexing thread's own: where the next block begins in the page's bytes as written, the
  // last row end and client start before it, the hash so far of the row that goes on in it, and
  // the last bytes before it.
  uint64_t At = 0, LastEnd = 0, LastStart = 0;
  uint64_t Partial = HashStart;
  char Tail[5] = {};
  size_t TailBytes = 0;
  int Kind = -1; ///< The listing's kind, once a client start was found (see FindStarts).
  std::vector<uint64_t> Ends, Starts;
  std::vector<size_t> Run;

  /// Finds the row ends of block \p B, as places in the page's bytes as written, and the runs of
  /// rows to hash (Hash hashes them): each row that ends \p Spread or more after the last client
  /// start before it, from the row end before it: the rows whose hashes the cutting may ask for. (A
  /// client start found here that is none only leaves a few hashes to the cutting; a row that it
  /// asks for and that is not hashed here, or not from the same place, is hashed there.)
  void Index(Block &B, uint64_t Spread);
  /// Hashes the runs of rows of block \p B, with \p Out for room.
  static void Hash(Block &B, std::vector<uint64_t> &Out);
  /// Whether no block is or will be left to hash.
  bool NothingToHash() const {
    return Stop || (Done && Full.empty() && !Indexing &&
                    std::none_of(Found.begin(), Found.end(),
                                 [](const Block &B) { return !B.Hashed && !B.Hashing; }));
  }
};

void DetailPartWriter::Handoff::Hash(Block &B, std::vector<uint64_t> &Out) {
  for (const Block::Run &R : B.Runs) {
    Out.resize(R.Rows);
    PartHashes(B.Data.get(), B.RunAt.data() + R.At, R.Rows, Out.data());
    for (size_t I = 0; I < R.Rows; ++I)
      B.Rows[R.First + I].Hash = Out[I];
  }
}

void DetailPartWriter::HandoffEnd::operator()(Handoff *H) const { delete H; }

namespace {

/// Appends to \p Starts, plus \p Base, where each client's listing begins in the \p N bytes
/// at \p D, in order: of the kind \p Kind (0 flat, 1 outline) or, while it is -1, of either kind;
/// then sets it to the kind found first.
void FindStarts(const char *D, size_t N, uint64_t Base, std::vector<uint64_t> &Starts, int &Kind) {
  const size_t First = Starts.size();
  uint64_t FirstOf[2] = {UINT64_MAX, UINT64_MAX};
  for (int K = 0; K < 2; ++K) {
    if (Kind >= 0 && K != Kind)
      continue;
    const char *Pat = K == 0 ? FlatStart : OutlineStart;
    const size_t L = std::strlen(Pat);
    const size_t Mid = Starts.size();
    for (size_t At = 0; At + L <= N;) {
      const void *F = ::memmem(D + At, N - At, Pat, L);
      if (!F)
        break;
      At = size_t(static_cast<const char *>(F) - D);
      Starts.push_back(Base + At);
      FirstOf[K] = std::min(FirstOf[K], Base + At);
      At += L;
    }
    std::inplace_merge(Starts.begin() + std::ptrdiff_t(First), Starts.begin() + std::ptrdiff_t(Mid),
                       Starts.end());
  }
  if (Kind < 0 && (FirstOf[0] != UINT64_MAX || FirstOf[1] != UINT64_MAX))
    Kind = FirstOf[0] < FirstOf[1] ? 0 : 1;
}

} // namespace

void DetailPartWriter::Handoff::Index(Block &B, uint64_t Spread) {
  const char *D = B.Data.get();
  const size_t N = B.Size;
  B.Rows.clear();
  Ends.clear();
  Starts.clear();
  // Row ends whose "</tr>" began in the blocks before.
  char Joined[10];
  std::memcpy(Joined, Tail, TailBytes);
  const size_t Head = std::min<size_t>(5, N);
  std::memcpy(Joined + TailBytes, D, Head);
  for (size_t X = 0; X < Head; ++X)
    if (D[X] == '\n' && TailBytes + X >= 5 &&
        std::memcmp(Joined + TailBytes + X - 5, "</tr>", 5) == 0)
      Ends.push_back(At + X + 1);
  FindRowEnds(D, 0, N, At, Ends);
  FindStarts(D, N, At, Starts, Kind);
  // The rows, and the runs of them to be hashed four at a time.
  size_t S = 0;
  Run.clear();
  size_t RunFirst = 0;
  B.Runs.clear();
  B.RunAt.clear();
  auto EndRun = [&] {
    if (Run.size() > 1) {
      B.Runs.push_back({RunFirst, B.RunAt.size(), Run.size() - 1});
      B.RunAt.insert(B.RunAt.end(), Run.begin(), Run.end());
    }
    Run.clear();
  };
  for (const uint64_t E : Ends) {
    for (; S < Starts.size() && Starts[S] < E; ++S)
      LastStart = Starts[S];
    const uint64_t From = LastEnd;
    const bool Wanted = E - LastStart >= Spread;
    B.Rows.push_back({E, Wanted ? From : NoRow, 0});
    if (Wanted && From < At) {
      // The row began in a block before: its hash goes on from there.
      EndRun();
      B.Rows.back().Hash = HashMix(HashMore(Partial, D, size_t(E - At)));
    } else if (Wanted) {
      if (Run.empty()) {
        RunFirst = B.Rows.size() - 1;
        Run.push_back(size_t(From - At));
      }
      Run.push_back(size_t(E - At));
    } else {
      EndRun();
    }
    LastEnd = E;
  }
  EndRun();
  for (; S < Starts.size(); ++S)
    LastStart = Starts[S];
  // The row that goes on into the next block.
  Partial = LastEnd >= At ? HashMore(HashStart, D + (LastEnd - At), size_t(At + N - LastEnd))
                          : HashMore(Partial, D, N);
  // The last bytes, for a row end that begins here and ends in the next block.
  std::memcpy(Joined + TailBytes, D + (N > 5 ? N - 5 : 0), std::min<size_t>(5, N));
  const size_t All = TailBytes + std::min<size_t>(5, N);
  TailBytes = std::min<size_t>(5, All);
  std::memmove(Tail, Joined + All - TailBytes, TailBytes);
  At += N;
}

void DetailPartWriter::StartPipe() {
  Pipe.reset(new Handoff);
  try {
    Pipe->Indexer = std::thread([this] { IndexLoop(); });
  } catch (const std::system_error &) {
    Pipe.reset(); // no thread to be had: the writing thread cuts
    return;
  }
  try {
    for (size_t I = 0; I < Handoff::HashThreads; ++I)
      Pipe->Hashers.emplace_back([this] { HashLoop(); });
    Pipe->Cutter = std::thread([this] { CutLoop(); });
  } catch (const std::system_error &) {
    Drain(true);
    Pipe.reset();
  }
}

void DetailPartWriter::StopPipe(bool Abandon) {
  if (!Pipe || !Pipe->Indexer.joinable())
    return;
  if (!Abandon)
    Drain(false);
  Drain(true);
}

DetailPartWriter::~DetailPartWriter() { StopPipe(true); }

DetailPartWriter::int_type DetailPartWriter::overflow(int_type C) {
  if (traits_type::eq_int_type(C, traits_type::eof()))
    return traits_type::not_eof(C);
  char Ch = traits_type::to_char_type(C);
  if (!Pipe)
    return Take(&Ch, 1) ? C : traits_type::eof();
  if (!HandOver())
    return traits_type::eof();
  *pptr() = Ch;
  pbump(1);
  return C;
}

std::streamsize DetailPartWriter::xsputn(const char *S, std::streamsize N) {
  if (!Pipe)
    return Take(S, size_t(N)) ? N : 0;
  if (Pipe->Failed.load(std::memory_order_relaxed))
    return 0;
  for (size_t Left = size_t(N); Left;) {
    const size_t Room = size_t(epptr() - pptr());
    if (Room == 0) {
      if (!HandOver())
        return 0;
      continue;
    }
    const size_t K = std::min(Room, Left);
    std::memcpy(pptr(), S, K);
    pbump(int(K));
    S += K;
    Left -= K;
  }
  return N;
}

int DetailPartWriter::sync() {
  if (!Pipe)
    return Failed ? -1 : 0;
  Drain(false);
  return Pipe->Failed.load() ? -1 : 0;
}

bool DetailPartWriter::HandOver() {
  Handoff &P = *Pipe;
  Handoff::Block B = std::move(P.Filling);
  B.Size = B.Data ? size_t(pptr() - pbase()) : 0;
  setp(nullptr, nullptr);
  std::unique_lock<std::mutex> L(P.M);
  if (B.Size) {
    P.Full.push_back(std::move(B));
    if (P.IndexerWaits)
      P.ToIndexer.notify_one();
  } else if (B.Data) {
    P.Free.push_back(std::move(B));
  }
  while (P.Free.empty() && P.Made >= Handoff::MaxBlocks && !P.Failed) {
    P.WriterWaits = true;
    P.ToWriter.wait(L);
    P.WriterWaits = false;
  }
  if (P.Failed)
    return false;
  if (!P.Free.empty()) {
    P.Filling = std::move(P.Free.back());
    P.Free.pop_back();
  } else {
    ++P.Made;
    L.unlock();
    P.Filling.Data.reset(new char[Opt.HandBytes]);
  }
  setp(P.Filling.Data.get(), P.Filling.Data.get() + Opt.HandBytes);
  return true;
}

void DetailPartWriter::Drain(bool Stop) {
  Handoff &P = *Pipe;
  std::unique_lock<std::mutex> L(P.M);
  if (pptr() != pbase()) {
    Handoff::Block B = std::move(P.Filling);
    B.Size = size_t(pptr() - pbase());
    setp(nullptr, nullptr);
    P.Full.push_back(std::move(B));
  }
  if (Stop) {
    P.Done = P.Stop = true; // after Drain(false) nothing is left to drop
    P.ToIndexer.notify_one();
    P.ToHasher.notify_all();
    P.ToCutter.notify_one();
    L.unlock();
    for (std::thread &T : P.Hashers)
      T.join();
    P.Indexer.join();
    if (P.Cutter.joinable())
      P.Cutter.join();
    return;
  }
  P.ToIndexer.notify_one();
  while (!P.Full.empty() || !P.Found.empty() || P.Indexing || P.Cutting) {
    P.WriterWaits = true;
    P.ToWriter.wait(L);
    P.WriterWaits = false;
  }
}

void DetailPartWriter::IndexLoop() {
  Handoff &P = *Pipe;
  std::unique_lock<std::mutex> L(P.M);
  for (;;) {
    while (P.Full.empty() && !P.Done) {
      P.IndexerWaits = true;
      P.ToIndexer.wait(L);
      P.IndexerWaits = false;
    }
    if (P.Stop || P.Full.empty())
      break;
    Handoff::Block B = std::move(P.Full.front());
    P.Full.pop_front();
    P.Indexing = true;
    L.unlock();
    try {
      B.Broken.clear();
      P.Index(B, Opt.SpreadBytes);
    } catch (const std::exception &E) {
      B.Broken = E.what(); // the cutting stops there
    }
    L.lock();
    P.Indexing = false;
    B.Hashing = false;
    B.Hashed = B.Runs.empty() || !B.Broken.empty();
    P.Found.push_back(std::move(B));
    if (!P.Found.back().Hashed && P.HashersWait)
      P.ToHasher.notify_one();
    if (P.Found.back().Hashed && P.CutterWaits)
      P.ToCutter.notify_one();
  }
  // The cutting and the hashing may wait for a block that no longer comes.
  P.Indexing = false;
  P.ToCutter.notify_one();
  P.ToHasher.notify_all();
}

void DetailPartWriter::HashLoop() {
  Handoff &P = *Pipe;
  std::vector<uint64_t> Out;
  std::unique_lock<std::mutex> L(P.M);
  for (;;) {
    Handoff::Block *Next = nullptr;
    while (!Next && !P.NothingToHash()) {
      auto I = std::find_if(P.Found.begin(), P.Found.end(),
                            [](const Handoff::Block &B) { return !B.Hashed && !B.Hashing; });
      if (I != P.Found.end()) {
        Next = &*I;
        break;
      }
      ++P.HashersWait;
      P.ToHasher.wait(L);
      --P.HashersWait;
    }
    if (!Next)
      return;
    // The block stays where it is: the cutting takes it only once it is hashed.
    Handoff::Block &B = *Next;
    B.Hashing = true;
    L.unlock();
    try {
      Handoff::Hash(B, Out);
    } catch (const std::exception &E) {
      B.Broken = E.what();
    }
    L.lock();
    B.Hashing = false;
    B.Hashed = true;
    if (P.CutterWaits && &B == &P.Found.front())
      P.ToCutter.notify_one();
  }
}

void DetailPartWriter::CutLoop() {
  Handoff &P = *Pipe;
  std::unique_lock<std::mutex> L(P.M);
  for (;;) {
    while ((P.Found.empty() || !P.Found.front().Hashed) &&
           !(P.Done && P.Full.empty() && !P.Indexing && P.Found.empty()) && !P.Stop) {
      P.CutterWaits = true;
      P.ToCutter.wait(L);
      P.CutterWaits = false;
    }
    if (P.Stop || P.Found.empty())
      return;
    Handoff::Block B = std::move(P.Found.front());
    P.Found.pop_front();
    P.Cutting = true;
    L.unlock();
    bool Good = !Failed;
    try {
      if (!B.Broken.empty())
        throw std::runtime_error(B.Broken);
      // Rows that end before Cur can be looked for no more (nor any row, once no client's rows
      // are looked at).
      while (IdxHead < Idx.size() && Idx[IdxHead].End < Front + Erased + 6)
        ++IdxHead;
      if (IdxHead > (size_t(1) << 12) && IdxHead * 2 > Idx.size()) {
        Idx.erase(Idx.begin(), Idx.begin() + std::ptrdiff_t(IdxHead));
        IdxHead = 0;
      }
      Idx.insert(Idx.end(), B.Rows.begin(), B.Rows.end());
      for (size_t At = 0; At < B.Size && Good; At += Handoff::SliceBytes)
        Good = Take(B.Data.get() + At, std::min(Handoff::SliceBytes, B.Size - At));
    } catch (const std::exception &E) {
      // Where the writing thread cuts, its stream would have gone bad: the writing stops.
      if (!Failed)
        Err = Opt.Folder + ": " + E.what();
      Failed = true;
      Good = false;
    }
    L.lock();
    P.Cutting = false;
    P.Free.push_back(std::move(B));
    if (!Good)
      P.Failed = true;
    if (P.WriterWaits)
      P.ToWriter.notify_one();
  }
}

bool DetailPartWriter::Take(const char *S, size_t N) {
  if (Failed)
    return false;
  Cur.append(S, N);
  // Searching waits for a few KiB, so that small writes do not each cost a search.
  if (Cur.size() - Pos >= 4096)
    Process(false);
  return !Failed;
}

} // namespace breakout
