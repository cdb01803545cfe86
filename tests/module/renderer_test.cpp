// Tests of the breakout tree table: exact HTML of captions, separator, connectors, image base,
// and the tree depth of URLs.
#include "BreakoutRenderer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds a cell, caption or column settings list in the order given, which is left to right in the
// table.
LinkedList<String> Texts(std::initializer_list<const char *> Items) {
  LinkedList<String> L;
  for (const char *T : Items)
    L.AddToTail(String(T));
  return L;
}

// Each pair is a row's depth and its cells. Rows stand in the order they are drawn, parents before
// their children, and only the depth tells who belongs to whom: {0 root}, {1 dir}, {2 file} makes
// file a child of dir.
BreakoutTree Tree(std::initializer_list<std::pair<int, std::initializer_list<const char *>>> Rows) {
  BreakoutTree T;
  for (const auto &R : Rows)
    T.AddToTail(BreakoutRow(R.first, Texts(R.second)));
  return T;
}

// A renderer on its own settings table and on a descriptor whose image base is "img".
class RendererTest : public ::testing::Test {
protected:
  RendererTest()
      : Params(nullptr, 17), Desc(nullptr, "RendererTest", Plugin::PAGE_PLUGIN, 1, nullptr, -1) {
    Params.SetDefault(nullptr);
    Desc.PluginSourceURL = String("img");
  }

  // The table is handed a raw pointer, so the value must outlive the call. Values owns it on the
  // heap, and because it holds pointers to the objects rather than the objects, the address stays
  // good when the vector grows on a later Set.
  void Set(const char *Key, const char *Value) {
    Values.push_back(std::make_unique<VTExp>(String(Value)));
    Params.SetElementTo(CSString(Key), Values.back().get());
  }

  // Runs one table through a new renderer and a new stream, so no state passes between calls. The
  // text is taken while R still exists, so OutputBreakout must have written everything by the time
  // it returns; output left for a destructor would be missing here.
  std::string Render(const LinkedList<String> &Header, const BreakoutTree &Rows,
                     const LinkedList<String> &Cols) {
    std::ostringstream O;
    BreakoutRenderer R(O, Params, Desc);
    R.OutputBreakout(Header, Rows, Cols);
    return O.str();
  }

  VarTable Params;
  PluginDesc Desc;
  std::vector<std::unique_ptr<VTExp>> Values;
};

// The separator row for a single column setting. With two settings the colspan is 3, as the spacer
// between the columns counts as a column of its own.
const char *const Separator1 =
    "<tr>\n  <td colspan=1 bgcolor=#000000><img src='img/clear.gif' width=1 height=1 "
    "alt='------------------------------------------'></TD>\n</tr>\n";

// The connectors follow from the depths 0, 1, 2, 1. root has depth 0 and gets no image. dir gets T
// because dir2 follows at the same depth. file gets B for level 0, where dir still has a sibling
// to come, and then L as the last child. dir2 gets L. The comparison is byte for byte, so letter
// case, line ends and spaces in the tags count too.
TEST_F(RendererTest, WorkedExampleOfFourRows) {
  std::string Html =
      Render(Texts({"Name:", "Hits:"}),
             Tree({{0, {"root", "4"}}, {1, {"dir", "2"}}, {2, {"file", "1"}}, {1, {"dir2", "1"}}}),
             Texts({"", "align=right"}));
  EXPECT_EQ(Html, "<table cellspacing=0 cellpadding=0 border=0>\n"
                  "<tr>\n"
                  "  <TD valign=center ><b>Name:</b></TD>\n"
                  "  <TD widht=5></TD><TD align=right><b>Hits:</b></td>\n"
                  "</tr>\n"
                  "<tr>\n"
                  "  <td colspan=3 bgcolor=#000000><img src='img/clear.gif' width=1 height=1 "
                  "alt='------------------------------------------'></TD>\n"
                  "</tr>\n"
                  "<tr>\n"
                  "  <td valign=center >root</TD>\n"
                  "  <TD WIDTH=5></TD>\n"
                  "  <TD align=right>4</td>\n"
                  "</tr>\n"
                  "<tr>\n"
                  "  <td valign=center ><img src='img/T.gif' align=top alt='|-'> dir</TD>\n"
                  "  <TD WIDTH=5></TD>\n"
                  "  <TD align=right>2</td>\n"
                  "</tr>\n"
                  "<tr>\n"
                  "  <td valign=center ><img src='img/B.gif' align=top alt='|&nbsp;'>"
                  "<img src='img/L.gif' align=top alt='`-'> file</TD>\n"
                  "  <TD WIDTH=5></TD>\n"
                  "  <TD align=right>1</td>\n"
                  "</tr>\n"
                  "<tr>\n"
                  "  <td valign=center ><img src='img/L.gif' align=top alt='`-'> dir2</TD>\n"
                  "  <TD WIDTH=5></TD>\n"
                  "  <TD align=right>1</td>\n"
                  "</tr>\n"
                  "</table>\n");
}

