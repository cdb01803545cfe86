// Tests of the overview's panels, report.json and clients.csv, over the small log counted by hand
// (PanelLog.h): each table's rows, the charts' ticks and labels, the agent panels' absence, the
// JSON text whole, the CSV's quoting.
#include "pages/Countries.h"
#include "pages/HostFigures.h"
#include "report/ClientIndexWriter.h"
#include "report/Panels.h"
#include "report/ReportJson.h"
#include "pages/UserAgents.h"
#include "LogFeed.h"
#include "PanelLog.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace breakout;

namespace {

/// The text of \p Html from \p From up to \p To.
std::string Between(const std::string &Html, const std::string &From, const std::string &To) {
  const size_t B = Html.find(From);
  if (B == std::string::npos)
    return std::string();
  // The search for \p To starts at \p From itself, and the result keeps \p From but leaves \p To
  // out. When \p To does not follow, the length wraps to a huge number and substr gives the rest
  // of the text.
  return Html.substr(B, Html.find(To, B) - B);
}

// Feeds the hand-counted log into F before each test. Googletest makes a new fixture object per
// test, so no test sees figures that another one added.
class Panels : public FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    Spit(P("panel.log"), breakout_test::PanelLogText());
    // The first callback counts the accesses, the second drops the lines that are none. The number
    // of lines returned covers both.
    const long Lines = FeedLog(
        P("panel.log"), [&](const AccessFields &A, AccessFormatPlugin &) { F.Add(A); },
        [](std::string_view) {});
    // Add() has seen the 11 accesses alone. The 12 lines read must be told separately, or the
    // totals could not give 1 skipped.
    F.AddLines(uint64_t(Lines));
  }
  // Draws the panels from F and the agents' figures given, so a test can vary the agents while the
  // log stays the same.
  std::string Html(const AgentFigures &A) {
    std::ostringstream O;
    WritePanels(O, F, A);
    return O.str();
  }
  HostFigures F;
};

