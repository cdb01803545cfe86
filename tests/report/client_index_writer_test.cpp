// Tests of the client index: paging, ranking, links to the listings, figures, escaping.
#include "report/ClientIndexWriter.h"
#include "TestFiles.h"

#include "FiguresBlob.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace breakout;
using breakout_test::WithoutStatusCodes;

namespace {

// Stands in for the disk: the sink keeps each document in memory under its name, and Order records
// the sequence of the calls, which the map would lose by sorting.
struct Files {
  std::map<std::string, std::string> ByName;
  std::vector<std::string> Order;
  ReportFileSink Sink() {
    // The lambda holds a pointer to this object, so the Files must stay alive and in place while
    // the sink is in use. The error parameter has no name because this sink does not fail.
    return [this](const std::string &Name, const std::function<void(std::ostream &)> &Write,
                  std::string &) {
      std::ostringstream O;
      // The sink decides when the content is made: the writer hands over a function, and the
      // document exists only once that function has run on a stream.
      Write(O);
      Order.push_back(Name);
      ByName[Name] = O.str();
      return true;
    };
  }
};

/// The body rows of an index file, of all its bodies; \p Bodies, when given, receives how many
/// rows each body holds.
std::vector<std::string> Rows(const std::string &Doc, std::vector<size_t> *Bodies = nullptr) {
  std::vector<std::string> R;
  // A break between two bodies is a closing tag directly followed by an opening one, so it can be
  // told from the end of the table.
  const std::string Open = "<tbody>\n", Between = "</tbody>\n<tbody>\n";
  // The first opening and the last closing tag bound the whole list, with the breaks between
  // bodies inside that range.
  size_t B = Doc.find(Open), E = Doc.rfind("</tbody>");
  EXPECT_NE(B, std::string::npos);
  size_t InBody = 0;
  // At the top of each turn P stands either at a break between bodies or at the start of a row;
  // both branches leave it just behind what they took.
  for (size_t P = B + Open.size(); P < E;) {
    if (Doc.compare(P, Between.size(), Between) == 0) {
      // A break ends the body counted so far, so its rows are noted before the count starts again.
      if (Bodies)
        Bodies->push_back(InBody);
      InBody = 0;
      P += Between.size();
      continue;
    }
    size_t End = Doc.find("</tr>\n", P);
    // 6 is the length of "</tr>\n": the row is kept with its line end, as the exact comparisons
    // below expect.
    R.push_back(Doc.substr(P, End + 6 - P));
    ++InBody;
    P = End + 6;
  }
  // No break follows the last body, so it is added here. An index without clients therefore
  // reports one body of 0 rows.
  if (Bodies)
    Bodies->push_back(InBody);
  return R;
}

HostFigures Figures(size_t N) {
  HostFigures F;
  for (size_t I = 0; I < N; ++I) {
    const std::string Host = "10.0." + std::to_string(I / 256) + "." + std::to_string(I % 256);
    HostAccess A;
    A.Client = Host;
    A.URL = "/";
    A.Status = 200;
    A.EpochSeconds = 1431857103;
    for (size_t K = 0; K < 1 + I % 7; ++K)
      F.Add(A);
  }
  return F;
}

TEST(ClientIndex, FilesOfAtMostSoManyRowsInRankOrder) {
  HostFigures F = Figures(12001);
  ClientIndexOptions Opt;
  Files Out;
  std::string Error;
  // The result is the number of files written. With 12,001 clients and the default of 5,000 rows a
  // file that makes 5,000 + 5,000 + 2,001.
  ASSERT_EQ(WriteClientIndex(F.ClientsByHits(), Opt, Out.Sink(), Error), 3u) << Error;
  ASSERT_EQ(Out.Order,
            (std::vector<std::string>{"clients.html", "clients-2.html", "clients-3.html"}));
  const size_t Expected[] = {5000, 5000, 2001};
  // PrevHits and Rank live outside the loop over the files, so order and numbering are checked
  // across the borders between files as well. The largest value lets the first row pass.
  uint64_t PrevHits = UINT64_MAX;
  size_t Rank = 0;
  for (size_t I = 0; I < 3; ++I) {
    const std::string &Doc = Out.ByName[Out.Order[I]];
    // rfind with position 0 can only match at the very start, which makes it a test for a prefix.
    EXPECT_EQ(Doc.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(Count(Doc, "<script>"), 1u) << "the sorting script, inline";
    EXPECT_EQ(Count(Doc, " src="), 0u) << "nothing fetched";
    EXPECT_NE(Doc.find("<input class=\"filter\""), std::string::npos);
    // Links to the other files and to the index.
    for (size_t K = 0; K < 3; ++K)
      EXPECT_EQ(Doc.find("href=\"" + Out.Order[K] + "\"") != std::string::npos, K != I);
    EXPECT_NE(Doc.find("href=\"index.html\""), std::string::npos);
    // The links above the table and again below it, each a landmark with a name of its own.
    EXPECT_EQ(Count(Doc, "<nav"), 2u);
    EXPECT_EQ(Count(Doc, "<nav aria-label=\"Pages\">"), 1u);
    EXPECT_EQ(Count(Doc, "<nav aria-label=\"Pages, after the list\">"), 1u);
    std::vector<size_t> Bodies;
    // Bodies is filled by the same pass that cuts out the rows.
    std::vector<std::string> R = Rows(Doc, &Bodies);
    ASSERT_EQ(R.size(), Expected[I]);
    // Bodies of 100 rows, the last holding the rest.
    ASSERT_EQ(Bodies.size(), (Expected[I] + 99) / 100);
    for (size_t K = 0; K + 1 < Bodies.size(); ++K)
      EXPECT_EQ(Bodies[K], 100u) << K;
    // For 2,001 rows there are (2,001 + 99) / 100 = 21 bodies and the last holds 1 row; for 5,000
    // there are 50, and the last is full.
    EXPECT_EQ(Bodies.back(), Expected[I] - 100 * (Bodies.size() - 1));
    for (const std::string &Row : R) { // ranks grouped as every count: 1,000
      ++Rank;
      EXPECT_EQ(Row.rfind("<tr><td class=\"n\">" + Grouped(Rank) + "</td>", 0), 0u);
      // The first data-v of a row is that of the hits, as the rank cell has no such attribute and
      // the client's cell has data-k. 8 is the length of the attribute's name, equals sign and
      // quote.
      size_t H = Row.find("data-v=\"") + 8;
      // The attribute holds plain digits without grouping commas, and stoull stops at the closing
      // quote.
      uint64_t Hits = std::stoull(Row.substr(H));
      // Not strictly less, because neighbouring clients may have equal hits.
      EXPECT_LE(Hits, PrevHits);
      PrevHits = Hits;
    }
  }
  // Rows are counted from 0 and files from 1: row 4,999 is the last of file 1, and row 5,000 opens
  // file 2.
  EXPECT_EQ(ClientIndexFileOf(Opt, 0), 1u);
  EXPECT_EQ(ClientIndexFileOf(Opt, 4999), 1u);
  EXPECT_EQ(ClientIndexFileOf(Opt, 5000), 2u);
}

TEST(ClientIndex, ARowShowsTheClientsFiguresAndItsListing) {
  HostFigures F;
  HostAccess A;
  A.Client = "a.example";
  A.URL = "/";
  const struct {
    int Status;
    uint64_t Bytes;
    // The times are out of order on purpose: the first and last access of a row are the smallest
    // and the largest time, not the first and last ones added.
    long long When;
  } Accesses[] = {{200, 100, 1431857103},
                  {404, 5, 1431857000},
                  {404, 5, 1431860000},
                  {503, 0, 1431858000},
                  {200, 1000000, 1431858500}};
  for (const auto &X : Accesses) {
    A.Status = X.Status;
    A.Bytes = X.Bytes;
    A.EpochSeconds = X.When;
    F.Add(A);
  }
  // Only the name changes, so b.example gets one access with the values left in A by the loop:
  // status 200, 1,000,000 bytes, time 1431858500.
  A.Client = "b.example";
  F.Add(A);
  ClientIndexOptions Opt;
  // The callback decides per client: an Href turns the name and the status cell into links, while
  // a Note alone leaves them plain and is shown in brackets after the name.
  Opt.Listing = [](const ClientFigures &C) {
    ClientListing L;
    if (C.Text == "a.example")
      L.Href = "DetailedBreakout0/part-0002.html#a.example";
    else
      L.Note = "not drawn";
    return L;
  };
  Opt.Note = "Only the busiest clients are drawn.";
  Files Out;
  std::string Error;
  ASSERT_EQ(WriteClientIndex(F.ClientsByHits(), Opt, Out.Sink(), Error), 1u);
  const std::string &Doc = Out.ByName["clients.html"];
  EXPECT_NE(Doc.find("<p class=\"note\">Only the busiest clients are drawn.</p>"),
            std::string::npos);
  std::vector<std::string> R = Rows(Doc);
  ASSERT_EQ(R.size(), 2u);
  // Five hits and 100 + 5 + 5 + 0 + 1,000,000 bytes; two 404s of five make 0.4 and one 503 makes
  // 0.2. The string is split after \x97 because a digit directly behind it would be read as part
  // of the hex escape.
  EXPECT_EQ(R[0],
            "<tr><td class=\"n\">1</td><td class=\"t\" title=\"a.example\" data-k=\"na.example\">"
            "<a href=\"DetailedBreakout0/part-0002.html#a.example\">a.example</a></td>"
            "<td class=\"n\" data-v=\"5\">5</td>"
            "<td class=\"n\" data-v=\"1000110\">1,000,110</td>"
            "<td class=\"n\" data-v=\"0.4\">40.0%</td><td class=\"n\" data-v=\"0.2\">20.0%</td>"
            "<td class=\"s\"><a href=\"DetailedBreakout0/part-0002.html#a.example\">"
            "200&nbsp;\xC3\x97" "2, 404&nbsp;\xC3\x97" "2, 503&nbsp;\xC3\x97" "1</a></td>"
            "<td data-v=\"1431857000\">2015-05-17 10:03:20 +0000</td>"
            "<td data-v=\"1431860000\">2015-05-17 10:53:20 +0000</td></tr>\n");
  // With no Href neither the name nor the codes are linked. Zero shares read "0%", without a
  // decimal.
  EXPECT_EQ(R[1],
            "<tr><td class=\"n\">2</td><td class=\"t\" title=\"b.example\" data-k=\"nb.example\">"
            "b.example <span class=\"note\">(not drawn)</span></td>"
            "<td class=\"n\" data-v=\"1\">1</td><td class=\"n\" data-v=\"1000000\">1,000,000</td>"
            "<td class=\"n\" data-v=\"0\">0%</td><td class=\"n\" data-v=\"0\">0%</td>"
            "<td class=\"s\">200&nbsp;\xC3\x97" "1</td>"
            "<td data-v=\"1431858500\">2015-05-17 10:28:20 +0000</td>"
            "<td data-v=\"1431858500\">2015-05-17 10:28:20 +0000</td></tr>\n");
}

TEST(ClientIndex, HostileTextsAreEscaped) {
  // Between them the texts try to open a tag, leave a quoted attribute, close the table, start a
  // comment and pass for text that is already escaped.
  const std::vector<std::string> Hostile = {"<script>alert(1)</script>",
                                            "\"><img src=x onerror=alert(1)>",
                                            "'onmouseover='alert(1)",
                                            "</td></tr></tbody></table><script>x()</script>",
                                            "&amp;&lt;",
                                            "<!--",
                                            "a\"b'c<d>e&f"};
  HostFigures F;
  for (const std::string &H : Hostile) {
    HostAccess A;
    A.Client = H;
    A.URL = H;
    F.Add(A);
  }
  ClientIndexOptions Opt;
  // Puts the client's text into the link as well, so each hostile text reaches three places: the
  // title attribute, the link's address and the visible name.
  Opt.Listing = [](const ClientFigures &C) {
    return ClientListing{"DetailedBreakout0/part-0001.html#" + LinkFragment(C.Text), ""};
  };
  Files Out;
  std::string Error;
  ASSERT_EQ(WriteClientIndex(F.ClientsByHits(), Opt, Out.Sink(), Error), 1u);
  const std::string &Doc = Out.ByName["clients.html"];
  // The counts are those of the page's own markup: one script and one table, with nothing added by
  // the texts.
  EXPECT_EQ(Count(Doc, "<script"), 1u);
  EXPECT_EQ(Count(Doc, "<img"), 0u);
  EXPECT_EQ(Count(Doc, "<!--"), 0u);
  EXPECT_EQ(Count(Doc, "<table"), 1u);
  for (const std::string &H : Hostile) {
    // Each text must also be found in its escaped form; otherwise a writer that dropped such
    // clients would pass the counts above.
    const std::string E = Escaped(H);
    EXPECT_NE(Doc.find("title=\"" + E + "\""), std::string::npos) << H;
    EXPECT_NE(Doc.find(">" + E + "</a>"), std::string::npos) << H;
    EXPECT_NE(Doc.find("#" + LinkFragment(H) + "\""), std::string::npos) << H;
  }
  // Percent-encoding works byte by byte, and "%" itself becomes "%25", so a text holding a percent
  // sign cannot be confused with an encoded one.
  EXPECT_EQ(LinkFragment("a b/'<%"), "a%20b%2F%27%3C%25");
}

TEST(ClientIndex, NoClientsIsOneEmptyFile) {
  HostFigures F;
  Files Out;
  std::string Error;
  // One file is written even with nobody to list. A result of 0 would mean failure, as the test of
  // the failed write shows.
  ASSERT_EQ(WriteClientIndex(F.ClientsByHits(), ClientIndexOptions(), Out.Sink(), Error), 1u);
  EXPECT_TRUE(Rows(Out.ByName["clients.html"]).empty());
}

TEST(ClientIndex, AFailedWriteIsReported) {
  HostFigures F = Figures(20);
  ClientIndexOptions Opt;
  // Twenty clients at five a file would make four files, so the second call comes in the middle of
  // the work.
  Opt.RowsPerFile = 5;
  int Calls = 0;
  std::string Error;
  // The content function is left unnamed and is not run: the writer has to go by the sink's result
  // and its error text alone.
  ReportFileSink Failing = [&](const std::string &Name, const std::function<void(std::ostream &)> &,
                               std::string &E) {
    if (++Calls == 2) {
      E = Name + ": No space left on device";
      return false;
    }
    return true;
  };
  // The result is 0 although the first file was accepted, and the sink's message reaches the
  // caller unchanged.
  EXPECT_EQ(WriteClientIndex(F.ClientsByHits(), Opt, Failing, Error), 0u);
  EXPECT_EQ(Error, "clients-2.html: No space left on device");
}

TEST(ClientIndex, SortKeysOrderAddressesByNumberThenNames) {
  // In the order the keys must sort in: IPv4 by number, IPv6 by group, then names whatever their
  // case; texts that are not exactly an address are names.
  const struct {
    const char *Client, *Key;
  } Cases[] = {
      {"0.0.0.0", "400000000"},
      {"1.22.35.226", "4011623e2"},
      {"9.0.0.1", "409000001"},
      {"100.1.2.3", "464010203"},
      {"101.0.0.0", "465000000"},
      {"255.255.255.255", "4ffffffff"},
      {"::", "600000000000000000000000000000000"},
      {"::1", "600000000000000000000000000000001"},
      {"::ffff:1.2.3.4", "600000000000000000000ffff01020304"},
      {"2001:db8::9", "620010db8000000000000000000000009"},
      {"2001:DB8:0:0:0:0:0:a", "620010db800000000000000000000000a"},
      {"2001:db8::10", "620010db8000000000000000000000010"},
      {"fe80::1", "6fe800000000000000000000000000001"},
      {"", "n"},
      {"01.2.3.4", "n01.2.3.4"},
      {"1.2.3", "n1.2.3"},
      {"1.2.3.256", "n1.2.3.256"},
      {"1.2.3.4:80", "n1.2.3.4:80"},
      {"Alpha.example", "nalpha.example"},
      {"beta.example", "nbeta.example"},
      {"fe80::1%eth0", "nfe80::1%eth0"},
  };
  // The empty string sorts before every key, so the first case passes; from then on each key must
  // be strictly greater than the one before.
  std::string Before;
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Client);
    const std::string Key = ClientSortKey(C.Client);
    EXPECT_EQ(Key, C.Key);
    EXPECT_LT(Before, Key);
    Before = Key;
  }
  // A text with a NUL byte in it, or longer than any address, is a name whatever it holds.
  EXPECT_EQ(ClientSortKey(std::string("1.2.3.4\0x", 9)), std::string("n1.2.3.4\0x", 10));
  const std::string Long(100, '1');
  EXPECT_EQ(ClientSortKey(Long), "n" + Long);
}

