// Tests of the detailed page: recording accesses per key, the flat and outline listings as whole
// HTML, and saved state in the current and the older layout.
#include "DetailedBreakout.h"
#include "PPPathBreakout.h"
#include "SerializeEx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

/// Reaches the page's private members.
struct DetailedBreakoutTestAccess {
  // Changes which field of an access becomes the table key. A new page has 1, which files accesses
  // by host; 5 files them by URL. Set it before recording, because an access is filed under the
  // key in force when it arrives.
  static void SetDominateKey(DetailedBreakout &D, int Key) { D.DominateKey = Key; }
};

namespace {

std::string Str(const String &S) {
  return std::string(static_cast<const char *>(S), size_t(S.Length()));
}
// Passes pointer and length, so the text is taken by its size and not up to a terminating zero.
String Txt(const std::string &S) { return String(S.data(), int(S.size())); }

// 17/May/2015:10:05:03 +0000, and the same day at 01:05:03 PM.
const long long T0 = 1431857103;
const long long T1 = T0 + 3 * 3600;

/// One record as the test sees it.
struct Seen {
  long long When;
  std::string URL, Referrer;
  // Lets whole record lists be compared at once. Order counts, since std::vector compares element
  // by element.
  bool operator==(const Seen &O) const {
    return When == O.When && URL == O.URL && Referrer == O.Referrer;
  }
};
// GoogleTest uses this operator to print the records when a comparison of them fails.
std::ostream &operator<<(std::ostream &O, const Seen &S) {
  return O << "{" << S.When << ", " << S.URL << ", " << S.Referrer << "}";
}

// Copies the records out in list order. A key that is absent and a key with an empty list both
// give an empty vector, so a test that must tell them apart has to ask InTable as well.
std::vector<Seen> RecordsOf(const DetailedBreakout &Page, const std::string &Key) {
  std::vector<Seen> Out;
  const Table<String, KeyRec> &T = Page.GetDataTable();
  if (!T.InTable(Txt(Key)))
    return Out;
  KeyRec R = T[Txt(Key)];
  // In each record P is the date, S.P the URL and S.S the referrer.
  for (LLLink<HitRec> *N = R.GetHead(); N; N = N->next)
    Out.push_back({N->Data.P.GetEpochSeconds(), Str(N->Data.S.P), Str(N->Data.S.S)});
  return Out;
}

/// The list the page keeps under \p Key, in place; null when the key is absent.
const KeyRec *ListOf(const DetailedBreakout &Page, const std::string &Key) {
  // Walks the table because the const look-up returns a copy of the list, whose address would say
  // nothing about the list the page holds. The iterator gives the stored value itself.
  for (ChainedHashTableIterator<String, KeyRec> I = Page.GetDataTable().GetStart(); I; I++)
    if (Str(I.GetKey()) == Key)
      return &I.GetValue();
  return nullptr;
}

class DetailedBreakoutTest : public ::testing::Test {
protected:
  // The null default makes a look-up of an absent setting give a null pointer. CE starts at 1 so
  // that the 0 checked afterwards must have been written by the constructor.
  DetailedBreakoutTest() : Params(nullptr, 17) {
    Params.SetDefault(nullptr);
    int CE = 1;
    Page = std::make_unique<DetailedBreakout>(CE);
    EXPECT_EQ(CE, 0);
  }

  // Feeds one access through ProcessAccess, the same entry point that the tests building their own
  // AccessFormatPlugin use. Only the host, URL, referrer and time are filled in; the rest of the
  // record keeps its defaults.
  void Record(DetailedBreakout &P, const std::string &Host, const std::string &URL,
              const std::string &Ref, long long When = T0) {
    AccessFormatPlugin A;
    A.Host = Txt(Host);
    A.URL = Txt(URL);
    A.Referrer = Txt(Ref);
    A.When = Date(When, 0);
    P.ProcessAccess(A);
  }
  void Record(const std::string &Host, const std::string &URL, const std::string &Ref,
              long long When = T0) {
    Record(*Page, Host, URL, Ref, When);
  }

  // Params holds plain pointers, and Values owns what they point to. Setting a key again replaces
  // the pointer in Params while the earlier value stays alive in Values until the fixture goes, so
  // switching Mode back and forth within a test leaves no pointer to a deleted value.
  void Set(const char *Key, const std::string &Value) {
    Values.push_back(std::make_unique<VTExp>(Txt(Value)));
    Params.SetElementTo(CSString(Key), Values.back().get());
  }

  std::string Html(DetailedBreakout &P) {
    std::ostringstream O;
    P.OutputHTML(O, Params);
    return O.str();
  }
  std::string Html() { return Html(*Page); }

  std::string Saved(DetailedBreakout &P) {
    Serialize S;
    P.SaveState(S);
    return S.TakeBytes();
  }

  /// What LoadState printed on standard output.
  std::string Load(DetailedBreakout &P, std::string Bytes) {
    std::ostringstream Captured;
    // LoadState reports on std::cout, so its buffer is swapped for the length of the call. The old
    // buffer must be put back before Captured is destroyed, or later output would go to a buffer
    // that no longer exists.
    std::streambuf *Old = std::cout.rdbuf(Captured.rdbuf());
    Serialize S(std::move(Bytes));
    P.LoadState(S);
    std::cout.rdbuf(Old);
    return Captured.str();
  }

