// HostFigures: counting, ranking, merging, and the figures' saved blob.
#include "pages/HostFigures.h"
#include "read/AccessFields.h"
#include "pages/FigureBlob.h"
#include "TextHash.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace breakout {

namespace {

/// Floor division (the hours before 1970 count down, not towards zero).
inline long long FloorDiv(long long A, long long B) {
  // Division in C++ truncates: -1 / 24 gives 0 with a remainder, and the differing signs then take
  // it to -1, while -24 / 24 leaves no remainder and stays -1.
  long long Q = A / B;
  return (A % B != 0 && ((A < 0) != (B < 0))) ? Q - 1 : Q;
}

// A hash of 0 marks a free slot in the index, so a real hash of 0 is stored and looked up as 1.
// Comparing the texts keeps it apart from one that really hashes to 1.
inline uint64_t NonZero(uint64_t H) { return H ? H : 1; }

/// Index of the status class in FigureTotals::ByClass.
inline int ClassOf(int Status) { return Status >= 200 && Status < 600 ? Status / 100 - 1 : 0; }

/// The status code in a log's status text: three digits, else 0.
int StatusOf(std::string_view S) {
  if (S.size() != 3)
    return 0;
  int V = 0;
  for (char C : S) {
    if (C < '0' || C > '9')
      return 0;
    V = V * 10 + (C - '0');
  }
  return V;
}

/// The time of day as logged, in seconds: what the chart counts by.
long long Wall(long long Sec, int Off) { return Sec + 60LL * Off; }

/// The totals' first and last access are the earliest and latest by the time as logged, so that
/// they agree with the chart's days when a log's offsets differ.
void Widen(FigureTotals &T, long long Sec, int Off) {
  // Second 1000 at offset 60 reads 4600 on the log's clock and second 2000 at offset 0 reads 2000,
  // so the latter counts as the earlier access although its instant is later.
  if (!T.HaveDates || Wall(Sec, Off) < Wall(T.FirstSeconds, T.FirstOffset)) {
    T.FirstSeconds = Sec;
    T.FirstOffset = Off;
  }
  if (!T.HaveDates || Wall(Sec, Off) > Wall(T.LastSeconds, T.LastOffset)) {
    T.LastSeconds = Sec;
    T.LastOffset = Off;
  }
  T.HaveDates = true;
}

// Unlike the totals, a client's first and last access are compared by the instant alone, and the
// offset is only kept beside it. First must be true for a new client, whose initial times stand
// for no access yet.
void Widen(ClientFigures &C, long long Sec, int Off, bool First) {
  if (First || Sec < C.FirstSeconds) {
    C.FirstSeconds = Sec;
    C.FirstOffset = Off;
  }
  if (First || Sec > C.LastSeconds) {
    C.LastSeconds = Sec;
    C.LastOffset = Off;
  }
}

// The number of clients is left out, since Load takes it from the client list. Order and widths
// are the format itself: LoadTotals has to read the same fields in the same order.
void SaveTotals(BlobOut &O, const FigureTotals &T) {
  O.U64(T.Lines);
  O.U64(T.LineBytes);
  O.U64(T.Accesses);
  O.U64(T.Bytes);
  for (uint64_t C : T.ByClass)
    O.U64(C);
  O.U8(T.HaveDates ? 1 : 0);
  O.I64(T.FirstSeconds);
  O.I32(T.FirstOffset);
  O.I64(T.LastSeconds);
  O.I32(T.LastOffset);
}

void LoadTotals(BlobIn &I, FigureTotals &T) {
  T.Lines = I.U64("totals");
  T.LineBytes = I.U64("totals");
  T.Accesses = I.U64("totals");
  T.Bytes = I.U64("totals");
  for (uint64_t &C : T.ByClass)
    C = I.U64("totals");
  uint8_t Have = I.U8("totals");
  if (Have > 1)
    I.Fail("a bad flag in the totals");
  T.HaveDates = Have == 1;
  T.FirstSeconds = I.I64("totals");
  T.FirstOffset = I.I32("totals");
  T.LastSeconds = I.I64("totals");
  T.LastOffset = I.I32("totals");
}

// Smallest encoded entry of each list: a text of length 0 and its numbers.
constexpr size_t ClientBytes = 4 + 4 * 8 + 8 + 4 + 8 + 4;
// Version 3 adds 8 bytes to each URL and each hour, but BlobIn::Count needs a lower bound that
// holds for the older versions too: 20 bytes for a URL here, where version 3 takes at least 28.
constexpr size_t URLBytes = 4 + 2 * 8;
constexpr size_t HourEntryBytes = 2 * 8;

} // namespace

