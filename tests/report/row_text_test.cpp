// Tests of the row texts: each the same bytes as the function or the printf format it stands for.
#include "report/RowText.h"

#include "report/HostHtml.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace breakout;

namespace {

// The reference for PutShare. A zero part or whole gives "0%" with no decimal, while a small
// nonzero part still goes through the format: 1 of 10,000,000 gives "0.0%".
std::string PrintfShare(uint64_t Part, uint64_t Whole) {
  if (Part == 0 || Whole == 0)
    return "0%";
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.1f%%", 100.0 * double(Part) / double(Whole));
  return Buf;
}

// The reference for PutRatio: six significant digits, so 1 of 3 gives "0.333333" and 1 of 100,000
// gives "1e-05". The check on Whole keeps 0 of 0 from becoming a NaN; it gives "0".
std::string PrintfRatio(uint64_t Part, uint64_t Whole) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%.6g", Whole ? double(Part) / double(Whole) : 0.0);
  return Buf;
}

// A failed ASSERT returns from this helper only, so the loops that call it go on to their next
// pair.
void ExpectPrintf(uint64_t Part, uint64_t Whole) {
  std::string S, R;
  PutShare(S, Part, Whole);
  PutRatio(R, Part, Whole);
  ASSERT_EQ(S, PrintfShare(Part, Whole)) << Part << " of " << Whole;
  ASSERT_EQ(R, PrintfRatio(Part, Whole)) << Part << " of " << Whole;
}

TEST(RowText, SharesAndRatiosAreThoseOfPrintf) {
  // From 2^53 on a double no longer holds each integer: Big + 1 converts to the same double as
  // Big, so that pair has to come out as a whole share.
  const uint64_t Big = uint64_t(1) << 53, Huge = UINT64_MAX;
  // Among these are exact ties at one decimal, such as 1 of 16 (6.25%) and 3 of 16 (18.75%),
  // values next to a carry, such as 9999995 of 10000000, and parts larger than their whole.
  const struct {
    uint64_t Part, Whole;
  } Cases[] = {
      {0, 0}, {0, 7}, {7, 0}, {1, 1}, {1, 3}, {2, 3}, {1, 8}, {1, 16}, {3, 16}, {5, 16},
      {1, 32}, {1, 2000}, {3, 2000}, {1, 20000}, {1, 200000}, {1, 10000000}, {1, 99999},
      {1, 100000}, {1, 100001}, {999999, 1000000}, {9999995, 10000000}, {9999994, 10000000},
      {99999949, 100000000}, {99999950, 100000000}, {12345, 98765}, {1, 1000000000000},
      {1, 10000000000000}, {3, 9999999999999}, {5, 3}, {1000, 3}, {Huge, 1}, {1, Huge},
      {Huge, Huge}, {Huge - 1, Huge}, {Big - 1, Big}, {Big, Big + 1}, {Big + 1, Big + 2},
      {(uint64_t(1) << 46) - 1, (uint64_t(1) << 46) + 3}, {uint64_t(1) << 46, 3},
      {123456789, 987654321}, {1, 7}, {6, 7}, {49, 50}, {1, 400}, {3, 400}, {1, 800}};
  for (const auto &C : Cases)
    ExpectPrintf(C.Part, C.Whole);
  // Every share of up to 1,200 hits, and many of larger counts.
  for (uint64_t W = 1; W <= 1200; ++W)
    for (uint64_t P = 0; P <= W; ++P)
      ExpectPrintf(P, W);
  std::mt19937_64 Rng(7);
  for (int I = 0; I < 200000; ++I) {
    // Bits is 1 to 63, so the shift below stays within 1 to 63 and W within 1 to 2^63: small and
    // huge wholes both come up, and zero does not.
    const int Bits = 1 + int(Rng() % 63);
    const uint64_t W = 1 + (Rng() >> (64 - Bits));
    // Two rounds in three draw P from 0 to W. The others draw it from 1 to W, except for about one
    // in a thousand that takes any 64-bit value and so may exceed W.
    const uint64_t P = I % 3 ? Rng() % (W + 1) : (Rng() % 1000 == 0 ? Rng() : W - Rng() % W);
    ExpectPrintf(P, W);
  }
}

TEST(RowText, NumbersTextsAndTimesAreThoseOfTheHostsFunctions) {
  for (uint64_t N : {uint64_t(0), uint64_t(7), uint64_t(999), uint64_t(1000), uint64_t(123456),
                     uint64_t(1234567), uint64_t(1000000000000), UINT64_MAX}) {
    std::string G, D;
    PutGrouped(G, N);
    PutNumber(D, N);
    EXPECT_EQ(G, Grouped(N));
    EXPECT_EQ(D, std::to_string(N));
  }
  // LLONG_MIN is here because its magnitude does not fit a long long, so plain negation would
  // overflow.
  for (long long N : {0LL, -1LL, 42LL, -1431857103LL, LLONG_MAX, LLONG_MIN}) {
    std::string S;
    PutSigned(S, N);
    EXPECT_EQ(S, std::to_string(N));
  }
  for (const std::string &T : std::vector<std::string>{"", "a.example", "<script>alert('x')</script>", "a&b\"c'd>e<", "&amp;", "caf\xC3\xA9",
        std::string("nul\0byte", 8), "\xff\xfe"}) {
    // Text already in the string shows that PutEscaped appends and leaves what was there alone.
    std::string E = "kept:";
    PutEscaped(E, T);
    EXPECT_EQ(E, "kept:" + Escaped(T)) << T;
  }
  // Offsets are in minutes. The seconds include 29 February 2000, the last second of 28 February
  // 2100 (not a leap year), and both sides of the years 1000 and 10000 and of 2^50.
  const struct {
    long long Seconds;
    int Offset;
  } Times[] = {{0, 0},           {1431857103, 0},      {1431857103, -420},  {1431857103, 330},
               {-1, 0},          {-86400, 0},          {-86401, 59},        {951782400, 0},
               {4107542399, 0},  {253402300799, 0},    {253402300800, 0},   {-30610224000, 0},
               {-30610224001, 0}, {-62167219200, 0},   {1431857103, 1440},  {1431857103, -1440},
               {1431857103, 2000}, {1431857103, -5000}, {1LL << 50, 0},     {(1LL << 50) + 1, 0},
               {LLONG_MAX, 0},   {LLONG_MIN, 0},       {-(1LL << 50) - 1, -1440}};
  for (const auto &T : Times) {
    std::string S = "at ";
    PutIsoTime(S, T.Seconds, T.Offset);
    EXPECT_EQ(S, "at " + IsoTime(T.Seconds, T.Offset)) << T.Seconds << " " << T.Offset;
  }
  std::mt19937_64 Rng(11);
  for (int I = 0; I < 20000; ++I) {
    // The remainder is made signed before the subtraction; in unsigned arithmetic the times before
    // 1970 would wrap. The range runs past year 9999 and below year 0, and the offsets past a full
    // day either way.
    const long long Seconds = (long long)(Rng() % 600000000000ULL) - 300000000000LL;
    const int Offset = int(Rng() % 3001) - 1500;
    std::string S;
    PutIsoTime(S, Seconds, Offset);
    ASSERT_EQ(S, IsoTime(Seconds, Offset)) << Seconds << " " << Offset;
  }
}

} // namespace
