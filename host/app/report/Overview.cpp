// Overview: totals, the chart of accesses over time and the ranked tables of index.html.
#include "report/Overview.h"
#include "report/ClientIndexWriter.h"
#include "report/HostHtml.h"
#include "report/Panels.h"

#include <algorithm>
#include <climits>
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
  O << "<table class=\"fig totals\">\n<thead><tr><td></td><th class=\"n\">This run</th>"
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
           Escaped(First ? IsoTime(T.FirstSeconds, T.FirstOffset)
                         : IsoTime(T.LastSeconds, T.LastOffset)) +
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

std::vector<uint64_t> ChartTicks(uint64_t Max) {
  // The smallest step of 1, 2 or 5 times a power of ten that reaches Max in at most five steps.
  auto Steps = [Max](uint64_t Step) { return Max / Step + (Max % Step != 0); };
  uint64_t Step = 1;
  for (uint64_t Power = 1; Steps(Step) > 5 && Power <= UINT64_MAX / 5; Power *= 10)
    for (uint64_t M : {1, 2, 5}) {
      Step = M * Power;
      if (Steps(Step) <= 5)
        break;
    }
  std::vector<uint64_t> Ticks;
  for (uint64_t V = 0;; V += Step) {
    Ticks.push_back(V);
    if (V >= Max || V > UINT64_MAX - Step)
      break;
  }
  return Ticks;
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
  const std::vector<uint64_t> Ticks = ChartTicks(Max);

  auto HourText = [](long long U) {
    char Buf[16];
    std::snprintf(Buf, sizeof Buf, "%02lld:00", U - FloorDiv(U, 24) * 24);
    return std::string(Buf);
  };
  auto UnitText = [&](long long U) {
    return PerHour ? DayText(FloorDiv(U, 24)) + " " + HourText(U) : DayText(U);
  };
  auto BarText = [&](size_t B) {
    const long long From = First + static_cast<long long>(B * Per);
    std::string T = UnitText(From);
    if (Per > 1)
      T += " to " + UnitText(std::min(Last, From + static_cast<long long>(Per) - 1));
    return T;
  };
  // The bars that are labelled: every one up to 14 of them; else every Every-th (for hours, at
  // round hours of the day), and each label of an hour whose day the label before did not say
  // has its date.
  size_t Every = 1;
  if (PerHour) {
    for (size_t K : {1, 2, 3, 4, 6, 12, 24}) {
      Every = K;
      if ((Bars + K - 1) / K <= 14)
        break;
    }
  } else if (Bars > 14) {
    Every = (Bars + 13) / 14;
  }
  std::vector<std::pair<size_t, std::string>> Marks;
  long long LastDay = LLONG_MIN;
  for (size_t B = 0; B < Bars; ++B) {
    const long long U = First + static_cast<long long>(B * Per);
    if (PerHour ? (U - FloorDiv(U, 24) * 24) % static_cast<long long>(Every) != 0 : B % Every)
      continue;
    if (!PerHour) {
      Marks.emplace_back(B, DayText(U));
      continue;
    }
    const long long Day = FloorDiv(U, 24);
    Marks.emplace_back(B, Day != LastDay ? UnitText(U) : HourText(U));
    LastDay = Day;
  }

  BarPicture Pic;
  Pic.What = std::string("Accesses per ") + (PerHour   ? "hour"
                                             : Per > 1 ? std::to_string(Per) + " days"
                                                       : "day");
  Pic.PlotHeight = 300;
  for (uint64_t V : Ticks)
    Pic.Ticks.emplace_back(V, Grouped(V));
  Pic.Values = Count;
  for (size_t B = 0; B < Bars; ++B)
    Pic.Titles.push_back(BarText(B) + ": " + Grouped(Count[B]));
  Pic.Marks = std::move(Marks);
  return DrawBarChart(Pic);
}

