// Pages: loading the module and making its pages with their settings.
#include "pages/Pages.h"

#include "pages/ModuleLoader.h"

#include <string_view>

namespace breakout {

namespace {

// Folds only the ASCII letters A to Z, byte by byte and whatever the locale, so "Main" equals
// "MAIN" but any other byte must match exactly.
bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z')
      X = char(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z')
      Y = char(Y - 'A' + 'a');
    if (X != Y)
      return false;
  }
  return true;
}

// Joins the names in registration order. An empty result doubles as the sign that no page is
// registered, which LoadReportModule tests.
std::string PageNameList() {
  std::string L;
  for (int I = 0; I < PluginDesc::GetNumRegistered(); ++I) {
    PluginDesc *D = PluginDesc::GetRegistered(I);
    if (D->Type != Plugin::PAGE_PLUGIN)
      continue;
    if (!L.empty())
      L += ", ";
    L += D->Name;
  }
  return L;
}

// Returns the first match in registration order, or null. A plug-in of another type with the same
// name is passed over.
PluginDesc *FindPage(std::string_view Name) {
  for (int I = 0; I < PluginDesc::GetNumRegistered(); ++I) {
    PluginDesc *D = PluginDesc::GetRegistered(I);
    if (D->Type == Plugin::PAGE_PLUGIN && EqualsNoCase(D->Name, Name))
      return D;
  }
  return nullptr;
}

bool Selected(const Config &Cfg, const PluginDesc &D) {
  if (Cfg.Pages.empty())
    return true;
  for (const std::string &Name : Cfg.Pages)
    if (EqualsNoCase(Name, D.Name))
      return true;
  return false;
}

} // namespace

bool LoadReportModule(const Config &Cfg, std::string &ModulePath, std::string &Error) {
  if (!ResolveModulePath(Cfg.ModulePath, ModulePath, Error) || !LoadModule(ModulePath, Error))
    return false;
  // Has to come after LoadModule, since loading is what fills the registry.
  for (int I = 0; I < PluginDesc::GetNumRegistered(); ++I)
    PluginDesc::GetRegistered(I)->PluginSourceURL = String("images");
  if (PageNameList().empty())
    return Error = ModulePath + ": the module registered no report pages", false;
  return true;
}

bool CheckPageNames(const Config &Cfg, std::string &Error) {
  for (const std::string &Name : Cfg.Pages)
    if (!FindPage(Name))
      return Error = "unknown page '" + Name + "' in --pages; the pages are: " + PageNameList(),
             false;
  // A setting without a page name is meant for every page, so there is no name to check.
  for (const PageSetting &S : Cfg.Settings)
    if (!S.Page.empty() && !FindPage(S.Page))
      return Error = "unknown page '" + S.Page + "' in --set " + S.Given +
                     "; the pages are: " + PageNameList(),
             false;
  return true;
}

bool MakePages(const Config &Cfg, const std::string &ModulePath, PageSet &Out,
               std::string &Error) {
  Out.ModulePath = ModulePath;
  // Values[K] must belong to Cfg.Settings[K], as the loop below pairs them by index; Out therefore
  // has to come in with no values.
  for (const PageSetting &S : Cfg.Settings)
    Out.Values.emplace_back(new VTExp(String(S.Value.data(), int(S.Value.size()))));
  for (int I = 0; I < PluginDesc::GetNumRegistered(); ++I) {
    PluginDesc *D = PluginDesc::GetRegistered(I);
    if (D->Type != Plugin::PAGE_PLUGIN || !D->CreateInstance || !Selected(Cfg, *D))
      continue;
    RunningPage R;
    R.Desc = D;
    Plugin *Made = D->CreateInstance();
    R.Page.reset(dynamic_cast<PagePlugin *>(Made));
    // The cast gives null for an object that is not a PagePlugin; R.Page then owns nothing, so
    // Made is deleted here. Pages made before stay in Out.
    if (!R.Page) {
      delete Made;
      return Error = ModulePath + ": the page " + D->Name + " could not be created", false;
    }
    R.Settings.reset(new VarTable(nullptr, 17));
    R.Settings->SetDefault(nullptr);
    // Settings go in as given: one that names the page has no precedence over a general one. The
    // table holds plain pointers into Out.Values, which must outlive it.
    for (size_t K = 0; K < Cfg.Settings.size(); ++K) {
      const PageSetting &S = Cfg.Settings[K];
      if (S.Page.empty() || EqualsNoCase(S.Page, D->Name))
        R.Settings->SetElementTo(CSString(String(S.Key.data(), int(S.Key.size()))),
                                 Out.Values[K].get());
    }
    R.Page->UpdateFreq = Cfg.UpdateFreq;
    R.Page->LoadSettings(R.Settings.get());
    // Moving R leaves the table at its address, so a pointer the page kept from LoadSettings still
    // holds.
    Out.Pages.push_back(std::move(R));
  }
  return true;
}

// Moves out only the page objects, leaving each Page null; the settings tables and values still go
// with the PageSet. The list is never deleted, so no destructor runs at exit.
void KeepUntilExit(PageSet &Pages) {
  typedef std::vector<std::unique_ptr<PagePlugin>> PageList;
  static PageList *Kept = new PageList;
  for (RunningPage &P : Pages.Pages)
    Kept->push_back(std::move(P.Page));
}

} // namespace breakout
