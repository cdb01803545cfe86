// Speed and memory of the detailed page: recording, memory per record and both listings, on
// generated logs of 10^4 to 10^6 accesses and on the sample log.
#include "DetailedBreakout.h"

#include "BenchLog.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

/// Reaches the outline walk, so that its share of a report can be told from the renderer's.
struct DetailedBreakoutTestAccess {
  static void AddOutlineRows(DetailedBreakout &D, const KeyRec &Records, int ShowReferrer,
                             const char *DateFormat,
                             LinkedList<DataPair<int, LinkedList<String>>> &Rows) {
    D.AddOutlineRows(Records, ShowReferrer, DateFormat, Rows);
  }
};

namespace {

/// One line of the sample log, split by hand: only what the page records.
struct LogLine {
  std::string Host, URL, Referrer;
  long long Seconds;
  int Offset;
};

long long DaysFromCivil(long long Y, unsigned M, unsigned D) {
  Y -= M <= 2;
  const long long Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = static_cast<unsigned>(Y - Era * 400);
  const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + static_cast<long long>(Doe) - 719468;
}

/// "17/May/2015:10:05:03 +0000" as seconds and minutes east of UTC; false when malformed.
bool ParseLogDate(const std::string &S, long long &Seconds, int &Offset) {
  static const char *const Months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int D, Y, H, Mi, Se, Z;
  char Mon[4] = {0};
  if (std::sscanf(S.c_str(), "%d/%3c/%d:%d:%d:%d %d", &D, Mon, &Y, &H, &Mi, &Se, &Z) != 7)
    return false;
  const char *P = std::strstr(Months, Mon);
  if (!P)
    return false;
  const unsigned M = static_cast<unsigned>((P - Months) / 3 + 1);
  Offset = (Z < 0 ? -1 : 1) * ((Z < 0 ? -Z : Z) / 100 * 60 + (Z < 0 ? -Z : Z) % 100);
  Seconds = DaysFromCivil(Y, M, static_cast<unsigned>(D)) * 86400 + H * 3600 + Mi * 60 + Se -
            Offset * 60LL;
  return true;
}

/// The sample log's lines; empty when the file is absent.
const std::vector<LogLine> &SampleLog() {
  static const std::vector<LogLine> Lines = [] {
    std::vector<LogLine> Out;
    std::ifstream F(std::string(BREAKOUT_SHARED_DATA) + "/apache_logs");
    std::string L;
    while (std::getline(F, L)) {
      // host ident user [date] "method url protocol" status bytes "referrer" "agent"
      const size_t Sp = L.find(' '), B1 = L.find('['), B2 = L.find(']');
      const size_t Q1 = L.find('"'), Q2 = Q1 == std::string::npos ? Q1 : L.find('"', Q1 + 1);
      if (Sp == std::string::npos || B1 == std::string::npos || B2 == std::string::npos ||
          Q2 == std::string::npos)
        continue;
      LogLine Line;
      Line.Host = L.substr(0, Sp);
      if (!ParseLogDate(L.substr(B1 + 1, B2 - B1 - 1), Line.Seconds, Line.Offset))
        continue;
      const std::string Req = L.substr(Q1 + 1, Q2 - Q1 - 1);
      const size_t U1 = Req.find(' '), U2 = U1 == std::string::npos ? U1 : Req.find(' ', U1 + 1);
      Line.URL = U1 == std::string::npos
                     ? Req
                     : Req.substr(U1 + 1, U2 == std::string::npos ? U2 : U2 - U1 - 1);
      const size_t R1 = L.find('"', Q2 + 1),
                   R2 = R1 == std::string::npos ? R1 : L.find('"', R1 + 1);
      Line.Referrer = R2 == std::string::npos ? "" : L.substr(R1 + 1, R2 - R1 - 1);
      if (Line.Referrer == "-")
        Line.Referrer.clear();
      Out.push_back(std::move(Line));
    }
    return Out;
  }();
  return Lines;
}

String Text(const std::string &S) { return String(S.data(), static_cast<int>(S.size())); }

/// Texts as the host shares them: the same text gives the same String.
class InternTable {
public:
  const String &Get(const std::string &S) {
    auto It = Table.find(S);
    if (It == Table.end())
      It = Table.emplace(S, Text(S)).first;
    return It->second;
  }

private:
  std::unordered_map<std::string, String> Table;
};

/// The sample log as access records, with shared texts or each with its own.
std::vector<AccessFormatPlugin> Accesses(bool Shared) {
  std::vector<AccessFormatPlugin> Out(SampleLog().size());
  InternTable Interned;
  for (size_t i = 0; i < Out.size(); ++i) {
    const LogLine &L = SampleLog()[i];
    AccessFormatPlugin &A = Out[i];
    A.Host = Shared ? Interned.Get(L.Host) : Text(L.Host);
    A.URL = Shared ? Interned.Get(L.URL) : Text(L.URL);
    A.Referrer = Shared ? Interned.Get(L.Referrer) : Text(L.Referrer);
    A.When = Date(L.Seconds, L.Offset);
  }
  return Out;
}

long long ResidentBytes() {
  long Pages = 0, Resident = 0;
  if (FILE *F = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(F, "%ld %ld", &Pages, &Resident) != 2)
      Resident = 0;
    std::fclose(F);
  }
  return static_cast<long long>(Resident) * sysconf(_SC_PAGESIZE);
}
long long HeapInUse() { return benchlog::HeapInUse(); }