// Clients is a plain sum, which counts a client of both sides twice; HostFigures::Merge replaces
// it once the client lists are joined.
void FigureTotals::Merge(const FigureTotals &O) {
  Lines += O.Lines;
  LineBytes += O.LineBytes;
  Accesses += O.Accesses;
  Clients += O.Clients;
  Bytes += O.Bytes;
  for (int I = 0; I < 5; ++I)
    ByClass[I] += O.ByClass[I];
  if (O.HaveDates) {
    Widen(*this, O.FirstSeconds, O.FirstOffset);
    Widen(*this, O.LastSeconds, O.LastOffset);
  }
}

// --- The index ---------------------------------------------------------------------------------

void HostFigures::Index::Clear() {
  // Probing masks the hash with the size minus 1, which needs a power of two, and stops at a zero
  // hash, so the table has to start with free slots and keep some.
  Hash.assign(16, 0);
  Entry.assign(16, 0);
  Used = 0;
}

void HostFigures::Index::Grow() { GrowOpenIndex(Hash, Entry); }

// Probes slot after slot from the low bits of the hash until it meets the text or a free slot,
// which then takes the new entry. Adding may move the whole of V, so a reference to one of its
// entries must not be kept across another call.
template <class Vec>
size_t HostFigures::FindOrAdd(Index &Ix, Vec &V, std::string_view Text, uint64_t H, bool &Added) {
  H = NonZero(H);
  size_t Mask = Ix.Hash.size() - 1;
  size_t S = size_t(H) & Mask;
  while (uint64_t Have = Ix.Hash[S]) {
    if (Have == H) {
      const std::string &T = V[Ix.Entry[S]].Text;
      if (T.size() == Text.size() &&
          (T.empty() || std::memcmp(T.data(), Text.data(), T.size()) == 0)) {
        Added = false;
        return Ix.Entry[S];
      }
    }
    S = (S + 1) & Mask;
  }
  Added = true;
  const size_t At = V.size();
  V.emplace_back();
  V.back().Text.assign(Text.data(), Text.size());
  Ix.Hash[S] = H;
  Ix.Entry[S] = uint32_t(At);
  // The table grows beyond three quarters full: with 16 slots the 13th entry does it (52 > 48).
  // Free slots therefore remain, and a probe for an absent text comes to an end.
  if (++Ix.Used * 4 > Ix.Hash.size() * 3)
    Ix.Grow();
  return At;
}

template <class Vec>
size_t HostFigures::Find(const Index &Ix, const Vec &V, std::string_view Text, uint64_t H) const {
  H = NonZero(H);
  const size_t Mask = Ix.Hash.size() - 1;
  for (size_t S = size_t(H) & Mask; Ix.Hash[S]; S = (S + 1) & Mask)
    if (Ix.Hash[S] == H && V[Ix.Entry[S]].Text == Text)
      return Ix.Entry[S];
  return SIZE_MAX;
}

// Gives the position of Hour in HourList and in HourBytes, which run in parallel, and adds a zero
// count to both for a new hour. An hour equal to the last one skips the probe. The answer is
// remembered as a position, not a pointer, so it survives the growth of the lists.
size_t HostFigures::HourAt(long long Hour) {
  if (LastHourAt != SIZE_MAX && Hour == LastHour)
    return LastHourAt;
  const uint64_t H = NonZero(MixHashBits(uint64_t(Hour)));
  size_t Mask = HourIx.Hash.size() - 1;
  size_t S = size_t(H) & Mask;
  for (; HourIx.Hash[S]; S = (S + 1) & Mask)
    if (HourIx.Hash[S] == H && HourList[HourIx.Entry[S]].first == Hour) {
      LastHour = Hour;
      LastHourAt = HourIx.Entry[S];
      return LastHourAt;
    }
  HourIx.Hash[S] = H;
  HourIx.Entry[S] = uint32_t(HourList.size());
  HourList.emplace_back(Hour, 0);
  HourBytes.push_back(0);
  if (++HourIx.Used * 4 > HourIx.Hash.size() * 3)
    HourIx.Grow();
  LastHour = Hour;
  LastHourAt = HourList.size() - 1;
  return LastHourAt;
}

// --- Counting ----------------------------------------------------------------------------------

