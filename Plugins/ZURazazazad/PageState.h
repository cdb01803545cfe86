// What the pages share when they read saved state.
#ifndef BREAKOUT_PAGESTATE_H
#define BREAKOUT_PAGESTATE_H

#include "BString.h"

/// Tells, on standard output, that the saved state of page \p Name has a version that this page
/// cannot read and that the page starts empty.
void ReportUnreadableState(const String &Name);

#endif
