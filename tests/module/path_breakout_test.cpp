// Tests of the path page: counting per URL and directory, the cut-off report as exact HTML, and
// saving and restoring its state.
#include "CoutCapture.h"
#include "DetailedBreakout.h"
#include "PPPathBreakout.h"
#include "SerializeEx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Every call builds a new record with a URL text of its own, so no text is shared between two
// calls. The page's memory of shared URL texts is therefore not what these cases rely on;
// TextsSharedByTheHostCountAsTextsOfTheirOwn covers it.
void Feed(PPPathBreakout &P, const char *URL, long long Length) {
  AccessFormatPlugin A;
  A.URL = String(URL);
  A.Length = Length;
  A.When = Date(1431857103, 0);
  A.Referrer = String("http://referrer.example/");
  A.Host = String("192.0.2.7");
  P.ProcessAccess(A);
}

// --- Counting -----------------------------------------------------------------------------------

struct Step {
  const char *URL; // null: ResetState
  int Length;
};
struct CountCase {
  const char *Name;
  std::vector<Step> Steps;
  int TotalHits, TotalBW;
  // The test compares the number of entries and then looks up each key listed here, so with
  // distinct keys an unexpected extra row in the page's table fails as well.
  std::vector<std::tuple<const char *, int, int>> Entries; // key, hits, bytes: the whole table
};

TEST(PathBreakoutCounting, Cases) {
  // An access counts once in the totals and once in the entry of its URL and of each directory
  // above it. "/docs/guide/intro.html" with 500 bytes gives three entries of 500 but a total of
  // 500, so entries must not be summed to get totals. Trailing slashes are cut before counting,
  // and the root gets an entry only when the URL consists of slashes.
  const CountCase Cases[] = {
      {"file three levels down",
       {{"/docs/guide/intro.html", 500}},
       1,
       500,
       {{"/docs/guide/intro.html", 1, 500}, {"/docs/guide", 1, 500}, {"/docs", 1, 500}}},
      {"two files in one directory",
       {{"/a/b", 100}, {"/a/c", 50}},
       2,
       150,
       {{"/a", 2, 150}, {"/a/b", 1, 100}, {"/a/c", 1, 50}}},
      {"trailing slashes go", {{"/docs/", 10}, {"/docs//", 20}}, 2, 30, {{"/docs", 2, 30}}},
      {"root and slashes only", {{"/", 5}, {"//", 7}}, 2, 12, {{"/", 2, 12}}},
      {"no slash", {{"index.html", 3}}, 1, 3, {{"index.html", 1, 3}}},
      {"full URL stops at the server",
       {{"http://example.com/a", 9}, {"http://example.com/", 1}},
       2,
       10,
       {{"http://example.com/a", 1, 9}, {"http://example.com", 2, 10}}},
      {"scheme alone loses its slashes first", {{"http://", 4}}, 1, 4, {{"http:", 1, 4}}},
      {"empty URL counts in the totals only", {{"", 4}}, 1, 4, {}},
      {"negative byte count counts as 0", {{"/a", -5}, {"/a", 2}}, 2, 2, {{"/a", 2, 2}}},
      {"reset empties, then counts afresh",
       {{"/old/page", 7}, {"/old", 1}, {nullptr, 0}, {"/new", 2}},
       1,
       2,
       {{"/new", 1, 2}}},
  };
  for (const CountCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    int CE = 1;
    PPPathBreakout P(CE);
    EXPECT_EQ(CE, 0);
    for (const Step &S : C.Steps)
      if (S.URL)
        Feed(P, S.URL, S.Length);
      else
        P.ResetState();
    EXPECT_EQ(P.GetTotalHits(), C.TotalHits);
    EXPECT_EQ(P.GetTotalBW(), C.TotalBW);
    // Taken as const so that the lookups below cannot insert a missing key and make it look
    // counted.
    const Table<String, HitBWRec> &T = P.GetCountTable();
    EXPECT_EQ(T.GetNumElements(), static_cast<int>(C.Entries.size()));
    for (const auto &E : C.Entries) {
      String Key(std::get<0>(E));
      ASSERT_TRUE(T.InTable(Key)) << std::get<0>(E);
      EXPECT_EQ(T[Key].P, std::get<1>(E)) << std::get<0>(E);
      EXPECT_EQ(T[Key].S, std::get<2>(E)) << std::get<0>(E);
    }
  }
}

TEST(PathBreakoutCounting, AccessIsCopiedNotShared) {
  int CE = 0;
  PPPathBreakout P(CE);
  AccessFormatPlugin A;
  A.URL = String("/a/b");
  A.Length = 1;
  P.ProcessAccess(A);
  // Writes into the text of the record that the page has just counted. If the page's key shared
  // those characters, "/a/b" would turn into "/z/b" inside the table. The parent "/a" stays at 1
  // hit because the second access goes to "/z".
  A.URL[1] = 'z'; // the host reuses its record
  P.ProcessAccess(A);
  EXPECT_TRUE(P.GetCountTable().InTable(String("/a/b")));
  EXPECT_TRUE(P.GetCountTable().InTable(String("/z/b")));
  EXPECT_EQ(P.GetCountTable()[String("/a")].P, 1);
}

// The first values past the signed and the unsigned 32-bit range; tests use them to catch a count
// that is cut to an int somewhere.
const long long Two31 = 1LL << 31, Two32 = 1LL << 32;

TEST(PathBreakoutCounting, BytesPassTheIntRangeAndSaturateAtTheLargest64BitCount) {
  int CE = 0;
  PPPathBreakout P(CE);
  Feed(P, "/big/file", INT_MAX);
  Feed(P, "/big/file", INT_MAX);
  Feed(P, "/big/other", Two32 + 5);
  // Two accesses of 2147483647 bytes already make 4294967294, which an int cannot hold, and the
  // third adds 4294967301. The parent "/big" collects all three, while each file keeps its own
  // share.
  EXPECT_EQ(P.GetTotalBW(), 2LL * INT_MAX + Two32 + 5);
  EXPECT_EQ(P.GetCountTable()[String("/big/file")].S, 2LL * INT_MAX);
  EXPECT_EQ(P.GetCountTable()[String("/big")].S, 2LL * INT_MAX + Two32 + 5);
  EXPECT_EQ(P.GetCountTable()[String("/big/other")].S, Two32 + 5);

  // The largest count the host gives, twice: the sums stop there instead of wrapping.
  Feed(P, "/big/file", LLONG_MAX);
  Feed(P, "/big/file", LLONG_MAX);
  EXPECT_EQ(P.GetTotalBW(), LLONG_MAX);
  EXPECT_EQ(P.GetCountTable()[String("/big/file")].S, LLONG_MAX);
  EXPECT_EQ(P.GetCountTable()[String("/big")].S, LLONG_MAX);
  // The sibling was not accessed again and keeps its exact count: saturation works on each sum
  // separately and does not spread from the parent.
  EXPECT_EQ(P.GetCountTable()[String("/big/other")].S, Two32 + 5);
}

// URL, hits and bytes, in the order they are written to the stream. State does not sort them, so a
// test that compares these bytes with a page's saved state must list the URLs in ascending order.
typedef std::vector<std::tuple<const char *, long long, long long>> StateEntries;

