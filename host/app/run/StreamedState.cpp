// StreamedState: which pages run, and the stand-in that streams the detailed page's record.
#include "run/StreamedState.h"

#include "pages/Pages.h"

#include "Serialize.h"

#include <algorithm>
#include <cctype>

namespace breakout {

namespace {

bool SameNoCase(const std::string &A, const std::string &B) {
  if (A.size() != B.size())
    return false;
  // The casts matter where char is signed: tolower is undefined for a negative value other than
  // EOF, which a byte above 127 could become.
  for (size_t I = 0; I < A.size(); ++I)
    if (std::tolower((unsigned char)A[I]) != std::tolower((unsigned char)B[I]))
      return false;
  return true;
}

} // namespace

bool PageSelected(const Config &Cfg, const char *Name) {
  // An empty list selects every page, so RunReduce refuses only a list that leaves out
  // DetailedBreakout.
  if (Cfg.Pages.empty())
    return true;
  for (const std::string &P : Cfg.Pages)
    if (SameNoCase(P, Name))
      return true;
  return false;
}

bool MakePagesWithout(const Config &Cfg, const std::string &ModulePath, const char *Name,
                      PageSet &Pages, std::string &Error) {
  if (!MakePages(Cfg, ModulePath, Pages, Error))
    return false;
  Pages.Pages.erase(std::remove_if(Pages.Pages.begin(), Pages.Pages.end(),
                                   [Name](const RunningPage &P) {
                                     // Case counts here, unlike in PageSelected: a Name spelled
                                     // otherwise removes nothing, and the call still returns true.
                                     return std::string(P.Desc->Name) == Name;
                                   }),
                    Pages.Pages.end());
  return true;
}

StandInRecord StreamedDetailRecord(std::vector<std::string> Inputs,
                                   std::shared_ptr<DetailStreamEnd> Outcome) {
  StandInRecord R;
  R.Name = StreamedPage;
  // The closure owns its copy of Inputs, so it can run after this call returns. Outcome is shared
  // with the caller: StageReduce reads it once Ready fails, to tell NotStreamed from other
  // failures.
  R.Make = [Inputs = std::move(Inputs), Outcome](Serialize &Out, std::string &Error) {
    *Outcome = StreamDetailedRecords(Inputs, Out, Error);
    return *Outcome == DetailStreamEnd::Written;
  };
  return R;
}

} // namespace breakout
