// AccessFields: the texts of one access line as the pages see them, prepared ahead of the pages.
#ifndef BREAKOUT_APP_ACCESSFIELDS_H
#define BREAKOUT_APP_ACCESSFIELDS_H

#include <cstdint>
#include <string_view>

class AccessFormatPlugin;

namespace breakout {

struct ParsedLine;
class TextPool;

/// The client domain of \p Host: its last dot-separated label when the host holds a letter and
/// is not an IPv6 address, else the empty text. A trailing dot is ignored.
std::string_view DomainOf(std::string_view Host);

/// What FillAccess needs of one parsed line: every text of the access record, each with its
/// TextPool hash, and the numbers. Views point where the parsed line's views pointed. Holds no
/// String, so it can be made on any thread.
struct AccessFields {
  enum Text { Host, Auth, RetType, URL, Protocol, Domain, Referrer, Browser, VHost, NumTexts };
  std::string_view Texts[NumTexts];
  uint64_t Hashes[NumTexts];
  long long EpochSeconds = 0;
  int OffsetMinutes = 0;
  long long Length = 0; ///< The byte count as logged; a negative one is 0.
  /// The bytes at the start of the URL text that are its virtual host (--vhost-prefix), not
  /// part of the URL as logged.
  uint32_t URLPrefixBytes = 0;
  /// The request's method ("GET"), which the access record does not hold: only the host's
  /// figures count it.
  std::string_view Method;
};

/// Fills \p F from one parsed line: the URL cut at its first "?" when \p NoQuery, the domain from
/// the host, the byte count as logged, and the hash of every text. Touches no shared state.
void PrepareAccess(const ParsedLine &P, bool NoQuery, AccessFields &F);

/// Asks for the pool's memory that FillAccess of \p F will look at (a hint that changes nothing).
void PrefetchAccess(const AccessFields &F, const TextPool &Pool);

/// Fills the access record \p A from prepared fields: every text through \p Pool (so equal texts
/// share one chunk), except that a text equal to what the record already holds is kept as it is;
/// then the date and the byte count. Allocates nothing when every text is pooled.
void FillAccess(const AccessFields &F, TextPool &Pool, AccessFormatPlugin &A);

} // namespace breakout

#endif