/// A count as version 101 writes it: an int from 0 to below 2^31 - 1, else -1 and the 64-bit
/// count.
void Count101(Serialize &S, long long V) {
  // The comparison is strict, so INT_MAX itself takes the long form, and so do negative counts. A
  // short -1 is thereby free to mark the long form: 2147483646 takes 4 bytes, 2147483647 takes 4
  // for the marker and 8 for the count.
  if (V >= 0 && V < INT_MAX) {
    S << static_cast<int>(V);
  } else {
    S << -1;
    S << V;
  }
}

/// A saved state of version \p Version with the given totals and entries, every count written
/// as the layout of that version holds it: int in version 100, Count101 in version 101.
std::string State(unsigned Version, long long TotalHits, long long TotalBW,
                  const StateEntries &Entries, long long DefaultHits = 0,
                  long long DefaultBytes = 0) {
  // The order is fixed by the format: version, total hits, total bytes, the default's flag and its
  // two counts, the number of entries, then URL, hits and bytes for each entry. Changing it here
  // makes every loading test read the wrong field.
  Serialize S;
  // Every version other than 100 gets the current form, including the unknown ones used to test
  // refusal; for those only the leading number matters.
  auto Count = [&](long long V) {
    if (Version == 100)
      S << static_cast<int>(V);
    else
      Count101(S, V);
  };
  S << Version;
  Count(TotalHits);
  Count(TotalBW);
  S << 1;
  Count(DefaultHits);
  Count(DefaultBytes);
  S << static_cast<int>(Entries.size());
  for (const auto &E : Entries) {
    S << String(std::get<0>(E));
    Count(std::get<1>(E));
    Count(std::get<2>(E));
  }
  return S.TakeBytes();
}
/// What \p P saves.
std::string Saved(PPPathBreakout &P) {
  Serialize Out;
  P.SaveState(Out);
  return Out.TakeBytes();
}

/// A state of version 100, as the page wrote it before its counts were 64-bit.
std::string State(int TotalHits, int TotalBW, const StateEntries &Entries, int DefaultHits = 0,
                  int DefaultBytes = 0) {
  // The position of the entry list picks the overload: third here, fourth in the function that
  // takes a version. The call below passes it fourth and so does not call itself again.
  return State(100, TotalHits, TotalBW, Entries, DefaultHits, DefaultBytes);
}

TEST(PathBreakoutCounting, HitsSaturateAtTheLargest64BitCount) {
  int CE = 0;
  PPPathBreakout P(CE);
  // Loading a state is the practical way to get this close to the limit. The first access
  // afterwards reaches LLONG_MAX, and the second must stay there instead of wrapping to a negative
  // count.
  Serialize In(State(101, LLONG_MAX - 1, 0, {{"/a", LLONG_MAX - 1, 0}}));
  P.LoadState(In);
  Feed(P, "/a", 0);
  Feed(P, "/a", 0);
  EXPECT_EQ(P.GetTotalHits(), LLONG_MAX);
  EXPECT_EQ(P.GetCountTable()[String("/a")].P, LLONG_MAX);

  // The older state's largest counts go on past the int range.
  Serialize Old(State(INT_MAX - 1, INT_MAX, {{"/a", INT_MAX - 1, INT_MAX}}));
  P.LoadState(Old);
  Feed(P, "/a", 1);
  Feed(P, "/a", 1);
  // 2147483646 loaded hits and 2 more make 2^31, and the 2147483647 bytes of "/a" become 2^31 + 1,
  // so counts that came in as ints must be held in 64 bits.
  EXPECT_EQ(P.GetTotalHits(), Two31);
  EXPECT_EQ(P.GetCountTable()[String("/a")].P, Two31);
  EXPECT_EQ(P.GetCountTable()[String("/a")].S, Two31 + 1);
}

// --- Report
// ---------------------------------------------------------------------------------------

class PathReportTest : public ::testing::Test {
protected:
  // The null default makes a setting that is absent read as null, which the page answers with its
  // own default cut-off. The image setting is the prefix of every image path in the expected HTML.
  PathReportTest() : Params(nullptr, 17) {
    Params.SetDefault(nullptr);
    Set("ImageURL", "img");
  }
  // A second call for the same key replaces the table's pointer. The earlier value stays in Values
  // until the fixture ends, so tests may change a setting between two reports.
  void Set(const char *Key, const char *Value) {
    Values.push_back(std::make_unique<VTExp>(String(Value)));
    Params.SetElementTo(CSString(Key), Values.back().get());
  }
  std::string Report(PPPathBreakout &P) {
    std::ostringstream O;
    P.OutputHTML(O, Params);
    return O.str();
  }
  // With the default length of 10, the expected bytes of a row are ten times its hits.
  void FeedMany(PPPathBreakout &P, const char *URL, int Times, int Length = 10) {
    for (int i = 0; i < Times; ++i)
      Feed(P, URL, Length);
  }
  // Accesses to distinct single-hit URLs that no cut-off above 1 shows.
  void FeedSingles(PPPathBreakout &P, int Count) {
    // The URLs lie directly under the root on purpose. In a common directory, that directory would
    // gather Count hits and show up in the report as a row of its own.
    for (int i = 0; i < Count; ++i)
      Feed(P, (std::string("/single") + std::to_string(i)).c_str(), 10);
  }

  VarTable Params;
  std::vector<std::unique_ptr<VTExp>> Values;
  int CE = 0;
};

// The text must match the page's output byte for byte, attribute spelling included. The line under
// the captions spans 7 columns: the tree, and a spacer and a figure for each of percent, hits and
// bytes.
std::string Head(const std::string &Caption) {
  return "<table cellspacing=0 cellpadding=0 border=0>\n"
         "<tr>\n"
         "  <TD valign=center ><b>" +
         Caption +
         "</b></TD>\n"
         "  <TD widht=5></TD><TD align=right><b>Percent:</b></td>\n"
         "  <TD widht=5></TD><TD align=right><b>Hits:</b></td>\n"
         "  <TD widht=5></TD><TD align=right><b>B/W:</b></td>\n"
         "</tr>\n"
         "<tr>\n"
         "  <td colspan=7 bgcolor=#000000><img src='img/clear.gif' width=1 height=1 "
         "alt='------------------------------------------'></TD>\n"
         "</tr>\n";
}
// The arguments go in as they are: the caller passes the tree images and the link already escaped,
// and the figures already formatted.
std::string Row(const std::string &Tree, const std::string &Pct, const std::string &Hits,
                const std::string &Bytes) {
  return "<tr>\n  <td valign=center >" + Tree +
         "</TD>\n"
         "  <TD WIDTH=5></TD>\n  <TD align=right>" +
         Pct +
         "</td>\n"
         "  <TD WIDTH=5></TD>\n  <TD align=right>" +
         Hits +
         "</td>\n"
         "  <TD WIDTH=5></TD>\n  <TD align=right>" +
         Bytes + "</td>\n</tr>\n";
}
// A branch drawn for a row that has a later row beside it at the same level. L closes a level
// instead, so the choice depends on which rows the cut-off lets through.
const std::string T = "<img src='img/T.gif' align=top alt='|-'> ";
const std::string L = "<img src='img/L.gif' align=top alt='`-'> ";
// Fills the column of a level above that has no further rows; B draws a vertical line there when
// more rows of that level follow. "/a/b" gets B while "/c" is still to come, but E when its
// parent's level has ended.
const std::string E = "<img src='img/E.gif' align=top alt='&nbsp;&nbsp;'>";
const std::string B = "<img src='img/B.gif' align=top alt='|&nbsp;'>";
const std::string End = "</table>\n";