HostFigures::HostFigures() { Reset(); }
HostFigures::~HostFigures() = default;
HostFigures::HostFigures(const HostFigures &) = default;
HostFigures &HostFigures::operator=(const HostFigures &) = default;
HostFigures::HostFigures(HostFigures &&) noexcept = default;
HostFigures &HostFigures::operator=(HostFigures &&) noexcept = default;

void HostFigures::Reset() {
  AllTotals = FigureTotals();
  RunTotals = FigureTotals();
  Clients.clear();
  URLs.clear();
  HourList.clear();
  HourBytes.clear();
  TrafficCounts.Clear();
  UncountedAccesses = 0;
  ClientIx.Clear();
  URLIx.Clear();
  HourIx.Clear();
  // Without this, the next access in the remembered hour would be counted at a position in the
  // emptied HourList.
  LastHourAt = SIZE_MAX;
}

namespace {
// The sum is made in 64 bits and cut to 4294967295, so a full 32-bit count stays at its ceiling
// when one more comes instead of going back to 0.
uint32_t Plus(uint32_t A, uint64_t B) { return uint32_t(std::min<uint64_t>(UINT32_MAX, A + B)); }
} // namespace

// Codes take the fixed slots in the order they arrive, and a slot code of 0 means free, which is
// why a code out of range is stored as NoStatus and not as 0. Further codes go to MoreStatus once
// the slots are taken. Slots are not given up again, so a code has one place only.
void ClientFigures::CountStatus(int Code, uint64_t N) {
  const uint16_t C = uint16_t(Code <= 0 || Code >= NoStatus ? NoStatus : Code);
  for (int K = 0; K < StatusSlots; ++K)
    if (StatusCode[K] == C || StatusCode[K] == 0) {
      StatusCode[K] = C;
      StatusHits[K] = Plus(StatusHits[K], N);
      return;
    }
  for (auto &P : MoreStatus)
    if (P.first == C) {
      P.second = Plus(P.second, N);
      return;
    }
  MoreStatus.emplace_back(C, Plus(0, N));
}

std::vector<std::pair<int, uint64_t>> ClientFigures::TopStatuses(size_t Most) const {
  std::vector<std::pair<int, uint64_t>> Top;
  ForEachStatus([&](int Code, uint64_t N) { Top.emplace_back(Code, N); });
  std::sort(Top.begin(), Top.end(), [](const auto &A, const auto &B) {
    return A.second != B.second ? A.second > B.second : A.first < B.first;
  });
  if (Top.size() > Most)
    Top.resize(Most);
  return Top;
}

// Keeps Days rising and without duplicates. Accesses that come in day order end at the first two
// tests; a day that comes late is put in its place, so 5 into {3, 7} gives {3, 5, 7}.
void ClientFigures::SeeDay(int32_t Day) {
  if (!Days.empty() && Days.back() == Day)
    return;
  if (Days.empty() || Days.back() < Day) {
    Days.push_back(Day);
    return;
  }
  const auto At = std::lower_bound(Days.begin(), Days.end(), Day);
  if (*At != Day)
    Days.insert(At, Day);
}

// The sum can be less than Hits: a client loaded from a version 1 blob brings its hits but no
// status codes.
uint64_t ClientFigures::StatusCounted() const {
  uint64_t Sum = 0;
  ForEachStatus([&](int, uint64_t N) { Sum += N; });
  return Sum;
}

void HostFigures::Add(const HostAccess &A) {
  AddClient(A);
  AddURL(A);
  AddTraffic(A);
}

// Writes the totals, the clients and their index, while AddURL writes the URLs, the hours and
// theirs. Having no member in common, the two can run at once on the threads of a FigureFeed; a
// change that makes one use the other's members would break that.
void HostFigures::AddClient(const HostAccess &A) {
  const int Class = ClassOf(A.Status);
  for (FigureTotals *T : {&AllTotals, &RunTotals}) {
    ++T->Accesses;
    T->Bytes += A.Bytes;
    ++T->ByClass[Class];
    Widen(*T, A.EpochSeconds, A.OffsetMinutes);
  }

  bool New;
  // A hash that comes with the access is used as it is, and 0 means that none came. It must equal
  // HashTextBytes of the text, because FindClient, Merge and Load hash that way and would
  // otherwise miss the client or enter it twice.
  const uint64_t CH = A.ClientHash ? A.ClientHash : HashTextBytes(A.Client.data(), A.Client.size());
  ClientFigures &C = Clients[FindOrAdd(ClientIx, Clients, A.Client, CH, New)];
  // The mark belongs to the client, so one already known from a loaded blob is still counted in
  // this run's clients, once, at its first access here.
  if (!C.InThisRun) {
    C.InThisRun = true;
    ++RunTotals.Clients;
  }
  AllTotals.Clients = Clients.size();
  ++C.Hits;
  C.Bytes += A.Bytes;
  C.Status4xx += Class == 3;
  C.Status5xx += Class == 4;
  C.CountStatus(A.Status);
  Widen(C, A.EpochSeconds, A.OffsetMinutes, New);
  // Second 82800 at offset 120 is 90000 on the log's clock, which puts the access on day 1 and not
  // on day 0.
  C.SeeDay(int32_t(FloorDiv(Wall(A.EpochSeconds, A.OffsetMinutes), 86400)));
}

