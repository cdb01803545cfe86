// StateIn: the saved state handed to the pages before the logs are read.
#ifndef BREAKOUT_APP_STATEIN_H
#define BREAKOUT_APP_STATEIN_H

#include "state/StateFile.h"

#include <string>
#include <vector>

class PagePlugin;

namespace breakout {

class HostFigures;
struct PageSet;

/// Reads the state file at \p Path (nothing when it does not exist) and gives each page of
/// \p Pages its own record; every other record (of pages that do not run, and the command's own
/// records, see FindHostRecord) goes to \p Carried, as it was.
/// A page that cannot read its record (it says so on standard output, which is passed on, or
/// leaves the stream failed or unfinished) is marked UnreadState. False, with \p Error naming the
/// file, when the file is damaged or not ours; it is then left as it is.
bool LoadState(const std::string &Path, PageSet &Pages, std::vector<StateRecord> &Carried,
               std::string &Error);

/// Hands the saved state \p Blob to \p Page: to LoadState, which replaces its records, or, when
/// \p Merge, to MergeState, which adds to them. What the page says on standard output (its
/// version message) is passed on there and kept in \p Said. True when the page took the whole
/// blob in; false when it said something, left the stream failed or unfinished, or (MergeState)
/// returned 0.
bool GiveSavedState(PagePlugin &Page, std::string Blob, bool Merge, std::string &Said);

/// What LoadHostFigures found.
enum class FiguresLoad {
  Loaded,  ///< The figures of all that the state holds.
  NoState, ///< No state file yet: the figures start with this run.
  Missing, ///< A state without the host's figures (written by an earlier version).
  Damaged, ///< A figures record that cannot be read; \p Error of LoadHostFigures says why.
};

/// Loads the command's own record of its figures (HostFigures::RecordName) from \p Carried,
/// what LoadState left of the state file at \p Path, into \p Figures. The record stays in
/// \p Carried; the next save replaces it. A record that cannot be read leaves \p Figures empty
/// and \p Error saying why.
FiguresLoad LoadHostFigures(const std::string &Path, const std::vector<StateRecord> &Carried,
                            HostFigures &Figures, std::string &Error);

} // namespace breakout

#endif
