// The path page: identity, construction and reset, counting, the report and saved state.
#include "PPPathBreakout.h"
#include "PageFullName.h"

char *PPPathBreakout::GetPluginName() {
  static char Name[] = "PathBreakout";
  return Name;
}

PPPathBreakout::PPPathBreakout(int &CE) : CountTable(nullptr, 17), TotalHits(0), TotalBW(0) {
  Flags = FAutoFilter | FIgnoreErrors;
  ResetState();
  CE = 0;
}

PPPathBreakout::~PPPathBreakout() {}

void PPPathBreakout::ResetState() {
  CountTable.Clear();
  CountTable.SetDefault(HitBWRec(0, 0));
  TotalHits = 0;
  TotalBW = 0;
}

void PPPathBreakout::GetFullName(VarTable &Params, String &fullName, int updateFreq) {
  ComposePageFullName(*this, Params, fullName, updateFreq);
}

// TODO(path page): counting, report and state.
void PPPathBreakout::ProcessAccess(AccessFormatPlugin &) {}
void PPPathBreakout::OutputHTML(ostream &, VarTable &) {}
void PPPathBreakout::SaveState(Serialize &O) { O << GetCurrentVersion(); }
void PPPathBreakout::LoadState(Serialize &) { ResetState(); }
