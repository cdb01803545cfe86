// The detailed page: identity, construction and reset, recording, the listings and saved state.
#include "DetailedBreakout.h"
#include "BreakoutRenderer.h"
#include "HtmlText.h"
#include "PageFullName.h"
#include "PageState.h"
#include "SerializeEx.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

char *DetailedBreakout::GetPluginName() {
  static char Name[] = "DetailedBreakout";
  return Name;
}

DetailedBreakout::DetailedBreakout(int &CE)
    : DataTable(nullptr, 17), DominateKey(0), SecondaryKey(0) {
  Flags = FAutoFilter | FIgnoreErrors;
  DominateKey = 1;
  SecondaryKey = 5;
  ResetState();
  CE = 0;
}

DetailedBreakout::~DetailedBreakout() {}

void DetailedBreakout::ResetState() {
  LastKey = String();
  LastRecords = nullptr;
  DataTable.Clear();
  DataTable.SetDefault(KeyRec());
}

void DetailedBreakout::GetFullName(VarTable &Params, String &fullName, int updateFreq) {
  ComposePageFullName(*this, Params, fullName, updateFreq);
}

// --- Recording -----------------------------------------------------------------------------------

void DetailedBreakout::ProcessAccess(AccessFormatPlugin &A) {
  const String &Key = A.GetField(DominateKey);
  const String &Sec = A.GetField(SecondaryKey);
  const String &Ref = A.GetReferrer();
  // The same chunk as the last key is the same text (a chunk that is shared never changes).
  if (!LastRecords || static_cast<const char *>(LastKey) != static_cast<const char *>(Key)) {
    LastRecords = &DataTable[Key];
    LastKey = Key;
  }
  KeyRec &KeyRecord = *LastRecords;
  // The record is filled in its own node: its texts share the access's chunks (reference
  // counts, no character copies), and the only allocation on a known key is the node.
  LLLink<HitRec> *Node = new LLLink<HitRec>(HitRec());
  Node->Data.P = A.GetDate();
  Node->Data.S.P = Sec;
  Node->Data.S.S = Ref;
  KeyRecord.AddToTail(Node);
}

// --- The outline of directories ------------------------------------------------------------------

