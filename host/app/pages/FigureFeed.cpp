// FigureFeed: copying the figures' fields of each access, and counting them on another thread.
#include "pages/FigureFeed.h"

#include "read/AccessFields.h"
#include "pages/HostFigures.h"

#include <algorithm>
#include <cstring>

namespace breakout {

// Threads is the last member of the class, so the mutex, the conditions and the queue are built
// before a loop starts to use them. Moving it up in the class would let a loop run on unbuilt
// members.
FigureFeed::FigureFeed(HostFigures &F)
    : Figures(F), Filling(new Chunk),
      Threads{std::thread([this] { Loop(0); }), std::thread([this] { Loop(1); }),
              std::thread([this] { Loop(2); })} {}

namespace {
HostFigures NoFigures; // what a feed that counts by period counts nothing into
} // namespace

FigureFeed::FigureFeed(PeriodFigures &ByPeriod)
    : Figures(NoFigures), Split(&ByPeriod), Filling(new Chunk),
      Threads{std::thread([this] { Loop(0); }), std::thread([this] { Loop(1); }),
              std::thread([this] { Loop(2); })} {}

// PeriodFigures::Of takes a lock, so a counting thread asks it only when the period changes and
// keeps the pointer in its own Last. The pointer stays good because a deque that grows at its end
// does not move its elements.
HostFigures &FigureFeed::Of(uint32_t Period, std::pair<uint32_t, HostFigures *> &Last) {
  if (Last.first != Period)
    Last = {Period, &Split->Of(Period)};
  return *Last.second;
}

// Stopping is set under the mutex so that a loop cannot test it and then miss the wake-up. A chunk
// being counted is finished first, but those after it are not begun: call Finish beforehand to
// have them counted.
FigureFeed::~FigureFeed() {
  {
    std::lock_guard<std::mutex> L(M);
    Stopping = true;
  }
  Wake.notify_all();
  for (std::thread &T : Threads)
    T.join();
}

void FigureFeed::Copy(const AccessFields &F, Piece &C, uint32_t Period) {
  auto Text = [&](AccessFields::Text T, uint32_t &At, uint32_t &Len) {
    const std::string_view V = F.Texts[T];
    At = uint32_t(C.Texts.size());
    Len = uint32_t(V.size());
    C.Texts.append(V.data(), V.size());
  };
  Item I;
  // The host is appended first, whatever its length, so I.Host marks where the texts of this
  // access begin; DropLast cuts Texts there.
  Text(AccessFields::Host, I.Host, I.HostLen);
  Text(AccessFields::URL, I.URL, I.URLLen);
  Text(AccessFields::RetType, I.Ret, I.RetLen);
  I.RefLen = uint32_t(F.Texts[AccessFields::Referrer].size());
  I.Ref = C.Place(F.Texts[AccessFields::Referrer], F.Hashes[AccessFields::Referrer]);
  I.AgentLen = uint32_t(F.Texts[AccessFields::Browser].size());
  I.Agent = C.Place(F.Texts[AccessFields::Browser], F.Hashes[AccessFields::Browser]);
  Text(AccessFields::Protocol, I.Proto, I.ProtoLen);
  I.Method = uint32_t(C.Texts.size());
  I.MethodLen = uint32_t(F.Method.size());
  C.Texts.append(F.Method.data(), F.Method.size());
  I.HostHash = F.Hashes[AccessFields::Host];
  I.URLHash = F.Hashes[AccessFields::URL];
  I.RefHash = F.Hashes[AccessFields::Referrer];
  I.AgentHash = F.Hashes[AccessFields::Browser];
  I.Seconds = F.EpochSeconds;
  I.Length = F.Length;
  I.Offset = F.OffsetMinutes;
  I.Period = Period;
  C.Items.push_back(I);
}

// Seen is a table of 64 slots chosen by hash, where a newer text replaces the older: hashes 3 and
// 67 share slot 3. The hash only proposes a match; the length and the bytes are compared before an
// old offset is given out again.
uint32_t FigureFeed::Piece::Place(std::string_view Text, uint64_t Hash) {
  Copied &S = Seen[Hash % Recent];
  if (S.Hash == Hash && S.Len == Text.size() && S.At + S.Len <= Texts.size() &&
      (Text.empty() || std::memcmp(Texts.data() + S.At, Text.data(), Text.size()) == 0))
    return S.At;
  S.Hash = Hash;
  S.At = uint32_t(Texts.size());
  S.Len = uint32_t(Text.size());
  Texts.append(Text.data(), Text.size());
  return S.At;
}

void FigureFeed::Piece::DropLast() {
  if (Items.empty())
    return;
  Texts.resize(Items.back().Host);
  Items.pop_back();
  for (Copied &S : Seen) // what pointed into the texts dropped
    if (S.At + S.Len > Texts.size())
      S = Copied();
}

size_t FigureFeed::Piece::Bytes() const { return Texts.size() + Items.size() * sizeof(Item); }

void FigureFeed::Piece::Clear() {
  Texts.clear();
  Items.clear();
  for (Copied &S : Seen)
    S = Copied();
  Lines = LineBytes = 0;
  ByPeriod.clear();
}

void FigureFeed::Add(const AccessFields &F) {
  Copy(F, *Filling);
  // A chunk holds a few MiB at most, whatever the lengths of the texts.
  if (Filling->Texts.size() >= (size_t(4) << 20) || Filling->Items.size() >= 65536)
    Flush();
}

// The chunk being filled is handed over first, which keeps the accesses in the order they were
// added. Hand leaves P null when no free chunk is at hand, hence the new piece at the end.
void FigureFeed::Add(std::unique_ptr<Piece> &P) {
  Flush();
  if (!P->Items.empty() || P->Lines || P->LineBytes || !P->ByPeriod.empty())
    Hand(P);
  if (!P)
    P.reset(new Piece);
}

void FigureFeed::AddLines(uint32_t Period, uint64_t N, uint64_t Bytes) {
  Filling->ByPeriod.push_back({Period, N, Bytes});
}

void FigureFeed::AddLines(uint64_t N, uint64_t Bytes) {
  Filling->Lines += N;
  Filling->LineBytes += Bytes;
}

bool FigureFeed::Hand(std::unique_ptr<Chunk> &C) {
  std::unique_lock<std::mutex> L(M);
  // The limits are tested before C is added, so the sum can pass them by one chunk: with 23 MiB
  // waiting, a chunk of 4 MiB still goes in and makes 27. A failure ends the wait too, because the
  // threads then stop emptying the queue.
  Idle.wait(L, [&] {
    return Waiting.empty() || (Waiting.size() < MaxWaiting && WaitingBytes < MaxWaitingBytes) ||
           Failure;
  });
  if (Failure) { // Finish says it; nothing more is kept meanwhile
    C->Clear();
    return false;
  }
  WaitingBytes += C->Bytes();
  Waiting.push_back(std::move(C));
  if (!Free.empty()) {
    C = std::move(Free.back());
    Free.pop_back();
  }
  L.unlock();
  Wake.notify_all();
  return true;
}

void FigureFeed::Flush() {
  if (Filling->Items.empty() && !Filling->Lines && !Filling->LineBytes &&
      Filling->ByPeriod.empty())
    return;
  Hand(Filling);
  if (!Filling)
    Filling.reset(new Chunk);
}

void FigureFeed::Finish() {
  Flush();
  std::unique_lock<std::mutex> L(M);
  // A chunk leaves Waiting only when all three threads have counted it, so an empty queue means
  // complete figures. Failure stays set, so another call throws it again.
  Idle.wait(L, [&] { return Waiting.empty() || Failure; });
  if (Failure)
    std::rethrow_exception(Failure);
}

// Turns the items back into accesses whose texts are views into the chunk, then does the share of
// this thread. The views hold only while the chunk is unchanged, which Loop ensures by keeping it
// in Waiting until the slowest part is past it.
void FigureFeed::Count(const Chunk &C, int Part) {
  std::vector<HostAccess> &A = Accesses[Part];
  A.resize(C.Items.size());
  AccessFields F;
  auto View = [&C](uint32_t At, uint32_t Len) { return std::string_view(C.Texts.data() + At, Len); };
  for (size_t K = 0; K < C.Items.size(); ++K) {
    const Item &I = C.Items[K];
    F.Texts[AccessFields::Host] = View(I.Host, I.HostLen);
    F.Texts[AccessFields::URL] = View(I.URL, I.URLLen);
    F.Texts[AccessFields::RetType] = View(I.Ret, I.RetLen);
    F.Texts[AccessFields::Referrer] = View(I.Ref, I.RefLen);
    F.Texts[AccessFields::Browser] = View(I.Agent, I.AgentLen);
    F.Texts[AccessFields::Protocol] = View(I.Proto, I.ProtoLen);
    F.Method = View(I.Method, I.MethodLen);
    F.Hashes[AccessFields::Host] = I.HostHash;
    F.Hashes[AccessFields::URL] = I.URLHash;
    F.Hashes[AccessFields::Referrer] = I.RefHash;
    F.Hashes[AccessFields::Browser] = I.AgentHash;
    F.EpochSeconds = I.Seconds;
    F.OffsetMinutes = I.Offset;
    F.Length = I.Length;
    A[K] = HostFigures::AccessOf(F);
  }
  if (Split) {
    CountByPeriod(C, Part);
    return;
  }
  if (Part == 0) {
    for (const HostAccess &H : A)
      Figures.AddClient(H);
    Figures.AddLines(C.Lines, C.LineBytes);
    return;
  }
  if (Part == 2) {
    // The chunk's texts stay where they are while it is counted: a referrer or an agent that
    // the chunk holds once for several accesses is looked up once.
    Memo.Clear();
    for (const HostAccess &H : A)
      Figures.AddTraffic(H, Memo);
    return;
  }
  // The URLs miss the cache more than anything else the figures look at: the memory of the
  // ones a few accesses ahead is asked for a step at a time.
  const size_t N = A.size();
  // An access has its index slot fetched 12 rounds ahead, its entry 6 ahead and its text 2 ahead,
  // so that each step reads what the step before has had time to bring in.
  for (size_t K = 0; K < N; ++K) {
    if (K + 12 < N)
      Figures.PrefetchURL(A[K + 12], 0);
    if (K + 6 < N)
      Figures.PrefetchURL(A[K + 6], 1);
    if (K + 2 < N)
      Figures.PrefetchURL(A[K + 2], 2);
    Figures.AddURL(A[K]);
  }
}

void FigureFeed::CountByPeriod(const Chunk &C, int Part) {
  const std::vector<HostAccess> &A = Accesses[Part];
  std::pair<uint32_t, HostFigures *> &Last = LastOf[Part];
  for (size_t K = 0; K < A.size(); ++K) {
    HostFigures &F = Of(C.Items[K].Period, Last);
    if (Part == 0)
      F.AddClient(A[K]);
    else if (Part == 1)
      F.AddURL(A[K]);
    else
      F.AddTraffic(A[K]);
  }
  // One thread alone adds the lines: all three see the whole chunk and would count them three
  // times.
  if (Part == 0)
    for (const Piece::PeriodLines &L : C.ByPeriod)
      Of(L.Period, Last).AddLines(L.Lines, L.Bytes);
}

void FigureFeed::Loop(int Part) {
  std::unique_lock<std::mutex> L(M);
  for (;;) {
    // The chunks are counted by both parts in order; the oldest goes once both are past it.
    Wake.wait(L, [&] { return Stopping || Failure || Next[Part] < Front + Waiting.size(); });
    if (Stopping || Failure)
      return;
    // The reference outlives the unlock: the chunk is not retired before this thread raises
    // Next[Part], and changes to the deque move the pointer to it, not the chunk.
    const Chunk &C = *Waiting[size_t(Next[Part] - Front)];
    L.unlock();
    try {
      Count(C, Part);
    } catch (...) {
      L.lock();
      if (!Failure)
        Failure = std::current_exception();
      Idle.notify_all();
      Wake.notify_all();
      return;
    }
    L.lock();
    ++Next[Part];
    // With Next at {5, 3, 4} and Front at 3, chunk 3 stays for the second thread; once that one
    // reaches 4, the least is 4 and the chunk goes. Its bytes are subtracted before Clear makes
    // them 0.
    while (!Waiting.empty() && Front < *std::min_element(Next, Next + Parts)) {
      std::unique_ptr<Chunk> Done = std::move(Waiting.front());
      Waiting.pop_front();
      ++Front;
      WaitingBytes -= Done->Bytes();
      Done->Clear();
      if (Free.size() < MaxWaiting)
        Free.push_back(std::move(Done));
    }
    Idle.notify_all();
  }
}

} // namespace breakout