  VarTable Params;
  std::vector<std::unique_ptr<VTExp>> Values;
  std::unique_ptr<DetailedBreakout> Page;
};

// Pieces of the outline table, with the image base "img".
const std::string TableOpen = "<table cellspacing=0 cellpadding=0 border=0>\n";
// The first row of a key's outline table. Key goes in as it must appear in the page, so a key with
// markup characters is passed already escaped. The spelling and letter case of the tags are part
// of the expected bytes and have to stay as the page writes them.
std::string CaptionRow(const std::string &Key, bool Referrer = true) {
  return "<tr>\n  <TD valign=center ><b><a name='" + Key + "'>" + Key +
         ":</b></TD>\n  <TD widht=5></TD><TD align=center><b>Time:</b></td>\n" +
         (Referrer ? "  <TD widht=5></TD><TD align=left><b>Referrer:</b></td>\n" : "") + "</tr>\n";
}
const std::string Separator =
    "<tr>\n  <td colspan=5 bgcolor=#000000><img src='img/clear.gif' width=1 height=1 "
    "alt='------------------------------------------'></TD>\n</tr>\n";
// The tree images: T marks an entry with another one after it on the same level, L the last entry
// of a level, and E the blank indent below a last entry. A file in a last folder therefore starts
// with E and then L.
const std::string TImg = "<img src='img/T.gif' align=top alt='|-'> ";
const std::string LImg = "<img src='img/L.gif' align=top alt='`-'> ";
const std::string EImg = "<img src='img/E.gif' align=top alt='&nbsp;&nbsp;'>";
// Builds one outline row: the tree cell, then for each text in More a spacer and a cell. The first
// is the centred time and the second the left-aligned referrer, so More may hold two at most.
// Folder rows pass none.
std::string Row(const std::string &Tree, const std::vector<std::string> &More = {}) {
  std::string R = "<tr>\n  <td valign=center >" + Tree + "</TD>\n";
  static const char *const Cols[] = {"align=center", "align=left"};
  for (size_t i = 0; i < More.size(); ++i)
    R += "  <TD WIDTH=5></TD>\n  <TD " + std::string(Cols[i]) + ">" + More[i] + "</td>\n";
  return R + "</tr>\n";
}
// The outline joins the parts of the time with non-breaking spaces; the flat listing writes the
// same time with plain spaces, which is why its tests spell it out.
const std::string Date0 = "10:05:03&nbsp;AM&nbsp;05/17/2015";
const std::string Date1 = "01:05:03&nbsp;PM&nbsp;05/17/2015";

// --- Recording ---------------------------------------------------------------------------------

TEST_F(DetailedBreakoutTest, NewInstance) {
  EXPECT_EQ(Page->GetDataTable().GetNumElements(), 0);
  EXPECT_EQ(Page->GetDominateKey(), 1);
  EXPECT_EQ(Page->GetSecondaryKey(), 5);
  EXPECT_EQ(Page->Flags, 3);
  int Set = 0;
  KeyRec Default;
  // Puts a record in the list first, so that the length of 0 checked below proves that the page's
  // default is an empty list and that the call overwrote this one.
  Default.AddToTail(HitRec());
  Page->GetDataTable().GetDefaultState(Set, Default);
  EXPECT_EQ(Set, 1);
  EXPECT_EQ(Default.GetLength(), 0);
  EXPECT_EQ(Str(Page->Name), "DetailedBreakout");
  EXPECT_EQ(DetailedBreakout::GetCurrentVersion(), 101u);
}

TEST_F(DetailedBreakoutTest, KeysCollectTheirRecordsInOrder) {
  Record("a", "/1", "r1", T0);
  Record("b", "/2", "r2", T0 + 1);
  Record("a", "/3", "r3", T0 + 2);
  EXPECT_EQ(Page->GetDataTable().GetNumElements(), 2);
  EXPECT_EQ(RecordsOf(*Page, "a"), (std::vector<Seen>{{T0, "/1", "r1"}, {T0 + 2, "/3", "r3"}}));
  EXPECT_EQ(RecordsOf(*Page, "b"), (std::vector<Seen>{{T0 + 1, "/2", "r2"}}));
  EXPECT_EQ(Page->Flags, 3);
  EXPECT_EQ(Page->GetDominateKey(), 1);
  EXPECT_EQ(Page->GetSecondaryKey(), 5);
  // Recording goes only into the table: three calls of ProcessAccess leave NumAccesses at 0.
  EXPECT_EQ(Page->NumAccesses, 0);
}

TEST_F(DetailedBreakoutTest, EmptyTextsAreRecorded) {
  // An empty host is a key like any other: it gets its own entry, and an empty URL or referrer is
  // stored as empty text and not skipped.
  Record("", "/x", "");
  Record("h", "", "");
  EXPECT_EQ(RecordsOf(*Page, ""), (std::vector<Seen>{{T0, "/x", ""}}));
  EXPECT_EQ(RecordsOf(*Page, "h"), (std::vector<Seen>{{T0, "", ""}}));
}

// The data keys keep letter case apart, unlike the setting names in Params, which are CSString.
TEST_F(DetailedBreakoutTest, LetterCaseMakesSeparateKeys) {
  Record("Host", "/a", "");
  Record("host", "/b", "");
  Record("HOST", "/c", "");
  EXPECT_EQ(Page->GetDataTable().GetNumElements(), 3);
  EXPECT_EQ(RecordsOf(*Page, "host"), (std::vector<Seen>{{T0, "/b", ""}}));
}

TEST_F(DetailedBreakoutTest, ResetEmptiesAndStartsAgain) {
  Record("a", "/1", "");
  Record("a", "/2", "");
  Page->ResetState();
  EXPECT_EQ(Page->GetDataTable().GetNumElements(), 0);
  Record("a", "/3", "");
  EXPECT_EQ(RecordsOf(*Page, "a"), (std::vector<Seen>{{T0, "/3", ""}}));
}

TEST_F(DetailedBreakoutTest, RecordsAreCopies) {
  AccessFormatPlugin A;
  A.Host = String("h");
  A.URL = String("/a");
  A.Referrer = String("r");
  A.When = Date(T0, 0);
  Page->ProcessAccess(A);
  // Writes into the text in place instead of assigning a new one, so a record that still shared
  // its characters with A would change to "/z".
  A.URL[1] = 'z'; // the host reuses its record for the next line
  A.Referrer = String("q");
  EXPECT_EQ(RecordsOf(*Page, "h"), (std::vector<Seen>{{T0, "/a", "r"}}));
}

// --- Listings ------------------------------------------------------------------------------------

TEST_F(DetailedBreakoutTest, EmptyPageInBothListings) {
  // With no Mode set the page takes the outline, which writes one table per key and so none here.
  // The flat listing puts all keys into a single table and writes its frame even when it is empty.
  EXPECT_EQ(Html(), "<H1>No hits yet...</H1>\n");
  Set("Mode", "Flat");
  EXPECT_EQ(Html(), "<H1>No hits yet...</H1>\n<table border=0></table>\n");
}

TEST_F(DetailedBreakoutTest, ModeSelectsTheListing) {
  Record("k", "/a.html", "");
  struct Case {
    const char *Mode;
    bool Outline;
  } Cases[] = {{"Outline", true}, {"outline", true}, {"OUTLINE", true},   {"oUtLiNe", true},
               {"", false},       {"Flat", false},   {"Outlines", false}, {" Outline", false}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Mode);
    // Mode must match "Outline" as a whole, in whatever letter case. A longer word, a leading
    // space or an empty text gives the flat listing, although leaving Mode out altogether gives
    // the outline.
    Set("Mode", C.Mode);
    std::string H = Html();
    // rfind with position 0 can only match at the very start, so this asks whether the page begins
    // with the given tag. The two listings already differ in the attributes of their first table.
    EXPECT_EQ(H.rfind(C.Outline ? "<table cellspacing=0" : "<table border=0>", 0), 0u) << H;
  }
  EXPECT_EQ(Params.GetNumElements(), 1) << "reading the settings adds nothing";
}

