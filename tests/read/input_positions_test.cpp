// Tests of input positions: the resume plan for every kind of change between runs, runs over a
// real log cut at many places and rotated, the blob, and the facts gathered from a file.
#include "read/InputPositions.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace breakout;
using Why = ResumePlan::Why;

/// What a run sees of a file with \p Content.
ObservedInput Seen(const std::string &Name, uint64_t Inode, const std::string &Content,
                   bool Compressed = false) {
  ObservedInput O;
  O.Name = Name;
  // The device is the same for all these inputs, so the inode alone decides whether two of them
  // are the same file.
  O.Device = 7;
  O.Inode = Inode;
  O.Compressed = Compressed;
  // Size is what the file takes on disk, while Head comes from the content. A compressed file may
  // thus be smaller than the offset recorded for it with nothing lost, and its size must not be
  // read as a truncation.
  O.Size = Compressed ? Content.size() / 5 : Content.size();
  O.Head = Content.substr(0, InputHeadBytes);
  return O;
}

/// Reads \p Input with content \p Content as a run does under \p Plan: passes over the skipped
/// bytes, checks the recorded last line (and reads from the start when it is not there), then
/// counts complete lines, and the last unfinished one only when the content is compressed.
/// Appends the lines counted to \p Counted and returns the file's new record.
InputPosition ReadAsPlanned(const std::vector<InputPosition> &Records, const ObservedInput &Input,
                            const std::string &Content, const ResumePlan &Plan,
                            std::vector<std::string> &Counted) {
  // Finds the line at Pos: its text without the line end, and in Next the start of the line after
  // it. For "ab\r\ncd", position 0 gives "ab" and 4, and position 4 gives "cd" and 6. The result
  // says whether the line may be counted.
  auto lineAt = [&](size_t Pos, std::string &Text, size_t &Next) {
    size_t Nl = Content.find('\n', Pos);
    Next = Nl == std::string::npos ? Content.size() : Nl + 1;
    Text = Content.substr(Pos, (Nl == std::string::npos ? Content.size() : Nl) - Pos);
    if (!Text.empty() && Text.back() == '\r')
      Text.pop_back();
    // Compressed content is taken as finished, so its last line counts without a newline. In a
    // plain file the rest of that line may still be written.
    return Nl != std::string::npos || Input.Compressed;
  };
  size_t Pos = 0;
  const InputPosition *Resumed = nullptr;
  if (Plan.Resume) {
    // Plan.Record is an index, so Records must be the very list the plan was made from.
    const InputPosition &R = Records[size_t(Plan.Record)];
    std::string Text;
    size_t Next;
    // The skip ends at the start of the last counted line, not after it, so that this line can be
    // read again and compared. Pos moves past it only when text and end both agree; otherwise Pos
    // stays 0, Resumed stays null and everything is counted from the start.
    if (Plan.SkipBytes < Content.size() && lineAt(Plan.SkipBytes, Text, Next) &&
        IsRecordedLastLine(R, Text, Next)) {
      Pos = Next;
      Resumed = &R;
    }
  }
  PositionTracker T(Input, Resumed);
  while (Pos < Content.size()) {
    std::string Text;
    size_t Next;
    // Leaves before Pos and the tracker move on, so the record ends at the last complete line and
    // the next run reads this one whole.
    if (!lineAt(Pos, Text, Next))
      break; // unfinished: left for the next run
    Counted.push_back(Text);
    // Pos and Next are byte offsets in the content, line ends included. The record's
    // LastLineOffset and Offset come from such a pair.
    T.Counted(1, Text, Pos, Next);
    Pos = Next;
  }
  return T.Record();
}

/// One run of the state over the named files: plans, reads and records each in turn.
struct StateRun {
  // Within the initializer, State(State) binds the member to the parameter of the same name.
  explicit StateRun(std::vector<InputPosition> &State) : State(State) {}
  // The caller's own list: what End writes there is what the next StateRun on it starts from.
  std::vector<InputPosition> &State;
  std::vector<std::string> Counted;
  std::vector<Why> Reasons;
  // Records made by this run, kept apart from State until End merges them.
  std::vector<InputPosition> ThisRun;
  void Read(const ObservedInput &In, const std::string &Content, bool Reread = false) {
    // This run's records are searched too, ahead of the older ones. Without them a file named
    // twice in one run would be counted twice. The plan and the read both get Known, as the plan's
    // record is an index into it.
    std::vector<InputPosition> Known = ThisRun;
    Known.insert(Known.end(), State.begin(), State.end());
    ResumePlan P = PlanInput(Known, In, Reread);
    Reasons.push_back(P.Reason);
    InputPosition R = ReadAsPlanned(Known, In, Content, P, Counted);
    // Standard input leaves no record, so a later run has nothing to resume it from.
    if (!In.Standard)
      ThisRun.push_back(R);
  }
  // To be called after the last Read of a run; until then State still describes the run before.
  void End() { State = MergePositions(State, ThisRun); }
};

