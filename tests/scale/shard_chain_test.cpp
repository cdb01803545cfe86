// The command `breakout split` as operators run it, and the whole chain of tools/shard-run.sh:
// split, a run per piece as GNU parallel jobs, the reduce. The reports hold the clients, trails
// and figures of one run over the log, and the state (when asked for) is that of one run over
// the pieces in order.
#include "ProgramRun.h"
#include "ShardReports.h"
#include "TestFiles.h"
#include "read/InputPositions.h"
#include "state/StateFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <tuple>

namespace fs = std::filesystem;

namespace {

const std::string ExampleLog = std::string(BREAKOUT_SOURCE_DIR) + "/examples/access.log";
const std::string SampleLog = std::string(BREAKOUT_SHARED_DATA) + "/apache_logs";
const std::string ShardRun = std::string(BREAKOUT_SOURCE_DIR) + "/tools/shard-run.sh";

bool Contains(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}


/// The names of the files in \p Files that differ from those in \p Other or are missing there.
std::set<std::string> Differing(const std::map<std::string, std::string> &Files,
                                const std::map<std::string, std::string> &Other) {
  std::set<std::string> Names;
  for (const auto &F : Files) {
    auto It = Other.find(F.first);
    if (It == Other.end() || It->second != F.second)
      Names.insert(F.first);
  }
  for (const auto &F : Other)
    if (!Files.count(F.first))
      Names.insert(F.first);
  return Names;
}


class SplitCommand : public FolderTest {
protected:
  RunResult Run(const std::vector<std::string> &Args, const RunOptions &How = {}) {
    return RunProgram(Dir, Args, How);
  }
};

TEST_F(SplitCommand, SaysWhatItDidAndExitsAsARunDoes) {
  Spit(P("in.log"), Slurp(ExampleLog));
  RunResult R = Run({"split", "--by-client", "3", "--prefix", P("piece"), P("in.log")});
  EXPECT_EQ(R.Status, 0) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout split: 300 lines into 3 pieces " + P("piece") +
                                  "-1.log ... " + P("piece") + "-3.log (2 that do not parse, " +
                                  "each with the access before it), "))
      << R.Err;
  EXPECT_EQ(R.Out, "");
  std::string All;
  for (int K = 1; K <= 3; ++K)
    All += Slurp(P("piece-" + std::to_string(K) + ".log"));
  EXPECT_EQ(All.size(), Slurp(ExampleLog).size());

  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Err; ///< What standard error starts with.
  } Cases[] = {
      {{"split", "--by-client", "2", "-q", P("in.log")}, 0, ""},
      {{"split", P("in.log")}, 2, "breakout split: --by-client N is needed: the number of pieces\n"
                                  "Try 'breakout split --help' for more information.\n"},
      {{"split", "--by-client", "2", P("missing.log")}, 1,
       "breakout split: " + P("missing.log") + ": No such file or directory\n"},
      {{"split", "--by-client", "2", "--prefix", P("no/such/folder"), P("in.log")}, 1,
       "breakout split: " + P("no/such/folder-1.log") + ": cannot create a temporary file: "},
  };
  // Run in the test's folder: the first case writes its pieces under the default prefix, shard,
  // in the working folder.
  RunOptions Here;
  Here.WorkDir = Dir;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Args.back());
    R = Run(C.Args, Here);
    EXPECT_EQ(R.Status, C.Status) << R;
    EXPECT_EQ(R.Err.substr(0, C.Err.size()), C.Err);
    if (C.Err.empty()) {
      EXPECT_EQ(R.Err, "");
    }
  }
  R = Run({"split", "--help"});
  EXPECT_EQ(R.Status, 0);
  EXPECT_EQ(R.Out.rfind("Usage: breakout split --by-client N", 0), 0u) << R.Out;
  R = Run({"--help"});
  EXPECT_TRUE(Contains(R.Out, "breakout split --by-client N")) << R.Out;
  EXPECT_TRUE(Temporaries(Dir).empty());
}