TEST_F(DetailedBreakoutTest, KeyThatIsTheURLForcesTheFlatListing) {
  // Has to come before Record, because the access is filed under its URL as it arrives. The host
  // is then not kept, so the heading and the anchor show "/a.html", and the Outline setting made
  // below is overruled.
  DetailedBreakoutTestAccess::SetDominateKey(*Page, 5);
  Record("h", "/a.html", "r");
  Set("Mode", "Outline");
  EXPECT_EQ(
      Html(),
      "<table border=0><TR><TD colspan=3><br><a name='/a.html'><font size=+1><b>/a.html</b></font>"
      "</td></tr><td width=30> </td><td><a href='/a.html'>/a.html</a></td><td align=right>"
      "10:05:03 AM 05/17/2015</td><td align=left>r</td></tr>\n</table>\n");
}

TEST_F(DetailedBreakoutTest, FlatListingWholeOutput) {
  // The input is out of order in both ways: b comes before a, and b's later time T1 before its T0.
  // The output sorts the keys but leaves b's records as they arrived, so /x.html at 01:05 PM
  // stands before /z.html at 10:05 AM.
  Record("b", "/x.html", "http://r/", T1);
  Record("a", "/y.html", "", T0);
  Record("b", "/z.html", "q", T0);
  Set("Mode", "flat");
  Set("ShowReferrer", "false"); // the flat listing shows the referrer regardless
  EXPECT_EQ(Html(), "<table border=0>"
                    "<TR><TD colspan=3><br><a name='a'><font size=+1><b>a</b></font></td></tr>"
                    "<td width=30> </td><td><a href='/y.html'>/y.html</a></td><td align=right>"
                    "10:05:03 AM 05/17/2015</td><td align=left></td></tr>\n"
                    "<TR><TD colspan=3><br><a name='b'><font size=+1><b>b</b></font></td></tr>"
                    "<td width=30> </td><td><a href='/x.html'>/x.html</a></td><td align=right>"
                    "01:05:03 PM 05/17/2015</td><td align=left>http://r/</td></tr>\n"
                    "<td width=30> </td><td><a href='/z.html'>/z.html</a></td><td align=right>"
                    "10:05:03 AM 05/17/2015</td><td align=left>q</td></tr>\n"
                    "</table>\n");
}

// The second URL has a folder, so it takes two rows: one for /b/ with a link but no time or
// referrer cells, and below it, indented, one for c.html. Its empty referrer still gives a cell,
// but without a link.
TEST_F(DetailedBreakoutTest, OutlineListingWholeOutput) {
  Record("k", "/a.html", "http://r/", T0);
  Record("k", "/b/c.html", "", T1);
  Set("ImageURL", "img");
  EXPECT_EQ(Html(), TableOpen + CaptionRow("k") + Separator +
                        Row(TImg + "<a href='/a.html'>a.html</a>",
                            {Date0, "<a href='http://r/'>http://r/</a>"}) +
                        Row(LImg + "<a href='/b/'>b</a>") +
                        Row(EImg + LImg + "<a href='/b/c.html'>c.html</a>", {Date1, ""}) +
                        "</table>\n<p>\n");
  EXPECT_EQ(Html().find("<a href=''>"), std::string::npos) << "no empty referrer link";
}

TEST_F(DetailedBreakoutTest, OutlineWithoutReferrer) {
  Record("k", "/a.html", "http://r/", T0);
  Set("ImageURL", "img");
  Set("ShowReferrer", "no");
  // Two captions and two cells per access row; the separator still spans three columns.
  EXPECT_EQ(Html(), TableOpen + CaptionRow("k", false) + Separator +
                        Row(LImg + "<a href='/a.html'>a.html</a>", {Date0}) + "</table>\n<p>\n");
}

TEST_F(DetailedBreakoutTest, KeysAscendRecordsKeepTheirOrder) {
  Record("c", "/3", "", T0);
  Record("a", "/2", "", T1);
  Record("b", "/1", "", T0);
  Record("a", "/1", "", T0);
  Set("ImageURL", "img");
  std::string H = Html();
  size_t A = H.find("<a name='a'>"), B = H.find("<a name='b'>"), C = H.find("<a name='c'>");
  ASSERT_NE(A, std::string::npos);
  ASSERT_NE(B, std::string::npos);
  ASSERT_NE(C, std::string::npos);
  EXPECT_LT(A, B);
  EXPECT_LT(B, C);
  // Key a: /2 first, then /1, both in the root.
  EXPECT_NE(H.find(Row(TImg + "<a href='/2'>2</a>", {Date1, ""}) +
                   Row(LImg + "<a href='/1'>1</a>", {Date0, ""})),
            std::string::npos)
      << H;
}

TEST_F(DetailedBreakoutTest, TwoKeysTwoTables) {
  Record("x", "/a", "", T0);
  Record("w", "/b", "", T0);
  Set("ImageURL", "img");
  // Each key has a table of its own with caption, separator and closing paragraph, in ascending
  // key order, so w comes first although x was recorded first.
  EXPECT_EQ(Html(), TableOpen + CaptionRow("w") + Separator +
                        Row(LImg + "<a href='/b'>b</a>", {Date0, ""}) + "</table>\n<p>\n" +
                        TableOpen + CaptionRow("x") + Separator +
                        Row(LImg + "<a href='/a'>a</a>", {Date0, ""}) + "</table>\n<p>\n");
}