TEST_F(Panels, EachPanelsTableHoldsTheHandCountedFigures) {
  const std::string H = Html(AgentFigures());
  // The shares are of the 11 accesses: 3 / 11 is 27.3%, 6 / 11 is 54.5%. Both the days (1,500 +
  // 1,170) and the kinds of file (1,870 + 800) add up to the log's 2,670 bytes. Visitors are
  // counted per day, so 2 + 5 is more than the log's 5 clients. Some rows stop before their last
  // cells, and what follows them is not compared.
  const struct {
    const char *Panel, *Row;
  } Rows[] = {
      {"p-days", "<tr><td>2015-05-17</td><td class=\"n\">3</td><td class=\"n\">2</td>"
                 "<td class=\"n\">1,500 (1.5 KiB)</td></tr>"},
      {"p-days", "<tr><td>2015-05-18</td><td class=\"n\">8</td><td class=\"n\">5</td>"
                 "<td class=\"n\">1,170 (1.1 KiB)</td></tr>"},
      {"p-hours", "<tr><td>12:00</td><td class=\"n\">3</td><td class=\"n\">27.3%</td></tr>"},
      {"p-hours", "<tr><td>23:00</td><td class=\"n\">1</td><td class=\"n\">9.1%</td></tr>"},
      {"p-hours", "<tr><td>01:00</td><td class=\"n\">0</td><td class=\"n\">0%</td></tr>"},
      {"p-status", "<tr><td class=\"t\" title=\"200\">200</td><td class=\"n\">6</td>"
                   "<td class=\"n\">54.5%</td></tr>"},
      {"p-status", "<tr><td class=\"t\" title=\"500\">500</td><td class=\"n\">1</td>"},
      {"p-files", "<tr><th>Pages</th><td class=\"n\">8</td><td class=\"n\">72.7%</td>"
                  "<td class=\"n\">1,870 (1.8 KiB)</td></tr>"},
      {"p-files", "<tr><th>Static files</th><td class=\"n\">3</td><td class=\"n\">27.3%</td>"
                  "<td class=\"n\">800</td></tr>"},
      {"p-sites", "<tr><td class=\"t\" title=\"www.example.org\">www.example.org</td>"
                  "<td class=\"n\">3</td>"},
      {"p-sites", "6 of 11 accesses came with a referrer."},
      {"p-referrers", "<tr><td class=\"t\" title=\"http://www.example.org/\">"
                      "http://www.example.org/</td><td class=\"n\">2</td>"},
      {"p-methods", "<tr><td class=\"t\" title=\"GET\">GET</td><td class=\"n\">9</td>"},
      {"p-protocols", "<tr><td class=\"t\" title=\"HTTP/2.0\">HTTP/2.0</td><td class=\"n\">2</td>"},
  };
  for (const auto &R : Rows) {
    // The row is looked for in its own panel's section, so that an equal row elsewhere cannot
    // satisfy the check.
    const std::string Panel = Between(H, std::string("id=\"") + R.Panel + "\"", "</section>");
    EXPECT_NE(Panel.find(R.Row), std::string::npos) << R.Panel << ": " << R.Row << "\n" << Panel;
  }
  // The status codes most first; the sites too.
  const std::string Status = Between(H, "id=\"p-status\"", "</section>");
  // The angle brackets tie the match to the cell's text, as the same code also stands in the title
  // attribute. The order follows the hits: 6 of 200, 2 of 404, 1 of 302.
  EXPECT_LT(Status.find(">200<"), Status.find(">404<"));
  EXPECT_LT(Status.find(">404<"), Status.find(">302<"));
  // Two charts of the days, one of the hours; each bar's title has its figure.
  EXPECT_EQ(Count(Between(H, "id=\"p-days\"", "</section>"), "<svg"), 2u);
  // That day had 8 accesses from 5 clients, so this title can only come from the chart of
  // visitors; the next one is from the chart of bytes.
  EXPECT_NE(H.find("<title>2015-05-18: 5</title>"), std::string::npos);
  EXPECT_NE(H.find("<title>2015-05-17: 1,500 bytes</title>"), std::string::npos);
  EXPECT_NE(H.find("<title>12:00: 3</title>"), std::string::npos);
  // Without classes of agents, no agent panel at all.
  EXPECT_EQ(H.find("p-browsers"), std::string::npos);
  EXPECT_EQ(H.find("p-crawlers"), std::string::npos);
}

TEST_F(Panels, TheAgentPanelsShowBrowsersSystemsAndCrawlers) {
  AgentFigures A;
  // The agent panels depend on this flag: with a default AgentFigures, as in the test before, they
  // are left out.
  A.Known = true;
  // These figures are made by hand and do not come from the log. The name with markup checks the
  // escaping.
  A.Browsers = {{"Firefox", 3}, {"Chrome", 2}, {"<b>", 4}};
  A.Systems = {{"Windows", 3}};
  A.Crawlers = 2;
  const std::string H = Html(A);
  EXPECT_NE(H.find("<tr><td class=\"t\" title=\"Firefox\">Firefox</td><td class=\"n\">3</td>"),
            std::string::npos);
  EXPECT_NE(H.find("&lt;b&gt;"), std::string::npos);
  // The raw name must be absent from the whole output, which covers the title attribute as well as
  // the cell.
  EXPECT_EQ(H.find("<b>"), std::string::npos);
  // The share is of the accesses in F, not of the agents listed: 2 / 11 is 18.2%.
  EXPECT_NE(H.find("<tr><th>Crawlers</th><td class=\"n\">2</td><td class=\"n\">18.2%</td></tr>"),
            std::string::npos);
  // The others are the accesses less the crawlers, 11 - 2 = 9.
  EXPECT_NE(H.find("<tr><th>Others</th><td class=\"n\">9</td>"), std::string::npos);
  // A heading says what its column or row holds: the corner cells of the tables are no headings.
  EXPECT_EQ(H.find("<th></th>"), std::string::npos);
  EXPECT_NE(H.find("<thead><tr><td></td><th class=\"n\">Hits</th>"), std::string::npos);
}

