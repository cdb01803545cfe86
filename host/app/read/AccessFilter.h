// AccessFilter: which accesses reach the pages: a date range, hosts, URL prefixes, status codes and
// crawlers left out, each counted.
#ifndef BREAKOUT_APP_ACCESSFILTER_H
#define BREAKOUT_APP_ACCESSFILTER_H

#include "read/AccessFields.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace breakout {

/// The words by which a user agent names itself a crawler, in lower case; a user agent that holds
/// one of them in any letter case is a crawler for --exclude-crawlers.
extern const char *const CrawlerWords[];
extern const size_t NumCrawlerWords;

/// The filters of a run, set from the command line, then asked about every access after it is
/// parsed and before any page sees it. Asking is const and touches no shared state, so one filter
/// serves any number of threads. With no filter set, Keep is one test of a flag.
class AccessFilter {
public:
  /// The filter that left an access out, or Kept.
  enum Which { Kept = -1, Since, Until, Host, Url, Status, Crawler, NumFilters };
  /// The option of each filter, for messages and summaries ("--since", ...).
  static const char *OptionOf(Which W);

  /// Each setter reads its option's argument. On a bad argument it returns false with \p Error
  /// naming what is wrong (the caller makes that a usage error) and changes nothing.
  ///
  /// --since DATE: accesses at or after DATE. --until DATE: accesses up to DATE, the whole day
  /// when DATE is a date alone. DATE is ISO 8601 (2015-05-17, 2015-05-17T10:05[:03], with or
  /// without an offset: Z, +02:00, +0200, +02); without an offset it is the wall time as logged,
  /// compared with each access's own time of day, with one it is an instant.
  bool SetSince(std::string_view Date, std::string &Error);
  bool SetUntil(std::string_view Date, std::string &Error);
  /// --exclude-host LIST: comma-separated addresses (192.0.2.7, 2001:db8::1), CIDR ranges
  /// (192.0.2.0/24, 2001:db8::/32) and host names, each of which also leaves out the names that
  /// end in "." and it (example.com: example.com and www.example.com; a leading "." is allowed).
  /// Repeatable: the lists add up. An IPv4 address written as an IPv6 one (::ffff:192.0.2.7)
  /// is that IPv4 address.
  bool AddExcludeHosts(std::string_view List, std::string &Error);
  /// --exclude-url PREFIX: accesses whose URL starts with PREFIX; repeatable.
  bool AddExcludeUrl(std::string_view Prefix, std::string &Error);
  /// --only-status LIST: comma-separated codes and classes (200, 2xx, 30x); accesses whose
  /// status matches none are left out, as is an access without a status. Repeatable.
  bool AddOnlyStatus(std::string_view List, std::string &Error);
  /// --exclude-crawlers: accesses whose user agent holds one of CrawlerWords.
  void SetExcludeCrawlers(bool On);

  /// Whether --since and --until are both set and no access can be in between (--since later
  /// than --until). A bound of the wall time as logged and one of an instant are compared with
  /// room for any offset from UTC, so only a range that is empty whatever the offsets counts.
  bool EmptyDateRange() const;
  /// Whether any filter is set.
  bool Active() const { return Any; }
  /// Whether the filter \p W is set.
  bool IsSet(Which W) const;
  /// The filter that leaves \p F out, in the order of Which, or Kept.
  Which Check(const AccessFields &F) const { return Any ? CheckSet(F) : Kept; }

private:
  struct Net {
    uint8_t Addr[16];
    int Bits; ///< Prefix length over the 128 bits (an IPv4 range is a mapped IPv6 one).
    /// An IPv6 range wider than the mapped addresses (::/0, 2001:db8::/32): it holds no IPv4
    /// client, even one whose mapped form falls in it; ::ffff:0:0/96 and narrower ones do.
    bool V6Only = false;
  };
  Which CheckSet(const AccessFields &F) const;
  bool HostExcluded(std::string_view Host) const;
  bool UpdateAny();

  bool Any = false;
  bool HaveSince = false, HaveUntil = false;
  bool SinceLocal = false, UntilLocal = false; ///< Compared with the wall time as logged.
  long long SinceAt = 0, UntilAt = 0;          ///< Inclusive bounds, seconds.
  std::vector<Net> Nets;
  std::vector<std::string> Names; ///< Lower case, without a leading ".".
  std::vector<std::string> UrlPrefixes;
  std::vector<std::string> Statuses; ///< Three characters each, digits or 'x'.
  bool Crawlers = false;
};

/// What the filters left out in a run, per filter.
struct FilterCounts {
  long long Out[AccessFilter::NumFilters] = {};
  void Add(AccessFilter::Which W) {
    if (W != AccessFilter::Kept)
      ++Out[W];
  }
  long long Total() const {
    long long T = 0;
    for (long long N : Out)
      T += N;
    return T;
  }
};

} // namespace breakout

#endif
