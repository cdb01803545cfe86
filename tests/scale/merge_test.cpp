// breakout merge: the states of runs over pieces of a log, merged, are the state and the reports
// of one run over all the pieces, byte for byte; inputs that cannot be merged leave everything
// as it was.
//
// Every test runs the built program: the pieces each into a state of its own, the merge, and the
// one run that the merge must equal.
#include "ProgramRun.h"
#include "TestFiles.h"
#include "pages/ClientShard.h"
#include "scale/Merge.h"
#include "state/StateFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string ExampleLog = std::string(BREAKOUT_SOURCE_DIR) + "/examples/access.log";
const std::string SampleLog = std::string(BREAKOUT_SHARED_DATA) + "/apache_logs";

bool Contains(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

/// The lines of \p Text, each with its "\n" (one is added to a last line without it).
std::vector<std::string> LinesOf(const std::string &Text) {
  std::vector<std::string> L;
  for (size_t At = 0; At < Text.size();) {
    size_t Nl = Text.find('\n', At);
    size_t End = Nl == std::string::npos ? Text.size() : Nl + 1;
    L.push_back(Text.substr(At, End - At));
    if (Nl == std::string::npos)
      L.back() += "\n";
    At = End;
  }
  return L;
}


/// Where two snapshots differ, for the failure message: "" when they are the same.
std::string Difference(const std::map<std::string, std::string> &A,
                       const std::map<std::string, std::string> &B) {
  for (const auto &F : A) {
    auto It = B.find(F.first);
    if (It == B.end())
      return F.first + " only in the first";
    if (It->second != F.second)
      return F.first + " differs";
  }
  for (const auto &F : B)
    if (!A.count(F.first))
      return F.first + " only in the second";
  return "";
}

/// The records of the state file at \p Path, in file order; empty when it cannot be read.
std::vector<breakout::StateRecord> RecordsOf(const std::string &Path) {
  std::vector<breakout::StateRecord> Records;
  std::string Error;
  breakout::ReadStateFile(Path, Records, Error);
  return Records;
}

/// A generated log of \p Lines lines (loggen), or "" when loggen is not built.
std::string Generated(const std::string &Path, long Lines, int Seed) {
#ifdef BREAKOUT_LOGGEN
  const std::string Cmd = std::string(BREAKOUT_LOGGEN) + " --seed " + std::to_string(Seed) +
                          " --lines " + std::to_string(Lines) + " --out '" + Path + "'";
  if (std::system(Cmd.c_str()) != 0)
    return "";
  return Path;
#else
  (void)Path, (void)Lines, (void)Seed;
  return "";
#endif
}

#ifdef BREAKOUT_SANITIZED
constexpr long GeneratedLines = 6000;
#else
constexpr long GeneratedLines = 30000;
#endif

class Merge : public FolderTest {
protected:
  RunResult Run(const std::vector<std::string> &Args) { return RunProgram(Dir, Args); }

  /// The fixture logs: the example (with its two damaged lines), the sample and a generated log,
  /// each that is here.
  std::vector<std::string> Logs() {
    std::vector<std::string> L = {ExampleLog};
    if (fs::exists(SampleLog))
      L.push_back(SampleLog);
    else
      std::cerr << SampleLog << " is not here; its cases are skipped\n";
    const std::string G = Generated(P("generated.log"), GeneratedLines, 7);
    if (!G.empty())
      L.push_back(G);
    else
      std::cerr << "loggen is not built; the generated log's cases are skipped\n";
    return L;
  }

  /// Writes \p Pieces to files piece-1.log, ... of the test's folder; their paths.
  std::vector<std::string> WritePieces(const std::vector<std::string> &Pieces) {
    std::vector<std::string> Paths;
    for (size_t K = 0; K < Pieces.size(); ++K) {
      Paths.push_back(P("piece-" + std::to_string(K + 1) + ".log"));
      Spit(Paths.back(), Pieces[K]);
    }
    return Paths;
  }

  /// Runs each of \p Pieces into a state of its own (with its reports); the states' paths.
  std::vector<std::string> PieceStates(const std::vector<std::string> &Pieces) {
    std::vector<std::string> States;
    for (size_t K = 0; K < Pieces.size(); ++K) {
      States.push_back(P("piece-" + std::to_string(K + 1) + ".state"));
      RunResult R = Run({"-q", "--state", States.back(), "-o", P("piece-report"), Pieces[K]});
      EXPECT_EQ(R.Status, 0) << R;
    }
    return States;
  }

  /// One run over \p Pieces in order from no state into OneState and the folder one/.
  void OneRun(const std::vector<std::string> &Pieces) {
    std::vector<std::string> Args = {"-q", "--state", P("one.state"), "-o", P("one")};
    Args.insert(Args.end(), Pieces.begin(), Pieces.end());
    RunResult R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R;
  }

  /// Merges \p States into merged.state and the folder merged/.
  void MergeInto(const std::vector<std::string> &States) {
    std::vector<std::string> Args = {"merge",           "-q", "--state",
                                     P("merged.state"), "-o", P("merged")};
    Args.insert(Args.end(), States.begin(), States.end());
    RunResult R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R;
    EXPECT_EQ(R.Err, "") << R;
  }

  /// The merge equals the one run: the state file and every report file, byte for byte.
  void ExpectTheOneRun(const std::string &Case) {
    const std::string One = Slurp(P("one.state")), Merged = Slurp(P("merged.state"));
    ASSERT_FALSE(One.empty()) << Case;
    EXPECT_TRUE(One == Merged) << Case << ": the merged state differs from the one run's";
    const auto A = Snapshot(P("one")), B = Snapshot(P("merged"));
    EXPECT_GT(A.size(), 5u) << Case;
    EXPECT_EQ(Difference(A, B), "") << Case;
  }

  void Clean() {
    for (const char *Name : {"one", "merged", "piece-report"})
      fs::remove_all(P(Name));
    for (const auto &E : fs::directory_iterator(Dir))
      if (E.path().extension() != ".log" || E.path().filename().string().rfind("piece-", 0) == 0)
        fs::remove_all(E.path());
  }
};

// ---- Consecutive pieces -----------------------------------------------------------------------

TEST_F(Merge, ConsecutivePiecesMergeIntoOneRunOverThem) {
  for (const std::string &Log : Logs()) {
    const std::vector<std::string> Lines = LinesOf(Slurp(Log));
    ASSERT_GT(Lines.size(), 10u) << Log;
    for (unsigned Seed = 1; Seed <= 3; ++Seed) {
      const std::string Case = Log + ", seed " + std::to_string(Seed);
      SCOPED_TRACE(Case);
      // 2 to 5 pieces, cut at random lines.
      std::mt19937 Rng(Seed);
      const size_t K = 2 + Rng() % 4;
      std::set<size_t> Cuts;
      while (Cuts.size() < K - 1)
        Cuts.insert(1 + Rng() % (Lines.size() - 1));
      Cuts.insert(Lines.size());
      std::vector<std::string> Texts;
      size_t From = 0;
      for (size_t Cut : Cuts) {
        std::string T;
        for (size_t I = From; I < Cut; ++I)
          T += Lines[I];
        Texts.push_back(T);
        From = Cut;
      }
      const std::vector<std::string> Pieces = WritePieces(Texts);
      std::vector<std::string> States = PieceStates(Pieces);
      OneRun(Pieces);
      MergeInto(States);
      ExpectTheOneRun(Case);

      if (Seed == 1) {
        // The reports alone, without a state: those of one run without one.
        std::vector<std::string> Args = {"-q", "-o", P("one-nostate")};
        Args.insert(Args.end(), Pieces.begin(), Pieces.end());
        ASSERT_EQ(Run(Args).Status, 0);
        Args = {"merge", "-q", "-o", P("merged-nostate")};
        Args.insert(Args.end(), States.begin(), States.end());
        RunResult R = Run(Args);
        ASSERT_EQ(R.Status, 0) << R;
        EXPECT_EQ(Difference(Snapshot(P("one-nostate")), Snapshot(P("merged-nostate"))), "");
        // Into one of the inputs: the first state takes in the others.
        Args = {"merge", "-q", "--state", States[0]};
        Args.insert(Args.end(), States.begin(), States.end());
        R = Run(Args);
        ASSERT_EQ(R.Status, 0) << R;
        EXPECT_TRUE(Slurp(States[0]) == Slurp(P("one.state")))
            << Case << ": merged into its first input";
      }
      Clean();
    }
  }
}

// ---- Pieces by client -------------------------------------------------------------------------

TEST_F(Merge, PiecesByClientMergeIntoOneRunOverThemAndTheLogsPageReports) {
  for (const std::string &Log : Logs()) {
    const std::vector<std::string> Lines = LinesOf(Slurp(Log));
    for (unsigned Seed = 1; Seed <= 2; ++Seed) {
      const std::string Case = Log + ", by client, seed " + std::to_string(Seed);
      SCOPED_TRACE(Case);
      std::mt19937 Rng(100 + Seed);
      const unsigned K = 2 + Rng() % 4;
      // Every line of a client in one piece, in log order; the client is the first field.
      std::vector<std::string> Texts(K);
      for (const std::string &L : Lines)
        Texts[breakout::ShardOfKey(std::string_view(L).substr(0, L.find(' ')), K)] += L;
      const std::vector<std::string> Pieces = WritePieces(Texts);
      std::vector<std::string> States = PieceStates(Pieces);
      OneRun(Pieces);
      MergeInto(States);
      ExpectTheOneRun(Case);

      // The page reports, the client index and the state's records but the one of the files
      // read are those of one run over the log itself.
      RunResult R = Run({"-q", "--state", P("log.state"), "-o", P("log"), Log});
      ASSERT_EQ(R.Status, 0) << R;
      auto A = Snapshot(P("log")), B = Snapshot(P("merged"));
      A.erase("/index.html");
      B.erase("/index.html");
      EXPECT_EQ(Difference(A, B), "") << Case;
      auto WithoutFiles = [](std::vector<breakout::StateRecord> Records) {
        std::vector<std::pair<std::string, std::string>> Kept;
        for (const auto &Rec : Records)
          if (Rec.Name != "InputPositions")
            Kept.emplace_back(Rec.Name, Rec.Blob);
        return Kept;
      };
      const auto LogRecords = WithoutFiles(RecordsOf(P("log.state")));
      EXPECT_EQ(LogRecords.size(), 3u);
      EXPECT_TRUE(LogRecords == WithoutFiles(RecordsOf(P("merged.state")))) << Case;
      fs::remove_all(P("log"));
      Clean();
    }
  }
}

// ---- One input --------------------------------------------------------------------------------

TEST_F(Merge, OneInputIsItsLoadAndSave) {
  for (const std::string &Log : Logs()) {
    SCOPED_TRACE(Log);
    const std::vector<std::string> Pieces = WritePieces({Slurp(Log)});
    const std::string State = PieceStates(Pieces)[0];
    ASSERT_EQ(Run({"merge", "-q", "--state", P("merged.state"), "-o", P("merged"), State}).Status,
              0);
    // A run over the same log with that state reads nothing new: it loads and saves.
    ASSERT_EQ(Run({"-q", "--state", State, "-o", P("again"), Pieces[0]}).Status, 0);
    EXPECT_TRUE(Slurp(P("merged.state")) == Slurp(State));
    // And a merge of a state into itself leaves it as it is.
    const std::string Before = Slurp(State);
    ASSERT_EQ(Run({"merge", "-q", "--state", State, State}).Status, 0);
    EXPECT_TRUE(Slurp(State) == Before);
    // Its reports are those of the run that made it.
    EXPECT_EQ(Difference(Snapshot(P("piece-report")), Snapshot(P("merged"))), "");
    fs::remove_all(P("again"));
    Clean();
  }
}

// ---- Records that are carried -----------------------------------------------------------------

/// \p Records written to \p Path as the program writes a state file.
void WriteState(const std::string &Path, const std::vector<breakout::StateRecord> &Records) {
  std::string Error;
  ASSERT_TRUE(breakout::WriteStateFile(Path, Records, Error)) << Error;
}

TEST_F(Merge, RecordsItDoesNotKnowAreCarriedWhenOneInputHoldsThem) {
  const std::vector<std::string> Lines = LinesOf(Slurp(ExampleLog));
  std::string A, B;
  for (size_t I = 0; I < Lines.size(); ++I)
    (I < Lines.size() / 2 ? A : B) += Lines[I];
  const std::vector<std::string> Pieces = WritePieces({A, B});
  const std::vector<std::string> States = PieceStates(Pieces);
  OneRun(Pieces);
  // A page of another module and a record of a later program's, in the second input only.
  std::vector<breakout::StateRecord> Second = RecordsOf(States[1]);
  ASSERT_EQ(Second.size(), 4u);
  const breakout::StateRecord Other{"OtherPage", std::string("\x01\x02\x00\x03", 4),
                                    breakout::RecordPage};
  const breakout::StateRecord Later{"LaterRecord", "later", breakout::RecordHost};
  Second.insert(Second.begin() + 1, Other);
  Second.push_back(Later);
  WriteState(States[1], Second);
  MergeInto(States);
  // They follow the records a run writes, in the order they came.
  std::vector<breakout::StateRecord> Expected = RecordsOf(P("one.state")),
                                     Got = RecordsOf(P("merged.state"));
  ASSERT_EQ(Expected.size(), 4u);
  Expected.push_back(Other);
  Expected.push_back(Later);
  ASSERT_EQ(Got.size(), Expected.size());
  for (size_t I = 0; I < Got.size(); ++I) {
    EXPECT_EQ(Got[I].Name, Expected[I].Name) << I;
    EXPECT_EQ(int(Got[I].Kind), int(Expected[I].Kind)) << I;
    EXPECT_TRUE(Got[I].Blob == Expected[I].Blob) << Got[I].Name;
  }
  // The reports are those of the one run.
  EXPECT_EQ(Difference(Snapshot(P("one")), Snapshot(P("merged"))), "");
  // A merge of the path page alone carries the detailed page's record when one input holds it.
  ASSERT_EQ(Run({"merge", "-q", "--pages", "pathbreakout", "--state", P("path.state"),
                 P("merged.state"), States[0]})
                .Status,
            1);
  RunResult R =
      Run({"merge", "-q", "-p", "PathBreakout", "--state", P("path.state"), P("merged.state")});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_TRUE(Slurp(P("path.state")) == Slurp(P("merged.state")));
}

// ---- Inputs that cannot be merged -------------------------------------------------------------

TEST_F(Merge, InputsThatCannotBeMergedLeaveEverythingAsItWas) {
  const std::vector<std::string> Lines = LinesOf(Slurp(ExampleLog));
  std::string A, B;
  for (size_t I = 0; I < Lines.size(); ++I)
    (I < Lines.size() / 3 ? A : B) += Lines[I];
  const std::vector<std::string> Pieces = WritePieces({A, B});
  const std::vector<std::string> States = PieceStates(Pieces);
  const std::string Good = States[0], Other = States[1];
  const std::string GoodBytes = Slurp(Good);

  // The inputs made for the cases.
  Spit(P("truncated.state"), GoodBytes.substr(0, GoodBytes.size() / 2));
  Spit(P("not-a-state"), A);
  std::vector<breakout::StateRecord> Records = RecordsOf(Good);
  ASSERT_EQ(Records[0].Name, "PathBreakout");
  ASSERT_EQ(Records[1].Name, "DetailedBreakout");
  {
    auto Damaged = Records;
    Damaged[1].Blob.resize(Damaged[1].Blob.size() / 2); // whole as a file, cut short as a page's
    WriteState(P("damaged-page.state"), Damaged);
    Damaged = RecordsOf(Other); // the same damage in a state of other lines, to merge after Good
    Damaged[1].Blob.resize(Damaged[1].Blob.size() / 2);
    WriteState(P("damaged-page-2.state"), Damaged);
    auto Version = Records;
    Version[0].Blob[0] = 'X'; // a version the page does not read
    WriteState(P("unknown-version.state"), Version);
    auto Foreign = Records;
    Foreign.push_back({"OtherPage", "x", breakout::RecordPage});
    WriteState(P("foreign-1.state"), Foreign);
    Foreign = RecordsOf(Other);
    Foreign.push_back({"OtherPage", "y", breakout::RecordPage});
    WriteState(P("foreign-2.state"), Foreign);
    auto Host = Records;
    Host.push_back({"LaterRecord", "x", breakout::RecordHost});
    WriteState(P("host-1.state"), Host);
    Host.erase(Host.begin() + 2); // no record of the files read: not the lines of host-1 again
    ASSERT_EQ(Host[2].Name, "HostFigures");
    WriteState(P("host-2.state"), Host);
    auto Figures = Records;
    Figures[3].Blob.resize(10);
    ASSERT_EQ(Figures[3].Name, "HostFigures");
    WriteState(P("figures.state"), Figures);
    auto Positions = Records;
    Positions[2].Blob += "x";
    ASSERT_EQ(Positions[2].Name, "InputPositions");
    WriteState(P("positions.state"), Positions);
  }

  const struct {
    const char *What;
    std::vector<std::string> Inputs;
    std::string Named;   ///< The file the message names.
    std::string Message; ///< A part of the message.
  } Cases[] = {
      {"a missing input",
       {Good, P("missing.state")},
       P("missing.state"),
       "No such file or directory"},
      {"a truncated input", {Good, P("truncated.state")}, P("truncated.state"), "truncated"},
      {"not a state file", {P("not-a-state"), Good}, P("not-a-state"), "not a breakout state file"},
      {"a page record cut short, loaded",
       {P("damaged-page.state"), Good},
       P("damaged-page.state"),
       "the saved state of page DetailedBreakout is damaged"},
      {"a page record cut short, merged",
       {Good, P("damaged-page-2.state")},
       P("damaged-page-2.state"),
       "page DetailedBreakout is damaged, and cannot be merged"},
      {"a page record of another version, merged",
       {Other, P("unknown-version.state")},
       P("unknown-version.state"),
       "page PathBreakout is of a version that the page does not read"},
      {"an unknown page held by two inputs",
       {P("foreign-1.state"), P("foreign-2.state")},
       P("foreign-2.state"),
       "page OtherPage is not one of the module's"},
      {"an unknown record of the command's own held by two inputs",
       {P("host-1.state"), Other, P("host-2.state")},
       P("host-2.state"),
       "record LaterRecord"},
      {"the host's figures damaged",
       {Other, P("figures.state")},
       P("figures.state"),
       "the host's figures are damaged"},
      {"the record of the input files damaged",
       {P("positions.state"), Other},
       P("positions.state"),
       "input positions"},
  };
  // OUT is a state of its own that must stay as it is, and no report may be written.
  const std::string Out = P("out.state");
  Spit(Out, Slurp(Other));
  const std::string OutBytes = Slurp(Out);
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<std::string> Args = {"merge", "--state", Out, "-o", P("reports")};
    Args.insert(Args.end(), C.Inputs.begin(), C.Inputs.end());
    RunResult R = Run(Args);
    EXPECT_EQ(R.Status, 1) << R;
    EXPECT_EQ(R.Err.rfind("breakout: " + C.Named + ": ", 0), 0u) << R;
    EXPECT_TRUE(Contains(R.Err, C.Message)) << R;
    EXPECT_TRUE(Contains(R.Err, "(no state and no report written)")) << R;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R;
    EXPECT_TRUE(Slurp(Out) == OutBytes);
    EXPECT_FALSE(fs::exists(P("reports")));
    for (const auto &E : fs::directory_iterator(Dir))
      EXPECT_FALSE(Contains(E.path().filename().string(), ".breakout-tmp.")) << E.path();
  }
  // The pages' own version message goes to standard output, as in a run.
  RunResult R = Run({"merge", "--state", Out, Other, P("unknown-version.state")});
  EXPECT_TRUE(Contains(R.Out, "Serialized PathBreakout Page plugin is of a version")) << R;
  // An OUT that is not a state file is never overwritten, unless it is an input (and then
  // refused as one).
  R = Run({"merge", "--state", P("not-a-state"), Good});
  EXPECT_EQ(R.Status, 1) << R;
  EXPECT_TRUE(Contains(R.Err, P("not-a-state") + ": not a breakout state file")) << R;
  EXPECT_EQ(Slurp(P("not-a-state")), A);
  // Another run holding OUT's lock: exit 1, nothing read or written.
  const int Lock = ::open((Out + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(Lock, 0);
  ASSERT_EQ(::flock(Lock, LOCK_EX), 0);
  R = Run({"merge", "--state", Out, Good, Other});
  ::close(Lock);
  EXPECT_EQ(R.Status, 1) << R;
  EXPECT_TRUE(Contains(R.Err, "in use by another run")) << R;
  EXPECT_TRUE(Slurp(Out) == OutBytes);
}

// ---- Every line once ---------------------------------------------------------------------------

/// What a file or a folder is now: every file below it (or it alone) with its bytes and its
/// modification time, and the folders' times, to show that nothing was written there.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Stamp(const std::string &Path) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> S;
  std::error_code Ec;
  if (!fs::exists(Path, Ec))
    return S;
  S[""] = {fs::is_regular_file(Path) ? Slurp(Path) : "", fs::last_write_time(Path)};
  if (fs::is_directory(Path))
    for (const auto &E : fs::recursive_directory_iterator(Path, Ec))
      S[E.path().string().substr(Path.size())] = {
          E.is_regular_file() ? Slurp(E.path().string()) : "", fs::last_write_time(E.path())};
  return S;
}

TEST_F(Merge, StatesThatCountedTheSameLinesAreRefusedAndLeaveEverythingAsItWas) {
  const std::vector<std::string> Lines = LinesOf(Slurp(ExampleLog));
  std::string Day1, Day2;
  for (size_t I = 0; I < Lines.size(); ++I)
    (I < Lines.size() / 2 ? Day1 : Day2) += Lines[I];
  ASSERT_GT(Day1.size(), 4096u) << "the fingerprint covers the first 4096 bytes";
  Spit(P("day1.log"), Day1);
  Spit(P("day1.log.1"), Day1); // the same log, rotated as a copy
  Spit(P("day2.log"), Day2);
  Spit(P("grown.log"), Day1 + Day2); // day1.log once the server wrote on
  Spit(P("empty.log"), "");          // a log the server has not written to yet
  auto RunInto = [&](const std::string &State, const std::vector<std::string> &Args,
                     const RunOptions &How = {}) {
    std::vector<std::string> A = {"-q", "--state", P(State)};
    A.insert(A.end(), Args.begin(), Args.end());
    RunResult R = RunProgram(Dir, A, How);
    ASSERT_EQ(R.Status, 0) << R;
  };
  RunInto("day1.state", {P("day1.log")});
  RunInto("today.state", {P("day2.log")});
  RunInto("rotated.state", {P("day1.log.1")});
  RunInto("grown.state", {P("grown.log")});
  RunInto("empty-1.state", {P("empty.log")});
  RunInto("empty-2.state", {P("empty.log")});
  {
    // It is recorded, with no line: a record that covers nothing.
    std::vector<breakout::InputPosition> Empty;
    std::string Error;
    std::vector<breakout::StateRecord> Records = RecordsOf(P("empty-1.state"));
    const breakout::StateRecord *Rec = breakout::FindHostRecord(Records, "InputPositions");
    ASSERT_TRUE(Rec && breakout::DecodePositions(Rec->Blob, Empty, Error)) << Error;
    ASSERT_EQ(Empty.size(), 1u);
    EXPECT_EQ(Empty[0].Lines, 0u);
  }
  RunOptions FromStdin;
  FromStdin.StdinPath = P("day1.log");
  RunInto("stdin.state", {"-"}, FromStdin);
  fs::copy_file(P("day1.state"), P("copy.state"));
  fs::create_symlink(P("day1.state"), P("link.state"));
  const bool Gzip =
      std::system(("gzip -c " + P("day1.log") + " > " + P("day1.log.gz")).c_str()) == 0;
  if (Gzip)
    RunInto("gz.state", {P("day1.log.gz")});
  else
    std::cerr << "gzip is not here; the compressed log's case is skipped\n";

  // The daily merge into the site's state: yesterday's state takes in today's, as one run over
  // both logs from no state would hold them.
  fs::copy_file(P("day1.state"), P("site.state"));
  RunResult R = Run({"merge", "-q", "--state", P("site.state"), P("site.state"), P("today.state")});
  ASSERT_EQ(R.Status, 0) << R;
  RunInto("both.state", {P("day1.log"), P("day2.log")});
  EXPECT_TRUE(Slurp(P("site.state")) == Slurp(P("both.state")));

  const struct {
    const char *What;
    std::string Out;
    std::vector<std::string> Inputs;
    std::string Named;                 ///< The state the message names first; "" for a merge.
    std::vector<std::string> Messages; ///< Parts of the message (of the note, for a merge).
  } Cases[] = {
      {"the same state twice",
       P("out.state"),
       {P("day1.state"), P("day1.state")},
       P("day1.state"),
       {": named twice among the states to merge: all of its lines would count twice"}},
      {"the same state under two names",
       P("out.state"),
       {P("day1.state"), P("today.state"), P("link.state")},
       P("link.state"),
       {"named twice among the states to merge (as " + P("day1.state") + " too)"}},
      {"a copy of a state",
       P("out.state"),
       {P("day1.state"), P("copy.state")},
       P("copy.state"),
       {": lines of " + P("day1.log") + " that " + P("day1.state") +
        " counted too: " + P("copy.state") + " holds its first 150 lines, " + P("day1.state") +
        " its first 150; merged, 150 would count twice"}},
      {"a retried daily merge",
       P("site.state"),
       {P("site.state"), P("today.state")},
       P("today.state"),
       {"lines of " + P("day2.log") + " that " + P("site.state") + " counted too",
        "; " + P("site.state") + " is the state merged into: was " + P("today.state") +
            " merged into it before?"}},
      {"a state merged into OUT before, named before it",
       P("site.state"),
       {P("today.state"), P("site.state")},
       P("site.state"),
       {"lines of " + P("day2.log") + " that " + P("today.state") + " counted too",
        "; " + P("site.state") + " is the state merged into: was " + P("today.state") +
            " merged into it before?"}},
      {"a state merged into another input before",
       P("out.state"),
       {P("site.state"), P("today.state")},
       P("today.state"),
       {": lines of " + P("day2.log") + " that " + P("site.state") +
        " counted too: " + P("today.state") + " holds its first 150 lines, " + P("site.state") +
        " its first 150; merged, 150 would count twice (no state"}},
      {"the log under another name",
       P("out.state"),
       {P("day1.state"), P("rotated.state")},
       P("rotated.state"),
       {"lines of " + P("day1.log.1") + " that " + P("day1.state") + " counted too",
        " its first 150 (as " + P("day1.log") + "); merged"}},
      {"a longer read of the same log",
       P("out.state"),
       {P("today.state"), P("day1.state"), P("grown.state")},
       P("grown.state"),
       {"lines of " + P("grown.log") + " that " + P("day1.state") +
        " counted too: " + P("grown.state") + " holds its first 300 lines, " + P("day1.state") +
        " its first 150 (as " + P("day1.log") + "); merged, 150 would count twice"}},
      {"the state of standard input named twice",
       P("out.state"),
       {P("stdin.state"), P("stdin.state")},
       P("stdin.state"),
       {"named twice"}},
      // Merges that count every line once.
      {"two servers", P("out.state"), {P("day1.state"), P("today.state")}, "", {}},
      {"an empty log in two states: neither counted a line of it",
       P("out.state"),
       {P("empty-1.state"), P("empty-2.state"), P("day1.state")},
       "",
       {}},
      {"a state of standard input: it cannot be checked, and the merge says so",
       P("out.state"),
       {P("stdin.state"), P("today.state")},
       "",
       {"breakout: " + P("stdin.state") +
        ": holds no record of the files it read (a run over "
        "standard input keeps none), so whether another state counted its 150 lines too cannot "
        "be checked\n"}},
  };
  Spit(P("out.state"), Slurp(P("today.state")));
  // A report folder from an earlier merge, which a refused one leaves as it is.
  ASSERT_EQ(Run({"merge", "-q", "-o", P("reports"), P("day1.state")}).Status, 0);
  std::vector<std::remove_const_t<std::remove_reference_t<decltype(Cases[0])>>> All(
      std::begin(Cases), std::end(Cases));
  if (Gzip)
    All.push_back({"the log compressed",
                   P("out.state"),
                   {P("gz.state"), P("day1.state")},
                   P("day1.state"),
                   {"lines of " + P("day1.log") + " that " + P("gz.state") + " counted too",
                    " its first 150 (as " + P("day1.log.gz") + "); merged"}});
  for (const auto &C : All) {
    SCOPED_TRACE(C.What);
    const auto OutBefore = Stamp(C.Out), ReportsBefore = Stamp(P("reports"));
    std::vector<std::string> Args = {"merge", "--state", C.Out, "-o", P("reports")};
    Args.insert(Args.end(), C.Inputs.begin(), C.Inputs.end());
    R = Run(Args);
    if (C.Named.empty()) {
      EXPECT_EQ(R.Status, 0) << R;
      std::string Notes;
      for (const std::string &M : C.Messages)
        Notes += M;
      EXPECT_EQ(R.Err.substr(0, R.Err.rfind("breakout: merged ")), Notes) << R;
      ASSERT_EQ(Run({"merge", "-q", "-o", P("reports"), P("day1.state")}).Status, 0);
      continue;
    }
    EXPECT_EQ(R.Status, 1) << R;
    EXPECT_EQ(R.Err.rfind("breakout: " + C.Named + ": ", 0), 0u) << R;
    for (const std::string &M : C.Messages)
      EXPECT_TRUE(Contains(R.Err, M)) << M << "\n" << R;
    EXPECT_TRUE(Contains(R.Err, " (no state and no report written)\n")) << R;
    EXPECT_EQ(std::count(R.Err.begin(), R.Err.end(), '\n'), 1) << R;
    EXPECT_TRUE(Stamp(C.Out) == OutBefore) << "the state merged into changed";
    EXPECT_TRUE(Stamp(P("reports")) == ReportsBefore) << "the report folder changed";
    EXPECT_TRUE(Temporaries(Dir).empty());
  }
  // A refused retry leaves the site's state that of the one run over both logs.
  EXPECT_TRUE(Slurp(P("site.state")) == Slurp(P("both.state")));
}

TEST_F(Merge, FilesOfTwoStatesWithOneDeviceAndInodeAreTwoFiles) {
  // Another host's file, or a piece of today's split that took the inode of yesterday's piece of
  // another shard: both records stay, and the summary lists both files.
  const std::vector<std::string> Lines = LinesOf(Slurp(ExampleLog));
  std::string A, B;
  for (size_t I = 0; I < Lines.size(); ++I)
    (I < 100 ? A : B) += Lines[I];
  const std::vector<std::string> Pieces = WritePieces({A, B});
  const std::vector<std::string> States = PieceStates(Pieces);
  std::vector<breakout::StateRecord> First = RecordsOf(States[0]), Second = RecordsOf(States[1]);
  std::vector<breakout::InputPosition> Read1, Read2;
  std::string Error;
  ASSERT_TRUE(breakout::DecodePositions(breakout::FindHostRecord(First, "InputPositions")->Blob,
                                        Read1, Error));
  breakout::StateRecord *Rec = breakout::FindHostRecord(Second, "InputPositions");
  ASSERT_TRUE(breakout::DecodePositions(Rec->Blob, Read2, Error));
  ASSERT_EQ(Read1.size(), 1u);
  ASSERT_EQ(Read2.size(), 1u);
  Read2[0].Device = Read1[0].Device, Read2[0].Inode = Read1[0].Inode;
  Rec->Blob = breakout::EncodePositions(Read2);
  WriteState(States[1], Second);

  RunResult R =
      Run({"merge", "-q", "--state", P("merged.state"), "-o", P("merged"), States[0], States[1]});
  ASSERT_EQ(R.Status, 0) << R;
  std::vector<breakout::StateRecord> Merged = RecordsOf(P("merged.state"));
  std::vector<breakout::InputPosition> Held;
  ASSERT_TRUE(breakout::DecodePositions(breakout::FindHostRecord(Merged, "InputPositions")->Blob,
                                        Held, Error));
  EXPECT_TRUE(Held == std::vector<breakout::InputPosition>({Read1[0], Read2[0]}));
  const std::string Index = Slurp(P("merged/index.html"));
  EXPECT_TRUE(Contains(Index, "<tr><td>" + Pieces[0] + "</td><td class=\"n\">100</td>")) << Index;
  EXPECT_TRUE(Contains(Index, "<tr><td>" + Pieces[1] + "</td><td class=\"n\">200</td>")) << Index;
}

TEST(SameLinesCounted, RecordsOfOneFileByItsStartWhateverItsNameOrPlace) {
  breakout::InputPosition A;
  A.Name = "access.log";
  A.Device = 1, A.Inode = 2, A.Size = 9000, A.Offset = 9000, A.Lines = 90;
  A.HeadLength = 4096, A.HeadHash = 77;
  auto With = [&A](auto Change) {
    breakout::InputPosition B = A;
    Change(B);
    return B;
  };
  using breakout::InputPosition;
  const struct {
    const char *What;
    InputPosition B;
    bool Overlap;
  } Cases[] = {
      {"the same record", A, true},
      {"renamed, another inode, compressed, read less", With([](InputPosition &B) {
         B.Name = "access.log.1.gz", B.Inode = 3, B.Compressed = true, B.Offset = 10;
         B.Lines = 1;
       }),
       true},
      {"on another host: another device", With([](InputPosition &B) { B.Device = 9; }), true},
      {"another start", With([](InputPosition &B) { B.HeadHash = 78; }), false},
      {"a start of another length", With([](InputPosition &B) { B.HeadLength = 4000; }), false},
      {"no line counted", With([](InputPosition &B) { B.Lines = 0, B.Offset = 0; }), false},
      {"the same name and inode, another start", With([](InputPosition &B) { B.HeadHash = 1; }),
       false},
      {"no head", With([](InputPosition &B) { B.HeadLength = 0; }), false},
  };
  for (const auto &C : Cases) {
    EXPECT_EQ(breakout::SameLinesCounted(A, C.B), C.Overlap) << C.What;
    EXPECT_EQ(breakout::SameLinesCounted(C.B, A), C.Overlap) << C.What << ", the other way";
  }
}

TEST_F(Merge, UsageErrors) {
  Spit(P("a.state"), "");
  const struct {
    std::vector<std::string> Args;
    const char *Message;
  } Cases[] = {
      {{"merge", "--state", P("out.state")}, "name one or more state files"},
      {{"merge", P("a.state")}, "--state OUT, -o DIR, or both"},
      {{"merge", "--since", "2015-05-17", "--state", P("out"), P("a.state")},
       "--since is an option of reading logs"},
      {{"merge", "--reread", "--state", P("out"), P("a.state")}, "--reread is an option of"},
      {{"merge", "--warnings", "3", "--state", P("out"), P("a.state")},
       "--warnings is an option of"},
      {{"merge", "--log-format", "common", "-o", P("out"), P("a.state")}, "--log-format is an"},
      {{"merge", "--anonymize-ip", "-o", P("out"), P("a.state")},
       "--anonymize-ip is an option of reading logs"},
      {{"merge", "--pages", "Nothing", "--state", P("out"), P("a.state")},
       "unknown page 'Nothing'"},
      {{"merge", "--bogus", "--state", P("out"), P("a.state")}, "unknown option '--bogus'"},
      {{"merge", "--state", P("out"), ""}, "an empty state file name"},
  };
  for (const auto &C : Cases) {
    RunResult R = Run(C.Args);
    EXPECT_EQ(R.Status, 2) << C.Message << "\n" << R;
    EXPECT_TRUE(Contains(R.Err, C.Message)) << R;
    EXPECT_TRUE(Contains(R.Err, "Try 'breakout merge --help'")) << R;
    EXPECT_FALSE(fs::exists(P("out")));
    EXPECT_FALSE(fs::exists(P("out.state")));
  }
  RunResult R = Run({"merge", "--help"});
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(R.Out.rfind("Usage: breakout merge [OPTIONS] --state OUT STATE...\n", 0), 0u) << R;
  EXPECT_TRUE(Contains(R.Out, "\nSee breakout(1) (man breakout) for merging")) << R;
  R = Run({"--help"});
  EXPECT_TRUE(Contains(R.Out, "breakout merge")) << R;
}

} // namespace
