// Benchmarks of reading a log: lines one after another on one thread against the threaded pipeline,
// alone and feeding both pages.
#include "DetailedBreakout.h"
#include "PPPathBreakout.h"

#include "AccessFields.h"
#include "ReadLogs.h"
#include "LineReader.h"
#include "LogParser.h"
#include "LogPipeline.h"
#include "TextPool.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

/// A log of \p Lines lines made by loggen (seed 1), in a file kept for the process.
const std::string &LogFile(long long Lines) {
  static std::map<long long, std::string> Made;
  std::string &Path = Made[Lines];
  if (Path.empty()) {
    Path = "/tmp/breakout-read-bench-" + std::to_string(::getpid()) + "-" + std::to_string(Lines) +
           ".log";
    const std::string Command = std::string(BREAKOUT_LOGGEN) + " --lines " + std::to_string(Lines) +
                                " --seed 1 --out " + Path;
    if (std::system(Command.c_str()) != 0)
      Path = "-";
    static struct Cleanup {
      ~Cleanup() {
        for (auto &F : Made)
          if (F.second != "-")
            std::remove(F.second.c_str());
      }
    } AtExit;
  }
  return Path;
}

/// What a run is asked to do with each access.
enum Work { ParseOnly, FillOnly, BothPages };

/// The lines of the log, read and parsed one after another on this thread.
void BM_SingleThread(benchmark::State &State) {
  const std::string &Path = LogFile(State.range(0));
  const Work W = Work(State.range(1));
  long long Accesses = 0;
  for (auto _ : State) {
    breakout::LineReader Reader;
    breakout::LogParser Parser;
    breakout::ParsedLine P;
    breakout::TextPool Pool;
    AccessFormatPlugin A;
    int CE = 0;
    std::unique_ptr<PPPathBreakout> Path1(W == BothPages ? new PPPathBreakout(CE) : nullptr);
    std::unique_ptr<DetailedBreakout> Detailed(W == BothPages ? new DetailedBreakout(CE) : nullptr);
    std::string Error, Reason;
    if (!Reader.Open(Path, Error)) {
      State.SkipWithError(Error.c_str());
      return;
    }
    Accesses = 0;
    std::string_view Line;
    while (Reader.Next(Line)) {
      if (Reader.LineTooLong() || !Parser.Parse(Line, P, Reason))
        continue;
      ++Accesses;
      if (W == ParseOnly)
        continue;
      breakout::FillAccess(P, false, Pool, A);
      if (W == BothPages) {
        Path1->ProcessAccess(A);
        Detailed->ProcessAccess(A);
      }
    }
    State.PauseTiming(); // the pages' teardown is not reading
    Path1.reset();
    Detailed.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Accesses);
}

/// The same through the pipeline: read and parsed on other threads, handed out in order.
void BM_Pipeline(benchmark::State &State) {
  const std::string &Path = LogFile(State.range(0));
  const Work W = Work(State.range(1));
  const unsigned Workers = unsigned(State.range(2));
  long long Accesses = 0;
  for (auto _ : State) {
    breakout::LogPipeline Lines(false, Workers);
    breakout::TextPool Pool;
    AccessFormatPlugin A;
    int CE = 0;
    std::unique_ptr<PPPathBreakout> Path1(W == BothPages ? new PPPathBreakout(CE) : nullptr);
    std::unique_ptr<DetailedBreakout> Detailed(W == BothPages ? new DetailedBreakout(CE) : nullptr);
    std::string Error;
    if (!Lines.Open(Path, Error)) {
      State.SkipWithError(Error.c_str());
      return;
    }
    Accesses = 0;
    const breakout::LogLine *Batch;
    size_t N;
    while (Lines.Next(Batch, N))
      for (size_t I = 0; I < N; ++I) {
        if (Batch[I].What != breakout::LogLine::Access)
          continue;
        ++Accesses;
        if (W == ParseOnly)
          continue;
        if (I + 8 < N && Batch[I + 8].What == breakout::LogLine::Access)
          breakout::PrefetchAccess(Batch[I + 8].Fields, Pool);
        breakout::FillAccess(Batch[I].Fields, Pool, A);
        if (W == BothPages) {
          Path1->ProcessAccess(A);
          Detailed->ProcessAccess(A);
        }
      }
    State.PauseTiming();
    Path1.reset();
    Detailed.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(State.iterations() * Accesses);
}

void Args(benchmark::internal::Benchmark *B, bool Workers) {
  B->ArgNames(Workers ? std::vector<std::string>{"lines", "work", "workers"}
                      : std::vector<std::string>{"lines", "work"});
  for (long long Lines : {100000LL, 1000000LL})
    for (int W : {ParseOnly, FillOnly, BothPages}) {
      if (Workers)
        for (int K : {1, 2, 4})
          B->Args({Lines, W, K});
      else
        B->Args({Lines, W});
    }
  B->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_SingleThread)->Apply([](benchmark::internal::Benchmark *B) { Args(B, false); });
BENCHMARK(BM_Pipeline)->Apply([](benchmark::internal::Benchmark *B) { Args(B, true); });

} // namespace

BENCHMARK_MAIN();