namespace {

/// Whether the \p TextLen characters at \p Text begin with the \p PrefixLen characters at
/// \p Prefix (the empty prefix begins every text).
inline bool BeginsWith(const char *Text, int TextLen, const char *Prefix, int PrefixLen) {
  return TextLen >= PrefixLen && std::memcmp(Text, Prefix, static_cast<size_t>(PrefixLen)) == 0;
}

/// Position of the last "/" among the first \p End + 1 characters at \p S; -1 when none.
inline int LastSlashAtOrBefore(const char *S, int End) {
  for (int i = End; i >= 0; --i)
    if (S[i] == '/')
      return i;
  return -1;
}

/// Asks for the memory at \p P ahead of its use (a hint: never faults, whatever \p P is).
inline void Prefetch(const void *P) { __builtin_prefetch(P); }

/// The cells made for the texts seen last, one per slot of the text's hash: a text that comes
/// back (the resources of one page share its referrer, a client fetches the same URLs again, the
/// walk reopens a directory) costs a hash and a comparison instead of a new cell. A cell depends
/// on its text alone. Lives for one listing, or for the walk of one key. The cells of texts longer
/// than MaxLength are made every time and not kept, so the memo never holds more than Size short
/// cells. A cell handed out stays valid until the next call.
/// Slots for a memo over \p Records records: a power of two from 16 to \p Max, so a small
/// listing does not pay for the memo of a large one.
inline int MemoSlots(size_t Records, int Max) {
  int N = 16;
  while (N < Max && static_cast<size_t>(N) < Records)
    N *= 2;
  return N;
}

class CellMemo {
public:
  explicit CellMemo(size_t Records)
      : Size(MemoSlots(Records, 16384)), Slots(static_cast<size_t>(Size)) {}
  /// The cell for the \p Len characters at \p Text; \p Make(key) makes it on a miss, from the
  /// key as a text of its own.
  template <class MakeFn> const String &Get(const char *Text, int Len, MakeFn Make) {
    if (Len > MaxLength)
      return Long = Make(String(Text, Len));
    Slot &S = Slots[HashOf(Text, Len)];
    const char *K = S.Key;
    if (!S.Used || S.Key.Length() != Len ||
        (K != Text && std::memcmp(K, Text, static_cast<size_t>(Len)) != 0)) {
      S.Key = String(Text, Len);
      S.Cell = Make(S.Key);
      S.Used = true;
    }
    return S.Cell;
  }
  /// As above for a whole text; the key shares its characters.
  template <class MakeFn> const String &Get(const String &Text, MakeFn Make) {
    if (Text.Length() > MaxLength)
      return Long = Make(Text);
    Slot &S = Slots[String::Hash(Text, Size)];
    if (!S.Used || S.Key.Compare(Text) != 0) {
      S.Key = Text;
      S.Cell = Make(S.Key);
      S.Used = true;
    }
    return S.Cell;
  }

private:
  static constexpr int MaxLength = 4096;
  unsigned HashOf(const char *T, int Len) const {
    unsigned long long H = 14695981039346656037ULL; // FNV-1a
    for (int i = 0; i < Len; ++i)
      H = (H ^ static_cast<unsigned char>(T[i])) * 1099511628211ULL;
    return static_cast<unsigned>((H ^ (H >> 29)) % static_cast<unsigned>(Size));
  }
  struct Slot {
    String Key, Cell;
    bool Used = false;
  };
  const int Size;
  std::vector<Slot> Slots;
  String Long; ///< The cell of the last text too long to keep.
};

/// The date cells made last, one per slot of the instant: the date in the listing's format,
/// with every space replaced by "&nbsp;" when \p NoBreak is set.
class DateMemo {
public:
  DateMemo(const char *Format, bool NoBreak, size_t Records)
      : Format(Format), NoBreak(NoBreak), Space(" "), Nbsp("&nbsp;"),
        Size(static_cast<unsigned>(MemoSlots(Records, 4096))), Slots(Size) {}
  const String &Get(const Date &D) {
    const long long Seconds = D.GetEpochSeconds();
    const int Offset = D.GetOffsetMinutes();
    Slot &S = Slots[static_cast<unsigned long long>(Seconds) % Size];
    if (!S.Used || S.Seconds != Seconds || S.Offset != Offset) {
      D.strftime(S.Cell, Format);
      if (NoBreak)
        S.Cell.ReplaceSubString(Space, Nbsp);
      S.Seconds = Seconds;
      S.Offset = Offset;
      S.Used = true;
    }
    return S.Cell;
  }

private:
  struct Slot {
    long long Seconds = 0;
    int Offset = 0;
    bool Used = false;
    String Cell;
  };
  const char *Format;
  const bool NoBreak;
  const String Space, Nbsp;
  const unsigned Size;
  std::vector<Slot> Slots;
};

/// The directory rows of the segments of \p Full between \p Start and \p End, below the
/// directory made of its first \p Start characters: for each segment up to and including its
/// "/", the path so far (\p Full up to that "/") gets a row at \p Depth, one deeper for each row,
/// labelled with the segment less its "/" (a lone "/" stays "/"). The segments "http:/" and "/"
/// of a full URL's scheme get no row. Cells come from \p Memo when one is given. Returns the
/// position after the last "/" taken: what follows is not a directory.
int AddDirectoryRows(const String &Full, int Start, int End, int Depth, FlatBreakoutTree &Rows,
                     CellMemo *Memo) {
  const char *F = Full;
  int Pos = Start;
  while (Pos < End) {
    const void *Slash = std::memchr(F + Pos, '/', static_cast<size_t>(End - Pos));
    if (!Slash)
      break;
    const int Count = static_cast<int>(static_cast<const char *>(Slash) - (F + Pos));
    const int Seg = Pos;
    Pos += Count + 1; // the path is now the first Pos characters
    if ((Pos == 7 && std::memcmp(F, "http://", 7) == 0) ||
        (Pos == 6 && std::memcmp(F, "http:/", 6) == 0))
      continue;
    auto Make = [&](const String &Path) {
      return HTMLLink(Path, Count > 0 ? String(F + Seg, Count) : String("/"));
    };
    Rows.AddRow(Depth);
    Rows.AddCell(Memo ? Memo->Get(F, Pos, Make) : Make(String(F, Pos)));
    ++Depth;
  }
  return Pos;
}

/// The depth of the directory rows that open below the directory made of the first \p Len
/// characters at \p F: one level below that directory's own row, as AddDirectoryRows counts
/// levels from the top (every "/" is one level, except the two of a full URL's scheme).
inline int DepthBelow(const char *F, int Len) {
  int Depth = 0;
  for (int i = 0; i < Len; ++i)
    Depth += F[i] == '/';
  if (Len >= 6 && std::memcmp(F, "http:/", 6) == 0)
    Depth -= Len >= 7 && F[6] == '/' ? 2 : 1;
  return Depth;
}

/// The memos of an outline listing: one for each kind of cell, kept for the whole listing.
struct OutlineCells {
  OutlineCells(const char *DateFormat, size_t Records)
      : URLs(Records), Referrers(Records), Dirs(Records), Dates(DateFormat, true, Records) {}
  CellMemo URLs, Referrers, Dirs;
  DateMemo Dates;
};

/// Appends to \p Rows the outline of one key: for each record, in recorded order, the directory
/// rows that the records before it have not opened, then its access row (link, date written
/// with the memos' date format and spaces as "&nbsp;", and the referrer when \p ShowReferrer is
/// 1). Reads the records only; one pass, a few searches and copies per record.
void OutlineRowsOf(const KeyRec &Records, int ShowReferrer, OutlineCells &Memo,
                   FlatBreakoutTree &Rows) {
  // The previous access's directory, as characters of that record's URL.
  const char *OP = "";
  int OldLen = 0;
  int OldDepth = 0;
  // The label of the previous access, as characters of that record's URL (records outlive the
  // walk); a label is made into a text of its own only when its cell is made.
  const char *OldTop = "";
  int OldTopLen = 0;

  for (LLLink<HitRec> *N = Records.GetHead(); N; N = N->next) {
    // The records lie wherever they were made: the next ones are asked for while this one is
    // worked on.
    if (LLLink<HitRec> *Next = N->next) {
      Prefetch(Next->next);
      Prefetch(static_cast<const char *>(Next->Data.S.P));
      Prefetch(static_cast<const char *>(Next->Data.S.S));
    }
    const HitRec &Rec = N->Data;
    const String &URL = Rec.S.P;
    const char *U = URL;
    const int UL = URL.Length();

    const int SlashIdx = URL.strrchr('/', -1);
    const int PathLen = SlashIdx + 1; // the directory: up to and including the last "/"
    // The label: what follows the last "/" (all of a URL without one); a one-character URL is
    // labelled "/".
    const char *Top = UL == 1 ? "/" : U + PathLen;
    const int TopLen = UL == 1 ? 1 : UL - PathLen;
    // The empty text has depth 0, so an empty value is a row at the top with an empty label.
    const int Depth = BreakoutRenderer::CalculateURLDepth(URL);

    if (PathLen != OldLen || std::memcmp(U, OP, static_cast<size_t>(PathLen)) != 0) {
      // Cut back: climb from the previous directory until it is an ancestor of this one, one
      // level less for each directory left. Keep is the length the old directory is cut to.
      int Keep = OldLen;
      bool Begins = BeginsWith(U, PathLen, OP, Keep);
      if (!Begins) {
        int IDX = LastSlashAtOrBefore(OP, OldLen - 2 >= 0 ? OldLen - 2 : OldLen - 1);
        while (IDX != -1 && !Begins) {
          Keep = IDX + 1;
          --OldDepth;
          Begins = BeginsWith(U, PathLen, OP, Keep);
          IDX = IDX > 0 ? LastSlashAtOrBefore(OP, IDX - 1) : -1;
        }
      }
      // When the cut-back ran out of slashes without reaching a directory that both paths
      // share (full URLs and plain paths mixed under one key), nothing drawn so far stands
      // above this access: it opens as the first access of a key does, from the top.
      int PrevTopLen = OldTopLen;
      if (!Begins) {
        Keep = 0;
        OldDepth = 0;
        PrevTopLen = 0;
      }
      // Open: the directories that this path adds below the cut-back one (the remainder T of
      // the path, handed to the directory rows as characters of the URL itself). Whether they
      // are opened follows OldDepth, the depth of the access row last added less one per
      // directory left; where they stand follows the directory they open below, one level
      // under its row (after a directory URL, whose row stands level with its directory's,
      // OldDepth is one short of that).
      if (OldDepth < Depth) {
        const char *Rest = U + Keep;
        const int RestLen = PathLen - Keep;
        // A single segment equal to the previous label is already shown by that access's row.
        const bool SameAsLabel = RestLen == PrevTopLen + 1 && Rest[RestLen - 1] == '/' &&
                                 std::memcmp(Rest, OldTop, static_cast<size_t>(PrevTopLen)) == 0;
        if (!SameAsLabel)
          AddDirectoryRows(URL, Keep, PathLen, DepthBelow(U, Keep), Rows, &Memo.Dirs);
      }
      OP = U;
      OldLen = PathLen;
      OldDepth = Depth;
    }

    Rows.AddRow(Depth);
    Rows.AddCell(Memo.URLs.Get(URL, [&](const String &) {
      return HTMLLink(URL, Top == U && TopLen == UL ? URL : String(Top, TopLen));
    }));
    Rows.AddCell(Memo.Dates.Get(Rec.P));
    if (ShowReferrer) {
      const String &R = Rec.S.S;
      Rows.AddCell(Memo.Referrers.Get(
          R, [&](const String &) { return R.Length() ? HTMLLink(R, R) : String(); }));
    }
    OldTop = Top;
    OldTopLen = TopLen;
  }
}

} // namespace

