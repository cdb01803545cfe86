// The detailed page: identity, construction and reset, recording, the listings and saved state.
#include "DetailedBreakout.h"
#include "BreakoutRenderer.h"
#include "HtmlText.h"
#include "PageFullName.h"
#include "PageState.h"
#include "RangeWriter.h"
#include "SerializeEx.h"
#include "TextHash.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
  Records.Reset();
  Scratch = HitRec();
}

void DetailedBreakout::GetFullName(VarTable &Params, String &fullName, int updateFreq) {
  ComposePageFullName(*this, Params, fullName, updateFreq);
}

// --- Recording -----------------------------------------------------------------------------------

namespace {

/// The slots to reserve for a key that holds \p Count records when its run is full: one more than
/// half of them, up to 16 nodes (1.4 KB), so that a key's records lie in runs that a walk reads in
/// order while the slots reserved and never used stay a few per cent of all (most keys of a small
/// log have one or two records, which get a slot each).
inline size_t RunFor(int Count) { return Count < 30 ? static_cast<size_t>(Count / 2 + 1) : 16; }

} // namespace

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
  // The record's texts share the access's chunks (reference counts, no character copies), and
  // its node goes in the slot after the key's last record.
  void *Slot = Records.After(&KeyRecord, KeyRecord.GetTail(), sizeof(LLLink<HitRec>),
                             RunFor(KeyRecord.GetLength()));
  Scratch.P = A.GetDate();
  Scratch.S.P = Sec;
  Scratch.S.S = Ref;
  LLLink<HitRec> *Node = new (Slot) LLLink<HitRec>(Scratch);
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
  /// key as a text of its own (made from the characters, so that the cell never shares a chunk
  /// with the text it was made from: that text may be a record's, which other threads read).
  template <class MakeFn> const String &Get(const char *Text, int Len, MakeFn Make) {
    if (Len > MaxLength)
      return Long = Make(String(Text, Len));
    Slot &S = Slots[HashTextBytes(Text, static_cast<size_t>(Len)) & (Size - 1)];
    const char *K = S.Key;
    if (!S.Used || S.Key.Length() != Len ||
        (K != Text && std::memcmp(K, Text, static_cast<size_t>(Len)) != 0)) {
      S.Key = String(Text, Len);
      S.Cell = Make(S.Key);
      S.Used = true;
    }
    return S.Cell;
  }
  /// As above for the characters of \p Text.
  template <class MakeFn> const String &Get(const String &Text, MakeFn Make) {
    return Get(static_cast<const char *>(Text), Text.Length(), Make);
  }

private:
  static constexpr int MaxLength = 4096;
  struct Slot {
    String Key, Cell;
    bool Used = false;
  };
  const int Size; ///< A power of two.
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

/// The cell of a directory row: a link to the directory made of the first \p Pos characters at
/// \p F, labelled with its segment, the \p Count characters at \p F + \p Seg (a lone "/" when
/// empty). From \p Memo when one is given.
inline String DirectoryCell(CellMemo *Memo, const char *F, int Pos, int Seg, int Count) {
  auto Make = [&](const String &Path) {
    return HTMLLink(Path, Count > 0 ? String(F + Seg, Count) : String("/"));
  };
  return Memo ? Memo->Get(F, Pos, Make) : Make(String(F, Pos));
}