TEST_F(SplitCommand, AFailedWriteNamesThePieceAndKeepsTheEarlierPieces) {
  Spit(P("in.log"), Slurp(ExampleLog));
  for (int K = 1; K <= 2; ++K)
    Spit(P("shard-" + std::to_string(K) + ".log"), "earlier\n");
  RunOptions Limited;
  Limited.FileSizeLimit = 4096;
  RunResult R = Run({"split", "--by-client", "2", "--prefix", P("shard"), P("in.log")}, Limited);
  EXPECT_EQ(R.Status, 1) << R;
  EXPECT_TRUE(Contains(R.Err, ".log: cannot write the temporary file ")) << R.Err;
  EXPECT_TRUE(Contains(R.Err, "File too large")) << R.Err;
  for (int K = 1; K <= 2; ++K)
    EXPECT_EQ(Slurp(P("shard-" + std::to_string(K) + ".log")), "earlier\n");
  EXPECT_TRUE(Temporaries(Dir).empty());
}

TEST_F(SplitCommand, RunsOverThePiecesSayTheBadLinesARunOverTheLogSays) {
  // The example log has two damaged lines: the runs over the pieces say both, with the same
  // reasons, at their places in the pieces.
  Spit(P("in.log"), Slurp(ExampleLog));
  RunResult Whole = Run({"-o", P("whole"), P("in.log")});
  ASSERT_EQ(Whole.Status, 0) << Whole;
  ASSERT_EQ(Run({"split", "-q", "--by-client", "3", "--prefix", P("shard"), P("in.log")}).Status,
            0);
  std::multiset<std::string> Reasons, PieceReasons;
  auto Said = [](const std::string &Err, const std::string &File,
                 std::multiset<std::string> &Into) {
    for (size_t At = Err.find(File + ":"); At != std::string::npos;
         At = Err.find(File + ":", At + 1)) {
      const size_t Line = At + File.size() + 1, Colon = Err.find(": ", Line),
                   End = Err.find('\n', Line);
      Into.insert(Err.substr(Colon + 2, End - Colon - 2));
    }
  };
  Said(Whole.Err, P("in.log"), Reasons);
  ASSERT_EQ(Reasons.size(), 2u) << Whole.Err;
  for (int K = 1; K <= 3; ++K) {
    const std::string Piece = P("shard-" + std::to_string(K) + ".log");
    RunResult R = Run({"-o", P("out" + std::to_string(K)), Piece});
    EXPECT_EQ(R.Status, 0) << R;
    Said(R.Err, Piece, PieceReasons);
  }
  EXPECT_EQ(PieceReasons, Reasons);
}

// ---- The whole chain --------------------------------------------------------------------------

/// Expects the report folder \p Chain of a chain to hold what the report folder \p One of one
/// run over the same log holds: the same clients with the same trails, the same figures, the
/// same path report, every client link landing on its client. Without \p Figures the figures are
/// not compared (one run that kept a state tells this run's apart from the whole; the reduce
/// tells the whole).
void ExpectOneRunsReport(const std::string &Chain, const std::string &One, bool Figures = true) {
  std::string Problems;
  const auto Trails = shardreports::ClientTrails(Chain, Problems);
  EXPECT_GT(Trails.size(), 0u);
  EXPECT_TRUE(Trails == shardreports::ClientTrails(One, Problems))
      << "the chain's clients or trails are not one run's";
  EXPECT_EQ(Problems, "");
  if (Figures) {
    EXPECT_EQ(shardreports::Figures(Chain), shardreports::Figures(One));
  }
  EXPECT_TRUE(Slurp(Chain + "/PathBreakout0.html") == Slurp(One + "/PathBreakout0.html"));
  size_t Links = 0, OneLinks = 0;
  EXPECT_EQ(shardreports::BrokenLinks(Chain, Links), "");
  EXPECT_EQ(shardreports::BrokenLinks(One, OneLinks), "");
  EXPECT_EQ(Links, OneLinks);
}