void DetailedBreakout::AddExplodedDirectories(
    String Path, String &T, int Depth, LinkedList<DataPair<int, LinkedList<String>>> &TheTree) {
  const int Start = Path.Length();
  const String Full = Path + T;
  FlatBreakoutTree Rows;
  const int Pos = AddDirectoryRows(Full, Start, Full.Length(), Depth, Rows, nullptr);
  Rows.AppendTo(TheTree);
  if (Pos > Start)
    T = String(static_cast<const char *>(Full) + Pos, Full.Length() - Pos);
}

void DetailedBreakout::AddOutlineRows(const KeyRec &Records, int ShowReferrer,
                                      const char *DateFormat,
                                      LinkedList<DataPair<int, LinkedList<String>>> &Rows) {
  OutlineCells Memo(DateFormat, static_cast<size_t>(Records.GetLength()));
  FlatBreakoutTree Flat;
  OutlineRowsOf(Records, ShowReferrer, Memo, Flat);
  Flat.AppendTo(Rows);
}

// --- The listings --------------------------------------------------------------------------------

namespace {

typedef DataPair<String, KeyRec> KeyEntry;

/// Writes a literal text to \p O in one call.
template <size_t N> inline void WriteLiteral(ostream &O, const char (&Lit)[N]) {
  O.write(Lit, static_cast<std::streamsize>(N - 1));
}

/// Collects output in large pieces so that the stream sees one write per 64 KiB.
class OutputBuffer {
public:
  explicit OutputBuffer(ostream &O) : O(O) { Buf.reserve(Limit + 4096); }
  ~OutputBuffer() { Flush(); }
  void Put(const char *S, size_t N) {
    Buf.append(S, N);
    if (Buf.size() >= Limit)
      Flush();
  }
  template <size_t N> void Put(const char (&Lit)[N]) { Put(Lit, N - 1); }
  void Put(const String &S) { Put(static_cast<const char *>(S), static_cast<size_t>(S.Length())); }
  void Flush() {
    if (!Buf.empty())
      O.write(Buf.data(), static_cast<std::streamsize>(Buf.size()));
    Buf.clear();
  }

private:
  static constexpr size_t Limit = 1 << 16;
  ostream &O;
  std::string Buf;
};

/// The flat listing: one table, a heading row per key, one row per record.
void OutputFlatListing(ostream &O, const std::vector<const KeyEntry *> &Entries,
                       const char *DateFormat) {
  OutputBuffer B(O);
  size_t Records = 0;
  for (const KeyEntry *E : Entries)
    Records += static_cast<size_t>(E->S.GetLength());
  CellMemo URLCells(Records), RefCells(Records);
  DateMemo Dates(DateFormat, false, Records);
  B.Put("<table border=0>");
  for (const KeyEntry *E : Entries) {
    const String K = HTMLEscape(E->P);
    B.Put("<TR><TD colspan=3><br><a name='");
    B.Put(K);
    B.Put("'><font size=+1><b>");
    B.Put(K);
    B.Put("</b></font></td></tr>");
    for (LLLink<HitRec> *N = E->S.GetHead(); N; N = N->next) {
      const HitRec &Rec = N->Data;
      B.Put("<td width=30> </td><td>");
      B.Put(URLCells.Get(Rec.S.P, [](const String &S) { return HTMLLink(S, S); }));
      B.Put("</td><td align=right>");
      B.Put(Dates.Get(Rec.P));
      B.Put("</td><td align=left>");
      B.Put(RefCells.Get(Rec.S.S, [](const String &R) { return HTMLEscape(R); }));
      B.Put("</td></tr>\n");
    }
  }
  B.Put("</table>\n");
}

} // namespace

