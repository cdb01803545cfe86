// StateIn: the saved state handed to the pages before the logs are read.
#ifndef BREAKOUT_APP_STATEIN_H
#define BREAKOUT_APP_STATEIN_H

#include "StateFile.h"

#include <string>
#include <vector>

namespace breakout {

struct PageSet;

/// Reads the state file at \p Path (nothing when it does not exist) and gives each page of
/// \p Pages its own record; every other record (of pages that do not run, and the command's own
/// records, see FindHostRecord) goes to \p Carried, as it was.
/// A page that cannot read its record (it says so on standard output, which is passed on, or
/// leaves the stream failed or unfinished) is marked UnreadState. False, with \p Error naming the
/// file, when the file is damaged or not ours; it is then left as it is.
bool LoadState(const std::string &Path, PageSet &Pages, std::vector<StateRecord> &Carried,
               std::string &Error);

} // namespace breakout

#endif
