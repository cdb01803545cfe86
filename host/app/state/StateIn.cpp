// StateIn: loading the state file into the pages.
#include "state/StateIn.h"

#include "pages/HostFigures.h"
#include "pages/Pages.h"

#include "PagePlugin.h"
#include "Plugin.h"
#include "Serialize.h"

#include <iostream>
#include <sstream>
#include <sys/stat.h>

namespace breakout {

bool GiveSavedState(PagePlugin &Page, std::string Blob, bool Merge, std::string &Said) {
  // A page that cannot read its blob says so on standard output (its version message) or
  // leaves the stream failed or unfinished; the message is caught on the way to tell.
  Serialize In(std::move(Blob));
  std::ostringstream Caught;
  std::streambuf *Stdout = std::cout.rdbuf(Caught.rdbuf());
  int Took = 1;
  try {
    if (Merge)
      Took = Page.MergeState(In);
    else
      Page.LoadState(In);
  } catch (...) {
    std::cout.rdbuf(Stdout);
    throw;
  }
  std::cout.rdbuf(Stdout);
  Said = Caught.str();
  std::cout << Said;
  return Took == 1 && In.Good() && In.Remaining() == 0 && Said.empty();
}

bool LoadState(const std::string &Path, PageSet &Pages, std::vector<StateRecord> &Carried,
               std::string &Error) {
  std::vector<StateRecord> Old;
  if (ReadStateFile(Path, Old, Error) == StateLoad::Damaged) {
    Error += " (the file was left as it is)";
    return false;
  }
  for (StateRecord &Rec : Old) {
    RunningPage *Owner = nullptr;
    for (RunningPage &P : Pages.Pages)
      if (Rec.Kind == RecordPage && Rec.Name == P.Desc->Name)
        Owner = &P;
    std::string Said;
    if (!Owner)
      Carried.push_back(std::move(Rec));
    else if (!GiveSavedState(*Owner->Page, std::move(Rec.Blob), false, Said))
      Owner->UnreadState = true;
  }
  return true;
}

FiguresLoad LoadHostFigures(const std::string &Path, const std::vector<StateRecord> &Carried,
                            HostFigures &Figures, std::string &Error) {
  for (const StateRecord &R : Carried)
    if (R.Kind == RecordHost && R.Name == HostFigures::RecordName())
      return Figures.Load(R.Blob, Error) ? FiguresLoad::Loaded : FiguresLoad::Damaged;
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0 ? FiguresLoad::Missing : FiguresLoad::NoState;
}

} // namespace breakout
