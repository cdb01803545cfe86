// Tests for MatchTime: each conversion a time pattern may hold, read from the text of a line,
// with where the reading stops and why a text is not in the pattern's form.
#include "read/TimeMatch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using breakout::MatchTime;
using breakout::WallTime;

namespace {

/// The wall time as "yyyy-mm-dd HH:MM:SS +offset", or "@seconds" for an instant.
std::string Show(const WallTime &W) {
  // The calendar form of an ordinary date takes under thirty characters, and snprintf cuts longer
  // output at the buffer's size instead of writing past it.
  char Buf[64];
  // The two forms exclude each other: with HaveEpoch set, the calendar fields are not shown, so a
  // "%s" case compares nothing but the seconds.
  if (W.HaveEpoch)
    std::snprintf(Buf, sizeof Buf, "@%lld", W.Epoch);
  else
    std::snprintf(Buf, sizeof Buf, "%04d-%02d-%02d %02d:%02d:%02d %+d", W.Year, W.Month, W.Day,
                  W.Hour, W.Min, W.Sec, W.Off);
  return Buf;
}

// The expected times also pin the defaults of WallTime: "%z" alone gives 1970-01-01 00:00:00 with
// only the offset changed, in minutes, so "+0530" is 5 * 60 + 30 = +330.
TEST(TimeMatchTest, EachConversionReadsItsTextAndStopsAfterIt) {
  struct Case {
    const char *Pattern, *Text;
    const char *Time; ///< Show of what was read.
    const char *Rest; ///< The text after what the pattern read.
  } Cases[] = {
      {"%d/%b/%Y:%H:%M:%S %z", "10/Oct/2000:13:55:36 -0700", "2000-10-10 13:55:36 -420", ""},
      {"%Y-%m-%dT%H:%M:%S%z", "2015-05-17T10:05:03+02:00 x", "2015-05-17 10:05:03 +120", " x"},
      {"%z", "+0530", "1970-01-01 00:00:00 +330", ""},
      {"%z", "-02", "1970-01-01 00:00:00 -120", ""},
      {"%z", "Z", "1970-01-01 00:00:00 +0", ""},
      {"%F %T", "2015-05-17 10:05:03", "2015-05-17 10:05:03 +0", ""},
      {"%D %R", "05/17/15 10:05:03", "2015-05-17 10:05:00 +0", ":03"},
      {"%y", "69", "1969-01-01 00:00:00 +0", ""},
      {"%y", "68", "2068-01-01 00:00:00 +0", ""},
      {"%e.%m", " 5.06", "1970-06-05 00:00:00 +0", ""},
      {"%e.%m", "5.06", "1970-06-05 00:00:00 +0", ""},
      {"%e.%m", "15.06", "1970-06-15 00:00:00 +0", ""},
      {"%B %Y", "SEPTEMBER 2015", "2015-09-01 00:00:00 +0", ""},
      {"%h %Y", "sep 2015", "2015-09-01 00:00:00 +0", ""},
      {"%a, %d %b %Y %T %Z", "Sun, 17 May 2015 10:05:03 GMT", "2015-05-17 10:05:03 +0", ""},
      {"%A %Z", "Sunday utc]", "1970-01-01 00:00:00 +0", "]"},
      {"%s", "1431857103.25", "@1431857103", ".25"},
      {"%s", "-5", "@-5", ""},
      {"%Y%n%m%t%d", "2015 \t05\t\t17", "2015-05-17 00:00:00 +0", ""},
      {"%Y%%%m", "2015%05", "2015-05-01 00:00:00 +0", ""},
      {"[%Y]%", "[2015]%", "2015-01-01 00:00:00 +0", ""}, // a "%" at the end is itself
  };
  for (const Case &C : Cases) {
    const std::string Text = C.Text;
    // P is both input and output. MatchTime moves it past what it read, and Text must outlive it
    // because P and E point into its buffer.
    const char *P = Text.data(), *E = P + Text.size();
    // A fresh WallTime for each case, so that a field left by one pattern cannot pass for a
    // default in the next.
    WallTime W;
    EXPECT_EQ(MatchTime(C.Pattern, P, E, W), nullptr) << C.Pattern << " on " << C.Text;
    EXPECT_EQ(Show(W), C.Time) << C.Pattern << " on " << C.Text;
    // What lies between the moved P and E was not read: "%D %R" on "05/17/15 10:05:03" takes the
    // minutes, leaves ":03" and keeps the seconds at 0.
    EXPECT_EQ(std::string(P, size_t(E - P)), C.Rest) << C.Pattern << " on " << C.Text;
  }
}

// A general mismatch gives the Form text, while months, offsets and zone names have reasons of
// their own. "Sept" is refused because it is neither "Sep" nor "September", and "0200" because it
// has no sign.
TEST(TimeMatchTest, TextNotInThePatternsFormSaysWhy) {
  const char *const Form = "bad date: not in the form of the log format's time";
  struct Case {
    const char *Pattern, *Text, *Reason;
  } Cases[] = {
      {"%Y-%m", "2015/05", Form},
      {"%Y", "201", Form},
      {"%d/%b", "10/Okt", "bad date: unknown month"},
      {"%B", "Sept", "bad date: unknown month"},
      {"%z", "+2400", "bad date: bad UTC offset"},
      {"%z", "0200", "bad date: bad UTC offset"},
      {"%z", "+02:3", "bad date: bad UTC offset"},
      {"%Z", "CET", "bad date: a time zone name other than UTC or GMT"},
      {"%a %d", "17", Form},
      {"%s", "-x", Form},
      {"%%", "x", Form},
      {"%T", "10:05", Form},
      {"[%Y]", "[2015", Form},
  };
  for (const Case &C : Cases) {
    const std::string Text = C.Text;
    const char *P = Text.data(), *E = P + Text.size();
    WallTime W;
    // Where P stands after a failure is not checked here, only the reason.
    const char *Reason = MatchTime(C.Pattern, P, E, W);
    // A null reason means that the text was accepted, so there would be no message to compare.
    ASSERT_NE(Reason, nullptr) << C.Pattern << " on " << C.Text;
    EXPECT_STREQ(Reason, C.Reason) << C.Pattern << " on " << C.Text;
  }
}

TEST(TimeMatchTest, OnlyTheKnownConversionsAreAdmitted) {
  for (char C : std::string("YymdeHMSbhBaAzZTFDRsnt%"))
    EXPECT_TRUE(breakout::IsTimeConversion(C)) << C;
  // The explicit length 7 takes in the six letters and the NUL, which must be refused too. The
  // message prints a number because a NUL has no visible form.
  for (char C : std::string("QjIpcx", 7)) // with the string's own terminator
    EXPECT_FALSE(breakout::IsTimeConversion(C)) << int(C);
}

} // namespace
