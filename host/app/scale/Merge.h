// Merge: state files joined into the state of one run over all of their logs.
#ifndef BREAKOUT_APP_MERGE_H
#define BREAKOUT_APP_MERGE_H

#include "pages/HostFigures.h"
#include "state/PeriodIndex.h"
#include "read/InputPositions.h"
#include "report/ReportFolder.h"
#include "report/ReportWriter.h"
#include "state/StateFile.h"

#include <string>
#include <vector>

namespace breakout {

struct PageSet;

/// What a merge gives besides the pages' records, which it leaves in the pages.
struct MergedState {
  /// The records written after the pages' own, in the order a run writes them: the records
  /// carried as they were (of pages that do not run, or of the command's own that this program
  /// does not know), the record of what was read of each input file, the host's figures (but
  /// for a merge that leaves pages out: MergeScope).
  std::vector<StateRecord> Carried;
  /// The host's figures of every state, counted as this run's (a run over all of their logs).
  HostFigures Figures;
  /// What the figures cover, for index.html.
  FiguresOrigin Origin;
  /// The summary a run over the logs would give: one row per input file the states recorded.
  RunSummary Summary;
  /// What the merge says on standard error before its last line (unless --quiet), each a
  /// message "FILE: ..." without "breakout: ".
  std::vector<std::string> Notes;
  /// Per input: its record of periods, when it was made with --period (the record is not carried:
  /// such inputs are indexes, merged period by period by the caller); Kind All for the others.
  std::vector<PeriodIndex> Periods;
  /// Per input: the lines and the accesses its host's figures count (0 and 0 without figures).
  std::vector<std::pair<uint64_t, uint64_t>> InputTotals;
};

/// What a merge may leave out.
struct MergeScope {
  /// The pages whose records are left out of every input: never inflated, never loaded, never
  /// carried (read through the file's checksum only, see ReadStateFile with a RecordSkip).
  std::vector<std::string> LeaveOut;
  /// A merge that writes no state (the reduce without --state): the host's figures, which take
  /// long to save at many clients, are not saved. A merge that leaves pages out and writes a
  /// state streams their records into it from the inputs, and saves the others as for any state.
  bool NoState = false;
};

/// Whether records \p A and \p B, of two states, count some lines of one file both. A record
/// covers the content bytes [0, Offset) of the file whose start it fingerprints, so two records
/// with lines and the same fingerprint (HeadLength and HeadHash: the first InputHeadBytes content
/// bytes, or the whole content of a shorter file) overlap, whatever the files' names, devices,
/// inodes or compression: a file renamed, compressed or copied after one state read it is the
/// same content. A record without lines covers nothing. A file read while shorter than
/// InputHeadBytes and read again once longer has two different fingerprints: such an overlap is
/// not seen.
bool SameLinesCounted(const InputPosition &A, const InputPosition &B);

/// Whether the merge may replace the state file at \p OutPath: when it exists and is none of
/// \p Inputs, it must be a state file (a run never overwrites a file that is damaged or not
/// ours, so neither does a merge). False, with \p Error naming the file, otherwise. The file is
/// read through the file's checksum, its records passed over (ReadStateFile with a RecordSkip):
/// memory is about 1 MiB whatever its size.
bool CheckMergeTarget(const std::string &OutPath, const std::vector<std::string> &Inputs,
                      std::string &Error);

/// Reads the state files \p Inputs in the order given and merges them into \p Pages and \p Out,
/// as one run over all of their logs from no state would hold them: for every page of \p Pages,
/// the first input that holds its record is loaded (LoadState) and every later one is merged on
/// top (MergeState); the host's figures are loaded from each and merged in order; every input's
/// records of what it read of each file are kept, in input order (records of two inputs with one
/// device and inode are of two files: the same content in two inputs is refused, below); any
/// other record is carried as it is when one input holds it.
/// \p OutPath is the state the merge is saved to, "" for none (the "All in the state" column of
/// index.html, and the hint of the message below when it is one of the inputs).
///
/// Every line is counted once: an input named twice (the same file, however spelt) is refused,
/// and so is an input that read lines of a file that an earlier input read too (see
/// SameLinesCounted), which is what a state merged into OUT before and merged again looks like.
/// Lines of which a state keeps no record (read from standard input) cannot be checked; an input
/// with lines and no record of a file at all gets a note in Out.Notes.
///
/// False, with \p Error "FILE: reason" (naming the page too for a page's record), when an input
/// cannot be read, is damaged or not a state file, holds a record that its page cannot take in,
/// shares with another input a record that cannot be merged (naming both files), or would count
/// lines twice (naming both states and the file); the pages then hold part of the merge, so
/// nothing may be written from them. Holds one input's records at a time besides the merge.
bool MergeStates(const std::vector<std::string> &Inputs, const std::string &OutPath, PageSet &Pages,
                 MergedState &Out, std::string &Error);
/// MergeStates within \p Scope.
bool MergeStates(const std::vector<std::string> &Inputs, const std::string &OutPath, PageSet &Pages,
                 MergedState &Out, std::string &Error, const MergeScope &Scope);

} // namespace breakout

#endif