// Makes the lines From up to, but not including, To. A line depends on its number alone, so
// LogLines(0, 60) + LogLines(60, 80) equals LogLines(0, 80), just as a log grows, and ranges that
// do not overlap share no line. The timestamp is the same throughout, so it can't tell lines
// apart.
std::string LogLines(int From, int To) {
  std::string S;
  for (int I = From; I < To; ++I)
    S += "10.0.0." + std::to_string(I % 250) + " - - [10/Oct/2000:13:55:36 -0700] \"GET /p/" +
         std::to_string(I) + ".html HTTP/1.0\" 200 " + std::to_string(100 + I) + "\n";
  return S;
}

// The lines expected from a full read, by the same rules as the reader above: no line ends, and a
// '\r' before the newline dropped. An unended last line is included; a final newline adds no empty
// line after it.
std::vector<std::string> SplitLines(const std::string &S) {
  std::vector<std::string> L;
  size_t B = 0;
  while (B < S.size()) {
    size_t Nl = S.find('\n', B);
    // Treats the end of the text as a line end; B then becomes S.size() + 1 and the loop stops.
    if (Nl == std::string::npos)
      Nl = S.size();
    std::string T = S.substr(B, Nl - B);
    if (!T.empty() && T.back() == '\r')
      T.pop_back();
    L.push_back(T);
    B = Nl + 1;
  }
  return L;
}

TEST(InputPositionsTest, TheHashIsFixedForGood) {
  // Stored in state files: a change here would make every recorded file look changed.
  EXPECT_EQ(InputHash(""), 0xefd01f60ba992926ULL);
  EXPECT_EQ(InputHash("127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 2326"),
            0x4d61a279f1e0b27fULL);
  EXPECT_EQ(InputHash("a"), InputHash("a"));
  EXPECT_NE(InputHash("a"), InputHash("b"));
  // One NUL byte must not hash like no bytes at all, so the hash has to go by length and not stop
  // at a NUL.
  EXPECT_NE(InputHash(std::string(1, '\0')), InputHash(""));
}

