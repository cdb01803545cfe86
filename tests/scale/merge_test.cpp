// breakout merge: the states of runs over pieces of a log, merged, are the state and the reports
// of one run over all the pieces, byte for byte; inputs that cannot be merged leave everything
// as it was.
//
// Every test runs the built program: the pieces each into a state of its own, the merge, and the
// one run that the merge must equal.
#include "pages/ClientShard.h"
#include "ProgramRun.h"
#include "state/StateFile.h"
#include "TestFiles.h"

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
       {Good, P("damaged-page.state")},
       P("damaged-page.state"),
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
      EXPECT_FALSE(Contains(E.path().filename().string(), ".tmp.")) << E.path();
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
