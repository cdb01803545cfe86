// Runs with --period: each period's report and records are those of a run over its lines alone,
// a later run leaves the periods it does not touch as they were, --keep drops the oldest, a
// state keeps its period setting, and merge joins states period by period.
#include "ProgramRun.h"
#include "TestFiles.h"

#include "common/Period.h"
#include "state/StateFile.h"
#include "state/StateReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// One line of a log, and the period it belongs to.
struct Line {
  const char *Time; ///< As logged, with its offset.
  const char *Client;
  const char *Key;  ///< Its period's name.
};

struct PeriodCase {
  const char *Period;
  int UpdateFreq;
  std::vector<Line> Lines;
};

std::string LogLine(const Line &L, int N) {
  return std::string(L.Client) + " - - [" + L.Time + "] \"GET /d" + std::to_string(N % 3) +
         "/p" + std::to_string(N) + ".html HTTP/1.1\" 200 " + std::to_string(100 + N) +
         " \"-\" \"agent\"\n";
}

/// Every page record and the host's figures of the state file (or period file) at \p Path.
std::map<std::string, std::string> Records(const std::string &Path) {
  std::vector<breakout::StateRecord> R;
  std::string Error;
  EXPECT_EQ(breakout::ReadStateFile(Path, R, Error), breakout::StateLoad::Loaded) << Error;
  std::map<std::string, std::string> Out;
  for (const breakout::StateRecord &S : R)
    if (S.Name != "InputPositions")
      Out[S.Name] = S.Blob;
  return Out;
}

/// The one period file of \p Key in the period folder of \p State.
std::string PeriodFile(const std::string &State, const std::string &Key) {
  for (const auto &E : fs::directory_iterator(State + ".periods"))
    if (E.path().filename().string().rfind(Key + ".", 0) == 0)
      return E.path().string();
  return "";
}

/// A report folder's files but the index.html files (which tell of the run and its time, not of
/// the period alone).
std::map<std::string, std::string> PageFiles(const std::string &Dir) {
  std::map<std::string, std::string> F = Snapshot(Dir);
  for (auto It = F.begin(); It != F.end();)
    It = It->first.size() >= 10 && It->first.substr(It->first.size() - 10) == "index.html"
             ? F.erase(It)
             : std::next(It);
  return F;
}