/// The directory rows of the segments of the URL at \p F between \p Start and \p End, below the
/// directory made of its first \p Start characters: for each segment up to and including its
/// "/", the path so far (up to that "/") gets a row at \p Depth, one deeper for each row,
/// labelled with the segment less its "/" (a lone "/" stays "/"). The segments "http:/" and "/"
/// of a full URL's scheme get no row. Each row goes to \p Rows.Directory(Depth, F, Pos, Seg,
/// Count). Returns the position after the last "/" taken: what follows is not a directory.
template <class RowSink>
int AddDirectoryRows(const char *F, int Start, int End, int Depth, RowSink &Rows) {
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
    Rows.Directory(Depth, F, Pos, Seg, Count);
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

/// A record's URL as the outline reads it.
struct URLParts {
  const char *U;
  int Length;
  int PathLen;     ///< Its directory: up to and including the last "/" (0 without one).
  const char *Top; ///< What follows the last "/" (all of a URL without one; "/" for a
  int TopLen;      ///< one-character URL): the label, but a URL ending in "/" shows "/".
  int Depth;       ///< Its row's depth; the empty text has depth 0.
};

inline URLParts PartsOf(const String &URL) {
  URLParts P;
  P.U = URL;
  P.Length = URL.Length();
  P.PathLen = URL.strrchr('/', -1) + 1;
  P.Top = P.Length == 1 ? "/" : P.U + P.PathLen;
  P.TopLen = P.Length == 1 ? 1 : P.Length - P.PathLen;
  P.Depth = BreakoutRenderer::CalculateURLDepth(URL);
  return P;
}

/// Where the outline walk of one key stands between two records: the directory of the access
/// row last added (cut back since) and the label of the previous access, as characters of those
/// records' URLs (records outlive the walk), and the depth at which directory rows open below it.
struct OutlineWalk {
  const char *OP = "";
  int OldLen = 0;
  int OldDepth = 0;
  const char *OldTop = "";
  int OldTopLen = 0;
};

/// The walk after the record \p Rec, when the directory changed at \p Rec: then nothing before
/// it counts.
inline OutlineWalk WalkAfter(const HitRec &Rec) {
  const URLParts P = PartsOf(Rec.S.P);
  OutlineWalk W;
  W.OP = P.U;
  W.OldLen = P.PathLen;
  W.OldDepth = P.Depth;
  W.OldTop = P.Top;
  W.OldTopLen = P.TopLen;
  return W;
}

/// Whether the walk's directory changes at the record of \p N: its directory differs from that
/// of the record before (for the first record, from the empty one).
inline bool DirectoryChangesAt(const LLLink<HitRec> *N) {
  const String &URL = N->Data.S.P;
  const int PathLen = URL.strrchr('/', -1) + 1;
  if (!N->prev)
    return PathLen != 0;
  const String &Before = N->prev->Data.S.P;
  return PathLen != Before.strrchr('/', -1) + 1 ||
         std::memcmp(URL, Before, static_cast<size_t>(PathLen)) != 0;
}

/// Walks the outline of one key over the records from \p From up to \p To (null: the end), from
/// the state \p W, which it leaves as it stands after them: for each record, in recorded order, the
/// directory rows that the records before it have not opened, then its access row. The rows go
/// to \p Rows: Directory(Depth, F, Pos, Seg, Count) as AddDirectoryRows makes them, and
/// Access(Depth, Rec, Parts). Reads the records only; one pass, a few searches per record.
template <class RowSink>
void WalkOutline(const LLLink<HitRec> *From, const LLLink<HitRec> *To, OutlineWalk &W,
                 RowSink &Rows) {
  for (const LLLink<HitRec> *N = From; N != To; N = N->next) {
    // The records lie wherever they were made: the next ones are asked for while this one is
    // worked on.
    if (const LLLink<HitRec> *Next = N->next) {
      Prefetch(Next->next);
      Prefetch(static_cast<const char *>(Next->Data.S.P));
      Prefetch(static_cast<const char *>(Next->Data.S.S));
    }
    const HitRec &Rec = N->Data;
    const URLParts P = PartsOf(Rec.S.P);
    const char *U = P.U;
    const int PathLen = P.PathLen;
    const int Depth = P.Depth;

    if (PathLen != W.OldLen || std::memcmp(U, W.OP, static_cast<size_t>(PathLen)) != 0) {
      // Cut back: climb from the previous directory until it is an ancestor of this one, one
      // level less for each directory left. Keep is the length the old directory is cut to.
      int Keep = W.OldLen;
      bool Begins = BeginsWith(U, PathLen, W.OP, Keep);
      if (!Begins) {
        int IDX = LastSlashAtOrBefore(W.OP, W.OldLen - 2 >= 0 ? W.OldLen - 2 : W.OldLen - 1);
        while (IDX != -1 && !Begins) {
          Keep = IDX + 1;
          --W.OldDepth;
          Begins = BeginsWith(U, PathLen, W.OP, Keep);
          IDX = IDX > 0 ? LastSlashAtOrBefore(W.OP, IDX - 1) : -1;
        }
      }
      // When the cut-back ran out of slashes without reaching a directory that both paths
      // share (full URLs and plain paths mixed under one key), nothing drawn so far stands
      // above this access: it opens as the first access of a key does, from the top.
      int PrevTopLen = W.OldTopLen;
      if (!Begins) {
        Keep = 0;
        W.OldDepth = 0;
        PrevTopLen = 0;
      }
      // Open: the directories that this path adds below the cut-back one (the remainder T of
      // the path, handed to the directory rows as characters of the URL itself). Whether they
      // are opened follows OldDepth, the depth of the access row last added less one per
      // directory left; where they stand follows the directory they open below, one level
      // under its row (after a directory URL, whose row stands level with its directory's,
      // OldDepth is one short of that).
      if (W.OldDepth < Depth) {
        const char *Rest = U + Keep;
        const int RestLen = PathLen - Keep;
        // A single segment equal to the previous label is already shown by that access's row.
        const bool SameAsLabel = RestLen == PrevTopLen + 1 && Rest[RestLen - 1] == '/' &&
                                 std::memcmp(Rest, W.OldTop, static_cast<size_t>(PrevTopLen)) == 0;
        if (!SameAsLabel)
          AddDirectoryRows(U, Keep, PathLen, DepthBelow(U, Keep), Rows);
      }
      W.OP = U;
      W.OldLen = PathLen;
      W.OldDepth = Depth;
    }

    Rows.Access(Depth, Rec, P);
    W.OldTop = P.Top;
    W.OldTopLen = P.TopLen;
  }
}

/// Rows of an outline made with their cells, into a flat tree: the cells from the memos (the
/// URL's link, the date written with the memos' date format and spaces as "&nbsp;", and the
/// referrer when \p ShowReferrer is 1). Without memos, for directory rows only.
struct CellRows {
  OutlineCells *Memo;
  int ShowReferrer;
  FlatBreakoutTree &Rows;

  void Directory(int Depth, const char *F, int Pos, int Seg, int Count) {
    Rows.AddRow(Depth);
    Rows.AddCell(DirectoryCell(Memo ? &Memo->Dirs : nullptr, F, Pos, Seg, Count));
  }
  void Access(int Depth, const HitRec &Rec, const URLParts &P) {
    Rows.AddRow(Depth);
    Rows.AddCell(Memo->URLs.Get(P.U, P.Length, [&](const String &Own) {
      // A directory's URL has nothing after its last "/": its row shows "/", so that it can be
      // clicked like any other.
      if (P.TopLen == 0 && P.Length > 0)
        return HTMLLink(Own, String("/"));
      return HTMLLink(Own, P.Top == P.U && P.TopLen == P.Length ? Own : String(P.Top, P.TopLen));
    }));
    Rows.AddCell(Memo->Dates.Get(Rec.P));
    if (ShowReferrer)
      Rows.AddCell(Memo->Referrers.Get(
          Rec.S.S, [](const String &Own) { return Own.Length() ? HTMLLink(Own, Own) : String(); }));
  }
};

/// Rows of an outline as their depths alone.
struct DepthRows {
  std::vector<int> &Depths;
  void Directory(int Depth, const char *, int, int, int) { Depths.push_back(Depth); }
  void Access(int Depth, const HitRec &, const URLParts &) { Depths.push_back(Depth); }
};

/// Appends to \p Rows the outline of one key, with its cells.
void OutlineRowsOf(const KeyRec &Records, int ShowReferrer, OutlineCells &Memo,
                   FlatBreakoutTree &Rows) {
  OutlineWalk W;
  CellRows Sink{&Memo, ShowReferrer, Rows};
  WalkOutline(Records.GetHead(), nullptr, W, Sink);
}

} // namespace