// These are hints that change no figure. Step 0 asks for the index slot, step 1 for the URL's
// entry, and a later step for its text, each going through memory that the step before asked for.
// The match is by hash alone, since comparing the texts would read the very memory that is still
// on its way.
void HostFigures::PrefetchURL(const HostAccess &A, int Step) const {
  const uint64_t H = NonZero(A.URLHash ? A.URLHash : 1);
  const size_t Mask = URLIx.Hash.size() - 1;
  if (Step == 0) {
    __builtin_prefetch(&URLIx.Hash[size_t(H) & Mask]);
    __builtin_prefetch(&URLIx.Entry[size_t(H) & Mask]);
    return;
  }
  for (size_t S = size_t(H) & Mask; URLIx.Hash[S]; S = (S + 1) & Mask)
    if (URLIx.Hash[S] == H) {
      const URLFigures &U = URLs[URLIx.Entry[S]];
      if (Step == 1)
        __builtin_prefetch(&U);
      else
        __builtin_prefetch(U.Text.data());
      return;
    }
}

void HostFigures::AddURL(const HostAccess &A) {
  bool New;
  const uint64_t UH = A.URLHash ? A.URLHash : HashTextBytes(A.URL.data(), A.URL.size());
  URLFigures &U = URLs[FindOrAdd(URLIx, URLs, A.URL, UH, New)];
  ++U.Hits;
  U.NotFound += A.Status == 404;
  U.Bytes += A.Bytes;

  // The wall time as logged: the offset is whole minutes, so the hour is that of the log's clock.
  const size_t H = HourAt(FloorDiv(Wall(A.EpochSeconds, A.OffsetMinutes), 3600));
  ++HourList[H].second;
  HourBytes[H] += A.Bytes;
}

void HostFigures::Add(const AccessFields &F) { Add(AccessOf(F)); }

HostAccess HostFigures::AccessOf(const AccessFields &F) {
  HostAccess A;
  A.Client = F.Texts[AccessFields::Host];
  A.URL = F.Texts[AccessFields::URL];
  A.Status = StatusOf(F.Texts[AccessFields::RetType]);
  A.Bytes = uint64_t(F.Length);
  A.EpochSeconds = F.EpochSeconds;
  A.OffsetMinutes = F.OffsetMinutes;
  A.ClientHash = F.Hashes[AccessFields::Host];
  A.URLHash = F.Hashes[AccessFields::URL];
  A.Referrer = F.Texts[AccessFields::Referrer];
  A.Agent = F.Texts[AccessFields::Browser];
  A.ReferrerHash = F.Hashes[AccessFields::Referrer];
  A.AgentHash = F.Hashes[AccessFields::Browser];
  A.Method = F.Method;
  A.Protocol = F.Texts[AccessFields::Protocol];
  return A;
}

void HostFigures::Merge(const HostFigures &O) {
  if (&O == this) {
    HostFigures Copy(O);
    Merge(Copy);
    return;
  }
  AllTotals.Merge(O.AllTotals);
  RunTotals.Merge(O.RunTotals);
  bool New;
  for (const ClientFigures &From : O.Clients) {
    ClientFigures &C = Clients[FindOrAdd(ClientIx, Clients, From.Text,
                                         HashTextBytes(From.Text.data(), From.Text.size()), New)];
    C.InThisRun = C.InThisRun || From.InThisRun;
    C.Hits += From.Hits;
    C.Bytes += From.Bytes;
    C.Status4xx += From.Status4xx;
    C.Status5xx += From.Status5xx;
    From.ForEachStatus([&C](int Code, uint64_t N) { C.CountStatus(Code, N); });
    Widen(C, From.FirstSeconds, From.FirstOffset, New);
    Widen(C, From.LastSeconds, From.LastOffset, false);
    if (C.Days.empty())
      C.Days = From.Days;
    else
      for (int32_t D : From.Days)
        C.SeeDay(D);
  }
  // The sums that FigureTotals::Merge made are replaced by real counts: a client of both sides is
  // one entry now, and belongs to this run when either side had it so.
  AllTotals.Clients = Clients.size();
  RunTotals.Clients = uint64_t(std::count_if(Clients.begin(), Clients.end(),
                                             [](const ClientFigures &C) { return C.InThisRun; }));
  for (const URLFigures &From : O.URLs) {
    URLFigures &U = URLs[FindOrAdd(URLIx, URLs, From.Text,
                                   HashTextBytes(From.Text.data(), From.Text.size()), New)];
    U.Hits += From.Hits;
    U.NotFound += From.NotFound;
    U.Bytes += From.Bytes;
  }
  for (size_t K = 0; K < O.HourList.size(); ++K) {
    const size_t H = HourAt(O.HourList[K].first);
    HourList[H].second += O.HourList[K].second;
    HourBytes[H] += O.HourBytes[K];
  }
  TrafficCounts.Merge(O.TrafficCounts);
  UncountedAccesses += O.UncountedAccesses;
}