// An empty header leaves out the whole caption row, not just its cells, and the separator then
// directly follows the table tag. Spacer cells stand only between columns, so a single column has
// none.
TEST_F(RendererTest, EmptyHeaderWritesNoCaptionRowAndOneColumnHasNoSpacers) {
  std::string Html = Render(Texts({}), Tree({{0, {"a"}}, {0, {"b"}}}), Texts({"x=1"}));
  EXPECT_EQ(Html, std::string("<table cellspacing=0 cellpadding=0 border=0>\n") + Separator1 +
                      "<tr>\n  <td valign=center x=1>a</TD>\n</tr>\n"
                      "<tr>\n  <td valign=center x=1>b</TD>\n</tr>\n"
                      "</table>\n");
}

// The one setting is used twice, in the caption cell and in the body cell of its column.
TEST_F(RendererTest, OneColumnWithCaption) {
  std::string Html = Render(Texts({"H"}), Tree({{0, {"a"}}}), Texts({"align=left"}));
  EXPECT_EQ(Html, std::string("<table cellspacing=0 cellpadding=0 border=0>\n"
                              "<tr>\n  <TD valign=center align=left><b>H</b></TD>\n</tr>\n") +
                      Separator1 +
                      "<tr>\n  <td valign=center align=left>a</TD>\n</tr>\n</table>\n");
}

// The colspan of 3 shows up without a single row, so it cannot depend on the cells of the rows.
TEST_F(RendererTest, EmptyTreeStillWritesCaptionsAndSeparator) {
  std::string Html = Render(Texts({"A", "B"}), Tree({}), Texts({"", ""}));
  EXPECT_EQ(
      Html,
      "<table cellspacing=0 cellpadding=0 border=0>\n"
      "<tr>\n  <TD valign=center ><b>A</b></TD>\n  <TD widht=5></TD><TD ><b>B</b></td>\n</tr>\n"
      "<tr>\n  <td colspan=3 bgcolor=#000000><img src='img/clear.gif' width=1 height=1 "
      "alt='------------------------------------------'></TD>\n</tr>\n"
      "</table>\n");
}

// The setting is written after a fixed space, so an empty one leaves "<TD >". The exact
// comparisons in the other tests rely on that space as well.
TEST_F(RendererTest, EmptyColumnSettingKeepsTheSpaceBeforeTheBracket) {
  std::string Html = Render(Texts({"H", "I"}), Tree({{0, {"a", "b"}}}), Texts({"", ""}));
  EXPECT_NE(
      Html.find(
          "<tr>\n  <TD valign=center ><b>H</b></TD>\n  <TD widht=5></TD><TD ><b>I</b></td>\n"),
      std::string::npos);
  EXPECT_NE(
      Html.find("<tr>\n  <td valign=center >a</TD>\n  <TD WIDTH=5></TD>\n  <TD >b</td>\n</tr>\n"),
      std::string::npos);
}

