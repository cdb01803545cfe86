// Tests of the detailed page's outline: the directory rows of a chain of segments, and the rows
// that one key's records give, checked row by row before they reach the renderer.
#include "BreakoutRenderer.h"
#include "DetailedBreakout.h"
#include "read/LogParser.h"
#include "VarTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Checks the outline at two levels. The lower tests call the page's private row builders and
// compare the row list they fill; the upper ones feed accesses through ProcessAccess, take the
// HTML that OutputHTML writes and parse its tables back into rows. Expected rows are built with D
// for directories and A for accesses, and both the list tests and the drawn tests take them as
// WalkCase tables. Helper records are stamped one second apart from When, so in the list tests the
// date cells also prove that rows keep the order of the records. Each test builds its own page, so
// no state passes between tests.
typedef LinkedList<DataPair<int, LinkedList<String>>> Rows;

/// Reaches the page's private outline members.
struct DetailedBreakoutTestAccess {
  // This struct stands outside the unnamed namespace, because a class in a header can grant access
  // only to a type it can name. T is passed by reference on purpose: the call consumes it, and the
  // tests look at what is left.
  static void AddExplodedDirectories(DetailedBreakout &D, String Path, String &T, int Depth,
                                     Rows &Tree) {
    D.AddExplodedDirectories(Path, T, Depth, Tree);
  }
  static void AddOutlineRows(DetailedBreakout &D, const KeyRec &Records, int ShowReferrer,
                             const char *DateFormat, Rows &Tree) {
    D.AddOutlineRows(Records, ShowReferrer, DateFormat, Tree);
  }
};