// Plans one input at a time with PlanInput and checks the reason, the record chosen, where to
// resume and the message.
TEST(InputPositionsTest, ThePlanForEveryKindOfChange) {
  const std::string A = LogLines(0, 100), B = LogLines(1000, 1100);
  const std::string Small = LogLines(0, 1); // a file that had one line when it was read
  // Makes a record as a first run would: with nothing known the plan reads from the start, and the
  // tracker's result is the record. The counted lines are thrown away.
  auto recordOf = [](const std::string &Name, uint64_t Inode, const std::string &Content) {
    std::vector<std::string> C;
    std::vector<InputPosition> None;
    ObservedInput In = Seen(Name, Inode, Content);
    return ReadAsPlanned(None, In, Content, PlanInput(None, In, false), C);
  };
  const InputPosition RecA = recordOf("access.log", 1, A);
  // One line of 75 bytes, so the recorded head is that short. When the file has grown, just those
  // bytes can be compared; a fingerprint of the longer head would not match.
  const InputPosition RecSmall = recordOf("small.log", 5, Small);
  // A has 7680 bytes, so this cut falls at 3840. The first 50 lines end at 3830; the 10 bytes
  // after them are an unfinished line and stay out of the record.
  const InputPosition RecHalf = recordOf("access.log", 9, A.substr(0, A.size() / 2));
  const InputPosition RecGone = recordOf("gone.log", 9, B); // its inode now has another file
  std::string Rewritten = A;
  // One byte changes within the head and the size stays the same, so the fingerprint is what must
  // give the rewrite away.
  Rewritten[10] = 'X';
  struct Case {
    const char *What;
    std::vector<InputPosition> Records;
    ObservedInput In;
    bool Reread;
    Why Reason;
    // Index into Records, or -1 when the plan refers to none.
    int Record;
    const char *Message;
  } Cases[] = {
      {"nothing recorded", {}, Seen("access.log", 1, A), false, Why::NoRecord, -1, ""},
      {"the same file again", {RecA}, Seen("access.log", 1, A), false, Why::Same, 0, ""},
      {"the same file grown", {RecA}, Seen("access.log", 1, A + B), false, Why::Same, 0, ""},
      {"renamed by rotation", {RecA}, Seen("access.log.1", 1, A + B), false, Why::Renamed, 0, ""},
      {"compressed by rotation", {RecA}, Seen("access.log.1.gz", 3, A + B, true), false,
       Why::Matched, 0, ""},
      {"copied by rotation", {RecA}, Seen("access.log.1", 4, A), false, Why::Matched, 0, ""},
      {"a new file under the old name", {RecA}, Seen("access.log", 2, B), false, Why::NoRecord, -1,
       ""},
      {"truncated", {RecA}, Seen("access.log", 1, A.substr(0, 500)), false, Why::Shorter, 0,
       "access.log: shorter than when it was last read; read from the beginning"},
      {"truncated to nothing", {RecA}, Seen("access.log", 1, ""), false, Why::Shorter, 0,
       "access.log: shorter than when it was last read; read from the beginning"},
      {"rewritten in place", {RecA}, Seen("access.log", 1, Rewritten), false, Why::StartChanged, 0,
       "access.log: its start changed since it was last read; read from the beginning"},
      {"a new empty file", {RecA}, Seen("access.log", 2, ""), false, Why::Empty, -1, ""},
      {"standard input", {RecA}, [&] {
         ObservedInput S = Seen("-", 0, A);
         // The content is the same as RecA's, so a plan that went by content before looking at
         // this flag would wrongly resume.
         S.Standard = true;
         return S;
       }(), false, Why::Standard, -1, ""},
      {"--reread", {RecA}, Seen("access.log", 1, A), true, Why::Reread, -1, ""},
      {"a reused inode, the content found elsewhere", {RecGone, RecA}, Seen("other.log", 9, A),
       false, Why::Matched, 1, ""},
      {"several records match: the one read furthest", {RecHalf, RecA},
       Seen("access.log.1", 4, A + B), false, Why::Matched, 1, ""},
      {"a file read when it was small, grown past the head", {RecSmall},
       Seen("small.log", 5, Small + A + A), false, Why::Same, 0, ""},
      {"a copy shorter than what was read", {RecA}, Seen("access.log.1", 4, A.substr(0, 900)),
       false, Why::NoRecord, -1, ""},
      {"an older copy, past the fingerprint", {RecA}, Seen("old.log", 4, A.substr(0, 6000)), false,
       Why::Contained, 0, "old.log: holds only lines counted already (access.log, read up to "
                          "line 100); not read"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    ResumePlan P = PlanInput(C.Records, C.In, C.Reread);
    EXPECT_EQ(int(P.Reason), int(C.Reason));
    EXPECT_EQ(P.Record, C.Record);
    // A plan can name a record without resuming from it: Shorter, StartChanged and Contained do so
    // for the sake of their message.
    bool Resume = C.Reason == Why::Same || C.Reason == Why::Renamed || C.Reason == Why::Matched;
    EXPECT_EQ(P.Resume, Resume);
    if (Resume) {
      const InputPosition &R = C.Records[size_t(C.Record)];
      // For RecA the skip is 7603 bytes, where its last line of 77 bytes starts, and not the
      // offset 7680.
      EXPECT_EQ(P.SkipBytes, R.LastLineOffset);
      // The line count already includes the line that is read again for the check: 100 for RecA,
      // not 99.
      EXPECT_EQ(P.SkipLines, R.Lines);
    }
    EXPECT_EQ(PlanMessage(P, C.In, P.Record >= 0 ? &C.Records[size_t(P.Record)] : nullptr),
              C.Message);
  }
  EXPECT_EQ(RecA.Lines, 100u);
  EXPECT_EQ(RecA.Offset, A.size());
}

/// The plan of a whole run: every input against every record, before any is read.
TEST(InputPositionsTest, TheRunIsPlannedFromEveryInputAgainstEveryRecord) {
  // The sizes matter to the rows: A has 4600 bytes and C 2370. C alone under A's inode is
  // therefore Shorter, while C three times over, 7110 bytes, is long enough and gives StartChanged
  // instead.
  const std::string A = LogLines(0, 60), More = LogLines(60, 80), B = LogLines(200, 260),
                    C = LogLines(400, 430);
  auto recordOf = [](const std::string &Name, uint64_t Inode, const std::string &Content,
                     bool Live) {
    std::vector<std::string> Counted;
    ObservedInput In = Seen(Name, Inode, Content);
    InputPosition R = ReadAsPlanned({}, In, Content, PlanInput({}, In, false), Counted);
    // Set by hand so that each record says outright whether its file was the live one. A live
    // record with no file going on from it is reported as lost; the other kind is not.
    R.Live = Live;
    return R;
  };
  // The last run read the live file (inode 1, 60 lines) and the rotated one before it (inode 2).
  const std::vector<InputPosition> State = {recordOf("access.log", 1, A, true),
                                            recordOf("access.log.1", 2, B, false)};
  // Changes a copy of the input. Rows without it leave the times equal, so that names alone order
  // the files.
  auto at = [](ObservedInput In, int64_t Time) {
    In.ModifiedNs = Time;
    return In;
  };
  struct Case {
    const char *What;
    std::vector<ObservedInput> Inputs;
    std::vector<Why> Reasons;
    std::vector<int> Records;
    // Indexes into State, not into Inputs. The expected value is 0 or nothing, as State[1] is not
    // live and may go missing unreported.
    std::vector<size_t> Lost;
    std::vector<bool> Rotated;
    // Last and with a default, so that a row leaves it out unless it tests a reread.
    bool Reread = false;
  } Cases[] = {
      {"copytruncate, the live file named first",
       {at(Seen("access.log", 1, C), 9), at(Seen("access.log.1", 5, A + More), 5)},
       {Why::NoRecord, Why::Matched}, {-1, 0}, {}, {false, true}},
      // (The file is named, and its message says it changed.)
      {"copytruncate, the copy not named", {Seen("access.log", 1, C)}, {Why::Shorter}, {0}, {},
       {false}},
      {"copytruncate, the copy not named, more written since",
       {Seen("access.log", 1, C + C + C)}, {Why::StartChanged}, {0}, {}, {false}},
      {"copytruncate, nothing written since",
       {Seen("access.log", 1, ""), Seen("access.log.1", 5, A + More)}, {Why::Empty, Why::Matched},
       {-1, 0}, {}, {false, true}},
      {"delaycompress: the rotated file's inode used again by the new live file",
       {Seen("access.log", 2, C), Seen("access.log.1", 1, A + More),
        Seen("access.log.2.gz", 9, B, true)},
       {Why::NoRecord, Why::Renamed, Why::Matched}, {-1, 0, 1}, {}, {false, true, true}},
      {"the same, any order",
       {Seen("access.log.2.gz", 9, B, true), Seen("access.log", 2, C),
        Seen("access.log.1", 1, A + More)},
       {Why::Matched, Why::NoRecord, Why::Renamed}, {1, -1, 0}, {}, {true, false, true}},
      {"dateext", {Seen("access.log", 3, C), Seen("access.log-20250101-1735689600", 1, A + More)},
       {Why::NoRecord, Why::Renamed}, {-1, 0}, {}, {false, true}},
      {"the live file rotated away, not named: said; the rotated one was complete",
       {Seen("access.log.1", 3, C), Seen("access.log", 4, "")}, {Why::NoRecord, Why::Empty},
       {-1, -1}, {0}, {true, false}},
      {"a rotated file's inode used again under another name: a new file",
       {Seen("access.log.1", 2, C)}, {Why::NoRecord}, {-1}, {0}, {false}},
      {"named twice", {Seen("access.log", 1, A + More), Seen("./access.log", 1, A + More)},
       {Why::Same, Why::Duplicate}, {0, 0}, {}, {false, false}},
      {"a copy named beside it", {Seen("access.log", 1, A), Seen("copy.log", 7, A)},
       {Why::Same, Why::Duplicate}, {0, 0}, {}, {false, false}},
      {"an older copy: every line counted", {Seen("old.log", 8, A.substr(0, A.size() - 300))},
       {Why::Contained}, {0}, {}, {false}},
      {"two inputs that go on from the same record (a copy made before the truncation)",
       {Seen("access.log.1", 5, A + More), Seen("access.log", 1, A + More.substr(0, 200))},
       {Why::Matched, Why::Same}, {0, 0}, {}, {true, false}},
      {"truncated in place", {Seen("access.log", 1, A.substr(0, 500))}, {Why::Shorter}, {0}, {},
       {false}},
      {"the live file's inode used again by a file of another name: said",
       {Seen("access.log.1", 1, C), Seen("access.log", 3, "")}, {Why::NoRecord, Why::Empty},
       {-1, -1}, {0}, {true, false}},
      {"a rotated file newer than the live one is not taken for complete",
       {at(Seen("access.log", 3, C), 1), at(Seen("access.log.1", 1, A + More), 2)},
       {Why::NoRecord, Why::Renamed}, {-1, 0}, {}, {false, false}},
      {"--reread: nothing matched, nothing said", {Seen("access.log", 3, C)}, {Why::Reread}, {-1},
       {}, {false}, true},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.What);
    // All inputs are planned together because one can change the plan of another. With the copy
    // named, the truncated access.log is a new file (NoRecord), since the copy goes on from the
    // old record; without it the same file is Shorter. The order of the inputs must not matter to
    // this.
    const RunPlan Run = PlanRun(State, K.Inputs, K.Reread);
    // Stops here on a mismatch, as the loop below indexes both lists.
    ASSERT_EQ(Run.Inputs.size(), K.Inputs.size());
    for (size_t I = 0; I < K.Inputs.size(); ++I) {
      SCOPED_TRACE(K.Inputs[I].Name);
      EXPECT_EQ(int(Run.Inputs[I].Plan.Reason), int(K.Reasons[I]));
      EXPECT_EQ(Run.Inputs[I].Plan.Record, K.Records[I]);
      EXPECT_EQ(Run.Inputs[I].Rotated, K.Rotated[I]);
    }
    EXPECT_EQ(Run.Lost, K.Lost);
  }
  // What the plan says on standard error.
  EXPECT_EQ(LostMessage(State[0]),
            "access.log: read up to line 60 by the last run, and no file named goes on from "
            "there: lines written to it since are not counted; name it, or the file it was "
            "rotated to, as well (access.log* takes every rotated one)");
  // With true, the advice changes: rotated files were named already, so telling the user to name
  // them would not help.
  EXPECT_EQ(LostMessage(State[0], true),
            "access.log: read up to line 60 by the last run, and no file named goes on from "
            "there: lines written to it since are not counted; none of the rotated files named "
            "holds them (more rotations since the last run than the rotation keeps files?)");
  EXPECT_EQ(DuplicateMessage(Seen("./access.log", 1, A), Seen("access.log", 1, A)),
            "./access.log: the same file as access.log; read once");
  ResumePlan Changed;
  Changed.Reason = Why::StartChanged;
  EXPECT_EQ(PlanMessage(Changed, Seen("access.log", 1, C), &State[0]),
            "access.log: its start changed since it was last read; read from the beginning, and "
            "no file named goes on from its line 60, where the last run stopped: lines written "
            "to it after that are not counted (copied by rotation? name the copy as well)");
  EXPECT_EQ(PlanMessage(Changed, Seen("access.log.1", 2, C), &State[1]),
            "access.log.1: its start changed since it was last read; read from the beginning");
  ResumePlan Contained;
  Contained.Reason = Why::Contained;
  EXPECT_EQ(PlanMessage(Contained, Seen("old.log", 8, A), &State[0]),
            "old.log: holds only lines counted already (access.log, read up to line 60); not read");
}