TEST_F(RendererTest, ImageURLSettingReplacesTheDescriptorBase) {
  // Covers all four images. a gets T, since the deeper b is passed over and c is its sibling. b
  // gets B and L, c gets L. d jumps to depth 3 below c, and as neither c nor b has a later
  // sibling, its two outer levels are both E, followed by its own L.
  const BreakoutTree Rows = Tree({{1, {"a"}}, {2, {"b"}}, {1, {"c"}}, {3, {"d"}}});
  // Each % stands for the start of an image tag up to the slash after the base. The loop below
  // fills it in, so one body serves all three bases.
  const char *const Body =
      "<tr>\n  <td valign=center >%T.gif' align=top alt='|-'> a</TD>\n</tr>\n"
      "<tr>\n  <td valign=center >%B.gif' align=top alt='|&nbsp;'>"
      "%L.gif' align=top alt='`-'> b</TD>\n</tr>\n"
      "<tr>\n  <td valign=center >%L.gif' align=top alt='`-'> c</TD>\n</tr>\n"
      "<tr>\n  <td valign=center >%E.gif' align=top alt='&nbsp;&nbsp;'>"
      "%E.gif' align=top alt='&nbsp;&nbsp;'>%L.gif' align=top alt='`-'> d</TD>\n</tr>\n";
  struct Case {
    const char *Setting; // null: no setting
    const char *Base;
  } const Cases[] = {
      {nullptr, "img"}, {"http://cdn.example/tree", "http://cdn.example/tree"}, {"", ""}};
  // The empty setting is the case to watch: it counts as present, so the base becomes "" and the
  // images are named '/T.gif' and so on, without going back to "img".
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Setting ? C.Setting : "(absent)");
    // Removes the setting of the case before; otherwise a case without a setting would see the old
    // one.
    Params.Clear();
    if (C.Setting)
      Set("imageurl", C.Setting); // settings keys are case-blind
    std::string Src = std::string("<img src='") + C.Base + "/";
    std::string Expected =
        std::string("<table cellspacing=0 cellpadding=0 border=0>\n<tr>\n  <td colspan=1 "
                    "bgcolor=#000000>") +
        Src +
        "clear.gif' width=1 height=1 alt='------------------------------------------'>"
        "</TD>\n</tr>\n";
    for (const char *P = Body; *P; ++P)
      if (*P == '%')
        Expected += Src;
      else
        Expected += *P;
    Expected += "</table>\n";
    EXPECT_EQ(Render(Texts({}), Rows, Texts({""})), Expected);
  }
}

// The attribute is delimited by single quotes, so a quote inside the setting has to come out as
// &#39; or it would end the attribute early.
TEST_F(RendererTest, ImageURLCannotLeaveItsAttribute) {
  Set("ImageURL", "x' onerror='alert(1)");
  std::string Html = Render(Texts({}), Tree({{1, {"a"}}}), Texts({""}));
  EXPECT_NE(Html.find("<img src='x&#39; onerror=&#39;alert(1)/L.gif'"), std::string::npos) << Html;
  // Looks for the name followed by a raw quote. The escaped form "onerror=&#39;" is still in the
  // text but does not match.
  EXPECT_EQ(Html.find("onerror='"), std::string::npos) << Html;
}

// Here the key is present but its value is a null pointer. That counts as no setting and gives
// "img", unlike an empty string, which is used as the base.
TEST_F(RendererTest, NullImageURLValueFallsBackToTheDescriptor) {
  Params.SetElementTo(CSString("ImageURL"), nullptr);
  std::string Html = Render(Texts({}), Tree({{1, {"a"}}}), Texts({""}));
  EXPECT_NE(Html.find("<img src='img/L.gif'"), std::string::npos);
}