namespace {

std::string Str(const String &S) {
  // Copies by length instead of relying on a terminator, so the comparison covers exactly the
  // characters that the String counts.
  return std::string(static_cast<const char *>(S), size_t(S.Length()));
}

/// One row as the test sees it: its depth and its cells.
struct SeenRow {
  int Depth;
  std::vector<std::string> Cells;
};

// Flattens the nested linked lists into vectors, so that tests can compare sizes first and then
// index. Row order and cell order are kept, since both are part of what is checked.
std::vector<SeenRow> Seen(const Rows &Tree) {
  std::vector<SeenRow> Out;
  for (LLLink<DataPair<int, LinkedList<String>>> *N = Tree.GetHead(); N; N = N->next) {
    SeenRow R{N->Data.P, {}};
    for (LLLink<String> *C = N->Data.S.GetHead(); C; C = C->next)
      R.Cells.push_back(Str(C->Data));
    Out.push_back(R);
  }
  return Out;
}

std::string Link(const std::string &Target, const std::string &Label) {
  // Nothing is escaped here. Expected labels and targets must therefore be given already escaped,
  // such as "&lt;b&gt;" for a segment "<b>", which makes the escaping itself part of the
  // comparison.
  return "<a href='" + Target + "'>" + Label + "</a>";
}

/// An expected row: a directory row (one cell) or an access row (link, date and referrer).
struct Want {
  // Decides how many cells the list tests expect: one for a directory row, three for an access row
  // when referrers are shown.
  bool Dir;
  int Depth;
  std::string Label;
  std::string Target;
};
Want D(int Depth, const std::string &Label, const std::string &Target) {
  return {true, Depth, Label, Target};
}
Want A(int Depth, const std::string &Label, const std::string &Target) {
  return {false, Depth, Label, Target};
}

// 17/May/2015:10:05:03 +0000.
const long long When = 1431857103;

// Builds the records of a single key in the order of the URLs. Record n is stamped When + n and
// has an empty referrer, so an expected access row needs only its label and target; date and
// referrer follow from its position.
KeyRec RecordsOf(const std::vector<std::string> &URLs) {
  KeyRec R;
  long long T = When;
  for (const std::string &U : URLs)
    R.AddToTail(HitRec(Date(T++, 0), HitInfo(String(U.data(), int(U.size())), String())));
  return R;
}

// Formats an expected date cell with the same format string that RowsFollowTheRecords passes in.
// Spaces become non-breaking ones, as the outline writes them: When gives
// "10:05:03&nbsp;AM&nbsp;05/17/2015".
std::string DateCell(long long T) {
  Date D(T, 0);
  String S;
  D.strftime(S, "%r %m/%d/%Y");
  S.ReplaceSubString(String(" "), String("&nbsp;"));
  return Str(S);
}

// --- AddExplodedDirectories ---------------------------------------------------------------------

struct ExplodeCase {
  // Becomes the last part of the test's name, so it must be unique within its instantiation and
  // made of letters and digits only; googletest rejects spaces and punctuation.
  const char *Name;
  // Path is the text already walked and T the text still to split. A row's target is Path plus the
  // part of T up to and including that segment's slash.
  std::string Path, T;
  // Depth of the first row; each further row stands one deeper. It is used as given, so -1 yields
  // a row at -1.
  int Depth;
  std::vector<Want> Rows; // directory rows only
  // What must remain in T afterwards: the text behind its last slash, or the whole of T if it has
  // no slash.
  std::string RestOfT;
};

// Found by googletest through the argument's namespace. Without it a failure would print the
// parameter as raw bytes instead of the case name.
void PrintTo(const ExplodeCase &C, std::ostream *O) { *O << C.Name; }

class ExplodeTest : public ::testing::TestWithParam<ExplodeCase> {};

TEST_P(ExplodeTest, AppendsOneRowPerSegmentAndLeavesTheRest) {
  const ExplodeCase &C = GetParam();
  int CE = 1;
  DetailedBreakout Page(CE);
  Rows Tree;
  String Path(C.Path.data(), int(C.Path.size()));
  String T(C.T.data(), int(C.T.size()));
  DetailedBreakoutTestAccess::AddExplodedDirectories(Page, Path, T, C.Depth, Tree);

  std::vector<SeenRow> Got = Seen(Tree);
  // A fatal check, because the loop indexes both vectors with the same i; with unequal sizes it
  // would read past the end of one of them.
  ASSERT_EQ(Got.size(), C.Rows.size());
  for (size_t i = 0; i < Got.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(Got[i].Depth, C.Rows[i].Depth);
    // Also fatal, since the next line reads the first cell. A directory row has no date or
    // referrer cell.
    ASSERT_EQ(Got[i].Cells.size(), 1u);
    EXPECT_EQ(Got[i].Cells[0], Link(C.Rows[i].Target, C.Rows[i].Label));
  }
  EXPECT_EQ(Str(T), C.RestOfT);
  EXPECT_EQ(Str(Path), C.Path) << "the caller's path is not changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExplodeTest,
    ::testing::Values(
        ExplodeCase{"BelowRoot", "/", "a/b/", 1, {D(1, "a", "/a/"), D(2, "b", "/a/b/")}, ""},
        ExplodeCase{"FullURL",
                    "",
                    "http://w/a/",
                    0,
                    {D(0, "w", "http://w/"), D(1, "a", "http://w/a/")},
                    ""},
        ExplodeCase{"SchemeAlreadyInPath", "http:", "//w/", 0, {D(0, "w", "http://w/")}, ""},
        ExplodeCase{"TwoSlashes", "", "//", 0, {D(0, "/", "/"), D(1, "/", "//")}, ""},
        ExplodeCase{"FileLeftInT",
                    "",
                    "/a/b/c.html",
                    0,
                    {D(0, "/", "/"), D(1, "a", "/a/"), D(2, "b", "/a/b/")},
                    "c.html"},
        ExplodeCase{"NoSlash", "/a/", "index.html", 3, {}, "index.html"},
        ExplodeCase{"EmptyT", "/a/", "", 3, {}, ""},
        ExplodeCase{"NegativeDepth", "", "x/", -1, {D(-1, "x", "x/")}, ""},
        ExplodeCase{"MarkupEscaped",
                    "/",
                    "<b>/it's/",
                    1,
                    {D(1, "&lt;b&gt;", "/&lt;b&gt;/"), D(2, "it&#39;s", "/&lt;b&gt;/it&#39;s/")},
                    ""}),
    [](const ::testing::TestParamInfo<ExplodeCase> &I) { return std::string(I.param.Name); });

TEST(ExplodeUnsafe, ScriptTargetsGetTheirLabelOnly) {
  int CE = 1;
  DetailedBreakout Page(CE);
  Rows Tree;
  String T("javascript://x/");
  DetailedBreakoutTestAccess::AddExplodedDirectories(Page, String(), T, 0, Tree);
  std::vector<SeenRow> Got = Seen(Tree);
  ASSERT_EQ(Got.size(), 3u);
  EXPECT_EQ(Got[0].Cells, std::vector<std::string>{"javascript:"});
  EXPECT_EQ(Got[1].Cells, std::vector<std::string>{"/"});
  EXPECT_EQ(Got[2].Cells, std::vector<std::string>{"x"});
}

// --- The outline walk
// -----------------------------------------------------------------------------

struct WalkCase {
  // Serves as the test name's suffix under the same rule as in ExplodeCase: letters and digits,
  // unique within one instantiation.
  const char *Name;
  // The accesses of one key in the order they happened. The order matters: the outline follows the
  // sequence and does not merge visits to the same directory.
  std::vector<std::string> URLs;
  std::vector<Want> Rows;
};

void PrintTo(const WalkCase &C, std::ostream *O) { *O << C.Name; }

class OutlineWalkTest : public ::testing::TestWithParam<WalkCase> {};

// Runs a whole sequence through the outline and compares directory and access rows in one pass.
// ShowReferrer is 1, so access rows carry a third cell, empty here because the records have no
// referrer.
TEST_P(OutlineWalkTest, RowsFollowTheRecords) {
  const WalkCase &C = GetParam();
  int CE = 1;
  DetailedBreakout Page(CE);
  KeyRec Records = RecordsOf(C.URLs);
  Rows Tree;
  DetailedBreakoutTestAccess::AddOutlineRows(Page, Records, 1, "%r %m/%d/%Y", Tree);

  std::vector<SeenRow> Got = Seen(Tree);
  ASSERT_EQ(Got.size(), C.Rows.size());
  // Advances on access rows only, so the n-th access row must show the date of the n-th record.
  // Swapped or repeated records fail here even where their links are equal.
  long long T = When;
  for (size_t i = 0; i < Got.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    const Want &W = C.Rows[i];
    EXPECT_EQ(Got[i].Depth, W.Depth);
    if (W.Dir) {
      EXPECT_EQ(Got[i].Cells, std::vector<std::string>{Link(W.Target, W.Label)});
    } else {
      // The vector needs its extra parentheses: the preprocessor does not treat braces as grouping
      // and would split the macro's arguments at the commas between the cells.
      EXPECT_EQ(Got[i].Cells,
                (std::vector<std::string>{Link(W.Target, W.Label), DateCell(T++), ""}));
    }
  }
  EXPECT_EQ(T, When + static_cast<long long>(C.URLs.size())) << "one access row per record";
}

// A record opens rows only for the directories it does not share with the record before it. In
// CutBackTwoLevels, "/a/x.html" after "/a/b/c.html" cuts back to "/a/", gets no directory row and
// stands at 2; "/d.html" cuts back to the root and stands at 1. In LeaveAndReturn, "/a/" is drawn
// a second time because "/b/" came between. A first access directly in the root gets no "/" row
// but still stands at 1. After "/a", the row labelled a serves as the directory of "/a/x.html".
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, OutlineWalkTest,
    ::testing::Values(
        WalkCase{
            "Docs",
            {"/docs/guide/intro.html", "/docs/guide/next.html", "/docs/faq.html", "/img/logo.gif"},
            {D(0, "/", "/"), D(1, "docs", "/docs/"), D(2, "guide", "/docs/guide/"),
             A(3, "intro.html", "/docs/guide/intro.html"),
             A(3, "next.html", "/docs/guide/next.html"), A(2, "faq.html", "/docs/faq.html"),
             D(1, "img", "/img/"), A(2, "logo.gif", "/img/logo.gif")}},
        WalkCase{"LeaveAndReturn",
                 {"/a/x.html", "/b/y.html", "/a/z.html"},
                 {D(0, "/", "/"), D(1, "a", "/a/"), A(2, "x.html", "/a/x.html"), D(1, "b", "/b/"),
                  A(2, "y.html", "/b/y.html"), D(1, "a", "/a/"), A(2, "z.html", "/a/z.html")}},
        WalkCase{"CutBackTwoLevels",
                 {"/a/b/c.html", "/a/x.html", "/d.html"},
                 {D(0, "/", "/"), D(1, "a", "/a/"), D(2, "b", "/a/b/"),
                  A(3, "c.html", "/a/b/c.html"), A(2, "x.html", "/a/x.html"),
                  A(1, "d.html", "/d.html")}},
        WalkCase{
            "FirstInRoot",
            {"/index.html", "/a/b.html"},
            {A(1, "index.html", "/index.html"), D(1, "a", "/a/"), A(2, "b.html", "/a/b.html")}},
        WalkCase{"LabelStandsForDirectory",
                 {"/a", "/a/x.html"},
                 {A(1, "a", "/a"), A(2, "x.html", "/a/x.html")}},
        WalkCase{"FullURL",
                 {"http://h/a.html"},
                 {D(0, "h", "http://h/"), A(1, "a.html", "http://h/a.html")}},
        WalkCase{"Root", {"/"}, {A(0, "/", "/")}}),
    [](const ::testing::TestParamInfo<WalkCase> &I) { return std::string(I.param.Name); });