void HostFigures::CountAllAsThisRun() {
  RunTotals = AllTotals;
  for (ClientFigures &C : Clients)
    C.InThisRun = true;
}

// --- Reading the figures -----------------------------------------------------------------------

const ClientFigures *HostFigures::FindClient(std::string_view Text) const {
  size_t At = Find(ClientIx, Clients, Text, HashTextBytes(Text.data(), Text.size()));
  return At == SIZE_MAX ? nullptr : &Clients[At];
}

std::vector<std::pair<long long, uint64_t>> HostFigures::Hours() const {
  std::vector<std::pair<long long, uint64_t>> H = HourList;
  std::sort(H.begin(), H.end());
  return H;
}

// The days come from the hours that have an access, so a day without one has no entry. Sorted
// hours give each day a single entry in rising order, which the binary searches for the bytes and
// the visitors rely on.
std::vector<DayFigures> HostFigures::Days() const {
  std::vector<DayFigures> D;
  for (const auto &H : Hours()) {
    const long long Day = FloorDiv(H.first, 24);
    if (D.empty() || D.back().Day != Day) {
      D.emplace_back();
      D.back().Day = Day;
    }
    D.back().Accesses += H.second;
  }
  for (size_t K = 0; K < HourList.size(); ++K) {
    const long long Day = FloorDiv(HourList[K].first, 24);
    auto At = std::lower_bound(D.begin(), D.end(), Day,
                               [](const DayFigures &F, long long V) { return F.Day < V; });
    At->Bytes += HourBytes[K];
  }
  for (const ClientFigures &C : Clients)
    for (int32_t Day : C.Days) {
      auto At = std::lower_bound(D.begin(), D.end(), (long long)Day,
                                 [](const DayFigures &F, long long V) { return F.Day < V; });
      // Load does not check the days of a client against the hours, so a day may be absent from D
      // and has to be tested before it is counted.
      if (At != D.end() && At->Day == Day)
        ++At->Visitors;
    }
  return D;
}

std::array<uint64_t, 24> HostFigures::HourOfDay() const {
  std::array<uint64_t, 24> H{};
  // Hour -1 gives -1 - (-1 * 24) = 23, where the % operator would give -1 and point outside the
  // array.
  for (const auto &E : HourList)
    H[size_t(E.first - FloorDiv(E.first, 24) * 24)] += E.second;
  return H;
}

std::vector<const ClientFigures *> HostFigures::ClientsByHits() const {
  return ClientsByHits(Clients.size());
}