// The line ends are mixed on purpose of the offsets: the three lines start at 0, 11 and 24, and
// the content ends at 34. The record must hold 24 as the last line's start.
TEST(InputPositionsTest, TheRecordedLastLineIsCheckedAfterTheSkip) {
  const std::string C = "first line\nsecond line\r\nlast line\n";
  std::vector<std::string> Counted;
  ObservedInput In = Seen("a.log", 1, C);
  InputPosition R = ReadAsPlanned({}, In, C, PlanInput({}, In, false), Counted);
  ASSERT_EQ(R.Lines, 3u);
  const uint64_t Start = C.find("last");
  struct Case {
    const char *Line;
    uint64_t After;
    bool Is;
  } Cases[] = {
      {"last line", C.size(), true},
      {"last linf", C.size(), false},
      {"last line", C.size() + 1, false},
      {"last line", C.size() - 1, false},
      {"", Start + 1, false},
  };
  // Both the text and the end have to agree. "last line" ending at 33 or 35 is refused, and so is
  // another text ending at 34.
  for (const auto &K : Cases)
    EXPECT_EQ(IsRecordedLastLine(R, K.Line, K.After), K.Is) << K.Line << " " << K.After;
  EXPECT_EQ(R.LastLineOffset, Start);
}

/// A log split at \p Cuts (byte positions, mid-line ones too) and read by one run after each
/// growth counts every line exactly once, equal timestamps across the cuts included.
TEST(InputPositionsTest, AGrowingFileIsCountedOnceWhereverItIsCut) {
  std::string Log = Slurp(std::string(BREAKOUT_SHARED_DATA) + "/apache_logs");
  if (Log.empty())
    GTEST_SKIP() << "the shared apache_logs sample is not there";
  // Each set ends with the whole log. A cut at 1 is a run that finds no complete line, a cut given
  // twice is a run with nothing new, and the cuts around the first newline end a run exactly
  // between lines and one byte into the next.
  std::vector<std::vector<size_t>> CutSets = {
      {Log.size()},
      {1, Log.size()},
      {Log.size() / 3, Log.size() / 3, 2 * Log.size() / 3, Log.size()},
      {Log.find('\n') + 1, Log.find('\n') + 2, Log.size() - 1, Log.size()},
      {100, 5000, 5001, 200000, 200001, Log.size()},
  };
  for (const std::vector<size_t> &Cuts : CutSets) {
    SCOPED_TRACE(::testing::PrintToString(Cuts));
    std::vector<InputPosition> State;
    std::vector<std::string> All;
    for (size_t Cut : Cuts) {
      // A fresh run for each cut: State is all that passes from one to the next.
      StateRun R(State);
      R.Read(Seen("access.log", 1, Log.substr(0, Cut)), Log.substr(0, Cut));
      R.End();
      All.insert(All.end(), R.Counted.begin(), R.Counted.end());
    }
    // Compares order as well as number. The sample has to end in a newline for this, because the
    // reader leaves an unended line while SplitLines returns it.
    EXPECT_EQ(All, SplitLines(Log));
  }
}