TEST_F(DetailedBreakoutTest, MarkupShowsAsText) {
  Record("<k&>", "/a'b\".html", "http://r/?a=1&b=<2>", T0);
  Set("ImageURL", "img");
  // Escaping applies to attribute values and visible text alike: the key in the anchor name and
  // the caption, the URL in the link and its label, and the referrer in both places. The flat
  // listing below has to escape the same texts.
  EXPECT_EQ(Html(),
            TableOpen + CaptionRow("&lt;k&amp;&gt;") + Separator +
                Row(LImg + "<a href='/a&#39;b&quot;.html'>a&#39;b&quot;.html</a>",
                    {Date0,
                     "<a href='http://r/?a=1&amp;b=&lt;2&gt;'>http://r/?a=1&amp;b=&lt;2&gt;</a>"}) +
                "</table>\n<p>\n");
  Set("Mode", "Flat");
  EXPECT_EQ(
      Html(),
      "<table border=0><TR><TD colspan=3><br><a name='&lt;k&amp;&gt;'><font size=+1><b>"
      "&lt;k&amp;&gt;</b></font></td></tr><td width=30> </td><td><a href='/a&#39;b&quot;.html'>"
      "/a&#39;b&quot;.html</a></td><td align=right>10:05:03 AM 05/17/2015</td><td align=left>"
      "http://r/?a=1&amp;b=&lt;2&gt;</td></tr>\n</table>\n");
}

TEST_F(DetailedBreakoutTest, ScriptTargetsGetNoLink) {
  // The cases cover both columns, mixed letter case, and a scheme that follows a leading space.
  // Such targets are still listed, but as plain escaped text.
  struct Case {
    const char *URL, *Ref;
  } Cases[] = {{"javascript:alert(1)", "javascript:alert(2)"},
               {"JavaScript:alert('x')", " data:text/html,<b>"},
               {"vbscript:msgbox", "VBScript:x"}};
  Set("ImageURL", "img");
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.URL);
    // Clears the previous case first, so that a link found in the output can only belong to the
    // current one.
    Page->ResetState();
    Record("k", C.URL, C.Ref, T0);
    Set("Mode", "Outline");
    std::string Outline = Html();
    Set("Mode", "Flat");
    std::string Flat = Html();
    EXPECT_EQ(Outline.find("href"), std::string::npos) << Outline;
    EXPECT_EQ(Flat.find("href"), std::string::npos) << Flat;
  }
  Page->ResetState();
  Record("k", "javascript:alert(1)", "javascript:alert(2)", T0);
  Set("Mode", "Outline");
  // An entry without a link also has no tree image in the outline: its text is all the first cell
  // holds.
  EXPECT_EQ(Html(), TableOpen + CaptionRow("k") + Separator +
                        Row("javascript:alert(1)", {Date0, "javascript:alert(2)"}) +
                        "</table>\n<p>\n");
  Set("Mode", "Flat");
  EXPECT_EQ(
      Html(),
      "<table border=0><TR><TD colspan=3><br><a name='k'><font size=+1><b>k</b></font></td></tr>"
      "<td width=30> </td><td>javascript:alert(1)</td><td align=right>10:05:03 AM 05/17/2015</td>"
      "<td align=left>javascript:alert(2)</td></tr>\n</table>\n");
}

TEST_F(DetailedBreakoutTest, DailyPageShowsTimeOfDayOnly) {
  // An UpdateFreq of 1 makes both listings leave out the date and show only the time of day.
  Page->UpdateFreq = 1;
  Record("k", "/a", "", T1);
  Set("ImageURL", "img");
  EXPECT_EQ(Html(), TableOpen + CaptionRow("k") + Separator +
                        Row(LImg + "<a href='/a'>a</a>", {"01:05:03&nbsp;PM", ""}) +
                        "</table>\n<p>\n");
  Set("Mode", "Flat");
  EXPECT_NE(Html().find("<td align=right>01:05:03 PM</td>"), std::string::npos);
}

TEST_F(DetailedBreakoutTest, ReportChangesNothing) {
  Record("k", "/a/b", "r", T0);
  Record("j", "/c", "", T1);
  // Saved bytes stand in for the whole table, so equal bytes before and after show that building a
  // report neither stores nor reorders anything. The count of Params shows that looking for absent
  // settings does not create them, as a writable look-up would.
  std::string Before = Saved(*Page);
  std::string First = Html();
  EXPECT_EQ(Html(), First);
  EXPECT_EQ(Saved(*Page), Before);
  EXPECT_EQ(Params.GetNumElements(), 0);
}

// --- Saved state ---------------------------------------------------------------------------------

TEST_F(DetailedBreakoutTest, NewInstanceSavesHeaderAndEmptyTable) {
  Serialize Want;
  // The current layout: version 101, the flag that a default is set, the default list (here only
  // its length 0), then the number of entries. Each entry would follow as key, record count and
  // records.
  Want << 101u << 1 << 0 << 0;
  EXPECT_EQ(Saved(*Page), Want.Bytes());
}

/// A version 100 stream: the older table with its default flag, and entries of dated texts.
std::string OlderState(int DefaultSet,
                       const std::vector<std::pair<std::string, std::vector<Seen>>> &Entries) {
  // The layout in order: version 100, the default flag, the default list only if the flag is set,
  // the entry count, and the entries. A record is a date and a URL with no referrer, so the
  // Referrer of a Seen passed in is dropped.
  Serialize S;
  S << 100u << DefaultSet;
  if (DefaultSet)
    S << 1 << Date(T0, 0) << String("/default");
  S << int(Entries.size());
  for (const auto &E : Entries) {
    S << Txt(E.first) << int(E.second.size());
    for (const Seen &R : E.second)
      S << Date(R.When, 0) << Txt(R.URL);
  }
  return S.TakeBytes();
}

