// UrlBudget: the bound on what one URL may cost the pages.
#include "read/UrlBudget.h"

#include <cstring>

namespace breakout {

// Estimates what a URL costs from its length and slashes, and compares that with a budget that
// grows with its length. Both scans hop from slash to slash with memchr, so the work stays linear.
// UrlWithinBudget counts slashes first and sums prefixes only for deep URLs.
const char *const UrlTooDeepReason =
    "URL too deep: more than 31 directories, whose prefixes would cost the pages more than 32 "
    "times its length plus 32 KiB";

size_t UrlPrefixBytes(std::string_view URL) {
  size_t Sum = URL.size();
  const char *Begin = URL.data(), *End = Begin + URL.size();
  for (const char *P = Begin; P < End;) {
    const void *Slash = std::memchr(P, '/', static_cast<size_t>(End - P));
    if (!Slash)
      break;
    const char *S = static_cast<const char *>(Slash);
    // Adds the length before this slash: "/a/b" gives 4 + 0 + 2 = 6.
    Sum += static_cast<size_t>(S - Begin);
    P = S + 1;
  }
  return Sum;
}

size_t UrlDirectories(std::string_view URL) {
  size_t N = 0;
  const char *P = URL.data(), *End = P + URL.size();
  while (P < End) {
    const void *Slash = std::memchr(P, '/', static_cast<size_t>(End - P));
    if (!Slash)
      break;
    ++N;
    P = static_cast<const char *>(Slash) + 1;
  }
  return N;
}

size_t UrlCostBytes(std::string_view URL) {
  return UrlPrefixBytes(URL) + DirectoryEntryBytes * UrlDirectories(URL);
}

bool UrlWithinBudget(std::string_view URL) {
  // The cheap test first: at most 31 slashes always passes (see UrlBudgetBytes).
  const size_t Slashes = UrlDirectories(URL);
  if (Slashes <= 31)
    return true;
  // A 100-byte URL with 40 slashes fails: its directories alone cost 40960, over the budget of
  // 35968.
  return UrlPrefixBytes(URL) + DirectoryEntryBytes * Slashes <= UrlBudgetBytes(URL.size());
}

} // namespace breakout