TEST_F(PathReportTest, NewInstanceShowsCaptionsOnly) {
  PPPathBreakout P(CE);
  // With no hits there is no row, and the caption still names the default cut-off of 3%.
  EXPECT_EQ(Report(P), Head("URL (Top 3%):") + End);
}

TEST_F(PathReportTest, TruncatedPercentagesAsWholeReport) {
  PPPathBreakout P(CE);
  Feed(P, "/a", 10);
  Feed(P, "/a", 20);
  Feed(P, "/b", 5);
  // A cut-off of 0 lets every entry through. With 3 hits in total, 2 of 3 is 66.66 and 1 of 3 is
  // 33.33 per cent, and both are cut to one decimal, not rounded, so the column need not add up to
  // 100.
  Set("CutoffValue", "0");
  EXPECT_EQ(
      Report(P),
      "<table cellspacing=0 cellpadding=0 border=0>\n"
      "<tr>\n"
      "  <TD valign=center ><b>URL (Top 0 hits):</b></TD>\n"
      "  <TD widht=5></TD><TD align=right><b>Percent:</b></td>\n"
      "  <TD widht=5></TD><TD align=right><b>Hits:</b></td>\n"
      "  <TD widht=5></TD><TD align=right><b>B/W:</b></td>\n"
      "</tr>\n"
      "<tr>\n"
      "  <td colspan=7 bgcolor=#000000><img src='img/clear.gif' width=1 height=1 "
      "alt='------------------------------------------'></TD>\n"
      "</tr>\n"
      "<tr>\n"
      "  <td valign=center ><img src='img/T.gif' align=top alt='|-'> <a href='/a'>a</a></TD>\n"
      "  <TD WIDTH=5></TD>\n"
      "  <TD align=right>66.6%</td>\n"
      "  <TD WIDTH=5></TD>\n"
      "  <TD align=right>2</td>\n"
      "  <TD WIDTH=5></TD>\n"
      "  <TD align=right>30</td>\n"
      "</tr>\n"
      "<tr>\n"
      "  <td valign=center ><img src='img/L.gif' align=top alt='`-'> <a href='/b'>b</a></TD>\n"
      "  <TD WIDTH=5></TD>\n"
      "  <TD align=right>33.3%</td>\n"
      "  <TD WIDTH=5></TD>\n"
      "  <TD align=right>1</td>\n"
      "  <TD WIDTH=5></TD>\n"
      "  <TD align=right>5</td>\n"
      "</tr>\n"
      "</table>\n");
}

TEST_F(PathReportTest, DefaultCutoffIsThreeHitsUpToAHundredHits) {
  for (int N = 1; N <= 100; ++N) {
    SCOPED_TRACE(N);
    PPPathBreakout P(CE);
    // The hot URL gets 3 hits, or all there are when N is smaller, and the singles fill up to
    // exactly N. From 1 to 100 hits there is one started hundred, so 3% of it is 3 hits: with N =
    // 2 even a URL holding every hit stays hidden.
    const int Hot = N < 3 ? N : 3;
    FeedMany(P, "/hot", Hot);
    FeedSingles(P, N - Hot);
    std::string Html = Report(P);
    EXPECT_EQ(Html.find("/single"), std::string::npos);
    EXPECT_EQ(Html.find("<a href='/hot'>hot</a>") != std::string::npos, N >= 3);
    if (N == 2) { // every hit of the page, and still below the cut-off
      EXPECT_EQ(Html, Head("URL (Top 3%):") + End);
    }
    if (N == 100) {
      EXPECT_EQ(Html,
                Head("URL (Top 3%):") + Row(L + "<a href='/hot'>hot</a>", "3.0%", "3", "30") + End);
    }
  }
}

TEST_F(PathReportTest, DefaultCutoffCountsStartedHundreds) {
  PPPathBreakout P(CE);
  FeedMany(P, "/nine", 9);
  FeedMany(P, "/eight", 8);
  // The total is 250 hits, which counts as 3 started hundreds, and 3 hits for each make the
  // cut-off 9. An exact 3% would be 7.5 and would show "/eight" as well. The visible row has 9 of
  // 250 hits, or 3.6%.
  FeedSingles(P, 250 - 17);
  EXPECT_EQ(Report(P),
            Head("URL (Top 3%):") + Row(L + "<a href='/nine'>nine</a>", "3.6%", "9", "90") + End);
}

TEST_F(PathReportTest, CutoffSettings) {
  // Each row puts one URL exactly on the cut-off and one a single hit below it, which pins the
  // comparison as inclusive. With 1000 hits there are ten hundreds, so 5% means 50 hits and the
  // default 3% means 30.
  struct Case {
    const char *Setting;
    const char *Shown, *Hidden;
    int ShownHits;
    const char *Caption, *Pct;
  } const Cases[] = {
      {"10", "/ten", "/nine", 10, "URL (Top 10 hits):", "1.0%"},
      {"5%", "/fifty", "/fortynine", 50, "URL (Top 5%):", "5.0%"},
      {"", "/thirty", "/twentynine", 30, "URL (Top 3%):", "3.0%"}, // empty: the default
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Setting);
    Set("CutoffValue", C.Setting);
    PPPathBreakout P(CE);
    FeedMany(P, C.Shown, C.ShownHits);
    FeedMany(P, C.Hidden, C.ShownHits - 1);
    // Tops the total up to 1000. For the first case that is 1000 - 20 + 1 = 981 singles beside the
    // 10 and 9 hits already counted.
    FeedSingles(P, 1000 - 2 * C.ShownHits + 1);
    ASSERT_EQ(P.GetTotalHits(), 1000);
    // Adding 1 to the pointer skips the leading slash: the link keeps the full path, but its text
    // is the last segment alone.
    const std::string Link = std::string("<a href='") + C.Shown + "'>" + (C.Shown + 1) + "</a>";
    EXPECT_EQ(Report(P), Head(C.Caption) +
                             Row(L + Link, C.Pct, std::to_string(C.ShownHits),
                                 std::to_string(10 * C.ShownHits)) +
                             End);
  }
}

TEST_F(PathReportTest, NullCutoffValueIsTheDefault) {
  // The key is present here but its value is null, which differs from both an absent key and an
  // empty text; all three must lead to the default cut-off.
  Params.SetElementTo(CSString("CutoffValue"), nullptr);
  PPPathBreakout P(CE);
  EXPECT_EQ(Report(P), Head("URL (Top 3%):") + End);
}