// A level shows B or E according to the row last drawn at that level. For y, which jumps from
// depth 0 to 2, level 0 was last set by b. b has no later sibling, because r at depth 0 ends the
// search, so y gets E and then L.
TEST_F(RendererTest, JumpOfTwoLevelsUsesWhatTheSkippedLevelHolds) {
  // "x" jumps from depth 1 to 3: level 0 continues (its parent "a" has the later sibling "b"),
  // level 1 was never drawn in this call and is empty.
  const BreakoutTree Rows = Tree({{1, {"a"}}, {3, {"x"}}, {1, {"b"}}, {0, {"r"}}, {2, {"y"}}});
  const std::string Expected =
      std::string("<table cellspacing=0 cellpadding=0 border=0>\n") + Separator1 +
      "<tr>\n  <td valign=center ><img src='img/T.gif' align=top alt='|-'> a</TD>\n</tr>\n"
      "<tr>\n  <td valign=center ><img src='img/B.gif' align=top alt='|&nbsp;'>"
      "<img src='img/E.gif' align=top alt='&nbsp;&nbsp;'><img src='img/L.gif' align=top alt='`-'> "
      "x</TD>\n</tr>\n"
      "<tr>\n  <td valign=center ><img src='img/L.gif' align=top alt='`-'> b</TD>\n</tr>\n"
      "<tr>\n  <td valign=center >r</TD>\n</tr>\n"
      "<tr>\n  <td valign=center ><img src='img/E.gif' align=top alt='&nbsp;&nbsp;'>"
      "<img src='img/L.gif' align=top alt='`-'> y</TD>\n</tr>\n"
      "</table>\n";
  EXPECT_EQ(Render(Texts({}), Rows, Texts({""})), Expected);
}

// A negative depth must act like 0 instead of becoming a loop bound or an index. The searches name
// T.gif and L.gif because the separator always brings an image of its own, clear.gif.
TEST_F(RendererTest, RowsAtDepthZeroOrBelowDrawNoImages) {
  std::string Html = Render(Texts({}), Tree({{0, {"a"}}, {-3, {"b"}}, {0, {"c"}}}), Texts({""}));
  EXPECT_EQ(Html.find("<img src='img/T.gif'"), std::string::npos);
  EXPECT_EQ(Html.find("<img src='img/L.gif'"), std::string::npos);
  EXPECT_NE(Html.find("<tr>\n  <td valign=center >b</TD>\n</tr>\n"), std::string::npos);
}

// Header, cells and settings may differ in length. One setting meets two captions and rows of none
// and three cells.
TEST_F(RendererTest, RowWithoutCellsAndShortSettingsDoNotReadPastTheLists) {
  // A row without cells gets an empty tree cell; cells beyond the column settings get an empty
  // setting.
  BreakoutTree Rows;
  Rows.AddToTail(BreakoutRow(0, LinkedList<String>()));
  Rows.AddToTail(BreakoutRow(0, Texts({"a", "b", "c"})));
  std::string Html = Render(Texts({"H", "I"}), Rows, Texts({"x"}));
  EXPECT_NE(Html.find("<TD widht=5></TD><TD ><b>I</b></td>\n"), std::string::npos);
  EXPECT_NE(Html.find("<tr>\n  <td valign=center x></TD>\n</tr>\n"), std::string::npos);
  EXPECT_NE(Html.find("<tr>\n  <td valign=center x>a</TD>\n  <TD WIDTH=5></TD>\n  <TD >b</td>\n"
                      "  <TD WIDTH=5></TD>\n  <TD >c</td>\n</tr>\n"),
            std::string::npos);
}