TEST_F(DetailedBreakoutTest, EntriesAreSavedInAscendingKeyOrder) {
  // Bytes as unsigned chars, a prefix before the longer text: the order the listings show.
  for (const char *K : {"b", "\xe9", "ab", "", "B", "a"})
    Record(K, std::string("/") + K, "r", T0);
  Record("a", "/again", "", T1);
  Serialize Want;
  Want << 101u << 1 << 0 << 6;
  // The byte 0xe9 is 233 as an unsigned char and sorts after "b" (98). Compared as a signed char
  // it would be negative and come before "B". The empty key is first, and "a" precedes "ab" as its
  // prefix. Seven accesses give six entries, since "a" was seen twice.
  for (const char *K : {"", "B", "a", "ab", "b", "\xe9"}) {
    Want << String(K) << (K == std::string("a") ? 2 : 1);
    Want << Date(T0, 0) << Txt(std::string("/") + K) << String("r");
    if (K == std::string("a"))
      Want << Date(T1, 0) << String("/again") << String("");
  }
  // Compares inside EXPECT_TRUE so that a failure does not print two long binary strings.
  EXPECT_TRUE(Saved(*Page) == Want.Bytes());
}

/// One access as the history tests feed it.
struct Access {
  std::string Host, URL, Referrer;
  long long When;
};

TEST_F(DetailedBreakoutTest, TheSameRecordsSaveTheSameBytesWhateverTheHistory) {
  // 60 clients whose accesses interleave: pages that hold the same records, reached by other
  // roads, must save the same bytes, whatever order their tables grew in. Without referrers the
  // older state is one more road.
  for (bool Referrers : {true, false}) {
    SCOPED_TRACE(Referrers);
    std::vector<Access> Log;
    for (int I = 0; I < 300; ++I)
      Log.push_back({"10.0." + std::to_string(I % 60) + "." + std::to_string(I % 7),
                     "/d" + std::to_string(I % 5) + "/p" + std::to_string(I) + ".html",
                     Referrers ? "http://r/" + std::to_string(I % 11) : "", T0 + I});
    // Records the half-open range from From up to but not including To, so two calls that share a
    // boundary cover the log without a gap or a repeat.
    auto FeedRange = [&](DetailedBreakout &P, size_t From, size_t To) {
      for (size_t I = From; I < To; ++I)
        Record(P, Log[I].Host, Log[I].URL, Log[I].Referrer, Log[I].When);
    };
    int CE = 0;
    DetailedBreakout Direct(CE);
    FeedRange(Direct, 0, Log.size());
    const std::string Want = Saved(Direct);

    // Client by client, the clients in descending order: each client's accesses keep theirs.
    std::vector<std::string> Hosts;
    for (const Access &A : Log)
      if (std::find(Hosts.begin(), Hosts.end(), A.Host) == Hosts.end())
        Hosts.push_back(A.Host);
    // Sorting through reverse iterators leaves the hosts in descending order, the opposite of the
    // order in which the page saves them.
    std::sort(Hosts.rbegin(), Hosts.rend());
    DetailedBreakout ByClient(CE);
    for (const std::string &H : Hosts)
      for (const Access &A : Log)
        if (A.Host == H)
          Record(ByClient, A.Host, A.URL, A.Referrer, A.When);
    EXPECT_TRUE(Saved(ByClient) == Want) << "the clients in another order";

    DetailedBreakout Loaded(CE);
    {
      DetailedBreakout Half(CE);
      FeedRange(Half, 0, Log.size() / 2);
      // Half is gone after this block, so Loaded must hold the first half on its own before the
      // rest of the log is recorded into it.
      Load(Loaded, Saved(Half));
    }
    FeedRange(Loaded, Log.size() / 2, Log.size());
    EXPECT_TRUE(Saved(Loaded) == Want) << "half loaded, the rest recorded";

    DetailedBreakout Grown(CE);
    for (int I = 0; I < 3000; ++I)
      Record(Grown, "other" + std::to_string(I), "/", "", T0);
    Grown.ResetState(); // keeps the bucket count the table grew to
    FeedRange(Grown, 0, Log.size());
    EXPECT_TRUE(Saved(Grown) == Want) << "a table that grew first";

    if (!Referrers) {
      std::vector<std::pair<std::string, std::vector<Seen>>> Entries;
      for (const std::string &H : Hosts) // descending: the reverse of the saved order
        Entries.push_back({H, RecordsOf(Direct, H)});
      DetailedBreakout Older(CE);
      EXPECT_EQ(Load(Older, OlderState(1, Entries)), "");
      EXPECT_TRUE(Saved(Older) == Want) << "an older state";
    }
  }
}

TEST_F(DetailedBreakoutTest, RoundTripGivesTheSameListings) {
  Record("a", "/d/x.html", "http://r/", T0);
  Record("b", "", "", T1);
  Record("a", "/d/e/y.html", "", T1);
  Record("<c>", "http://h/z", "q&", T0);
  for (int i = 0; i < 40; ++i)
    Record("h" + std::to_string(i), "/p" + std::to_string(i % 3), "", T0 + i);
  int CE = 1;
  DetailedBreakout Copy(CE);
  // Gives the target a key that the saved page lacks, so that loading has something to remove; a
  // load that merged would leave "gone" in the table.
  Record(Copy, "gone", "/old", "", T0);
  EXPECT_EQ(Load(Copy, Saved(*Page)), "");
  EXPECT_EQ(Copy.GetDataTable().GetNumElements(), Page->GetDataTable().GetNumElements());
  EXPECT_FALSE(Copy.GetDataTable().InTable(String("gone")));
  EXPECT_EQ(RecordsOf(Copy, "a"), RecordsOf(*Page, "a"));
  EXPECT_EQ(Html(Copy), Html(*Page));
  Set("Mode", "Flat");
  EXPECT_EQ(Html(Copy), Html(*Page));
  // A key first seen after loading starts with its own access only.
  Record(Copy, "new", "/n", "", T0);
  EXPECT_EQ(RecordsOf(Copy, "new"), (std::vector<Seen>{{T0, "/n", ""}}));
}

