// Benchmarks of the path page: counting generated logs of 10^4 to 10^6 accesses and the sample
// log's request targets, and writing the report, also for many distinct URLs all shown.
#include "PPPathBreakout.h"

#include "BenchLog.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

struct LogAccess {
  String URL;
  int Length;
};

// The request target and byte count of every line of the sample log, split quickly: the text
// between the first space after the first '"' and the next space, and the number after the
// status code. Empty when the file is absent.
const std::vector<LogAccess> &SampleAccesses() {
  static const std::vector<LogAccess> Accesses = [] {
    std::vector<LogAccess> Out;
    std::ifstream In(BREAKOUT_SHARED_DATA "/apache_logs");
    std::string Line;
    while (std::getline(In, Line)) {
      size_t Quote = Line.find('"');
      if (Quote == std::string::npos)
        continue;
      size_t Start = Line.find(' ', Quote);
      if (Start == std::string::npos)
        continue;
      ++Start;
      size_t End = Line.find(' ', Start);
      size_t Close = Line.find('"', Start);
      if (End == std::string::npos || (Close != std::string::npos && Close < End))
        End = Close;
      if (End == std::string::npos)
        continue;
      int Length = 0;
      if (Close != std::string::npos) {
        size_t Status = Line.find(' ', Close + 2);
        if (Status != std::string::npos)
          Length = std::atoi(Line.c_str() + Status + 1);
      }
      Out.push_back({String(Line.data() + Start, static_cast<int>(End - Start)), Length});
    }
    return Out;
  }();
  return Accesses;
}

// A stream that drops everything, so the report's own cost is what is measured.
class NullBuffer : public std::streambuf {
protected:
  int overflow(int C) override { return C; }
  std::streamsize xsputn(const char *, std::streamsize N) override { return N; }
};

// Every access of the sample log into a fresh page per pass: lookups, new entries and the
// page's teardown included.
void BM_ProcessAccessSampleLog(benchmark::State &State) {
  const std::vector<LogAccess> &Accesses = SampleAccesses();
  if (Accesses.empty()) {
    State.SkipWithError("sample log " BREAKOUT_SHARED_DATA "/apache_logs is absent");
    return;
  }
  AccessFormatPlugin A;
  for (auto _ : State) {
    int CE = 0;
    PPPathBreakout P(CE);
    for (const LogAccess &L : Accesses) {
      A.URL = L.URL;
      A.Length = L.Length;
      P.ProcessAccess(A);
    }
    benchmark::DoNotOptimize(P.GetTotalHits());
  }
  // Seconds per access, shown with an SI prefix (e.g. "160n" is 160 ns).
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Accesses.size()));
  State.counters["time_per_access"] = benchmark::Counter(
      static_cast<double>(Accesses.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessAccessSampleLog)->Unit(benchmark::kMicrosecond);

// The same accesses into one page that already holds them all: the steady state of a long run,
// where nearly every lookup finds its entry. One access per iteration.
void BM_ProcessAccessWarm(benchmark::State &State) {
  const std::vector<LogAccess> &Accesses = SampleAccesses();
  if (Accesses.empty()) {
    State.SkipWithError("sample log " BREAKOUT_SHARED_DATA "/apache_logs is absent");
    return;
  }
  int CE = 0;
  PPPathBreakout P(CE);
  AccessFormatPlugin A;
  for (const LogAccess &L : Accesses) {
    A.URL = L.URL;
    A.Length = L.Length;
    P.ProcessAccess(A);
  }
  size_t i = 0;
  for (auto _ : State) {
    const LogAccess &L = Accesses[i];
    if (++i == Accesses.size())
      i = 0;
    A.URL = L.URL;
    A.Length = L.Length;
    P.ProcessAccess(A);
  }
  benchmark::DoNotOptimize(P.GetTotalHits());
}
BENCHMARK(BM_ProcessAccessWarm);

// The report of a page with Arg distinct URLs (spread over 100 directories of 50 subdirectories
// each), every entry shown.
void BM_OutputHTMLAllShown(benchmark::State &State) {
  const int NumURLs = static_cast<int>(State.range(0));
  int CE = 0;
  PPPathBreakout P(CE);
  AccessFormatPlugin A;
  for (int i = 0; i < NumURLs; ++i) {
    A.URL = String("/dir") + String::IntToStr(i % 100) + String("/sub") +
            String::IntToStr(i / 100 % 50) + String("/file") + String::IntToStr(i) +
            String(".html");
    A.Length = 1000 + i % 977;
    P.ProcessAccess(A);
  }
  VarTable Params(nullptr, 17);
  Params.SetDefault(nullptr);
  VTExp All(String("0"));
  Params.SetElementTo(CSString("CutoffValue"), &All);
  NullBuffer Sink;
  std::ostream O(&Sink);
  for (auto _ : State)
    P.OutputHTML(O, Params);
  State.counters["entries"] = P.GetCountTable().GetNumElements();
  State.SetComplexityN(P.GetCountTable().GetNumElements());
}
BENCHMARK(BM_OutputHTMLAllShown)
    ->Arg(100000)
    ->Arg(200000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// --- Generated logs: 10^4, 10^5 and 10^6 accesses -----------------------------------------------

/// Counting every access of the log into a fresh page: time per access, and the heap the page
/// keeps per access (its entries, one per URL and directory).
void BM_GenProcessAccess(benchmark::State &State) {
  const benchlog::Log *L = benchlog::LogFor(State);
  if (!L)
    return;
  double Retained = 0;
  for (auto _ : State) {
    State.PauseTiming();
    malloc_trim(0);
    const long long Heap0 = benchlog::HeapInUse();
    {
      int CE = 0;
      PPPathBreakout Page(CE);
      State.ResumeTiming();
      L->Feed(Page, 0, L->Size());
      State.PauseTiming();
      Retained =
          static_cast<double>(benchlog::HeapInUse() - Heap0) / static_cast<double>(L->Size());
    }
    State.ResumeTiming();
  }
  benchlog::PerAccess(State, L->Size());
  State.counters["bytes_per_access"] = Retained;
}
BENCHMARK(BM_GenProcessAccess)->Apply(benchlog::Sizes)->Unit(benchmark::kMillisecond);

/// The report with the default cut-off, of a page that holds the whole log.
void BM_GenOutputHTML(benchmark::State &State) {
  const benchlog::Log *L = benchlog::LogFor(State);
  if (!L)
    return;
  int CE = 0;
  PPPathBreakout Page(CE);
  L->Feed(Page, 0, L->Size());
  benchlog::Settings S;
  benchlog::CountingBuf Buf;
  for (auto _ : State) {
    Buf.Bytes = 0;
    std::ostream O(&Buf);
    Page.OutputHTML(O, S.Table);
  }
  benchlog::PerAccess(State, L->Size());
  State.counters["output_bytes"] = static_cast<double>(Buf.Bytes);
  State.counters["entries"] = Page.GetCountTable().GetNumElements();
}
BENCHMARK(BM_GenOutputHTML)->Apply(benchlog::Sizes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
