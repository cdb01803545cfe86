// Runs the built program with the pages' work on 1, 2, 3 and 8 threads (-j) and compares every
// report file, the state file and what is said on standard error, byte for byte: the threads
// change how fast a run is, never what it makes.
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// Every file below \p Dir, by its path relative to it, with its bytes.
std::map<std::string, std::string> Tree(const std::string &Dir) {
  std::map<std::string, std::string> Files;
  for (const fs::directory_entry &E : fs::recursive_directory_iterator(Dir))
    if (E.is_regular_file())
      Files[fs::relative(E.path(), Dir).string()] = Slurp(E.path().string());
  return Files;
}

/// The first file in which two trees differ, or "" when they are the same.
std::string FirstDifference(const std::map<std::string, std::string> &A,
                            const std::map<std::string, std::string> &B) {
  for (const auto &F : A) {
    auto It = B.find(F.first);
    if (It == B.end())
      return F.first + " (missing)";
    if (It->second != F.second)
      return F.first;
  }
  for (const auto &F : B)
    if (!A.count(F.first))
      return F.first + " (more)";
  return "";
}

/// The logs: the real sample and a generated one.
enum class LogKind { Sample, Generated };

/// One way of running: which log, the listing, whether a state of the log's first part is loaded
/// first, and a filter.
struct RunCase {
  LogKind Log;
  bool Flat;
  bool StateFirst;
  bool Filter;
  bool KeySetting; ///< A setting of the detailed page's key field, which the page does not read.
};

std::string Name(const RunCase &C) {
  std::string N = C.Log == LogKind::Sample ? "Sample" : "Generated";
  N += C.Flat ? "Flat" : "Outline";
  N += C.StateFirst ? "AfterAState" : "Fresh";
  if (C.Filter)
    N += "Filtered";
  if (C.KeySetting)
    N += "KeySetting";
  return N;
}

class JobsRun : public FolderTest, public ::testing::WithParamInterface<RunCase> {
protected:
  /// The log of the case, cut into the part read first (for a state) and the rest.
  bool Logs(const RunCase &C, std::string &First, std::string &Rest) {
    std::string Log;
    if (C.Log == LogKind::Sample) {
      const std::string Sample = std::string(BREAKOUT_SHARED_DATA) + "/apache_logs";
      Log = Slurp(Sample);
      if (Log.empty())
        return false;
    } else {
      const std::string Made = P("gen.log");
      const std::string Cmd = std::string(BREAKOUT_LOGGEN) +
                              " --seed 5 --lines 30000 --out '" + Made + "'";
      EXPECT_EQ(std::system(Cmd.c_str()), 0) << Cmd;
      Log = Slurp(Made);
      // Lines that are not accesses, more than are said one by one, here and there.
      std::string WithBad;
      size_t Line = 0;
      for (size_t At = 0; At < Log.size();) {
        const size_t End = Log.find('\n', At);
        WithBad.append(Log, At, End - At + 1);
        if (++Line % 977 == 0)
          WithBad += "not an access line " + std::to_string(Line) + "\n";
        At = End + 1;
      }
      Log = WithBad;
    }
    // The first part ends at a line end; the rest, read after it, lacks its last line end (the
    // server is writing it), which a run with a state leaves for the next run.
    const size_t Cut = Log.find('\n', Log.size() * 2 / 5) + 1;
    First = P("first.log");
    Rest = P("rest.log");
    Spit(First, Log.substr(0, Cut));
    Spit(Rest, Log.substr(Cut, Log.size() - Cut - 1));
    return true;
  }
};