namespace {

/// Sorts \p V by \p Before on up to \p Threads threads: a share each, then the shares merged
/// two by two, the merges of a round side by side.
template <typename T, typename Less>
void SortOnThreads(std::vector<T> &V, unsigned Threads, Less Before) {
  const size_t N = V.size();
  // Shares average at least 32768 elements: 100000 of them on 8 threads make 3 shares of up to
  // 33334. A short list, or a thread count of 0 or 1, is sorted on the calling thread.
  size_t Shares = std::min<size_t>(Threads, N / 32768);
  if (Shares <= 1) {
    std::sort(V.begin(), V.end(), Before);
    return;
  }
  const size_t Each = (N + Shares - 1) / Shares;
  auto Side = [&](const std::vector<std::pair<size_t, size_t>> &Work, auto Do) {
    std::vector<std::thread> Run;
    std::exception_ptr Failure;
    std::mutex M;
    for (const auto &W : Work) {
      auto Job = [&, W] {
        // An exception that left a thread's function would end the program, so it is kept and
        // thrown again in the caller after all the threads are joined.
        try {
          Do(W.first, W.second);
        } catch (...) {
          std::lock_guard<std::mutex> L(M);
          Failure = std::current_exception();
        }
      };
      try {
        Run.emplace_back(Job);
      } catch (const std::system_error &) {
        Job(); // no thread to be had: here
      }
    }
    for (std::thread &R : Run)
      R.join();
    if (Failure)
      std::rethrow_exception(Failure);
  };
  std::vector<std::pair<size_t, size_t>> Work;
  for (size_t B = 0; B < N; B += Each)
    Work.emplace_back(B, std::min(N, B + Each));
  Side(Work, [&](size_t B, size_t E) { std::sort(V.begin() + long(B), V.begin() + long(E), Before); });
  // The sorted runs double in width each round. With 100000 elements in runs of 33334, the first
  // round merges [0, 33334) with [33334, 66668) and leaves the last run, which has no partner; the
  // second merges that one in.
  for (size_t Width = Each; Width < N; Width *= 2) {
    Work.clear();
    for (size_t B = 0; B + Width < N; B += 2 * Width)
      Work.emplace_back(B, std::min(N, B + 2 * Width));
    Side(Work, [&](size_t B, size_t E) {
      std::inplace_merge(V.begin() + long(B), V.begin() + long(B + Width), V.begin() + long(E),
                         Before);
    });
  }
}

} // namespace

std::vector<const ClientFigures *> HostFigures::ClientsByHits(size_t Most, unsigned Threads) const {
  // Ordered by keys held side by side, so that most comparisons read no client: the hits, then
  // the text's first 8 bytes as a number (which order as the texts do when they differ), then
  // the whole texts.
  struct Ranked {
    uint64_t Hits, Head;
    const ClientFigures *C;
  };
  auto KeyOf = [](const ClientFigures &C) {
    uint64_t Head = 0;
    // The first byte ends up highest and missing bytes count as 0, so "ab" gives
    // 0x6162000000000000. The cast to unsigned char matches how std::string orders bytes;
    // sign-extended ones would spoil the number.
    for (size_t I = 0; I < 8; ++I)
      Head = Head << 8 | (I < C.Text.size() ? uint64_t((unsigned char)C.Text[I]) : 0);
    return Ranked{C.Hits, Head, &C};
  };
  auto Before = [](const Ranked &A, const Ranked &B) {
    if (A.Hits != B.Hits)
      return A.Hits > B.Hits;
    if (A.Head != B.Head)
      return A.Head < B.Head;
    return A.C->Text < B.C->Text;
  };
  std::vector<Ranked> K;
  if (Most < Clients.size() / 16) {
    // A few of many: the best so far in a heap whose top is the last of them.
    K.reserve(Most + 1);
    for (const ClientFigures &C : Clients) {
      // Equal hits are let through, because the text may still rank this client before the heap's
      // last. Most is tested because the heap has no front when none are wanted.
      if (K.size() == Most && Most && C.Hits < K.front().Hits)
        continue; // cannot be among them (most calls end here)
      K.push_back(KeyOf(C));
      std::push_heap(K.begin(), K.end(), Before);
      if (K.size() > Most) {
        std::pop_heap(K.begin(), K.end(), Before);
        K.pop_back();
      }
    }
    std::sort_heap(K.begin(), K.end(), Before);
  } else {
    K.reserve(Clients.size());
    for (const ClientFigures &C : Clients)
      K.push_back(KeyOf(C));
    if (Most >= K.size()) {
      SortOnThreads(K, Threads, Before);
    } else {
      std::partial_sort(K.begin(), K.begin() + long(Most), K.end(), Before);
      K.resize(Most);
    }
  }
  std::vector<const ClientFigures *> V;
  V.reserve(K.size());
  for (const Ranked &R : K)
    V.push_back(R.C);
  return V;
}

namespace {

// URLs for which K gives 0 are left out, so the list by not-found holds only URLs that had one and
// may be shorter than N. Ties go by text, which makes the result independent of the order of
// arrival.
template <class Key>
std::vector<const URLFigures *> TopURLs(const std::vector<URLFigures> &URLs, size_t N, Key K) {
  std::vector<const URLFigures *> V;
  for (const URLFigures &U : URLs)
    if (K(U))
      V.push_back(&U);
  auto Before = [&](const URLFigures *A, const URLFigures *B) {
    return K(*A) != K(*B) ? K(*A) > K(*B) : A->Text < B->Text;
  };
  N = std::min(N, V.size());
  std::partial_sort(V.begin(), V.begin() + long(N), V.end(), Before);
  V.resize(N);
  return V;
}

} // namespace