/// An output stream that only counts what it is given, and in how many calls.
class CountingBuf : public std::streambuf {
public:
  long long Bytes = 0, Calls = 0;

protected:
  std::streamsize xsputn(const char *, std::streamsize N) override {
    Bytes += N;
    ++Calls;
    return N;
  }
  int_type overflow(int_type C) override {
    if (!traits_type::eq_int_type(C, traits_type::eof())) {
      ++Bytes;
      ++Calls;
    }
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

bool NeedSampleLog(benchmark::State &State) {
  if (!SampleLog().empty())
    return true;
  State.SkipWithError("the sample log is absent");
  return false;
}

/// Records the sample log's accesses, over and over, until \p Count are recorded.
void RecordMany(DetailedBreakout &Page, std::vector<AccessFormatPlugin> &Log, long long Count) {
  for (long long i = 0; i < Count; ++i)
    Page.ProcessAccess(Log[static_cast<size_t>(i) % Log.size()]);
}

// --- Memory held per record (run first, while the heap is fresh) ------------------------------

void BM_MemoryPerAccess(benchmark::State &State) {
  if (!NeedSampleLog(State))
    return;
  const bool Shared = State.range(0) != 0;
  const long long Count = State.range(1);
  std::vector<AccessFormatPlugin> Log = Shared ? Accesses(true) : std::vector<AccessFormatPlugin>();
  for (auto _ : State) {
    malloc_trim(0);
    const long long Rss0 = ResidentBytes(), Heap0 = HeapInUse();
    {
      int CE = 0;
      DetailedBreakout Page(CE);
      if (Shared) {
        RecordMany(Page, Log, Count);
      } else {
        // The host parses every line into fresh texts; the page's copies then own them alone.
        AccessFormatPlugin A;
        const std::vector<LogLine> &Lines = SampleLog();
        for (long long i = 0; i < Count; ++i) {
          const LogLine &L = Lines[static_cast<size_t>(i) % Lines.size()];
          A.Host = Text(L.Host);
          A.URL = Text(L.URL);
          A.Referrer = Text(L.Referrer);
          A.When = Date(L.Seconds, L.Offset);
          Page.ProcessAccess(A);
        }
      }
      const long long Rss1 = ResidentBytes(), Heap1 = HeapInUse();
      State.counters["rss_bytes_per_access"] =
          static_cast<double>(Rss1 - Rss0) / static_cast<double>(Count);
      State.counters["heap_bytes_per_access"] =
          static_cast<double>(Heap1 - Heap0) / static_cast<double>(Count);
      State.counters["keys"] = Page.GetDataTable().GetNumElements();
    }
  }
}
BENCHMARK(BM_MemoryPerAccess)
    ->ArgNames({"shared", "accesses"})
    ->Args({1, 1000000})
    ->Args({0, 1000000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// --- Recording ---------------------------------------------------------------------------------

void BM_ProcessAccess(benchmark::State &State) {
  if (!NeedSampleLog(State))
    return;
  std::vector<AccessFormatPlugin> Log = Accesses(State.range(0) != 0);
  int CE = 0;
  DetailedBreakout Page(CE);
  for (auto _ : State) {
    // One pass over the sample log from an empty page: every key is new once.
    for (AccessFormatPlugin &A : Log)
      Page.ProcessAccess(A);
    State.PauseTiming();
    Page.ResetState();
    State.ResumeTiming();
  }
  const double Done = static_cast<double>(State.iterations()) * static_cast<double>(Log.size());
  State.SetItemsProcessed(static_cast<int64_t>(Done));
  State.counters["per_access"] =
      benchmark::Counter(Done, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProcessAccess)->ArgName("shared")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// --- The listings --------------------------------------------------------------------------------

void Listing(benchmark::State &State, const char *Mode) {
  if (!NeedSampleLog(State))
    return;
  const long long Count = State.range(0);
  int CE = 0;
  DetailedBreakout Page(CE);
  if (State.range(1)) {
    std::vector<AccessFormatPlugin> Log = Accesses(true);
    RecordMany(Page, Log, Count);
  } else {
    // Every record with texts of its own, as without an intern table.
    for (long long Done = 0; Done < Count;) {
      std::vector<AccessFormatPlugin> Log = Accesses(false);
      const long long Part = std::min<long long>(Count - Done, static_cast<long long>(Log.size()));
      RecordMany(Page, Log, Part);
      Done += Part;
    }
  }
  Settings S;
  S.Set("ImageURL", "/images");
  S.Set("Mode", Mode);
  CountingBuf Buf;
  for (auto _ : State) {
    Buf.Bytes = Buf.Calls = 0;
    std::ostream O(&Buf);
    Page.OutputHTML(O, S.Table);
  }
  State.counters["output_bytes"] = static_cast<double>(Buf.Bytes);
  State.counters["write_calls"] = static_cast<double>(Buf.Calls);
  State.counters["per_access"] =
      benchmark::Counter(static_cast<double>(Count) * static_cast<double>(State.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_OutputOutline(benchmark::State &State) { Listing(State, "Outline"); }
BENCHMARK(BM_OutputOutline)
    ->ArgNames({"accesses", "shared"})
    ->Args({500000, 1})
    ->Args({1000000, 1})
    ->Args({1000000, 0})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_OutputFlat(benchmark::State &State) { Listing(State, "Flat"); }
BENCHMARK(BM_OutputFlat)
    ->ArgNames({"accesses", "shared"})
    ->Args({500000, 1})
    ->Args({1000000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

/// The outline rows of every key without rendering them, as the list that the tests read (the
/// listing itself keeps them flat and reuses their storage; BM_GenOutputOutline measures that).
void BM_OutlineRowsOnly(benchmark::State &State) {
  if (!NeedSampleLog(State))
    return;
  const long long Count = State.range(0);
  std::vector<AccessFormatPlugin> Log = Accesses(true);
  int CE = 0;
  DetailedBreakout Page(CE);
  RecordMany(Page, Log, Count);
  for (auto _ : State) {
    long long Rows = 0;
    for (ChainedHashTableIterator<String, KeyRec> I = Page.GetDataTable().GetStart(); I; I++) {
      LinkedList<DataPair<int, LinkedList<String>>> Tree;
      DetailedBreakoutTestAccess::AddOutlineRows(Page, I.GetValue(), 1, "%r %m/%d/%Y", Tree);
      Rows += Tree.GetLength();
    }
    State.counters["rows"] = static_cast<double>(Rows);
  }
  State.counters["per_access"] =
      benchmark::Counter(static_cast<double>(Count) * static_cast<double>(State.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OutlineRowsOnly)
    ->ArgName("accesses")
    ->Arg(1000000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// --- Generated logs: 10^4, 10^5 and 10^6 accesses -----------------------------------------------

/// Recording every access of the log into a fresh page: time per access, and the heap the page
/// keeps per access (its records; the texts are the host's, shared).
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
      DetailedBreakout Page(CE);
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

/// The report of a page that holds the whole log, in the listing \p Mode, into a stream that
/// only counts: the page's own cost, without the file.
void GenListing(benchmark::State &State, const char *Mode) {
  const benchlog::Log *L = benchlog::LogFor(State);
  if (!L)
    return;
  int CE = 0;
  DetailedBreakout Page(CE);
  L->Feed(Page, 0, L->Size());
  benchlog::Settings S;
  S.Set("Mode", Mode);
  benchlog::CountingBuf Buf;
  for (auto _ : State) {
    Buf.Bytes = 0;
    std::ostream O(&Buf);
    Page.OutputHTML(O, S.Table);
  }
  benchlog::PerAccess(State, L->Size());
  State.counters["output_bytes"] = static_cast<double>(Buf.Bytes);
  State.counters["bytes_per_access"] =
      static_cast<double>(Buf.Bytes) / static_cast<double>(L->Size());
}
void BM_GenOutputOutline(benchmark::State &State) { GenListing(State, "Outline"); }
BENCHMARK(BM_GenOutputOutline)->Apply(benchlog::Sizes)->Unit(benchmark::kMillisecond);
void BM_GenOutputFlat(benchmark::State &State) { GenListing(State, "Flat"); }
BENCHMARK(BM_GenOutputFlat)->Apply(benchlog::Sizes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