void DetailedBreakout::AddExplodedDirectories(
    String Path, String &T, int Depth, LinkedList<DataPair<int, LinkedList<String>>> &TheTree) {
  const int Start = Path.Length();
  const String Full = Path + T;
  FlatBreakoutTree Rows;
  CellRows Sink{nullptr, 0, Rows};
  const int Pos =
      AddDirectoryRows(static_cast<const char *>(Full), Start, Full.Length(), Depth, Sink);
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

/// The flat listing reaches the stream in writes of at least this many bytes (the last one
/// excepted).
constexpr size_t FlatWriteBytes = size_t(1) << 16;

/// Collects output in large pieces so that the stream sees one write per 64 KiB.
class OutputBuffer {
public:
  explicit OutputBuffer(ostream &O) : O(O) { Buf.reserve(FlatWriteBytes + 4096); }
  ~OutputBuffer() { Flush(); }
  void Put(const char *S, size_t N) {
    Buf.append(S, N);
    if (Buf.size() >= FlatWriteBytes)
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
  ostream &O;
  std::string Buf;
};

/// The key escaped, made from its characters: a text of the caller's own, never sharing the
/// record's chunk (which other threads of the report may be reading).
inline String EscapedKey(const String &Key) {
  return HTMLEscape(String(static_cast<const char *>(Key), Key.Length()));
}

/// The memos of a flat listing.
struct FlatCells {
  FlatCells(const char *DateFormat, size_t Records)
      : URLs(Records), Referrers(Records), Dates(DateFormat, false, Records) {}
  CellMemo URLs, Referrers;
  DateMemo Dates;
};

/// The heading row of a key of the flat listing, to \p B (anything with the Put members of
/// OutputBuffer).
template <class Sink> void FlatHeading(const KeyEntry &E, Sink &B) {
  const String K = EscapedKey(E.P);
  B.Put("<TR><TD colspan=3><br><a name='");
  B.Put(K);
  B.Put("'><font size=+1><b>");
  B.Put(K);
  B.Put("</b></font></td></tr>");
}

/// The row of one record of the flat listing.
template <class Sink> void FlatRow(const HitRec &Rec, FlatCells &Cells, Sink &B) {
  B.Put("<td width=30> </td><td>");
  B.Put(Cells.URLs.Get(Rec.S.P, [](const String &Own) { return HTMLLink(Own, Own); }));
  B.Put("</td><td align=right>");
  B.Put(Cells.Dates.Get(Rec.P));
  B.Put("</td><td align=left>");
  B.Put(Cells.Referrers.Get(Rec.S.S, [](const String &Own) { return HTMLEscape(Own); }));
  B.Put("</td></tr>\n");
}

/// One key of the flat listing: its heading row, then a row per record.
template <class Sink> void FlatKey(const KeyEntry &E, FlatCells &Cells, Sink &B) {
  FlatHeading(E, B);
  for (LLLink<HitRec> *N = E.S.GetHead(); N; N = N->next)
    FlatRow(N->Data, Cells, B);
}

/// A key whose records are many, cut into parts that several threads draw at once. Where each
/// part begins is found first, for all such keys at once, one key per thread (Plan). An outline
/// part begins only after a record at which the walk's directory changed (so the walk's state
/// there is that record's alone), and the outline is drawn in two rounds: every part first walks
/// its records for the depths of its rows, from which one pass over the key gives every row's
/// sibling answer and the connector state where each part begins; then every part draws its rows.
class SplitKey {
public:
  SplitKey(const KeyEntry &E, size_t Parts, size_t PartRecords)
      : E(E), Parts(Parts), PartRecords(PartRecords), Start(Parts + 1, nullptr), Walk(Parts),
        Depths(Parts) {}

  const KeyEntry &E;
  const size_t Parts;
  const size_t PartRecords;

  /// Finds where each part begins: PartRecords records after the one before in the flat
  /// listing; in the outline at the first record after those whose directory changes at the
  /// record before it, a little later when need be (or never: then the part before takes the
  /// rest of the key, and the parts after it are empty).
  void Plan(bool Outline) {
    const LLLink<HitRec> *N = E.S.GetHead();
    Start[0] = N;
    for (size_t P = 1; P < Parts && N; ++P) {
      for (size_t I = 0; N && I < PartRecords; ++I)
        N = N->next;
      if (Outline)
        for (size_t I = 0; N && !DirectoryChangesAt(N->prev); ++I)
          N = I < 4 * PartRecords ? N->next : nullptr;
      Start[P] = N;
      if (N)
        Walk[P] = WalkAfter(N->prev->Data);
    }
  }

  /// Where part \p Part begins (null when it is empty), the walk's state there, and the record
  /// after its last (null: the end of the key).
  const LLLink<HitRec> *StartOf(size_t Part) const { return Start[Part]; }
  const OutlineWalk &WalkAt(size_t Part) const { return Walk[Part]; }
  const LLLink<HitRec> *EndOf(size_t Part) const { return Start[Part + 1]; }
  /// Whether part \p Part draws the end of the key's table: it is the last with records.
  bool EndsTable(size_t Part) const { return Part + 1 == Parts || !Start[Part + 1]; }

  /// The depths of the rows of part \p Part, walked.
  void Walked(size_t Part, std::vector<int> &&D) {
    std::lock_guard<std::mutex> L(M);
    Depths[Part] = std::move(D);
    ++NumWalked;
    Ready.notify_all();
  }

  /// Waits until every part is walked; then, once for the key, every row's sibling answer and
  /// the connector state at each part's start. Part \p Part's answers begin at \p Sibling, and
  /// \p Continuation receives the state where it begins.
  void Answers(size_t Part, RangeOut &Out, const char *&Sibling, int *Continuation) {
    {
      std::unique_lock<std::mutex> L(M);
      WaitFor(L, Out, [&] { return NumWalked == Parts; });
    }
    std::call_once(Answered, [this] { Answer(); });
    Sibling = Siblings.data() + FirstRow[Part];
    std::memset(Continuation, 0, sizeof(int) * BreakoutRenderer::MaxDepth);
    std::copy_n(States.data() + Part * Levels, Levels, Continuation);
  }
  /// The rows part \p Part has, once walked.
  size_t RowsOf(size_t Part) const { return FirstRow[Part + 1] - FirstRow[Part]; }

private:
  /// Waits for \p Done, asking now and then whether the building is to stop (a part that
  /// failed before saying what this one waits for is never coming).
  template <class Pred> void WaitFor(std::unique_lock<std::mutex> &L, RangeOut &Out, Pred Done) {
    while (!Done()) {
      if (Ready.wait_for(L, std::chrono::milliseconds(20), Done))
        return;
      L.unlock();
      Out.StopIfAsked();
      L.lock();
    }
  }

  void Answer() {
    std::vector<int> All;
    FirstRow.assign(1, 0);
    for (std::vector<int> &D : Depths) {
      All.insert(All.end(), D.begin(), D.end());
      FirstRow.push_back(All.size());
      std::vector<int>().swap(D);
    }
    BreakoutRenderer::SiblingAnswers(All.data(), All.size(), Siblings);
    int Deepest = 0;
    for (int D : All)
      Deepest = std::max(Deepest, D);
    Levels = static_cast<size_t>(std::min(Deepest, BreakoutRenderer::MaxDepth));
    std::vector<int> State(BreakoutRenderer::MaxDepth, 0);
    States.resize(Parts * Levels);
    for (size_t P = 0; P < Parts; ++P) {
      std::copy(State.begin(), State.begin() + static_cast<long>(Levels),
                States.begin() + static_cast<long>(P * Levels));
      BreakoutRenderer::AdvanceContinuation(State.data(), All.data() + FirstRow[P],
                                            Siblings.data() + FirstRow[P], RowsOf(P));
    }
  }

  std::mutex M;
  std::condition_variable Ready;
  std::vector<const LLLink<HitRec> *> Start; ///< Each part's first record, then null.
  std::vector<OutlineWalk> Walk;
  std::vector<std::vector<int>> Depths;
  size_t NumWalked = 0;
  std::once_flag Answered;
  std::vector<char> Siblings;
  std::vector<size_t> FirstRow; ///< Each part's first row in the key, then the key's rows.
  size_t Levels = 0;            ///< Connector entries a row of the key can read.
  std::vector<int> States;      ///< Levels entries per part: the state where it begins.
};

/// One range of the listing: whole keys, or one part of a split key (for the outline, its walk
/// for the depths or its drawing).
struct ListingRange {
  size_t From = 0, To = 0; ///< Whole keys: Entries[From, To).
  SplitKey *Split = nullptr;
  size_t Part = 0;
  bool Draw = true;
};

/// The outline listing's keys, one table each, written to one stream through one renderer, and
/// the parts of split keys. Everything it holds is its own, made on the thread that makes it.
class OutlineKeys {
public:
  OutlineKeys(ostream &O, const VarTable &Params, const PluginDesc &Descriptor, int ShowReferrer,
              const char *DateFormat, size_t Records)
      : O(O), Renderer(O, Params, Descriptor), ShowReferrer(ShowReferrer),
        Memo(DateFormat, Records) {
    Caption.AddToTail(String()); // replaced by each key's caption
    Caption.AddToTail(String("Time:"));
    if (ShowReferrer)
      Caption.AddToTail(String("Referrer:"));
    ColumnSettings.AddToTail(String());
    ColumnSettings.AddToTail(String("align=center"));
    ColumnSettings.AddToTail(String("align=left"));
  }

  BreakoutRenderer &GetRenderer() { return Renderer; }

  /// The key's table, then "<p>\n". Only one key's rows are held at once, in storage that is
  /// reused from key to key.
  void Write(const KeyEntry &E) {
    CaptionOf(E);
    OutlineRowsOf(E.S, ShowReferrer, Memo, Rows);
    Renderer.OutputBreakout(Caption, Rows, ColumnSettings);
    Rows.Clear();
    WriteLiteral(O, "<p>\n");
  }

  /// Part \p Part of split key \p K: its walk for the depths of its rows, or (\p Draw) its rows
  /// drawn, with the table's head before the first part and its end (then "<p>\n") after the
  /// last, to \p Out, whose stream is this one's.
  void WritePart(SplitKey &K, size_t Part, bool Draw, RangeOut &Out) {
    const LLLink<HitRec> *From = K.StartOf(Part);
    OutlineWalk W = K.WalkAt(Part);
    if (!Draw) {
      std::vector<int> Depths;
      DepthRows Sink{Depths};
      WalkOutline(From, K.EndOf(Part), W, Sink);
      K.Walked(Part, std::move(Depths));
      return;
    }
    if (!From)
      return;
    const char *Sibling;
    K.Answers(Part, Out, Sibling, Continuation);
    CellRows Sink{&Memo, ShowReferrer, Rows};
    WalkOutline(From, K.EndOf(Part), W, Sink);
    assert(Rows.NumRows() == K.RowsOf(Part) && "Both rounds walk the same rows");
    if (Part == 0) {
      CaptionOf(K.E);
      Renderer.OutputHead(Caption, ColumnSettings, Out);
    }
    Renderer.OutputRows(Rows, Sibling, Continuation, ColumnSettings, Out);
    Rows.Clear();
    if (K.EndsTable(Part)) {
      Renderer.OutputEnd(Out);
      WriteLiteral(O, "<p>\n");
    }
  }

private:
  void CaptionOf(const KeyEntry &E) {
    const String K = EscapedKey(E.P);
    Caption.RemoveHead();
    Caption.AddToHead(String("<a name='") + K + String("'>") + K + String(":"));
  }
  ostream &O;
  BreakoutRenderer Renderer;
  const int ShowReferrer;
  LinkedList<String> Caption, ColumnSettings;
  OutlineCells Memo;
  FlatBreakoutTree Rows;
  int Continuation[BreakoutRenderer::MaxDepth];
};

/// Part \p Part of split key \p K in the flat listing, to \p Out: the key's heading before the
/// first part, then the part's rows.
void FlatPart(const SplitKey &K, size_t Part, FlatCells &Cells, RangeOut &Out) {
  const LLLink<HitRec> *From = K.StartOf(Part), *To = K.EndOf(Part);
  if (From && Part == 0)
    FlatHeading(K.E, Out);
  for (const LLLink<HitRec> *N = From; N != To; N = N->next)
    FlatRow(N->Data, Cells, Out);
}

/// Records a range of keys holds by default before the next range begins: a range's HTML is
/// then a few hundred KiB, many ranges keep every thread busy, and one takes little memory while
/// it waits for its turn. A key of more than SplitRanges times as many is cut into parts of
/// about that many.
constexpr size_t DefaultRangeRecords = 1024;
constexpr size_t SplitRanges = 4;

/// The ranges of \p Entries: keys together until they hold about \p RangeRecords records (a key
/// counting one more for its heading), a key of many more records cut into parts (\p Outline:
/// each part twice, walked then drawn), whose SplitKey goes to \p Splits.
std::vector<ListingRange> RangesOf(const std::vector<const KeyEntry *> &Entries,
                                   size_t RangeRecords, bool Outline,
                                   std::vector<std::unique_ptr<SplitKey>> &Splits) {
  std::vector<ListingRange> Ranges;
  size_t From = 0, Held = 0;
  auto Close = [&](size_t To) {
    if (To > From) {
      ListingRange R;
      R.From = From;
      R.To = To;
      Ranges.push_back(R);
    }
    From = To;
    Held = 0;
  };
  for (size_t I = 0; I < Entries.size(); ++I) {
    const size_t Records = static_cast<size_t>(Entries[I]->S.GetLength());
    if (Records > SplitRanges * RangeRecords) {
      Close(I);
      const size_t Parts = (Records + RangeRecords - 1) / RangeRecords;
      Splits.emplace_back(new SplitKey(*Entries[I], Parts, RangeRecords));
      for (int Round = Outline ? 0 : 1; Round < 2; ++Round)
        for (size_t P = 0; P < Parts; ++P) {
          ListingRange R;
          R.Split = Splits.back().get();
          R.Part = P;
          R.Draw = Round == 1;
          Ranges.push_back(R);
        }
      From = I + 1;
      continue;
    }
    Held += Records + 1;
    if (Held >= RangeRecords)
      Close(I + 1);
  }
  Close(Entries.size());
  return Ranges;
}

/// The records that the memos of each thread of a report are made for (so 1024 slots): small
/// enough to stay in the caches of a core, large enough for the texts that keep coming back.
constexpr size_t ThreadMemoRecords = 1024;

/// Threads for a report: one per core.
int ReportCores() {
  const unsigned N = std::thread::hardware_concurrency();
  return N == 0 ? 1 : static_cast<int>(std::min(N, 64u));
}

} // namespace

void DetailedBreakout::SetReportThreads(int Threads, int RangeRecords) {
  ReportThreads = Threads < 0 ? 0 : Threads;
  ReportRangeRecords = RangeRecords < 0 ? 0 : RangeRecords;
}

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
  size_t Records = 0;
  for (const KeyEntry *E : Entries)
    Records += static_cast<size_t>(E->S.GetLength());
  // A key field that is itself the URL has no directories to outline.
  const bool Flat = !ModeOutLine || DominateKey == 5;

  // Ranges of keys, and parts of keys with many records, built on several threads at once and
  // written in key order with the writes that one thread would make. The records are only read
  // there, through const references and their characters; every text a thread makes is made
  // from characters and stays its own.
  const int Threads = ReportThreads ? ReportThreads : ReportCores();
  std::vector<std::unique_ptr<SplitKey>> Splits;
  const std::vector<ListingRange> Ranges =
      Threads > 1 ? RangesOf(Entries,
                             ReportRangeRecords ? static_cast<size_t>(ReportRangeRecords)
                                                : DefaultRangeRecords,
                             !Flat, Splits)
                  : std::vector<ListingRange>();
  // Each thread keeps memos of its own, smaller ones: a thread's ranges are a share of the keys,
  // and the memos of all threads together stay near the size of one listing's.
  const size_t ThreadMemo = std::min(Records, ThreadMemoRecords);
  // Where the parts of the keys that are cut begin: each key's list walked once, the keys on
  // every thread at once.
  ForEachOnThreads(Splits.size(), Threads, [&](size_t I) { Splits[I]->Plan(!Flat); });
  if (Ranges.size() > 1) {
    if (Flat) {
      static const char Lead[] = "<table border=0>", Tail[] = "</table>\n";
      RangePieces How;
      How.GatherBytes = FlatWriteBytes;
      How.Lead = Lead;
      How.LeadBytes = sizeof Lead - 1;
      How.Tail = Tail;
      How.TailBytes = sizeof Tail - 1;
      if (WriteRangesInOrder(O, Ranges.size(), Threads, How, [&](RangeOut &Out) {
            auto Cells = std::make_shared<FlatCells>(DateFormat, ThreadMemo);
            return [Cells, &Out, &Ranges, &Entries](size_t I) {
              const ListingRange &R = Ranges[I];
              if (R.Split)
                FlatPart(*R.Split, R.Part, *Cells, Out);
              else
                for (size_t K = R.From; K < R.To; ++K)
                  FlatKey(*Entries[K], *Cells, Out);
            };
          }))
        return;
    } else {
      // The image base is read here, once: the threads' renderers take it from this one.
      BreakoutRenderer Base(O, Params, Descriptor);
      Base.FixImageBase();
      RangePieces How;
      How.GatherBytes = BreakoutRenderer::WriteBytes;
      if (WriteRangesInOrder(O, Ranges.size(), Threads, How, [&](RangeOut &Out) {
            auto Keys = std::make_shared<OutlineKeys>(Out.Stream(), Params, Descriptor,
                                                      ShowReferrer, DateFormat, ThreadMemo);
            Keys->GetRenderer().UseImageBaseOf(Base);
            return [Keys, &Out, &Ranges, &Entries](size_t I) {
              const ListingRange &R = Ranges[I];
              if (R.Split)
                Keys->WritePart(*R.Split, R.Part, R.Draw, Out);
              else
                for (size_t K = R.From; K < R.To; ++K)
                  Keys->Write(*Entries[K]);
            };
          }))
        return;
    }
    // No thread could be started: the listing is written here.
  }

  if (Flat) {
    OutputBuffer B(O);
    FlatCells Cells(DateFormat, Records);
    B.Put("<table border=0>");
    for (const KeyEntry *E : Entries)
      FlatKey(*E, Cells, B);
    B.Put("</table>\n");
    return;
  }
  OutlineKeys Keys(O, Params, Descriptor, ShowReferrer, DateFormat, Records);
  for (const KeyEntry *E : Entries)
    Keys.Write(*E);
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

/// Bytes of the stream that one record takes at the least: its date and two back-references.
constexpr size_t MinRecordBytes = 16;

/// Reads one key's records as the stream operator of a list does (the count, then each record
/// while the stream is good), each record read into \p Work and then copied into a node of its
/// own, whose memory is only written. The nodes come from \p Arena, one run for the key as far as
/// the stream can hold its records.
void ReadRecords(Serialize &I, KeyRec &Records, RecordArena &Arena, HitRec &Work) {
  Records.ClearList();
  int Length = 0;
  I >> Length;
  for (int i = 0; i < Length && I.Good(); ++i) {
    I >> Work;
    if (!I.Good())
      break;
    const size_t Left = static_cast<size_t>(Length - i);
    const size_t Fits = I.Remaining() / MinRecordBytes + 1;
    Records.AddToTail(new (Arena.After(&Records, Records.GetTail(), sizeof(LLLink<HitRec>),
                                       Left < Fits ? Left : Fits)) LLLink<HitRec>(Work));
  }
}

/// Reads the table of records as the stream operator of a table does: the default when one was
/// written, then every key with its records, each stored as SetElementTo stores it (so the table
/// grows and orders its entries exactly so). The records are read once and then moved into the
/// table's own list, never copied.
void ReadTable(Serialize &I, Table<String, KeyRec> &T, RecordArena &Arena) {
  T.Clear();
  HitRec Work;
  int DefaultSet = 0;
  I >> DefaultSet;
  if (DefaultSet) {
    KeyRec Default;
    ReadRecords(I, Default, Arena, Work);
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
    ReadRecords(I, Value, Arena, Work);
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
/// holds is of use only when the result is Whole. The records' nodes come from \p Records.
StateRead ReadSavedRecords(Serialize &I, const String &Name, Table<String, KeyRec> &T,
                           RecordArena &Records) {
  unsigned int Version = 0;
  I >> Version;
  if (Version == DetailedBreakout::GetCurrentVersion()) {
    ReadTable(I, T, Records);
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
      const OKeyRec &Old = TI.GetValue();
      int Left = Old.GetLength();
      for (LLLink<OHitRec> *Rec = Old.GetHead(); Rec; Rec = Rec->next, --Left)
        NewList.AddToTail(
            new (Records.After(&NewList, NewList.GetTail(), sizeof(LLLink<HitRec>),
                               static_cast<size_t>(Left)))
                LLLink<HitRec>(HitRec(Rec->Data.P, HitInfo(Rec->Data.S, NoReferrer))));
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
  const StateRead Read = ReadSavedRecords(I, Name, DataTable, Records);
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
  if (ReadSavedRecords(I, Name, Read, Records) != StateRead::Whole)
    return 0;
  AddRecords(Read);
  return 1;
}