// An access to a directory's own URL is labelled "/" and stands at the depth of that directory's
// row, not below it: "/x/" gives x at 1 and its access at 1. The label stands in for a directory
// only when one level is missing, so "/a" followed by "/a/b/x.html" does draw a row for a. An
// empty URL shares nothing with its neighbours, so "/" and a are opened again after it.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, OutlineWalkTest,
    ::testing::Values(
        WalkCase{"SameDirectoryOpensOnce",
                 {"/a/x", "/a/y", "/a/x"},
                 {D(0, "/", "/"), D(1, "a", "/a/"), A(2, "x", "/a/x"), A(2, "y", "/a/y"),
                  A(2, "x", "/a/x")}},
        WalkCase{
            "AfterLabelTwoDirectories",
            {"/a", "/a/b/x.html"},
            {A(1, "a", "/a"), D(1, "a", "/a/"), D(2, "b", "/a/b/"), A(3, "x.html", "/a/b/x.html")}},
        WalkCase{"DirectoryURL", {"/x/"}, {D(0, "/", "/"), D(1, "x", "/x/"), A(1, "/", "/x/")}},
        // A directory's URL has nothing after its last "/": its row is labelled "/", a link
        // like any other, and the directory rows are as for any access in that directory.
        WalkCase{"DirectoryURLsAreLabelledSlash",
                 {"/", "/a/", "/a/b/"},
                 {A(0, "/", "/"), D(1, "a", "/a/"), A(1, "/", "/a/"), D(2, "b", "/a/b/"),
                  A(2, "/", "/a/b/")}},
        WalkCase{"OneCharacterURL", {"a"}, {A(0, "/", "a")}},
        WalkCase{"NoSlash", {"index.html"}, {A(0, "index.html", "index.html")}},
        WalkCase{"EmptyValue", {""}, {A(0, "", "")}},
        WalkCase{"EmptyBetweenPaths",
                 {"/a/x", "", "/a/y"},
                 {D(0, "/", "/"), D(1, "a", "/a/"), A(2, "x", "/a/x"), A(0, "", ""), D(0, "/", "/"),
                  D(1, "a", "/a/"), A(2, "y", "/a/y")}},
        // Full URLs and plain paths under one key: the cut-back runs out of slashes before it
        // reaches a directory that both share, and the access opens as the first of a key does
        // (in the root, as /b.html alone, no row for "/").
        WalkCase{
            "FullURLThenPath",
            {"http://h/a.html", "/b.html"},
            {D(0, "h", "http://h/"), A(1, "a.html", "http://h/a.html"), A(1, "b.html", "/b.html")}},
        WalkCase{"PathThenFullURL",
                 {"/b.html", "http://h/a.html"},
                 {A(1, "b.html", "/b.html"), D(0, "h", "http://h/"),
                  A(1, "a.html", "http://h/a.html")}},
        WalkCase{"RelativeThenDeeper",
                 {"ab/x", "/cd/ef/y"},
                 {D(0, "ab", "ab/"), A(1, "x", "ab/x"), D(0, "/", "/"), D(1, "cd", "/cd/"),
                  D(2, "ef", "/cd/ef/"), A(3, "y", "/cd/ef/y")}},
        WalkCase{"Markup",
                 {"/<i>/a'b.html"},
                 {D(0, "/", "/"), D(1, "&lt;i&gt;", "/&lt;i&gt;/"),
                  A(2, "a&#39;b.html", "/&lt;i&gt;/a&#39;b.html")}}),
    [](const ::testing::TestParamInfo<WalkCase> &I) { return std::string(I.param.Name); });