TEST_F(PathReportTest, LinkTextsAndDepths) {
  PPPathBreakout P(CE);
  Feed(P, "/", 1);
  Feed(P, "/docs/guide/intro.html", 2);
  Feed(P, "http://example.com/a", 4);
  // Each directory row repeats the one hit of the file below it, so all rows show 1 of 3 hits. The
  // root and the server have no tree image because they start a tree, and the server's text drops
  // the scheme.
  Set("CutoffValue", "0");
  EXPECT_EQ(Report(P), Head("URL (Top 0 hits):") + Row("<a href='/'>/</a>", "33.3%", "1", "1") +
                           Row(L + "<a href='/docs'>docs</a>", "33.3%", "1", "2") +
                           Row(E + L + "<a href='/docs/guide'>guide</a>", "33.3%", "1", "2") +
                           Row(E + E + L + "<a href='/docs/guide/intro.html'>intro.html</a>",
                               "33.3%", "1", "2") +
                           Row("<a href='http://example.com'>example.com</a>", "33.3%", "1", "4") +
                           Row(L + "<a href='http://example.com/a'>a</a>", "33.3%", "1", "4") +
                           End);

  // The empty segment between two "/" has no text of its own: its row is labelled "/", never
  // an empty link.
  PPPathBreakout D(CE);
  // Trailing slashes are cut from the accessed URL only, not from the directories derived from it,
  // so "/misc//x" counts in "/misc/" and in "/misc" as two entries. Each further slash indents by
  // a level, which puts "x" two columns in. The cut-off of 0 set above still applies.
  Feed(D, "/misc//x", 8);
  EXPECT_EQ(Report(D), Head("URL (Top 0 hits):") + Row(T + "<a href='/misc'>misc</a>", "100.0%", "1", "8") +
                           Row(L + "<a href='/misc/'>/</a>", "100.0%", "1", "8") +
                           Row(E + E + L + "<a href='/misc//x'>x</a>", "100.0%", "1", "8") + End);
}

TEST_F(PathReportTest, RowsComeInURLOrder) {
  PPPathBreakout P(CE);
  Feed(P, "/a/b.html", 1);
  Feed(P, "/a.html", 2);
  // Each entry here has exactly one hit, so this cut-off shows them all; "/a" is present as the
  // parent of "/a/b.html", not because it was accessed.
  Set("CutoffValue", "1");
  // "." orders before "/", so /a/b.html is drawn under /a.html, the row just above it.
  EXPECT_EQ(Report(P), Head("URL (Top 1 hits):") +
                           Row(T + "<a href='/a'>a</a>", "50.0%", "1", "1") +
                           Row(L + "<a href='/a.html'>a.html</a>", "50.0%", "1", "2") +
                           Row(E + L + "<a href='/a/b.html'>b.html</a>", "50.0%", "1", "1") + End);
}

TEST_F(PathReportTest, LogTextsAreEscapedAndUnsafeTargetsAreNotLinked) {
  PPPathBreakout P(CE);
  // The quote has to be escaped as well as the angle brackets, since the link's address is written
  // between single quotes. The two targets that follow differ in case to show that the scheme is
  // recognised either way; having no slash, they stand without a tree image.
  Feed(P, "/q<b>'x\"&", 1);
  Feed(P, "javascript:alert('x')", 1);
  Feed(P, "JavaScript:alert(1)", 1);
  Set("CutoffValue", "0");
  // In URL order: "/" before "J" before "j". The unsafe targets show as escaped text, unlinked.
  EXPECT_EQ(Report(P),
            Head("URL (Top 0 hits):") +
                Row(L + "<a href='/q&lt;b&gt;&#39;x&quot;&amp;'>q&lt;b&gt;&#39;x&quot;&amp;</a>",
                    "33.3%", "1", "1") +
                Row("JavaScript:alert(1)", "33.3%", "1", "1") +
                Row("javascript:alert(&#39;x&#39;)", "33.3%", "1", "1") + End);
}

TEST_F(PathReportTest, DamagedTotalsShowZeroAndLargeCountsDoNotOverflow) {
  Set("CutoffValue", "0");
  // A total of 0 must not be divided by, and gives 0.0%. For the largest totals, multiplying the
  // hits by 1000 first would overflow 64 bits. The last three rows test truncation: just under a
  // thousandth is 0.0, just over is 0.1, and one hit short of everything is 99.9, not 100.
  struct Case {
    long long TotalHits, Hits;
    const char *Pct;
  } const Cases[] = {{0, 5, "0.0%"},
                     {INT_MAX, INT_MAX, "100.0%"},
                     {INT_MAX, INT_MAX / 3, "33.3%"},
                     {LLONG_MAX, LLONG_MAX, "100.0%"},
                     {LLONG_MAX, LLONG_MAX / 3, "33.3%"},
                     {LLONG_MAX, LLONG_MAX / 1000 - 1, "0.0%"},
                     {LLONG_MAX, LLONG_MAX / 1000 + 1, "0.1%"},
                     {LLONG_MAX, LLONG_MAX - 1, "99.9%"}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Hits);
    PPPathBreakout P(CE);
    Serialize In(State(101, C.TotalHits, LLONG_MAX, {{"/a", C.Hits, LLONG_MAX}}));
    P.LoadState(In);
    EXPECT_EQ(Report(P), Head("URL (Top 0 hits):") + Row(L + "<a href='/a'>a</a>", C.Pct,
                                                         std::to_string(C.Hits),
                                                         "9223372036854775807") +
                             End);
  }
  // A percentage cut-off on the largest total cannot overflow either: 100% of its started
  // hundreds is above every count, so nothing is shown; 99% shows the entry that holds them all.
  for (unsigned Version : {100u, 101u}) {
    // For version 100 the total is 2147483647, or 21474837 started hundreds. At 100% the cut-off
    // is 2147483700, above the only entry; at 99% it is 2126008863, which the entry reaches.
    const long long Most = Version == 100 ? INT_MAX : LLONG_MAX;
    SCOPED_TRACE(Version);
    PPPathBreakout P(CE);
    Serialize In(State(Version, Most, 0, {{"/a", Most, 7}}));
    P.LoadState(In);
    Set("CutoffValue", "100%");
    EXPECT_EQ(Report(P), Head("URL (Top 100%):") + End);
    Set("CutoffValue", "99%");
    EXPECT_EQ(Report(P), Head("URL (Top 99%):") + Row(L + "<a href='/a'>a</a>", "100.0%",
                                                      std::to_string(Most), "7") +
                             End);
  }
  // The largest cut-off a setting can give, as a percentage of the largest total.
  Set("CutoffValue", "99999999999%");
  PPPathBreakout P(CE);
  Serialize In(State(101, LLONG_MAX, 0, {{"/a", LLONG_MAX, 7}}));
  P.LoadState(In);
  // The caption shows the setting limited to 2147483647. Multiplied by the started hundreds of
  // this total it exceeds 64 bits, and a product that wrapped to a small number would let "/a"
  // through.
  EXPECT_EQ(Report(P), Head("URL (Top 2147483647%):") + End);
}

