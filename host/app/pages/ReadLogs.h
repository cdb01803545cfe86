// ReadLogs: the logs of the run, line by line, into the pages.
#ifndef BREAKOUT_APP_READLOGS_H
#define BREAKOUT_APP_READLOGS_H

#include "read/AccessFields.h"
#include "read/InputPositions.h"
#include "common/Config.h"
#include "common/Period.h"
#include "pages/FigureFeed.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class AccessFormatPlugin;

namespace breakout {

class Console;
struct FigureTotals;
class HostFigures;
struct PageSet;
struct ParsedLine;
struct RunSummary;
class TextPool;

/// Checks that every named log can be opened before anything is read, and adds up the sizes of
/// the regular files into \p Total (0 when a size cannot be known). Pipes and standard input are
/// not opened here, so nothing is taken from them. False, with \p Error naming the log, when one
/// cannot be opened.
bool CheckInputs(const std::vector<std::string> &Inputs, uint64_t &Total, std::string &Error);

/// Reads every log of \p Cfg in order, shows each access to every page of \p Pages and counts
/// the lines, the accesses, the skipped lines and the first and last date into \p Summary. The
/// pages are shown the accesses on this thread, or (Cfg.Jobs, PlanWorkers) by threads of their
/// own with instances of their own, whose records are joined into \p Pages before it returns. A
/// line that does not parse is skipped: the first WarningsShown(Cfg) of the run are said on \p Con
/// as "FILE:LINE: reason", the rest only counted. Every access and every input's lines are counted
/// into \p Figures too, the host's own figures. \p TotalBytes (from CheckInputs) drives the
/// progress line. False, with \p Error naming the input, when a log cannot be opened or read to its
/// end; the pages have then seen part of the logs, so nothing may be written from them.
bool ReadLogs(const Config &Cfg, uint64_t TotalBytes, PageSet &Pages, Console &Con,
              RunSummary &Summary, HostFigures &Figures, std::string &Error,
              struct InputRecords *Records = nullptr, struct PeriodReading *Periods = nullptr);

/// A read whose accesses are kept apart by period (--period): the pages of each period get only
/// its accesses, the host's figures of each period only its lines. Given to ReadLogs, which
/// leaves the pages and the figures it is given as they are and counts into these instead.
struct PeriodReading {
  explicit PeriodReading(PeriodKind K) : Keys(K) {}
  PeriodKeys Keys;       ///< The periods the run's accesses fell in, numbered as first met.
  PeriodFigures Figures; ///< This run's figures of each, by number.
  /// Called once every line is read, with the periods met (Keys.Keys()): the pages that each
  /// period's records go into, by number (its state loaded into them). False with the error.
  std::function<bool(std::vector<PageSet *> &, std::string &)> PagesOfPeriods;
};

/// What the state recorded of the inputs, for ReadLogs to read each line once. The run is
/// planned before anything is read (PlanRun): every regular file is looked at, and matched by
/// its content's start against every record. With records, a file that a record matches is read
/// on from where it was read (unless --reread), the lines passed over are counted in the summary
/// as already counted, a plain file's last line that lacks its line end is left for the next run
/// (its bytes too), and every regular file read gets a record in ThisRun in place of the records
/// it went on from. With or without records, a file named twice (the same identity, or a copy)
/// is read once, and a file that begins with the lines of one read before it in the run is read
/// on from there. Records whose file may have had lines that no input holds are said on the
/// console before reading (LostMessage). Standard input and pipes are read whole and not
/// recorded.
/// Between batches of lines ReadLogs looks at StopRequested() and returns false with \p Error
/// "stopped by SIG..." when a stop signal arrived.
struct InputRecords {
  std::vector<InputPosition> Old;     ///< What the state recorded.
  std::vector<InputPosition> ThisRun; ///< What this run read, one record per file read.
};

/// The earliest and the latest access of \p Run (the totals of the host's figures), with the UTC
/// offsets they were logged with, as the summary of a run tells them.
void SummaryDates(const FigureTotals &Run, RunSummary &Summary);

/// Fills the access record \p A from one parsed line: texts through \p Pool (so equal texts
/// share one chunk), the URL cut at its first "?" when \p NoQuery, the domain from the host, the
/// date, and the bytes clamped to the int range. Allocates nothing when every text is pooled.
/// The same as PrepareAccess and then FillAccess of the prepared fields (AccessFields.h).
void FillAccess(const ParsedLine &P, bool NoQuery, TextPool &Pool, AccessFormatPlugin &A);

} // namespace breakout

#endif
