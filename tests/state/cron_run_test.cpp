// Runs from cron: each line read once across runs (growth, rotation, rewrites), one run at a time
// per state, signals and failed writes that leave the state and the reports as they were.
//
// Each test runs the built program the way an operator's cron job does and compares what it
// leaves with one run over the whole log.
#include "ProgramRun.h"
#include "TestFiles.h"
#include "ReportParts.h"
#include "state/StateFile.h"
#include "state/TempName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include <sys/file.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

const std::string ExampleLog = std::string(BREAKOUT_SOURCE_DIR) + "/examples/access.log";
const std::string SampleLog = std::string(BREAKOUT_SHARED_DATA) + "/apache_logs";

/// The lines of \p Text, each with its "\n".
std::vector<std::string> LinesOf(const std::string &Text) {
  std::vector<std::string> L;
  for (size_t At = 0; At < Text.size();) {
    size_t Nl = Text.find('\n', At);
    size_t End = Nl == std::string::npos ? Text.size() : Nl + 1;
    L.push_back(Text.substr(At, End - At));
    At = End;
  }
  return L;
}

std::string Join(const std::vector<std::string> &Lines, size_t From, size_t To) {
  std::string S;
  for (size_t I = From; I < To && I < Lines.size(); ++I)
    S += Lines[I];
  return S;
}

/// The pages' records of the state at \p Path, by name.
std::map<std::string, std::string> PageRecords(const std::string &Path) {
  std::vector<breakout::StateRecord> Records;
  std::string Error;
  std::map<std::string, std::string> Pages;
  if (breakout::ReadStateFile(Path, Records, Error) != breakout::StateLoad::Loaded)
    return Pages;
  for (const auto &R : Records)
    if (R.Kind == breakout::RecordPage)
      Pages[R.Name] = R.Blob;
  return Pages;
}



/// What runs leave that other runs must match: the page reports and the pages' state.
struct Outcome {
  std::string Path, Detailed;
  std::map<std::string, std::string> State;
  bool SameReports(const Outcome &O) const { return Path == O.Path && Detailed == O.Detailed; }
};

class CronRun : public FolderTest {
protected:
  RunResult Run(const std::vector<std::string> &Args, const RunOptions &How = {}) {
    return RunProgram(Dir, Args, How);
  }
  Outcome Of(const std::string &Out, const std::string &State) {
    return {Slurp(Out + "/PathBreakout0.html"), DetailedPage(Out),
            PageRecords(State)};
  }
  /// Runs with a fresh state over each of \p Pieces in turn, each a file of its own read whole.
  Outcome Sequence(const std::vector<std::string> &Pieces) {
    for (const std::string &Piece : Pieces) {
      Spit(P("piece.log"), Piece);
      RunResult R = Run({"-q", "-o", P("whole"), "--state", P("whole.state"), "--reread",
                         P("piece.log")});
      EXPECT_EQ(R.Status, 0) << R;
    }
    Outcome O = Of(P("whole"), P("whole.state"));
    fs::remove_all(P("whole"));
    fs::remove(P("whole.state"));
    fs::remove(P("whole.state.lock"));
    fs::remove(P("piece.log"));
    return O;
  }
  /// One run over \p Text: the reports every sequence of runs over its lines must give.
  Outcome OneRun(const std::string &Text) { return Sequence({Text}); }
  /// Runs over a log whose lines were read in the pieces \p Pieces: the reports are those of
  /// one run over them all, and the pages' state that of runs over each piece in turn (a page's
  /// saved state keeps the traces of the runs it took, not only the accesses).
  void ExpectAsOneLog(const Outcome &Got, const std::vector<std::string> &Pieces) {
    std::string All;
    for (const std::string &Piece : Pieces)
      All += Piece;
    EXPECT_TRUE(Got.SameReports(OneRun(All))) << "the reports differ from one run's";
    EXPECT_TRUE(Got.State == Sequence(Pieces).State) << "the pages' state differs";
  }
};

// ---- Read each line once -----------------------------------------------------------------------

TEST_F(CronRun, TheSameFileTwiceCountsOnce) {
  const std::string Log = P("access.log"), State = P("state");
  Spit(Log, Slurp(ExampleLog));
  RunResult Once = Run({"-o", P("once"), ExampleLog});
  ASSERT_EQ(Once.Status, 0) << Once;
  std::string FirstIndex;
  for (int Round = 1; Round <= 3; ++Round) {
    RunResult R = Run({"-o", P("out"), "--state", State, Log});
    ASSERT_EQ(R.Status, 0) << R;
    if (Round == 1)
      FirstIndex = Slurp(P("out/index.html"));
    if (Round > 1) {
      EXPECT_TRUE(Contains(R.Err, "breakout: 0 lines, 0 accesses, 0 skipped")) << R;
      EXPECT_TRUE(Contains(R.Err, "300 lines already counted (" + Log + ": 300)")) << R;
      // Nothing new: the report stays as the first run wrote it.
      EXPECT_TRUE(Contains(R.Err, "breakout: nothing new: the state and the reports in " +
                                      P("out") + " are as they were"))
          << R;
      EXPECT_EQ(Slurp(P("out/index.html")), FirstIndex);
    }
    // The first path row, and the whole page, stay as one run gives them.
    EXPECT_EQ(Slurp(P("out/PathBreakout0.html")), Slurp(P("once/PathBreakout0.html")))
        << "round " << Round;
  }
  // Named twice in one run (by a glob and a name, through a link, as a copy), with or without a
  // state: read once, and said once.
  fs::create_symlink(Log, P("symlink.log"));
  fs::create_hard_link(Log, P("hardlink.log"));
  fs::copy_file(Log, P("copy.log"));
  struct Case {
    const char *What;
    std::string Second;
  } Cases[] = {{"the same name", Log},
               {"another path", Dir + "/./access.log"},
               {"a symbolic link", P("symlink.log")},
               {"a hard link", P("hardlink.log")},
               {"a copy", P("copy.log")}};
  for (const Case &C : Cases)
    for (bool WithState : {true, false}) {
      SCOPED_TRACE(std::string(C.What) + (WithState ? ", with a state" : ", without a state"));
      fs::remove(P("fresh"));
      std::vector<std::string> Args = {"-o", P("twice"), Log, C.Second};
      if (WithState)
        Args.insert(Args.begin(), {"--state", P("fresh")});
      RunResult Twice = Run(Args);
      ASSERT_EQ(Twice.Status, 0) << Twice;
      EXPECT_EQ(Slurp(P("twice/PathBreakout0.html")), Slurp(P("once/PathBreakout0.html")));
      const std::string Said = C.Second + ": the same file as " + Log + "; read once";
      const size_t At = Twice.Err.find(Said);
      EXPECT_NE(At, std::string::npos) << Twice;
      EXPECT_EQ(Twice.Err.find(Said, At + 1), std::string::npos) << "said twice: " << Twice;
      EXPECT_TRUE(Contains(Twice.Err, "breakout: 300 lines, ")) << Twice;
    }
}