TEST_F(PathReportTest, CountsPastThirtyTwoBits) {
  // Totals and entries beyond 2^31 and 2^32: full figures, exact truncated percentages, and
  // cut-offs by hits and by per cent that compare against the whole counts.
  const long long Total = 10 * Two32; // 42949672960 hits; a hundredth is 429496729.6
  const StateEntries Entries = {{"/a", 2147483650LL, 5 * Two32},
                                {"/a/b", 2147483649LL, Two32 + 1},
                                {"/c", Two31, Two31},
                                {"/d", Two31 - 2, 3}};
  PPPathBreakout P(CE);
  // Loading takes the totals as written and does not recompute them from the entries: the hit
  // total here is larger than the four entries together.
  Serialize In(State(101, Total, 6 * Two32 + Two31 + 4, Entries));
  P.LoadState(In);
  EXPECT_EQ(P.GetTotalHits(), Total);
  EXPECT_EQ(P.GetTotalBW(), 6 * Two32 + Two31 + 4);

  const std::string A = Row(T + "<a href='/a'>a</a>", "5.0%", "2147483650", "21474836480");
  const std::string AB =
      Row(B + L + "<a href='/a/b'>b</a>", "5.0%", "2147483649", "4294967297");
  // "/c" has exactly 5% of the total, 2147483648 of 42949672960. "/d" has two hits fewer, which
  // truncation shows as 4.9% and rounding would show as 5.0%.
  const std::string C = Row(T + "<a href='/c'>c</a>", "5.0%", "2147483648", "2147483648");
  const std::string D = Row(L + "<a href='/d'>d</a>", "4.9%", "2147483646", "3");
  Set("CutoffValue", "0");
  EXPECT_EQ(Report(P), Head("URL (Top 0 hits):") + A + AB + C + D + End);
  // 2147483647 hits: /d (two below) is hidden, the rest shown.
  Set("CutoffValue", "2147483647");
  // With "/d" hidden, "/c" is the last row of its level and takes the closing branch. The tree is
  // drawn from the rows shown, not from the whole table.
  EXPECT_EQ(Report(P), Head("URL (Top 2147483647 hits):") + A + AB +
                           Row(L + "<a href='/c'>c</a>", "5.0%", "2147483648", "2147483648") +
                           End);
  // 5% of 429496730 started hundreds is 2147483650 hits: /a alone reaches it.
  Set("CutoffValue", "5%");
  // "/a/b" and "/c" also read 5.0% in the full report, yet they are hidden: rounding the total up
  // to started hundreds puts the cut-off two hits above the exact 5%.
  EXPECT_EQ(Report(P), Head("URL (Top 5%):") +
                           Row(L + "<a href='/a'>a</a>", "5.0%", "2147483650", "21474836480") +
                           End);
}

TEST_F(PathReportTest, ReportLeavesTheCountsUnchanged) {
  PPPathBreakout P(CE);
  Feed(P, "/a/b", 3);
  const std::string First = Report(P);
  EXPECT_EQ(Report(P), First);
  EXPECT_EQ(P.GetTotalHits(), 1);
  EXPECT_EQ(P.GetCountTable().GetNumElements(), 2);
  // Reading an absent cut-off must not add it to the settings, in contrast to GetFullName, which
  // leaves a null "Filter" entry in its table.
  EXPECT_FALSE(Params.InTable(CSString("CutoffValue")));
}

// --- State
// -----------------------------------------------------------------------------------------


const char *const VersionMessage =
    "Serialized PathBreakout Page plugin is of a version that cannot be deserialized\n"
    "with this version of the plugin.  Reseting state.\n";

void ExpectEmpty(const PPPathBreakout &P) {
  EXPECT_EQ(P.GetTotalHits(), 0);
  EXPECT_EQ(P.GetTotalBW(), 0);
  EXPECT_EQ(P.GetCountTable().GetNumElements(), 0);
}

TEST_F(PathReportTest, SaveThenLoadGivesTheSameReport) {
  PPPathBreakout A(CE);
  for (const char *U : {"/docs/guide/intro.html", "/docs/guide/", "/a/b", "/a/c", "/",
                        "http://example.com/x", "/a"})
    FeedMany(A, U, 4, 11);
  Serialize Out;
  A.SaveState(Out);
  Serialize In(Out.TakeBytes());
  PPPathBreakout B(CE);
  CoutCapture Cap;
  B.LoadState(In);
  EXPECT_EQ(Cap.Text(), "");
  EXPECT_TRUE(In.Good());
  // The load consumes exactly what the save wrote; a remainder would mean that the two disagree
  // about the layout even if the counts looked right.
  EXPECT_EQ(In.Remaining(), 0u);
  EXPECT_EQ(B.GetTotalHits(), A.GetTotalHits());
  EXPECT_EQ(B.GetTotalBW(), A.GetTotalBW());
  EXPECT_EQ(B.GetCountTable().GetNumElements(), A.GetCountTable().GetNumElements());
  Set("CutoffValue", "0");
  EXPECT_EQ(Report(B), Report(A));
}

TEST(PathBreakoutState, NewInstanceSavesHeaderAndEmptyTable) {
  int CE = 0;
  PPPathBreakout P(CE);
  Serialize Out;
  P.SaveState(Out);
  Serialize In(Out.TakeBytes());
  unsigned Version = 0;
  // None of the starting values equals the one expected, so a read that failed without assigning
  // would be noticed.
  int TotalHits = -1, TotalBW = -1, DefaultHits = -1, DefaultBytes = -1;
  int DefaultSet = 0, Entries = -1;
  // Plain ints can read this state only because every count in it is small enough for the short
  // form; a count of INT_MAX or more would put 8 further bytes in between.
  In >> Version >> TotalHits >> TotalBW >> DefaultSet >> DefaultHits >> DefaultBytes >> Entries;
  EXPECT_TRUE(In.Good());
  EXPECT_EQ(In.Remaining(), 0u);
  EXPECT_EQ(Version, 101u);
  EXPECT_EQ(std::vector<int>({TotalHits, TotalBW, DefaultSet, DefaultHits, DefaultBytes,
                              Entries}),
            (std::vector<int>{0, 0, 1, 0, 0, 0}));
}

TEST(PathBreakoutState, CountsBelowTheIntRangeCostAnIntAndOthersTwelveBytes) {
  int CE = 0;
  PPPathBreakout P(CE);
  Feed(P, "/a", INT_MAX - 1);
  EXPECT_EQ(Saved(P), State(101, 1, INT_MAX - 1, {{"/a", 1, INT_MAX - 1}}));
  const size_t Small = Saved(P).size();
  Feed(P, "/a", 1); // the bytes reach INT_MAX: the total and the entry take the long form
  // The total bytes and the bytes of "/a" each grow from 4 to 12 bytes. The hits go from 1 to 2
  // and keep the short form, so the growth is 16.
  EXPECT_EQ(Saved(P).size(), Small + 2 * 8);
  Serialize In(Saved(P));
  PPPathBreakout Q(CE);
  Q.LoadState(In);
  EXPECT_EQ(Q.GetTotalBW(), INT_MAX);
  EXPECT_EQ(Q.GetCountTable()[String("/a")].S, INT_MAX);
}

