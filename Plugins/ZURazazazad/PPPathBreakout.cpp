// The path page: identity, construction and reset, counting, the report and saved state.
#include "PPPathBreakout.h"
#include "BreakoutRenderer.h"
#include "HtmlText.h"
#include "PageFullName.h"
#include "PageState.h"
#include "SerializeEx.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

char *PPPathBreakout::GetPluginName() {
  static char Name[] = "PathBreakout";
  return Name;
}

/// The entries that each URL text seen so far counts into: its own and those of the directories
/// above it, in the order of the cutting. An access whose URL shares the chunk of a text seen
/// before (the host hands equal texts out as copies of one String) counts straight into them, by
/// one probe on the chunk's address, instead of cutting and looking up every level again. The
/// entries are the table's own values, which stay where they are while the table grows (its
/// nodes are relinked, never copied); the memo is emptied whenever the table is. It keeps a copy
/// of every text it knows, so an address can never come back with other characters, and it
/// starts again when it knows MaxTexts texts or MaxEntries entries; a URL deeper than MaxLevels
/// levels is never remembered. A text is remembered the second time its chunk is seen, so a
/// host that gives every access texts of their own costs the memo next to nothing.
struct PPPathBreakout::PathMemo {
  static constexpr size_t MaxTexts = size_t(1) << 18;
  static constexpr size_t MaxEntries = size_t(1) << 22;
  static constexpr size_t MaxLevels = 256;
  static constexpr size_t SeenSlots = size_t(1) << 14;

  struct Slot {
    const char *Key = nullptr; ///< The text's characters (its chunk), or null: an empty slot.
    uint32_t First = 0;        ///< Its entries: Entries[First .. First + Count).
    uint32_t Count = 0;
  };

  static uint64_t HashOf(const char *Key) {
    return (reinterpret_cast<uintptr_t>(Key) * 0x9e3779b97f4a7c15ULL) >> 32;
  }

  /// The slot of \p Key: the one that holds it, or the empty one where it would go.
  Slot &Find(const char *Key) {
    const size_t Mask = Slots.size() - 1;
    for (size_t P = HashOf(Key) & Mask;; P = (P + 1) & Mask)
      if (Slots[P].Key == Key || !Slots[P].Key)
        return Slots[P];
  }

  /// Whether the chunk \p Key was seen before (as far as a small table of the chunks seen once
  /// can tell); remembers it otherwise.
  bool SeenBefore(const char *Key) {
    const char *&S = Seen[HashOf(Key) & (SeenSlots - 1)];
    if (S == Key)
      return true;
    S = Key;
    return false;
  }

  /// Remembers that \p Text counts into \p Found (at most MaxLevels entries).
  void Add(const String &Text, const std::vector<HitBWRec *> &Found) {
    if (Kept.size() >= MaxTexts || Entries.size() + Found.size() > MaxEntries)
      Clear();
    if ((Kept.size() + 1) * 2 > Slots.size())
      Grow();
    Slot &S = Find(Text);
    S.Key = Text;
    S.First = static_cast<uint32_t>(Entries.size());
    S.Count = static_cast<uint32_t>(Found.size());
    Entries.insert(Entries.end(), Found.begin(), Found.end());
    Kept.push_back(Text);
  }

  void Clear() {
    Slots.assign(1024, Slot());
    Entries.clear();
    Kept.clear();
    Seen.assign(SeenSlots, nullptr);
  }

  void Grow() {
    std::vector<Slot> Old(Slots.size() * 2);
    Old.swap(Slots);
    for (const Slot &S : Old)
      if (S.Key)
        Find(S.Key) = S;
  }

  std::vector<Slot> Slots = std::vector<Slot>(1024);
  std::vector<const char *> Seen = std::vector<const char *>(SeenSlots, nullptr);
  std::vector<HitBWRec *> Entries;
  std::vector<String> Kept;
  std::vector<HitBWRec *> Found; ///< Scratch: the entries of the access being counted.
};

PPPathBreakout::PPPathBreakout(int &CE)
    : CountTable(nullptr, 17), TotalHits(0), TotalBW(0), Memo(new PathMemo) {
  Flags = FAutoFilter | FIgnoreErrors;
  ResetState();
  CE = 0;
}

PPPathBreakout::~PPPathBreakout() {}

void PPPathBreakout::ResetState() {
  CountTable.Clear();
  Memo->Clear();
  CountTable.SetDefault(HitBWRec(0, 0));
  TotalHits = 0;
  TotalBW = 0;
}

void PPPathBreakout::GetFullName(VarTable &Params, String &fullName, int updateFreq) {
  ComposePageFullName(*this, Params, fullName, updateFreq);
}

