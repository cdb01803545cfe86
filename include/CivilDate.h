// CivilDate: days of the proleptic Gregorian calendar, counted from 1970-01-01, and back. One
// helper for every place that turns a calendar day into a day number or a day number into a day.
#ifndef BREAKOUT_CIVILDATE_H
#define BREAKOUT_CIVILDATE_H

namespace breakout {

inline bool IsLeapYear(int Y) { return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0; }

/// Days in month \p M (1..12) of year \p Y.
inline int DaysInMonth(int Y, int M) {
  static const int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return M == 2 && IsLeapYear(Y) ? 29 : Days[M - 1];
}

/// Days from 1970-01-01 to the given day, counting in 400-year eras of 146097 days with the
/// year starting in March so that the leap day comes last.
inline long long DaysFromCivil(int Y, int M, int D) {
  Y -= M <= 2;
  const long long Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned YearOfEra = unsigned(Y - Era * 400);
  const unsigned DayOfYear = (153 * unsigned(M > 2 ? M - 3 : M + 9) + 2) / 5 + unsigned(D) - 1;
  const unsigned DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + (long long)DayOfEra - 719468;
}

/// The day \p Z days after 1970-01-01 (negative: before it), by the same eras.
inline void CivilFromDays(long long Z, int &Y, int &M, int &D) {
  Z += 719468;
  long long Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  long long Doe = Z - Era * 146097;
  long long Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  long long Yr = Yoe + Era * 400;
  long long Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  long long Mp = (5 * Doy + 2) / 153;
  D = static_cast<int>(Doy - (153 * Mp + 2) / 5 + 1);
  M = static_cast<int>(Mp < 10 ? Mp + 3 : Mp - 9);
  Y = static_cast<int>(Yr + (M <= 2));
}

} // namespace breakout

#endif
