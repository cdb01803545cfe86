// Panels: drawing a bar chart, and the panels of the overview.
#include "report/Panels.h"
#include "report/ClientIndexWriter.h"
#include "report/HostHtml.h"
#include "report/Overview.h"

#include <algorithm>
#include <cstdio>

namespace breakout {

namespace {

/// The longest label a panel's table shows whole; past it, cut with "..." and whole in its title.
constexpr size_t ShownBytes = 200;

/// \p Text cut to at most \p Bytes, back to the start of a UTF-8 character, with "..." after it
/// when cut.
std::string Cut(const std::string &Text, size_t Bytes) {
  if (Text.size() <= Bytes)
    return Text;
  // N is the first byte to be dropped. While it is a continuation byte (10xxxxxx) N steps back, so
  // a character is kept whole or left out. With Bytes 200 and a three-byte character at 199 to
  // 201, N goes from 200 to 199 and 199 bytes stay. The mark added after them comes on top of the
  // limit.
  size_t N = Bytes;
  while (N > 0 && (static_cast<unsigned char>(Text[N]) & 0xC0) == 0x80)
    --N;
  return Text.substr(0, N) + "\xe2\x80\xa6";
}

// The text is cut first and escaped after, since a cut through escaped text could split an entity
// such as "&amp;". The title has a limit of its own, 1024 bytes, so that one huge URL or referrer
// cannot swell the page.
std::string Cell(const std::string &Text) {
  return "<td class=\"t\" title=\"" + Escaped(Cut(Text, 1024)) + "\">" +
         Escaped(Cut(Text, ShownBytes)) + "</td>";
}

std::string Num(uint64_t N) { return "<td class=\"n\">" + Grouped(N) + "</td>"; }

// The exact count comes first; from 1024 on the rounded size follows in brackets, as below that it
// would say nothing more.
std::string BytesCell(uint64_t N) {
  return "<td class=\"n\">" + Grouped(N) + (N >= 1024 ? " (" + ByteSize(N) + ")" : "") + "</td>";
}

/// A panel's table of (label, hits, share of \p Whole).
void HitsTable(std::ostream &O, const char *Column, const std::vector<const TextHits *> &Rows,
               uint64_t Whole) {
  // With no rows this returns before the table is opened, so no tag is left unclosed. The section
  // around it is the caller's to close in either case.
  if (Rows.empty()) {
    O << "<p>None.</p>\n";
    return;
  }
  O << "<table class=\"fig\">\n<thead><tr><th>" << Column
    << "</th><th class=\"n\">Hits</th><th class=\"n\">Share</th></tr></thead>\n<tbody>\n";
  for (const TextHits *R : Rows)
    O << "<tr>" << Cell(R->Text) << Num(R->Hits) << "<td class=\"n\">" << Share(R->Hits, Whole)
      << "</td></tr>\n";
  O << "</tbody>\n</table>\n";
}

// The result points into V, so V must outlive it and must not grow or be sorted meanwhile. The
// first Most entries are taken in the order they stand; SIZE_MAX takes them all.
std::vector<const TextHits *> Pointers(const std::vector<TextHits> &V, size_t Most) {
  std::vector<const TextHits *> P;
  for (size_t K = 0; K < V.size() && K < Most; ++K)
    P.push_back(&V[K]);
  return P;
}

// Leaves the section open: each caller writes its "</section>". Id and Heading go out unescaped,
// so they must be literals fit for HTML, and Id must be unique in the page because aria-labelledby
// finds the heading by it.
void Open(std::ostream &O, const char *Id, const char *Heading, bool Wide = false) {
  O << "<section class=\"panel" << (Wide ? " wide" : "") << "\" aria-labelledby=\"" << Id
    << "\">\n<h3 id=\"" << Id << "\">" << Heading << "</h3>\n";
}

void DaysPanel(std::ostream &O, const HostFigures &F) {
  const std::vector<DayFigures> Days = F.Days();
  Open(O, "p-days", "Visitors and bytes per day", true);
  // This return must come before front() and back() below, which need at least one day.
  if (Days.empty()) {
    O << "<p>No accesses.</p>\n</section>\n";
    return;
  }
  // Every day from the first to the last, those without an access too.
  const long long First = Days.front().Day, Last = Days.back().Day;
  // Both ends count, so a span of 999 gives 1000 bars, the most that are drawn. A longer log gets
  // the table alone, which has rows only for the days in Days.
  if (Last - First < static_cast<long long>(MaxBars)) {
    BarChartData V, B;
    V.What = "Visitors (distinct clients) per day";
    B.What = "Bytes per day";
    B.Bytes = true;
    // K walks Days beside the calendar and moves on only when its day is reached, which needs Days
    // ascending with each day once. For days 10 and 12: day 10 matches and K becomes 1, day 11
    // gets 0 in both charts, day 12 matches Days[1].
    size_t K = 0;
    for (long long D = First; D <= Last; ++D) {
      const bool Have = K < Days.size() && Days[K].Day == D;
      for (BarChartData *C : {&V, &B})
        C->Labels.push_back(DayText(D));
      V.Values.push_back(Have ? Days[K].Visitors : 0);
      B.Values.push_back(Have ? Days[K].Bytes : 0);
      K += Have;
    }
    O << "<p class=\"chart-note\">" << V.What << "</p>\n"
      << BarChart(V) << "<p class=\"chart-note\">" << B.What << "</p>\n"
      << BarChart(B);
  }
  O << "<table class=\"fig\">\n<thead><tr><th>Day</th><th class=\"n\">Accesses</th>"
       "<th class=\"n\">Visitors</th><th class=\"n\">Bytes</th></tr></thead>\n<tbody>\n";
  for (const DayFigures &D : Days)
    O << "<tr><td>" << DayText(D.Day) << "</td>" << Num(D.Accesses) << Num(D.Visitors)
      << BytesCell(D.Bytes) << "</tr>\n";
  O << "</tbody>\n</table>\n</section>\n";
}

void HoursPanel(std::ostream &O, const HostFigures &F) {
  const std::array<uint64_t, 24> H = F.HourOfDay();
  Open(O, "p-hours", "Accesses by hour of the day", true);
  BarChartData C;
  C.What = "Accesses by hour of the day";
  // Labels fall on 00:00, 03:00 and so on to 21:00, eight in all, rather than at the spacing
  // BarChart would choose.
  C.LabelEvery = 3;
  char Buf[16];
  for (int K = 0; K < 24; ++K) {
    std::snprintf(Buf, sizeof Buf, "%02d:00", K);
    C.Labels.push_back(Buf);
    C.Values.push_back(H[size_t(K)]);
  }
  // The shares are of the sum of the hours, not of the Whole the other panels use, because the
  // hours also include the accesses that those panels leave out. When the sum is 0 the chart is
  // dropped, but the table still has its 24 rows.
  uint64_t Sum = 0;
  for (uint64_t V : H)
    Sum += V;
  if (Sum)
    O << BarChart(C);
  O << "<table class=\"fig hours\">\n<thead><tr><th>Hour</th><th class=\"n\">Accesses</th>"
       "<th class=\"n\">Share</th></tr></thead>\n<tbody>\n";
  for (int K = 0; K < 24; ++K)
    O << "<tr><td>" << C.Labels[size_t(K)] << "</td>" << Num(H[size_t(K)]) << "<td class=\"n\">"
      << Share(H[size_t(K)], Sum) << "</td></tr>\n";
  O << "</tbody>\n</table>\n</section>\n";
}

void StatusPanel(std::ostream &O, const TrafficFigures &T, uint64_t Whole) {
  Open(O, "p-status", "Status codes");
  std::vector<TextHits> Rows;
  // Codes without hits get no row, and index 0 is shown as "-" instead of a number.
  for (int C = 0; C < TrafficFigures::Codes; ++C)
    if (T.Status(C))
      Rows.push_back(TextHits{C ? std::to_string(C) : std::string("-"), T.Status(C)});
  // Rows were added by ascending code, and the stable sort keeps that order among equal hits: with
  // 7 hits each, 304 stays before 404. Sorting must be done before Pointers is called, which
  // refers to the rows by place.
  std::stable_sort(Rows.begin(), Rows.end(),
                   [](const TextHits &A, const TextHits &B) { return A.Hits > B.Hits; });
  HitsTable(O, "Code", Pointers(Rows, SIZE_MAX), Whole);
  O << "</section>\n";
}

void FilesPanel(std::ostream &O, const HostFigures &F) {
  // Index 0 is pages and 1 static files, the order of Names below. Shares are of these two sums
  // together, so the two rows make up the whole of this table.
  uint64_t Hits[2] = {}, Bytes[2] = {};
  for (const URLFigures &U : F.URLList()) {
    const int K = IsStaticURL(U.Text) ? 1 : 0;
    Hits[K] += U.Hits;
    Bytes[K] += U.Bytes;
  }
  Open(O, "p-files", "Pages and static files");
  O << "<table class=\"fig\">\n<thead><tr><td></td><th class=\"n\">Hits</th><th class=\"n\">"
       "Share</th><th class=\"n\">Bytes</th></tr></thead>\n<tbody>\n";
  const char *Names[] = {"Pages", "Static files"};
  for (int K = 0; K < 2; ++K)
    O << "<tr><th>" << Names[K] << "</th>" << Num(Hits[K]) << "<td class=\"n\">"
      << Share(Hits[K], Hits[0] + Hits[1]) << "</td>" << BytesCell(Bytes[K]) << "</tr>\n";
  O << "</tbody>\n</table>\n<p class=\"chart-note\">Static files: images, style sheets, scripts, "
       "fonts, media, archives and documents, by the extension of the URL's path.</p>\n"
       "</section>\n";
}

void AgentPanels(std::ostream &O, const AgentFigures &A, uint64_t Whole) {
  Open(O, "p-browsers", "Browsers");
  HitsTable(O, "Browser", Pointers(A.Browsers, PanelRows), Whole);
  O << "</section>\n";
  Open(O, "p-systems", "Systems");
  HitsTable(O, "System", Pointers(A.Systems, PanelRows), Whole);
  O << "</section>\n";
  Open(O, "p-crawlers", "Crawlers");
  // Others is what remains of Whole after the crawlers and the unclassified, so the rows add up to
  // Whole. The numbers are unsigned, so those two together must not exceed Whole. With Whole 100,
  // 20 crawlers and 5 unclassified, Others is 75.
  O << "<table class=\"fig\">\n<thead><tr><td></td><th class=\"n\">Hits</th>"
       "<th class=\"n\">Share</th></tr></thead>\n<tbody>\n"
    << "<tr><th>Crawlers</th>" << Num(A.Crawlers) << "<td class=\"n\">" << Share(A.Crawlers, Whole)
    << "</td></tr>\n<tr><th>Others</th>" << Num(Whole - A.Crawlers - A.Unclassified)
    << "<td class=\"n\">" << Share(Whole - A.Crawlers - A.Unclassified, Whole) << "</td></tr>\n";
  if (A.Unclassified)
    O << "<tr><th>Not classified</th>" << Num(A.Unclassified) << "<td class=\"n\">"
      << Share(A.Unclassified, Whole) << "</td></tr>\n";
  O << "</tbody>\n</table>\n<p class=\"chart-note\">Browsers and systems count the accesses "
       "that are not a crawler's.</p>\n</section>\n";
}

/// The label of a country's row: "Germany (DE)", the code alone when the database names none,
/// "Unknown" for the clients of no known country.
std::string CountryLabel(const CountryHits &C) {
  if (C.Code.empty())
    return "Unknown";
  return C.Name.empty() ? C.Code : C.Name + " (" + C.Code + ")";
}

void CountriesPanel(std::ostream &O, const CountryFigures &C) {
  // The labels are made here, so the rows are local and must all be in place before Pointers takes
  // their addresses. The limit of PanelRows is applied in this loop, hence SIZE_MAX below. Shares
  // are of C.Hits, the countries' own total, not of Whole.
  std::vector<TextHits> Rows;
  for (size_t K = 0; K < C.Rows.size() && K < PanelRows; ++K)
    Rows.push_back(TextHits{CountryLabel(C.Rows[K]), C.Rows[K].Hits});
  Open(O, "p-countries", "Countries");
  HitsTable(O, "Country", Pointers(Rows, SIZE_MAX), C.Hits);
  O << "<p class=\"chart-note\">" << Grouped(C.Countries)
    << (C.Countries == 1 ? " country" : " countries") << ", by the client's address in "
    << Escaped(C.Database)
    << ". Unknown: addresses that the database places in no country, and clients that are no "
       "address (host names).";
  O << "</p>\n</section>\n";
}

} // namespace

std::vector<std::pair<uint64_t, std::string>> ByteTicks(uint64_t Max) {
  static const char *const Units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  int U = 0;
  uint64_t Unit = 1;
  // Takes the largest unit that goes at least once into Max. A 64-bit count is below 16 EiB, so
  // the units in the table suffice.
  while (U < 6 && Max / Unit >= 1024) {
    Unit *= 1024;
    ++U;
  }
  // Rounded up, so that the top tick is not below the highest bar: 1,536 bytes are 1 KiB and 512
  // over, giving 2. At least 1, as ChartTicks requires, even when Max is 0.
  const uint64_t InUnit = std::max<uint64_t>(1, Max / Unit + (Max % Unit != 0));
  std::vector<std::pair<uint64_t, std::string>> T;
  // A tick can pass the 64-bit range: for Max near 2^64 InUnit is 16, and 16 EiB is 2^64 itself,
  // so such a tick is held at UINT64_MAX. The tick at zero is labelled in plain bytes whatever the
  // unit.
  for (uint64_t V : ChartTicks(InUnit))
    T.emplace_back(V > UINT64_MAX / Unit ? UINT64_MAX : V * Unit,
                   Grouped(V) + " " + Units[V ? U : 0]);
  return T;
}

std::string BarChart(const BarChartData &D) {
  // Only bars with both a label and a value are drawn; what is over in the longer list is ignored.
  const size_t Bars = std::min(D.Labels.size(), D.Values.size());
  if (!Bars)
    return std::string();
  // At least 1, so that a chart whose bars are all 0 still has a scale.
  const uint64_t Max = std::max<uint64_t>(1, *std::max_element(D.Values.begin(), D.Values.begin() + long(Bars)));
  BarPicture P;
  P.What = D.What;
  P.PlotHeight = 260;
  if (D.Bytes)
    P.Ticks = ByteTicks(Max);
  else
    for (uint64_t V : ChartTicks(Max))
      P.Ticks.emplace_back(V, Grouped(V));
  P.Values.assign(D.Values.begin(), D.Values.begin() + long(Bars));
  for (size_t B = 0; B < Bars; ++B)
    P.Titles.push_back(D.Labels[B] + ": " +
                       (D.Bytes ? Grouped(D.Values[B]) + " bytes" : Grouped(D.Values[B])));
  // Bars / 14 rounded up: 14 bars label each one, 15 every second (8 labels), 1000 every 72nd (14
  // labels).
  const size_t Every = D.LabelEvery ? D.LabelEvery : std::max<size_t>(1, (Bars + 13) / 14);
  for (size_t B = 0; B < Bars; B += Every)
    P.Marks.emplace_back(B, D.Labels[B]);
  return DrawBarChart(P);
}

void WritePanels(std::ostream &O, const HostFigures &F, const AgentFigures &Agents,
                 const CountryFigures *Countries) {
  const TrafficFigures &T = F.Traffic();
  // The min stops the unsigned subtraction from wrapping: 100 accesses with 30 uncounted give 70,
  // and more uncounted than accesses gives 0.
  const uint64_t Whole = F.All().Accesses - std::min(F.All().Accesses, F.Uncounted());
  O << "<section class=\"panels\" aria-labelledby=\"p-head\">\n<h2 id=\"p-head\">"
       "What the accesses were</h2>\n";
  if (F.Uncounted())
    O << "<p class=\"note\">" << Grouped(F.Uncounted())
      << " accesses were counted by a version that kept fewer figures: the panels below leave "
         "them out (but for the hours of the day"
      << (Countries && Countries->Known ? " and the countries" : "") << ").</p>\n";
  O << "<div class=\"grid\">\n";
  DaysPanel(O, F);
  HoursPanel(O, F);
  StatusPanel(O, T, Whole);
  FilesPanel(O, F);
  // Summed over all entries, not just the top ones shown, so the note under the sites counts every
  // access with a referrer in these figures.
  uint64_t Referred = 0;
  for (const TextHits &R : T.Referrers().Entries())
    Referred += R.Hits;
  Open(O, "p-sites", "Referring sites");
  HitsTable(O, "Site", T.Sites().Top(PanelRows), Whole);
  O << "<p class=\"chart-note\">" << Grouped(Referred) << " of " << Grouped(Whole)
    << " accesses came with a referrer.</p>\n</section>\n";
  Open(O, "p-referrers", "Referrers");
  HitsTable(O, "Referrer", T.Referrers().Top(PanelRows), Whole);
  O << "</section>\n";
  if (Agents.Known)
    AgentPanels(O, Agents, Whole);
  if (Countries && Countries->Known)
    CountriesPanel(O, *Countries);
  Open(O, "p-methods", "Methods");
  HitsTable(O, "Method", T.Methods().Top(PanelRows), Whole);
  O << "</section>\n";
  Open(O, "p-protocols", "Protocols");
  HitsTable(O, "Protocol", T.Protocols().Top(PanelRows), Whole);
  // Closes the last panel, then the grid, then the section opened at the top.
  O << "</section>\n</div>\n</section>\n";
}

// Returns a string literal, which the caller must not free. The 26em column width is capped at
// 100% so that a narrow screen does not scroll sideways. Rules for the overview's scrolling tables
// and the page's foot are here too.
const char *PanelStyle() {
  return "<style>\n"
         ".panels .grid { display: grid; grid-template-columns: repeat(auto-fill, "
         "minmax(min(100%, 26em), 1fr)); gap: 0 1.5em; }\n"
         ".panels .panel { min-width: 0; }\n"
         ".panels .panel.wide { grid-column: 1 / -1; }\n"
         ".panels .panel table.fig { width: 100%; }\n"
         ".panels .panel.wide table.fig { width: auto; min-width: min(100%, 30em); }\n"
         ".overview .scroll { overflow-x: auto; margin-bottom: 1em; }\n"
         ".overview .scroll table.fig { margin-bottom: 0; }\n"
         "footer.generated { margin-top: 2em; color: #555; font-size: 0.9em; }\n"
         "@media (prefers-color-scheme: dark) { footer.generated { color: #aaa; } }\n"
         "</style>\n";
}

} // namespace breakout