void DetailedBreakout::OutputHTML(ostream &O, VarTable &Params) {
  // Settings are only read: a key is looked up through the const table, so nothing is added. A
  // key that is present without a value counts as absent.
  const VarTable &Settings = Params;
  int ModeOutLine = 1;
  int ShowReferrer = 1;
  const CSString ModeKey("Mode"), ReferrerKey("ShowReferrer");
  if (Settings.InTable(ModeKey))
    if (const VTExp *V = Settings[ModeKey])
      ModeOutLine = V->GetStringValue().iCompare(String("Outline")) == 0 ? 1 : 0;
  if (Settings.InTable(ReferrerKey))
    if (const VTExp *V = Settings[ReferrerKey])
      ShowReferrer = VTExp::IsTrue(V);

  // The entries in ascending key order. The report changes nothing, so it reads the records in
  // place instead of copying them: the output is the same as that of a sorted copy of the table,
  // at the cost of one pointer per key. Keys are unique, so the order is fully determined.
  const std::vector<const KeyEntry *> Entries = EntriesByKey(DataTable);
  if (Entries.empty())
    WriteLiteral(O, "<H1>No hits yet...</H1>\n");

  const char *DateFormat = UpdateFreq == 1 ? "%r" : "%r %m/%d/%Y";

  // A key field that is itself the URL has no directories to outline.
  if (!ModeOutLine || DominateKey == 5) {
    OutputFlatListing(O, Entries, DateFormat);
    return;
  }

  BreakoutRenderer Renderer(O, Params, Descriptor);
  LinkedList<String> Caption;
  Caption.AddToTail(String()); // replaced by each key's caption
  Caption.AddToTail(String("Time:"));
  if (ShowReferrer)
    Caption.AddToTail(String("Referrer:"));
  LinkedList<String> ColumnSettings;
  ColumnSettings.AddToTail(String());
  ColumnSettings.AddToTail(String("align=center"));
  ColumnSettings.AddToTail(String("align=left"));

  // One key's rows at a time: only one tree is held at once, and its storage is reused.
  size_t Records = 0;
  for (const KeyEntry *E : Entries)
    Records += static_cast<size_t>(E->S.GetLength());
  OutlineCells Memo(DateFormat, Records);
  FlatBreakoutTree Rows;
  for (const KeyEntry *E : Entries) {
    const String K = HTMLEscape(E->P);
    Caption.RemoveHead();
    Caption.AddToHead(String("<a name='") + K + String("'>") + K + String(":"));
    OutlineRowsOf(E->S, ShowReferrer, Memo, Rows);
    Renderer.OutputBreakout(Caption, Rows, ColumnSettings);
    Rows.Clear();
    WriteLiteral(O, "<p>\n");
  }
}

