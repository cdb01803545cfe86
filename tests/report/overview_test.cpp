// Tests of index.html's overview: totals, the chart, the top tables, escaping; and the number,
// size and date texts of the host's documents.
#include "report/HostHtml.h"
#include "TestFiles.h"
#include "report/Overview.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace breakout;

namespace {

// Midnight, and day 16572 since 1970, so adding multiples of 86400 lands on day boundaries at
// offset +0000.
const long long Day0 = 1431820800; // 17/May/2015:00:00:00 +0000

// The result views Client and URL and does not own them. Temporaries made from literals live until
// the end of the full statement, so pass the result straight to Add; to keep it longer, keep named
// strings as well.
HostAccess Access(const std::string &Client, const std::string &URL, int Status, long long When,
                  uint64_t Bytes = 10) {
  HostAccess A;
  A.Client = Client;
  A.URL = URL;
  A.Status = Status;
  A.EpochSeconds = When;
  A.Bytes = Bytes;
  return A;
}

std::string Overview(const HostFigures &F, const OverviewOptions &Opt = OverviewOptions()) {
  std::ostringstream O;
  WriteOverview(O, F, Opt);
  return O.str();
}

// Saved plays an earlier run with one access and two lines. Its state is loaded into F before
// anything is added, so the first column must count just the later additions and the second both:
// 3 and 2 + 3 = 5 lines, 2 and 2048 + 2 = 2,050 bytes.
TEST(Overview, TotalsOfThisRunAndOfTheState) {
  HostFigures Saved;
  Saved.Add(Access("a", "/", 200, Day0, 2048));
  Saved.AddLines(2);
  HostFigures F;
  std::string Error;
  ASSERT_TRUE(F.Load(Saved.Save(), Error)) << Error;
  F.Add(Access("b", "/x", 404, Day0 + 86400, 1));
  F.Add(Access("b", "/x", 503, Day0 + 86401, 1));
  F.AddLines(3);
  OverviewOptions Opt;
  Opt.HaveState = true;
  const std::string O = Overview(F, Opt);
  EXPECT_NE(O.find("<th class=\"n\">This run</th><th class=\"n\">All in the state</th>"),
            std::string::npos);
  const char *Rows[] = {
      "<tr><th>Lines read</th><td class=\"n\">3</td><td class=\"n\">5</td></tr>",
      "<tr><th>Accesses</th><td class=\"n\">2</td><td class=\"n\">3</td></tr>",
      "<tr><th>Clients</th><td class=\"n\">1</td><td class=\"n\">2</td></tr>",
      "<tr><th>Bytes</th><td class=\"n\">2</td><td class=\"n\">2,050 (2.0 KiB)</td></tr>",
      "<tr><th>2xx responses</th><td class=\"n\">0</td><td class=\"n\">1</td></tr>",
      "<tr><th>4xx responses</th><td class=\"n\">1</td><td class=\"n\">1</td></tr>",
      "<tr><th>5xx responses</th><td class=\"n\">1</td><td class=\"n\">1</td></tr>",
      "<tr><th>First date</th><td class=\"n\">2015-05-18 00:00:00 +0000</td>"
      "<td class=\"n\">2015-05-17 00:00:00 +0000</td></tr>",
      "<tr><th>Last date</th><td class=\"n\">2015-05-18 00:00:01 +0000</td>"
      "<td class=\"n\">2015-05-18 00:00:01 +0000</td></tr>",
  };
  for (const char *R : Rows)
    EXPECT_NE(O.find(R), std::string::npos) << R;
  EXPECT_EQ(O.find("<th></th>"), std::string::npos) << "a heading without a text";
  // No access here has a status outside the listed classes, so that row must be left out, not
  // shown as zero.
  EXPECT_EQ(O.find("Other responses"), std::string::npos);
  // Without a state, one column.
  EXPECT_EQ(Overview(F).find("All in the state"), std::string::npos);
}

/// The texts of the chart's <text> elements, in order: with \p Dates the dates along the bottom
/// (they are rotated), else the counts up the left.
std::vector<std::string> ChartTexts(const std::string &S, bool Dates) {
  std::vector<std::string> Out;
  for (size_t P = S.find("<text "); P != std::string::npos; P = S.find("<text ", P + 1)) {
    // Open ends the start tag, so the search for the rotation looks at the attributes and cannot
    // be misled by the label's own text.
    const size_t Open = S.find('>', P), Close = S.find("</text>", P);
    const bool Rotated = S.substr(P, Open - P).find("rotate(") != std::string::npos;
    if (Rotated == Dates)
      Out.push_back(S.substr(Open + 1, Close - Open - 1));
  }
  return Out;
}

TEST(Overview, TheChartHasABarPerDayOrPerHourAndLabelsEveryBarUpToFourteen) {
  // Ten labels, for days 0, 3, ... 27. A label for each of the thirty days would go over the limit
  // of fourteen.
  std::vector<std::string> Month; // the days from 2015-05-17 on, every third
  for (int D = 0; D < 30; D += 3)
    Month.push_back(DayText(16572 + D));
  std::vector<long long> MonthTimes;
  for (int D = 0; D < 30; ++D)
    MonthTimes.push_back(Day0 + D * 86400);
  // Bars counts the bars drawn, not the slots on the axis. In the hourly case the accesses span 49
  // hours but fall into four of them, and a label every four hours makes 13. There the date is
  // written at midnight and the other labels give the hour alone.
  const struct {
    const char *What;
    std::vector<long long> Times;
    size_t Bars;
    std::vector<std::string> Labels; ///< Empty: not checked (but at most 14).
  } Cases[] = {
      {"five days",
       {Day0, Day0 + 86400, Day0 + 2 * 86400 + 5, Day0 + 3 * 86400, Day0 + 4 * 86400},
       5,
       {"2015-05-17", "2015-05-18", "2015-05-19", "2015-05-20", "2015-05-21"}},
      {"a gap of days draws no bar there but labels each day",
       {Day0, Day0 + 9 * 86400},
       2,
       {"2015-05-17", "2015-05-18", "2015-05-19", "2015-05-20", "2015-05-21", "2015-05-22",
        "2015-05-23", "2015-05-24", "2015-05-25", "2015-05-26"}},
      {"thirty days, every third labelled", MonthTimes, 30, Month},
      {"within three days, per hour, labelled at round hours",
       {Day0, Day0 + 3600, Day0 + 7200 + 1, Day0 + 2 * 86400},
       4,
       {"2015-05-17 00:00", "04:00", "08:00", "12:00", "16:00", "20:00", "2015-05-18 00:00",
        "04:00", "08:00", "12:00", "16:00", "20:00", "2015-05-19 00:00"}},
      {"one access", {Day0 + 7 * 3600}, 1, {"2015-05-17 07:00"}},
      {"thousands of years", {-62135596800LL, 253402300799LL}, 2, {}},
  };
  for (const auto &C : Cases) {
    HostFigures F;
    for (long long T : C.Times)
      F.Add(Access("c", "/", 200, T));
    const std::string S = AccessChart(F);
    // Searching backwards from position 0 can match only at the start, so this checks what the
    // chart begins with.
    EXPECT_EQ(S.rfind("<svg class=\"chart\" viewBox=\"0 0 1000 ", 0), 0u) << C.What;
    EXPECT_EQ(Count(S, "<rect class=\"bar\""), C.Bars) << C.What;
    const std::vector<std::string> Labels = ChartTexts(S, true);
    if (!C.Labels.empty()) {
      EXPECT_EQ(Labels, C.Labels) << C.What;
    }
    EXPECT_GE(Labels.size(), 1u) << C.What;
    EXPECT_LE(Labels.size(), 14u) << C.What;
    EXPECT_EQ(Count(S, "<script"), 0u);
  }
  // A bar's title tells its date and count; the counts up the left are round and grouped, and
  // the highest bar reaches the top one only when it is that count.
  HostFigures F;
  // One access a second keeps all 1,448 within the first day. The single one five days later
  // stretches the span past the hourly view, so the bars are days.
  for (int I = 0; I < 1448; ++I)
    F.Add(Access("c", "/", 200, Day0 + I));
  F.Add(Access("c", "/", 200, Day0 + 5 * 86400));
  const std::string S = AccessChart(F);
  EXPECT_NE(S.find("<title>2015-05-17: 1,448</title>"), std::string::npos);
  EXPECT_NE(S.find("<title>2015-05-22: 1</title>"), std::string::npos);
  EXPECT_EQ(ChartTexts(S, false), (std::vector<std::string>{"0", "500", "1,000", "1,500"}));
  // The scale runs to the top tick, not to the highest bar: 1448 / 1500 * 300 = 289.60.
  EXPECT_NE(S.find("height=\"289.60\""), std::string::npos) << "1,448 of 1,500 of 300 units";
  // Figures without accesses give a plain paragraph, with no empty axes.
  EXPECT_EQ(AccessChart(HostFigures()), "<p>No accesses.</p>\n");
}

// In these cases the step is the smallest of 1, 2 or 5 times a power of ten that reaches Max in at
// most five steps. For 2500 a step of 500 just does; 2501 would need six of those, so the step
// becomes 1000. The last tick may lie above Max, as 8 does for 7.
TEST(Overview, ChartTicksAreRoundStepsUpToTheHighestBar) {
  const struct {
    uint64_t Max;
    std::vector<uint64_t> Ticks;
  } Cases[] = {
      {1, {0, 1}},
      {5, {0, 1, 2, 3, 4, 5}},
      {6, {0, 2, 4, 6}},
      {7, {0, 2, 4, 6, 8}},
      {10, {0, 2, 4, 6, 8, 10}},
      {11, {0, 5, 10, 15}},
      {1448, {0, 500, 1000, 1500}},
      {2500, {0, 500, 1000, 1500, 2000, 2500}},
      {2501, {0, 1000, 2000, 3000}},
      {1000000, {0, 200000, 400000, 600000, 800000, 1000000}},
  };
  for (const auto &C : Cases)
    EXPECT_EQ(ChartTicks(C.Max), C.Ticks) << C.Max;
  // Near the top of the range the steps still reach the highest bar.
  const std::vector<uint64_t> Huge = ChartTicks(UINT64_MAX);
  // A round tick above UINT64_MAX does not fit the type, so the last one is held to half the
  // range. The limit on the count would catch a loop that wraps round and goes on.
  EXPECT_GE(Huge.back(), UINT64_MAX / 2);
  EXPECT_LE(Huge.size(), 12u);
}

// B happens later than A but was logged with an earlier local time. First and last date, the bars
// and their labels must all go by the logged time, so B comes first in each.
TEST(Overview, AMixOfOffsetsDrawsItsDaysAndTellsItsDatesAsLogged) {
  // 00:00:01 at +0000, and an hour later at -0200: 23:00 of the day before as logged.
  const std::string ClientA = "a", ClientB = "b", URL = "/"; // the accesses view these texts
  HostAccess A = Access(ClientA, URL, 200, Day0 + 1), B = Access(ClientB, URL, 200, Day0 + 3600);
  B.OffsetMinutes = -120;
  HostFigures F;
  F.Add(A);
  F.Add(B);
  const std::string O = Overview(F);
  EXPECT_NE(O.find("<tr><th>First date</th><td class=\"n\">2015-05-16 23:00:00 -0200</td></tr>"),
            std::string::npos);
  EXPECT_NE(O.find("<tr><th>Last date</th><td class=\"n\">2015-05-17 00:00:01 +0000</td></tr>"),
            std::string::npos);
  const std::string S = AccessChart(F);
  EXPECT_EQ(ChartTexts(S, true),
            (std::vector<std::string>{"2015-05-16 23:00", "2015-05-17 00:00"}));
  EXPECT_NE(S.find("<title>2015-05-16 23:00: 1</title>"), std::string::npos);
  // The remark on offsets appears once for the whole overview, not once for each date.
  EXPECT_EQ(Count(O, "the UTC offset it was logged with"), 1u);
}

// At five days a bar, 5000 days fill 1,000 bars. The caption has to name the wider step, since a
// bar no longer stands for one day.
TEST(Overview, ManyDaysShareABar) {
  HostFigures F;
  for (long long D = 0; D < 5000; ++D)
    F.Add(Access("c", "/", 200, Day0 + D * 86400));
  const std::string S = AccessChart(F);
  EXPECT_LE(Count(S, "<rect class=\"bar\""), MaxBars);
  EXPECT_NE(S.find("Accesses per 5 days"), std::string::npos);
}

TEST(Overview, TopTablesAndEscaping) {
  HostFigures F;
  const std::string Evil = "<script>alert('x')</script>";
  const std::string EvilURL = "/\"><img src=x onerror=alert(1)>";
  for (int I = 0; I < 30; ++I)
    for (int K = 0; K <= I; ++K)
      F.Add(Access("client" + std::to_string(I), "/u" + std::to_string(I), K % 3 ? 200 : 404,
                   Day0 + K));
  for (int K = 0; K < 100; ++K)
    F.Add(Access(Evil, EvilURL, 404, Day0));
  OverviewOptions Opt;
  Opt.ListingHref = [](const ClientFigures &C) {
    return C.Text == "client29" ? "DetailedBreakout0/part-0001.html#client29" : "";
  };
  Opt.Notes = {"The detailed report stopped at its size cap <64 MiB>."};
  const std::string O = Overview(F, Opt);
  // Neither hostile text may open an element. The URL also holds a quote, which would end the
  // title attribute if it were left as it is.
  EXPECT_EQ(Count(O, "<script"), 0u);
  EXPECT_EQ(Count(O, "<img"), 0u);
  EXPECT_NE(O.find(Escaped(Evil)), std::string::npos);
  EXPECT_NE(O.find("title=\"" + Escaped(EvilURL) + "\""), std::string::npos);
  EXPECT_NE(
      O.find("<p class=\"note\">The detailed report stopped at its size cap &lt;64 MiB&gt;.</p>"),
      std::string::npos);
  // Ranked: the hostile client and URL first, then 29, 28, ...; ten URLs, twenty clients.
  const size_t Hits = O.find("The 10 URLs with the most hits"),
               NotFound = O.find("The 10 URLs with the most 404 responses"),
               Clients = O.find("<h2>Clients</h2>");
  // The tables are cut out of the page by these offsets, so the order has to hold before substr is
  // called.
  ASSERT_TRUE(Hits < NotFound && NotFound < Clients);
  const std::string HitTable = O.substr(Hits, NotFound - Hits);
  EXPECT_EQ(Count(HitTable, "<tr><td class=\"n\">"), 10u);
  EXPECT_LT(HitTable.find(Escaped(EvilURL)), HitTable.find("/u29"));
  EXPECT_LT(HitTable.find("/u29"), HitTable.find("/u28"));
  // The hostile URL takes one of the ten places, leaving nine for /u29 down to /u21. The < ends
  // the cell text, so that a longer URL cannot match by its beginning.
  EXPECT_EQ(HitTable.find("/u19<"), std::string::npos);
  const std::string ClientTable = O.substr(Clients);
  EXPECT_EQ(Count(ClientTable, "<tr><td class=\"n\">"), 20u);
  // Its six columns are wider than a phone: the table scrolls in a box of its own.
  EXPECT_EQ(ClientTable.rfind("<h2>Clients</h2>\n<div class=\"scroll\">\n<table class=\"fig\">", 0),
            0u);
  EXPECT_LT(ClientTable.find("</table>\n</div>\n"), ClientTable.find("All 31 clients"));
  EXPECT_NE(ClientTable.find("<a href=\"DetailedBreakout0/part-0001.html#client29\">client29</a>"),
            std::string::npos);
  EXPECT_NE(ClientTable.find("<a href=\"clients.html\">All 31 clients</a>"), std::string::npos);
}

TEST(Overview, LongTextsAreShownCutSoTheIndexStaysSmall) {
  // 18 clients and URLs of 100 KB of quotes (six bytes each once escaped), a client with the
  // euro sign across the cut, a short one: shown whole, they would make an index of some 30 MB.
  HostFigures F;
  const std::string Quotes(100000, '"');
  // The euro sign takes bytes 1023 to 1025, so a cut at 1,024 would keep just its first byte. The
  // shown text has to step back to 1,023 bytes.
  const std::string Euros = std::string(1023, 'e') + "\xe2\x82\xac" + std::string(100, 'e');
  // Three accesses each put these 18 clients ahead of the two below with two each. Together they
  // are twenty, so all of them have a row in the client table.
  for (int I = 0; I < 18; ++I)
    for (int K = 0; K < 3; ++K)
      F.Add(Access("c" + std::to_string(I) + Quotes, "/" + std::to_string(I) + Quotes, 404, Day0));
  for (int K = 0; K < 2; ++K) {
    F.Add(Access(Euros, "/short", 200, Day0));
    F.Add(Access("short", "/short", 200, Day0));
  }
  OverviewOptions Opt;
  Opt.ListingHref = [](const ClientFigures &C) { return "DetailedBreakout0/part-0001.html#" + C.Text; };
  const std::string O = Overview(F, Opt);
  EXPECT_LT(O.size(), size_t(1) << 20);
  // The prefix c0 or /0 takes two bytes, which leaves 1,022 quotes up to the limit of 1,024. The
  // limit counts bytes before escaping; escaped, the quotes alone take 6,132.
  const std::string Cut = Escaped(std::string(1022, '"'));
  // The title attribute has to be cut as well, since it would otherwise carry the whole text into
  // the page. The cell starts directly with the text, as a link would hold the full client text in
  // its address.
  EXPECT_NE(O.find("title=\"c0" + Cut + "\xe2\x80\xa6\">c0" + Cut + "\xe2\x80\xa6</td>"),
            std::string::npos)
      << "a client cut, without its link";
  EXPECT_NE(O.find(">/0" + Cut + "\xe2\x80\xa6</td>"), std::string::npos) << "a URL cut";
  // The cut never splits a character: the euro sign goes whole, after the cut.
  EXPECT_NE(O.find(std::string(1023, 'e') + "\xe2\x80\xa6"), std::string::npos);
  EXPECT_EQ(O.find("\xe2\x82\xac"), std::string::npos);
  // Texts of at most 1,024 bytes are shown whole, with their links.
  EXPECT_NE(O.find("<a href=\"DetailedBreakout0/part-0001.html#short\">short</a>"),
            std::string::npos);
}

// The negative values check rounding downwards: one second or one day before 1970 belongs to
// 1969-12-31, where plain integer division would give day 0. Day 11016 is a leap day in a century
// year.
TEST(HostHtml, NumbersSizesAndDates) {
  EXPECT_EQ(Grouped(0), "0");
  EXPECT_EQ(Grouped(999), "999");
  EXPECT_EQ(Grouped(1000), "1,000");
  EXPECT_EQ(Grouped(1234567), "1,234,567");
  EXPECT_EQ(ByteSize(1023), "1023 B");
  EXPECT_EQ(ByteSize(1536), "1.5 KiB");
  EXPECT_EQ(ByteSize(uint64_t(5) << 30), "5.0 GiB");
  EXPECT_EQ(DayText(0), "1970-01-01");
  EXPECT_EQ(DayText(16572), "2015-05-17");
  EXPECT_EQ(DayText(-1), "1969-12-31");
  EXPECT_EQ(DayText(11016), "2000-02-29");
  // Offsets are in minutes and shift the clock time that is shown: 10:05:03 at +0000 less 420
  // minutes is 03:05:03, written with -0700.
  EXPECT_EQ(LogTime(1431857103, -420), "17/May/2015:03:05:03 -0700");
  // An offset of 330 shows that half hours survive as +0530. The last row moves a leap day's
  // midnight forward by an hour.
  const struct {
    long long Seconds;
    int Offset;
    const char *Text;
  } Times[] = {
      {1431857103, -420, "2015-05-17 03:05:03 -0700"},
      {1431857103, 0, "2015-05-17 10:05:03 +0000"},
      {1431857103, 330, "2015-05-17 15:35:03 +0530"},
      {-1, 0, "1969-12-31 23:59:59 +0000"},
      {951782400, 60, "2000-02-29 01:00:00 +0100"},
  };
  for (const auto &T : Times)
    EXPECT_EQ(IsoTime(T.Seconds, T.Offset), T.Text);
  // The title is given as plain text and escaped by the function, so a caller must not escape it
  // beforehand.
  const std::string Head = HostDocumentHead("<T>");
  EXPECT_NE(Head.find("<title>&lt;T&gt;</title>"), std::string::npos);
  EXPECT_NE(Head.find("@media (max-width: 600px)"), std::string::npos);
}

} // namespace