class ShardChain : public FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    if (std::system("command -v parallel >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "GNU parallel is not installed (Debian: apt-get install parallel); "
                      "the chain of tools/shard-run.sh is not tested";
    if (!Contains(RunProgram(Dir, {"--help"}).Out, "breakout merge"))
      GTEST_SKIP() << "this breakout has no merge command yet; the chain is not tested";
  }

  /// Runs the chain over \p Log with 4 local shards, one run over its pieces in order and one
  /// over \p Log, and compares what they leave.
  void ChainEqualsOneRun(const std::string &Log) {
    const std::string Work = P("work");
    RunOptions Script;
    Script.Program = "bash";
    Script.Env = {std::string("BREAKOUT=") + BREAKOUT_EXE};
    RunResult Chain = RunProgram(Dir, {ShardRun, "-n", "4", "-w", Work, "--keep-pieces", "-o",
                                       P("merged"), "--state", P("merged.state"), Log},
                                 Script);
    ASSERT_EQ(Chain.Status, 0) << Chain;
    EXPECT_TRUE(Contains(Chain.Err, "shard-run: 4 shards: split ")) << Chain.Err;

    // One run over the pieces in order, named as the shards named them.
    RunOptions InWork;
    InWork.WorkDir = Work;
    RunResult Pieces = RunProgram(Dir,
                                  {"-q", "--state", P("pieces.state"), "-o", P("pieces"),
                                   "shard-1.log", "shard-2.log", "shard-3.log", "shard-4.log"},
                                  InWork);
    ASSERT_EQ(Pieces.Status, 0) << Pieces;
    EXPECT_TRUE(Slurp(P("merged.state")) == Slurp(P("pieces.state")))
        << "the merged state is not the state of one run over the pieces";
    // Each shard's report came back, its detailed folder named for it, and was placed.
    EXPECT_EQ(shardreports::DetailedReports(P("merged")).size(), 4u);
    for (int K = 1; K <= 4; ++K)
      EXPECT_TRUE(fs::exists(Work + "/shard-" + std::to_string(K) +
                             ".report/DetailedBreakout0-" + std::to_string(K)));

    // One run over the log: the same clients, trails and figures.
    RunResult One = RunProgram(Dir, {"-q", "-o", P("one"), Log});
    ASSERT_EQ(One.Status, 0) << One;
    ExpectOneRunsReport(P("merged"), P("one"));
    EXPECT_TRUE(Temporaries(Dir).empty());
  }
};

TEST_F(ShardChain, AShardThatFailsStopsTheChainBeforeTheReduce) {
  Spit(P("in.log"), Slurp(ExampleLog));
  RunOptions Script;
  Script.Program = "bash";
  Script.Env = {std::string("BREAKOUT=") + BREAKOUT_EXE};
  // Every shard's run refuses the option after "--".
  RunResult R = RunProgram(Dir, {ShardRun, "-q", "-n", "3", "-w", P("work"), "-o", P("merged"),
                                 P("in.log"), "--", "--since", "yesterday"},
                           Script);
  EXPECT_NE(R.Status, 0) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: --since: ")) << R.Err;
  EXPECT_FALSE(fs::exists(P("merged")));
  EXPECT_FALSE(fs::exists(P("work/merged.state")));
  // The script's own usage errors.
  R = RunProgram(Dir, {ShardRun, "--no-such-option", P("in.log")}, Script);
  EXPECT_EQ(R.Status, 2) << R;
  EXPECT_EQ(R.Err, "shard-run: unknown option '--no-such-option' (see --help)\n");
  R = RunProgram(Dir, {ShardRun, "-n", "0", P("in.log")}, Script);
  EXPECT_EQ(R.Status, 2) << R;
}

