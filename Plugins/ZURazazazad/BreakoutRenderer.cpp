// Writes breakout trees as HTML tree tables and gives URLs their depth in such a tree.
#include "BreakoutRenderer.h"
#include "HtmlText.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// Once the pending HTML passes this many bytes it is handed to the stream, so a large table is
/// written in a few big pieces and never held whole in memory.
constexpr size_t FlushBytes = BreakoutRenderer::WriteBytes;

} // namespace

/// The renderer's storage: the pending HTML, written through a cursor into room that was made
/// for a whole row at once, and the sibling answers of the rows of one table.
struct BreakoutRenderer::Buffers {
  std::unique_ptr<char[]> Data;
  size_t Size = 0;
  size_t Capacity = 0;
  std::vector<char> Sibling;
  std::vector<int> Later; ///< The backward pass's stack of depths.
  bool BaseFixed = false;
  std::string Base; ///< The image base, escaped, once fixed.

  /// At least \p N free bytes after the pending ones; returns where they start.
  char *Room(size_t N) {
    if (Capacity - Size < N) {
      size_t NewCapacity = Capacity ? Capacity : FlushBytes + 4096;
      while (NewCapacity - Size < N)
        NewCapacity *= 2;
      std::unique_ptr<char[]> NewData(new char[NewCapacity]);
      if (Size)
        std::memcpy(NewData.get(), Data.get(), Size);
      Data = std::move(NewData);
      Capacity = NewCapacity;
    }
    return Data.get() + Size;
  }
  void Advance(char *End) { Size = static_cast<size_t>(End - Data.get()); }
};

namespace {

inline char *Put(char *P, const char *S, size_t N) {
  std::memcpy(P, S, N);
  return P + N;
}
inline char *Put(char *P, const String &S) {
  return Put(P, static_cast<const char *>(S), static_cast<size_t>(S.Length()));
}
inline char *Put(char *P, const std::string &S) { return Put(P, S.data(), S.size()); }
template <size_t N> inline char *Put(char *P, const char (&Lit)[N]) { return Put(P, Lit, N - 1); }

} // namespace

BreakoutRenderer::BreakoutRenderer(ostream &O, const VarTable &Params, const PluginDesc &Descriptor)
    : O(O), Params(Params), Descriptor(Descriptor), Buf(new Buffers) {}

BreakoutRenderer::~BreakoutRenderer() {}

std::string BreakoutRenderer::ImageBase() const {
  // The "ImageURL" setting when the table holds one (a null value counts as absent), else the
  // descriptor's source URL.
  String ThemeURL(Descriptor.PluginSourceURL);
  const CSString ImageKey("ImageURL");
  if (Params.InTable(ImageKey))
    if (const VTExp *V = Params[ImageKey])
      ThemeURL = V->GetStringValue();
  // The base goes inside quoted src attributes: escaped, so that a setting holding a quote
  // cannot end the attribute and add one of its own.
  ThemeURL = HTMLEscape(ThemeURL);
  return std::string(static_cast<const char *>(ThemeURL), static_cast<size_t>(ThemeURL.Length()));
}

void BreakoutRenderer::FixImageBase() {
  Buf->Base = ImageBase();
  Buf->BaseFixed = true;
}

void BreakoutRenderer::UseImageBaseOf(const BreakoutRenderer &Other) {
  assert(Other.Buf->BaseFixed && "The other renderer's image base must be fixed first");
  Buf->Base = Other.Buf->Base;
  Buf->BaseFixed = true;
}

void FlatBreakoutTree::AppendTo(BreakoutTree &Tree) const {
  for (size_t R = 0; R < NumRows(); ++R) {
    Tree.AddToTail(BreakoutRow(Depth(R), LinkedList<String>()));
    LinkedList<String> &Into = Tree.GetTail()->Data.S;
    size_t N;
    const String *C = CellsOf(R, N);
    for (size_t K = 0; K < N; ++K)
      Into.AddToTail(C[K]);
  }
}

void BreakoutRenderer::OutputBreakout(const LinkedList<String> &Header, const BreakoutTree &TheTree,
                                      const LinkedList<String> &ColSettings) const {
  FlatBreakoutTree Flat;
  for (LLLink<BreakoutRow> *Row = TheTree.GetHead(); Row; Row = Row->next) {
    Flat.AddRow(Row->Data.P);
    for (LLLink<String> *Cell = Row->Data.S.GetHead(); Cell; Cell = Cell->next)
      Flat.AddCell(Cell->Data);
  }
  OutputBreakout(Header, Flat, ColSettings);
}