class PeriodRun : public FolderTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(PeriodRun, EachPeriodIsWhatARunOverItsLinesAloneGives) {
  const PeriodCase &C = GetParam();
  std::string All;
  std::map<std::string, std::string> ByKey;
  for (size_t I = 0; I < C.Lines.size(); ++I) {
    All += LogLine(C.Lines[I], int(I));
    ByKey[C.Lines[I].Key] += LogLine(C.Lines[I], int(I));
  }
  Spit(P("access.log"), All);
  // On one page thread and on several: the same reports.
  const RunResult R1 = RunProgram(Dir, {"-q", "-j", "1", "--period", C.Period, "--state",
                                        P("s1"), "-o", P("r1"), P("access.log")});
  ASSERT_EQ(R1.Status, 0) << R1;
  const RunResult R = RunProgram(Dir, {"-q", "-j", "4", "--period", C.Period, "--state", P("s"),
                                       "-o", P("r"), P("access.log")});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_EQ(PageFiles(P("r1")), PageFiles(P("r")));
  // Without a state: the same periods, nothing kept.
  const RunResult R0 = RunProgram(Dir, {"-q", "--period", C.Period, "-o", P("r0"),
                                        P("access.log")});
  ASSERT_EQ(R0.Status, 0) << R0;
  EXPECT_EQ(PageFiles(P("r0")), PageFiles(P("r")));
  size_t Folders = 0;
  for (const auto &E : fs::directory_iterator(P("r")))
    Folders += E.is_directory() && E.path().filename() != "images";
  EXPECT_EQ(Folders, ByKey.size());
  const std::string Freq = std::to_string(C.UpdateFreq);
  for (const auto &[Key, Lines] : ByKey) {
    SCOPED_TRACE(Key);
    Spit(P(Key + ".log"), Lines);
    const RunResult One = RunProgram(Dir, {"-q", "--update-freq", Freq, "--state",
                                           P(Key + ".state"), "-o", P(Key), P(Key + ".log")});
    ASSERT_EQ(One.Status, 0) << One;
    EXPECT_EQ(PageFiles(P("r/" + Key)), PageFiles(P(Key)));
    EXPECT_EQ(Records(PeriodFile(P("s"), Key)), Records(P(Key + ".state")));
  }
  EXPECT_NE(Slurp(P("r/index.html")).find("Reports by " + std::string(C.Period)),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PeriodRun,
    ::testing::Values(
        // A day boundary inside the file, offsets that differ between lines, the boundary
        // second, and a line of the next day logged before one of the day before.
        PeriodCase{"day", 1,
                   {{"16/May/2015:23:59:59 +0000", "10.0.0.1", "2015-05-16"},
                    {"17/May/2015:00:00:00 +0000", "10.0.0.1", "2015-05-17"},
                    {"17/May/2015:01:30:00 +0200", "10.0.0.2", "2015-05-17"},
                    {"16/May/2015:22:30:00 -0200", "10.0.0.2", "2015-05-16"},
                    {"18/May/2015:00:00:01 +0000", "10.0.0.3", "2015-05-18"},
                    {"17/May/2015:23:59:59 +0000", "10.0.0.1", "2015-05-17"}}},
        // 2015-05-17 is a Sunday; 2016-01-01 is in the last ISO week of 2015, 2016-01-04 the
        // first of 2016.
        PeriodCase{"week", 7,
                   {{"17/May/2015:23:59:59 +0000", "10.0.0.1", "2015-W20"},
                    {"18/May/2015:00:00:00 +0000", "10.0.0.1", "2015-W21"},
                    {"01/Jan/2016:12:00:00 +0000", "10.0.0.2", "2015-W53"},
                    {"04/Jan/2016:00:00:00 +0000", "10.0.0.2", "2016-W01"}}},
        PeriodCase{"month", 30,
                   {{"31/May/2015:23:59:59 +0000", "10.0.0.1", "2015-05"},
                    {"01/Jun/2015:00:30:00 +0100", "10.0.0.1", "2015-06"},
                    {"31/May/2015:23:30:00 -0100", "10.0.0.2", "2015-05"}}},
        PeriodCase{"year", 365,
                   {{"31/Dec/2015:23:59:59 +0000", "10.0.0.1", "2015"},
                    {"01/Jan/2016:00:00:00 +0000", "10.0.0.2", "2016"}}}),
    [](const ::testing::TestParamInfo<PeriodCase> &I) { return std::string(I.param.Period); });

/// Each file under \p Dir with its bytes and modification time.
std::map<std::string, std::pair<std::string, long long>> Stamped(const std::string &Dir) {
  std::map<std::string, std::pair<std::string, long long>> Out;
  for (const auto &E : fs::recursive_directory_iterator(Dir))
    if (E.is_regular_file()) {
      struct stat St;
      ::stat(E.path().c_str(), &St);
      Out[E.path().string()] = {Slurp(E.path().string()),
                                (long long)St.st_mtim.tv_sec * 1000000000LL + St.st_mtim.tv_nsec};
    }
  return Out;
}

std::string Day(int D, int Lines) {
  std::string Log;
  for (int I = 0; I < Lines; ++I)
    Log += LogLine({("1" + std::to_string(D) + "/May/2015:10:00:0" + std::to_string(I) +
                     " +0000").c_str(),
                    I % 2 ? "10.0.0.1" : "10.0.0.2", ""},
                   I);
  return Log;
}

class PeriodCron : public FolderTest {
protected:
  RunResult Run(std::vector<std::string> Extra = {}) {
    std::vector<std::string> Args = {"--period", "day", "--state", P("s"), "-o", P("r")};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    Args.push_back(P("access.log"));
    return RunProgram(Dir, Args);
  }
};

TEST_F(PeriodCron, ALaterRunLeavesTheOtherPeriodsAsTheyWereAndANothingNewRunWritesNothing) {
  Spit(P("access.log"), Day(5, 6) + Day(6, 6));
  ASSERT_EQ(Run({"-q"}).Status, 0);
  const auto Before = Stamped(P("r/2015-05-15"));
  const auto StateBefore = Stamped(P("s.periods"));
  Spit(P("access.log"), Day(5, 6) + Day(6, 6) + Day(7, 4));
  ASSERT_EQ(Run({"-q"}).Status, 0);
  EXPECT_EQ(Stamped(P("r/2015-05-15")), Before);
  const auto After = Stamped(P("s.periods"));
  for (const auto &[Path, What] : StateBefore) {
    if (Path.find("2015-05-15") != std::string::npos) {
      EXPECT_EQ(After.at(Path), What) << Path;
    }
  }
  EXPECT_TRUE(fs::exists(P("r/2015-05-17/index.html")));
  // Nothing new: no report file is written.
  const auto Whole = Stamped(P("r"));
  const RunResult Again = Run();
  ASSERT_EQ(Again.Status, 0) << Again;
  EXPECT_EQ(Stamped(P("r")), Whole);
  EXPECT_NE(Again.Err.find("0 lines"), std::string::npos) << Again;
  // A period's report folder removed is written again from its records, the others left alone.
  const auto Kept = Stamped(P("r/2015-05-16"));
  const auto Pages = PageFiles(P("r/2015-05-15"));
  fs::remove_all(P("r/2015-05-15"));
  ASSERT_EQ(Run({"-q"}).Status, 0);
  EXPECT_EQ(PageFiles(P("r/2015-05-15")), Pages);
  EXPECT_TRUE(fs::exists(P("r/2015-05-15/index.html")));
  EXPECT_EQ(Stamped(P("r/2015-05-16")), Kept);
}

TEST_F(PeriodCron, KeepRemovesExactlyTheOldestPeriods) {
  Spit(P("access.log"), Day(4, 3) + Day(5, 3) + Day(6, 3));
  ASSERT_EQ(Run({"-q"}).Status, 0);
  Spit(P("access.log"), Day(4, 3) + Day(5, 3) + Day(6, 3) + Day(7, 3));
  const RunResult R = Run({"--keep", "2"});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_NE(R.Err.find("--keep 2: removed 2015-05-14 2015-05-15"), std::string::npos) << R;
  EXPECT_FALSE(fs::exists(P("r/2015-05-14")));
  EXPECT_FALSE(fs::exists(P("r/2015-05-15")));
  EXPECT_TRUE(fs::exists(P("r/2015-05-16/index.html")));
  EXPECT_TRUE(fs::exists(P("r/2015-05-17/index.html")));
  EXPECT_EQ(PeriodFile(P("s"), "2015-05-15"), "");
  EXPECT_NE(PeriodFile(P("s"), "2015-05-16"), "");
  const std::string List = Slurp(P("r/index.html"));
  EXPECT_EQ(List.find("2015-05-15/index.html"), std::string::npos);
  EXPECT_LT(List.find("2015-05-17/index.html"), List.find("2015-05-16/index.html"));
}

TEST_F(PeriodCron, AStateKeepsThePeriodItWasMadeWith) {
  Spit(P("access.log"), Day(5, 3));
  ASSERT_EQ(Run({"-q"}).Status, 0);
  const std::string State = Slurp(P("s"));
  // Another period, and the default (all), are refused; the state stays as it was.
  for (const std::vector<std::string> &Period :
       {std::vector<std::string>{"--period", "week"}, std::vector<std::string>{}}) {
    std::vector<std::string> Args = Period;
    Args.insert(Args.end(), {"--state", P("s"), "-o", P("r2"), P("access.log")});
    const RunResult R = RunProgram(Dir, Args);
    EXPECT_EQ(R.Status, 2) << R;
    EXPECT_NE(R.Err.find("made with --period day"), std::string::npos) << R;
  }
  EXPECT_EQ(Slurp(P("s")), State);
  // A state of one report refuses a period too.
  ASSERT_EQ(RunProgram(Dir, {"-q", "--state", P("all"), "-o", P("ra"), P("access.log")}).Status, 0);
  const RunResult R = RunProgram(Dir, {"--period", "day", "--state", P("all"), "-o", P("ra"),
                                       P("access.log")});
  EXPECT_EQ(R.Status, 2) << R;
  EXPECT_NE(R.Err.find("made with --period all"), std::string::npos) << R;
}

TEST_F(PeriodCron, MergeJoinsStatesPeriodByPeriod) {
  Spit(P("a.log"), Day(5, 4) + Day(6, 2));
  Spit(P("b.log"), Day(6, 3) + Day(7, 2));
  for (const char *S : {"a", "b"})
    ASSERT_EQ(RunProgram(Dir, {"-q", "-j", "3", "--period", "day", "--state", P(std::string(S) + ".state"), "-o",
                               P(std::string(S) + "r"), P(std::string(S) + ".log")})
                  .Status,
              0);
  ASSERT_EQ(RunProgram(Dir, {"-q", "--period", "day", "--state", P("one.state"), "-o", P("one"),
                             P("a.log"), P("b.log")})
                .Status,
            0);
  const RunResult M = RunProgram(
      Dir, {"merge", "--state", P("m.state"), "-o", P("m"), P("a.state"), P("b.state")});
  ASSERT_EQ(M.Status, 0) << M;
  for (const char *Key : {"2015-05-15", "2015-05-16", "2015-05-17"}) {
    SCOPED_TRACE(Key);
    EXPECT_EQ(Records(PeriodFile(P("m.state"), Key)), Records(PeriodFile(P("one.state"), Key)));
    EXPECT_EQ(PageFiles(P(std::string("m/") + Key)), PageFiles(P(std::string("one/") + Key)));
  }
  // Logs cut by client, each piece run by period and the states merged: one run's periods.
  Spit(P("all.log"), Slurp(P("a.log")) + Slurp(P("b.log")));
  ASSERT_EQ(RunProgram(Dir, {"split", "--by-client", "3", "--prefix", P("piece"), P("all.log")})
                .Status,
            0);
  std::vector<std::string> Merge = {"merge", "-q", "--state", P("pieces.state"), "-o",
                                    P("pieces")};
  for (const char *N : {"1", "2", "3"}) {
    const std::string Piece = P(std::string("piece-") + N);
    ASSERT_EQ(RunProgram(Dir, {"-q", "--period", "day", "--state", Piece + ".state", "-o",
                               Piece + "r", Piece + ".log"})
                  .Status,
              0);
    Merge.push_back(Piece + ".state");
  }
  ASSERT_EQ(RunProgram(Dir, Merge).Status, 0);
  for (const char *Key : {"2015-05-15", "2015-05-16", "2015-05-17"}) {
    SCOPED_TRACE(Key);
    EXPECT_EQ(Records(PeriodFile(P("pieces.state"), Key)),
              Records(PeriodFile(P("one.state"), Key)));
  }
  // States of different settings are not merged.
  Spit(P("c.log"), Day(8, 2));
  ASSERT_EQ(RunProgram(Dir, {"-q", "--state", P("all.state"), "-o", P("x"), P("c.log")}).Status, 0);
  const RunResult Mixed =
      RunProgram(Dir, {"merge", "--state", P("n.state"), P("a.state"), P("all.state")});
  EXPECT_EQ(Mixed.Status, 2) << Mixed;
  EXPECT_FALSE(fs::exists(P("n.state")));
}

} // namespace