// --- Joining records -----------------------------------------------------------------------------

void DetailedBreakout::AddRecords(Table<String, KeyRec> &From) {
  // The lists stay where they are while the table grows, so LastRecords stays right: a key's
  // list only grows at its tail.
  for (ChainedHashTableIterator<String, KeyRec> I = From.GetStart(); I; I++)
    DataTable[I.GetKey()].AppendList(I.GetValue());
}

int DetailedBreakout::TakeRecords(PagePlugin &Other) {
  DetailedBreakout *From = dynamic_cast<DetailedBreakout *>(&Other);
  if (!From || From == this)
    return 0;
  AddRecords(From->DataTable);
  From->ResetState();
  return 1;
}

// --- Saved state ---------------------------------------------------------------------------------

/// The version, then the table as the table's stream operator lays it out (the default flag and
/// default, the entry count, every key with its records), except that the entries come in
/// ascending key order instead of table order: the bytes depend on the records alone.
void DetailedBreakout::SaveState(Serialize &O) {
  O << GetCurrentVersion();
  int DefaultSet = 0;
  KeyRec Default;
  DataTable.GetDefaultState(DefaultSet, Default);
  O << DefaultSet;
  if (DefaultSet)
    O << Default;
  O << DataTable.GetNumElements();
  for (const KeyEntry *E : EntriesByKey(DataTable))
    O << E->P << E->S;
}

