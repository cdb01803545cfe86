// RunSummary: what a run read, skipped and left out, as the summary line and index.html tell it.
#ifndef BREAKOUT_APP_RUNSUMMARY_H
#define BREAKOUT_APP_RUNSUMMARY_H

#include "read/AccessFilter.h"

#include <string>
#include <vector>

namespace breakout {

/// What index.html tells about one input.
struct InputSummary {
  std::string Name; ///< As given on the command line ("-" is standard input).
  long long Lines = 0;
  /// Lines skipped; -1 when not known (a merged state that read several files does not say
  /// which of them its skipped lines were in), shown as "-".
  long long Skipped = 0;
  /// Lines passed over as read by an earlier run (the state's record of the input).
  long long AlreadyCounted = 0;
};

/// What index.html tells about the run.
struct RunSummary {
  std::vector<InputSummary> Inputs;
  long long Lines = 0;
  long long Accesses = 0;
  long long Skipped = 0;
  bool HaveDates = false;
  /// The earliest and latest access as logged (by the time of day that the log wrote, each at
  /// its own UTC offset, in minutes).
  long long FirstSeconds = 0, LastSeconds = 0;
  int FirstOffset = 0, LastOffset = 0;
  /// Lines of all inputs passed over as read by an earlier run.
  long long AlreadyCounted = 0;
  /// The run wrote no report and no state (BREAKOUT_NO_REPORTS).
  bool NothingWritten = false;

  // The filters of the run.
  bool Filtering = false; ///< Whether any filter was set; the counts below are shown only then.
  bool FilterSet[AccessFilter::NumFilters] = {}; ///< Which filters were set.
  FilterCounts Filtered; ///< The accesses each filter left out (not in Accesses).
};

} // namespace breakout

#endif