TEST_F(ShardChain, OnHostsTheReportsAreThoseOfTheChainHere) {
  // Two "hosts" behind a stand-in for ssh that runs each one's commands in a home folder of its
  // own, with the login shell in SHELL as sshd sets it: the pieces and the job script go there
  // and the states come back through rsync, as with real hosts.
  if (std::system("command -v rsync >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "rsync is not installed; parallel moves the files of jobs on hosts with it";
  Spit(P("in.log"), Slurp(ExampleLog));
  Spit(P("fake-ssh"), "#!/usr/bin/env bash\n"
                      "while [[ \"$1\" == -* ]]; do case \"$1\" in -o|-p|-l|-i|-S) shift 2 ;; "
                      "*) shift ;; esac; done\n"
                      "host=$1; shift; [ \"${1-}\" != -- ] || shift\n"
                      "export HOME=" + Dir + "/home-$host SHELL=/bin/sh; mkdir -p \"$HOME\"; "
                      "cd \"$HOME\"\n"
                      "exec bash -c \"$*\"\n");
  ASSERT_EQ(::chmod(P("fake-ssh").c_str(), 0755), 0);
  RunOptions Script;
  Script.Program = "bash";
  Script.Env = {std::string("BREAKOUT=") + BREAKOUT_EXE, "PARALLEL=--ssh " + P("fake-ssh")};
  RunResult Hosts = RunProgram(Dir, {ShardRun, "-q", "-n", "3", "-S", "2/hostA", "-S", "1/hostB",
                                     "--remote-breakout", BREAKOUT_EXE, "-w", P("work"), "-o",
                                     P("hosts"), "--state", P("hosts.state"), P("in.log")},
                               Script);
  ASSERT_EQ(Hosts.Status, 0) << Hosts;
  RunResult Here = RunProgram(Dir, {ShardRun, "-q", "-n", "3", "-w", P("here"), "-o", P("local"),
                                    "--state", P("local.state"), P("in.log")},
                              Script);
  ASSERT_EQ(Here.Status, 0) << Here;
  EXPECT_EQ(Differing(Snapshot(P("hosts")), Snapshot(P("local"))), std::set<std::string>());
  // Nothing is left on the hosts but their empty homes; here, the states.
  EXPECT_TRUE(Snapshot(P("home-hostA")).empty() && Snapshot(P("home-hostB")).empty());
  EXPECT_TRUE(fs::exists(P("work/shard-3.state")) && !fs::exists(P("work/shard-3.log")));

  // A host whose shell cannot start the job (no SHELL there): parallel ends without an error
  // and nothing comes back; the chain stops before the merge and names the shard.
  std::string NoShell = Slurp(P("fake-ssh"));
  NoShell.replace(NoShell.find(" SHELL=/bin/sh;"), 15, "; unset SHELL;");
  Spit(P("fake-ssh-no-shell"), NoShell);
  ASSERT_EQ(::chmod(P("fake-ssh-no-shell").c_str(), 0755), 0);
  Script.Env.back() = "PARALLEL=--ssh " + P("fake-ssh-no-shell");
  RunResult Silent = RunProgram(Dir, {ShardRun, "-q", "-n", "3", "-S", "2/hostA",
                                      "--remote-breakout", BREAKOUT_EXE, "-w", P("silent"), "-o",
                                      P("silent-out"), P("in.log")},
                                Script);
  EXPECT_EQ(Silent.Status, 1) << Silent;
  EXPECT_TRUE(Contains(Silent.Err, "shard-run: shard 1 did not finish")) << Silent.Err;
  EXPECT_FALSE(fs::exists(P("silent-out")) || fs::exists(P("silent/merged.state")));
}

TEST_F(ShardChain, ADailyChainGoesOnFromTheShardsStates) {
  // Day after day with --resume, each shard going on from its own state: the reports of the
  // second day are those of one run that kept a state over both days.
  const std::string Log = Slurp(ExampleLog);
  const size_t Half = Log.find('\n', Log.size() / 2) + 1;
  Spit(P("day1.log"), Log.substr(0, Half));
  Spit(P("day2.log"), Log.substr(Half));
  RunOptions Script;
  Script.Program = "bash";
  Script.Env = {std::string("BREAKOUT=") + BREAKOUT_EXE};
  for (const char *Day : {"day1", "day2"}) {
    std::vector<std::string> Args = {ShardRun, "-q", "-n", "3", "-w", P("work"), "-o",
                                     P(std::string("chain-") + Day), "--state", P("chain.state")};
    if (std::string(Day) == "day2")
      Args.push_back("--resume");
    Args.push_back(P(std::string(Day) + ".log"));
    RunResult Chain = RunProgram(Dir, Args, Script);
    ASSERT_EQ(Chain.Status, 0) << Chain;
    RunResult One = RunProgram(Dir, {"-q", "--state", P("one.state"), "-o",
                                     P(std::string("one-") + Day), P(std::string(Day) + ".log")});
    ASSERT_EQ(One.Status, 0) << One;
  }
  ExpectOneRunsReport(P("chain-day2"), P("one-day2"), false);
  EXPECT_FALSE(fs::exists(P("work/shard-1.done")));

  // The second day again (the operator retries it): every shard finds its piece read already,
  // and the merge, of the shards' states and not into one of them, counts every line once.
  RunResult Again = RunProgram(Dir,
                               {ShardRun, "-q", "-n", "3", "-w", P("work"), "-o", P("chain-again"),
                                "--state", P("chain.state"), "--resume", P("day2.log")},
                               Script);
  ASSERT_EQ(Again.Status, 0) << Again;
  ExpectOneRunsReport(P("chain-again"), P("one-day2"), false);
  // The merged state holds every record of every shard's state, each once, though a piece of
  // one day may have the inode of another shard's piece of the day before (removed in between).
  // (What a shard's state keeps of its own earlier pieces is the run's affair: a piece that took
  // the inode of one of them replaces its record.)
  auto Pieces = [this](const std::string &State) {
    std::vector<breakout::StateRecord> Records;
    std::string Error;
    EXPECT_EQ(breakout::ReadStateFile(P(State), Records, Error), breakout::StateLoad::Loaded);
    std::vector<breakout::InputPosition> Read;
    const breakout::StateRecord *Rec = breakout::FindHostRecord(Records, "InputPositions");
    EXPECT_TRUE(Rec && breakout::DecodePositions(Rec->Blob, Read, Error)) << Error;
    return Read;
  };
  std::vector<breakout::InputPosition> Shards;
  for (int K = 1; K <= 3; ++K)
    for (const breakout::InputPosition &R : Pieces("work/shard-" + std::to_string(K) + ".state"))
      Shards.push_back(R);
  EXPECT_GE(Shards.size(), 3u);
  EXPECT_TRUE(Pieces("chain.state") == Shards);
}

TEST_F(ShardChain, TheSampleLogGivesTheStateAndReportsOfOneRun) {
  if (Slurp(SampleLog).empty())
    GTEST_SKIP() << SampleLog << " is not here";
  ChainEqualsOneRun(SampleLog);
}

TEST_F(ShardChain, AGeneratedLogGivesTheStateAndReportsOfOneRun) {
#ifdef BREAKOUT_LOGGEN
  // 10^6 lines (10^5 under the sanitizers, which run ten times slower).
  const std::string Log = P("generated.log");
  const std::string Cmd = std::string(BREAKOUT_LOGGEN) + " --seed 7 --out " + Log + " --lines " +
#ifdef BREAKOUT_SANITIZED
                          "100000";
#else
                          "1000000";
#endif
  ASSERT_EQ(std::system(Cmd.c_str()), 0);
  ChainEqualsOneRun(Log);
#else
  GTEST_SKIP() << "loggen is not built";
#endif
}

} // namespace
