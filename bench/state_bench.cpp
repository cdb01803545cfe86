// Benchmarks of both pages' saved state: SaveState, LoadState and MergeState of generated logs of
// 10^4 to 10^6 accesses, and TakeRecords of instances that hold them.
#include "DetailedBreakout.h"
#include "PPPathBreakout.h"

#include "BenchLog.h"

namespace {

/// Saving a page that holds the whole log: time per access, and the bytes of state per access.
template <class Page> void BM_SaveState(benchmark::State &State) {
  const benchlog::Log *L = benchlog::LogFor(State);
  if (!L)
    return;
  int CE = 0;
  Page P(CE);
  L->Feed(P, 0, L->Size());
  size_t Bytes = 0;
  for (auto _ : State) {
    Serialize Out;
    P.SaveState(Out);
    Bytes = Out.Bytes().size();
    benchmark::DoNotOptimize(Bytes);
  }
  benchlog::PerAccess(State, L->Size());
  State.counters["state_bytes"] = static_cast<double>(Bytes);
  State.counters["state_bytes_per_access"] =
      static_cast<double>(Bytes) / static_cast<double>(L->Size());
}

/// Loading that state into a fresh page: time per access, and the heap the loaded page keeps
/// per access.
template <class Page> void BM_LoadState(benchmark::State &State) {
  const benchlog::Log *L = benchlog::LogFor(State);
  if (!L)
    return;
  std::string Blob;
  {
    int CE = 0;
    Page P(CE);
    L->Feed(P, 0, L->Size());
    Serialize Out;
    P.SaveState(Out);
    Blob = Out.TakeBytes();
  }
  double Retained = 0;
  for (auto _ : State) {
    State.PauseTiming();
    malloc_trim(0);
    const long long Heap0 = benchlog::HeapInUse();
    {
      int CE = 0;
      Page P(CE);
      Serialize In(Blob);
      State.ResumeTiming();
      P.LoadState(In);
      State.PauseTiming();
      if (!In.Good() || In.Remaining() != 0)
        State.SkipWithError("the state did not load whole");
      Retained =
          static_cast<double>(benchlog::HeapInUse() - Heap0 - static_cast<long long>(Blob.size())) /
          static_cast<double>(L->Size());
    }
    State.ResumeTiming();
  }
  benchlog::PerAccess(State, L->Size());
  State.counters["bytes_per_access"] = Retained;
}

/// The saved state of a page shown the whole log.
template <class Page> std::string StateOf(const benchlog::Log &L) {
  int CE = 0;
  Page P(CE);
  L.Feed(P, 0, L.Size());
  Serialize Out;
  P.SaveState(Out);
  return Out.TakeBytes();
}

/// The entries (clients, or URLs and directories) of a page that loads \p Blob.
template <class Page> int EntriesOf(const std::string &Blob);
template <> int EntriesOf<PPPathBreakout>(const std::string &Blob) {
  int CE = 0;
  PPPathBreakout P(CE);
  Serialize In(Blob);
  P.LoadState(In);
  return P.GetCountTable().GetNumElements();
}
template <> int EntriesOf<DetailedBreakout>(const std::string &Blob) {
  int CE = 0;
  DetailedBreakout P(CE);
  Serialize In(Blob);
  P.LoadState(In);
  return P.GetDataTable().GetNumElements();
}

/// Sets the merge counters: time per access the taken-in records stand for, and per entry.
void PerEntry(benchmark::State &State, size_t Accesses, int Entries) {
  benchlog::PerAccess(State, Accesses);
  State.counters["entries"] = Entries;
  State.counters["time_per_entry"] =
      benchmark::Counter(static_cast<double>(Entries),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// Taking the whole log's state in with MergeState: into an empty page (range 1 = 0), or into a
/// page that holds the same log already (range 1 = 1), so every client and URL is found and every
/// record goes after the page's own. Time per access of the state taken in.
template <class Page> void BM_MergeState(benchmark::State &State) {
  const benchlog::Log *L = benchlog::LogFor(State);
  if (!L)
    return;
  const std::string Blob = StateOf<Page>(*L);
  const bool Full = State.range(1) != 0;
  for (auto _ : State) {
    State.PauseTiming();
    {
      int CE = 0;
      Page P(CE);
      if (Full) {
        Serialize Own(Blob);
        P.LoadState(Own);
      }
      Serialize In(Blob);
      State.ResumeTiming();
      const int Taken = P.MergeState(In);
      State.PauseTiming();
      if (!Taken || In.Remaining() != 0)
        State.SkipWithError("the state was not taken in whole");
    }
    State.ResumeTiming();
  }
  PerEntry(State, L->Size(), EntriesOf<Page>(Blob));
}

/// TakeRecords of an instance that holds the whole log, into a page that holds the same log (both
/// made by loading its state, outside the timing). Time per access of the instance taken in.
template <class Page> void BM_TakeRecords(benchmark::State &State) {
  const benchlog::Log *L = benchlog::LogFor(State);
  if (!L)
    return;
  const std::string Blob = StateOf<Page>(*L);
  for (auto _ : State) {
    State.PauseTiming();
    {
      int CE = 0;
      Page P(CE), Other(CE);
      Serialize Own(Blob), Theirs(Blob);
      P.LoadState(Own);
      Other.LoadState(Theirs);
      State.ResumeTiming();
      const int Taken = P.TakeRecords(Other);
      State.PauseTiming();
      if (!Taken)
        State.SkipWithError("the records were not taken");
    }
    State.ResumeTiming();
  }
  PerEntry(State, L->Size(), EntriesOf<Page>(Blob));
}

/// The sizes of the merge benchmarks, with the page taken into empty (0) or holding the log (1).
void MergeSizes(benchmark::internal::Benchmark *B) {
  B->ArgNames({"accesses", "full"});
  for (int N : {10000, 100000, 1000000})
    for (int Full : {0, 1})
      B->Args({N, Full});
}

BENCHMARK_TEMPLATE(BM_SaveState, PPPathBreakout)
    ->Apply(benchlog::Sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LoadState, PPPathBreakout)
    ->Apply(benchlog::Sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_SaveState, DetailedBreakout)
    ->Apply(benchlog::Sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_LoadState, DetailedBreakout)
    ->Apply(benchlog::Sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MergeState, PPPathBreakout)
    ->Apply(MergeSizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MergeState, DetailedBreakout)
    ->Apply(MergeSizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TakeRecords, PPPathBreakout)
    ->Apply(benchlog::Sizes)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_TakeRecords, DetailedBreakout)
    ->Apply(benchlog::Sizes)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