// At most 1000 images are drawn per row. At depth 1005 that is 999 outer levels plus the row's own
// connector in the last place.
TEST_F(RendererTest, RowsDeeperThanAThousandLevelsAreClamped) {
  const BreakoutTree Rows =
      Tree({{1, {"top"}}, {1005, {"deep1"}}, {1005, {"deep2"}}, {0, {"end"}}});
  std::string Html = Render(Texts({}), Rows, Texts({""}));
  // Cuts one row out of the page, from its opening tag to the end of its label. The search text
  // starts with "> ", the end of the own connector, so it finds only labels that have an image
  // before them; the 2 in the length is for those two characters.
  auto RowOf = [&](const std::string &Label) {
    size_t End = Html.find("> " + Label + "</TD>");
    EXPECT_NE(End, std::string::npos) << Label;
    size_t Begin = Html.rfind("<tr>\n", End);
    return Html.substr(Begin, End + 2 + Label.size() - Begin);
  };
  auto Count = [](const std::string &S, const std::string &What) {
    size_t N = 0;
    for (size_t P = S.find(What); P != std::string::npos; P = S.find(What, P + 1))
      ++N;
    return N;
  };
  for (const char *Label : {"deep1", "deep2"}) {
    std::string Row = RowOf(Label);
    EXPECT_EQ(Count(Row, "<img "), 1000u) << Label;
    // The other outer levels, 1 to 998, were never drawn in this table, so they are E as well.
    EXPECT_EQ(Count(Row, "/E.gif'"), 999u) << Label; // "top" is the last child at level 0
  }
  // The true depth decides the own connector: deep1 has the later sibling deep2.
  EXPECT_NE(RowOf("deep1").find("/T.gif' align=top alt='|-'> deep1"), std::string::npos);
  // The next row, "end", is shallower, so deep2 has no later sibling.
  EXPECT_NE(RowOf("deep2").find("/L.gif' align=top alt='`-'> deep2"), std::string::npos);
  EXPECT_NE(Html.find("<tr>\n  <td valign=center >end</TD>\n</tr>\n</table>\n"), std::string::npos);
}

// The 20000 rows come to about 900 KB. Comparing the whole text would show a piece lost, doubled
// or out of order where the output is split, and also an end that was not written out.
TEST_F(RendererTest, LargeTableIsWrittenCompletely) {
  // Big enough to be handed to the stream in several pieces.
  BreakoutTree Rows;
  std::string Expected = std::string("<table cellspacing=0 cellpadding=0 border=0>\n") + Separator1;
  for (int i = 0; i < 20000; ++i) {
    String Label = String("row") + String::IntToStr(i);
    Rows.AddToTail(BreakoutRow(0, Texts({Label})));
    Expected +=
        std::string("<tr>\n  <td valign=center >row") + std::to_string(i) + "</TD>\n</tr>\n";
  }
  Expected += "</table>\n";
  EXPECT_EQ(Render(Texts({}), Rows, Texts({""})), Expected);
}

TEST(CalculateURLDepth, Examples) {
  struct Case {
    const char *URL;
    int Depth;
  } const Cases[] = {
      {"/", 0},
      {"/docs/", 1},
      {"/docs", 1},
      {"/docs/a.html", 2},
      {"/docs/guide/", 2},
      {"/docs/guide/intro.html", 3},
      {"//", 1},
      {"http://example.com", 0},
      {"http://example.com/", 0},
      {"http://example.com/a", 1},
      {"http://example.com/a/", 1},
      {"HTTP://example.com/a", 3}, // the scheme test is exact, letter case included
      {"http://", -1},
      {"index.html", 0},
      {"", 0}, // no last character to look at: depth 0
  };
  for (const Case &C : Cases)
    EXPECT_EQ(BreakoutRenderer::CalculateURLDepth(String(C.URL)), C.Depth) << '"' << C.URL << '"';
}