TEST(OutlineWalk, FurtherCellsFollowTheSettings) {
  int CE = 1;
  DetailedBreakout Page(CE);
  KeyRec Records;
  // The three records cover the three forms of a referrer cell: a link for an http address, plain
  // text for a script address and an empty cell for no referrer.
  Records.AddToTail(HitRec(Date(When, 0), HitInfo(String("/a.html"), String("http://r/"))));
  Records.AddToTail(
      HitRec(Date(When + 3600 * 3, 0), HitInfo(String("/b.html"), String("javascript:x()"))));
  Records.AddToTail(HitRec(Date(When, 0), HitInfo(String("/c.html"), String())));

  Rows WithRef;
  DetailedBreakoutTestAccess::AddOutlineRows(Page, Records, 1, "%r", WithRef);
  std::vector<SeenRow> Got = Seen(WithRef);
  ASSERT_EQ(Got.size(), 3u);
  EXPECT_EQ(Got[0].Cells, (std::vector<std::string>{Link("/a.html", "a.html"), "10:05:03&nbsp;AM",
                                                    Link("http://r/", "http://r/")}));
  EXPECT_EQ(Got[1].Cells, (std::vector<std::string>{Link("/b.html", "b.html"), "01:05:03&nbsp;PM",
                                                    "javascript:x()"}));
  EXPECT_EQ(Got[2].Cells,
            (std::vector<std::string>{Link("/c.html", "c.html"), "10:05:03&nbsp;AM", ""}));

  // A fresh list, so that the count below covers this call alone. With ShowReferrer 0 the third
  // cell is left out altogether, not left empty, so the row has two cells.
  Rows NoRef;
  DetailedBreakoutTestAccess::AddOutlineRows(Page, Records, 0, "%r %m/%d/%Y", NoRef);
  Got = Seen(NoRef);
  ASSERT_EQ(Got.size(), 3u);
  EXPECT_EQ(Got[0].Cells, (std::vector<std::string>{Link("/a.html", "a.html"),
                                                    "10:05:03&nbsp;AM&nbsp;05/17/2015"}));
}

