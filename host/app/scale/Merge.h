// Merge: state files joined into the state of one run over all of their logs.
#ifndef BREAKOUT_APP_MERGE_H
#define BREAKOUT_APP_MERGE_H

#include "pages/HostFigures.h"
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
  /// does not know), the record of what was read of each input file, the host's figures.
  std::vector<StateRecord> Carried;
  /// The host's figures of every state, counted as this run's (a run over all of their logs).
  HostFigures Figures;
  /// What the figures cover, for index.html.
  FiguresOrigin Origin;
  /// The summary a run over the logs would give: one row per input file the states recorded.
  RunSummary Summary;
};

/// Whether the merge may replace the state file at \p OutPath: when it exists and is none of
/// \p Inputs, it must be a state file (a run never overwrites a file that is damaged or not
/// ours, so neither does a merge). False, with \p Error naming the file, otherwise.
bool CheckMergeTarget(const std::string &OutPath, const std::vector<std::string> &Inputs,
                      std::string &Error);

/// Reads the state files \p Inputs in the order given and merges them into \p Pages and \p Out,
/// as one run over all of their logs from no state would hold them: for every page of \p Pages,
/// the first input that holds its record is loaded (LoadState) and every later one is merged on
/// top (MergeState); the host's figures are loaded from each and merged in order; the records of
/// what was read of each input file are kept in input order, a later record of the same file
/// replacing an earlier one; any other record is carried as it is when one input holds it.
/// \p HaveState says whether the merge is saved (the "All in the state" column of index.html).
/// False, with \p Error "FILE: reason" (naming the page too for a page's record), when an input
/// cannot be read, is damaged or not a state file, holds a record that its page cannot take in,
/// or shares with another input a record that cannot be merged (naming both files); the pages
/// then hold part of the merge, so nothing may be written from them. Holds one input's records
/// at a time besides the merge.
bool MergeStates(const std::vector<std::string> &Inputs, PageSet &Pages, bool HaveState,
                 MergedState &Out, std::string &Error);

} // namespace breakout

#endif