TEST_F(CronRun, AFileThatBeginsWithTheLinesOfAnotherIsReadOnFromIt) {
  // Two inputs of one run hold the same log, one further than the other (a copy made before
  // the truncation, a compressed copy beside the plain one): its lines are counted once, in
  // whichever order they are named, plain or compressed.
  const std::vector<std::string> Lines = LinesOf(Slurp(ExampleLog));
  Spit(P("short.log"), Join(Lines, 0, 120));
  Spit(P("long.log"), Join(Lines, 0, 300));
  for (const char *F : {"short.log", "long.log"})
    if (std::system(("gzip -k -n -q " + P(F)).c_str()) != 0)
      GTEST_SKIP() << "gzip is not here";
  RunResult Once = Run({"-q", "-o", P("once"), ExampleLog});
  ASSERT_EQ(Once.Status, 0) << Once;
  struct Case {
    const char *First, *Second;
    const char *Says; ///< about the second
  } Cases[] = {
      {"short.log", "long.log", "long.log: begins with the lines of "},
      {"long.log", "short.log", "short.log: holds only lines counted already ("},
      {"short.log.gz", "long.log", "long.log: begins with the lines of "},
      {"long.log.gz", "short.log", "short.log: holds only lines counted already ("},
      {"short.log", "long.log.gz", "long.log.gz: begins with the lines of "},
      {"long.log", "short.log.gz", "short.log.gz: holds only lines counted already ("},
  };
  for (const Case &C : Cases)
    for (bool WithState : {false, true}) {
      SCOPED_TRACE(std::string(C.First) + " " + C.Second + (WithState ? ", with a state" : ""));
      fs::remove(P("state"));
      std::vector<std::string> Args = {"-o", P("out"), P(C.First), P(C.Second)};
      if (WithState)
        Args.insert(Args.begin(), {"--state", P("state")});
      RunResult R = Run(Args);
      ASSERT_EQ(R.Status, 0) << R;
      EXPECT_TRUE(Contains(R.Err, "breakout: 300 lines, ")) << R;
      EXPECT_FALSE(Contains(R.Err, "already counted (")) << "this run counted them: " << R;
      EXPECT_TRUE(Contains(R.Err, P(C.Says))) << R;
      EXPECT_EQ(Slurp(P("out/PathBreakout0.html")), Slurp(P("once/PathBreakout0.html")));
      if (WithState) {
        RunResult Again = Run(Args);
        EXPECT_TRUE(Contains(Again.Err, "breakout: 0 lines, ")) << Again;
      }
    }
}

TEST_F(CronRun, NewLinesThatAreAllBadAreSkippedNotAFileOfAnotherFormat) {
  // The file was read as a log before; that what was added since does not parse makes those
  // lines bad lines, not the whole file one of another format.
  const std::vector<std::string> Lines = LinesOf(Slurp(ExampleLog));
  const std::string Log = P("access.log"), State = P("state");
  Spit(Log, Join(Lines, 0, 20));
  RunResult First = Run({"-o", P("out"), "--state", State, Log});
  ASSERT_EQ(First.Status, 0) << First;
  Spit(Log, Join(Lines, 0, 20) + "this is not an access line\n");
  RunResult Second = Run({"-o", P("out"), "--state", State, Log});
  EXPECT_EQ(Second.Status, 0) << Second;
  EXPECT_TRUE(Contains(Second.Err, "breakout: 1 lines, 0 accesses, 1 skipped")) << Second;
  EXPECT_TRUE(Contains(Second.Err, Log + ":21: ")) << Second;
}

TEST_F(CronRun, AGrowingFileIsReadOnFromWhereItStopped) {
  const std::vector<std::string> Lines = LinesOf(Slurp(ExampleLog));
  ASSERT_EQ(Lines.size(), 300u);
  const std::string Whole = Join(Lines, 0, 300);
  // Where the file ends at each run, in bytes of the whole log: at line ends, and in mid-line.
  const size_t L50 = Join(Lines, 0, 50).size(), L100 = Join(Lines, 0, 100).size(),
               L250 = Join(Lines, 0, 250).size();
  struct Case {
    const char *Name;
    std::vector<size_t> Ends;
    int HeldBack; ///< runs that find an unfinished last line
  } Cases[] = {
      {"at line ends", {L100, L250, Whole.size()}, 0},
      {"cut in mid-line", {L100 + 17, L250 - 1, Whole.size()}, 2},
      // (Not at line 100, the example's bad line: a run whose one new line is a bad one is
      // fine, but a file of that one line alone, the reference, is no log at all.)
      {"a byte at a time at the cut", {L50 - 1, L50, L50 + 1, Whole.size()}, 2},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Log = P("access.log"), State = P("state");
    fs::remove(Log);
    fs::remove(State);
    int HeldBack = 0;
    std::vector<std::string> Pieces;
    size_t Counted = 0;
    for (size_t End : C.Ends) {
      // What a run reads: up to the last line end.
      const size_t Upto = End == Whole.size() ? End : Whole.rfind('\n', End - 1) + 1;
      Pieces.push_back(Whole.substr(Counted, Upto - Counted)); // a run that finds nothing too
      Counted = Upto;
      // Appended in place, as a server does: the same file grows.
      std::FILE *F = std::fopen(Log.c_str(), "ab");
      ASSERT_NE(F, nullptr);
      const size_t Have = fs::exists(Log) ? fs::file_size(Log) : 0;
      std::fwrite(Whole.data() + Have, 1, End - Have, F);
      std::fclose(F);
      RunResult R = Run({"-o", P("out"), "--state", State, Log});
      ASSERT_EQ(R.Status, 0) << R;
      HeldBack +=
          Contains(R.Err, Log + ": its last line has no line end yet; left for the next run");
      EXPECT_FALSE(Contains(R.Err, "read from the beginning")) << R;
    }
    EXPECT_EQ(HeldBack, C.HeldBack);
    ExpectAsOneLog(Of(P("out"), State), Pieces);
  }
}