TEST(OutlineWalk, ScriptURLHasNoLink) {
  int CE = 1;
  DetailedBreakout Page(CE);
  KeyRec Records = RecordsOf({"javascript:alert(1)", "/a/<x>"});
  Rows Tree;
  DetailedBreakoutTestAccess::AddOutlineRows(Page, Records, 0, "%r", Tree);
  std::vector<SeenRow> Got = Seen(Tree);
  // One row for the script URL, which has no slash and so no directories, and three for "/a/<x>":
  // "/", a and the access itself. That is why the last check reads row 3.
  ASSERT_EQ(Got.size(), 4u);
  EXPECT_EQ(Got[0].Depth, 0);
  EXPECT_EQ(Got[0].Cells[0], "javascript:alert(1)");
  EXPECT_EQ(Got[3].Cells[0], Link("/a/&lt;x&gt;", "&lt;x&gt;"));
}

TEST(OutlineWalk, ManyRecordsStayLinear) {
  // A deep chain that is left and re-entered many times: every record costs a bounded walk.
  int CE = 1;
  DetailedBreakout Page(CE);
  std::vector<std::string> URLs;
  for (int i = 0; i < 20000; ++i)
    URLs.push_back(i % 2 ? "/a/b/c/d/e/f/x.html" : "/g/y.html");
  KeyRec Records = RecordsOf(URLs);
  Rows Tree;
  DetailedBreakoutTestAccess::AddOutlineRows(Page, Records, 1, "%r", Tree);
  // First record: "/" and g; every later one opens its own directories again.
  EXPECT_EQ(Tree.GetLength(), 20000 + 2 + 10000 * 6 + 9999 * 1);
}

