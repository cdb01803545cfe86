// BenchLog: generated access logs for the benchmarks, held as compact records and replayed into the
// pages.
#ifndef BREAKOUT_BENCH_BENCHLOG_H
#define BREAKOUT_BENCH_BENCHLOG_H

#include "read/AccessFields.h"
#include "read/LineReader.h"
#include "read/LogParser.h"
#include "read/TextPool.h"

#include "AccessFormatPlugin.h"
#include "PagePlugin.h"
#include "RecordStorage.h"
#include "Serialize.h"
#include "VarTable.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

namespace benchlog {

/// The accesses of a log made by loggen (seed 1 unless said, its default hosts), parsed once by the
/// host's own reader, parser and text pool: each access is its texts' numbers in a table of shared
/// Strings, so a million accesses take some 50 MB and every replay gives the pages the texts as
/// the host does, one chunk per distinct text.
class Log {
public:
  /// The log of \p Lines lines of loggen's \p Seed, made on first use and kept for the process
  /// (or until Drop).
  static const Log &Of(long long Lines, long long Seed = 1) {
    std::unique_ptr<Log> &L = Made()[{Lines, Seed}];
    if (!L)
      L.reset(new Log(Lines, Seed));
    return *L;
  }
  /// Lets go of the log of \p Lines lines of \p Seed: a large one is worth its memory back.
  static void Drop(long long Lines, long long Seed = 1) { Made().erase({Lines, Seed}); }

  size_t Size() const { return Records.size(); }
  bool Empty() const { return Records.empty(); }

  /// Fills \p A with access \p I as the host would.
  void Fill(size_t I, AccessFormatPlugin &A) const {
    const Record &R = Records[I];
    A.Host = Texts[R.Text[0]];
    A.Auth = Texts[R.Text[1]];
    A.RetType = Texts[R.Text[2]];
    A.URL = Texts[R.Text[3]];
    A.Protocol = Texts[R.Text[4]];
    A.Domain = Texts[R.Text[5]];
    A.Referrer = Texts[R.Text[6]];
    A.Browser = Texts[R.Text[7]];
    A.When = Date(R.Seconds, R.Offset);
    A.Length = R.Length;
  }

  /// Shows accesses [From, To) to \p Page, counting them as the host does.
  void Feed(PagePlugin &Page, size_t From, size_t To) const {
    AccessFormatPlugin A;
    for (size_t I = From; I < To; ++I) {
      Fill(I, A);
      Page.ProcessAccess(A);
      ++Page.NumAccesses;
    }
  }

private:
  typedef breakout::AccessFields AccessFields;
  struct Record {
    uint32_t Text[AccessFields::NumTexts];
    long long Seconds;
    int Offset;
    int Length;
  };

  static std::map<std::pair<long long, long long>, std::unique_ptr<Log>> &Made() {
    static std::map<std::pair<long long, long long>, std::unique_ptr<Log>> M;
    return M;
  }

  Log(long long Lines, long long Seed) {
    const std::string Path = "/tmp/breakout-bench-" + std::to_string(::getpid()) + "-" +
                             std::to_string(Lines) + "-" + std::to_string(Seed) + ".log";
    const std::string Command = std::string(BREAKOUT_LOGGEN) + " --lines " + std::to_string(Lines) +
                                " --seed " + std::to_string(Seed) + " --out " + Path;
    if (std::system(Command.c_str()) != 0)
      return;
    breakout::LineReader Reader;
    breakout::LogParser Parser;
    breakout::ParsedLine P;
    breakout::TextPool Pool;
    std::unordered_map<const char *, uint32_t> Numbers; // by chunk: the pool shares equal texts
    std::string Error, Reason;
    if (Reader.Open(Path, Error)) {
      std::string_view Line;
      while (Reader.Next(Line)) {
        if (Reader.LineTooLong() || !Parser.Parse(Line, P, Reason))
          continue;
        AccessFields F;
        breakout::PrepareAccess(P, false, F);
        Record R;
        for (int K = 0; K < AccessFields::NumTexts; ++K) {
          String S;
          Pool.Assign(F.Texts[K], F.Hashes[K], S);
          auto It = Numbers.find(static_cast<const char *>(S));
          if (It == Numbers.end()) {
            It = Numbers.emplace(static_cast<const char *>(S), uint32_t(Texts.size())).first;
            Texts.push_back(S);
          }
          R.Text[K] = It->second;
        }
        R.Seconds = F.EpochSeconds;
        R.Offset = F.OffsetMinutes;
        R.Length = F.Length;
        Records.push_back(R);
      }
    }
    std::remove(Path.c_str());
  }

  std::vector<String> Texts;
  std::vector<Record> Records;
};

/// Bytes of the heap in use now: what malloc handed out (the blocks it maps on their own
/// included) and the record blocks' carved bytes, which the records' nodes take instead.
inline long long HeapInUse() {
  const struct mallinfo2 M = mallinfo2();
  return static_cast<long long>(M.uordblks + M.hblkhd + RecordBytesInUse());
}

/// A stream buffer that only counts what it is given.
class CountingBuf : public std::streambuf {
public:
  long long Bytes = 0;

protected:
  std::streamsize xsputn(const char *, std::streamsize N) override {
    Bytes += N;
    return N;
  }
  int_type overflow(int_type C) override {
    if (!traits_type::eq_int_type(C, traits_type::eof()))
      ++Bytes;
    return traits_type::not_eof(C);
  }
};

/// A settings table as the host makes it, with the values it owns.
struct Settings {
  VarTable Table{nullptr, 17};
  std::vector<std::unique_ptr<VTExp>> Values;
  Settings() { Table.SetDefault(nullptr); }
  void Set(const char *Key, const char *Value) {
    Values.push_back(std::make_unique<VTExp>(String(Value)));
    Table.SetElementTo(CSString(Key), Values.back().get());
  }
};

/// Sets the counters every page benchmark reports: seconds per access (shown with an SI prefix,
/// "250n" is 250 ns) over all iterations, and the accesses themselves.
inline void PerAccess(benchmark::State &State, size_t Accesses) {
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Accesses));
  State.counters["time_per_access"] = benchmark::Counter(
      static_cast<double>(Accesses),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/// The log of State.range(0) lines, or a skip when loggen could not make it.
inline const Log *LogFor(benchmark::State &State) {
  const Log &L = Log::Of(State.range(0));
  if (L.Empty()) {
    State.SkipWithError("loggen could not make the log");
    return nullptr;
  }
  return &L;
}

/// The sizes every page suite runs at: 10^4, 10^5 and 10^6 accesses.
inline void Sizes(benchmark::internal::Benchmark *B) {
  B->ArgName("accesses")->Arg(10000)->Arg(100000)->Arg(1000000);
}

} // namespace benchlog

#endif
