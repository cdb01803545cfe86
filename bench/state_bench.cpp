// Benchmarks of both pages' saved state: SaveState and LoadState of generated logs of 10^4 to 10^6
// accesses.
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

} // namespace

BENCHMARK_MAIN();