// --- The depth of every row, as the report draws it ---------------------------------------------

/// One row of a drawn outline table: its depth (the connector images before its label), whether
/// it is a directory row (the tree cell alone) and the target and label of its link.
struct DrawnRow {
  int Depth;
  bool Dir;
  std::string Label, Target;
};

/// The data rows of the outline tables in \p Html, in order.
std::vector<DrawnRow> DrawnRows(const std::string &Html) {
  std::vector<DrawnRow> Out;
  // These strings must match the drawn markup to the letter, including the line breaks and the
  // mixed case of the tags. If the renderer's output changes, no rows are found and the callers'
  // count checks fail.
  const std::string Open = "<tr>\n  <td valign=center >", Close = "</TD>\n";
  // Each search resumes at the end of the previous cell, so a cell is read once and rows come out
  // in drawn order.
  for (size_t P = Html.find(Open); P != std::string::npos; P = Html.find(Open, P)) {
    P += Open.size();
    const size_t End = Html.find(Close, P);
    std::string Cell = Html.substr(P, End - P);
    // A row whose first cell is followed directly by the end of the row has no date cell, which is
    // what tells a directory row from an access row.
    DrawnRow R{0, Html.compare(End + Close.size(), 6, "</tr>\n") == 0, "", ""};
    for (size_t I = Cell.find("<img "); I != std::string::npos; I = Cell.find("<img ", I + 1))
      ++R.Depth;
    // The guard matters at depth 0: with no image to find, both searches would give npos, and npos
    // + 2 wraps to 1, cutting off the first character of the cell.
    if (R.Depth > 0)
      Cell = Cell.substr(Cell.find("> ", Cell.rfind("<img ")) + 2);
    const std::string Href = "<a href='";
    if (Cell.compare(0, Href.size(), Href) == 0) {
      // The first "'>" ends the target, because a quote inside a target is written as "&#39;" and
      // cannot match.
      const size_t Q = Cell.find("'>", Href.size());
      R.Target = Cell.substr(Href.size(), Q - Href.size());
      // For "<a href='/a/'>a</a>", Q is 12 and the cell has 19 characters, so the label starts at
      // 14 and is 19 - 12 - 2 - 4 = 1 character long.
      R.Label = Cell.substr(Q + 2, Cell.size() - Q - 2 - 4); // less "</a>"
    } else {
      // A script address is drawn without a link, so the whole cell is its label and Target stays
      // empty.
      R.Label = Cell;
    }
    Out.push_back(R);
    P = End;
  }
  return Out;
}

/// The outline report of one client whose accesses went to \p URLs, in that order.
std::string OutlineOf(const std::vector<std::string> &URLs) {
  int CE = 1;
  DetailedBreakout Page(CE);
  AccessFormatPlugin A;
  // One host for all accesses puts them under one key, so the report holds a single outline whose
  // rows can be compared with the case from start to end.
  A.Host = String("k");
  long long T = When;
  for (const std::string &U : URLs) {
    A.URL = String(U.data(), int(U.size()));
    A.When = Date(T++, 0);
    Page.ProcessAccess(A);
  }
  VarTable Params(nullptr, 17);
  // The defaults are set before OutputHTML reads the table, so the report is drawn with the page's
  // default settings.
  Params.SetDefault(nullptr);
  std::ostringstream O;
  Page.OutputHTML(O, Params);
  return O.str();
}

class OutlineDepthTest : public ::testing::TestWithParam<WalkCase> {};

