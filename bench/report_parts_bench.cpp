// Speed of the host's own report work: the figures counted for every access, and the detailed
// page's report written in parts against the same report written to one stream.
#include "report/DetailPartWriter.h"
#include "DetailedBreakout.h"
#include "pages/HostFigures.h"
#include "TextHash.h"

#include "BenchLog.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string_view>
#include <sys/resource.h>
#include <vector>

namespace {

/// The accesses of the log as the figures get them, the hashes made ahead (as the reader's
/// threads make them).
std::vector<breakout::HostAccess> Accesses(const benchlog::Log &L) {
  std::vector<breakout::HostAccess> V;
  V.reserve(L.Size());
  AccessFormatPlugin A;
  for (size_t I = 0; I < L.Size(); ++I) {
    L.Fill(I, A);
    breakout::HostAccess H;
    const String &Host = A.GetHost(), &URL = A.GetURL(), &Status = A.GetRetType();
    H.Client = std::string_view(Host, size_t(Host.Length()));
    H.URL = std::string_view(URL, size_t(URL.Length()));
    H.Status = Status.Length() == 3 ? Status.atoi(10) : 0;
    H.Bytes = uint64_t(A.GetLength());
    H.EpochSeconds = A.GetDate().GetEpochSeconds();
    H.OffsetMinutes = A.GetDate().GetOffsetMinutes();
    H.ClientHash = HashTextBytes(H.Client.data(), H.Client.size());
    H.URLHash = HashTextBytes(H.URL.data(), H.URL.size());
    V.push_back(H);
  }
  return V;
}

void BM_HostFiguresAdd(benchmark::State &State) {
  const benchlog::Log *L = benchlog::LogFor(State);
  if (!L)
    return;
  const std::vector<breakout::HostAccess> V = Accesses(*L);
  for (auto _ : State) {
    breakout::HostFigures F;
    for (const breakout::HostAccess &A : V)
      F.Add(A);
    benchmark::DoNotOptimize(F.NumClients());
  }
  benchlog::PerAccess(State, V.size());
}
BENCHMARK(BM_HostFiguresAdd)->Apply(benchlog::Sizes)->Unit(benchmark::kMillisecond);

/// The detailed page of the log of State.range(0) lines, fed once per size.
DetailedBreakout &PageOf(const benchlog::Log &L) {
  static std::map<size_t, std::unique_ptr<DetailedBreakout>> Pages;
  std::unique_ptr<DetailedBreakout> &P = Pages[L.Size()];
  if (!P) {
    int CE = 0;
    P = std::make_unique<DetailedBreakout>(CE);
    L.Feed(*P, 0, L.Size());
  }
  return *P;
}

/// The report in one stream (\p Parts 0) or in parts of 4 MiB, bytes counted and dropped.
void Report(benchmark::State &State, bool Flat, bool Parts) {
  const benchlog::Log *L = benchlog::LogFor(State);
  if (!L)
    return;
  DetailedBreakout &Page = PageOf(*L);
  benchlog::Settings S;
  if (Flat)
    S.Set("Mode", "flat");
  long long Bytes = 0, Files = 0;
  for (auto _ : State) {
    benchlog::CountingBuf Buf;
    if (!Parts) {
      std::ostream O(&Buf);
      Page.OutputHTML(O, S.Table);
    } else {
      std::ostream O(&Buf);
      breakout::DetailPartWriter W(breakout::DetailPartOptions(),
                                   [&](const std::string &,
                                       const std::function<void(std::ostream &)> &Write,
                                       std::string &) {
                                     Write(O);
                                     return true;
                                   });
      Page.OutputHTML(W.Stream(), S.Table);
      std::string Error;
      W.Finish(Error);
      Files = static_cast<long long>(W.NumParts());
    }
    Bytes = Buf.Bytes;
  }
  State.counters["bytes"] = double(Bytes);
  State.counters["files"] = double(Files);
  benchlog::PerAccess(State, L->Size());
}

void BM_OutlineOneStream(benchmark::State &S) { Report(S, false, false); }
void BM_OutlineInParts(benchmark::State &S) { Report(S, false, true); }
void BM_FlatOneStream(benchmark::State &S) { Report(S, true, false); }
void BM_FlatInParts(benchmark::State &S) { Report(S, true, true); }
BENCHMARK(BM_OutlineOneStream)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutlineInParts)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatOneStream)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlatInParts)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

/// Processor time of every thread of the process, in seconds.
double ProcessSeconds() {
  rusage U;
  ::getrusage(RUSAGE_SELF, &U);
  return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
         double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
}

/// The report in parts of 1 MiB as the host writes it, built on State.range(1) threads (0: one
/// per core), bytes counted and dropped: the work of the report without the disk's. "cores" is
/// the processor time of the whole process over the wall time.
void Threads(benchmark::State &State, bool Flat) {
  const benchlog::Log *L = benchlog::LogFor(State);
  if (!L)
    return;
  DetailedBreakout &Page = PageOf(*L);
  Page.SetReportThreads(int(State.range(1)));
  benchlog::Settings S;
  if (Flat)
    S.Set("Mode", "flat");
  long long Bytes = 0;
  double Cpu = 0;
  for (auto _ : State) {
    const double Cpu0 = ProcessSeconds();
    benchlog::CountingBuf Buf;
    std::ostream O(&Buf);
    breakout::DetailPartOptions Opt;
    Opt.PartBytes = size_t(1) << 20;
    breakout::DetailPartWriter W(
        Opt,
        [&](const std::string &, const std::function<void(std::ostream &)> &Write, std::string &) {
          Write(O);
          return true;
        });
    Page.OutputHTML(W.Stream(), S.Table);
    std::string Error;
    W.Finish(Error);
    Bytes = Buf.Bytes;
    Cpu += ProcessSeconds() - Cpu0;
  }
  Page.SetReportThreads(0);
  State.counters["bytes"] = double(Bytes);
  State.counters["cores"] = benchmark::Counter(Cpu, benchmark::Counter::kIsRate);
  benchlog::PerAccess(State, L->Size());
}

void BM_OutlineThreads(benchmark::State &S) { Threads(S, false); }
void BM_FlatThreads(benchmark::State &S) { Threads(S, true); }
void ThreadCases(benchmark::internal::Benchmark *B) {
  B->ArgNames({"accesses", "threads"});
  for (long Accesses : {1000000L, 10000000L})
    for (long T : {1L, 0L})
      B->Args({Accesses, T});
  B->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_OutlineThreads)->Apply(ThreadCases);
BENCHMARK(BM_FlatThreads)->Apply(ThreadCases);

} // namespace

BENCHMARK_MAIN();
