// Pages: the report module and the pages that run, each with its own settings.
#ifndef BREAKOUT_APP_PAGES_H
#define BREAKOUT_APP_PAGES_H

#include "common/Config.h"

#include "PagePlugin.h"
#include "Plugin.h"
#include "VarTable.h"

#include <memory>
#include <string>
#include <vector>

namespace breakout {

/// One page that runs, with its settings table.
struct RunningPage {
  PluginDesc *Desc = nullptr;
  std::unique_ptr<PagePlugin> Page;
  std::unique_ptr<VarTable> Settings;
  bool UnreadState = false; ///< It was handed a saved state that it could not read.
};

/// The pages of the run, in registration order, and the setting values their tables point at.
struct PageSet {
  std::vector<std::unique_ptr<VTExp>> Values; ///< One per --set, in the order given.
  std::vector<RunningPage> Pages;
  std::string ModulePath; ///< The module they come from, for messages.
};

/// Loads the module that \p Cfg names (or the default one), which registers its pages, and points
/// every registered plug-in at the report folder's "images". \p ModulePath receives the module's
/// path. False, with \p Error, when it cannot be found or loaded or registered no page.
bool LoadReportModule(const Config &Cfg, std::string &ModulePath, std::string &Error);

/// Checks that every page that \p Cfg names (--pages, --set PAGE.) is registered. False with the
/// usage message in \p Error otherwise.
bool CheckPageNames(const Config &Cfg, std::string &Error);

/// Makes one instance of every registered page that \p Cfg selects, hands it its settings and
/// the update frequency. False, with \p Error, when a page cannot be made.
bool MakePages(const Config &Cfg, const std::string &ModulePath, PageSet &Out,
               std::string &Error);

/// Keeps the page objects of a finished run until the process ends instead of taking them apart:
/// the process exits right after, and giving back the records of millions of accesses one by one
/// would cost more than the rest of the run's ending. They stay reachable, so leak checkers do not
/// count them as lost.
void KeepUntilExit(PageSet &Pages);

} // namespace breakout

#endif