namespace {

/// Wide enough for 1000 times, or a cut-off times, any 64-bit count.
__extension__ typedef __int128 Wide;

/// \p A + \p B for a non-negative \p B, stopping at LLONG_MAX instead of wrapping.
inline long long SaturatingAdd(long long A, long long B) {
  return A > LLONG_MAX - B ? LLONG_MAX : A + B;
}

/// \p A + \p B for counts of any sign (an older state may hold negative ones), stopping at
/// LLONG_MAX, or LLONG_MIN below, instead of wrapping; for a non-negative \p B the same as
/// SaturatingAdd.
inline long long SaturatingSum(long long A, long long B) {
  long long Sum = 0;
  if (__builtin_add_overflow(A, B, &Sum))
    return B > 0 ? LLONG_MAX : LLONG_MIN;
  return Sum;
}

} // namespace

void PPPathBreakout::ProcessAccess(AccessFormatPlugin &A) {
  const String &Source = A.GetURL();
  // A negative byte count from the host counts as 0, so no sum can fall below 0 through it.
  const long long Bytes = A.GetLength() > 0 ? A.GetLength() : 0;
  TotalHits = SaturatingAdd(TotalHits, 1);
  TotalBW = SaturatingAdd(TotalBW, Bytes);

  // A text counted before: straight into its entries.
  PathMemo::Slot &Known = Memo->Find(Source);
  if (Known.Key) {
    HitBWRec *const *E = Memo->Entries.data() + Known.First;
    for (uint32_t I = 0; I < Known.Count; ++I) {
      E[I]->P = SaturatingAdd(E[I]->P, 1);
      E[I]->S = SaturatingAdd(E[I]->S, Bytes);
    }
    return;
  }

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
  std::vector<HitBWRec *> &Found = Memo->Found;
  Found.clear();
  for (;;) {
    HitBWRec &Entry = CountTable[URL];
    Entry.P = SaturatingAdd(Entry.P, 1);
    Entry.S = SaturatingAdd(Entry.S, Bytes);
    Found.push_back(&Entry);
    const int Idx = URL.strrchr('/', URL.Length() - 1);
    if (Idx <= URLMeat)
      break;
    URL.Left(Idx);
  }
  if (Found.size() <= PathMemo::MaxLevels && Memo->SeenBefore(Source))
    Memo->Add(Source, Found);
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

  // A percentage counts per started hundred of hits: (TotalHits + 99) / 100, worked out so that
  // it cannot pass the 64-bit range, and multiplied in 128 bits, so no cut-off can overflow.
  const long long Hundreds = TotalHits > 0 ? TotalHits / 100 + (TotalHits % 100 != 0 ? 1 : 0)
                                           : (TotalHits + 99) / 100;
  const Wide Threshold = Percent ? Wide(CutOff) * Hundreds : Wide(CutOff);

  // Only the entries that reach the cut-off are sorted, by key (keys are unique, so the order is
  // that of sorting every entry and removing the others afterwards), and only their addresses:
  // the table stays as it is while the report is written.
  typedef DataPair<String, HitBWRec> CountEntry;
  std::vector<const CountEntry *> List;
  for (ChainedHashTableIterator<String, HitBWRec> I = CountTable.GetStart(); I; I++)
    if (I.GetValue().P >= Threshold)
      List.push_back(&*I);
  std::sort(List.begin(), List.end(), [](const CountEntry *A, const CountEntry *B) {
    return A->P.Compare(B->P) < 0;
  });

  LinkedList<String> ColumnSettings;
  ColumnSettings.AddToTail(String());
  for (int i = 0; i < 3; ++i)
    ColumnSettings.AddToTail(String("align=right"));

  // The rows are drawn a range at a time, each range's cells made just before it is drawn, so
  // the report never holds more than one range of cells whatever the number of entries; the
  // sibling answers come from every row's depth, worked out first.
  const size_t N = List.size();
  std::vector<int> Depths(N);
  for (size_t R = 0; R < N; ++R)
    Depths[R] = BreakoutRenderer::CalculateURLDepth(List[R]->P);
  std::vector<char> Sibling;
  BreakoutRenderer::SiblingAnswers(Depths.data(), N, Sibling);
  std::vector<int>().swap(Depths);

  // The cells of the rows from \p From up to \p To into \p Part. The texts are made from the
  // keys' characters: the keys' chunks are never shared with another thread.
  auto RowsOf = [&](size_t From, size_t To, FlatBreakoutTree &Part) {
    Part.Clear();
    for (size_t R = From; R < To; ++R) {
      const String &URL = List[R]->P;
      const HitBWRec &Counts = List[R]->S;
      const char *U = URL;
      const int Slash = URL.Length() > 1 ? URL.strrchr('/', -1) : -1;
      const String Own(U, URL.Length());
      // A URL that ends in "/" has no segment after it: its row is labelled "/", so that its
      // link has a text to click.
      const String Segment = Slash < 0                      ? Own
                             : Slash + 1 < URL.Length() ? String(U + Slash + 1, URL.Length() - Slash - 1)
                                                            : String("/");
      // Truncated to tenths of a per cent; 1000 * hits in 128 bits, since it passes the 64-bit
      // range. A restored state with entries but no total shows 0.0%.
      const Wide Q = TotalHits != 0 ? Wide(1000) * Counts.P / TotalHits : 0;
      Part.AddRow(BreakoutRenderer::CalculateURLDepth(URL));
      Part.AddCell(HTMLLink(Own, Segment));
      Part.AddCell(String::DoubleToStr(static_cast<double>(Q) / 10.0, 1) + String('%'));
      Part.AddCell(String::Int64ToStr(Counts.P));
      Part.AddCell(String::Int64ToStr(Counts.S));
    }
  };

  constexpr size_t RangeRows = 4096;
  const size_t NumRanges = N ? (N + RangeRows - 1) / RangeRows : 1;
  Renderer.FixImageBase();
  RangePieces How;
  How.GatherBytes = BreakoutRenderer::WriteBytes;
  int Continuation[BreakoutRenderer::MaxDepth] = {};
  // One thread builds the ranges in order, so each takes the connector state that the one
  // before left.
  if (WriteRangesInOrder(O, NumRanges, 1, How, [&](RangeOut &Out) {
        auto Own = std::make_shared<BreakoutRenderer>(Out.Stream(), Params, Descriptor);
        Own->UseImageBaseOf(Renderer);
        auto Part = std::make_shared<FlatBreakoutTree>();
        return [&, Own, Part](size_t I) {
          if (I == 0)
            Own->OutputHead(Caption, ColumnSettings, Out);
          const size_t From = I * RangeRows, To = std::min(N, From + RangeRows);
          RowsOf(From, To, *Part);
          Own->OutputRows(*Part, Sibling.data() + From, Continuation, ColumnSettings, Out);
          if (I + 1 == NumRanges)
            Own->OutputEnd(Out);
        };
      }))
    return;
  // No thread could be started: the whole table here.
  FlatBreakoutTree TheTree;
  RowsOf(0, N, TheTree);
  Renderer.OutputBreakout(Caption, TheTree, ColumnSettings);
}