TEST_F(DetailedBreakoutTest, OlderStateConverts) {
  for (int DefaultSet : {0, 1}) {
    SCOPED_TRACE(DefaultSet);
    // Both passes use the same page. Before the load the table holds "gone", and on the second
    // pass also "k" and "new" from the first, so the count of 1 afterwards shows that everything
    // earlier was replaced.
    Record("gone", "/old", "r");
    EXPECT_EQ(
        Load(*Page, OlderState(DefaultSet, {{"k", {{T0, "/a.html", ""}, {T1, "/b/c.html", ""}}}})),
        "");
    EXPECT_EQ(Page->GetDataTable().GetNumElements(), 1);
    EXPECT_EQ(RecordsOf(*Page, "k"),
              (std::vector<Seen>{{T0, "/a.html", ""}, {T1, "/b/c.html", ""}}));
    Set("ImageURL", "img");
    EXPECT_EQ(Html(), TableOpen + CaptionRow("k") + Separator +
                          Row(TImg + "<a href='/a.html'>a.html</a>", {Date0, ""}) +
                          Row(LImg + "<a href='/b/'>b</a>") +
                          Row(EImg + LImg + "<a href='/b/c.html'>c.html</a>", {Date1, ""}) +
                          "</table>\n<p>\n");
    // The older default is not used.
    Record("new", "/n", "");
    EXPECT_EQ(RecordsOf(*Page, "new"), (std::vector<Seen>{{T0, "/n", ""}}));
    // And the page saves in the current layout.
    Serialize S(Saved(*Page));
    // The version is the first value in the stream, so reading one unsigned number is enough to
    // tell the layout.
    unsigned V = 0;
    S >> V;
    EXPECT_EQ(V, 101u);
  }
}

TEST_F(DetailedBreakoutTest, OlderEmptyListGivesAKeyWithoutRows) {
  EXPECT_EQ(Load(*Page, OlderState(0, {{"k", {}}})), "");
  // Asked separately because RecordsOf gives the same empty vector for a key that is absent. The
  // key must survive with no records, and both listings still show its heading.
  ASSERT_TRUE(Page->GetDataTable().InTable(String("k")));
  EXPECT_TRUE(RecordsOf(*Page, "k").empty());
  Set("ImageURL", "img");
  EXPECT_EQ(Html(), TableOpen + CaptionRow("k") + Separator + "</table>\n<p>\n");
  Set("Mode", "Flat");
  EXPECT_EQ(
      Html(),
      "<table border=0><TR><TD colspan=3><br><a name='k'><font size=+1><b>k</b></font></td></tr>"
      "</table>\n");
}

TEST_F(DetailedBreakoutTest, UnknownVersionsPrintAndLeaveThePageEmpty) {
  const std::string Message =
      "Serialized DetailedBreakout Page plugin is of a version that cannot be deserialized\n"
      "with this version of the plugin.  Reseting state.\n";
  for (unsigned Version : {102u, 99u, 0u}) {
    SCOPED_TRACE(Version);
    Record("gone", "/old", "r");
    Serialize S;
    // What follows the version is laid out as a current table: the flag, an empty default and one
    // entry "k" without records. The empty page is therefore due to the version number alone and
    // not to a stream that cannot be read.
    S << Version << 1 << 0 << 1 << String("k") << 0;
    EXPECT_EQ(Load(*Page, S.TakeBytes()), Message);
    EXPECT_EQ(Page->GetDataTable().GetNumElements(), 0);
    EXPECT_EQ(Html(), "<H1>No hits yet...</H1>\n");
  }
  Record("gone", "/old", "r");
  EXPECT_EQ(Load(*Page, std::string()), Message) << "an empty stream has no version";
  EXPECT_EQ(Page->GetDataTable().GetNumElements(), 0);
}

TEST_F(DetailedBreakoutTest, LoadingReplaces) {
  Record("k", "/a", "");
  std::string Bytes = Saved(*Page);
  Page->ResetState();
  Record("k", "/b", "");
  Record("j", "/c", "");
  // The page holds "k" with another record and an extra key "j". Afterwards only the saved "/a"
  // remains, so loading neither appends to a matching key nor keeps the others.
  EXPECT_EQ(Load(*Page, Bytes), "");
  EXPECT_EQ(Page->GetDataTable().GetNumElements(), 1);
  EXPECT_EQ(RecordsOf(*Page, "k"), (std::vector<Seen>{{T0, "/a", ""}}));
}

TEST_F(DetailedBreakoutTest, StreamDefaultIsNotUsed) {
  // A stream whose default list holds a record: keys first seen after loading still start empty.
  Serialize S;
  S << 101u << 1 << 1 << Date(T1, 0) << String("/phantom") << String("") << 1 << String("k") << 1
    << Date(T0, 0) << String("/a") << String("r");
  EXPECT_EQ(Load(*Page, S.TakeBytes()), "");
  EXPECT_EQ(RecordsOf(*Page, "k"), (std::vector<Seen>{{T0, "/a", "r"}}));
  Record("new", "/n", "");
  EXPECT_EQ(RecordsOf(*Page, "new"), (std::vector<Seen>{{T0, "/n", ""}}));
}

TEST_F(DetailedBreakoutTest, TruncatedStreamLeavesThePageEmpty) {
  Record("a", "/x", "r");
  Record("b", "/y", "");
  Record("a", "/z", "q");
  const std::string Current = Saved(*Page);
  const std::string Older =
      OlderState(1, {{"k", {{T0, "/a", ""}, {T1, "/b", ""}}}, {"j", {{T0, "/c", ""}}}});
  for (const std::string *Full : {&Current, &Older}) {
    // Starting at 4 leaves the version number readable, so the load prints no message, unlike the
    // load of an empty stream. Every later cut, even one byte short of the end, must discard all
    // entries and not keep those already read.
    for (size_t Cut = 4; Cut < Full->size(); ++Cut) {
      SCOPED_TRACE(Cut);
      // Recorded anew before each cut, so that the empty table checked below is the work of this
      // load and not left over from the one before.
      Record("gone", "/old", "");
      EXPECT_EQ(Load(*Page, Full->substr(0, Cut)), "");
      EXPECT_EQ(Page->GetDataTable().GetNumElements(), 0);
    }
    Load(*Page, *Full);
    EXPECT_GT(Page->GetDataTable().GetNumElements(), 0) << "the whole stream loads";
  }
}

