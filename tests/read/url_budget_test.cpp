// The bound on what one URL may cost the pages.
#include "read/UrlBudget.h"

#include <gtest/gtest.h>

#include <string>

using breakout::UrlPrefixBytes;
using breakout::UrlWithinBudget;

namespace {

std::string Deep(int Levels) {
  std::string U;
  for (int i = 0; i < Levels; ++i)
    U += "/d";
  return U;
}

TEST(UrlBudget, PrefixBytesAddTheLengthsBeforeEverySlash) {
  struct Case {
    const char *URL;
    size_t Bytes;
  } Cases[] = {
      {"", 0},
      {"index.html", 10},
      {"/", 1},
      {"/docs/guide/intro.html", 22 + 0 + 5 + 11},
      {"http://h/a", 10 + 5 + 6 + 8},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(UrlPrefixBytes(C.URL), C.Bytes) << C.URL;
}

TEST(UrlBudget, OrdinaryAndLongFlatUrlsPassDeepOnesDoNot) {
  EXPECT_TRUE(UrlWithinBudget(""));
  EXPECT_TRUE(UrlWithinBudget("/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/index.html?q=1"));
  EXPECT_TRUE(UrlWithinBudget("/" + std::string(1 << 20, 'a')));       // 1 MiB, one directory
  EXPECT_TRUE(UrlWithinBudget(Deep(255)));                             // 64 KiB budget covers it
  EXPECT_TRUE(UrlWithinBudget("/x" + std::string(100000, 'a') + Deep(60))); // long, 60 deep
  EXPECT_FALSE(UrlWithinBudget(Deep(5000)));                           // 25 MB of prefixes
  EXPECT_FALSE(UrlWithinBudget("/" + std::string(1 << 20, 'a') + Deep(100)));
}

} // namespace
