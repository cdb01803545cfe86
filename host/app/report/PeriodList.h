// PeriodList: the index.html of a report folder cut into periods: every period newest first,
// with its totals and a link to its own report, and a chart over all of them.
#ifndef BREAKOUT_APP_PERIODLIST_H
#define BREAKOUT_APP_PERIODLIST_H

#include "state/PeriodIndex.h"

#include <ostream>

namespace breakout {

/// Writes the document: \p Index's periods (their folders are named by their keys), the newest
/// first; \p Generated the time the figures were made (epoch seconds), said once.
void WritePeriodList(std::ostream &O, const PeriodIndex &Index, long long Generated);

/// Writes \p Dir/index.html, the list of \p Index's periods, and puts it in place.
bool PublishPeriodList(const std::string &Dir, const PeriodIndex &Index, std::string &Error);

} // namespace breakout

#endif