TEST_F(Panels, ReportJsonHoldsTheSameFigures) {
  UserAgents *UA = UserAgents::Shared();
  const AgentFigures A = CountAgents(F.Traffic().Agents(), UA);
  // Whether the agents are known depends on the expressions found where the test runs, so both
  // outcomes are accepted. When they are known, browsers and systems each add up to 9, which with
  // the 2 crawlers makes the 11 accesses.
  const std::string Agents =
      A.Known ? "{\"browsers\":[{\"name\":\"Firefox\",\"hits\":3},{\"name\":\"Chrome\",\"hits\":2},"
                "{\"name\":\"Mobile Safari\",\"hits\":2},{\"name\":\"Other\",\"hits\":1},"
                "{\"name\":\"curl\",\"hits\":1}],\"systems\":[{\"name\":\"Windows\",\"hits\":3},"
                "{\"name\":\"Linux\",\"hits\":2},{\"name\":\"Other\",\"hits\":2},"
                "{\"name\":\"iOS\",\"hits\":2}],\"crawlers\":2}"
              : "null";
  // The text is compared whole, so a change in the order of keys or in spacing fails too. The
  // status codes, days, hours, URLs and clients each add up to 11 accesses. Hours and days are
  // those written in the log, without conversion: the two accesses at 05:30 and 05:31 +0530 count
  // in hour 5. URLs with equal hits follow in the order of their text.
  const std::string Want =
      "{\"generated\":\"2015-05-20T10:00:00Z\",\"version\":\"" BREAKOUT_VERSION "\","
      "\"totals\":{\"lines\":12,\"accesses\":11,\"skipped\":1,\"bytes\":2670,\"clients\":5,"
      "\"urls\":9},"
      "\"status\":{\"200\":6,\"302\":1,\"304\":1,\"404\":2,\"500\":1},"
      "\"days\":[{\"date\":\"2015-05-17\",\"accesses\":3,\"bytes\":1500,\"visitors\":2},"
      "{\"date\":\"2015-05-18\",\"accesses\":8,\"bytes\":1170,\"visitors\":5}],"
      "\"hours\":[1,0,0,0,0,2,0,0,0,0,2,0,3,2,0,0,0,0,0,0,0,0,0,1],"
      "\"urls\":[{\"url\":\"/\",\"hits\":3,\"bytes\":1100},{\"url\":\"/a.html\",\"hits\":1,"
      "\"bytes\":0},{\"url\":\"/form\",\"hits\":1,\"bytes\":0},{\"url\":\"/img/logo.PNG\","
      "\"hits\":1,\"bytes\":0},{\"url\":\"/missing\",\"hits\":1,\"bytes\":50},{\"url\":\"/page\","
      "\"hits\":1,\"bytes\":700},{\"url\":\"/robots.txt\",\"hits\":1,\"bytes\":20},"
      "{\"url\":\"/style.css\",\"hits\":1,\"bytes\":500},{\"url\":\"/x.js?v=2\",\"hits\":1,"
      "\"bytes\":300}],"
      "\"not_found\":[{\"url\":\"/a.html\",\"hits\":1},{\"url\":\"/missing\",\"hits\":1}],"
      "\"referrers\":[{\"site\":\"www.example.org\",\"hits\":3},{\"site\":\"search.example.com\","
      "\"hits\":2},{\"site\":\"com.example.app\",\"hits\":1}],"
      "\"agents\":" +
      Agents +
      ",\"clients\":[{\"client\":\"10.0.0.1\",\"hits\":3,\"bytes\":1500},{\"client\":\"10.0.0.2\","
      "\"hits\":2,\"bytes\":0},{\"client\":\"10.0.0.3\",\"hits\":2,\"bytes\":20},"
      "{\"client\":\"10.0.0.4\",\"hits\":2,\"bytes\":1000},{\"client\":\"10.0.0.5\",\"hits\":2,"
      "\"bytes\":150}]}\n";
  // The time is passed in, which keeps the output fixed: 1432116000 is the 2015-05-20T10:00:00Z
  // expected above.
  EXPECT_EQ(ReportJson(F, A, 1432116000), Want);
}

