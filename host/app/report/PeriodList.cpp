// PeriodList: the list of the periods of a report folder, as HTML.
#include "report/PeriodList.h"

#include "report/HostHtml.h"
#include "report/Overview.h"
#include "report/ReportFolder.h"
#include "report/ReportWriter.h"

#include <ctime>

#include <algorithm>
#include <string>

namespace breakout {

namespace {

/// The accesses of each period, oldest first, as an SVG bar chart with round ticks; its table is
/// the list below it.
void PeriodChart(std::ostream &O, const PeriodIndex &Index) {
  const std::vector<PeriodEntry> &P = Index.Periods;
  uint64_t Max = 1;
  for (const PeriodEntry &E : P)
    Max = std::max(Max, E.Totals.Accesses);
  const std::vector<uint64_t> Ticks = ChartTicks(Max);
  const uint64_t Top = std::max(Max, Ticks.back());
  const int W = 1000, H = 400, Left = 110, Bottom = 60, Plot = H - Bottom - 10;
  const double Bar = double(W - Left - 10) / double(std::max<size_t>(P.size(), 1));
  O << "<svg class=\"chart\" viewBox=\"0 0 " << W << " " << H
    << "\" role=\"img\" aria-label=\"Accesses per period\" xmlns=\"http://www.w3.org/2000/svg\">"
       "<title>Accesses per period</title>\n";
  for (uint64_t T : Ticks) {
    const double Y = 10 + Plot - double(Plot) * double(T) / double(Top);
    O << "<line x1=\"" << Left << "\" x2=\"" << W - 10 << "\" y1=\"" << Y << "\" y2=\"" << Y
      << "\" class=\"grid\"/><text x=\"" << Left - 6 << "\" y=\"" << Y + 4
      << "\" text-anchor=\"end\">" << Grouped(T) << "</text>\n";
  }
  // Up to 12 labels under the bars.
  const size_t Every = std::max<size_t>(1, (P.size() + 11) / 12);
  for (size_t I = 0; I < P.size(); ++I) {
    const double Hgt = double(Plot) * double(P[I].Totals.Accesses) / double(Top);
    const double X = Left + Bar * double(I);
    O << "<rect x=\"" << X + Bar * 0.1 << "\" y=\"" << 10 + Plot - Hgt << "\" width=\""
      << Bar * 0.8 << "\" height=\"" << Hgt << "\" class=\"bar\"><title>" << Escaped(P[I].Key)
      << ": " << Grouped(P[I].Totals.Accesses) << " accesses</title></rect>\n";
    if (I % Every == 0)
      O << "<text x=\"" << X + Bar / 2 << "\" y=\"" << H - Bottom + 26
        << "\" text-anchor=\"middle\">" << Escaped(P[I].Key) << "</text>\n";
  }
  O << "</svg>\n";
}

} // namespace

bool PublishPeriodList(const std::string &Dir, const PeriodIndex &Index, std::string &Error) {
  ReportWriter Top(Dir);
  const long long Now = GeneratedAt();
  return Top.Prepare(Error) &&
         Top.StageFile("index.html", [&](std::ostream &O) { WritePeriodList(O, Index, Now); },
                       Error) &&
         Top.WaitStaged(Error) && Top.Publish(Error, ReportWriter::OnStop::Finish);
}

void WritePeriodList(std::ostream &O, const PeriodIndex &Index, long long Generated) {
  const std::string Kind = PeriodName(Index.Kind);
  O << HostDocumentHead("Reports by " + Kind)
    << HostPageHeader("Reports by " + Kind, "index.html");
  O << "<p>One report for each " << Kind
    << " of the logs, by the time each line gives at the UTC offset it was logged with. "
       "Figures made at "
    << Escaped(IsoTime(Generated, 0)) << ".</p>\n";
  if (Index.Periods.empty()) {
    O << "<p>No accesses yet.</p>\n" << HostDocumentTail();
    return;
  }
  O << "<h2>Accesses per " << Kind << "</h2>\n";
  PeriodChart(O, Index);
  O << "<h2>Periods</h2>\n<table class=\"fig\">\n<thead><tr><th>Period</th><th>First access</th>"
       "<th>Last access</th><th class=\"n\">Lines</th><th class=\"n\">Accesses</th>"
       "<th class=\"n\">Clients</th><th class=\"n\">Bytes</th></tr></thead>\n<tbody>\n";
  for (auto It = Index.Periods.rbegin(); It != Index.Periods.rend(); ++It) {
    const PeriodTotals &T = It->Totals;
    O << "<tr><td class=\"t\"><a href=\"" << Escaped(It->Key) << "/index.html\">"
      << Escaped(It->Key) << "</a></td><td class=\"t\">"
      << (T.HaveDates ? Escaped(IsoTime(T.FirstSeconds, T.FirstOffset)) : "-")
      << "</td><td class=\"t\">"
      << (T.HaveDates ? Escaped(IsoTime(T.LastSeconds, T.LastOffset)) : "-")
      << "</td><td class=\"n\">" << Grouped(T.Lines) << "</td><td class=\"n\">"
      << Grouped(T.Accesses) << "</td><td class=\"n\">" << Grouped(T.Clients)
      << "</td><td class=\"n\">" << Grouped(T.Bytes) << "</td></tr>\n";
  }
  O << "</tbody>\n</table>\n" << HostDocumentTail();
}

} // namespace breakout