TEST(InputPositionsTest, RotationsBetweenRunsEqualOneRunOverTheWholeLog) {
  // The numbers run on across the three parts, so Whole is the log as if it had never been
  // rotated.
  const std::string A = LogLines(0, 500), B = LogLines(500, 900), C = LogLines(900, 1000);
  const std::string Whole = A + B + C;
  struct Case {
    const char *What;
    bool Compress; ///< the rotated file is compressed before the next run sees it
  } Cases[] = {{"rename", false}, {"rename and compress", true}};
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.What);
    std::vector<InputPosition> State;
    std::vector<std::string> All;
    auto Take = [&](StateRun &R) {
      R.End();
      All.insert(All.end(), R.Counted.begin(), R.Counted.end());
    };
    // A has 39170 bytes, which puts the cut at 19592. The first 250 lines end at 19530, so this
    // run counts 250 and leaves the 62 bytes after them.
    const size_t MidA = A.size() / 2 + 7; // the server is writing a line
    { // access.log (inode 1) is read half way
      StateRun R(State);
      R.Read(Seen("access.log", 1, A.substr(0, MidA)), A.substr(0, MidA));
      Take(R);
    }
    { // rotated: access.log.1 (or .1.gz, inode 3) holds A, access.log (inode 2) begins B
      StateRun R(State);
      if (K.Compress)
        R.Read(Seen("access.log.1.gz", 3, A, true), A);
      else
        R.Read(Seen("access.log.1", 1, A), A);
      // Read after the rotated file, so that the lines in Counted keep the log's order, which the
      // last check compares.
      R.Read(Seen("access.log", 2, B), B);
      Take(R);
      // A rename keeps inode 1, which leads back to the record; the compressed file has a new
      // inode and is found by its content.
      EXPECT_EQ(int(R.Reasons[0]), int(K.Compress ? Why::Matched : Why::Renamed));
      // The name access.log is on record, but with another inode and content, so it must not lead
      // to a resume.
      EXPECT_EQ(int(R.Reasons[1]), int(Why::NoRecord));
    }
    { // the same names again, the new log grown
      StateRun R(State);
      if (K.Compress)
        R.Read(Seen("access.log.1.gz", 3, A, true), A);
      else
        R.Read(Seen("access.log.1", 1, A), A);
      R.Read(Seen("access.log", 2, B + C), B + C);
      Take(R);
      // The run before recorded the rotated file under its present name and inode, compressed or
      // not, so it is now simply the same file and adds no lines.
      EXPECT_EQ(int(R.Reasons[0]), int(Why::Same));
      EXPECT_EQ(int(R.Reasons[1]), int(Why::Same));
    }
    EXPECT_EQ(All, SplitLines(Whole));
  }
}