/// The rows of a table as the first renderer wrote them: for each row, a forward scan for a later
/// sibling, and the continuation of every level kept from row to row.
std::string ReferenceRows(const std::vector<std::pair<int, std::vector<std::string>>> &Rows,
                          const std::vector<std::string> &Cols, const std::string &Base) {
  const std::string TImg = "<img src='" + Base + "/T.gif' align=top alt='|-'> ";
  const std::string LImg = "<img src='" + Base + "/L.gif' align=top alt='`-'> ";
  const std::string BImg = "<img src='" + Base + "/B.gif' align=top alt='|&nbsp;'>";
  const std::string EImg = "<img src='" + Base + "/E.gif' align=top alt='&nbsp;&nbsp;'>";
  std::vector<int> Continuation(1000, 0);
  std::string Out;
  for (size_t R = 0; R < Rows.size(); ++R) {
    const int Depth = Rows[R].first;
    // Zero or a negative depth makes the loop below run no times, so such a row has no images.
    const int Drawn = Depth < 1000 ? Depth : 1000;
    Out += "<tr>\n  <td valign=center " + Cols[0] + ">";
    for (int I = 0; I < Drawn; ++I) {
      // The last place drawn holds the row's own connector; the places before it repeat what the
      // levels above left in Continuation.
      if (I == Drawn - 1) {
        int Sibling = 0;
        // Deeper rows are descendants and are passed over. A shallower row closes the parent, so
        // nothing after it can be a sibling. The test uses Depth, not Drawn: rows at 1003 and 1005
        // share the last place but are not siblings.
        for (size_t Later = R + 1; Later < Rows.size(); ++Later) {
          if (Rows[Later].first < Depth)
            break;
          if (Rows[Later].first == Depth) {
            Sibling = 1;
            break;
          }
        }
        // Kept for the rows below. A row writes only its own level, so a later jump over a level
        // finds the value an earlier subtree left there.
        Continuation[size_t(I)] = Sibling;
        Out += Sibling ? TImg : LImg;
      } else {
        Out += Continuation[size_t(I)] ? BImg : EImg;
      }
    }
    const std::vector<std::string> &Cells = Rows[R].second;
    // A row without cells still gets its tree cell, with the connectors and no text.
    if (!Cells.empty())
      Out += Cells[0];
    Out += "</TD>\n";
    for (size_t K = 1; K < Cells.size(); ++K)
      Out += "  <TD WIDTH=5></TD>\n  <TD " + (K < Cols.size() ? Cols[K] : std::string()) + ">" +
             Cells[K] + "</td>\n";
    Out += "</tr>\n";
  }
  return Out;
}

TEST_F(RendererTest, RandomTreesDrawAsTheForwardScanDraws) {
  // The connectors come from one backward pass over the rows; they must be the ones that a
  // forward scan for each row's next sibling gives, for trees of every shape: deep jumps, rows
  // at depth 0 and below, long runs of siblings and rows beyond the deepest level drawn.
  unsigned Seed = 12345;
  // A fixed seed and unsigned arithmetic, which wraps by definition, give the same trees on every
  // run, so a failing tree number can be looked up again. The shift drops the low bits, which
  // repeat after short cycles in this kind of generator.
  auto Next = [&](unsigned N) {
    Seed = Seed * 1103515245u + 12345u;
    return (Seed >> 8) % N;
  };
  // Inside this loop Tree is the counter and hides the helper of that name, so the list is built
  // by hand.
  for (int Tree = 0; Tree < 200; ++Tree) {
    SCOPED_TRACE("tree " + std::to_string(Tree));
    std::vector<std::pair<int, std::vector<std::string>>> Rows;
    BreakoutTree List;
    const unsigned Size = Next(60);
    int Depth = 0;
    for (unsigned R = 0; R < Size; ++R) {
      const unsigned Step = Next(10);
      // Of ten steps, four go one level down, three stay for a sibling, two go up by 0 to 3 and
      // one jumps to a depth from 0 to 5. Going up has no floor, which is how negative depths
      // arise.
      Depth = Step < 4   ? Depth + 1
              : Step < 7 ? Depth
              : Step < 9 ? Depth - int(Next(4))
                         : int(Next(6));
      // Only trees 0, 17, 34 and so on have these jumps. Depths 995 to 1004 fall on both sides of
      // the limit of 1000.
      if (Tree % 17 == 0 && Next(8) == 0)
        Depth = 995 + int(Next(10)); // beyond the levels that are drawn
      std::vector<std::string> Cells;
      // Zero to three cells against two column settings, so some rows have no cells and some have
      // more than there are settings.
      for (unsigned C = Next(4); C > 0; --C)
        Cells.push_back("c" + std::to_string(R) + "." + std::to_string(C));
      Rows.push_back({Depth, Cells});
      // Hides the helper Texts up to the end of the row loop; the call after it is the helper
      // again.
      LinkedList<String> Texts;
      for (const std::string &C : Cells)
        Texts.AddToTail(String(C.c_str()));
      List.AddToTail(BreakoutRow(Depth, Texts));
    }
    // The header is empty and the rows vary in length, yet the colspan is 3 in every tree, as it
    // follows from the two column settings.
    const std::string Html = Render(LinkedList<String>(), List, Texts({"x=1", "y=2"}));
    const std::string Want =
        "<table cellspacing=0 cellpadding=0 border=0>\n"
        "<tr>\n  <td colspan=3 bgcolor=#000000><img src='img/clear.gif' width=1 "
        "height=1 alt='------------------------------------------'></TD>\n"
        "</tr>\n" +
        ReferenceRows(Rows, {"x=1", "y=2"}, "img") + "</table>\n";
    ASSERT_EQ(Html, Want);
  }
}