namespace {

/// What every row of one table is drawn with: the column settings by index (a caption or cell
/// beyond them gets an empty setting instead of reading past the list) and the four connector
/// images, made once per table.
struct TableStyle {
  TableStyle(const LinkedList<String> &ColSettings, const std::string &Base)
      : TImg("<img src='" + Base + "/T.gif' align=top alt='|-'> "),
        LImg("<img src='" + Base + "/L.gif' align=top alt='`-'> "),
        BImg("<img src='" + Base + "/B.gif' align=top alt='|&nbsp;'>"),
        EImg("<img src='" + Base + "/E.gif' align=top alt='&nbsp;&nbsp;'>") {
    Cols.reserve(static_cast<size_t>(ColSettings.GetLength()));
    for (LLLink<String> *N = ColSettings.GetHead(); N; N = N->next)
      Cols.push_back(&N->Data);
    MaxImg = std::max(std::max(TImg.size(), LImg.size()), std::max(BImg.size(), EImg.size()));
  }
  const String &Col(size_t k) const { return k < Cols.size() ? *Cols[k] : NoSetting; }

  std::vector<const String *> Cols;
  const String NoSetting;
  const std::string TImg, LImg, BImg, EImg;
  size_t MaxImg;
};

/// The table's opening tag, its caption row (when \p Header is not empty) and its separator row.
std::string HeadOf(const LinkedList<String> &Header, const TableStyle &S, const std::string &Base) {
  std::string Head = "<table cellspacing=0 cellpadding=0 border=0>\n";
  if (Header.GetLength() > 0) {
    int k = 0;
    for (LLLink<String> *H = Header.GetHead(); H; H = H->next, ++k) {
      const String &C = S.Col(static_cast<size_t>(k));
      if (k == 0) {
        Head += "<tr>\n  <TD valign=center ";
        Head.append(static_cast<const char *>(C), static_cast<size_t>(C.Length()));
        Head += "><b>";
      } else {
        Head += "  <TD widht=5></TD><TD ";
        Head.append(static_cast<const char *>(C), static_cast<size_t>(C.Length()));
        Head += "><b>";
      }
      Head.append(static_cast<const char *>(H->Data), static_cast<size_t>(H->Data.Length()));
      Head += k == 0 ? "</b></TD>\n" : "</b></td>\n";
    }
    Head += "</tr>\n";
  }
  Head += "<tr>\n  <td colspan=";
  Head += std::to_string(2 * static_cast<int>(S.Cols.size()) - 1);
  Head += " bgcolor=#000000><img src='";
  Head += Base;
  Head += "/clear.gif' width=1 height=1 "
          "alt='------------------------------------------'></TD>\n</tr>\n";
  return Head;
}

const char RowOpen[] = "<tr>\n  <td valign=center ";
const char CellGap[] = "  <TD WIDTH=5></TD>\n  <TD ";
const char TableEnd[] = "</table>\n";

/// A row deeper than MaxDepth levels is clamped: it draws the connectors of its first MaxDepth-1
/// ancestor levels and then its own connector (whose sibling test still uses the row's true
/// depth); the levels in between are not drawn, so Continuation is never indexed past its end.
inline int DrawnLevels(int Depth) {
  return Depth < BreakoutRenderer::MaxDepth ? Depth : BreakoutRenderer::MaxDepth;
}

/// Room enough for a row of depth \p Depth with these cells.
size_t RowRoom(const TableStyle &S, int Depth, const String *Cells, size_t NumCells) {
  const int Drawn = DrawnLevels(Depth);
  size_t Need = sizeof RowOpen + static_cast<size_t>(S.Col(0).Length()) + 8 +
                (Drawn > 0 ? static_cast<size_t>(Drawn) * S.MaxImg : 0) + 16;
  for (size_t k = 0; k < NumCells; ++k)
    Need += static_cast<size_t>(Cells[k].Length()) + static_cast<size_t>(S.Col(k).Length()) +
            sizeof CellGap + 16;
  return Need;
}

/// Draws one row at \p P (with room for it); \p Sibling answers its sibling test, \p Continuation
/// is the connector state, which the row updates. Returns the end of the row.
char *DrawRow(char *P, const TableStyle &S, int Depth, bool Sibling, int *Continuation,
              const String *Cells, size_t NumCells) {
  const int Drawn = DrawnLevels(Depth);
  P = Put(P, RowOpen);
  P = Put(P, S.Col(0));
  *P++ = '>';
  for (int i = 0; i < Drawn; ++i) {
    if (i == Drawn - 1) {
      Continuation[i] = Sibling ? 1 : 0;
      P = Put(P, Continuation[i] == 1 ? S.TImg : S.LImg);
    } else {
      P = Put(P, Continuation[i] ? S.BImg : S.EImg);
    }
  }
  if (NumCells)
    P = Put(P, Cells[0]);
  P = Put(P, "</TD>\n");
  for (size_t k = 1; k < NumCells; ++k) {
    P = Put(P, CellGap);
    P = Put(P, S.Col(k));
    *P++ = '>';
    P = Put(P, Cells[k]);
    P = Put(P, "</td>\n");
  }
  return Put(P, "</tr>\n");
}

/// Whether each of \p N rows, of depths Depth(0), Depth(1), ..., has a later sibling: the first
/// later row at its depth or above is at its depth. Backward, a stack (\p Later) of the depths of
/// later rows, from which every row deeper than the current one goes: no row before it can reach
/// past it to them.
template <class DepthFn>
void Siblings(size_t N, DepthFn Depth, std::vector<char> &Sibling, std::vector<int> &Later) {
  Sibling.resize(N);
  Later.clear();
  for (size_t R = N; R-- > 0;) {
    const int D = Depth(R);
    while (!Later.empty() && Later.back() > D)
      Later.pop_back();
    Sibling[R] = !Later.empty() && Later.back() == D;
    Later.push_back(D);
  }
}

} // namespace