std::vector<const URLFigures *> HostFigures::TopURLsByHits(size_t N) const {
  return TopURLs(URLs, N, [](const URLFigures &U) { return U.Hits; });
}

std::vector<const URLFigures *> HostFigures::TopURLsByNotFound(size_t N) const {
  return TopURLs(URLs, N, [](const URLFigures &U) { return U.NotFound; });
}

// --- The blob ----------------------------------------------------------------------------------

namespace {

/// The entries of \p V in the byte order of their texts.
template <class Entry> std::vector<const Entry *> ByText(const std::vector<Entry> &V) {
  std::vector<const Entry *> Sorted;
  Sorted.reserve(V.size());
  for (const Entry &E : V)
    Sorted.push_back(&E);
  std::sort(Sorted.begin(), Sorted.end(),
            [](const Entry *A, const Entry *B) { return A->Text < B->Text; });
  return Sorted;
}

} // namespace

namespace {

/// Reads the status codes of client \p C: their number, then each code (1 to 65535, in rising
/// order) and its count (not 0). False, with \p I failed, on anything else.
bool LoadStatusCodes(BlobIn &I, ClientFigures &C) {
  const uint32_t N = I.U32("a client's status codes");
  uint32_t Last = 0;
  for (uint32_t K = 0; K < N && I.Good(); ++K) {
    const uint32_t Code = I.U32("a client's status codes");
    const uint64_t Count = I.U64("a client's status codes");
    if (!I.Good())
      return false;
    // Rising codes rule out a code given twice, and starting Last at 0 rules out code 0, so a
    // client's codes have one accepted form.
    if (Code <= Last || Code > uint32_t(ClientFigures::NoStatus) || Count == 0) {
      I.Fail("a client's status codes out of order");
      return false;
    }
    C.CountStatus(int(Code), Count);
    Last = Code;
  }
  return I.Good();
}

/// Reads the days of client \p C: their number, then each day, in rising order.
bool LoadDays(BlobIn &I, ClientFigures &C) {
  const uint32_t N = I.U32("a client's days");
  // This comes before the reserve, so that a damaged count cannot ask for memory out of proportion
  // to the blob: with 40 bytes left, at most 10 days of 4 bytes are accepted.
  if (I.Good() && N > I.Remaining() / 4) {
    I.Fail("more days of a client than the blob can hold");
    return false;
  }
  C.Days.reserve(N);
  for (uint32_t K = 0; K < N && I.Good(); ++K) {
    const int32_t D = int32_t(I.I32("a client's days"));
    if (I.Good() && !C.Days.empty() && D <= C.Days.back()) {
      I.Fail("a client's days out of order");
      return false;
    }
    C.Days.push_back(D);
  }
  return I.Good();
}

} // namespace

std::string HostFigures::Save() const {
  // Clients and URLs by text and hours in time order, never in the order first seen: the blob
  // is the same for the same accesses however they were spread over runs, pieces or workers.
  BlobOut O;
  O.U32(Version);
  SaveTotals(O, AllTotals);
  O.U64(Clients.size());
  for (const ClientFigures *P : ByText(Clients)) {
    const ClientFigures &C = *P;
    O.Text(C.Text);
    O.U64(C.Hits);
    O.U64(C.Bytes);
    O.U64(C.Status4xx);
    O.U64(C.Status5xx);
    O.I64(C.FirstSeconds);
    O.I32(C.FirstOffset);
    O.I64(C.LastSeconds);
    O.I32(C.LastOffset);
    // The status codes in code order: the same blob whatever order the accesses came in.
    std::vector<std::pair<int, uint64_t>> Codes;
    C.ForEachStatus([&Codes](int Code, uint64_t N) { Codes.emplace_back(Code, N); });
    std::sort(Codes.begin(), Codes.end());
    O.U32(uint32_t(Codes.size()));
    for (const auto &P : Codes) {
      O.U32(uint32_t(P.first));
      O.U64(P.second);
    }
    O.U32(uint32_t(C.Days.size()));
    for (int32_t D : C.Days)
      O.I32(D);
  }
  O.U64(URLs.size());
  for (const URLFigures *U : ByText(URLs)) {
    O.Text(U->Text);
    O.U64(U->Hits);
    O.U64(U->NotFound);
    O.U64(U->Bytes);
  }
  O.U64(HourList.size());
  std::vector<size_t> ByHour(HourList.size());
  for (size_t K = 0; K < ByHour.size(); ++K)
    ByHour[K] = K;
  std::sort(ByHour.begin(), ByHour.end(),
            [this](size_t A, size_t B) { return HourList[A].first < HourList[B].first; });
  for (size_t K : ByHour) {
    O.I64(HourList[K].first);
    O.U64(HourList[K].second);
    O.U64(HourBytes[K]);
  }
  O.U64(UncountedAccesses);
  TrafficCounts.Save(O);
  // S is a member of O, so a plain return would copy the whole blob; the move hands its memory
  // over.
  return std::move(O.S);
}

