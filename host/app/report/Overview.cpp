// Overview: totals, the chart of accesses over time and the ranked tables of index.html.
#include "report/Overview.h"
#include "report/ClientIndexWriter.h"
#include "report/HostHtml.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace breakout {

namespace {

long long FloorDiv(long long A, long long B) {
  long long Q = A / B;
  return (A % B != 0 && ((A < 0) != (B < 0))) ? Q - 1 : Q;
}

/// The longest text that a table of index.html shows whole.
constexpr size_t ShownBytes = 1024;

/// \p Text as index.html shows it: escaped, and past ShownBytes cut (back to the start of a
/// UTF-8 character) with "\u2026" after it. index.html holds 40 texts at most; cut, a log of a
/// few lines of megabytes cannot make it many times their size.
std::string Shown(const std::string &Text) {
  if (Text.size() <= ShownBytes)
    return Escaped(Text);
  size_t N = ShownBytes;
  while (N > 0 && (static_cast<unsigned char>(Text[N]) & 0xC0) == 0x80)
    --N;
  return Escaped(std::string_view(Text).substr(0, N)) + "\xe2\x80\xa6";
}

/// The cell of a label: cut or wrapped by the style sheet, its text (see Shown) in its title.
std::string Label(const std::string &Text) {
  const std::string E = Shown(Text);
  return "<td class=\"t\" title=\"" + E + "\">" + E + "</td>";
}

std::string Num(uint64_t N) { return "<td class=\"n\">" + Grouped(N) + "</td>"; }

void TotalsTable(std::ostream &O, const FigureTotals &Run, const FigureTotals &All, bool State) {
  O << "<table class=\"fig totals\">\n<thead><tr><th></th><th class=\"n\">This run</th>"
    << (State ? "<th class=\"n\">All in the state</th>" : "") << "</tr></thead>\n<tbody>\n";
  auto Row = [&](const char *Name, const std::string &A, const std::string &B) {
    O << "<tr><th>" << Name << "</th>" << A << (State ? B : "") << "</tr>\n";
  };
  Row("Lines read", Num(Run.Lines), Num(All.Lines));
  Row("Accesses", Num(Run.Accesses), Num(All.Accesses));
  Row("Clients", Num(Run.Clients), Num(All.Clients));
  auto Bytes = [](uint64_t N) {
    return "<td class=\"n\">" + Grouped(N) + (N >= 1024 ? " (" + ByteSize(N) + ")" : "") + "</td>";
  };
  Row("Bytes", Bytes(Run.Bytes), Bytes(All.Bytes));
  static const char *const Classes[] = {"Other responses", "2xx responses", "3xx responses",
                                        "4xx responses", "5xx responses"};
  for (int C = 1; C <= 4; ++C)
    Row(Classes[C], Num(Run.ByClass[C]), Num(All.ByClass[C]));
  if (Run.ByClass[0] || All.ByClass[0])
    Row(Classes[0], Num(Run.ByClass[0]), Num(All.ByClass[0]));
  auto When = [](const FigureTotals &T, bool First) {
    if (!T.HaveDates)
      return std::string("<td class=\"n\">-</td>");
    return "<td class=\"n\">" +
           Escaped(First ? LogTime(T.FirstSeconds, T.FirstOffset)
                         : LogTime(T.LastSeconds, T.LastOffset)) +
           "</td>";
  };
  Row("First date", When(Run, true), When(All, true));
  Row("Last date", When(Run, false), When(All, false));
  O << "</tbody>\n</table>\n";
}

void URLTable(std::ostream &O, const char *Caption, const char *Column,
              const std::vector<const URLFigures *> &URLs, bool NotFound) {
  O << "<h3>" << Caption << "</h3>\n";
  if (URLs.empty()) {
    O << "<p>None.</p>\n";
    return;
  }
  O << "<table class=\"fig\">\n<thead><tr><th class=\"n\">#</th><th>URL</th><th class=\"n\">"
    << Column << "</th></tr></thead>\n<tbody>\n";
  for (size_t I = 0; I < URLs.size(); ++I)
    O << "<tr><td class=\"n\">" << I + 1 << "</td>" << Label(URLs[I]->Text)
      << Num(NotFound ? URLs[I]->NotFound : URLs[I]->Hits) << "</tr>\n";
  O << "</tbody>\n</table>\n";
}

} // namespace

