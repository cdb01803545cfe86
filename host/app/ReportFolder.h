// ReportFolder: the pages' reports, the images and index.html staged in the report folder and
// published together.
#ifndef BREAKOUT_APP_REPORTFOLDER_H
#define BREAKOUT_APP_REPORTFOLDER_H

#include "Options.h"
#include "ReportWriter.h"

#include <string>
#include <vector>

namespace breakout {

struct PageSet;

/// Gives every page of \p Pages its full name (from its settings and \p Cfg's update frequency)
/// and stages, in \p Reports, the tree images and one report file per page, named from the full
/// name made safe. \p Links receives the page files for index.html, in page order.
bool StagePageReports(const Config &Cfg, PageSet &Pages, ReportWriter &Reports,
                      std::vector<PageLink> &Links, std::string &Error);

/// Stages index.html with \p Links and \p Summary, then renames every staged file into place.
bool PublishReports(ReportWriter &Reports, const std::vector<PageLink> &Links,
                    const RunSummary &Summary, std::string &Error);

} // namespace breakout

#endif