void BreakoutRenderer::OutputBreakout(const LinkedList<String> &Header,
                                      const FlatBreakoutTree &TheTree,
                                      const LinkedList<String> &ColSettings) const {
  Buffers &B = *Buf;
  const std::string Read = B.BaseFixed ? std::string() : ImageBase();
  const std::string &Base = B.BaseFixed ? B.Base : Read;
  const TableStyle Style(ColSettings, Base);

  auto Flush = [&]() {
    O.write(B.Data.get(), static_cast<std::streamsize>(B.Size));
    B.Size = 0;
  };

  // The fixed parts of the table, through a text of their own (small, once per call).
  const std::string Head = HeadOf(Header, Style, Base);
  B.Advance(Put(B.Room(Head.size()), Head));

  const size_t NumRows = TheTree.NumRows();
  Siblings(
      NumRows, [&](size_t R) { return TheTree.Depth(R); }, B.Sibling, B.Later);

  int Continuation[MaxDepth];
  std::memset(Continuation, 0, sizeof Continuation);
  for (size_t R = 0; R < NumRows; ++R) {
    const int Depth = TheTree.Depth(R);
    size_t NumCells;
    const String *Cells = TheTree.CellsOf(R, NumCells);
    // Room for the whole row, then one cursor writes it.
    char *P = B.Room(RowRoom(Style, Depth, Cells, NumCells));
    B.Advance(DrawRow(P, Style, Depth, B.Sibling[R] != 0, Continuation, Cells, NumCells));
    if (B.Size >= FlushBytes)
      Flush();
  }

  B.Advance(Put(B.Room(16), TableEnd));
  Flush();
}

void BreakoutRenderer::OutputHead(const LinkedList<String> &Header,
                                  const LinkedList<String> &ColSettings, RangeOut &Out) const {
  assert(Buf->BaseFixed && "A table in parts is drawn with a fixed image base");
  const std::string Head = HeadOf(Header, TableStyle(ColSettings, Buf->Base), Buf->Base);
  Out.Put(Head.data(), Head.size(), PieceKind::Hold);
}

void BreakoutRenderer::OutputRows(const FlatBreakoutTree &Part, const char *Sibling,
                                  int *Continuation, const LinkedList<String> &ColSettings,
                                  RangeOut &Out) const {
  assert(Buf->BaseFixed && "A table in parts is drawn with a fixed image base");
  const TableStyle Style(ColSettings, Buf->Base);
  for (size_t R = 0; R < Part.NumRows(); ++R) {
    const int Depth = Part.Depth(R);
    size_t NumCells;
    const String *Cells = Part.CellsOf(R, NumCells);
    char *P = Out.Room(RowRoom(Style, Depth, Cells, NumCells));
    Out.Commit(DrawRow(P, Style, Depth, Sibling[R] != 0, Continuation, Cells, NumCells),
               PieceKind::Gather);
  }
}

void BreakoutRenderer::OutputEnd(RangeOut &Out) const {
  Out.Put(TableEnd, sizeof TableEnd - 1, PieceKind::Write);
}

void BreakoutRenderer::SiblingAnswers(const int *Depths, size_t N, std::vector<char> &Sibling) {
  std::vector<int> Later;
  Siblings(
      N, [Depths](size_t R) { return Depths[R]; }, Sibling, Later);
}

void BreakoutRenderer::AdvanceContinuation(int *Continuation, const int *Depths,
                                           const char *Sibling, size_t N) {
  for (size_t R = 0; R < N; ++R) {
    const int Drawn = DrawnLevels(Depths[R]);
    if (Drawn > 0)
      Continuation[Drawn - 1] = Sibling[R] ? 1 : 0;
  }
}

int BreakoutRenderer::HasSuccessiveSibling(LinkedListIterator<BreakoutRow> I, int Depth) const {
  for (I++; I; I++) {
    const int D = I->P;
    if (D < Depth)
      return 0;
    if (D == Depth)
      return 1;
  }
  return 0;
}

int BreakoutRenderer::CalculateURLDepth(const String &URL) {
  const int L = URL.Length();
  // The empty text has no last character to look at; it is given depth 0, like any text
  // without "/".
  if (L == 0)
    return 0;
  int Depth = -1;
  for (int Pos = URL.strchr('/', 0); Pos != -1; Pos = URL.strchr('/', Pos + 1))
    ++Depth;
  const char *S = URL;
  if (L >= 7 && std::memcmp(S, "http://", 7) == 0)
    Depth -= 2;
  return S[L - 1] == '/' ? Depth : Depth + 1;
}
