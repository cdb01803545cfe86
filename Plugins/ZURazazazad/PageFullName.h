// The name under which a page's report is filed, composed the same way for every page.
#ifndef BREAKOUT_PAGEFULLNAME_H
#define BREAKOUT_PAGEFULLNAME_H

#include "PagePlugin.h"

/// \p fullName becomes the page's plug-in name, the decimal \p updateFreq and the filter text:
/// the "Filter" setting's text when the table holds a non-null one, else the page's default
/// filter text. Reads "Filter" through the writable lookup, so a table without it gains an entry
/// holding the table's default (null for the host's tables).
void ComposePageFullName(const PagePlugin &Page, VarTable &Params, String &fullName, int updateFreq);

#endif
