// UrlBudget: the bound on what one URL may cost the pages, so a crafted URL cannot make a run
// use memory out of all proportion to its log.
#ifndef BREAKOUT_APP_URLBUDGET_H
#define BREAKOUT_APP_URLBUDGET_H

#include <cstddef>
#include <string_view>

namespace breakout {

/// The pages keep a URL under itself and under every directory prefix of it, and the outline
/// draws a row per directory, so a URL costs about the sum of the lengths of its prefixes: depth
/// times length. An ordinary URL costs a few times its length; a URL thousands of directories
/// deep costs megabytes per log line.
size_t UrlPrefixBytes(std::string_view URL);

/// Whether \p URL may be counted: its prefixes add up to at most 64 KiB plus 64 times its own
/// length. Linear in the URL's length. A URL outside the budget is skipped as a bad line.
bool UrlWithinBudget(std::string_view URL);

/// The reason given for a URL outside the budget.
extern const char *const UrlTooDeepReason;

} // namespace breakout

#endif
