// The path page: identity, construction and reset, counting, the report and saved state.
#include "PPPathBreakout.h"
#include "BreakoutRenderer.h"
#include "HtmlText.h"
#include "PageFullName.h"
#include "PageState.h"
#include "SerializeEx.h"

#include <climits>
#include <cstring>
#include <iostream>
#include <string>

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

namespace {

/// \p A + \p B for a non-negative \p B, stopping at INT_MAX instead of wrapping.
inline int SaturatingAdd(int A, int B) { return A > INT_MAX - B ? INT_MAX : A + B; }

} // namespace

void PPPathBreakout::ProcessAccess(AccessFormatPlugin &A) {
  const String &Source = A.GetURL();
  // A negative byte count from the host counts as 0, so no sum can fall below 0 through it.
  const int Bytes = A.GetLength() > 0 ? A.GetLength() : 0;
  TotalHits = SaturatingAdd(TotalHits, 1);
  TotalBW = SaturatingAdd(TotalBW, Bytes);

  // Trailing slashes go (a lone "/" stays); the scheme and server of a full URL are the floor
  // of the cutting.
  const char *S = Source;
  int L = Source.Length();
  while (L > 1 && S[L - 1] == '/')
    --L;
  const int URLMeat = (L >= 7 && std::memcmp(S, "http://", 7) == 0) ? 7 : 0;
  if (L <= URLMeat)
    return;

  // One copy of the URL per access: the first cut gives URL a chunk of its own, and later cuts
  // shorten that chunk in place, so a lookup that finds its entry allocates nothing. Only a
  // level that creates an entry shares the chunk with the new key, and the next cut copies it.
  String URL = L == Source.Length() ? Source : String(S, L);
  for (;;) {
    HitBWRec &Entry = CountTable[URL];
    Entry.P = SaturatingAdd(Entry.P, 1);
    Entry.S = SaturatingAdd(Entry.S, Bytes);
    const int Idx = URL.strrchr('/', URL.Length() - 1);
    if (Idx <= URLMeat)
      break;
    URL.Left(Idx);
  }
}

void PPPathBreakout::OutputHTML(ostream &O, VarTable &Params) {
  BreakoutRenderer Renderer(O, Params, Descriptor);
  const VarTable &Settings = Params;

  int CutOff = 3;
  int Percent = 1;
  const CSString CutoffKey("CutoffValue");
  if (Settings.InTable(CutoffKey))
    if (const VTExp *V = Settings[CutoffKey]) {
      const String Val = V->GetStringValue();
      if (Val.Length() > 0) {
        CutOff = Val.atoi(10);
        Percent = Val[Val.Length() - 1] == '%' ? 1 : 0;
      }
    }

  LinkedList<String> Caption;
  Caption.AddToTail(String("URL (Top ") + String::IntToStr(CutOff) +
                    String(Percent ? "%):" : " hits):"));
  Caption.AddToTail(String("Percent:"));
  Caption.AddToTail(String("Hits:"));
  Caption.AddToTail(String("B/W:"));

  // A percentage counts per started hundred of hits. 64-bit, so no cut-off can overflow.
  const long long Threshold =
      Percent ? static_cast<long long>(CutOff) * ((static_cast<long long>(TotalHits) + 99) / 100)
              : static_cast<long long>(CutOff);

  // Only the entries that reach the cut-off are copied and sorted: the same rows, in the same
  // order, as sorting every entry and removing the others afterwards (keys are unique).
  typedef DataPair<String, HitBWRec> CountEntry;
  LinkedList<CountEntry> List;
  for (ChainedHashTableIterator<String, HitBWRec> I = CountTable.GetStart(); I; I++)
    if (I.GetValue().P >= Threshold)
      List.AddToTail(*I);
  List.Sort(DefaultCompare<CountEntry>);

  BreakoutTree TheTree;
  for (LLLink<CountEntry> *N = List.GetHead(); N; N = N->next) {
    const String &URL = N->Data.P;
    const HitBWRec &Counts = N->Data.S;

    String Segment(URL);
    if (URL.Length() > 1) {
      const int Slash = URL.strrchr('/', -1);
      if (Slash >= 0)
        Segment.Right(URL.Length() - Slash - 1);
    }
    // Truncated to tenths of a per cent; 64-bit, since 1000 * hits passes the int range. A
    // restored state with entries but no total shows 0.0%.
    const long long Q = TotalHits != 0 ? 1000LL * Counts.P / TotalHits : 0;

    TheTree.AddToTail(BreakoutRow(BreakoutRenderer::CalculateURLDepth(URL), LinkedList<String>()));
    LinkedList<String> &Cells = TheTree.GetTail()->Data.S;
    Cells.AddToTail(HTMLLink(URL, Segment));
    Cells.AddToTail(String::DoubleToStr(static_cast<double>(Q) / 10.0, 1) + String('%'));
    Cells.AddToTail(String::IntToStr(Counts.P));
    Cells.AddToTail(String::IntToStr(Counts.S));
  }

  LinkedList<String> ColumnSettings;
  ColumnSettings.AddToTail(String());
  for (int i = 0; i < 3; ++i)
    ColumnSettings.AddToTail(String("align=right"));

  Renderer.OutputBreakout(Caption, TheTree, ColumnSettings);
}

void PPPathBreakout::SaveState(Serialize &O) {
  O << GetCurrentVersion();
  O << TotalHits << TotalBW;
  O << CountTable;
}

void PPPathBreakout::LoadState(Serialize &I) {
  ResetState();
  unsigned int Version = 0;
  I >> Version;
  if (Version != GetCurrentVersion()) {
    ReportUnreadableState(Name);
    return;
  }
  I >> TotalHits >> TotalBW;
  I >> CountTable;
  // A stream that ends or breaks partway leaves the page empty rather than half loaded. The
  // table's default is the page's own (0, 0) whatever the stream held, so every entry made
  // later still starts from nothing.
  if (!I.Good())
    ResetState();
  else
    CountTable.SetDefault(HitBWRec(0, 0));
}
