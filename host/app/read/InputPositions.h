// InputPositions: what the state remembers of every input file it read, and the choice, for a
// later run over a file, between reading on from there and reading from the beginning.
#ifndef BREAKOUT_APP_INPUTPOSITIONS_H
#define BREAKOUT_APP_INPUTPOSITIONS_H

// An input's content is its bytes as the lines are read from them: for a compressed file the
// decompressed bytes. Every offset below counts content bytes, so a file that rotation
// compresses is skipped as far as it was read as a plain file.
//
// A run reads every file up to its last complete line: a last line without its "\n" (the server
// is still writing it) is neither counted nor recorded, and the next run reads it whole. A
// compressed file is complete, so there the last line counts with or without its "\n".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace breakout {

/// The name of the state's record of what was read of each input (a record of the command's
/// own, EncodePositions below).
inline const char *InputPositionsRecordName() { return "InputPositions"; }

/// How many bytes of an input's start its fingerprint covers at most.
constexpr size_t InputHeadBytes = 4096;

/// The fingerprints' hash: a fixed 64-bit function of the bytes, the same on every machine and
/// in every version (it is stored). Not a cryptographic hash.
uint64_t InputHash(std::string_view Bytes);

/// What was read of one input file, as the state keeps it.
struct InputPosition {
  std::string Name;          ///< The input as it was named when last read (for messages).
  uint64_t Device = 0;       ///< Its identity: st_dev and st_ino.
  uint64_t Inode = 0;
  uint64_t Size = 0;         ///< Its size on disk then.
  bool Compressed = false;   ///< Its content was decompressed.
  uint64_t Offset = 0;       ///< Content bytes read: the end of the last complete line read.
  uint64_t Lines = 0;        ///< Lines read from its start up to Offset.
  uint32_t HeadLength = 0;   ///< Content bytes the head fingerprint covers (<= InputHeadBytes).
  uint64_t HeadHash = 0;     ///< InputHash of those bytes.
  uint64_t LastLineOffset = 0; ///< Where the last line read starts.
  uint64_t LastLineHash = 0;   ///< InputHash of that line's text, without "\n" and a "\r" before it.
  /// The file may still have been written to after it was read: a plain file of the last run
  /// that no other file of that run was rotated from (see PlanRun). Never set on a record
  /// carried from an earlier run.
  bool Live = false;

  bool operator==(const InputPosition &O) const;
};

/// What a run sees of an input before it reads it.
struct ObservedInput {
  std::string Name;
  bool Standard = false;   ///< Standard input: never skipped, never recorded.
  bool Compressed = false; ///< Its content is decompressed as it is read.
  uint64_t Device = 0, Inode = 0;
  uint64_t Size = 0;       ///< On disk.
  int64_t ModifiedNs = 0;  ///< When it was last written (st_mtim, in nanoseconds).
  std::string Head;        ///< The first min(InputHeadBytes, content length) content bytes.
  /// The hash of the head's first HashedLength bytes, once asked for (matching it against
  /// every record hashes it once, not once per record).
  mutable uint32_t HashedLength = UINT32_MAX;
  mutable uint64_t Hashed = 0;
};

/// Fills \p Out from the open plain file \p Fd (whose file position it leaves alone) named
/// \p Name: identity, size and the head, read with pread. False with \p Error "NAME: why" on a
/// failed fstat or read. A compressed input's head comes from its decompressor instead: the
/// caller sets Compressed and Head itself.
bool ObserveOpenFile(int Fd, const std::string &Name, ObservedInput &Out, std::string &Error);