// --- Joining counts ------------------------------------------------------------------------------

void PPPathBreakout::AddCounts(long long Hits, long long Bytes, Table<String, HitBWRec> &From) {
  TotalHits = SaturatingSum(TotalHits, Hits);
  TotalBW = SaturatingSum(TotalBW, Bytes);
  // From's entries move over, never copied; the table ends as adding the counts entry by entry
  // leaves it. The entries stay where they are while the table grows, and a URL counts into the
  // same entries as before, so the memo stays right.
  CountTable.TakeEntries(From, [](HitBWRec &Have, const HitBWRec &More) {
    Have.P = SaturatingSum(Have.P, More.P);
    Have.S = SaturatingSum(Have.S, More.S);
  });
}

int PPPathBreakout::TakeRecords(PagePlugin &Other) {
  PPPathBreakout *From = dynamic_cast<PPPathBreakout *>(&Other);
  if (!From || From == this)
    return 0;
  // The threads' pages of a run join without a second copy of their tables.
  AddCounts(From->TotalHits, From->TotalBW, From->CountTable);
  From->ResetState();
  return 1;
}

// --- Saved state ---------------------------------------------------------------------------------

namespace {

/// A count of the current state: a 32-bit int when it is from 0 to below 2^31 - 1, else -1 and
/// then the count as a 64-bit int. Counts are never negative (but those an older state held), so
/// almost every count costs what it did when counts were 32-bit, and any count still fits.
void WriteCount(Serialize &O, long long V) {
  if (V >= 0 && V < INT_MAX) {
    O << int(V);
  } else {
    O << -1;
    O << V;
  }
}

/// Reads a count written by WriteCount; clears \p Ok on a value that WriteCount never writes.
void ReadCount(Serialize &I, long long &V, bool &Ok) {
  int Short = 0;
  I >> Short;
  if (Short >= 0 && Short < INT_MAX) {
    V = Short;
    return;
  }
  V = 0;
  if (Short != -1) { // a negative count, or INT_MAX, which WriteCount puts in the long form
    Ok = false;
    return;
  }
  I >> V;
  if (V >= 0 && V < INT_MAX) // the short form holds these
    Ok = false;
}

/// The counts of the older state: plain 32-bit ints.
void ReadCount32(Serialize &I, long long &V, bool &) {
  int Short = 0;
  I >> Short;
  V = Short;
}

} // namespace