TEST(ClientIndex, TheTopStatusesCell) {
  // Each client's accesses by status code; what the cell of the codes shows.
  const struct {
    const char *Name;
    // The order of adding must not show: in the second case 500 comes first but has the fewest
    // hits, and the cell, which shows three codes, leaves it out.
    std::vector<std::pair<int, int>> Accesses; ///< (status, how many), in this order.
    const char *Cell;
  } Cases[] = {
      {"one code", {{404, 3}}, "404&nbsp;\xC3\x97" "3"},
      {"most first, the lower code on a tie",
       {{500, 1}, {200, 2}, {404, 5}, {301, 2}},
       "404&nbsp;\xC3\x97" "5, 200&nbsp;\xC3\x97" "2, 301&nbsp;\xC3\x97" "2"},
      {"a status that is no number", {{0, 2}, {200, 1}}, "-&nbsp;\xC3\x97" "2, 200&nbsp;\xC3\x97" "1"},
      {"more codes than slots: the frequent ones stay",
       {{200, 50}, {404, 40}, {301, 30}, {401, 1}, {402, 1}, {403, 1}, {405, 1}, {406, 1}, {407, 1}},
       "200&nbsp;\xC3\x97" "50, 404&nbsp;\xC3\x97" "40, 301&nbsp;\xC3\x97" "30"},
      {"counts grouped", {{200, 1234}}, "200&nbsp;\xC3\x97" "1,234"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    HostFigures F;
    HostAccess A;
    A.Client = "c";
    A.URL = "/";
    // One call per access, so the codes are counted as they would be while reading a log.
    for (const auto &[Status, N] : C.Accesses)
      for (int K = 0; K < N; ++K) {
        A.Status = Status;
        F.Add(A);
      }
    ClientIndexOptions Opt;
    Opt.Listing = [](const ClientFigures &) { return ClientListing{"p.html#c", ""}; };
    Files Out;
    std::string Error;
    ASSERT_EQ(WriteClientIndex(F.ClientsByHits(), Opt, Out.Sink(), Error), 1u);
    // The closing tags are part of the searched text, so a fourth code or a trailing note in the
    // cell would make the test fail.
    EXPECT_NE(Out.ByName["clients.html"].find(std::string("<td class=\"s\"><a href=\"p.html#c\">") +
                                              C.Cell + "</a></td>"),
              std::string::npos);
  }
}

TEST(ClientIndex, TheTopStatusesOfAnOlderStateSayHowManyHitsTheyCount) {
  // A state of the layout without status codes: version 1, each client without its codes.
  HostFigures Earlier;
  HostAccess A;
  A.URL = "/";
  A.Status = 404;
  // Two clients with two hits each: "old" stays as it is loaded, while "both" gets another access
  // after loading.
  for (const char *C : {"old", "both"}) {
    A.Client = C;
    Earlier.Add(A);
    Earlier.Add(A);
  }
  HostFigures F;
  std::string Error;
  // After the load F knows two hits for each client but no codes for them.
  ASSERT_TRUE(F.Load(WithoutStatusCodes(Earlier.Save()), Error)) << Error;
  A.Client = "both";
  A.Status = 200;
  // "both" now has 3 hits, of which 1 has a counted code, and so it ranks above "old" with 2.
  F.Add(A);
  Files Out;
  ASSERT_EQ(WriteClientIndex(F.ClientsByHits(), ClientIndexOptions(), Out.Sink(), Error), 1u);
  const std::vector<std::string> R = Rows(Out.ByName["clients.html"]);
  ASSERT_EQ(R.size(), 2u);
  // The note appears because the counted codes cover fewer hits than the client has.
  EXPECT_NE(R[0].find("<td class=\"s\">200&nbsp;\xC3\x97" "1 <span class=\"note\">(1 of 3 hits)</span></td>"),
            std::string::npos)
      << R[0];
  EXPECT_NE(R[1].find("<td class=\"s\"><span class=\"note\">none counted</span></td>"),
            std::string::npos)
      << R[1];
  // Saved again and loaded: the same.
  HostFigures Again;
  // The gap between hits and counted codes has to survive saving: if it were lost, the notes would
  // be missing from the second index.
  ASSERT_TRUE(Again.Load(F.Save(), Error)) << Error;
  Files Out2;
  ASSERT_EQ(WriteClientIndex(Again.ClientsByHits(), ClientIndexOptions(), Out2.Sink(), Error), 1u);
  EXPECT_EQ(Out2.ByName["clients.html"], Out.ByName["clients.html"]);
}

// Share(0, 0) must not divide by zero. A zero share has no decimal, while others have one, even a
// full 100.0%.
TEST(ClientIndex, Shares) {
  EXPECT_EQ(Share(0, 0), "0%");
  EXPECT_EQ(Share(0, 5), "0%");
  EXPECT_EQ(Share(1, 3), "33.3%");
  EXPECT_EQ(Share(5, 5), "100.0%");
}

} // namespace

