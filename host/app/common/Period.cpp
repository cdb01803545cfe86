// Period: the calendar of the periods, in the wall time of the log.
#include "common/Period.h"

#include <cstdio>

namespace breakout {

namespace {

// Turns a second of logged wall time into the period that holds it, and numbers the periods a run
// meets. PeriodOf floors the time to a day number, converts it to a date and derives the bounds
// and the name from that. PeriodKeys maps each period's start to its number under a mutex and
// fills the caller's cache, so later accesses in the same period need neither lock nor calendar
// work.
constexpr long long DaySeconds = 86400;

/// Days since 1970-01-01 of a civil date (the proleptic Gregorian calendar).
long long DaysFromCivil(long long Y, unsigned M, unsigned D) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last, where it shifts no other month.
  Y -= M <= 2;
  const long long Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = unsigned(Y - Era * 400);
  // Months from March start at days 0, 31, 61, 92 and so on, which (153 * m + 2) / 5 yields
  // without a table. For 1970-01-01 the month is 10 and Doy is 306.
  const unsigned Doy = (153 * (M > 2 ? M - 3 : M + 9) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + (long long)Doe - 719468;
}

/// The civil date of a day counted from 1970-01-01.
void CivilFromDays(long long Z, long long &Y, unsigned &M, unsigned &D) {
  Z += 719468;
  const long long Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned Doe = unsigned(Z - Era * 146097);
  // Leap days are taken out before dividing by 365. The last term matters only on the final day of
  // the 400 years, 146096, which would otherwise give year 400 instead of 399.
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const unsigned Mp = (5 * Doy + 2) / 153;
  D = Doy - (153 * Mp + 2) / 5 + 1;
  M = Mp < 10 ? Mp + 3 : Mp - 9;
  Y = (long long)Yoe + Era * 400 + (M <= 2);
}

// Rounds down where C++ division rounds toward zero: second -1 falls in day -1, not day 0. B must
// not be zero.
long long FloorDiv(long long A, long long B) { return A / B - (A % B != 0 && (A < 0) != (B < 0)); }

/// Monday of ISO week 1 of ISO year \p Y: the week that holds 4 January.
long long IsoWeekOne(long long Y) {
  const long long Jan4 = DaysFromCivil(Y, 1, 4);
  // Adding 3 makes Mondays multiples of 7. For 1970, 4 January is day 3, so the result is day -3,
  // Monday 29 December 1969.
  const long long Weekday = FloorDiv(Jan4 + 3, 7) * 7; // 1970-01-01 was a Thursday
  return Jan4 - (Jan4 + 3 - Weekday);                  // back to its Monday
}

std::string Digits(long long V, int Width) {
  char B[32];
  std::snprintf(B, sizeof B, "%0*lld", Width, V);
  return B;
}

bool AllDigits(std::string_view T) {
  for (char C : T)
    if (C < '0' || C > '9')
      return false;
  return !T.empty();
}

} // namespace

const char *PeriodName(PeriodKind K) {
  switch (K) {
  case PeriodKind::Day: return "day";
  case PeriodKind::Week: return "week";
  case PeriodKind::Month: return "month";
  case PeriodKind::Year: return "year";
  case PeriodKind::All: break;
  }
  return "all";
}

// Matches the exact lower-case names; K is left untouched when none fits.
bool ParsePeriod(std::string_view Text, PeriodKind &K) {
  for (PeriodKind P : {PeriodKind::All, PeriodKind::Day, PeriodKind::Week, PeriodKind::Month,
                       PeriodKind::Year})
    if (Text == PeriodName(P))
      return K = P, true;
  return false;
}

int PeriodUpdateFreq(PeriodKind K) {
  switch (K) {
  case PeriodKind::Day: return 1;
  case PeriodKind::Week: return 7;
  case PeriodKind::Month: return 30;
  case PeriodKind::Year: return 365;
  case PeriodKind::All: break;
  }
  return 0;
}

PeriodSpan PeriodOf(PeriodKind K, long long LocalSeconds) {
  PeriodSpan S;
  const long long Day = FloorDiv(LocalSeconds, DaySeconds);
  long long Y;
  unsigned M, D;
  CivilFromDays(Day, Y, M, D);
  switch (K) {
  case PeriodKind::All:
    // Bounds this wide keep every realistic time inside, so a cache filled once keeps answering.
    S.Start = -(1LL << 62);
    S.End = 1LL << 62;
    S.Key = "all";
    return S;
  case PeriodKind::Day:
    S.Start = Day * DaySeconds;
    S.End = S.Start + DaySeconds;
    S.Key = Digits(Y, 4) + "-" + Digits(M, 2) + "-" + Digits(D, 2);
    return S;
  case PeriodKind::Week: {
    // The ISO year can differ from the calendar year either way, so the search starts one year
    // ahead and steps back at most twice: 2024-12-30 is in 2025-W01, 2021-01-01 in 2020-W53.
    long long IsoYear = Y + 1;
    long long One = IsoWeekOne(IsoYear);
    if (Day < One)
      One = IsoWeekOne(--IsoYear);
    if (Day < One)
      One = IsoWeekOne(--IsoYear);
    const long long Week = (Day - One) / 7;
    S.Start = (One + Week * 7) * DaySeconds;
    S.End = S.Start + 7 * DaySeconds;
    S.Key = Digits(IsoYear, 4) + "-W" + Digits(Week + 1, 2);
    return S;
  }
  case PeriodKind::Month:
    S.Start = DaysFromCivil(Y, M, 1) * DaySeconds;
    S.End = (M == 12 ? DaysFromCivil(Y + 1, 1, 1) : DaysFromCivil(Y, M + 1, 1)) * DaySeconds;
    S.Key = Digits(Y, 4) + "-" + Digits(M, 2);
    return S;
  case PeriodKind::Year:
    S.Start = DaysFromCivil(Y, 1, 1) * DaySeconds;
    S.End = DaysFromCivil(Y + 1, 1, 1) * DaySeconds;
    S.Key = Digits(Y, 4);
    return S;
  }
  return S;
}

bool IsPeriodKey(PeriodKind K, std::string_view Key) {
  auto At = [&](size_t From, size_t N) { return AllDigits(Key.substr(From, N)); };
  switch (K) {
  case PeriodKind::All: return Key == "all";
  // The size is tested first, so the indexing and substr calls after it stay within the key.
  case PeriodKind::Day: return Key.size() == 10 && At(0, 4) && Key[4] == '-' && At(5, 2) && Key[7] == '-' && At(8, 2);
  case PeriodKind::Week: return Key.size() == 8 && At(0, 4) && Key.substr(4, 2) == "-W" && At(6, 2);
  case PeriodKind::Month: return Key.size() == 7 && At(0, 4) && Key[4] == '-' && At(5, 2);
  case PeriodKind::Year: return Key.size() == 4 && At(0, 4);
  }
  return false;
}

uint32_t PeriodKeys::Find(long long Local, Cache &C) {
  std::lock_guard<std::mutex> L(M);
  PeriodSpan S = PeriodOf(Kind, Local);
  auto It = ByStart.find(S.Start);
  uint32_t Index;
  if (It != ByStart.end()) {
    Index = It->second;
  } else {
    // The number is the position in Spans, which only grows, so numbers already handed out stay
    // valid and match the order of Keys.
    Index = uint32_t(Spans.size());
    ByStart.emplace(S.Start, Index);
    Spans.push_back(S);
  }
  C.Start = S.Start;
  C.End = S.End;
  C.Index = Index;
  return Index;
}

std::vector<std::string> PeriodKeys::Keys() const {
  std::lock_guard<std::mutex> L(M);
  std::vector<std::string> Out;
  for (const PeriodSpan &S : Spans)
    Out.push_back(S.Key);
  return Out;
}

} // namespace breakout