/// The version, the totals, then the table as the table's stream operator lays it out (the
/// default flag and default, the entry count, every URL with its counts), with every count
/// written by WriteCount, and the entries in ascending URL order instead of table order: the bytes
/// depend on the counts alone.
void PPPathBreakout::SaveState(Serialize &O) {
  O << GetCurrentVersion();
  WriteCount(O, TotalHits);
  WriteCount(O, TotalBW);
  int DefaultSet = 0;
  HitBWRec Default;
  CountTable.GetDefaultState(DefaultSet, Default);
  O << DefaultSet;
  if (DefaultSet) {
    WriteCount(O, Default.P);
    WriteCount(O, Default.S);
  }
  O << CountTable.GetNumElements();
  for (const DataPair<String, HitBWRec> *E : EntriesByKey(CountTable)) {
    O << E->P;
    WriteCount(O, E->S.P);
    WriteCount(O, E->S.S);
  }
}

namespace {

/// Reads the totals and the table of counts as SaveState lays them out, with every count read
/// by \p ReadOne (ReadCount32 for the older state): the default when one was written (the page
/// keeps its own), then every URL with its counts, each stored with SetElementTo, so the table
/// grows and orders its entries exactly so. Returns false on a count that cannot be right.
template <class ReadFn>
bool ReadCounts(Serialize &I, ReadFn ReadOne, long long &TotalHits, long long &TotalBW,
                Table<String, HitBWRec> &T) {
  bool Ok = true;
  ReadOne(I, TotalHits, Ok);
  ReadOne(I, TotalBW, Ok);
  T.Clear();
  long long Hits = 0, Bytes = 0;
  int DefaultSet = 0;
  I >> DefaultSet;
  if (DefaultSet) {
    ReadOne(I, Hits, Ok);
    ReadOne(I, Bytes, Ok);
  }
  int NumElements = 0;
  I >> NumElements;
  for (int i = 0; i < NumElements && I.Good() && Ok; ++i) {
    String Key;
    I >> Key;
    ReadOne(I, Hits, Ok);
    ReadOne(I, Bytes, Ok);
    if (!I.Good() || !Ok)
      break;
    T.SetElementTo(Key, HitBWRec(Hits, Bytes));
  }
  return Ok;
}

} // namespace

namespace {

/// Reads a saved state of version 101, or of version 100 with its 32-bit counts, into the totals
/// and \p T (emptied first); any other version is said on standard output under \p Name and
/// nothing more is read. What the totals and \p T hold is of use only when the result is Whole.
StateRead ReadSavedCounts(Serialize &I, const String &Name, long long &TotalHits,
                          long long &TotalBW, Table<String, HitBWRec> &T) {
  unsigned int Version = 0;
  I >> Version;
  bool Ok = true;
  if (Version == PPPathBreakout::GetCurrentVersion()) {
    Ok = ReadCounts(I, ReadCount, TotalHits, TotalBW, T);
  } else if (Version == 100) {
    Ok = ReadCounts(I, ReadCount32, TotalHits, TotalBW, T);
  } else {
    ReportUnreadableState(Name);
    return StateRead::OtherVersion;
  }
  return I.Good() && Ok ? StateRead::Whole : StateRead::Damaged;
}

} // namespace

void PPPathBreakout::LoadState(Serialize &I) {
  ResetState();
  const StateRead Read = ReadSavedCounts(I, Name, TotalHits, TotalBW, CountTable);
  if (Read == StateRead::OtherVersion)
    return;
  // A stream that ends or breaks partway leaves the page empty rather than half loaded. The
  // table's default is the page's own (0, 0) whatever the stream held, so every entry made
  // later still starts from nothing.
  if (Read == StateRead::Damaged)
    ResetState();
  else
    CountTable.SetDefault(HitBWRec(0, 0));
}

int PPPathBreakout::MergeState(Serialize &I) {
  // Read aside, so that a state that cannot be taken in leaves the page as it was.
  long long Hits = 0, Bytes = 0;
  Table<String, HitBWRec> Read(nullptr, 17);
  if (ReadSavedCounts(I, Name, Hits, Bytes, Read) != StateRead::Whole)
    return 0;
  AddCounts(Hits, Bytes, Read);
  return 1;
}