/// How a run reads one input.
struct ResumePlan {
  enum class Why {
    NoRecord,     ///< Nothing recorded matches: a new file, read whole.
    Standard,     ///< Standard input, read whole.
    Reread,       ///< --reread: read whole.
    Empty,        ///< No content yet: nothing to read, nothing to skip.
    Same,         ///< The same file (same name and identity), maybe grown: read on.
    Renamed,      ///< The same file under another name (rotation): read on.
    Matched,      ///< Another file whose start is that of a recorded one (a compressed or
                  ///< copied rotation): read on as far as that one was read.
    Shorter,      ///< The recorded file is shorter than what was read of it: read whole.
    StartChanged, ///< The recorded file's start is not what was read: read whole.
    Contained,    ///< Another file whose start is that of a record read further than this file
                  ///< reaches (an older copy): every line of it was counted; nothing is read.
    Duplicate     ///< The same file as an input named before it in the run: not read again.
  };
  Why Reason = Why::NoRecord;
  /// Whether the input is read on from a recorded position (Same, Renamed, Matched).
  bool Resume = false;
  /// The record continued (Resume), or the record of this file found changed (Shorter,
  /// StartChanged); -1 for none.
  int Record = -1;
  /// When resuming: the content bytes to pass over (up to the start of the recorded last line,
  /// which is then read and checked with IsRecordedLastLine, and not counted) ...
  uint64_t SkipBytes = 0;
  /// ... and the lines reported as skipped, the last line included; line numbers in messages
  /// go on from there.
  uint64_t SkipLines = 0;
};

/// The plan for \p Input, given the records of the state (and of the inputs this run has read
/// so far, so that a file named twice is read once) and whether --reread is on. Pure: no file is
/// touched. In order: the record with the input's identity when the input's start still matches
/// it and it is not shorter than what was read; else the record whose head fingerprint the
/// input's start matches (the one read furthest when several do) and that the input is not
/// shorter than; else, when a record has the input's identity, Shorter or StartChanged; else,
/// when the input starts as a record says but is shorter than what was read of it, Contained;
/// else NoRecord (Empty for an input with no content).
ResumePlan PlanInput(const std::vector<InputPosition> &Records, const ObservedInput &Input,
                     bool Reread);

/// The message a plan calls for on standard error, "" for none: "access.log: shorter than when
/// it was last read; read from the beginning", "access.log: its start changed since it was
/// last read; read from the beginning" (when the record \p Record is Live, followed by ", and no
/// file named goes on from its line 60, where the last run stopped: lines written to it after
/// that are not counted (copied by rotation? name the copy as well)") and, for Contained,
/// "old.log: holds only lines counted already (access.log, read up to line 60); not read".
std::string PlanMessage(const ResumePlan &Plan, const ObservedInput &Input,
                        const InputPosition *Record = nullptr);

/// The plan of one input within the plan of a run.
struct InputPlan {
  /// Against the state's records alone; for Duplicate, Record is the earlier input's index.
  ResumePlan Plan;
  /// A plain file that another input of the run was rotated from: named like it with something
  /// after (access.log.1, access.log-20250101 beside access.log), and not written after it. Its
  /// record is not Live.
  bool Rotated = false;
};

/// The plan of a whole run, made from every input before any is read.
struct RunPlan {
  std::vector<InputPlan> Inputs; ///< One per input, in order.
  /// Per record of the state: how many inputs start as it does (hold its content).
  std::vector<uint32_t> Holders;
  /// The records of the state whose rest may be lost: Live (the file was the one being written
  /// when the last run read it), and no input of this run starts as it does, so whatever was
  /// written to it after that run was rotated away or is in a file not named. Not a record
  /// that an input's plan finds changed (Shorter, StartChanged: its message says it). Empty
  /// with --reread.
  std::vector<size_t> Lost;
};

/// Plans a run over \p Inputs (in the order named) against the state's records \p Old. Pure.
/// Each input is matched against every record (PlanInput), never hidden by what another input
/// is; an input that is the same file as an earlier one (the same identity, or a copy: the same
/// kind, size and start) is a Duplicate of it. A change of the file at a record's identity
/// (StartChanged, Shorter) is no change when IsNewFile: the input is then a new file (NoRecord,
/// or Empty).
RunPlan PlanRun(const std::vector<InputPosition> &Old, const std::vector<ObservedInput> &Inputs,
                bool Reread);

/// Whether \p Input starts as the record \p R says its file started (it holds R's content, as
/// far as the fingerprint tells). Never for a record of no lines.
bool HoldsContent(const InputPosition &R, const ObservedInput &Input);

/// Whether \p Plan (Shorter or StartChanged, its Record one of \p Old) found a new file at the
/// record's identity rather than that file changed: the record's file was not the one being
/// written (not Live: a rotated file, whose freed inode a new file got), the input has another
/// name than the record (the inode of a file since rotated away, used again), or another input
/// holds the record's content (copied by rotation). Such an input is read whole without a word;
/// what became of the record's own content is PlanRun's Lost.
bool IsNewFile(const RunPlan &Run, const std::vector<InputPosition> &Old, const ResumePlan &Plan,
               const ObservedInput &Input);

