// Tests of the capped page stream: whole rows up to the cap, then the table closed with a note.
#include "report/CappedPage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using breakout::CappedPage;

namespace {

/// A page as the tree table writes it: the table's head, \p Rows rows of \p Cell each, its end.
std::string Page(int Rows, const std::string &Cell = "<a href='/x'>x</a>") {
  std::string P = "<table cellspacing=0 cellpadding=0 border=0>\n<tr>\n  <TD>URL</TD>\n</tr>\n";
  for (int R = 0; R < Rows; ++R)
    P += "<tr>\n  <td valign=center >" + Cell + std::to_string(R) + "</TD>\n</tr>\n";
  return P + "</table>\n";
}

/// What \p Text comes to through a CappedPage of cap \p Cap, written in pieces of \p Piece bytes.
std::string Through(const std::string &Text, uint64_t Cap, size_t Piece, bool &Capped,
                    uint64_t &Written) {
  std::ostringstream O;
  CappedPage C(O, Cap);
  for (size_t At = 0; At < Text.size(); At += Piece)
    C.Stream().write(Text.data() + At, std::streamsize(std::min(Piece, Text.size() - At)));
  C.Finish();
  Capped = C.CapReached();
  Written = C.BytesWritten();
  return O.str();
}

TEST(CappedPage, WithinItsCapAPageIsPassedOnAsItIs) {
  const std::string Texts[] = {"", "no rows at all", Page(0), Page(3), Page(5000),
                               Page(2, std::string(100000, 'a'))};
  for (const std::string &T : Texts)
    for (uint64_t Cap : {uint64_t(0), uint64_t(T.size()), uint64_t(T.size()) + 1000})
      for (size_t Piece : {size_t(1), size_t(7), size_t(4096), size_t(1) << 20}) {
        bool Capped = true;
        uint64_t Written = 0;
        EXPECT_EQ(Through(T, Cap, Piece, Capped, Written), T) << T.size() << " " << Cap;
        EXPECT_FALSE(Capped);
        EXPECT_EQ(Written, T.size());
      }
}

TEST(CappedPage, PastItsCapThePageStopsAfterAWholeRowWithANote) {
  const std::string Whole = Page(5000);
  const std::string Head = Page(0).substr(0, Page(0).size() - 9);
  struct Case {
    uint64_t Cap;
    size_t Piece;
  } Cases[] = {{Whole.size() - 1, 4096}, {Whole.size() / 2, 1}, {Whole.size() / 2, 65536},
               {20000, 333}, {Head.size() + 300, 4096}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Cap) + " in pieces of " + std::to_string(C.Piece));
    bool Capped = false;
    uint64_t Written = 0;
    const std::string Out = Through(Whole, C.Cap, C.Piece, Capped, Written);
    EXPECT_TRUE(Capped);
    EXPECT_EQ(Written, Out.size());
    EXPECT_LE(Out.size(), C.Cap);
    const std::string Close = CappedPage::CapClose(C.Cap);
    ASSERT_GE(Out.size(), Close.size());
    EXPECT_EQ(Out.substr(Out.size() - Close.size()), Close);
    EXPECT_NE(Close.find("This report stopped at its size cap of "), std::string::npos);
    // Before the note: the page's own first bytes, up to the end of a row.
    const std::string Kept = Out.substr(0, Out.size() - Close.size());
    EXPECT_EQ(Whole.compare(0, Kept.size(), Kept), 0);
    EXPECT_EQ(Kept.substr(Kept.size() - 6), "</tr>\n");
    // As many rows as fit.
    const size_t Row = Page(1).size() - Page(0).size();
    EXPECT_GT(Kept.size() + Close.size() + Row + 4, C.Cap) << "rows that fit were left out";
  }
}

TEST(CappedPage, ARowTooLongForTheCapEndsThePageAtTheRowsBeforeIt) {
  const std::string Head = Page(0).substr(0, Page(0).size() - 9); // without "</table>\n"
  std::string NoteAlone = CappedPage::CapClose(1000);
  NoteAlone.erase(0, NoteAlone.find('<', 1)); // nothing passed on: no table to close
  const struct Case {
    std::string Text, Out;
  } Cases[] = {
      {std::string(100000, 'x'), NoteAlone},
      {"<tr>" + std::string(5000, 'x') + "</tr>\n", NoteAlone},
      {Page(10, std::string(50000, 'a')), Head + CappedPage::CapClose(1000)},
      {"</tr>", "</tr>"},
  };
  for (const Case &C : Cases) {
    bool Capped = false;
    uint64_t Written = 0;
    EXPECT_EQ(Through(C.Text, 1000, 4096, Capped, Written), C.Out);
    EXPECT_EQ(Capped, C.Text.size() > 1000);
    EXPECT_EQ(Written, C.Out.size());
  }
}

} // namespace
