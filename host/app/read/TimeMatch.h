// TimeMatch: the times a log format may log besides the bracketed date, read by a strftime
// pattern, and the ISO 8601 dates a user gives.
#ifndef BREAKOUT_APP_TIMEMATCH_H
#define BREAKOUT_APP_TIMEMATCH_H

#include <string_view>

namespace breakout {

/// A wall time being read from a time pattern.
struct WallTime {
  int Year = 1970, Month = 1, Day = 1, Hour = 0, Min = 0, Sec = 0, Off = 0;
  bool HaveEpoch = false; ///< A %s gave the instant itself.
  long long Epoch = 0;
};

/// Whether a time pattern may hold the conversion %\p C.
bool IsTimeConversion(char C);

/// Reads the text at P (before E) by the strftime pattern \p Pattern into \p W, moving P past
/// it. Returns nullptr, or the reason ("bad date: ..."). The pattern holds only conversions that
/// IsTimeConversion admits.
const char *MatchTime(std::string_view Pattern, const char *&P, const char *E, WallTime &W);

/// Parses an ISO 8601 date or date-time ("2015-05-17", "2015-05-17T10:05", "2015-05-17 10:05:03",
/// a fraction of a second, "Z", "+02:00", "+0200" or "+02"). Sets the wall time as seconds since
/// 1970 as if it were UTC (\p Local), whether an offset was given (\p HasOffset, then
/// \p OffsetMinutes), and whether only a date was given (\p DateOnly). Returns nullptr, or the
/// reason it is not one.
const char *ParseIsoDateTime(std::string_view Text, long long &Local, bool &HasOffset,
                             int &OffsetMinutes, bool &DateOnly);

} // namespace breakout

#endif
