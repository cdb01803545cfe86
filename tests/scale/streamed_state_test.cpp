// The state of the whole made with the detailed records streamed from the states, client by
// client: by the reduce ("breakout merge -o DIR --reports ... --state OUT S1 ..."), and by a
// merge without reports ("breakout merge --state OUT S1 ..."). Either is, byte for byte, the
// state that a merge loading every record writes, and one run's over the pieces.
#include "ProgramRun.h"
#include "ShardReports.h"
#include "TestFiles.h"
#include "state/StateFile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const std::string ExampleLog = std::string(BREAKOUT_SOURCE_DIR) + "/examples/access.log";
const std::string SampleLog = std::string(BREAKOUT_SHARED_DATA) + "/apache_logs";

bool Contains(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

/// The files beside \p Path whose names start with its own and a dot: a state's temporaries.
std::vector<std::string> Beside(const std::string &Path) {
  std::vector<std::string> Found;
  const fs::path P(Path);
  for (const auto &E : fs::directory_iterator(P.parent_path())) {
    const std::string Name = E.path().filename().string();
    if (Name.rfind("." + P.filename().string() + ".", 0) == 0)
      Found.push_back(Name);
  }
  return Found;
}

class StreamedState : public FolderTest {
protected:
  /// The shards of \p Log in N pieces: their states, the --reports arguments and the pieces.
  void RunShards(const std::string &Log, int N) {
    States.clear(), Reports.clear(), Pieces.clear();
    shardreports::RunShards(Dir, Log, N, States, Reports, {}, &Pieces);
  }
  RunResult Reduce(const std::string &Out, const std::string &State) {
    std::vector<std::string> Args = {"merge", "-q", "-o", Out, "--state", State};
    Args.insert(Args.end(), Reports.begin(), Reports.end());
    Args.insert(Args.end(), States.begin(), States.end());
    return RunProgram(Dir, Args);
  }
  /// "breakout merge" of the states with \p Extra options.
  RunResult Merge(const std::vector<std::string> &Extra,
                  const std::vector<std::string> &Inputs) {
    std::vector<std::string> Args = {"merge", "-q"};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    Args.insert(Args.end(), Inputs.begin(), Inputs.end());
    return RunProgram(Dir, Args);
  }
  std::vector<std::string> States, Reports, Pieces;
};

TEST_F(StreamedState, TheReducesAndTheMergesStateIsTheLoadingMergesAndOneRunsOverThePieces) {
  const std::string Log = Slurp(SampleLog).empty() ? ExampleLog : SampleLog;
  for (int N : {2, 4}) {
    SCOPED_TRACE(std::to_string(N) + " shards");
    RunShards(Log, N);
    const std::string Tag = std::to_string(N);
    // A merge with reports loads every record: the state as it always was.
    ASSERT_EQ(Merge({"-o", P("loaded-" + Tag), "--state", P("loaded-" + Tag + ".state")}, States)
                  .Status,
              0);
    RunResult Plain = Merge({"--state", P("plain-" + Tag + ".state")}, States);
    ASSERT_EQ(Plain.Status, 0) << Plain;
    RunResult R = Reduce(P("reduced-" + Tag), P("reduced-" + Tag + ".state"));
    ASSERT_EQ(R.Status, 0) << R;
    EXPECT_EQ(R.Err, "");
    std::vector<std::string> OneArgs = {"-q", "--state", P("one-" + Tag + ".state")};
    OneArgs.insert(OneArgs.end(), Pieces.begin(), Pieces.end());
    ASSERT_EQ(RunProgram(Dir, OneArgs).Status, 0);
    const std::string Loaded = Slurp(P("loaded-" + Tag + ".state"));
    ASSERT_GT(Loaded.size(), 1000u);
    EXPECT_TRUE(Slurp(P("plain-" + Tag + ".state")) == Loaded);
    EXPECT_TRUE(Slurp(P("reduced-" + Tag + ".state")) == Loaded);
    EXPECT_TRUE(Slurp(P("one-" + Tag + ".state")) == Loaded);
    // The reduce's reports are those of a reduce without --state but for what index.html says
    // of the state.
    RunResult NoState = RunProgram(Dir, [&] {
      std::vector<std::string> Args = {"merge", "-q", "-o", P("nostate-" + Tag)};
      Args.insert(Args.end(), Reports.begin(), Reports.end());
      Args.insert(Args.end(), States.begin(), States.end());
      return Args;
    }());
    ASSERT_EQ(NoState.Status, 0) << NoState;
    EXPECT_EQ(Slurp(P("reduced-" + Tag + "/clients.html")),
              Slurp(P("nostate-" + Tag + "/clients.html")));
    EXPECT_TRUE(Beside(P("reduced-" + Tag + ".state")).empty());
  }
}

TEST_F(StreamedState, StatesWhoseClientsMeetAreMergedByLoadingAndTheReduceRefusesThem) {
  // Two halves of one log share clients: a merge without reports loads the records (each
  // client's accesses of the first state, then of the second), as a merge always did.
  const std::string Log = Slurp(ExampleLog);
  const size_t Half = Log.find('\n', Log.size() / 2) + 1;
  Spit(P("a.log"), Log.substr(0, Half));
  Spit(P("b.log"), Log.substr(Half));
  ASSERT_EQ(RunProgram(Dir, {"-q", "--state", P("a.state"), P("a.log")}).Status, 0);
  ASSERT_EQ(RunProgram(Dir, {"-q", "--state", P("b.state"), P("b.log")}).Status, 0);
  ASSERT_EQ(RunProgram(Dir, {"-q", "--state", P("ab.state"), P("a.log"), P("b.log")}).Status, 0);
  RunResult M = Merge({"--state", P("m.state")}, {P("a.state"), P("b.state")});
  ASSERT_EQ(M.Status, 0) << M;
  EXPECT_EQ(M.Err, "");
  EXPECT_TRUE(Slurp(P("m.state")) == Slurp(P("ab.state")));
  // The daily merge into OUT, OUT among the states.
  ASSERT_EQ(Merge({"--state", P("a.state")}, {P("a.state"), P("b.state")}).Status, 0);
  EXPECT_TRUE(Slurp(P("a.state")) == Slurp(P("ab.state")));

  // Shards of a reduce with a client in two: refused, the old OUT as it was.
  RunShards(ExampleLog, 2);
  ASSERT_EQ(RunProgram(Dir, {"-q", "--shard", "3", "--state", P("w.state"), "-o", P("w"),
                             ExampleLog})
                .Status,
            0);
  Spit(P("out.state"), Slurp(P("ab.state")));
  const std::string Before = Slurp(P("out.state"));
  RunResult R = RunProgram(Dir, {"merge", "-q", "-o", P("x"), "--state", P("out.state"),
                                 Reports[0], Reports[1], "--reports", P("w"), States[0],
                                 P("w.state")});
  EXPECT_EQ(R.Status, 1) << R;
  EXPECT_TRUE(Contains(R.Err, "the shards' logs were not split by client")) << R.Err;
  EXPECT_TRUE(Slurp(P("out.state")) == Before);
  EXPECT_FALSE(fs::exists(P("x")));
  EXPECT_TRUE(Beside(P("out.state")).empty());
}

TEST_F(StreamedState, ADamagedDetailedRecordNamesItsStateAndLeavesTheOldState) {
  // A shard's detailed record that its page would refuse, every checksum of the file right
  // (the reduce's first pass never reads it): seen as it streams, and nothing is written.
  RunShards(ExampleLog, 2);
  ASSERT_EQ(Merge({"--state", P("old.state")}, States).Status, 0);
  const std::string Old = Slurp(P("old.state"));
  std::vector<breakout::StateRecord> Good;
  std::string Error;
  ASSERT_EQ(breakout::ReadStateFile(States[1], Good, Error), breakout::StateLoad::Loaded);
  std::string Blob;
  for (const breakout::StateRecord &R : Good)
    if (R.Name == "DetailedBreakout")
      Blob = R.Blob;
  ASSERT_GT(Blob.size(), 100u);
  struct Case {
    const char *What;
    std::string Blob;
    const char *Says;
  } Cases[] = {
      {"not a page's state", "not a page's state at all",
       "is of a version that the page does not read, and cannot be merged"},
      {"cut short", Blob.substr(0, Blob.size() / 2), "is damaged, and cannot be merged"},
      {"bytes after its last client", Blob + "more", "is damaged, and cannot be merged"},
      {"a back-reference to no text", Blob.substr(0, 12) + std::string("\x01\x00\x00\x00", 4) +
                                          std::string("\xf0\xff\xff\xff", 4) + Blob.substr(20),
       "is damaged, and cannot be merged"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<breakout::StateRecord> Bad = Good;
    for (breakout::StateRecord &R : Bad)
      if (R.Name == "DetailedBreakout")
        R.Blob = C.Blob;
    ASSERT_TRUE(breakout::WriteStateFile(States[1], Bad, Error)) << Error;
    for (bool WithReports : {false, true}) {
      SCOPED_TRACE(WithReports ? "the reduce" : "the merge");
      RunResult R = WithReports ? Reduce(P("x"), P("old.state"))
                                : Merge({"--state", P("old.state")}, States);
      EXPECT_EQ(R.Status, 1) << R;
      EXPECT_TRUE(Contains(R.Err, "breakout: " + States[1] + ": the saved state of page "
                                  "DetailedBreakout " + C.Says))
          << R.Err;
      EXPECT_TRUE(Contains(R.Err, "(no state and no report written")) << R.Err;
      EXPECT_TRUE(Slurp(P("old.state")) == Old);
      EXPECT_TRUE(Beside(P("old.state")).empty());
      EXPECT_FALSE(fs::exists(P("x/index.html")));
    }
  }
}

TEST_F(StreamedState, ShardsByPeriodGiveTheMergesIndexAndPeriodFiles) {
  // Each period's file of the reduce's state, and its index, are those of a merge that loads
  // the records; an old OUT's periods are replaced by a generation of their own.
  const std::string Log = Slurp(SampleLog).empty() ? ExampleLog : SampleLog;
  RunResult Split = RunProgram(Dir, {"split", "-q", "--by-client", "3", "--prefix", P("d"), Log});
  ASSERT_EQ(Split.Status, 0) << Split;
  for (int K = 1; K <= 3; ++K) {
    const std::string Id = std::to_string(K);
    ASSERT_EQ(RunProgram(Dir, {"-q", "--period", "day", "--shard", Id, "--state",
                               P("d" + Id + ".state"), "-o", P("d" + Id), P("d-" + Id + ".log")})
                  .Status,
              0);
    States.push_back(P("d" + Id + ".state"));
    Reports.push_back("--reports");
    Reports.push_back(P("d" + Id));
  }
  ASSERT_EQ(Merge({"-o", P("loaded"), "--state", P("loaded.state")}, States).Status, 0);
  ASSERT_EQ(Merge({"--state", P("plain.state")}, States).Status, 0);
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE(Round ? "over the reduce's own" : "a new state");
    RunResult R = Reduce(P("reduced"), P("reduced.state"));
    ASSERT_EQ(R.Status, 0) << R;
    size_t Periods = 0, Loaded = 0;
    for (const auto &E : fs::directory_iterator(P("loaded.state.periods"))) {
      ++Loaded;
      const std::string Name = E.path().filename().string();
      const std::string Key = Name.substr(0, Name.find('.'));
      std::string Ours;
      for (const auto &F : fs::directory_iterator(P("reduced.state.periods")))
        if (F.path().filename().string().rfind(Key + ".", 0) == 0)
          Ours = Slurp(F.path().string()), ++Periods;
      EXPECT_TRUE(Ours == Slurp(E.path().string())) << Name;
      EXPECT_TRUE(Slurp(P("plain.state.periods/" + Name)) == Slurp(E.path().string())) << Name;
      EXPECT_TRUE(fs::exists(P("reduced/" + Key + "/clients.html"))) << Key;
    }
    EXPECT_GT(Loaded, 1u);
    EXPECT_EQ(Periods, Loaded); // the files of the reduce before are gone
    if (Round == 0) {
      EXPECT_TRUE(Slurp(P("reduced.state")) == Slurp(P("loaded.state")));
    }
    EXPECT_TRUE(Slurp(P("plain.state")) == Slurp(P("loaded.state")));
  }
  // A state of another period setting is not replaced.
  ASSERT_EQ(RunProgram(Dir, {"-q", "--period", "month", "--state", P("month.state"), Log}).Status,
            0);
  const std::string Month = Slurp(P("month.state"));
  RunResult R = Reduce(P("x"), P("month.state"));
  EXPECT_EQ(R.Status, 2) << R;
  EXPECT_TRUE(Contains(R.Err, "the state was made with --period month")) << R.Err;
  EXPECT_TRUE(Slurp(P("month.state")) == Month);
  EXPECT_FALSE(fs::exists(P("x/index.html")));
}

} // namespace
