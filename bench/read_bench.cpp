// Benchmarks of reading a log: lines one after another on one thread against the threaded pipeline,
// alone and feeding both pages; and reading by each kind of log format, plain and compressed.
#include "DetailedBreakout.h"
#include "PPPathBreakout.h"

#include "read/AccessFields.h"
#include "pages/ReadLogs.h"
#include "read/LineReader.h"
#include "read/LogFormat.h"
#include "read/LogParser.h"
#include "read/LogPipeline.h"
#include "read/TextPool.h"

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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

/// The formats of BM_Format: the default, vhost_combined, a pasted nginx format line, and the
/// default's own format pasted as an Apache LogFormat string (the same lines as the default, so
/// the cost of reading by a format line alone).
const char *const FormatNames[] = {"combined", "vhost_combined",
                                   "$remote_addr - $remote_user [$time_local] \"$request\" $status "
                                   "$body_bytes_sent \"$http_referer\" \"$http_user_agent\" "
                                   "\"$http_x_forwarded_for\" $request_time",
                                   "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\""};
enum Packing { Plain, Gzip, Zstd };

/// The generated log of \p Lines lines rewritten into format \p F and packed by \p P, in a file
/// kept for the process: vhost_combined puts a virtual host and port before each line, the nginx
/// format adds a forwarded-for field and a request time after it.
const std::string &FormatFile(long long Lines, int F, int P) {
  static std::map<std::string, std::string> Made;
  const std::string Key = std::to_string(Lines) + "-" + std::to_string(F) + "-" + std::to_string(P);
  std::string &Path = Made[Key];
  if (!Path.empty())
    return Path;
  std::ifstream In(LogFile(Lines), std::ios::binary);
  std::string Text, Line;
  long long N = 0;
  while (std::getline(In, Line)) {
    ++N;
    if (F == 1)
      Text += "site" + std::to_string(N % 3) + ".example.com:443 ";
    Text += Line;
    if (F == 2)
      Text += N % 4 ? " \"-\" 0.005" : " \"198.51.100.1, 10.0.0.1\" 0.120";
    Text += '\n';
  }
  std::string Bytes = Text;
  if (P == Gzip) {
    uLongf Size = compressBound(uLong(Text.size())) + 64;
    Bytes.assign(Size, '\0');
    z_stream Z{};
    deflateInit2(&Z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    Z.next_in = reinterpret_cast<Bytef *>(&Text[0]);
    Z.avail_in = uInt(Text.size());
    Z.next_out = reinterpret_cast<Bytef *>(&Bytes[0]);
    Z.avail_out = uInt(Bytes.size());
    deflate(&Z, Z_FINISH);
    Bytes.resize(Z.total_out);
    deflateEnd(&Z);
  } else if (P == Zstd) {
    Bytes.assign(ZSTD_compressBound(Text.size()), '\0');
    Bytes.resize(ZSTD_compress(&Bytes[0], Bytes.size(), Text.data(), Text.size(), 3));
  }
  Path = "/tmp/breakout-read-bench-" + std::to_string(::getpid()) + "-" + Key + ".log";
  std::ofstream(Path, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
  static struct Cleanup {
    ~Cleanup() {
      for (auto &F : Made)
        std::remove(F.second.c_str());
    }
  } AtExit;
  return Path;
}

/// Reading and parsing one line after another by a format: the per-line cost of each format,
/// plain and compressed.
void BM_Format(benchmark::State &State) {
  const int F = int(State.range(1)), P = int(State.range(2));
  const std::string &Path = FormatFile(State.range(0), F, P);
  auto Format = std::make_shared<breakout::LogFormat>();
  std::string Error;
  if (!breakout::LogFormat::Compile(FormatNames[F], *Format, Error)) {
    State.SkipWithError(Error.c_str());
    return;
  }
  long long Accesses = 0, Lines = 0;
  for (auto _ : State) {
    breakout::LineReader Reader;
    breakout::FormatParser Parser(Format);
    breakout::ParsedLine Parsed;
    std::string Reason;
    if (!Reader.Open(Path, Error)) {
      State.SkipWithError(Error.c_str());
      return;
    }
    Accesses = Lines = 0;
    std::string_view Line;
    while (Reader.Next(Line)) {
      ++Lines;
      Accesses += !Reader.LineTooLong() && Parser.Parse(Line, Parsed, Reason);
    }
  }
  State.counters["accesses"] = double(Accesses);
  State.SetItemsProcessed(State.iterations() * Lines);
}

/// The same through the pipeline, as the command reads: parsed by the format on 4 threads.
void BM_FormatPipeline(benchmark::State &State) {
  const int F = int(State.range(1)), P = int(State.range(2));
  const std::string &Path = FormatFile(State.range(0), F, P);
  auto Format = std::make_shared<breakout::LogFormat>();
  std::string Error;
  if (!breakout::LogFormat::Compile(FormatNames[F], *Format, Error)) {
    State.SkipWithError(Error.c_str());
    return;
  }
  long long Lines = 0;
  for (auto _ : State) {
    breakout::LogPipeline Pipe(false, 4);
    Pipe.SetFormat(Format);
    if (!Pipe.Open(Path, Error)) {
      State.SkipWithError(Error.c_str());
      return;
    }
    Lines = 0;
    const breakout::LogLine *Batch;
    size_t N;
    while (Pipe.Next(Batch, N))
      Lines += (long long)N;
  }
  State.SetItemsProcessed(State.iterations() * Lines);
}

BENCHMARK(BM_FormatPipeline)
    ->ArgNames({"lines", "format", "packing"})
    ->ArgsProduct({{1000000}, {0, 1, 2, 3}, {Plain, Gzip, Zstd}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Format)
    ->ArgNames({"lines", "format", "packing"})
    ->ArgsProduct({{1000000}, {0, 1, 2, 3}, {Plain, Gzip, Zstd}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SingleThread)->Apply([](benchmark::internal::Benchmark *B) { Args(B, false); });
BENCHMARK(BM_Pipeline)->Apply([](benchmark::internal::Benchmark *B) { Args(B, true); });

} // namespace

BENCHMARK_MAIN();