namespace {

TEST(ClientIndex, ACapKeepsTheFirstRowsThatFitAndTheLastFileSaysWhy) {
  HostFigures F = Figures(12001);
  const std::vector<const ClientFigures *> Ranked = F.ClientsByHits();
  ClientIndexOptions Opt;
  Files All;
  std::string Error;
  ClientIndexOutcome Whole;
  // Without a cap this run gives the yardstick: its size sets the caps below, and its rows are
  // what the cut indexes are compared with.
  ASSERT_EQ(WriteClientIndex(Ranked, Opt, All.Sink(), Error, &Whole), 3u) << Error;
  uint64_t AllBytes = 0;
  for (const auto &[Name, Doc] : All.ByName)
    AllBytes += Doc.size();
  // The reported bytes are those of the whole documents, heads and closing tags included, summed
  // over the files.
  EXPECT_EQ(Whole.Bytes, AllBytes);
  EXPECT_EQ(Whole.Listed, Ranked.size());
  EXPECT_FALSE(Whole.CapReached);

  struct Case {
    uint64_t Cap;
    size_t Files; ///< Files written under the cap.
  } Cases[] = {{AllBytes * 2, 3}, {AllBytes, 3}, {AllBytes / 2, 2}, {AllBytes / 4, 1}, {100, 1}};
  // A cap of exactly AllBytes must still list everyone. A cap of 100 is less than an empty page
  // takes, yet one file is written.
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Cap);
    // Only the cap changes between the cases; the other options stay those of the uncapped run.
    Opt.CapBytes = C.Cap;
    Files Out;
    ClientIndexOutcome Done;
    ASSERT_EQ(WriteClientIndex(Ranked, Opt, Out.Sink(), Error, &Done), C.Files) << Error;
    ASSERT_EQ(Out.Order.size(), C.Files);
    uint64_t Bytes = 0;
    std::vector<std::string> Listed;
    for (const std::string &Name : Out.Order) {
      const std::string &Doc = Out.ByName[Name];
      Bytes += Doc.size();
      // 16 is the length of that ending: a cap leaves out rows but does not cut a document short,
      // so each file must close properly.
      EXPECT_EQ(Doc.substr(Doc.size() - 16), "</body>\n</html>\n");
      for (size_t K = C.Files + 1; K <= 3; ++K) // no link to a file left out
        EXPECT_EQ(Doc.find(ClientIndexFileName(Opt, K)), std::string::npos) << Name;
      for (const std::string &R : Rows(Doc))
        Listed.push_back(R);
    }
    EXPECT_EQ(Done.Bytes, Bytes);
    EXPECT_EQ(Done.Listed, Listed.size());
    // The bound on the bytes is checked only for caps that can hold a page; at 100 the frame alone
    // is larger.
    if (C.Cap > 100) {
      EXPECT_LE(Bytes, C.Cap);
      if (C.Cap < AllBytes) {
        // Less than 1,000 bytes may stay unused, so a writer that stopped many rows early would
        // fail here.
        EXPECT_GT(Bytes + 1000, C.Cap) << "the cap, not less";
      }
    } else {
      EXPECT_TRUE(Listed.empty()) << "a cap below one file's frame lists no one";
    }
    // The rows listed are the first ones of the whole index, as they are there.
    const std::vector<std::string> First = Rows(All.ByName["clients.html"]);
    // Only rows of the first file are compared, and only every 997th of them, as a sample.
    for (size_t K = 0; K < Listed.size() && K < First.size(); K += 997)
      EXPECT_EQ(Listed[K], First[K]) << K;
    const std::string &Last = Out.ByName[Out.Order.back()];
    // The flag must be set exactly when somebody was left out, not merely because a cap was given.
    EXPECT_EQ(Done.CapReached, Listed.size() < Ranked.size());
    const std::string Note = "The client index stopped at its size cap of " + Grouped(C.Cap) +
                             " bytes: the " + Grouped(Ranked.size() - Listed.size()) +
                             " clients ranked below " + Grouped(Listed.size()) +
                             " are not listed.";
    // The search works both ways: the last file must carry the note with these numbers when rows
    // were left out, and must not carry it otherwise.
    EXPECT_EQ(Last.find(Note) != std::string::npos, Done.CapReached) << Last.substr(0, 3000);
  }
}

} // namespace