namespace {

/// Reads one key's records as the stream operator of a list does (the count, then each record
/// while the stream is good), but straight into a node of its own each, without the copies.
void ReadRecords(Serialize &I, KeyRec &Records) {
  Records.ClearList();
  int Length = 0;
  I >> Length;
  for (int i = 0; i < Length && I.Good(); ++i) {
    LLLink<HitRec> *Node = new LLLink<HitRec>(HitRec());
    I >> Node->Data;
    if (!I.Good()) {
      delete Node;
      break;
    }
    Records.AddToTail(Node);
  }
}

/// Reads the table of records as the stream operator of a table does: the default when one was
/// written, then every key with its records, each stored as SetElementTo stores it (so the table
/// grows and orders its entries exactly so). The records are read once and then moved into the
/// table's own list, never copied.
void ReadTable(Serialize &I, Table<String, KeyRec> &T) {
  T.Clear();
  int DefaultSet = 0;
  I >> DefaultSet;
  if (DefaultSet) {
    KeyRec Default;
    ReadRecords(I, Default);
    if (I.Good())
      T.SetDefault(Default);
  }
  int NumElements = 0;
  I >> NumElements;
  const KeyRec NoRecords;
  KeyRec Value;
  for (int i = 0; i < NumElements && I.Good(); ++i) {
    String Key;
    I >> Key;
    ReadRecords(I, Value);
    if (!I.Good())
      break;
    T.SetElementTo(Key, NoRecords);
    KeyRec &Stored = T[Key];
    while (LLLink<HitRec> *Node = Value.GetHead()) {
      Value.UnlinkNode(Node);
      Stored.AddToTail(Node);
    }
  }
}

/// Reads a saved state of version 101, or of version 100 converted (each record a date, its
/// text as the secondary value and the empty referrer), into \p T, which is emptied first; any
/// other version is said on standard output under \p Name and nothing more is read. What \p T
/// holds is of use only when the result is Whole.
StateRead ReadSavedRecords(Serialize &I, const String &Name, Table<String, KeyRec> &T) {
  unsigned int Version = 0;
  I >> Version;
  if (Version == DetailedBreakout::GetCurrentVersion()) {
    ReadTable(I, T);
  } else if (Version == 100) {
    // The older layout has no referrers. For a moment the records are held twice.
    Table<String, OKeyRec> ODataTable(nullptr, 17);
    I >> ODataTable;
    T.Clear();
    const String NoReferrer;
    for (ChainedHashTableIterator<String, OKeyRec> TI = ODataTable.GetStart(); TI; TI++) {
      // The table was emptied and the older keys are unique, so this makes the entry exactly
      // where storing a finished list would, and fills it without copying it again.
      KeyRec &NewList = T[TI.GetKey()];
      NewList.ClearList();
      for (LLLink<OHitRec> *Rec = TI.GetValue().GetHead(); Rec; Rec = Rec->next)
        NewList.AddToTail(HitRec(Rec->Data.P, HitInfo(Rec->Data.S, NoReferrer)));
    }
  } else {
    ReportUnreadableState(Name);
    return StateRead::OtherVersion;
  }
  return I.Good() ? StateRead::Whole : StateRead::Damaged;
}

} // namespace

void DetailedBreakout::LoadState(Serialize &I) {
  ResetState();
  const StateRead Read = ReadSavedRecords(I, Name, DataTable);
  if (Read == StateRead::OtherVersion)
    return;
  // A stream that ends or breaks partway leaves the page empty rather than half loaded. The
  // default stays the page's own empty list whatever the stream held, so every key recorded
  // later starts with its own first access.
  if (Read == StateRead::Damaged)
    ResetState();
  else
    DataTable.SetDefault(KeyRec());
}

int DetailedBreakout::MergeState(Serialize &I) {
  // Read aside, so that a state that cannot be taken in leaves the page as it was.
  Table<String, KeyRec> Read(nullptr, 17);
  if (ReadSavedRecords(I, Name, Read) != StateRead::Whole)
    return 0;
  AddRecords(Read);
  return 1;
}