TEST(InputPositionsTest, TheSameFileTwiceInOneRunIsReadOnce) {
  const std::string A = LogLines(0, 50);
  std::vector<InputPosition> State;
  StateRun R(State);
  R.Read(Seen("access.log", 1, A), A);
  // The record comes from the Read just above, not from State, which is still empty. The plan
  // resumes at the 50th line, finds it there and has nothing left to count.
  R.Read(Seen("./access.log", 1, A), A);
  R.End();
  EXPECT_EQ(R.Counted.size(), 50u);
  EXPECT_EQ(State.size(), 1u);
  // The two records have the same content, so one remains, and the later one replaces the earlier.
  EXPECT_EQ(State[0].Name, "./access.log");
}

TEST(InputPositionsTest, StandardInputAndRereadCountEverything) {
  const std::string A = LogLines(0, 20);
  std::vector<InputPosition> State;
  { StateRun R(State); R.Read(Seen("access.log", 1, A), A); R.End(); }
  // Given the inode and content on record, so that nothing but the Standard flag keeps it from
  // being resumed.
  ObservedInput In = Seen("-", 1, A);
  In.Standard = true;
  StateRun S(State);
  S.Read(In, A);
  S.Read(Seen("access.log", 1, A), A, /*Reread=*/true);
  S.End();
  // 20 lines from standard input and 20 from the reread file; the first run's lines are not in
  // this count.
  EXPECT_EQ(S.Counted.size(), 40u);
  EXPECT_EQ(State.size(), 1u) << "standard input is not recorded";
}