TEST(PathBreakoutState, NegativeCountsOfAnOlderStateSaveAndLoadAsTheyWere) {
  // A damaged older state may hold negative counts; whatever a page loaded, its own saved state
  // loads whole and gives the same page.
  int CE = 0;
  PPPathBreakout P(CE);
  Serialize In(State(-3, -70, {{"/a", -3, -70}}));
  P.LoadState(In);
  ASSERT_EQ(P.GetTotalHits(), -3);
  // The current version writes negative counts in the long form, as a short -1 would be taken for
  // the marker. This second stream therefore has another layout than the first but must carry the
  // same values.
  Serialize Again(Saved(P));
  PPPathBreakout Q(CE);
  Q.LoadState(Again);
  EXPECT_TRUE(Again.Good());
  EXPECT_EQ(Again.Remaining(), 0u);
  EXPECT_EQ(Saved(Q), Saved(P));
  EXPECT_EQ(Q.GetCountTable()[String("/a")].S, -70);
}

TEST(PathBreakoutState, ACountInAFormNeverWrittenLeavesThePageEmpty) {
  // A negative short count other than -1, a short count of 2^31 - 1 (the writer puts that one
  // in the long form), and a long form holding a count that the short form would have held, are
  // damage.
  int CE = 0;
  struct Form {
    long long Value;
    bool Short;
  };
  for (const Form &Bad : {Form{-2, true}, Form{-1 - 5, true}, Form{INT_MAX, true}, Form{7, false},
                          Form{(long long)INT_MAX - 1, false}}) {
    SCOPED_TRACE(std::to_string(Bad.Value) +
                 (Bad.Short ? " in the short form" : " in the long form"));
    Serialize S;
    S << 101u;
    if (Bad.Short) {
      S << static_cast<int>(Bad.Value);
    } else {
      S << -1;
      S << Bad.Value;
    }
    S << 0 << 0 << 1 << 0 << 0 << 0;
    PPPathBreakout P(CE);
    // Counts something first, so that the empty table and the zero total below show that the
    // failed load cleared the page and did not merely add nothing.
    Feed(P, "/x", 1);
    Serialize In(S.TakeBytes());
    P.LoadState(In);
    EXPECT_EQ(P.GetCountTable().GetNumElements(), 0);
    EXPECT_EQ(P.GetTotalHits(), 0);
  }
}

TEST_F(PathReportTest, TheOlderStateLoadsWithItsCountsAndSavesAsTheCurrentOne) {
  // Version 100, as written before the counts were 64-bit: the same counts and report, and the
  // next save writes version 101 with those counts (the bytes of the same state written so).
  const StateEntries Entries = {{"/a/b", 4, 40}, {"/a", 8, INT_MAX}, {"/c", 4, 40}};
  PPPathBreakout Old(CE);
  // The entries are not in URL order here, and "/a/b" even precedes its parent. Loading accepts
  // any order; only saving sorts.
  Serialize In(State(12, INT_MAX, Entries));
  CoutCapture Cap;
  Old.LoadState(In);
  EXPECT_EQ(Cap.Text(), "");
  EXPECT_EQ(In.Remaining(), 0u);
  EXPECT_EQ(Old.GetTotalHits(), 12);
  EXPECT_EQ(Old.GetTotalBW(), INT_MAX);
  EXPECT_EQ(Old.GetCountTable()[String("/a")].S, INT_MAX);
  Set("CutoffValue", "0");
  EXPECT_EQ(Report(Old), Head("URL (Top 0 hits):") +
                             Row(T + "<a href='/a'>a</a>", "66.6%", "8", "2147483647") +
                             Row(B + L + "<a href='/a/b'>b</a>", "33.3%", "4", "40") +
                             Row(L + "<a href='/c'>c</a>", "33.3%", "4", "40") + End);

  PPPathBreakout Current(CE);
  Serialize Same(State(101, 12, INT_MAX, Entries));
  Current.LoadState(Same);
  const std::string Bytes = Saved(Old);
  // Hexadecimal 65 is 101, stored lowest byte first: a save writes the current version whatever
  // version was loaded.
  EXPECT_EQ(Bytes.substr(0, 4), std::string("\x65\0\0\0", 4));
  EXPECT_TRUE(Bytes == Saved(Current));
}

TEST_F(PathReportTest, CurrentStateRoundTripsCountsPastThirtyTwoBits) {
  PPPathBreakout A(CE);
  Feed(A, "/iso/big.iso", 5 * Two32 + 3);
  // Half of the largest count leaves room for the other accesses, so the sums below are exact and
  // saturation cannot hide a wrong digit.
  Feed(A, "/iso/big.iso", LLONG_MAX / 2);
  Feed(A, "/iso/small.iso", Two31);
  Feed(A, "/x", 1);
  PPPathBreakout B(CE);
  Serialize In(Saved(A));
  B.LoadState(In);
  EXPECT_TRUE(In.Good());
  EXPECT_EQ(In.Remaining(), 0u);
  EXPECT_EQ(B.GetTotalHits(), 4);
  EXPECT_EQ(B.GetTotalBW(), 5 * Two32 + 3 + LLONG_MAX / 2 + Two31 + 1);
  EXPECT_EQ(B.GetCountTable()[String("/iso")].S, 5 * Two32 + 3 + LLONG_MAX / 2 + Two31);
  Set("CutoffValue", "0");
  EXPECT_EQ(Report(B), Report(A));
  // The entries may come in another table order, in the same bytes.
  EXPECT_EQ(Saved(B).size(), Saved(A).size());
}

TEST(PathBreakoutState, EntriesAreSavedInAscendingURLOrder) {
  // Bytes as unsigned chars, a prefix before the longer text; the totals and default first.
  int CE = 0;
  PPPathBreakout P(CE);
  for (const char *U : {"/b", "/\xe9", "/a/b", "/B", "/a", "/ab"})
    Feed(P, U, 1);
  // "/a" has 2 hits because "/a/b" counts in it too. "/a/b" comes before "/ab" since the slash
  // orders before "b", and the URL with byte e9 comes last; compared as signed chars it would come
  // first.
  EXPECT_EQ(Saved(P), State(101, 6, 6,
                            {{"/B", 1, 1},
                             {"/a", 2, 2},
                             {"/a/b", 1, 1},
                             {"/ab", 1, 1},
                             {"/b", 1, 1},
                             {"/\xe9", 1, 1}}));
}