TEST_F(DetailedBreakoutTest, SampleLogRoundTrip) {
  const std::string Path = std::string(BREAKOUT_SHARED_DATA) + "/apache_logs";
  FILE *F = std::fopen(Path.c_str(), "r");
  if (!F)
    GTEST_SKIP() << Path << " is absent";
  char Line[16384];
  int N = 0;
  while (std::fgets(Line, sizeof Line, F) && N < 2000) {
    // host - - [date] "GET url proto" status bytes "referrer" "agent"
    std::string L(Line);
    // The quotes delimit the fields: the first pair encloses the request and the next pair the
    // referrer. A line without a space or without two quotes is skipped and does not count towards
    // the 2000.
    size_t Sp = L.find(' '), Q1 = L.find('"'),
           Q2 = Q1 == std::string::npos ? Q1 : L.find('"', Q1 + 1);
    if (Sp == std::string::npos || Q2 == std::string::npos)
      continue;
    std::string Req = L.substr(Q1 + 1, Q2 - Q1 - 1);
    size_t U1 = Req.find(' '), U2 = U1 == std::string::npos ? U1 : Req.find(' ', U1 + 1);
    // Takes the text between the first two spaces: for "GET /a HTTP/1.1", U1 is 3 and U2 is 6,
    // giving 2 characters from position 4, "/a". If there is no second space the length wraps to a
    // huge value, and substr stops at the end of the request.
    std::string URL = U1 == std::string::npos ? Req : Req.substr(U1 + 1, U2 - U1 - 1);
    size_t R1 = L.find('"', Q2 + 1), R2 = R1 == std::string::npos ? R1 : L.find('"', R1 + 1);
    std::string Ref = R2 == std::string::npos ? "" : L.substr(R1 + 1, R2 - R1 - 1);
    // A lone "-" is how the log writes a missing referrer, so it is recorded as empty. The time is
    // T0 plus the running count and not the date in the line, which gives each access a time of
    // its own.
    Record(L.substr(0, Sp), URL, Ref == "-" ? "" : Ref, T0 + N);
    ++N;
  }
  std::fclose(F);
  ASSERT_GT(N, 0);
  int CE = 1;
  DetailedBreakout Copy(CE);
  Load(Copy, Saved(*Page));
  EXPECT_EQ(Html(Copy), Html(*Page));
  EXPECT_NE(Html().find("<a name='83.149.9.216'>"), std::string::npos);
}

TEST_F(DetailedBreakoutTest, LoadingReadsTheTableAsItsStreamOperatorDoes) {
  // The page reads its records straight into the table; the result must be the one the table's
  // stream operator gives (which stores each key with SetElementTo): the same entries with the
  // same records, so the same bytes when saved again, also for a stream that holds a key twice, a
  // default with records, and one that breaks off.
  Serialize S;
  S << 101u << 1 << 1 << Date(T1, 0) << String("/d") << String("") << 4;
  const char *const Keys[] = {"k", "j", "k", "m"};
  for (int I = 0; I < 4; ++I) {
    S << String(Keys[I]) << (I + 1);
    for (int R = 0; R <= I; ++R)
      S << Date(T0 + R, 0) << Txt("/u" + std::to_string(R)) << Txt("r" + std::to_string(I));
  }
  const std::string Whole = S.TakeBytes();
  // The whole stream, one that ends 3 bytes short, and one cut in half.
  for (size_t Cut : {Whole.size(), Whole.size() - 3, Whole.size() / 2}) {
    SCOPED_TRACE(Cut);
    const std::string Bytes = Whole.substr(0, Cut);
    EXPECT_EQ(Load(*Page, Bytes), "");
    // What the stream operator makes of the same bytes, saved as the page saves.
    Serialize In(Bytes);
    unsigned Version = 0;
    Table<String, KeyRec> Want(nullptr, 17);
    In >> Version >> Want;
    Serialize Expected;
    if (In.Good()) {
      // The same entries, saved in ascending key order.
      std::vector<const DataPair<String, KeyRec> *> Entries;
      for (ChainedHashTableIterator<String, KeyRec> I = Want.GetStart(); I; I++)
        Entries.push_back(&*I);
      std::sort(Entries.begin(), Entries.end(),
                [](const auto *A, const auto *B) { return A->P.Compare(B->P) < 0; });
      // Writes an empty default list in place of the one read from the stream, because the page
      // always saves its own empty default.
      Expected << 101u << 1 << KeyRec() << int(Entries.size());
      for (const auto *E : Entries)
        Expected << E->P << E->S;
    } else {
      int CE = 0;
      // For a stream that breaks off, the expected bytes are those of a page that never recorded
      // anything, whatever entries were read before the end.
      DetailedBreakout Empty(CE);
      Empty.SaveState(Expected);
    }
    EXPECT_TRUE(Saved(*Page) == Expected.Bytes());
  }
  EXPECT_EQ(RecordsOf(*Page, "k"), (std::vector<Seen>{}));
  Load(*Page, Whole);
  // The second k entry replaces the first: three records, all with referrer "r2", and none left
  // with "r0".
  EXPECT_EQ(RecordsOf(*Page, "k"),
            (std::vector<Seen>{{T0, "/u0", "r2"}, {T0 + 1, "/u1", "r2"}, {T0 + 2, "/u2", "r2"}}));
}

// --- Joining records -----------------------------------------------------------------------------

