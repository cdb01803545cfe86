// Period: which report period an access belongs to (its day, ISO week, month or year as logged),
// and the names of the periods.
#ifndef BREAKOUT_APP_PERIOD_H
#define BREAKOUT_APP_PERIOD_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace breakout {

/// --period: how the accesses are cut into reports of their own.
enum class PeriodKind : uint8_t { All = 0, Day = 1, Week = 2, Month = 3, Year = 4 };

/// "all", "day", "week", "month" or "year".
const char *PeriodName(PeriodKind K);
/// Reads one of those names; false for any other text.
bool ParsePeriod(std::string_view Text, PeriodKind &K);
/// The update frequency the pages of a period are given, in days (part of their report names):
/// 0 for all, 1 a day, 7 a week, 30 a month, 365 a year.
int PeriodUpdateFreq(PeriodKind K);

/// One period: its first and its last second of wall time as logged (the instant plus the
/// logged offset, counted from 1970-01-01 00:00), and its name.
struct PeriodSpan {
  long long Start = 0, End = 0; ///< [Start, End)
  std::string Key;              ///< "2015-05-17", "2015-W20", "2015-05", "2015"; "all"
};

/// The period of kind \p K that holds the wall time \p LocalSeconds (an access's epoch seconds
/// plus its offset). Named by the period's start: the day, the ISO week ("2015-W20": the week
/// from Monday that holds the year's first Thursday is week 1), the month or the year.
PeriodSpan PeriodOf(PeriodKind K, long long LocalSeconds);

/// Whether \p Key is the name of a period of kind \p K (as PeriodOf names them): what names of
/// files and folders may be taken for a period's.
bool IsPeriodKey(PeriodKind K, std::string_view Key);

/// PeriodKeys - the periods the accesses of a run fell in, numbered in the order first met.
/// Safe for several threads; each keeps a Cache of the period it met last, so that asking costs
/// a comparison while the log stays in one period.
class PeriodKeys {
public:
  explicit PeriodKeys(PeriodKind K) : Kind(K) {}
  struct Cache {
    long long Start = 1, End = 0; ///< Empty: no period yet.
    uint32_t Index = 0;
  };
  /// The number of the period of an access at \p EpochSeconds logged with \p OffsetMinutes.
  uint32_t IndexOf(long long EpochSeconds, int OffsetMinutes, Cache &C) {
    const long long Local = EpochSeconds + (long long)OffsetMinutes * 60;
    if (Local >= C.Start && Local < C.End)
      return C.Index;
    return Find(Local, C);
  }
  /// The names of the periods met, by number.
  std::vector<std::string> Keys() const;
  PeriodKind KindOf() const { return Kind; }

private:
  uint32_t Find(long long Local, Cache &C);
  const PeriodKind Kind;
  mutable std::mutex M;
  std::map<long long, uint32_t> ByStart;
  std::vector<PeriodSpan> Spans;
};

} // namespace breakout

#endif