// Each collects both tables from a renderer of their own, All collects them from a single one.
// Equal text means that the second table does not depend on the first.
TEST_F(RendererTest, OneRendererDrawsManyTablesAlike) {
  // The renderer keeps its buffers from one table to the next; nothing of a table may reach the
  // next one, and the flat tree gives what the list gives.
  const BreakoutTree A = Tree({{0, {"a"}}, {1, {"b", "2"}}, {2, {"c"}}, {1, {"d"}}});
  // Opens at depth 3, so its outer levels have no row of this table before them and would show
  // anything left over from A.
  const BreakoutTree B = Tree({{3, {"deep"}}, {0, {"top"}}});
  std::ostringstream Each, All;
  {
    BreakoutRenderer R(Each, Params, Desc);
    R.OutputBreakout(Texts({"H"}), A, Texts({"", "k"}));
  }
  {
    BreakoutRenderer R(Each, Params, Desc);
    R.OutputBreakout(Texts({}), B, Texts({""}));
  }
  BreakoutRenderer R(All, Params, Desc);
  FlatBreakoutTree Flat;
  // A cell goes to the row added last, so AddRow must come before the cells of its row.
  for (LLLink<BreakoutRow> *Row = A.GetHead(); Row; Row = Row->next) {
    Flat.AddRow(Row->Data.P);
    for (LLLink<String> *C = Row->Data.S.GetHead(); C; C = C->next)
      Flat.AddCell(C->Data);
  }
  R.OutputBreakout(Texts({"H"}), Flat, Texts({"", "k"}));
  // The flat tree can be filled again after Clear; the rows added below must be the only ones in
  // it.
  Flat.Clear();
  EXPECT_EQ(Flat.NumRows(), 0u);
  R.OutputBreakout(Texts({}), B, Texts({""}));
  EXPECT_EQ(All.str(), Each.str());
  BreakoutTree Back;
  Flat.AddRow(7);
  Flat.AddCell(String("x"));
  Flat.AddRow(1);
  Flat.AppendTo(Back);
  // Stops the test on a wrong count, since the lines below follow the head and tail pointers.
  ASSERT_EQ(Back.GetLength(), 2);
  EXPECT_EQ(Back.GetHead()->Data.P, 7);
  EXPECT_EQ(Back.GetHead()->Data.S.GetLength(), 1);
  // The last row was added without cells, so x must stay with the row of depth 7.
  EXPECT_EQ(Back.GetTail()->Data.S.GetLength(), 0);
}

} // namespace
