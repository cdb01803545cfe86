// ReportFolder: naming the page reports and staging and publishing the report folder.
#include "ReportFolder.h"

#include "Pages.h"
#include "Signals.h"

#include "PagePlugin.h"
#include "VarTable.h"

namespace breakout {

bool StagePageReports(const Config &Cfg, PageSet &Pages, ReportWriter &Reports,
                      std::vector<PageLink> &Links, std::string &Error) {
  std::vector<std::string> FullNames, SafeNames;
  for (RunningPage &P : Pages.Pages) {
    String Full;
    P.Page->GetFullName(*P.Settings, Full, Cfg.UpdateFreq);
    P.Page->FullName = Full;
    // ValidateName gets a copy, so the title and the link text keep the name as the page gave it.
    String Safe(Full);
    P.Page->ValidateName(Safe);
    FullNames.emplace_back(static_cast<const char *>(Full), size_t(Full.Length()));
    SafeNames.emplace_back(static_cast<const char *>(Safe), size_t(Safe.Length()));
  }
  std::vector<std::string> FileNames = PageFileNames(SafeNames);
  if (!Reports.StageImages(Error))
    return false;
  for (size_t I = 0; I < Pages.Pages.size(); ++I) {
    RunningPage &P = Pages.Pages[I];
    // Checked before each page, so a stop takes effect between two reports.
    if (StopRequested())
      return Error = "stopped by " + SignalName(StopSignal()), false;
    if (!Reports.StagePage(
            FileNames[I], FullNames[I],
            [&](std::ostream &O) { P.Page->OutputHTML(O, *P.Settings); }, Error))
      return false;
    Links.push_back({FileNames[I], FullNames[I]});
  }
  return true;
}

bool PublishReports(ReportWriter &Reports, const std::vector<PageLink> &Links,
                    const RunSummary &Summary, std::string &Error) {
  // The index is staged last, and nothing is renamed unless that succeeded.
  return Reports.StageIndex(Links, Summary, Error) && Reports.Publish(Error);
}

} // namespace breakout