namespace {

TEST(ClientIndex, TheFilesAndTheirCutAreTheSameOnAnyNumberOfThreads) {
  HostFigures F = Figures(3001);
  const std::vector<const ClientFigures *> Ranked = F.ClientsByHits();
  // The sizes make 429 files, 13 files and a single one from 3,001 clients, so both many small
  // files and one large file are shared out among threads.
  for (size_t PerFile : {size_t(7), size_t(250), size_t(5000)}) {
    ClientIndexOptions Opt;
    Opt.RowsPerFile = PerFile;
    Opt.Threads = 1;
    Opt.Listing = [](const ClientFigures &C) {
      // Hits run from 1 to 7, which gives every mix: 1 has a link only, 2 has neither, 3 has both
      // and 6 has a note only. Row lengths vary accordingly.
      return ClientListing{C.Hits % 2 ? "p.html#" + LinkFragment(C.Text) : "",
                           C.Hits % 3 ? "" : "a note & more"};
    };
    Files Whole;
    std::string Error;
    ClientIndexOutcome All;
    ASSERT_GT(WriteClientIndex(Ranked, Opt, Whole.Sink(), Error, &All), 0u) << Error;
    // Caps that cut in the first file, between files, near the end, and none.
    for (uint64_t Cap : {uint64_t(0), uint64_t(5000), All.Bytes / 3, All.Bytes / 2 + 1,
                         All.Bytes - 1, All.Bytes, All.Bytes + 1}) {
      SCOPED_TRACE(std::to_string(PerFile) + " rows a file, cap " + std::to_string(Cap));
      Opt.CapBytes = Cap;
      // Set back to one thread for every cap, since the loop below leaves 16 behind.
      Opt.Threads = 1;
      Files One;
      ClientIndexOutcome OneDone;
      const size_t OneFiles = WriteClientIndex(Ranked, Opt, One.Sink(), Error, &OneDone);
      for (unsigned Threads : {2u, 5u, 16u}) {
        Opt.Threads = Threads;
        Files Many;
        ClientIndexOutcome ManyDone;
        ASSERT_EQ(WriteClientIndex(Ranked, Opt, Many.Sink(), Error, &ManyDone), OneFiles);
        EXPECT_EQ(Many.Order, One.Order);
        // Compared inside EXPECT_TRUE, so a difference does not print whole documents.
        EXPECT_TRUE(Many.ByName == One.ByName);
        EXPECT_EQ(ManyDone.Listed, OneDone.Listed);
        EXPECT_EQ(ManyDone.Bytes, OneDone.Bytes);
      }
      // One byte less of cap lists no more rows, one byte more no fewer.
      if (Cap > 1) {
        // A cap of 0 means none, so the step down from 1 is left out: it would lift the cap
        // instead of tightening it. Opt.Threads is still 16 here, while One was written with a
        // single thread.
        for (uint64_t Near : {Cap - 1, Cap + 1}) {
          Opt.CapBytes = Near;
          Files N;
          ClientIndexOutcome NDone;
          WriteClientIndex(Ranked, Opt, N.Sink(), Error, &NDone);
          // Equality is allowed, as one byte rarely makes room for another row.
          EXPECT_TRUE(Near < Cap ? NDone.Listed <= OneDone.Listed
                                 : NDone.Listed >= OneDone.Listed);
        }
      }
    }
  }
}

TEST(ClientIndex, ClientsCsvStopsBeforeTheFirstLineThatPassesTheCap) {
  // More clients than clients.csv makes at a time, so that the cap falls in any of its pieces.
  HostFigures F = Figures(9001);
  const std::vector<const ClientFigures *> Ranked = F.ClientsByHits();
  std::ostringstream Whole;
  uint64_t WholeBytes = 0;
  // The third argument is the cap, with 0 for none, and the fourth the threads. The result counts
  // client lines without the heading.
  ASSERT_EQ(WriteClientCsv(Whole, Ranked, 0, 1, &WholeBytes), Ranked.size());
  const std::string All = Whole.str();
  EXPECT_EQ(WholeBytes, All.size());
  std::vector<size_t> Ends; // where each line ends, the heading's first
  // Ends[0] is the length of the heading, and Ends[K] that of the heading with the first K
  // clients, so a cap can be set to the exact byte where a line ends.
  for (size_t P = All.find("\r\n"); P != std::string::npos; P = All.find("\r\n", P + 2))
    Ends.push_back(P + 2);
  // One end per client and one for the heading: a stray line break inside a line would show up
  // here and spoil the positions.
  ASSERT_EQ(Ends.size(), Ranked.size() + 1);
  // The indexes around 4,096 and 8,192 put the cut at or close to a change of pieces, with caps
  // that just fit a line, miss it by one byte or fall inside the next.
  for (uint64_t Cap : {uint64_t(1), uint64_t(Ends[0]), uint64_t(Ends[1] - 1), uint64_t(Ends[1]),
                       uint64_t(Ends[4096]), uint64_t(Ends[4097] - 1), uint64_t(Ends[8192] + 3),
                       uint64_t(All.size() - 1), uint64_t(All.size()), uint64_t(All.size() * 2)}) {
    size_t Lines = 0;
    // Finds the largest number of client lines that end within the cap: Ends[1] - 1 gives 0 and
    // Ends[1] gives 1. A cap of 1 also gives 0, and the heading is expected nevertheless.
    while (Lines + 1 < Ends.size() && Ends[Lines + 1] <= Cap)
      ++Lines;
    for (unsigned Threads : {1u, 3u, 8u}) {
      SCOPED_TRACE("cap " + std::to_string(Cap) + ", " + std::to_string(Threads) + " threads");
      std::ostringstream O;
      uint64_t Bytes = 0;
      EXPECT_EQ(WriteClientCsv(O, Ranked, Cap, Threads, &Bytes), Lines);
      EXPECT_EQ(O.str(), All.substr(0, Ends[Lines])) << "the heading, then the lines that fit";
      // With a cap of 1 this is the length of the heading, so the count reports what was written,
      // even past the cap.
      EXPECT_EQ(Bytes, Ends[Lines]);
    }
  }
}

} // namespace

