// UrlBudget: the bound on what one URL may cost the pages.
#include "read/UrlBudget.h"

#include <cstring>

namespace breakout {

const char *const UrlTooDeepReason =
    "URL too deep: its directory prefixes would add up to more than 64 times its length";

size_t UrlPrefixBytes(std::string_view URL) {
  size_t Sum = URL.size();
  const char *Begin = URL.data(), *End = Begin + URL.size();
  for (const char *P = Begin; P < End;) {
    const void *Slash = std::memchr(P, '/', static_cast<size_t>(End - P));
    if (!Slash)
      break;
    const char *S = static_cast<const char *>(Slash);
    Sum += static_cast<size_t>(S - Begin);
    P = S + 1;
  }
  return Sum;
}

bool UrlWithinBudget(std::string_view URL) {
  return UrlPrefixBytes(URL) <= (size_t(64) << 10) + 64 * URL.size();
}

} // namespace breakout
