// The bound on what one URL may cost the pages.
#include "read/UrlBudget.h"

#include <gtest/gtest.h>

#include <string>

using breakout::DirectoryEntryBytes;
using breakout::UrlBudgetBytes;
using breakout::UrlCostBytes;
using breakout::UrlDirectories;
using breakout::UrlPrefixBytes;
using breakout::UrlWithinBudget;

namespace {

/// \p Levels directories "/" + \p Segment, one after another.
std::string Deep(int Levels, const std::string &Segment = "d") {
  std::string U;
  // Each level adds one slash in front of its segment and none at the end: Deep(3) is "/d/d/d",
  // three directories in six bytes.
  for (int i = 0; i < Levels; ++i)
    U += "/" + Segment;
  return U;
}

TEST(UrlBudget, PrefixBytesAddTheLengthsBeforeEverySlash) {
  struct Case {
    const char *URL;
    size_t Bytes;
    size_t Directories;
  } Cases[] = {
      {"", 0, 0},
      {"index.html", 10, 0},
      {"/", 1, 1},
      {"/docs/guide/intro.html", 22 + 0 + 5 + 11, 3},
      {"http://h/a", 10 + 5 + 6 + 8, 3},
  };
  for (const Case &C : Cases) {
    EXPECT_EQ(UrlPrefixBytes(C.URL), C.Bytes) << C.URL;
    EXPECT_EQ(UrlDirectories(C.URL), C.Directories) << C.URL;
    EXPECT_EQ(UrlCostBytes(C.URL), C.Bytes + DirectoryEntryBytes * C.Directories) << C.URL;
  }
}

TEST(UrlBudget, EveryUrlOfAtMost31DirectoriesPassesWhateverItsLength) {
  // Each prefix is shorter than the URL, so 31 of them and the URL itself stay within 32 times
  // its length, and 31 directories within 32 KiB: the worst case puts every slash at the end.
  const std::string Long(8192, 'a');
  // The cases vary where the slashes stand and how long the segments are, up to 1 MiB in a single
  // one.
  const std::string Cases[] = {
      "",
      "/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/index.html?q=1",
      Deep(31),
      Deep(30, "x") + "/",
      "/" + Long + Deep(30),
      Deep(15, Long) + "/" + Long,
      "/" + std::string(1 << 20, 'a'),
      std::string(31, '/'),
      "http://www.example.com" + Deep(28, "segment") + "/index.html",
  };
  for (const std::string &U : Cases) {
    // Guards the table itself: a case with more directories would fall outside what this test
    // promises.
    ASSERT_LE(UrlDirectories(U), 31u);
    EXPECT_LE(UrlCostBytes(U), UrlBudgetBytes(U.size())) << U.substr(0, 80);
    // The verdict must agree with the cost compared above. Messages show only the first 80 bytes
    // because some URLs are very long.
    EXPECT_TRUE(UrlWithinBudget(U)) << U.substr(0, 80);
  }
}

// Position matters as much as depth. Forty directories of 600 bytes add up to 492,820 prefix bytes
// for a URL of 24,040 bytes; with the slashes at the end, a URL of 24,079 bytes comes to 961,600
// and is refused.
TEST(UrlBudget, DeeperUrlsPassOnlyWhileTheirCostStaysWithinTheBudget) {
  struct Case {
    const char *What;
    std::string URL;
    bool Within;
  } Cases[] = {
      {"32 short directories", Deep(32), true},
      {"40 short directories", Deep(40), false},
      {"40 directories of 600 bytes", Deep(40, std::string(600, 'a')), true},
      {"the same, the slashes at the end", "/" + std::string(24000, 'a') + Deep(39), false},
      {"250 directories, a file name of 4 KB", Deep(250) + "/" + std::string(4096, 'f'), false},
      {"250 directories of 40 KB each", Deep(250, std::string(40000, 'a')), false},
      {"5,000 directories", Deep(5000), false},
      {"one of 1 MiB, then 100", "/" + std::string(1 << 20, 'a') + Deep(100), false},
      {"a single run of 64 slashes", std::string(64, '/'), false},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // Every case is past the depth that passes whatever the length, so the outcome rests on the
    // cost alone.
    EXPECT_GT(UrlDirectories(C.URL), 31u);
    EXPECT_EQ(UrlCostBytes(C.URL) <= UrlBudgetBytes(C.URL.size()), C.Within);
    EXPECT_EQ(UrlWithinBudget(C.URL), C.Within);
  }
}

} // namespace