/// The plan for \p Input read as a new file, whole: NoRecord, or Empty when it has no content.
ResumePlan NewFilePlan(const ObservedInput &Input);

/// The message for a Lost record: "access.log: read up to line 60 by the last run, and no file
/// named goes on from there: lines written to it since are not counted; name it, or the file it
/// was rotated to, as well (access.log* takes every rotated one)". \p RotatedNamed: files named
/// after it (access.log.1, access.log-20150517.gz) are among the inputs; then none of them holds
/// those lines, and the message says that the rotation removed the file before this run.
std::string LostMessage(const InputPosition &R, bool RotatedNamed = false);

/// Whether one of \p Inputs is named as a file rotated from \p R's (its name, however the
/// folder is written, and more).
bool NamesRotatedOf(const InputPosition &R, const std::vector<ObservedInput> &Inputs);

/// The message for an input that is a Duplicate of \p First: "./access.log: the same file as
/// access.log; read once".
std::string DuplicateMessage(const ObservedInput &Input, const ObservedInput &First);

/// Whether \p Line, read right after skipping to Record.LastLineOffset, is the recorded last line:
/// its text hashes to LastLineHash and the content position after it (its line end included) is
/// Record.Offset. When it is not, the input must be read again from the beginning.
bool IsRecordedLastLine(const InputPosition &Record, std::string_view Line,
                        uint64_t PositionAfterLine);

/// The record of an input read up to \p Offset (the end of its last complete line), holding
/// \p Lines lines from its start, the last of them \p LastLine starting at \p LastLineOffset.
InputPosition PositionAfterReading(const ObservedInput &Input, uint64_t Offset, uint64_t Lines,
                                   uint64_t LastLineOffset, std::string_view LastLine);

/// Follows the reading of one input and gives its record at the end. Fed per batch of counted
/// lines, so that only the last line of each batch is hashed.
class PositionTracker {
public:
  /// Reading of \p Input begins: from the start (\p Resumed null), or after the recorded last
  /// line of \p Resumed was read and checked (IsRecordedLastLine), that record's lines counted.
  PositionTracker(const ObservedInput &Input, const InputPosition *Resumed);
  /// \p Count more complete lines were counted, the last of them \p LastText (without its line
  /// end), starting at content offset \p LastStart; the content position after it is \p End.
  void Counted(uint64_t Count, std::string_view LastText, uint64_t LastStart, uint64_t End);
  /// The input's record now: what the state keeps once the run succeeds.
  InputPosition Record() const { return R; }

private:
  InputPosition R;
};

/// The records of the new state: \p ThisRun (one per file read, a later one for the same
/// identity replacing an earlier one), then the records of \p Old of other content (another
/// fingerprint of the start than every record of ThisRun), the most recent first, at most
/// \p MaxCarried of them, none Live (rotated files that were not named this time stay
/// recognisable for a while, and the list never grows without bound). A record of Old with the
/// identity of one of ThisRun but other content stays: the inode was used again, and the
/// content it held may yet be named.
std::vector<InputPosition> MergePositions(const std::vector<InputPosition> &Old,
                                          const std::vector<InputPosition> &ThisRun,
                                          size_t MaxCarried = 64);

/// The records as a blob the state file carries:
///
///   u32  version (2)
///   u32  record count
///   each u32 name length, name bytes, u64 device, u64 inode, u64 size, u8 flags (1: compressed,
///        2: live),
///        u64 offset, u64 lines, u32 head length, u64 head hash, u64 last line offset,
///        u64 last line hash
///
/// little-endian throughout.
std::string EncodePositions(const std::vector<InputPosition> &Records);

/// Reads a blob of EncodePositions into \p Out, or of version 1 (the same layout, without the
/// live flag: its records are read as not Live). Every length is checked against the bytes left
/// before anything is allocated. False, with \p Error saying what is wrong, for a blob that is
/// cut short, has bytes left over, an unknown version or flag, or a record that contradicts
/// itself (a head longer than InputHeadBytes, a last line that does not end before Offset).
bool DecodePositions(std::string_view Blob, std::vector<InputPosition> &Out, std::string &Error);

} // namespace breakout

#endif