// Replaces whatever was held, and leaves the figures empty when it fails. BlobIn keeps its first
// failure and answers the reads after it with 0, so the steps need not each return: the remaining
// loops do not run, and the test near the end turns the blob down.
bool HostFigures::Load(std::string_view Blob, std::string &Error) {
  Reset();
  BlobIn I(Blob);
  const uint32_t V = I.U32("the version");
  if (I.Good() && (V < 1 || V > Version)) {
    Error = "the host's figures have version " + std::to_string(V) +
            ", which this program "
            "cannot read";
    return false;
  }
  LoadTotals(I, AllTotals);
  bool New;
  const uint64_t NC = I.Count(ClientBytes, "clients");
  for (uint64_t K = 0; K < NC && I.Good(); ++K) {
    std::string T = I.Text("a client");
    ClientFigures C;
    C.Hits = I.U64("a client");
    C.Bytes = I.U64("a client");
    C.Status4xx = I.U64("a client");
    C.Status5xx = I.U64("a client");
    C.FirstSeconds = I.I64("a client");
    C.FirstOffset = I.I32("a client");
    C.LastSeconds = I.I64("a client");
    C.LastOffset = I.I32("a client");
    if (V >= 2 && !LoadStatusCodes(I, C))
      break;
    if (V >= 3 && !LoadDays(I, C))
      break;
    if (!I.Good())
      break;
    size_t At = FindOrAdd(ClientIx, Clients, T, HashTextBytes(T.data(), T.size()), New);
    if (!New) {
      I.Fail("a client twice");
      break;
    }
    // The entry that FindOrAdd made is overwritten by C, so its text is moved into C first or it
    // would be lost. The index stays right, as neither the position nor the text changes.
    C.Text = std::move(Clients[At].Text);
    Clients[At] = std::move(C);
  }
  const uint64_t NU = I.Count(URLBytes, "URLs");
  for (uint64_t K = 0; K < NU && I.Good(); ++K) {
    std::string T = I.Text("a URL");
    const uint64_t Hits = I.U64("a URL"), NotFound = I.U64("a URL");
    const uint64_t Bytes = V >= 3 ? I.U64("a URL") : 0;
    if (!I.Good())
      break;
    URLFigures &U = URLs[FindOrAdd(URLIx, URLs, T, HashTextBytes(T.data(), T.size()), New)];
    if (!New) {
      I.Fail("a URL twice");
      break;
    }
    U.Hits = Hits;
    U.NotFound = NotFound;
    U.Bytes = Bytes;
  }
  const uint64_t NH = I.Count(HourEntryBytes, "hours");
  for (uint64_t K = 0; K < NH && I.Good(); ++K) {
    const long long Hour = I.I64("an hour");
    const uint64_t Count = I.U64("an hour");
    const uint64_t Bytes = V >= 3 ? I.U64("an hour") : 0;
    if (!I.Good())
      break;
    const size_t Before = HourList.size();
    const size_t At = HourAt(Hour);
    // HourAt does not tell whether it added the hour; an unchanged length means that it was there
    // already.
    if (HourList.size() == Before) {
      I.Fail("an hour twice");
      break;
    }
    HourList[At].second = Count;
    HourBytes[At] = Bytes;
  }
  if (V >= 3) {
    UncountedAccesses = I.U64("the uncounted accesses");
    TrafficCounts.Load(I);
  } else {
    // Blobs before version 3 hold no traffic figures, so all of their accesses are put down as
    // uncounted.
    UncountedAccesses = AllTotals.Accesses;
  }
  if (I.Good() && I.Remaining() != 0)
    I.Fail("bytes after the figures");
  if (!I.Good()) {
    Error = "the host's figures are damaged: " + I.Error();
    Reset();
    return false;
  }
  AllTotals.Clients = Clients.size();
  RunTotals = FigureTotals();
  return true;
}

} // namespace breakout