TEST(InputPositionsTest, TheNewStateKeepsThisRunFirstAndABoundedPast) {
  // A record's content is its fingerprint (here: the head hash); its identity, the inode.
  auto rec = [](const char *Name, uint64_t Inode, uint64_t Content, uint64_t Lines) {
    InputPosition R;
    R.Name = Name;
    R.Inode = Inode;
    R.Lines = Lines;
    R.Offset = Lines * 10;
    R.HeadLength = 4096;
    R.HeadHash = Content;
    // Live for all, so that the names below show which records the merge took it from.
    R.Live = true;
    return R;
  };
  std::vector<InputPosition> Old = {rec("a", 1, 100, 1), rec("b", 2, 200, 1), rec("c", 3, 300, 1),
                                    rec("d", 4, 400, 1), rec("e", 6, 500, 1)};
  // b read on twice (the later record wins); d's content found at another inode (compressed by
  // rotation); a new file at inode 3, which held c.
  std::vector<InputPosition> Now = {rec("b2", 2, 200, 5), rec("d.gz", 9, 400, 3),
                                    rec("b3", 2, 200, 7), rec("new", 3, 600, 2)};
  // The limit of 2 applies to past records, not to the whole result. Of the old ones, b and d give
  // way to records of the same content; a, c and e are left, and e is the one beyond the limit.
  std::vector<InputPosition> M = MergePositions(Old, Now, 2);
  std::vector<std::string> Names;
  for (const InputPosition &R : M)
    Names.push_back(R.Name + (R.Live ? "*" : ""));
  // This run's first, as they were; then at most 2 of the past, of other content, never live:
  // c stays though its inode holds another file now (its content may yet be named).
  EXPECT_EQ(Names, (std::vector<std::string>{"b3*", "d.gz*", "new*", "a", "c"}));
  // 7 lines come from b3, not the 5 of b2, though the record stands in b2's place at the front.
  EXPECT_EQ(M[0].Lines, 7u);
  EXPECT_EQ(MergePositions(Old, {}, 64).size(), Old.size());
}

std::vector<InputPosition> SomeRecords() {
  // The first record has every field set, the second stretches the name and the flags, and the
  // third keeps its defaults.
  std::vector<InputPosition> V(3);
  V[0].Name = "access.log";
  V[0].Device = 0x0102030405060708ULL;
  V[0].Inode = 42;
  V[0].Size = 123456;
  // The positions have to agree with each other, or decoding refuses them: the last line starts at
  // 122900, before the offset 123000.
  V[0].Offset = 123000;
  V[0].Lines = 999;
  V[0].HeadLength = 4096;
  V[0].HeadHash = 0xfeedfacecafebeefULL;
  V[0].LastLineOffset = 122900;
  V[0].LastLineHash = 77;
  V[0].Live = true;
  V[1] = V[0];
  V[1].Live = false;
  // 302 bytes with a NUL and a byte that is not valid UTF-8, so the name must be stored with its
  // length and returned unchanged.
  V[1].Name = std::string(300, 'n') + std::string(1, '\0') + "\xff";
  V[1].Compressed = true;
  V[2].Name = "empty.log"; // read when it had nothing
  return V;
}

TEST(InputPositionsTest, TheBlobRoundTrips) {
  for (const std::vector<InputPosition> &V : {std::vector<InputPosition>{}, SomeRecords()}) {
    std::string Blob = EncodePositions(V);
    std::vector<InputPosition> Back;
    std::string Error;
    ASSERT_TRUE(DecodePositions(Blob, Back, Error)) << Error;
    EXPECT_TRUE(Back == V);
  }
  // A version and a count of four bytes each, low byte first. The length 8 is passed because the
  // literal contains NULs, at which the string would otherwise end.
  EXPECT_EQ(EncodePositions({}), std::string("\x02\0\0\0\0\0\0\0", 8));
  // Version 1, written before the live flag, reads as ever: no record is live, and the flag is
  // not one of its flags.
  std::string V1 = EncodePositions(SomeRecords());
  V1[0] = '\x01';
  std::vector<InputPosition> Back;
  std::string Error;
  // Byte 46 holds the first record's flags: 8 bytes of header, 4 of name length, the 10 of
  // "access.log" and 24 of other fields. The live bit has to be cleared, as version 1 does not
  // know it.
  V1[8 + 4 + 10 + 24] = '\0';
  ASSERT_TRUE(DecodePositions(V1, Back, Error)) << Error;
  std::vector<InputPosition> Want = SomeRecords();
  // The other two records were not live to begin with.
  Want[0].Live = false;
  EXPECT_TRUE(Back == Want);
  // The bit that means live in version 2 is refused as unknown in version 1.
  V1[8 + 4 + 10 + 24] = '\x02';
  EXPECT_FALSE(DecodePositions(V1, Back, Error));
  EXPECT_EQ(Error, "input positions: unknown flags in record 1");
}

