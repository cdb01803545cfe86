// The calendar of the periods: the period of a wall time and its name, and the names taken for
// periods' files; the state's record of its periods read back, and refused when damaged.
#include "common/Period.h"
#include "state/PeriodIndex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using breakout::PeriodKind;

/// Wall seconds of a civil date and time (as logged, the offset already added).
long long Wall(int Y, int M, int D, int H = 0, int Min = 0, int S = 0) {
  // Days from 1970-01-01, by the same civil rule any calendar uses.
  const int y = Y - (M <= 2);
  const long long Era = (y >= 0 ? y : y - 399) / 400;
  const unsigned Yoe = unsigned(y - Era * 400);
  const unsigned Doy = (153 * (M > 2 ? M - 3 : M + 9) + 2) / 5 + unsigned(D) - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  const long long Days = Era * 146097 + (long long)Doe - 719468;
  return Days * 86400 + H * 3600 + Min * 60 + S;
}

TEST(Period, EachWallTimeFallsInTheNamedPeriodThatHoldsIt) {
  const struct {
    PeriodKind Kind;
    long long At;
    const char *Key;
    long long Start, End;
  } Cases[] = {
      {PeriodKind::Day, Wall(2015, 5, 17, 23, 59, 59), "2015-05-17", Wall(2015, 5, 17), Wall(2015, 5, 18)},
      {PeriodKind::Day, Wall(2015, 5, 18), "2015-05-18", Wall(2015, 5, 18), Wall(2015, 5, 19)},
      {PeriodKind::Day, Wall(1969, 12, 31, 12), "1969-12-31", Wall(1969, 12, 31), Wall(1970, 1, 1)},
      {PeriodKind::Day, Wall(2016, 2, 29, 8), "2016-02-29", Wall(2016, 2, 29), Wall(2016, 3, 1)},
      // ISO weeks: from Monday; week 1 holds the year's first Thursday.
      {PeriodKind::Week, Wall(2015, 5, 17, 23), "2015-W20", Wall(2015, 5, 11), Wall(2015, 5, 18)},
      {PeriodKind::Week, Wall(2015, 5, 18), "2015-W21", Wall(2015, 5, 18), Wall(2015, 5, 25)},
      {PeriodKind::Week, Wall(2016, 1, 3), "2015-W53", Wall(2015, 12, 28), Wall(2016, 1, 4)},
      {PeriodKind::Week, Wall(2014, 12, 29), "2015-W01", Wall(2014, 12, 29), Wall(2015, 1, 5)},
      {PeriodKind::Week, Wall(2021, 1, 3), "2020-W53", Wall(2020, 12, 28), Wall(2021, 1, 4)},
      {PeriodKind::Month, Wall(2015, 12, 31, 23), "2015-12", Wall(2015, 12, 1), Wall(2016, 1, 1)},
      {PeriodKind::Month, Wall(2016, 2, 1), "2016-02", Wall(2016, 2, 1), Wall(2016, 3, 1)},
      {PeriodKind::Year, Wall(2015, 7, 1), "2015", Wall(2015, 1, 1), Wall(2016, 1, 1)},
  };
  for (const auto &C : Cases) {
    const breakout::PeriodSpan S = breakout::PeriodOf(C.Kind, C.At);
    EXPECT_EQ(S.Key, C.Key);
    EXPECT_EQ(S.Start, C.Start) << C.Key;
    EXPECT_EQ(S.End, C.End) << C.Key;
    EXPECT_TRUE(breakout::IsPeriodKey(C.Kind, S.Key));
  }
  // A period's number stays the same, from any thread's cache.
  breakout::PeriodKeys Keys(PeriodKind::Day);
  breakout::PeriodKeys::Cache A, B;
  EXPECT_EQ(Keys.IndexOf(Wall(2015, 5, 17, 10), 0, A), 0u);
  EXPECT_EQ(Keys.IndexOf(Wall(2015, 5, 17, 23), 120, B), 1u); // 01:00 the next day
  EXPECT_EQ(Keys.IndexOf(Wall(2015, 5, 17, 23), 0, B), 0u);
  EXPECT_EQ(Keys.IndexOf(Wall(2015, 5, 18, 1), 0, A), 1u);
  EXPECT_EQ(Keys.Keys(), (std::vector<std::string>{"2015-05-17", "2015-05-18"}));
}

TEST(Period, OnlyNamesOfPeriodsAndTheirFilesAreTaken) {
  EXPECT_TRUE(breakout::IsPeriodFileName(PeriodKind::Day, "2015-05-17.12.state"));
  for (const char *Bad : {"2015-05-17.state", "2015-05-17..state", "2015-05-1x.1.state",
                          "../x.1.state", "2015-W20.1.state", "2015-05-17.1.state.tmp", ""})
    EXPECT_FALSE(breakout::IsPeriodFileName(PeriodKind::Day, Bad)) << Bad;
  EXPECT_TRUE(breakout::IsPeriodFileName(PeriodKind::Week, "2015-W20.3.state"));
  EXPECT_FALSE(breakout::IsPeriodKey(PeriodKind::Month, "2015-5"));
  EXPECT_FALSE(breakout::IsPeriodKey(PeriodKind::Year, "../.."));
}

TEST(Period, TheRecordOfThePeriodsReadsBackAndADamagedOneIsRefused) {
  breakout::PeriodIndex I;
  I.Kind = PeriodKind::Week;
  I.Generation = 9;
  I.Set({"2015-W21", "2015-W21.9.state", {5, 500, 4, 2, 4000, true, 100, 200, 60, -60}});
  I.Set({"2015-W20", "2015-W20.3.state", {1, 10, 1, 1, 7, false, 0, 0, 0, 0}});
  const std::string Blob = I.Save();
  breakout::PeriodIndex Back;
  std::string Error;
  ASSERT_TRUE(Back.Load(Blob, Error)) << Error;
  ASSERT_EQ(Back.Periods.size(), 2u);
  EXPECT_EQ(Back.Periods[0].Key, "2015-W20"); // in key order
  EXPECT_EQ(Back.Periods[1].Totals.LastOffset, -60);
  EXPECT_EQ(Back.Generation, 9u);
  EXPECT_EQ(Back.Save(), Blob);
  // Cut anywhere, a byte changed in a name, or a later version: refused, nothing kept.
  for (size_t N = 0; N < Blob.size(); N += 7)
    EXPECT_FALSE(Back.Load(Blob.substr(0, N), Error)) << N;
  std::string Renamed = Blob;
  Renamed[Renamed.find("2015-W20.3")] = '/';
  EXPECT_FALSE(Back.Load(Renamed, Error));
  EXPECT_TRUE(Back.Periods.empty());
  std::string Later = Blob;
  Later[0] = 2;
  EXPECT_FALSE(Back.Load(Later, Error));
  EXPECT_NE(Error.find("version 2"), std::string::npos) << Error;
}

} // namespace