TEST(PathBreakoutState, TheSameCountsSaveTheSameBytesWhateverTheHistory) {
  // 200 URLs under a few directories, each counted a few times with its own byte count: pages
  // that reach the same counts by other roads must save the same bytes, whatever order their
  // tables grew in.
  std::vector<std::pair<std::string, long long>> Accesses;
  // Three rounds over the same 200 URLs, with R making the byte counts of the rounds differ, so an
  // access that was lost or counted twice would change the sums.
  for (int R = 0; R < 3; ++R)
    for (int I = 0; I < 200; ++I)
      Accesses.push_back({"/d" + std::to_string(I % 7) + "/s" + std::to_string(I % 13) + "/f" +
                              std::to_string(I) + ".html",
                          I * 10 + R});
  auto FeedRange = [&](PPPathBreakout &P, size_t From, size_t To) {
    for (size_t I = From; I < To; ++I)
      Feed(P, Accesses[I].first.c_str(), Accesses[I].second);
  };
  int CE = 0;
  PPPathBreakout Direct(CE);
  FeedRange(Direct, 0, Accesses.size());
  const std::string Want = Saved(Direct);

  PPPathBreakout Backwards(CE);
  // The index is unsigned, so it is tested before it is decremented; a condition of I >= 0 would
  // never become false.
  for (size_t I = Accesses.size(); I-- > 0;)
    FeedRange(Backwards, I, I + 1);
  EXPECT_TRUE(Saved(Backwards) == Want) << "the accesses in reverse";

  PPPathBreakout Loaded(CE);
  {
    PPPathBreakout Half(CE);
    // The first 300 accesses cover all 200 URLs, so what follows the load adds to loaded entries
    // and creates none.
    FeedRange(Half, 0, Accesses.size() / 2);
    Serialize In(Saved(Half));
    Loaded.LoadState(In);
  }
  FeedRange(Loaded, Accesses.size() / 2, Accesses.size());
  EXPECT_TRUE(Saved(Loaded) == Want) << "half loaded, the rest counted";

  PPPathBreakout Grown(CE);
  for (int I = 0; I < 5000; ++I)
    Feed(Grown, ("/other/" + std::to_string(I)).c_str(), 1);
  // The entries are gone, but the table is now larger than that of Direct, so walking it yields
  // another order. Equal bytes show that saving does not depend on that order.
  Grown.ResetState(); // keeps the bucket count the table grew to
  FeedRange(Grown, 0, Accesses.size());
  EXPECT_TRUE(Saved(Grown) == Want) << "a table that grew first";

  // The same counts in an older state, its entries in the reverse of key order.
  StateEntries Entries;
  // Owns the texts that Entries points into, so it must outlive Entries and stay unchanged once
  // the pointers are taken.
  std::vector<std::string> Keys;
  for (ChainedHashTableIterator<String, HitBWRec> I = Direct.GetCountTable().GetStart(); I; I++)
    Keys.push_back(std::string(static_cast<const char *>(I.GetKey()), size_t(I.GetKey().Length())));
  std::sort(Keys.rbegin(), Keys.rend());
  for (const std::string &K : Keys) {
    const HitBWRec C = Direct.GetCountTable()[String(K.c_str())];
    Entries.push_back({K.c_str(), C.P, C.S});
  }
  PPPathBreakout Older(CE);
  // The casts lose nothing: the accesses add up to 600 hits and 597600 bytes, well inside an int.
  Serialize In(State(static_cast<int>(Direct.GetTotalHits()), static_cast<int>(Direct.GetTotalBW()),
                     Entries));
  Older.LoadState(In);
  EXPECT_TRUE(In.Good());
  EXPECT_TRUE(Saved(Older) == Want) << "an older state";
}

TEST(PathBreakoutState, LoadingReplacesWhatWasCounted) {
  int CE = 0;
  PPPathBreakout P(CE);
  Feed(P, "/old/page", 5);
  Serialize In(State(3, 30, {{"/new", 3, 30}}));
  P.LoadState(In);
  EXPECT_EQ(P.GetTotalHits(), 3);
  EXPECT_EQ(P.GetTotalBW(), 30);
  EXPECT_EQ(P.GetCountTable().GetNumElements(), 1);
  EXPECT_EQ(P.GetCountTable()[String("/new")].S, 30);
  // Counting goes on from what was loaded.
  Feed(P, "/new", 1);
  // 3 hits came from the state and 1 from the access after it.
  EXPECT_EQ(P.GetCountTable()[String("/new")].P, 4);
}

TEST(PathBreakoutState, OtherVersionPrintsTheMessageAndLeavesThePageEmpty) {
  for (unsigned Version : {99u, 102u, 0u, 1u}) {
    SCOPED_TRACE(Version);
    int CE = 0;
    PPPathBreakout P(CE);
    Feed(P, "/old/page", 5);
    Serialize In(State(Version, 1, 2, {{"/a", 1, 2}}));
    // The version takes the first 4 bytes, so this is what must remain if the load stops right
    // after reading it.
    const size_t After = In.Remaining() - 4;
    CoutCapture Cap;
    P.LoadState(In);
    EXPECT_EQ(Cap.Text(), VersionMessage);
    ExpectEmpty(P);
    EXPECT_EQ(In.Remaining(), After); // nothing after the version is read
  }
}

TEST(PathBreakoutState, DamagedStreamLeavesThePageEmpty) {
  for (unsigned Version : {100u, 101u}) {
    const std::string Full =
        State(Version, 8, 80, {{"/a/b", 4, 40}, {"/a", 8, 80}, {"/c", 4, 40}});
    // Tries every prefix of the state, so the stream ends inside each field once. The page must
    // not keep the entries read before the end, nor what it held earlier.
    for (size_t Cut = 0; Cut < Full.size(); ++Cut) {
      SCOPED_TRACE(std::to_string(Version) + " cut at " + std::to_string(Cut));
      int CE = 0;
      PPPathBreakout P(CE);
      Feed(P, "/old", 1);
      Serialize In(Full.substr(0, Cut));
      CoutCapture Cap; // a stream too short for its version reads as version 0
      P.LoadState(In);
      ExpectEmpty(P);
      // Once the version can be read it is a known one, so a later cut empties the page without
      // printing anything. The message is for the version alone.
      EXPECT_EQ(Cap.Text(), Cut < 4 ? VersionMessage : "");
    }
    int CE = 0;
    PPPathBreakout P(CE);
    Serialize In(Full);
    P.LoadState(In);
    EXPECT_EQ(P.GetCountTable().GetNumElements(), 3) << "the whole stream loads";
  }
}

TEST(PathBreakoutState, TheTableDefaultStaysZeroWhateverTheStreamHeld) {
  int CE = 0;
  PPPathBreakout P(CE);
  // The stream's default is 7 hits and 70 bytes. If the table adopted it, the new entry "/b" would
  // start from there and show 8 hits and 72 bytes instead of 1 and 2.
  Serialize In(State(1, 1, {{"/a", 1, 1}}, 7, 70));
  P.LoadState(In);
  Feed(P, "/b", 2);
  EXPECT_EQ(P.GetCountTable()[String("/b")].P, 1);
  EXPECT_EQ(P.GetCountTable()[String("/b")].S, 2);
}

// --- Joining counts ------------------------------------------------------------------------------

TEST_F(PathReportTest, TakeRecordsAddsTheOthersCountsAndLeavesItReset) {
  PPPathBreakout A(CE), Other(CE);
  Feed(A, "/a/b", 10);
  Feed(A, "/c", 1);
  Feed(Other, "/a/b", 5);
  Feed(Other, "/a/d", 7);
  Feed(Other, "/", 2);
  EXPECT_EQ(A.TakeRecords(Other), 1);
  EXPECT_EQ(A.GetTotalHits(), 5);
  EXPECT_EQ(A.GetTotalBW(), 25);
  // "/a" gets 1 hit from this page and 2 from the other, with 10 + 5 + 7 = 22 bytes. "/a/b" is in
  // both and is summed, "/a/d" and "/" are new here, and "/c" is unchanged.
  EXPECT_EQ(Saved(A),
            State(101, 5, 25,
                  {{"/", 1, 2}, {"/a", 3, 22}, {"/a/b", 2, 15}, {"/a/d", 1, 7}, {"/c", 1, 1}}));
  ExpectEmpty(Other);
  EXPECT_EQ(Saved(Other), State(101, 0, 0, {}));
  // The page that gave its records away stays usable and counts from zero.
  Feed(Other, "/x", 3);
  EXPECT_EQ(Saved(Other), State(101, 1, 3, {{"/x", 1, 3}}));
}