// Uses the same expectations as the list tests, but reaches the rows the way a real report does.
// It catches a depth that is right in the list and changed while drawing. Dates and referrers are
// not compared here.
TEST_P(OutlineDepthTest, EveryRowStandsOneLevelBelowItsDirectory) {
  const WalkCase &C = GetParam();
  const std::vector<DrawnRow> Got = DrawnRows(OutlineOf(C.URLs));
  ASSERT_EQ(Got.size(), C.Rows.size());
  for (size_t i = 0; i < Got.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(Got[i].Depth, C.Rows[i].Depth);
    EXPECT_EQ(Got[i].Dir, C.Rows[i].Dir);
    EXPECT_EQ(Got[i].Label, C.Rows[i].Label);
    EXPECT_EQ(Got[i].Target, C.Rows[i].Target);
  }
}

// Mostly sequences that begin with a directory's own URL. Its access row stands level with the
// directory row, yet what follows inside the directory goes one deeper: after "/docs/" at 1, both
// a.html and the row for sub stand at 2. A sibling returns to the level of the directory itself,
// so "/y/" after "/x/" opens y at 1. In OldPathLongerThanPath nothing is shared, so "/y" is drawn
// like a first access in the root, at 1 without a "/" row.
INSTANTIATE_TEST_SUITE_P(
    AccessSequences, OutlineDepthTest,
    ::testing::Values(
        WalkCase{"AfterTheRoot",
                 {"/", "/a/b.html"},
                 {A(0, "/", "/"), D(1, "a", "/a/"), A(2, "b.html", "/a/b.html")}},
        WalkCase{"DirectoryThenItsSubdirectory",
                 {"/docs/", "/docs/guide/intro.html"},
                 {D(0, "/", "/"), D(1, "docs", "/docs/"), A(1, "/", "/docs/"),
                  D(2, "guide", "/docs/guide/"), A(3, "intro.html", "/docs/guide/intro.html")}},
        WalkCase{"DirectoryThenItsSubdirectoryURL",
                 {"/x/", "/x/y/"},
                 {D(0, "/", "/"), D(1, "x", "/x/"), A(1, "/", "/x/"), D(2, "y", "/x/y/"),
                  A(2, "/", "/x/y/")}},
        WalkCase{"DirectoryThenSibling",
                 {"/x/", "/y/"},
                 {D(0, "/", "/"), D(1, "x", "/x/"), A(1, "/", "/x/"), D(1, "y", "/y/"),
                  A(1, "/", "/y/")}},
        WalkCase{"DirectoryThenFileInSibling",
                 {"/docs/", "/img/logo.gif"},
                 {D(0, "/", "/"), D(1, "docs", "/docs/"), A(1, "/", "/docs/"), D(1, "img", "/img/"),
                  A(2, "logo.gif", "/img/logo.gif")}},
        WalkCase{"DirectoryThenUnrelated",
                 {"/a/b/", "/c/d/e.html"},
                 {D(0, "/", "/"), D(1, "a", "/a/"), D(2, "b", "/a/b/"), A(2, "/", "/a/b/"),
                  D(1, "c", "/c/"), D(2, "d", "/c/d/"), A(3, "e.html", "/c/d/e.html")}},
        WalkCase{"LaterAccessesInTheDirectory",
                 {"/docs/", "/docs/a.html", "/docs/sub/b.html", "/docs/c.html"},
                 {D(0, "/", "/"), D(1, "docs", "/docs/"), A(1, "/", "/docs/"),
                  A(2, "a.html", "/docs/a.html"), D(2, "sub", "/docs/sub/"),
                  A(3, "b.html", "/docs/sub/b.html"), A(2, "c.html", "/docs/c.html")}},
        WalkCase{"DirectoryURLTwice",
                 {"/a/", "/a/", "/a/b/c.html"},
                 {D(0, "/", "/"), D(1, "a", "/a/"), A(1, "/", "/a/"), A(1, "/", "/a/"),
                  D(2, "b", "/a/b/"), A(3, "c.html", "/a/b/c.html")}},
        // The directory URL's own row stands for its directory here, as before.
        WalkCase{
            "FileThenDirectoryURL",
            {"/a/b.html", "/a/c/"},
            {D(0, "/", "/"), D(1, "a", "/a/"), A(2, "b.html", "/a/b.html"), A(2, "/", "/a/c/")}},
        WalkCase{"ServerThenBelowIt",
                 {"http://h/", "http://h/a/b.html"},
                 {A(0, "/", "http://h/"), D(1, "a", "http://h/a/"),
                  A(2, "b.html", "http://h/a/b.html")}},
        // No directory that both share: drawn as the first access of a key.
        WalkCase{"PathThenFullURL",
                 {"/b.html", "http://h/a.html"},
                 {A(1, "b.html", "/b.html"), D(0, "h", "http://h/"),
                  A(1, "a.html", "http://h/a.html")}},
        WalkCase{"RelativeThenFullURL",
                 {"ab/x", "http://h/a.html"},
                 {D(0, "ab", "ab/"), A(1, "x", "ab/x"), D(0, "h", "http://h/"),
                  A(1, "a.html", "http://h/a.html")}},
        WalkCase{"FullURLThenRelative",
                 {"http://h/a.html", "x/y/z.html"},
                 {D(0, "h", "http://h/"), A(1, "a.html", "http://h/a.html"), D(0, "x", "x/"),
                  D(1, "y", "x/y/"), A(2, "z.html", "x/y/z.html")}},
        WalkCase{"OldPathLongerThanPath",
                 {"abc/def/x", "/y"},
                 {D(0, "abc", "abc/"), D(1, "def", "abc/def/"), A(2, "x", "abc/def/x"),
                  A(1, "y", "/y")}}),
    [](const ::testing::TestParamInfo<WalkCase> &I) { return std::string(I.param.Name); });