TEST_F(CronRun, ALineLeftForTheNextRunLeavesTheStateOfOneRun) {
  // The line the server is writing is left for the next run, its bytes too: two runs over the
  // file, cut anywhere, leave the state that one run over the whole file leaves, byte for byte.
  const std::vector<std::string> Lines = LinesOf(Slurp(ExampleLog));
  const std::string Whole = Join(Lines, 0, 300);
  const size_t L150 = Join(Lines, 0, 150).size();
  struct Case {
    const char *Name;
    size_t Cut;
    std::vector<std::string> Jobs; ///< the page threads' option
  } Cases[] = {
      {"at a line end", L150, {}},
      {"in mid-line", L150 + 40, {}},
      {"a byte before the line end", L150 - 1, {}},
      {"in mid-line, the pages on threads of their own", L150 + 40, {"-j", "3"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Log = P("access.log"), Two = P("two.state"), One = P("one.state");
    for (const std::string &F : {Log, Two, One})
      fs::remove(F);
    auto run = [&](const std::string &State) {
      std::vector<std::string> Args = {"-q", "-o", P("out"), "--state", State};
      Args.insert(Args.end(), C.Jobs.begin(), C.Jobs.end());
      Args.push_back(Log);
      RunResult R = Run(Args);
      EXPECT_EQ(R.Status, 0) << R;
    };
    Spit(Log, Whole.substr(0, C.Cut));
    run(Two);
    std::FILE *F = std::fopen(Log.c_str(), "ab"); // the same file grows
    ASSERT_NE(F, nullptr);
    std::fwrite(Whole.data() + C.Cut, 1, Whole.size() - C.Cut, F);
    std::fclose(F);
    run(Two);
    run(One);
    EXPECT_TRUE(Slurp(Two) == Slurp(One)) << "the state of two runs is not one run's";
  }
}

TEST_F(CronRun, ARotationIsReadOnAsOneLog) {
  const std::vector<std::string> Lines = LinesOf(Slurp(ExampleLog));
  const std::vector<std::string> Pieces = {Join(Lines, 0, 120), Join(Lines, 120, 300)};
  struct Case {
    const char *Name;
    const char *Rotated;  ///< access.log's name after rotation
    const char *Compress; ///< the command that compresses it, or null
  } Cases[] = {
      {"rename", "access.log.1", nullptr},
      {"rename and gzip", "access.log.1", "gzip"},
      {"rename and xz", "access.log.1", "xz"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    fs::remove_all(P("rot"));
    fs::create_directory(P("rot"));
    const std::string Log = P("rot/access.log"), State = P("rot/state");
    // The first run finds 120 lines and a line the server is still writing.
    Spit(Log, Join(Lines, 0, 120) + Lines[120].substr(0, 30));
    RunResult R1 = Run({"-q", "-o", P("rot/out"), "--state", State, Log});
    ASSERT_EQ(R1.Status, 0) << R1;
    // The server finishes the line and writes 80 more, then the log is rotated.
    std::FILE *F = std::fopen(Log.c_str(), "ab");
    std::string Rest = Lines[120].substr(30) + Join(Lines, 121, 200);
    std::fwrite(Rest.data(), 1, Rest.size(), F);
    std::fclose(F);
    std::string Rotated = P(std::string("rot/") + C.Rotated);
    fs::rename(Log, Rotated);
    if (C.Compress) {
      const std::string Cmd = std::string(C.Compress) + " -q " + Rotated;
      if (std::system(Cmd.c_str()) != 0)
        GTEST_SKIP() << C.Compress << " is not here";
      Rotated += std::string(C.Compress) == "gzip" ? ".gz" : ".xz";
    }
    Spit(Log, Join(Lines, 200, 300));
    RunResult R2 = Run({"-o", P("rot/out"), "--state", State, Rotated, Log});
    ASSERT_EQ(R2.Status, 0) << R2;
    EXPECT_TRUE(Contains(R2.Err, "breakout: 180 lines, 179 accesses, 1 skipped")) << R2;
    EXPECT_TRUE(Contains(R2.Err, "120 lines already counted (" + Rotated + ": 120)")) << R2;
    EXPECT_FALSE(Contains(R2.Err, "read from the beginning")) << R2;
    const Outcome After = Of(P("rot/out"), State);
    ExpectAsOneLog(After, Pieces);
    // The next run finds nothing new in either.
    RunResult R3 = Run({"-o", P("rot/out"), "--state", State, Rotated, Log});
    EXPECT_TRUE(Contains(R3.Err, "breakout: 0 lines")) << R3;
    EXPECT_TRUE(Of(P("rot/out"), State).SameReports(After));
  }
}

TEST_F(CronRun, ARotatedFileRemovedBeforeTheRunIsSaidAsSuch) {
  // The last run read access.log; since then it was rotated twice and the rotation kept one
  // file: the file holding the lines written after that run is gone.
  const std::vector<std::string> Lines = LinesOf(Slurp(ExampleLog));
  struct Case {
    const char *Name;
    bool NameRotated;    ///< access.log.1 named too
    std::string Folder;  ///< how the second run writes the folder of the files
    std::string Message; ///< what the run says of access.log's unread lines
  } Cases[] = {
      {"rotated files named", true, Dir + "/",
       "none of the rotated files named holds them (more rotations since the last run than the "
       "rotation keeps files?)"},
      {"rotated files named by another path", true, Dir + "/./",
       "none of the rotated files named holds them"},
      {"only the live file named", false, Dir + "/",
       "as well (" + P("access.log") + "* takes every"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Log = P("access.log"), State = P("state");
    fs::remove(State);
    Spit(Log, Join(Lines, 0, 80));
    ASSERT_EQ(Run({"-q", "-o", P("out"), "--state", State, Log}).Status, 0);
    std::FILE *F = std::fopen(Log.c_str(), "ab");
    ASSERT_NE(F, nullptr);
    const std::string Unread = Join(Lines, 80, 120);
    std::fwrite(Unread.data(), 1, Unread.size(), F);
    std::fclose(F);
    fs::rename(Log, P("access.log.2"));
    Spit(Log, Join(Lines, 120, 160));
    fs::rename(Log, P("access.log.1"));
    Spit(Log, Join(Lines, 160, 190));
    fs::remove(P("access.log.2"));
    std::vector<std::string> Args = {"-o", P("out"), "--state", State};
    if (C.NameRotated)
      Args.push_back(C.Folder + "access.log.1");
    Args.push_back(C.Folder + "access.log");
    RunResult R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R;
    EXPECT_TRUE(Contains(R.Err, Log + ": read up to line 80 by the last run, and no file named "
                                      "goes on from there"))
        << R;
    EXPECT_TRUE(Contains(R.Err, C.Message)) << R;
  }
}

TEST_F(CronRun, AFileThatChangedIsReadFromTheBeginningWithAMessage) {
  const std::string Sample = Slurp(SampleLog);
  if (Sample.empty())
    GTEST_SKIP() << SampleLog << " is not here";
  const std::vector<std::string> Lines = LinesOf(Sample);
  const std::string First = Join(Lines, 0, 200);
  struct Case {
    const char *Name;
    std::string Then;    ///< the file's content at the second run
    const char *Message; ///< what the second run says
  } Cases[] = {
      {"truncated", Join(Lines, 0, 50),
       "shorter than when it was last read; read from the beginning"},
      {"rewritten from the start", Join(Lines, 1000, 1300),
       "its start changed since it was last read; read from the beginning"},
      {"rewritten after its first kilobytes", Join(Lines, 0, 150) + Join(Lines, 500, 700),
       "does not go on from where it was last read; read from the beginning"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Log = P("access.log"), State = P("state");
    fs::remove(State);
    Spit(Log, First);
    ASSERT_EQ(Run({"-q", "-o", P("out"), "--state", State, Log}).Status, 0);
    // Rewritten in place: the same file (inode) with other content.
    {
      std::FILE *F = std::fopen(Log.c_str(), "r+b");
      ASSERT_NE(F, nullptr);
      std::fwrite(C.Then.data(), 1, C.Then.size(), F);
      std::fclose(F);
      fs::resize_file(Log, C.Then.size());
    }
    RunResult R = Run({"-o", P("out"), "--state", State, Log});
    ASSERT_EQ(R.Status, 0) << R;
    EXPECT_TRUE(Contains(R.Err, Log + ": " + C.Message)) << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: " + std::to_string(LinesOf(C.Then).size()) + " lines"))
        << R;
    // What was counted before stays counted: the pages hold both contents.
    ExpectAsOneLog(Of(P("out"), State), {First, C.Then});
  }
}

TEST_F(CronRun, EqualTimestampsAcrossTheResumePointAreAllCounted) {
  // Every line in the same second, the resume point in the middle of them.
  std::string Log;
  for (int I = 0; I < 400; ++I)
    Log += "10.0.0." + std::to_string(I % 7) + " - - [10/Oct/2023:13:55:36 +0000] \"GET /a/" +
           std::to_string(I % 13) + "/p.html HTTP/1.1\" 200 " + std::to_string(100 + I) +
           " \"-\" \"agent\"\n";
  const std::vector<std::string> Lines = LinesOf(Log);
  const std::string Path = P("access.log"), State = P("state");
  std::vector<std::string> Pieces;
  size_t From = 0;
  for (size_t End : {size_t(133), size_t(134), size_t(270), size_t(400)}) {
    std::FILE *F = std::fopen(Path.c_str(), "ab");
    const std::string More = Join(Lines, From, End);
    std::fwrite(More.data(), 1, More.size(), F);
    std::fclose(F);
    Pieces.push_back(More);
    From = End;
    ASSERT_EQ(Run({"-q", "-o", P("out"), "--state", State, Path}).Status, 0);
  }
  ExpectAsOneLog(Of(P("out"), State), Pieces);
  EXPECT_TRUE(Contains(Slurp(P("out/index.html")), "<th>Accesses</th><td class=\"n\">130</td>"));
}

TEST_F(CronRun, StandardInputAndRereadCountEverything) {
  const std::string Log = P("access.log"), State = P("state");
  Spit(Log, Slurp(ExampleLog));
  RunOptions FromLog;
  FromLog.StdinPath = Log;
  for (int Round = 0; Round < 2; ++Round) {
    RunResult R = Run({"-o", P("stdin"), "--state", State, "-"}, FromLog);
    ASSERT_EQ(R.Status, 0) << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: 300 lines")) << R;
  }
  // (A file named twice is read once: the log twice over is one file.)
  Spit(P("twice.log"), Slurp(ExampleLog) + Slurp(ExampleLog));
  ASSERT_EQ(Run({"-q", "-o", P("twice"), P("twice.log")}).Status, 0);
  EXPECT_EQ(Slurp(P("stdin/PathBreakout0.html")), Slurp(P("twice/PathBreakout0.html")));

  const std::string Reread = P("reread.state");
  ASSERT_EQ(Run({"-q", "-o", P("reread"), "--state", Reread, Log}).Status, 0);
  RunResult R = Run({"-o", P("reread"), "--state", Reread, "--reread", Log});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: 300 lines")) << R;
  EXPECT_FALSE(Contains(R.Err, "already counted")) << R;
  EXPECT_EQ(Slurp(P("reread/PathBreakout0.html")), Slurp(P("twice/PathBreakout0.html")));
  // The record is saved all the same: a run without --reread reads nothing again.
  RunResult After = Run({"-o", P("reread"), "--state", Reread, Log});
  EXPECT_TRUE(Contains(After.Err, "breakout: 0 lines")) << After;
}

// ---- One run at a time per state ---------------------------------------------------------------

/// A run started in the background with its output in files of \p Dir.
struct Background {
  pid_t Pid = -1;
  std::string Dir, Tag;
  /// Starts the program with \p Args, through \p Prefix (e.g. unshare) when it is not empty.
  void Start(const std::string &D, const std::string &T, const std::vector<std::string> &Args,
             const std::vector<std::string> &Prefix = {}, int Stdin = -1) {
    Dir = D;
    Tag = T;
    std::vector<std::string> Full = Prefix;
    Full.push_back(BREAKOUT_EXE);
    Full.insert(Full.end(), Args.begin(), Args.end());
    Pid = ::fork();
    if (Pid == 0) {
      int I = Stdin >= 0 ? Stdin : ::open("/dev/null", O_RDONLY);
      int O = ::open((Dir + "/" + Tag + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int E = ::open((Dir + "/" + Tag + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(I, 0);
      ::dup2(O, 1);
      ::dup2(E, 2);
      std::vector<char *> Argv;
      for (std::string &A : Full)
        Argv.push_back(A.data());
      Argv.push_back(nullptr);
      ::execvp(Argv[0], Argv.data());
      ::_exit(127);
    }
  }
  /// Waits up to \p Seconds for the end: the exit status, or 128 + the signal; -1 when the run
  /// had not ended by then (it is killed).
  int WaitAtMost(double Seconds) {
    const auto Until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(Seconds));
    int St = 0;
    while (::waitpid(Pid, &St, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= Until) {
        ::kill(Pid, SIGKILL);
        Wait();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(St) ? WEXITSTATUS(St) : 128 + WTERMSIG(St);
  }
  /// Waits for the end; the exit status, or 128 + the signal.
  int Wait() {
    int St = 0;
    while (::waitpid(Pid, &St, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(St) ? WEXITSTATUS(St) : 128 + WTERMSIG(St);
  }
  std::string Err() const { return Slurp(Dir + "/" + Tag + ".err"); }
};

/// Waits (up to 30 s) until \p Ready holds, looking every \p PollUs microseconds.
template <typename F> bool WaitUntil(F Ready, long PollUs = 5000) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < Until) {
    if (Ready())
      return true;
    std::this_thread::sleep_for(std::chrono::microseconds(PollUs));
  }
  return false;
}

/// Whether the lock file \p Lock is held by some process now.
bool LockHeld(const std::string &Lock) {
  int Fd = ::open(Lock.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0)
    return false;
  const bool Held = ::flock(Fd, LOCK_EX | LOCK_NB) != 0;
  ::close(Fd);
  return Held;
}

TEST_F(CronRun, ASecondRunOnTheSameStateWaitsOrEndsWritingNothing) {
  const std::string Log = P("access.log"), State = P("state"), Fifo = P("feed");
  Spit(Log, Slurp(ExampleLog));
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  // Each order: the run that holds the state reads a pipe that the test feeds at its leisure.
  struct Case {
    const char *Name;
    std::vector<std::string> Holder, Second;
  } Cases[] = {
      {"a pipe, then a file", {"-o", P("one"), "--state", State, Fifo},
       {"-o", P("two"), "--state", State, Log}},
      {"a file behind a pipe, then the pipe", {"-o", P("two"), "--state", State, Log, Fifo},
       {"-o", P("one"), "--state", State, Fifo}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    fs::remove_all(P("one"));
    fs::remove_all(P("two"));
    Background Holder;
    Holder.Start(Dir, "holder", C.Holder);
    ASSERT_TRUE(WaitUntil([&] { return LockHeld(State + ".lock"); }));
    const std::string Before = fs::exists(State) ? Slurp(State) : "";
    const std::string Report = C.Second[1];
    RunResult Second = Run(C.Second, {});
    EXPECT_EQ(Second.Status, 1) << Second;
    EXPECT_TRUE(Contains(Second.Err, "breakout: " + State + ": in use by another run (process " +
                                         std::to_string(Holder.Pid) + " on host "))
        << Second;
    EXPECT_FALSE(fs::exists(Report + "/index.html")) << "the second run wrote reports";
    EXPECT_EQ(fs::exists(State) ? Slurp(State) : "", Before);
    // The holder goes on and finishes.
    Spit(Fifo, Slurp(ExampleLog));
    EXPECT_EQ(Holder.Wait(), 0) << Holder.Err();
  }

  // With --wait the second run waits for the first and then reads on from its state.
  fs::remove(State);
  Background Holder;
  Holder.Start(Dir, "holder", {"-q", "-o", P("one"), "--state", State, Fifo});
  ASSERT_TRUE(WaitUntil([&] { return LockHeld(State + ".lock"); }));
  Background Waiter;
  Waiter.Start(Dir, "waiter", {"-o", P("two"), "--state", State, "--wait", "60", Log});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Spit(Fifo, Join(LinesOf(Slurp(ExampleLog)), 0, 100));
  EXPECT_EQ(Holder.Wait(), 0) << Holder.Err();
  EXPECT_EQ(Waiter.Wait(), 0) << Waiter.Err();
  EXPECT_TRUE(Contains(Waiter.Err(), "breakout: 300 lines")) << Waiter.Err();
  // Both runs' accesses are in the state: 100 from the pipe and 300 from the file.
  ASSERT_EQ(Run({"-q", "-o", P("three"), "--state", State, "/dev/null"}).Status, 0);
  // (One file: a file that begins with the lines of another named before it goes on from it.)
  Spit(P("both.log"), Join(LinesOf(Slurp(ExampleLog)), 0, 100) + Slurp(ExampleLog));
  ASSERT_EQ(Run({"-q", "-o", P("both"), P("both.log")}).Status, 0);
  EXPECT_EQ(Slurp(P("three/PathBreakout0.html")), Slurp(P("both/PathBreakout0.html")));
}

TEST_F(CronRun, TheLockHoldsAcrossProcessIdNamespaces) {
  if (std::system("unshare --pid --fork true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "unshare --pid --fork is not allowed here";
  const std::string Log = P("access.log"), State = P("state"), Fifo = P("feed");
  Spit(Log, Slurp(ExampleLog));
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  // Both runs are process 1 of a namespace of their own.
  const std::vector<std::string> Unshare = {"unshare", "--pid", "--fork"};
  Background Holder;
  Holder.Start(Dir, "holder", {"-q", "-o", P("one"), "--state", State, Fifo}, Unshare);
  ASSERT_TRUE(WaitUntil([&] { return LockHeld(State + ".lock"); }));
  Background Second;
  Second.Start(Dir, "second", {"-q", "-o", P("two"), "--state", State, Log}, Unshare);
  EXPECT_EQ(Second.Wait(), 1) << Second.Err();
  EXPECT_TRUE(Contains(Second.Err(), "in use by another run (process 1 on host ")) << Second.Err();
  EXPECT_FALSE(fs::exists(P("two/index.html")));
  Spit(Fifo, Slurp(ExampleLog));
  EXPECT_EQ(Holder.Wait(), 0) << Holder.Err();
  EXPECT_TRUE(Temporaries(Dir).empty());
  EXPECT_EQ(PageRecords(State).size(), 2u);
}

TEST_F(CronRun, OnlyOurLeftoverTemporariesAreRemovedByTheNextRun) {
  const std::string Log = P("access.log"), State = P("state"), Out = P("out");
  Spit(Log, Slurp(ExampleLog));
  ASSERT_EQ(Run({"-q", "-o", Out, "--state", State, Log}).Status, 0);
  fs::create_directories(Out + "/parts");
  fs::create_directories(Out + "/app");
  // Ours, beside the state, in the report folder and in its folders.
  const std::vector<std::string> Leftovers = {
      P(".state.breakout-tmp.web1.4242.0123456789abcdef"),
      Out + "/.index.html.breakout-tmp.web1.77.00000000deadbeef",
      Out + "/images/.T.gif.breakout-tmp.web1.77.00000000deadbeef",
      Out + "/parts/.p1.html.breakout-tmp.web2.1.ffffffffffffffff",
  };
  for (const std::string &L : Leftovers)
    Spit(L, std::string(100000, 'x'));
  // The report folder is often a web root that other programs write in: their temporaries (and
  // those of earlier versions, whose names other programs make too) are never touched, whether
  // the process their name seems to give is alive or not.
  const std::string Self = std::to_string(::getpid());
  const std::vector<std::string> Foreign = {
      State + ".tmp.4242",
      P(".state.tmp.web1.4242.0123456789abcdef"),
      Out + "/.DetailedBreakout0.html.tmp.4242",
      Out + "/.index.html.tmp.web1.77.00000000deadbeef",
      Out + "/app/.upload.tmp.999",
      Out + "/.live.tmp." + Self,
      Out + "/app/.live.tmp." + Self,
      Out + "/images/.T.gif.tmp.web1.77.00000000deadbeef",
  };
  for (const std::string &F : Foreign)
    Spit(F, "another program's");
  // A temporary file of ours whose writer is alive (it holds its flock) stays.
  const std::string Live = Out + "/.other.html.breakout-tmp.web1.78.00000000deadbee0";
  Spit(Live, "being written");
  int LiveFd = ::open(Live.c_str(), O_RDONLY);
  ASSERT_GE(LiveFd, 0);
  ASSERT_EQ(::flock(LiveFd, LOCK_EX), 0);
  for (int Round = 0; Round < 2; ++Round) {
    SCOPED_TRACE("run " + std::to_string(Round + 1));
    RunResult R = Run({"-o", Out, "--state", State, Log});
    ASSERT_EQ(R.Status, 0) << R;
    for (const std::string &L : Leftovers) {
      EXPECT_FALSE(fs::exists(L)) << L;
      EXPECT_EQ(Contains(R.Err, L), Round == 0) << R;
    }
    for (const std::string &F : Foreign) {
      EXPECT_EQ(Slurp(F), "another program's") << F;
      EXPECT_FALSE(Contains(R.Err, F)) << R;
    }
    if (Round == 0) {
      size_t Lines = 0;
      for (size_t At = 0;
           (At = R.Err.find("removed what runs that did not finish", At)) != std::string::npos;
           ++At)
        ++Lines;
      EXPECT_EQ(Lines, 1u) << "one line names them all\n" << R;
    }
    EXPECT_TRUE(fs::exists(Live));
  }
  ::close(LiveFd);
  EXPECT_EQ(Temporaries(Dir), std::vector<std::string>{Live});
}

TEST_F(CronRun, AStateBehindALinkIsWrittenThroughIt) {
  const std::string Log = P("access.log");
  Spit(Log, Slurp(ExampleLog));
  fs::create_directory(P("real"));
  fs::create_symlink("real/site.state", P("state"));
  for (int Round = 0; Round < 2; ++Round) {
    RunResult R = Run({"-o", P("out"), "--state", P("state"), Log});
    ASSERT_EQ(R.Status, 0) << R;
    EXPECT_TRUE(fs::is_symlink(P("state")));
    EXPECT_TRUE(fs::is_regular_file(P("real/site.state")));
    EXPECT_TRUE(fs::exists(P("real/site.state.lock")));
    EXPECT_EQ(PageRecords(P("state")).size(), 2u);
    EXPECT_TRUE(Contains(R.Err, Round == 0 ? "breakout: 300 lines" : "breakout: 0 lines")) << R;
  }
  EXPECT_TRUE(Temporaries(Dir).empty());
}

TEST_F(CronRun, AMissingStateFolderFailsBeforeAnyLogIsRead) {
  // A pipe that nobody writes: a run that opened it would wait for ever.
  const std::string Fifo = P("feed");
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  RunOptions How;
  How.TimeLimit = 20;
  const std::string State = P("no-such-folder/state");
  RunResult R = Run({"-o", P("out"), "--state", State, Fifo}, How);
  EXPECT_FALSE(R.TimedOut);
  EXPECT_EQ(R.Status, 1) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: " + State)) << R;
  EXPECT_FALSE(fs::exists(P("out")));
  // A state kept above the report folder gets its folder with the report folder, as before.
  Spit(P("a.log"), Slurp(ExampleLog));
  RunResult Beside = Run({"-q", "-o", P("site/report"), "--state", P("site/state"), P("a.log")});
  EXPECT_EQ(Beside.Status, 0) << Beside;
  EXPECT_EQ(PageRecords(P("site/state")).size(), 2u);
}

// ---- Signals and failed writes -----------------------------------------------------------------

/// Runs \p Args with standard error (and output) a pipe whose reading end is closed, as
/// `breakout ... 2>&1 | head -3` leaves it once head has ended.
int RunWithClosedStderr(const std::vector<std::string> &Args) {
  int Pipe[2];
  if (::pipe(Pipe) != 0)
    return -1;
  pid_t Pid = ::fork();
  if (Pid == 0) {
    ::close(Pipe[0]);
    ::dup2(Pipe[1], 1);
    ::dup2(Pipe[1], 2);
    int I = ::open("/dev/null", O_RDONLY);
    ::dup2(I, 0);
    std::vector<std::string> Full = {BREAKOUT_EXE};
    Full.insert(Full.end(), Args.begin(), Args.end());
    std::vector<char *> Argv;
    for (std::string &A : Full)
      Argv.push_back(A.data());
    Argv.push_back(nullptr);
    ::execv(Argv[0], Argv.data());
    ::_exit(127);
  }
  ::close(Pipe[0]);
  ::close(Pipe[1]);
  int St = 0;
  while (::waitpid(Pid, &St, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(St) ? WEXITSTATUS(St) : 128 + WTERMSIG(St);
}

TEST_F(CronRun, AClosedStandardErrorNeitherStopsNorFailsARun) {
  const std::string Log = P("access.log"), State = P("state");
  // A bad line or two, so that there are messages to drop.
  Spit(Log, Slurp(ExampleLog) + "not a log line\n");
  EXPECT_EQ(RunWithClosedStderr({"-o", P("out"), "--state", State, Log}), 0);
  EXPECT_EQ(PageRecords(State).size(), 2u);
  EXPECT_TRUE(fs::exists(P("out/index.html")));
  EXPECT_EQ(RunWithClosedStderr({"--help"}), 1) << "the help did not reach its reader";
}

TEST_F(CronRun, AFailedWriteToStandardOutputIsAFailure) {
  for (const char *Option : {"--help", "--version"}) {
    const std::string Cmd = std::string(BREAKOUT_EXE) + " " + Option + " >/dev/full 2>" +
                            P("err") + "; echo $? >" + P("status");
    ASSERT_EQ(std::system(Cmd.c_str()), 0);
    EXPECT_EQ(Slurp(P("status")), "1\n") << Option;
    EXPECT_TRUE(Contains(Slurp(P("err")), "breakout: cannot write to standard output: No space"))
        << Slurp(P("err"));
  }
}

TEST_F(CronRun, AFileSizeLimitIsAFailedWriteThatKeepsTheOldState) {
  const std::string Log = P("access.log"), State = P("state");
  Spit(Log, Slurp(ExampleLog));
  ASSERT_EQ(Run({"-q", "-o", P("out"), "--state", State, Log}).Status, 0);
  const std::string Old = Slurp(State);
  const auto Reports = Snapshot(P("out"));
  Spit(P("more.log"), Slurp(SampleLog).empty() ? Slurp(ExampleLog) : Slurp(SampleLog));
  // A real limit set by the shell, with SIGXFSZ as the shell leaves it (its default kills).
  for (int Blocks : {8, 40}) {
    SCOPED_TRACE(std::to_string(Blocks) + " KiB");
    const std::string Cmd = "bash -c 'ulimit -f " + std::to_string(Blocks) + "; exec " +
                            BREAKOUT_EXE + " -o " + P("out") + " --state " + State + " " +
                            P("more.log") + "' 2>" + P("err") + "; echo $? >" + P("status");
    ASSERT_EQ(std::system(Cmd.c_str()), 0);
    const std::string Err = Slurp(P("err"));
    EXPECT_EQ(Slurp(P("status")), "1\n") << Err;
    EXPECT_TRUE(Contains(Err, "breakout: " + Dir + "/")) << Err;
    EXPECT_TRUE(Contains(Err, std::strerror(EFBIG))) << Err;
    EXPECT_EQ(Slurp(State), Old);
    EXPECT_TRUE(Snapshot(P("out")) == Reports);
    EXPECT_TRUE(Temporaries(Dir).empty());
  }
}

/// Where in a run a stop signal lands.
enum class StopPoint { Reading, ReportWriting, StateSaving };

TEST_F(CronRun, AStopSignalLeavesTheStateAndTheReportsAsTheyWere) {
#ifdef BREAKOUT_LOGGEN
  const std::string Log = P("big.log"), State = P("state"), Out = P("out"), Fifo = P("feed");
  {
    const std::string Cmd = std::string(BREAKOUT_LOGGEN) + " --lines " +
#ifdef BREAKOUT_SANITIZED
                            "30000"
#else
                            "100000"
#endif
                            + " --seed 5 --out " + Log;
    ASSERT_EQ(std::system(Cmd.c_str()), 0);
  }
  std::signal(SIGPIPE, SIG_IGN); // a write to the pipe of a run that ended fails instead
  Spit(P("first.log"), Slurp(ExampleLog));
  ASSERT_EQ(Run({"-q", "-o", Out, "--state", State, P("first.log")}).Status, 0);
  const std::string OldState = Slurp(State);
  const auto OldReports = Snapshot(Out);
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  const std::string Head = Join(LinesOf(Slurp(ExampleLog)), 0, 50);

  int Stops = 0;
  for (int Sig : {SIGINT, SIGTERM, SIGHUP})
    for (StopPoint At : {StopPoint::Reading, StopPoint::ReportWriting, StopPoint::StateSaving}) {
      const std::string Name = std::string(strsignal(Sig)) + " while " +
                               (At == StopPoint::Reading         ? "reading"
                                : At == StopPoint::ReportWriting ? "writing the reports"
                                                                 : "saving the state");
      SCOPED_TRACE(Name);
      Background B;
      if (At == StopPoint::Reading) {
        // The run waits in the pipe's read when the signal comes; the lines that follow are
        // not counted.
        B.Start(Dir, "run", {"-o", Out, "--state", State, Log, Fifo});
        ASSERT_TRUE(WaitUntil([&] { return LockHeld(State + ".lock"); }));
        int Fd = ::open(Fifo.c_str(), O_WRONLY);
        ASSERT_GE(Fd, 0);
        ASSERT_EQ(::write(Fd, Head.data(), Head.size()), ssize_t(Head.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(B.Pid, Sig);
        ::write(Fd, Head.data(), Head.size());
        ::close(Fd);
      } else {
        B.Start(Dir, "run", {"-o", Out, "--state", State, Log});
        const std::string Pid = "." + std::to_string(B.Pid) + ".";
        auto Appeared = [&] {
          for (const std::string &T : Temporaries(Dir))
            if (Contains(T, Pid) &&
                (At == StopPoint::ReportWriting ? Contains(T, "/out/DetailedBreakout0/.part-")
                                                : Contains(T, "/.state.breakout-tmp.")))
              return true;
          return false;
        };
        ASSERT_TRUE(WaitUntil(Appeared, 50));
        ::kill(B.Pid, Sig);
      }
      const int Status = B.Wait();
      const std::string Err = B.Err();
      EXPECT_EQ(Status, 128 + Sig) << Err;
      const std::string SigName = Sig == SIGINT ? "SIGINT" : Sig == SIGTERM ? "SIGTERM" : "SIGHUP";
      EXPECT_TRUE(Contains(Err, "breakout: stopped by " + SigName +
                                    "; the state and the reports are as they were"))
          << Err;
      EXPECT_EQ(Slurp(State), OldState) << "the state changed";
      EXPECT_TRUE(Snapshot(Out) == OldReports) << "the reports changed";
      EXPECT_EQ(Temporaries(Dir), std::vector<std::string>()) << "temporary files left";
      Stops += Status == 128 + Sig;
    }
  std::cout << "stop signals honoured: " << Stops << " of 9\n";
  // A later run succeeds and leaves nothing behind.
  RunResult Later = Run({"-q", "-o", Out, "--state", State, Log});
  EXPECT_EQ(Later.Status, 0) << Later;
  EXPECT_TRUE(Temporaries(Dir).empty());
  EXPECT_NE(Slurp(State), OldState);
#else
  GTEST_SKIP() << "loggen is not built";
#endif
}

TEST_F(CronRun, OneStopSignalEndsAWaitForInput) {
  // A run that waits for input holds the state's lock: one signal must end it within a second
  // or so, with the usual status, the lock released and nothing changed, so that the runs after
  // it work.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string State = P("state"), Out = P("out"), Fifo = P("feed");
  Spit(P("first.log"), Slurp(ExampleLog));
  ASSERT_EQ(Run({"-q", "-o", Out, "--state", State, P("first.log")}).Status, 0);
  const std::string OldState = Slurp(State);
  const auto OldReports = Snapshot(Out);
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  enum Wait { NoWriter, SilentWriter, SilentStdin };
  struct Case {
    Wait What;
    int Sig;
  } Cases[] = {{NoWriter, SIGTERM},     {NoWriter, SIGINT},     {NoWriter, SIGHUP},
               {SilentWriter, SIGTERM}, {SilentStdin, SIGTERM}, {SilentStdin, SIGINT}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(strsignal(C.Sig)) + (C.What == NoWriter ? ", a FIFO log with no writer"
                                                  : C.What == SilentWriter
                                                      ? ", a FIFO log whose writer is silent"
                                                      : ", standard input a silent pipe"));
    int Writer = -1, Pipe[2] = {-1, -1};
    Background B;
    if (C.What == SilentStdin) {
      ASSERT_EQ(::pipe(Pipe), 0);
      B.Start(Dir, "run", {"-o", Out, "--state", State, "-"}, {}, Pipe[0]);
      ::close(Pipe[0]);
    } else {
      if (C.What == SilentWriter) { // O_RDWR: a writer that does not wait for the reader
        ASSERT_GE(Writer = ::open(Fifo.c_str(), O_RDWR | O_CLOEXEC), 0);
      }
      B.Start(Dir, "run", {"-o", Out, "--state", State, P("first.log"), Fifo});
    }
    ASSERT_TRUE(WaitUntil([&] { return LockHeld(State + ".lock"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // well into the wait
    const auto Sent = std::chrono::steady_clock::now();
    ::kill(B.Pid, C.Sig);
    const int Status = B.WaitAtMost(5);
    const double Took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Sent).count();
    EXPECT_EQ(Status, 128 + C.Sig) << "(-1: still waiting 5 s after the signal)\n" << B.Err();
    EXPECT_LT(Took, 2.0);
    EXPECT_FALSE(LockHeld(State + ".lock"));
    EXPECT_TRUE(Contains(B.Err(), "breakout: stopped by ")) << B.Err();
    EXPECT_EQ(Slurp(State), OldState) << "the state changed";
    EXPECT_TRUE(Snapshot(Out) == OldReports) << "the reports changed";
    EXPECT_EQ(Temporaries(Dir), std::vector<std::string>()) << "temporary files left";
    if (Writer >= 0)
      ::close(Writer);
    if (Pipe[1] >= 0)
      ::close(Pipe[1]);
    std::cout << strsignal(C.Sig) << ": ended " << Took << " s after the signal\n";
  }
  // The next run takes the lock and reads its input.
  RunResult Later = Run({"-q", "-o", Out, "--state", State, "--reread", P("first.log")});
  EXPECT_EQ(Later.Status, 0) << Later;
  EXPECT_NE(Slurp(State), OldState);
}

} // namespace