TEST_F(Panels, TheCountriesAreShownOnlyWhenADatabaseGaveThem) {
  CountryFigures C;
  C.Known = true;
  C.Database = "Test-Country <1>, built 2027-01-01";
  // One row for each way a country is named: code and name give "Germany (DE)", neither gives
  // "Unknown", and a code alone is shown as it is.
  C.Rows = {{"DE", "Germany", 5, 1500, 2}, {"", "", 4, 20, 2}, {"BR", "", 2, 1150, 1}};
  // The shares are taken of this total: 5 / 11 is 45.5%, 4 / 11 is 36.4%, 2 / 11 is 18.2%.
  C.Hits = 11;
  // The unknown row is no country, so three rows make 2 countries in the note.
  C.Countries = 2;
  std::ostringstream O;
  WritePanels(O, F, AgentFigures(), &C);
  // Cutting up to the start of the methods panel checks the place too: anything drawn between the
  // two sections would make the texts differ.
  EXPECT_EQ(Between(O.str(), "<section class=\"panel\" aria-labelledby=\"p-countries\">",
                    "<section class=\"panel\" aria-labelledby=\"p-methods\">"),
            "<section class=\"panel\" aria-labelledby=\"p-countries\">\n"
            "<h3 id=\"p-countries\">Countries</h3>\n"
            "<table class=\"fig\">\n<thead><tr><th>Country</th><th class=\"n\">Hits</th>"
            "<th class=\"n\">Share</th></tr></thead>\n<tbody>\n"
            "<tr><td class=\"t\" title=\"Germany (DE)\">Germany (DE)</td><td class=\"n\">5</td>"
            "<td class=\"n\">45.5%</td></tr>\n"
            "<tr><td class=\"t\" title=\"Unknown\">Unknown</td><td class=\"n\">4</td>"
            "<td class=\"n\">36.4%</td></tr>\n"
            "<tr><td class=\"t\" title=\"BR\">BR</td><td class=\"n\">2</td>"
            "<td class=\"n\">18.2%</td></tr>\n"
            "</tbody>\n</table>\n"
            "<p class=\"chart-note\">2 countries, by the client's address in Test-Country &lt;1&gt;, "
            "built 2027-01-01. Unknown: addresses that the database places in no country, and "
            "clients that are no address (host names).</p>\n</section>\n");
  const std::string Json = ReportJson(F, AgentFigures(), 1432116000, &C);
  // In the JSON the unknown country has the code "-" and an empty name, where the panel writes
  // "Unknown". The list comes right before the clients.
  EXPECT_NE(Json.find(",\"countries\":[{\"country\":\"DE\",\"name\":\"Germany\",\"hits\":5,"
                      "\"bytes\":1500},{\"country\":\"-\",\"name\":\"\",\"hits\":4,\"bytes\":20},"
                      "{\"country\":\"BR\",\"name\":\"\",\"hits\":2,\"bytes\":1150}],\"clients\":"),
            std::string::npos)
      << Json;
  // The panel shows the top rows; report.json every country, as a database has a few hundred.
  CountryFigures Many;
  Many.Known = true;
  // The hits fall from 200 to 51, so the rows are already in order, most first.
  for (int K = 0; K < 150; ++K)
    Many.Rows.push_back({"C" + std::to_string(K), "", uint64_t(200 - K), 0, 1});
  std::ostringstream ManyHtml;
  WritePanels(ManyHtml, F, AgentFigures(), &Many);
  // The heading row opens with a th, so this counts the body's rows alone.
  EXPECT_EQ(Count(Between(ManyHtml.str(), "id=\"p-countries\"", "</section>"), "<tr><td"),
            PanelRows);
  EXPECT_EQ(Count(ReportJson(F, AgentFigures(), 1432116000, &Many), "{\"country\":"), 150u);

  // Without a database, or with figures that are not known, no trace of them: the same bytes
  // as before there were countries.
  const CountryFigures None;
  // The cast gives both elements one type; a braced list of nullptr and a pointer has none that
  // the loop could deduce.
  for (const CountryFigures *Without : {static_cast<const CountryFigures *>(nullptr), &None}) {
    std::ostringstream Plain, With;
    WritePanels(Plain, F, AgentFigures());
    WritePanels(With, F, AgentFigures(), Without);
    EXPECT_EQ(With.str(), Plain.str());
    EXPECT_EQ(ReportJson(F, AgentFigures(), 1432116000, Without),
              ReportJson(F, AgentFigures(), 1432116000));
    // Without its first letter and its ending, the word matches "Country", "countries" and the ids
    // alike.
    EXPECT_EQ(Plain.str().find("ountr"), std::string::npos);
    EXPECT_EQ(ReportJson(F, AgentFigures(), 1432116000).find("ountr"), std::string::npos);
  }
}

