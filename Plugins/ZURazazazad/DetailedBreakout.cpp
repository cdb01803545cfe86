// The detailed page: identity, construction and reset, recording, the listings and saved state.
#include "DetailedBreakout.h"
#include "PageFullName.h"

char *DetailedBreakout::GetPluginName() {
  static char Name[] = "DetailedBreakout";
  return Name;
}

DetailedBreakout::DetailedBreakout(int &CE) : DataTable(nullptr, 17), DominateKey(0), SecondaryKey(0) {
  Flags = FAutoFilter | FIgnoreErrors;
  DominateKey = 1;
  SecondaryKey = 5;
  ResetState();
  CE = 0;
}

DetailedBreakout::~DetailedBreakout() {}

void DetailedBreakout::ResetState() {
  DataTable.Clear();
  DataTable.SetDefault(KeyRec());
}

void DetailedBreakout::GetFullName(VarTable &Params, String &fullName, int updateFreq) {
  ComposePageFullName(*this, Params, fullName, updateFreq);
}

// TODO(detailed page): recording, listings and state.
void DetailedBreakout::ProcessAccess(AccessFormatPlugin &) {}
void DetailedBreakout::OutputHTML(ostream &, VarTable &) {}
void DetailedBreakout::SaveState(Serialize &O) { O << GetCurrentVersion(); }
void DetailedBreakout::LoadState(Serialize &) { ResetState(); }
void DetailedBreakout::AddExplodedDirectories(String, String &, int,
                                              LinkedList<DataPair<int, LinkedList<String>>> &) {}