TEST_F(DetailedBreakoutTest, TakeRecordsPutsTheOthersRecordsAfterItsOwn) {
  Record("k", "/1", "r1", T0);
  Record("j", "/2", "", T0);
  Record("k", "/3", "", T1); // the page's last key is k
  int CE = 0;
  DetailedBreakout Other(CE);
  Record(Other, "k", "/4", "r4", T1);
  Record(Other, "m", "/5", "", T0);
  Record(Other, "k", "/6", "", T0); // Other's last key is k as well
  // Notes the address of the page's own list and of Other's first node before the join, so that
  // the checks below can see what stayed in place and what was moved.
  const KeyRec *OwnK = ListOf(*Page, "k");
  const LLLink<HitRec> *Moved = ListOf(Other, "k")->GetHead();

  EXPECT_EQ(Page->TakeRecords(Other), 1);
  EXPECT_EQ(
      RecordsOf(*Page, "k"),
      (std::vector<Seen>{{T0, "/1", "r1"}, {T1, "/3", ""}, {T1, "/4", "r4"}, {T0, "/6", ""}}));
  EXPECT_EQ(RecordsOf(*Page, "j"), (std::vector<Seen>{{T0, "/2", ""}}));
  EXPECT_EQ(RecordsOf(*Page, "m"), (std::vector<Seen>{{T0, "/5", ""}}));
  EXPECT_EQ(ListOf(*Page, "k"), OwnK);
  // The page had two records of k, so the node after them must be the very one that headed Other's
  // list.
  EXPECT_EQ(OwnK->GetHead()->next->next, Moved) << "the nodes move, they are not copied";
  EXPECT_EQ(Other.GetDataTable().GetNumElements(), 0);
  EXPECT_EQ(Html(Other), "<H1>No hits yet...</H1>\n");

  // Both go on recording: the page's next access of k follows the records taken in, and Other
  // starts again from nothing.
  Record("k", "/7", "", T1);
  Record(Other, "k", "/8", "", T1);
  EXPECT_EQ(RecordsOf(*Page, "k").size(), 5u);
  EXPECT_EQ(RecordsOf(*Page, "k").back(), (Seen{T1, "/7", ""}));
  EXPECT_EQ(RecordsOf(Other, "k"), (std::vector<Seen>{{T1, "/8", ""}}));
}

TEST_F(DetailedBreakoutTest, TakeRecordsOfAPiecewiseLogGivesTheWholeLogsPage) {
  // The log cut into consecutive pieces, one page per piece, the pieces taken in one after the
  // other: the bytes and both listings of one page shown the whole log.
  std::vector<Access> Log;
  // Since 7 and 23 share no factor, the hosts run through all 23 values before repeating. 400
  // accesses give each host 17 or 18 records, so a host's records are spread over the pieces and
  // have to be joined in the right order.
  for (int I = 0; I < 400; ++I)
    Log.push_back({"h" + std::to_string((I * 7) % 23),
                   "/d" + std::to_string(I % 4) + "/f" + std::to_string(I % 9),
                   I % 3 ? "" : "http://r/", T0 + I});
  int CE = 0;
  DetailedBreakout Whole(CE);
  for (const Access &A : Log)
    Record(Whole, A.Host, A.URL, A.Referrer, A.When);
  // Neighbouring values bound one piece. The sets cover one piece for the whole log, pieces of a
  // single access at the start, middle and end, and {0, 0, 200, 400}, whose first piece is empty;
  // taking in an empty page still returns 1.
  for (const std::vector<size_t> &Cuts : std::vector<std::vector<size_t>>{
           {0, 400}, {0, 1, 400}, {0, 150, 151, 399, 400}, {0, 0, 200, 400}}) {
    SCOPED_TRACE(Cuts.size());
    DetailedBreakout Joined(CE);
    for (size_t P = 0; P + 1 < Cuts.size(); ++P) {
      DetailedBreakout Piece(CE);
      for (size_t I = Cuts[P]; I < Cuts[P + 1]; ++I)
        Record(Piece, Log[I].Host, Log[I].URL, Log[I].Referrer, Log[I].When);
      EXPECT_EQ(Joined.TakeRecords(Piece), 1);
    }
    EXPECT_TRUE(Saved(Joined) == Saved(Whole));
    Set("Mode", "Outline");
    EXPECT_EQ(Html(Joined), Html(Whole));
    Set("Mode", "Flat");
    EXPECT_EQ(Html(Joined), Html(Whole));
  }
}

TEST_F(DetailedBreakoutTest, TakeRecordsOfAnotherPageOrOfItselfMovesNothing) {
  Record("k", "/1", "");
  const std::string Before = Saved(*Page);
  int CE = 0;
  PPPathBreakout Path(CE);
  AccessFormatPlugin A;
  A.URL = String("/a");
  Path.ProcessAccess(A);
  // A page of another kind is refused with 0 and keeps its own hit. The page itself as argument is
  // refused the same way, and the bytes saved before both calls must still match at the end.
  EXPECT_EQ(Page->TakeRecords(Path), 0);
  EXPECT_EQ(Path.GetTotalHits(), 1);
  EXPECT_EQ(Page->TakeRecords(*Page), 0);
  EXPECT_TRUE(Saved(*Page) == Before);
}

TEST_F(DetailedBreakoutTest, AClientsAccessesInARowGoToItsOwnRecords) {
  // The page skips the look-up for an access with the previous access's key (the same chunk);
  // keys that only look alike, keys after a reset and keys after a load still find their own.
  AccessFormatPlugin A;
  const String K("k"), J("j");
  // Uses the one access record A throughout and assigns Key as it is passed in, so calls with K
  // repeat the same chunk, whereas Record would build a new text each time.
  auto Rec = [&](const String &Key, const char *URL) {
    A.Host = Key;
    A.URL = String(URL);
    A.When = Date(T0, 0);
    Page->ProcessAccess(A);
  };
  Rec(K, "/1");
  Rec(K, "/2");
  Rec(String("k"), "/3"); // another chunk, the same text
  Rec(J, "/4");
  // Returns to K after J, so the page must notice that the key has changed and find k's list
  // again; "/5" belongs after "/3" and not among j's records.
  Rec(K, "/5");
  EXPECT_EQ(RecordsOf(*Page, "k"),
            (std::vector<Seen>{{T0, "/1", ""}, {T0, "/2", ""}, {T0, "/3", ""}, {T0, "/5", ""}}));
  EXPECT_EQ(RecordsOf(*Page, "j"), (std::vector<Seen>{{T0, "/4", ""}}));
  const std::string Bytes = Saved(*Page);
  Page->ResetState();
  // The previous access also had K, but the reset has removed its list since. Whatever the page
  // remembered about the last key must be dropped with the table, or this record would go to a
  // list that is gone.
  Rec(K, "/6");
  EXPECT_EQ(RecordsOf(*Page, "k"), (std::vector<Seen>{{T0, "/6", ""}}));
  Load(*Page, Bytes);
  Rec(K, "/7");
  // The loaded state holds four records of k, and "/7" is the fifth. "/6", recorded before the
  // load, is replaced along with the rest of the table, so "/7" must not follow it into the old
  // list.
  EXPECT_EQ(RecordsOf(*Page, "k").size(), 5u);
  EXPECT_EQ(Page->GetDataTable().GetNumElements(), 2);
}

} // namespace