TEST_P(JobsRun, EveryThreadCountMakesTheSameReportsAndState) {
  const RunCase C = GetParam();
  std::string First, Rest;
  if (!Logs(C, First, Rest))
    GTEST_SKIP() << "the sample log is not here";
  // Quiet, but with the per-line warnings, which must come out the same whatever the threads.
  std::vector<std::string> Options = {"-q", "--warnings", "10"};
  if (C.Flat)
    Options.insert(Options.end(), {"-s", "Mode=flat"});
  if (C.Filter)
    Options.insert(Options.end(),
                   {"--only-status", "2xx,304", "--exclude-crawlers", "--exclude-url", "/images"});
  if (C.KeySetting)
    Options.insert(Options.end(), {"-s", "DetailedBreakout.DominateKey=5"});
  if (C.StateFirst) {
    std::vector<std::string> Args = Options;
    Args.insert(Args.end(), {"-j", "1", "-o", P("first"), "--state", P("first.state"), First});
    const RunResult R = RunProgram(Dir, Args);
    ASSERT_EQ(R.Status, 0) << R;
  }

  std::map<std::string, std::string> Want;
  std::string WantState, WantErr;
  for (const char *Jobs : {"1", "2", "3", "8"}) {
    SCOPED_TRACE(std::string("-j ") + Jobs);
    const std::string Out = P(std::string("out") + Jobs), State = P(std::string("state") + Jobs);
    std::vector<std::string> Args = Options;
    Args.insert(Args.end(), {"-j", Jobs, "-o", Out});
    if (C.StateFirst) {
      fs::copy_file(P("first.state"), State);
      Args.insert(Args.end(), {"--state", State, Rest});
    } else {
      Args.insert(Args.end(), {"--state", State, First, Rest});
    }
    const RunResult R = RunProgram(Dir, Args);
    ASSERT_EQ(R.Status, 0) << R;
    const std::map<std::string, std::string> Got = Tree(Out);
    if (Want.empty()) {
      Want = Got;
      WantState = Slurp(State);
      WantErr = R.Err;
      ASSERT_GT(Want.size(), 5u);
      ASSERT_GT(WantState.size(), 1000u);
      continue;
    }
    EXPECT_EQ(FirstDifference(Want, Got), "");
    EXPECT_TRUE(Slurp(State) == WantState) << "the state file";
    EXPECT_EQ(R.Err, WantErr);
  }
  if (C.Log == LogKind::Generated) {
    EXPECT_NE(WantErr.find("lines skipped in all"), std::string::npos) << WantErr;
  }
  EXPECT_NE(WantErr.find("its last line has no line end yet"), std::string::npos) << WantErr;
}

std::vector<RunCase> AllCases() {
  std::vector<RunCase> Cases;
  for (LogKind Log : {LogKind::Sample, LogKind::Generated})
    for (bool Flat : {false, true})
      for (bool StateFirst : {false, true})
        for (bool Filter : {false, true})
          Cases.push_back({Log, Flat, StateFirst, Filter, false});
  Cases.push_back({LogKind::Generated, false, true, false, true});
  return Cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, JobsRun, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<RunCase> &I) { return Name(I.param); });

class JobsRunAlone : public FolderTest {};

TEST_F(JobsRunAlone, ThePathPageAloneAndNoStateMakeTheSameOnAnyNumberOfThreads) {
  // The path page's counts add up whatever share each thread saw; without a state every line is
  // read, the last one too; and nothing is said about threads.
  const std::string Log = std::string(BREAKOUT_SOURCE_DIR) + "/examples/access.log";
  std::map<std::string, std::string> Want;
  std::string WantErr;
  for (const char *Jobs : {"1", "4"}) {
    const RunResult R = RunProgram(Dir, {"-q", "-j", Jobs, "-p", "PathBreakout", "-o",
                                         P(std::string("out") + Jobs), Log});
    ASSERT_EQ(R.Status, 0) << R;
    EXPECT_EQ(R.Err.find("thread"), std::string::npos) << R.Err;
    if (Want.empty()) {
      Want = Tree(P("out1"));
      WantErr = R.Err;
    } else {
      EXPECT_EQ(FirstDifference(Want, Tree(P("out4"))), "");
      EXPECT_EQ(R.Err, WantErr);
    }
  }
}

} // namespace