TEST(PanelCharts, ALongTextIsCutAtACharacterInItsCellAndItsTitle) {
  HostFigures F;
  // The prefix has 17 bytes and each character added has 2, so characters start at odd offsets and
  // the text ends at 3,001 bytes.
  std::string Ref = "http://x.example/";
  while (Ref.size() < 3000)
    Ref += "\xc3\xa9"; // an odd number of bytes before, so a cut by bytes would split one
  HostAccess A;
  A.Referrer = Ref;
  F.Add(A);
  std::ostringstream O;
  WritePanels(O, F, AgentFigures());
  const std::string Row = Between(O.str(), "<td class=\"t\" title=\"http://x.example/", "</tr>");
  ASSERT_FALSE(Row.empty());
  // The text stands in the row twice, in the title and in the cell. Uncut, that would be over
  // 6,000 bytes against the 1,324 allowed here.
  EXPECT_LT(Row.size(), 1024u + 200 + 100);
  // These bytes are the ellipsis in UTF-8, one for the title and one for the cell.
  EXPECT_EQ(Count(Row, "\xe2\x80\xa6"), 2u) << "both cut";
  // A first byte directly before the ellipsis would mean that the cut fell inside a character.
  EXPECT_EQ(Row.find("\xc3\xe2"), std::string::npos) << "never half a character";
  EXPECT_EQ(Row.find("/\xa9"), std::string::npos);
}

TEST(ReportJson, TextsAreValidJsonWhateverTheLogHeld) {
  const struct {
    const char *In, *Out;
  } Cases[] = {
      {"plain /a?b=c", "\"plain /a?b=c\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\x01\t\n\x7f", "\"\\u0001\\u0009\\u000a\\u007f\""},
      {"<script>&", "\"\\u003cscript\\u003e\\u0026\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad \xff \xc3 \xe2\x82 \xc0\xaf \xed\xa0\x80", "\"bad \\ufffd \\ufffd \\ufffd\\ufffd "
                                                       "\\ufffd\\ufffd \\ufffd\\ufffd\\ufffd\""},
  };
  for (const auto &C : Cases)
    EXPECT_EQ(JsonString(C.In), C.Out) << C.In;
}