std::string DayText(long long Day) {
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  long long Z = Day + 719468;
  const long long Era = FloorDiv(Z, 146097);
  const long long Doe = Z - Era * 146097;
  const long long Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  long long Y = Yoe + Era * 400;
  const long long Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const long long Mp = (5 * Doy + 2) / 153;
  const long long D = Doy - (153 * Mp + 2) / 5 + 1;
  const long long M = Mp < 10 ? Mp + 3 : Mp - 9;
  Y += M <= 2;
  char Buf[96];
  std::snprintf(Buf, sizeof Buf, "%04lld-%02lld-%02lld", Y, M, D);
  return Buf;
}

std::string AccessChart(const HostFigures &F) {
  const std::vector<std::pair<long long, uint64_t>> Hours = F.Hours();
  if (Hours.empty())
    return "<p>No accesses.</p>\n";
  const long long FirstHour = Hours.front().first, LastHour = Hours.back().first;
  const bool PerHour =
      LastHour - FirstHour < 72 && FloorDiv(LastHour, 24) - FloorDiv(FirstHour, 24) < 3;
  // Units: hours, or days; a bar holds Per units so that there are at most MaxBars bars.
  const long long First = PerHour ? FirstHour : FloorDiv(FirstHour, 24);
  const long long Last = PerHour ? LastHour : FloorDiv(LastHour, 24);
  const unsigned long long Units = static_cast<unsigned long long>(Last - First) + 1;
  const unsigned long long Per = (Units + MaxBars - 1) / MaxBars;
  const size_t Bars = size_t((Units + Per - 1) / Per);
  std::vector<uint64_t> Count(Bars, 0);
  for (const auto &H : Hours) {
    const long long U = PerHour ? H.first : FloorDiv(H.first, 24);
    Count[size_t(static_cast<unsigned long long>(U - First) / Per)] += H.second;
  }
  const uint64_t Max = std::max<uint64_t>(1, *std::max_element(Count.begin(), Count.end()));

  auto UnitText = [&](long long U) {
    if (!PerHour)
      return DayText(U);
    char Buf[16];
    std::snprintf(Buf, sizeof Buf, " %02lld:00", U - FloorDiv(U, 24) * 24);
    return DayText(FloorDiv(U, 24)) + Buf;
  };
  auto BarText = [&](size_t B) {
    const long long From = First + static_cast<long long>(B * Per);
    std::string T = UnitText(From);
    if (Per > 1)
      T += " to " + UnitText(std::min(Last, From + static_cast<long long>(Per) - 1));
    return T;
  };

  // The plot: 900 wide, 200 high, at (70, 20); axes below and left.
  const double X0 = 70, Y0 = 20, W = 900, H = 200;
  const double BarW = W / double(Bars);
  char Buf[256];
  std::string S = "<svg class=\"chart\" viewBox=\"0 0 1000 290\" role=\"img\" aria-label=\"";
  const std::string What = std::string("Accesses per ") + (PerHour   ? "hour"
                                                           : Per > 1 ? std::to_string(Per) + " days"
                                                                     : "day");
  S += What + "\" xmlns=\"http://www.w3.org/2000/svg\">\n<title>" + What + "</title>\n";
  for (size_t B = 0; B < Bars; ++B) {
    if (!Count[B])
      continue;
    const double BH = H * double(Count[B]) / double(Max);
    std::snprintf(Buf, sizeof Buf,
                  "<rect class=\"bar\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\">",
                  X0 + BarW * double(B) + (BarW > 3 ? BarW * 0.1 : 0), Y0 + H - BH,
                  BarW > 3 ? BarW * 0.8 : BarW, BH);
    S += Buf;
    S += "<title>" + BarText(B) + ": " + Grouped(Count[B]) + "</title></rect>\n";
  }
  // The axes, three figures up the left and three dates along the bottom.
  std::snprintf(Buf, sizeof Buf,
                "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\"/>\n"
                "<line x1=\"%.0f\" y1=\"%.0f\" x2=\"%.0f\" y2=\"%.0f\"/>\n",
                X0, Y0, X0, Y0 + H, X0, Y0 + H, X0 + W, Y0 + H);
  S += Buf;
  for (int K = 0; K <= 2; ++K) {
    const uint64_t V = Max * uint64_t(K) / 2;
    const double Y = Y0 + H - H * double(V) / double(Max);
    std::snprintf(Buf, sizeof Buf, "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">", X0 - 6,
                  Y + 4);
    S += Buf + Grouped(V) + "</text>\n";
  }
  const size_t Marks[] = {0, Bars / 2, Bars - 1};
  for (int K = 0; K < 3; ++K) {
    if (K > 0 && Marks[K] == Marks[K - 1])
      continue;
    const char *Anchor = K == 0 ? "start" : K == 1 ? "middle" : "end";
    const double X = K == 0 ? X0 : K == 2 ? X0 + W : X0 + BarW * (double(Marks[K]) + 0.5);
    std::snprintf(Buf, sizeof Buf, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"%s\">", X,
                  Y0 + H + 16, Anchor);
    S += Buf + UnitText(First + static_cast<long long>(Marks[K] * Per)) + "</text>\n";
  }
  std::snprintf(Buf, sizeof Buf,
                "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">%s (the log's own time)"
                "</text>\n<text x=\"14\" y=\"%.0f\" text-anchor=\"middle\" "
                "transform=\"rotate(-90 14 %.0f)\">Accesses</text>\n",
                X0 + W / 2, Y0 + H + 40, PerHour ? "Hour" : "Day", Y0 + H / 2, Y0 + H / 2);
  S += Buf;
  S += "</svg>\n";
  return S;
}

void WriteOverview(std::ostream &O, const HostFigures &F, const OverviewOptions &Opt) {
  O << "<section class=\"overview\">\n";
  for (const std::string &N : Opt.Notes)
    O << "<p class=\"note\">" << Escaped(N) << "</p>\n";
  O << "<h2>Totals</h2>\n";
  TotalsTable(O, F.ThisRun(), F.All(), Opt.HaveState);
  O << "<h2>Accesses over time</h2>\n" << AccessChart(F);
  O << "<h2>URLs</h2>\n";
  URLTable(O, "The 10 URLs with the most hits", "Hits", F.TopURLsByHits(10), false);
  URLTable(O, "The 10 URLs with the most 404 responses", "404s", F.TopURLsByNotFound(10), true);
  O << "<h2>Clients</h2>\n";
  const std::vector<const ClientFigures *> Ranked = F.ClientsByHits();
  const size_t Top = std::min<size_t>(20, Ranked.size());
  if (Top) {
    O << "<table class=\"fig\">\n<thead><tr><th class=\"n\">#</th><th>Client</th>"
         "<th class=\"n\">Hits</th><th class=\"n\">Bytes</th><th class=\"n\">4xx</th>"
         "<th class=\"n\">5xx</th></tr></thead>\n<tbody>\n";
    for (size_t I = 0; I < Top; ++I) {
      const ClientFigures &C = *Ranked[I];
      // A client's name that is cut has its link in the client index only: the link holds the
      // whole name.
      const std::string Href = Opt.ListingHref && C.Text.size() <= ShownBytes
                                   ? Opt.ListingHref(C)
                                   : std::string();
      const std::string E = Shown(C.Text);
      O << "<tr><td class=\"n\">" << I + 1 << "</td><td class=\"t\" title=\"" << E << "\">";
      if (!Href.empty())
        O << "<a href=\"" << Escaped(Href) << "\">" << E << "</a>";
      else
        O << E;
      O << "</td>" << Num(C.Hits) << Num(C.Bytes) << "<td class=\"n\">"
        << Share(C.Status4xx, C.Hits) << "</td><td class=\"n\">" << Share(C.Status5xx, C.Hits)
        << "</td></tr>\n";
    }
    O << "</tbody>\n</table>\n";
  }
  O << "<p><a href=\"" << Escaped(Opt.ClientIndexHref) << "\">All " << Grouped(Ranked.size())
    << " clients</a></p>\n</section>\n";
}

} // namespace breakout
