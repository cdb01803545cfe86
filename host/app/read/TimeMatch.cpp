// TimeMatch: a strftime pattern read against the text of a line, one conversion at a time, and
// the ISO 8601 dates of the options.
#include "read/TimeMatch.h"

#include "read/LineScan.h"
#include "read/LogParser.h"

#include <cstring>

namespace breakout {

namespace {

using scan::IsDigit;
inline bool IsLetter(char C) { return (C | 0x20) >= 'a' && (C | 0x20) <= 'z'; }
using scan::EqualNoCase;

/// The conversions a time pattern may hold.
const char TimeConversions[] = "YymdeHMSbhBaAzZTFDRsnt%";

const char *const MonthNames[12] = {"january",   "february", "march",    "april",
                                    "may",       "june",     "july",     "august",
                                    "september", "october",  "november", "december"};

const char *const NotTheForm = "bad date: not in the form of the log format's time";

/// Reads N digits at P.
bool Digits(const char *&P, const char *E, int N, int &V) {
  if (E - P < N)
    return false;
  V = 0;
  for (int I = 0; I < N; ++I) {
    if (!IsDigit(P[I]))
      return false;
    V = V * 10 + (P[I] - '0');
  }
  P += N;
  return true;
}

/// Reads a UTC offset: "Z", "+hh:mm", "+hhmm" or "+hh".
bool Offset(const char *&P, const char *E, int &Minutes) {
  if (P < E && (*P == 'Z' || *P == 'z')) {
    ++P;
    Minutes = 0;
    return true;
  }
  if (P == E || (*P != '+' && *P != '-'))
    return false;
  const int Sign = *P == '-' ? -1 : 1;
  ++P;
  int H, M = 0;
  if (!Digits(P, E, 2, H))
    return false;
  if (P < E && *P == ':') {
    ++P;
    if (!Digits(P, E, 2, M))
      return false;
  } else if (E - P >= 2 && IsDigit(P[0]) && IsDigit(P[1])) {
    Digits(P, E, 2, M);
  }
  if (H > 23 || M > 59)
    return false;
  Minutes = Sign * (H * 60 + M);
  return true;
}

/// Where a conversion of a fixed number of digits puts them, or null for the others.
int *DigitField(char Conv, WallTime &W) {
  switch (Conv) {
  case 'Y':
    return &W.Year;
  case 'm':
    return &W.Month;
  case 'd':
    return &W.Day;
  case 'H':
    return &W.Hour;
  case 'M':
    return &W.Min;
  case 'S':
    return &W.Sec;
  default:
    return nullptr;
  }
}

/// %b and %h (the month's first three letters) and %B (its whole name), in any letter case.
const char *MatchMonth(bool Whole, const char *&P, const char *E, WallTime &W) {
  for (int M = 0; M < 12; ++M) {
    const std::string_view Name = MonthNames[M];
    const size_t N = Whole ? Name.size() : 3;
    if (size_t(E - P) >= N && EqualNoCase(std::string_view(P, N), Name.substr(0, N))) {
      W.Month = M + 1;
      P += N;
      return nullptr;
    }
  }
  return "bad date: unknown month";
}

/// Moves P past a run of letters; returns where it began.
const char *SkipLetters(const char *&P, const char *E) {
  const char *S = P;
  while (P < E && IsLetter(*P))
    ++P;
  return S;
}

/// %Z: only the names of UTC are known.
const char *MatchZone(const char *&P, const char *E, WallTime &W) {
  const char *S = SkipLetters(P, E);
  const std::string_view Zone(S, size_t(P - S));
  if (!EqualNoCase(Zone, "UTC") && !EqualNoCase(Zone, "GMT") && !EqualNoCase(Zone, "Z"))
    return "bad date: a time zone name other than UTC or GMT";
  W.Off = 0;
  return nullptr;
}

/// %s: seconds since 1970.
const char *MatchEpoch(const char *&P, const char *E, WallTime &W) {
  const bool Neg = P < E && *P == '-';
  if (Neg)
    ++P;
  const char *S = P;
  long long V = 0;
  while (P < E && IsDigit(*P) && P - S < 15)
    V = V * 10 + (*P++ - '0');
  if (P == S)
    return NotTheForm;
  W.HaveEpoch = true;
  W.Epoch = Neg ? -V : V;
  return nullptr;
}

/// Reads the text at P by the conversion %Conv.
const char *MatchConversion(char Conv, const char *&P, const char *E, WallTime &W) {
  if (int *Field = DigitField(Conv, W))
    return Digits(P, E, Conv == 'Y' ? 4 : 2, *Field) ? nullptr : NotTheForm;
  switch (Conv) {
  case 'y': {
    int V;
    if (!Digits(P, E, 2, V))
      return NotTheForm;
    W.Year = V < 69 ? 2000 + V : 1900 + V;
    return nullptr;
  }
  case 'e': // the day, padded with a space or not at all
    if (P < E && *P == ' ')
      ++P;
    return Digits(P, E, 2, W.Day) || Digits(P, E, 1, W.Day) ? nullptr : NotTheForm;
  case 'b':
  case 'h':
  case 'B':
    return MatchMonth(Conv == 'B', P, E, W);
  case 'a':
  case 'A': { // the weekday's name, not checked against the date
    const char *S = SkipLetters(P, E);
    return S == P ? NotTheForm : nullptr;
  }
  case 'z':
    return Offset(P, E, W.Off) ? nullptr : "bad date: bad UTC offset";
  case 'Z':
    return MatchZone(P, E, W);
  case 'T':
    return MatchTime("%H:%M:%S", P, E, W);
  case 'F':
    return MatchTime("%Y-%m-%d", P, E, W);
  case 'D':
    return MatchTime("%m/%d/%y", P, E, W);
  case 'R':
    return MatchTime("%H:%M", P, E, W);
  case 's':
    return MatchEpoch(P, E, W);
  case 'n':
  case 't':
    while (P < E && (*P == ' ' || *P == '\t'))
      ++P;
    return nullptr;
  case '%':
    if (P == E || *P != '%')
      return NotTheForm;
    ++P;
    return nullptr;
  default:
    return NotTheForm; // the compiler admits no other conversion
  }
}

} // namespace

bool IsTimeConversion(char C) { return C != '\0' && std::strchr(TimeConversions, C); }

const char *MatchTime(std::string_view Pattern, const char *&P, const char *E, WallTime &W) {
  for (size_t I = 0; I < Pattern.size(); ++I) {
    const char C = Pattern[I];
    if (C == '%' && I + 1 < Pattern.size()) {
      if (const char *Bad = MatchConversion(Pattern[++I], P, E, W))
        return Bad;
    } else if (P == E || *P != C) {
      return NotTheForm;
    } else {
      ++P;
    }
  }
  return nullptr;
}

const char *ParseIsoDateTime(std::string_view Text, long long &Local, bool &HasOffset,
                             int &OffsetMinutes, bool &DateOnly) {
  const char *P = Text.data(), *E = P + Text.size();
  int Y, Mo, D, H = 0, Mi = 0, S = 0;
  static const char *const Form =
      "not an ISO 8601 date or date-time (YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS], then Z or +HH:MM)";
  if (!Digits(P, E, 4, Y) || P == E || *P++ != '-' || !Digits(P, E, 2, Mo) || P == E ||
      *P++ != '-' || !Digits(P, E, 2, D))
    return Form;
  DateOnly = P == E;
  HasOffset = false;
  OffsetMinutes = 0;
  if (!DateOnly) {
    if (*P != 'T' && *P != 't' && *P != ' ')
      return Form;
    ++P;
    if (!Digits(P, E, 2, H) || P == E || *P++ != ':' || !Digits(P, E, 2, Mi))
      return Form;
    if (P < E && *P == ':') {
      ++P;
      if (!Digits(P, E, 2, S))
        return Form;
      if (P < E && (*P == '.' || *P == ',')) {
        const char *F = ++P;
        while (P < E && IsDigit(*P))
          ++P;
        if (P == F)
          return Form;
      }
    }
    if (P < E) {
      if (!Offset(P, E, OffsetMinutes) || P != E)
        return Form;
      HasOffset = true;
    }
  }
  if (Mo < 1 || Mo > 12)
    return "no such month";
  if (const char *Bad = CivilToEpoch(Y, Mo, D, H, Mi, S, 0, Local))
    return Bad + 10; // without the "bad date: " of a log line's reason
  return nullptr;
}

} // namespace breakout