TEST(OutlineDepth, SampleLogRowsStandBelowTheirDirectories) {
  // Every client of the real sample: each directory row at the depth of its directory, and no
  // row more than one level below the row above it.
  std::ifstream In(BREAKOUT_SHARED_DATA "/apache_logs");
  if (!In)
    GTEST_SKIP() << "the sample log is absent";
  int CE = 1;
  DetailedBreakout Page(CE);
  breakout::LogParser Parser;
  std::string Line, Reason;
  AccessFormatPlugin A;
  int Accesses = 0;
  while (std::getline(In, Line)) {
    breakout::ParsedLine P;
    if (!Parser.Parse(Line, P, Reason))
      continue;
    // The same access object is reused for every line and only host and URL are replaced. The
    // dates of the log are not carried over, which does not matter here because only depths and
    // links are checked.
    A.Host = String(P.Host.data(), int(P.Host.size()));
    A.URL = String(P.Target.data(), int(P.Target.size()));
    Page.ProcessAccess(A);
    ++Accesses;
  }
  // Makes sure that most of the log was really parsed; with few accesses the loops below would
  // have little to check and pass.
  ASSERT_GT(Accesses, 9000);
  VarTable Params(nullptr, 17);
  Params.SetDefault(nullptr);
  std::ostringstream O;
  Page.OutputHTML(O, Params);
  const std::string Html = O.str();
  const std::string TableOpen = "<table cellspacing=0";
  int DirRows = 0, Tables = 0;
  for (size_t P = Html.find(TableOpen); P != std::string::npos; ++Tables) {
    const size_t Next = Html.find(TableOpen, P + 1);
    // For the last table Next is npos, and the very large length that results makes substr take
    // everything up to the end.
    const std::vector<DrawnRow> Rows = DrawnRows(Html.substr(P, Next - P));
    // Starts again for each table, so a first row may stand at 0 or 1. Depth 1 is needed for a
    // client whose first access lies directly in the root, such as "/index.html".
    int Above = 0;
    for (const DrawnRow &R : Rows) {
      SCOPED_TRACE(R.Target);
      // Only the step down into the outline is limited to one level; a row may return by any
      // number of levels at once.
      EXPECT_LE(R.Depth, Above + 1);
      // Rows without a link are left out, since there is no target from which to work out the
      // depth.
      if (R.Dir && !R.Target.empty()) {
        EXPECT_EQ(R.Depth, BreakoutRenderer::CalculateURLDepth(String(R.Target.c_str())));
        ++DirRows;
      }
      Above = R.Depth;
    }
    P = Next;
  }
  // Lower bounds against an empty pass: if the markup no longer matched, the loops would run over
  // nothing and no expectation inside them would fail.
  EXPECT_GT(Tables, 1000);
  EXPECT_GT(DirRows, 5000);
}

} // namespace