std::string DrawBarChart(const BarPicture &P) {
  const size_t Bars = P.Values.size();
  uint64_t Max = 1;
  for (uint64_t V : P.Values)
    Max = std::max(Max, V);
  const uint64_t Top = std::max(Max, P.Ticks.back().first);
  // The drawing is 1000 units wide and scales with the page; the style sheet sets its text
  // between 19 and 31 units high, so room is left for text of 31 units: about 18 units a
  // character. The labels go down at 45 degrees below their bars.
  size_t TickChars = 0, MarkChars = 0;
  for (const auto &T : P.Ticks)
    TickChars = std::max(TickChars, T.second.size());
  for (const auto &M : P.Marks)
    MarkChars = std::max(MarkChars, M.second.size());
  // The first label reaches left of its bar by the width of its text at 45 degrees.
  const double TickRoom = 24 + 18.0 * double(TickChars), Right = 16;
  const double FirstReach = P.Marks.empty()
                                ? 0
                                : 0.71 * 18.0 * double(P.Marks.front().second.size()) + 4 -
                                      (1000 - TickRoom - Right) / double(Bars) *
                                          (double(P.Marks.front().first) + 0.5);
  const double X0 = std::max(TickRoom, FirstReach), Y0 = 34, W = 1000 - X0 - Right,
               H = P.PlotHeight;
  const double Height = Y0 + H + 40 + 0.71 * 18.0 * double(MarkChars);
  const double BarW = W / double(Bars);
  char Buf[320];
  std::snprintf(Buf, sizeof Buf, "<svg class=\"chart\" viewBox=\"0 0 1000 %.0f\"", Height);
  std::string S = Buf;
  const std::string What = Escaped(P.What);
  S += " role=\"img\" aria-label=\"" + What + "\" xmlns=\"http://www.w3.org/2000/svg\">\n<title>" +
       What + "</title>\n";
  for (const auto &T : P.Ticks) {
    const double Y = Y0 + H - H * double(T.first) / double(Top);
    if (T.first) {
      std::snprintf(Buf, sizeof Buf,
                    "<line class=\"grid\" x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n", X0,
                    Y, X0 + W, Y);
      S += Buf;
    }
    std::snprintf(Buf, sizeof Buf, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" "
                  "dominant-baseline=\"middle\">", X0 - 8, Y);
    S += Buf + Escaped(T.second) + "</text>\n";
  }
  for (size_t B = 0; B < Bars; ++B) {
    if (!P.Values[B])
      continue;
    const double BH = H * double(P.Values[B]) / double(Top);
    std::snprintf(Buf, sizeof Buf,
                  "<rect class=\"bar\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\">",
                  X0 + BarW * double(B) + (BarW > 3 ? BarW * 0.1 : 0), Y0 + H - BH,
                  BarW > 3 ? BarW * 0.8 : BarW, BH);
    S += Buf;
    S += "<title>" + Escaped(P.Titles[B]) + "</title></rect>\n";
  }
  std::snprintf(Buf, sizeof Buf,
                "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n"
                "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>\n",
                X0, Y0, X0, Y0 + H, X0, Y0 + H, X0 + W, Y0 + H);
  S += Buf;
  for (const auto &M : P.Marks) {
    const double X = X0 + BarW * (double(M.first) + 0.5), Y = Y0 + H + 14;
    std::snprintf(Buf, sizeof Buf,
                  "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\"/>"
                  "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" dominant-baseline=\"hanging\" "
                  "transform=\"rotate(-45 %.1f %.1f)\">",
                  X, Y0 + H, X, Y0 + H + 8, X, Y, X, Y);
    S += Buf + Escaped(M.second) + "</text>\n";
  }
  S += "</svg>\n";
  return S;
}

void WriteOverview(std::ostream &O, const HostFigures &F, const OverviewOptions &Opt) {
  O << "<section class=\"overview\">\n";
  for (const std::string &N : Opt.Notes)
    O << "<p class=\"note\">" << Escaped(N) << "</p>\n";
  O << "<h2>Totals</h2>\n";
  TotalsTable(O, F.ThisRun(), F.All(), Opt.HaveState);
  O << "<h2>Accesses over time</h2>\n" << AccessChart(F)
    << "<p class=\"chart-note\">Each access is counted at the date and hour that its log line "
       "gives, at the UTC offset it was logged with; the first and last dates above and the "
       "days and hours below are given the same way.</p>\n";
  WritePanels(O, F, Opt.Agents ? *Opt.Agents : AgentFigures(), Opt.Countries);
  O << "<h2>URLs</h2>\n";
  URLTable(O, "The 10 URLs with the most hits", "Hits", F.TopURLsByHits(10), false);
  URLTable(O, "The 10 URLs with the most 404 responses", "404s", F.TopURLsByNotFound(10), true);
  O << "<h2>Clients</h2>\n";
  const std::vector<const ClientFigures *> Ranked = F.ClientsByHits(20);
  const size_t Top = Ranked.size();
  if (Top) {
    // Six columns of long figures are wider than a phone: the table scrolls on its own there.
    O << "<div class=\"scroll\">\n<table class=\"fig\">\n"
         "<thead><tr><th class=\"n\">#</th><th>Client</th>"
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
    O << "</tbody>\n</table>\n</div>\n";
  }
  O << "<p><a href=\"" << Escaped(Opt.ClientIndexHref) << "\">All " << Grouped(F.ClientList().size())
    << " clients</a></p>\n";
  if (Opt.Generated >= 0)
    O << "<footer class=\"generated\"><p>Generated at " << IsoTime(Opt.Generated, 0)
      << " by breakout " << Escaped(BREAKOUT_VERSION) << ".</p></footer>\n";
  O << "</section>\n";
}

} // namespace breakout