namespace {

TEST(ClientIndex, ARowNeverPassesItsBound) {
  // The longest texts a row can hold: every byte escaped, the largest numbers and shares, codes
  // that were no number, hits the codes do not count, times at the ends of the clock.
  std::vector<ClientFigures> Clients(4);
  // Ten characters that each grow when escaped; the client's name uses them twice and the link
  // once.
  const std::string Escapes = "&<>\"'&<>\"'";
  Clients[0].Text = Escapes + Escapes;
  Clients[0].Hits = UINT64_MAX;
  Clients[0].Bytes = UINT64_MAX;
  Clients[0].Status4xx = Clients[0].Status5xx = UINT64_MAX - 1;
  // Five codes with the largest count each, among them 0, which is shown as "-", and 99999, which
  // has more digits than a real status.
  for (int Code : {404, 0, 500, 99999, 200})
    Clients[0].CountStatus(Code, UINT64_MAX);
  // The ends of the range give the longest times that can be printed, and the offsets go far
  // beyond a real time zone.
  Clients[0].FirstSeconds = LLONG_MIN;
  Clients[0].LastSeconds = LLONG_MAX;
  Clients[0].FirstOffset = -100000;
  Clients[0].LastOffset = 100000;
  Clients[1].Text = "";
  Clients[1].Hits = 1;
  Clients[1].Status4xx = UINT64_MAX; // more than its hits: a share far past 100%
  Clients[1].Status5xx = 3;
  Clients[2].Text = "2001:db8::1";
  // Seven hits with three of them counted add the note "(3 of 7 hits)" to the status cell, which
  // the bound must have room for.
  Clients[2].Hits = 7;
  Clients[2].CountStatus(301, 3);
  Clients[3].Text = std::string(300, '\'');
  Clients[3].Hits = 1000000;
  Clients[3].Status4xx = 1;
  std::vector<const ClientFigures *> Ranked;
  // The four clients are repeated by pointer, so Clients must not grow from here on. The repeats
  // are ranked like different clients.
  for (size_t K = 0; K < 103; ++K) // the 101st row opens a body
    Ranked.push_back(&Clients[K % Clients.size()]);
  // The link and the note both hold characters that need escaping, yet the bound below is given
  // only their plain lengths: it has to allow for the growth itself.
  const std::string Href = "D/part-9999.html#" + Escapes, Note = "cut & \"short\" <here>";
  // Without a Listing the rows have no link and no note, and the bound is asked for with 0 extra
  // bytes.
  for (bool Linked : {false, true}) {
    ClientIndexOptions Opt;
    Opt.Threads = 1;
    if (Linked)
      Opt.Listing = [&](const ClientFigures &) { return ClientListing{Href, Note}; };
    Files Out;
    std::string Error;
    ASSERT_EQ(WriteClientIndex(Ranked, Opt, Out.Sink(), Error), 1u) << Error;
    const std::vector<std::string> R = Rows(Out.ByName["clients.html"]);
    ASSERT_EQ(R.size(), Ranked.size());
    for (size_t K = 0; K < R.size(); ++K) {
      // The tags that end one body and open the next are charged to the row that follows them,
      // index 100 here, so its bound must cover them too.
      const std::string Break = K == 100 ? "</tbody>\n<tbody>\n" : "";
      EXPECT_LE(Break.size() + R[K].size(),
                ClientRowBound(*Ranked[K], Linked ? Href.size() + Note.size() : 0))
          << R[K];
    }
  }
}

TEST(ClientIndex, ABoundOfTheListingsCutsWhereTheMeasuredRowsDo) {
  HostFigures F = Figures(3001);
  const std::vector<const ClientFigures *> Ranked = F.ClientsByHits();
  ClientIndexOptions Opt;
  // Makes seven files, so the cut can fall in the first as well as in a later one.
  Opt.RowsPerFile = 500;
  Opt.Listing = [](const ClientFigures &C) {
    return ClientListing{"p.html#" + LinkFragment(C.Text), "a note"};
  };
  Files Whole;
  std::string Error;
  ClientIndexOutcome All;
  ASSERT_GT(WriteClientIndex(Ranked, Opt, Whole.Sink(), Error, &All), 0u);
  // Half must cut and three times must not; at forty times the cap is far above even a generous
  // estimate of the rows.
  for (uint64_t Cap : {All.Bytes / 2, All.Bytes, All.Bytes * 3, All.Bytes * 40}) {
    SCOPED_TRACE(Cap);
    Opt.CapBytes = Cap;
    // Clears the bound left by the previous turn, so that the first index of each pair is made
    // without one.
    Opt.ListingBound = nullptr;
    Files Measured, Bounded;
    ClientIndexOutcome M, B;
    WriteClientIndex(Ranked, Opt, Measured.Sink(), Error, &M);
    Opt.ListingBound = [](const ClientFigures &C) { return 7 + 3 * C.Text.size() + 6; };
    WriteClientIndex(Ranked, Opt, Bounded.Sink(), Error, &B);
    // A generous bound must not cost any rows: the documents have to be equal byte for byte, not
    // just close in size.
    EXPECT_TRUE(Measured.ByName == Bounded.ByName);
    EXPECT_EQ(M.Listed, B.Listed);
    if (Cap >= All.Bytes * 3) {
      EXPECT_EQ(M.Listed, Ranked.size());
    }
    // Makes sure that the comparison above covered an index that was really cut.
    if (Cap < All.Bytes) {
      EXPECT_LT(M.Listed, Ranked.size());
    }
  }
}

} // namespace