TEST(PathBreakoutState, TakeRecordsSaturatesAtTheLargest64BitCount) {
  int CE = 0;
  PPPathBreakout A(CE), Other(CE);
  // One hit below the limit here and 3 in the other page, so the sum would pass LLONG_MAX; the
  // bytes do the same from the other side, 5 here and the maximum there.
  Serialize InA(State(101, LLONG_MAX - 1, 5, {{"/a", LLONG_MAX - 1, 5}}));
  A.LoadState(InA);
  Serialize InO(State(101, 3, LLONG_MAX, {{"/a", 3, LLONG_MAX}}));
  Other.LoadState(InO);
  ASSERT_EQ(A.TakeRecords(Other), 1);
  EXPECT_EQ(Saved(A), State(101, LLONG_MAX, LLONG_MAX, {{"/a", LLONG_MAX, LLONG_MAX}}));

  // Counts of any sign, as a damaged older state may hold: the sums stop at the smallest count.
  PPPathBreakout B(CE), Neg(CE);
  // The byte count is one above the smallest value, so adding a negative int must stop at
  // LLONG_MIN instead of wrapping to a positive count. The hits are far from the limit and simply
  // add up to -6. "/b" is in the other page only and is taken over as it stands.
  Serialize InB(State(101, -1, LLONG_MIN + 1, {{"/a", -1, LLONG_MIN + 1}}));
  B.LoadState(InB);
  ASSERT_TRUE(InB.Good());
  Serialize InN(State(-5, INT_MIN, {{"/a", -5, INT_MIN}, {"/b", 1, -1}}));
  Neg.LoadState(InN);
  ASSERT_EQ(B.TakeRecords(Neg), 1);
  EXPECT_EQ(Saved(B), State(101, -6, LLONG_MIN, {{"/a", -6, LLONG_MIN}, {"/b", 1, -1}}));
}

TEST(PathBreakoutState, TakeRecordsKeepsTheRememberedEntriesRight) {
  // Both pages remember the entries of a shared URL text; after the counts are joined, the page
  // that took them counts into its own entries (which now hold the sums) and the page taken from
  // counts into its new ones.
  const String Shared("/a/b/c");
  int CE = 0;
  PPPathBreakout A(CE), Other(CE), Whole(CE);
  AccessFormatPlugin Acc;
  Acc.URL = Shared;
  Acc.Length = 4;
  // Whole sees the text 7 times: 3 for A, 3 for Other and 1 for the access that A counts after the
  // join.
  for (PPPathBreakout *P :
       {&A, &A, &A, &Other, &Other, &Other, &Whole, &Whole, &Whole, &Whole, &Whole, &Whole, &Whole})
    P->ProcessAccess(Acc);
  ASSERT_EQ(A.TakeRecords(Other), 1);
  A.ProcessAccess(Acc);
  EXPECT_TRUE(Saved(A) == Saved(Whole));
  // The entries that this page remembered for the text are no longer its own. If the join left
  // that memory in place, this access would be missing from the page's new table.
  Other.ProcessAccess(Acc);
  EXPECT_EQ(Saved(Other), State(101, 1, 4, {{"/a", 1, 4}, {"/a/b", 1, 4}, {"/a/b/c", 1, 4}}));
}

TEST(PathBreakoutState, TakeRecordsOfAnotherPageOrOfItselfChangesNothing) {
  int CE = 0;
  PPPathBreakout P(CE);
  Feed(P, "/a", 1);
  const std::string Before = Saved(P);
  DetailedBreakout D(CE);
  AccessFormatPlugin A;
  A.Host = String("h");
  D.ProcessAccess(A);
  // A page of another kind is refused with 0 and keeps its record, which the next check confirms.
  EXPECT_EQ(P.TakeRecords(D), 0);
  EXPECT_EQ(D.GetDataTable().GetNumElements(), 1);
  // Joining a page with itself has to be refused before anything is moved: it would double the
  // counts or, as the giving side is reset, lose them.
  EXPECT_EQ(P.TakeRecords(P), 0);
  EXPECT_EQ(Saved(P), Before);
}

TEST(PathBreakoutCounting, TextsSharedByTheHostCountAsTextsOfTheirOwn) {
  // The page remembers which entries a shared URL text counts into; counting through that memory
  // must give the table, totals and saved state of counting every access from scratch, also
  // across a reset, a load and URLs whose chunks are shared by nothing.
  const std::vector<std::string> URLs = {"/a/b/c.html",     "/a/b/",   "/",           "/a",
                                         "http://h/x/y",    "http://", "/a/b/c.html", "/d//e",
                                         "/a/b/c.html?q=1", ""};
  // Holds on to each text for the whole test, so the same chunk comes back in every round and the
  // page can recognise it. One URL is in the list twice and gets two chunks, so equal text in
  // different chunks must reach the same entries.
  std::vector<String> Shared;
  for (const std::string &U : URLs)
    Shared.push_back(String(U.data(), int(U.size())));
  int CE = 0;
  PPPathBreakout Memo(CE), Fresh(CE);
  auto FeedBoth = [&](int Rounds) {
    AccessFormatPlugin A, B;
    for (int R = 0; R < Rounds; ++R)
      for (size_t I = 0; I < URLs.size(); ++I) {
        // The starting point shifts by one each round, so a URL arrives with another byte count
        // and at another place in the round than before.
        A.URL = Shared[(I + size_t(R)) % URLs.size()];
        A.Length = int(I) * 10 + R;
        Memo.ProcessAccess(A);
        const std::string &U = URLs[(I + size_t(R)) % URLs.size()];
        B.URL = String(U.data(), int(U.size())); // a new chunk every time
        B.Length = A.Length;
        Fresh.ProcessAccess(B);
      }
  };
  auto Same = [&]() {
    Serialize M, F;
    Memo.SaveState(M);
    Fresh.SaveState(F);
    EXPECT_TRUE(M.Bytes() == F.Bytes());
    EXPECT_EQ(Memo.GetTotalHits(), Fresh.GetTotalHits());
  };
  FeedBoth(7);
  Same();
  // After a reset the entries remembered for the shared texts no longer exist. The next round uses
  // the same chunks, so a memory that outlived the reset would show up as missing counts or worse.
  Memo.ResetState();
  Fresh.ResetState();
  FeedBoth(3);
  Same();
  Serialize Out;
  Fresh.SaveState(Out);
  std::string Bytes = Out.TakeBytes();
  // Two readers over the same bytes, since reading uses a stream up. Both pages then continue from
  // one state, and the remembering page must again have dropped what it knew before the load.
  Serialize In1(Bytes), In2(Bytes);
  Memo.LoadState(In1);
  Fresh.LoadState(In2);
  FeedBoth(5);
  Same();
}

} // namespace
