// PeriodList: the list of the periods of a report folder, as HTML.
#include "report/PeriodList.h"

#include "report/HostHtml.h"
#include "report/Overview.h"
#include "report/Panels.h"
#include "report/ReportFolder.h"
#include "report/ReportWriter.h"

#include <ctime>

#include <string>

namespace breakout {

namespace {

/// The accesses of each period, oldest first, as the overview draws its charts; its table is
/// the list below it.
void PeriodChart(std::ostream &O, const PeriodIndex &Index, const std::string &Kind) {
  // Keys and Kind go in as plain text, since they are escaped when the chart is drawn. LabelEvery
  // stays 0, so BarChart spaces the labels itself and at most 14 periods are named along the
  // bottom.
  BarChartData D;
  D.What = "Accesses per " + Kind;
  for (const PeriodEntry &E : Index.Periods) {
    D.Labels.push_back(E.Key);
    D.Values.push_back(E.Totals.Accesses);
  }
  O << BarChart(D);
}

} // namespace

// The steps are chained with &&, so the first that fails ends the work and gives false; Publish is
// reached only after the page was staged and WaitStaged succeeded. The time is taken once, before
// any step.
bool PublishPeriodList(const std::string &Dir, const PeriodIndex &Index, std::string &Error) {
  ReportWriter Top(Dir);
  const long long Now = GeneratedAt();
  return Top.Prepare(Error) &&
         Top.StageFile("index.html", [&](std::ostream &O) { WritePeriodList(O, Index, Now); },
                       Error) &&
         Top.WaitStaged(Error) && Top.Publish(Error, ReportWriter::OnStop::Finish);
}

// Writes a complete document in either case: with no periods it ends early, but still with the
// tail. Generated is shown at offset 0, that is in UTC, while the periods' times below use their
// own logged offsets.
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
  PeriodChart(O, Index, Kind);
  O << "<h2>Periods</h2>\n<table class=\"fig\">\n<thead><tr><th>Period</th><th>First access</th>"
       "<th>Last access</th><th class=\"n\">Lines</th><th class=\"n\">Accesses</th>"
       "<th class=\"n\">Clients</th><th class=\"n\">Bytes</th></tr></thead>\n<tbody>\n";
  // Walked backwards, so the newest period heads the table while the chart runs from the oldest.
  // Each key is both the link's text and the folder it leads to, relative to this page. Without
  // HaveDates the times are not read and "-" stands for both.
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
