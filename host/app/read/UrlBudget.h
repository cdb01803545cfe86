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

/// What one directory of a URL costs the pages besides its text: the path page's entry (in the
/// table of each thread that counts it and in the run's own), its row of the report, the
/// outline's row. Measured at about a KiB.
constexpr size_t DirectoryEntryBytes = 1024;

/// The number of directory prefixes of \p URL: the slashes in it.
size_t UrlDirectories(std::string_view URL);

/// What \p URL costs the pages: UrlPrefixBytes plus DirectoryEntryBytes per directory.
size_t UrlCostBytes(std::string_view URL);

/// The most a URL of \p Length bytes may cost: 32 times its length plus 32 KiB, so that every
/// URL with at most 31 slashes is within it whatever its length (each prefix is shorter than
/// the URL), while a URL of a few hundred bytes and hundreds of directories is not.
constexpr size_t UrlBudgetBytes(size_t Length) { return 32 * (Length + DirectoryEntryBytes); }

/// Whether \p URL may be counted: UrlCostBytes(URL) <= UrlBudgetBytes(its length). Linear in the
/// URL's length. A URL outside the budget is skipped as a bad line, with UrlTooDeepReason.
bool UrlWithinBudget(std::string_view URL);

/// The reason given for a URL outside the budget.
extern const char *const UrlTooDeepReason;

} // namespace breakout

#endif