TEST(InputPositionsTest, ADamagedBlobIsRefused) {
  const std::string Good = EncodePositions(SomeRecords());
  std::vector<InputPosition> Out;
  std::string Error;
  // Every proper prefix must fail, the empty one included: even an empty list takes 8 bytes.
  for (size_t Len = 0; Len < Good.size(); ++Len) {
    EXPECT_FALSE(DecodePositions(std::string_view(Good).substr(0, Len), Out, Error)) << Len;
    // A failed decode hands back no records, not even those read before the cut.
    EXPECT_TRUE(Out.empty());
    EXPECT_EQ(Error.rfind("input positions: ", 0), 0u) << Error;
  }
  // Overwrites bytes in a copy without changing its length, so each row fails for the patched
  // field and not for a wrong size.
  auto patched = [&](size_t At, std::string Bytes) {
    std::string B = Good;
    B.replace(At, Bytes.size(), Bytes);
    return B;
  };
  const size_t First = 8 + 4 + 10; // the first record's fields start after its name
  struct Case {
    const char *What;
    std::string Blob;
    const char *Error;
  } Cases[] = {
      {"a byte too many", Good + "x", "input positions: 1 bytes left over after the last record"},
      {"another version", patched(0, "\x03"), "input positions: version 3 is not one this program reads"},
      {"a count no blob can hold", patched(4, "\xff\xff\xff\xff"),
       "input positions: 4294967295 records announced in "},
      {"a name longer than the blob", patched(8, "\xff\xff\xff\x0f"), "input positions: cut short in record 1"},
      {"unknown flags", patched(First + 24, "\x04"), "input positions: unknown flags in record 1"},
      {"a head too long", patched(First + 41, std::string("\x01\x10\0\0", 4)),
       "input positions: a head of 4097 bytes in record 1"},
      {"a last line past the offset", patched(First + 53, std::string(8, '\xff')),
       "input positions: positions that contradict each other in record 1"},
  };
  for (const Case &C : Cases) {
    EXPECT_FALSE(DecodePositions(C.Blob, Out, Error)) << C.What;
    // The expected text is compared as the start of the message, since the row with the huge count
    // leaves out the blob's size that follows.
    EXPECT_EQ(Error.rfind(C.Error, 0), 0u) << C.What << ": " << Error;
  }
}

TEST(InputPositionsTest, TheFactsOfAnOpenFile) {
  std::string Dir = ::testing::TempDir() + "input_positions_XXXXXX";
  // mkdtemp writes the unique name over the six X's in Dir itself, so the paths below use the
  // final name.
  ASSERT_NE(::mkdtemp(Dir.data()), nullptr);
  // An empty file, one cut within its first line, and two of 4096 and 5000 bytes; the generated
  // log has 7680, enough for each.
  for (size_t Len : {0u, 10u, 4096u, 5000u}) {
    SCOPED_TRACE(Len);
    const std::string Path = Dir + "/log", Content = LogLines(0, 100).substr(0, Len);
    Spit(Path, Content);
    int Fd = ::open(Path.c_str(), O_RDONLY);
    ASSERT_GE(Fd, 0);
    // Off the start on purpose: a Head read from the current position would lack the first 3
    // bytes. Seeking past the end is allowed, so this works for the empty file too.
    ASSERT_EQ(::lseek(Fd, 3, SEEK_SET), 3);
    ObservedInput O;
    std::string Error;
    ASSERT_TRUE(ObserveOpenFile(Fd, "log", O, Error)) << Error;
    EXPECT_EQ(::lseek(Fd, 0, SEEK_CUR), 3) << "the reader's position is left alone";
    struct stat St;
    // Asks the system by path, so the expected device and inode do not come from the code under
    // test.
    ASSERT_EQ(::stat(Path.c_str(), &St), 0);
    EXPECT_EQ(O.Name, "log");
    EXPECT_EQ(O.Device, uint64_t(St.st_dev));
    EXPECT_EQ(O.Inode, uint64_t(St.st_ino));
    EXPECT_EQ(O.Size, Len);
    EXPECT_EQ(O.Head, Content.substr(0, InputHeadBytes));
    EXPECT_FALSE(O.Standard);
    ::close(Fd);
  }
  std::error_code Ec;
  // With an error code given, a failed removal does not throw and so does not fail the test.
  std::filesystem::remove_all(Dir, Ec);
}

} // namespace