TEST_F(Panels, ClientsCsvHoldsTheClientIndex) {
  std::ostringstream O;
  WriteClientCsv(O, F.ClientsByHits());
  // Records end in CRLF. The statuses share one field, separated by spaces, and a 3xx answer
  // counts in neither error column. Times keep the offset of the log, and clients with equal hits
  // follow by text.
  EXPECT_EQ(O.str(),
            "client,hits,bytes,status_4xx,status_5xx,statuses,first,last\r\n"
            "10.0.0.1,3,1500,0,0,200:3,2015-05-17 10:00:00 +0000,2015-05-18 12:00:00 +0000\r\n"
            "10.0.0.2,2,0,1,0,302:1 404:1,2015-05-17 23:59:59 -0700,2015-05-18 00:00:01 -0700\r\n"
            "10.0.0.3,2,20,0,0,200:1 304:1,2015-05-18 05:30:00 +0530,2015-05-18 05:31:00 +0530\r\n"
            "10.0.0.4,2,1000,0,1,200:1 500:1,2015-05-18 12:00:00 +0000,2015-05-18 12:59:59 +0000\r\n"
            "10.0.0.5,2,150,1,0,200:1 404:1,2015-05-18 13:00:00 +0000,2015-05-18 13:00:00 +0000\r\n");
  // Texts a spreadsheet would misread.
  HostFigures G;
  for (const char *C : {"a,b", "say \"hi\"", "=cmd()", "-", "+1", "@x", "line\nend"}) {
    HostAccess A;
    A.Client = C;
    G.Add(A);
  }
  std::ostringstream Q;
  WriteClientCsv(Q, G.ClientsByHits());
  // A leading plus, equals or at sign gets an apostrophe before it, while a lone "-" stays as it
  // is. A comma, quote or line end puts the field in quotes, with inner quotes doubled. The line
  // end before and the comma after make each match a whole first field, wherever the client ranks.
  for (const char *Field : {"\r\n'+1,", "\r\n'=cmd(),", "\r\n-,", "\r\n'@x,",
                            "\r\n\"a,b\",", "\r\n\"line\nend\",", "\r\n\"say \"\"hi\"\"\","})
    EXPECT_NE(Q.str().find(Field), std::string::npos) << Field << "\n" << Q.str();
}

TEST(PanelCharts, ChartTicksOfBytesAreRoundInOneUnit) {
  // The unit follows the maximum: 700 stays in bytes with steps of 200, 1,500 goes to KiB. A
  // maximum that is itself a tick, 5 MiB, gets no further one, while one byte over 3 GiB needs the
  // tick at 4 GiB.
  const struct {
    uint64_t Max;
    std::vector<std::string> Labels;
  } Cases[] = {
      {700, {"0 B", "200 B", "400 B", "600 B", "800 B"}},
      {1500, {"0 B", "1 KiB", "2 KiB"}},
      {5u << 20, {"0 B", "1 MiB", "2 MiB", "3 MiB", "4 MiB", "5 MiB"}},
      {(3ull << 30) + 1, {"0 B", "1 GiB", "2 GiB", "3 GiB", "4 GiB"}},
  };
  for (const auto &C : Cases) {
    std::vector<std::string> L;
    for (const auto &T : ByteTicks(C.Max))
      L.push_back(T.second);
    EXPECT_EQ(L, C.Labels) << C.Max;
    // The last tick must reach the maximum, or the tallest bar would rise above the scale.
    EXPECT_GE(ByteTicks(C.Max).back().first, C.Max);
  }
}

TEST(PanelCharts, AChartLabelsItsBarsAndSaysEachFigure) {
  BarChartData D;
  D.What = "Visitors <per> day";
  for (int K = 0; K < 30; ++K) {
    D.Labels.push_back("day " + std::to_string(K));
    // The values run from 0 to 29 * 37 = 1,073, so the first day has no bar and the last one is
    // the tallest.
    D.Values.push_back(uint64_t(K * 37));
  }
  const std::string S = BarChart(D);
  EXPECT_EQ(Count(S, "<rect"), 29u) << "no bar for 0";
  // Labelling every second bar would give 15, over the limit of 14; every third gives 10.
  EXPECT_EQ(Count(S, "rotate(-45"), 10u) << "every third of 30 labelled: at most 14";
  EXPECT_NE(S.find("aria-label=\"Visitors &lt;per&gt; day\""), std::string::npos);
  EXPECT_NE(S.find("<title>day 29: 1,073</title>"), std::string::npos);
  EXPECT_NE(S.find(">1,500</text>"), std::string::npos) << "round ticks up to the top";
  // Without any values there is no chart at all, not an empty frame.
  EXPECT_EQ(BarChart(BarChartData()), "");
}

} // namespace
