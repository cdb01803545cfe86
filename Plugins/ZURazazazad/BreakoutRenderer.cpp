// Writes breakout trees as HTML tree tables and gives URLs their depth in such a tree.
#include "BreakoutRenderer.h"
#include "HtmlText.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

/// Levels of connectors a row can draw: the size of the per-call Continuation array.
constexpr int MaxDepth = 1000;

/// Once the pending HTML passes this many bytes it is handed to the stream, so a large table is
/// written in a few big pieces and never held whole in memory.
constexpr size_t FlushBytes = 256 * 1024;

} // namespace

/// The renderer's storage: the pending HTML, written through a cursor into room that was made
/// for a whole row at once, and the sibling answers of the rows of one table.
struct BreakoutRenderer::Buffers {
  std::unique_ptr<char[]> Data;
  size_t Size = 0;
  size_t Capacity = 0;
  std::vector<char> Sibling;
  std::vector<int> Later; ///< The backward pass's stack of depths.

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

void BreakoutRenderer::OutputBreakout(const LinkedList<String> &Header,
                                      const FlatBreakoutTree &TheTree,
                                      const LinkedList<String> &ColSettings) const {
  Buffers &B = *Buf;
  // The image base: the "ImageURL" setting when the table holds one (a null value counts as
  // absent), else the descriptor's source URL.
  String ThemeURL(Descriptor.PluginSourceURL);
  const CSString ImageKey("ImageURL");
  if (Params.InTable(ImageKey))
    if (const VTExp *V = Params[ImageKey])
      ThemeURL = V->GetStringValue();
  // The base goes inside quoted src attributes: escaped, so that a setting holding a quote
  // cannot end the attribute and add one of its own.
  ThemeURL = HTMLEscape(ThemeURL);

  // The column settings by index. Captions or cells beyond the settings get an empty setting
  // instead of reading past the list.
  std::vector<const String *> Cols;
  Cols.reserve(static_cast<size_t>(ColSettings.GetLength()));
  for (LLLink<String> *N = ColSettings.GetHead(); N; N = N->next)
    Cols.push_back(&N->Data);
  const int NumCols = static_cast<int>(Cols.size());
  const String NoSetting;
  auto Col = [&](size_t k) -> const String & {
    return k < static_cast<size_t>(NumCols) ? *Cols[k] : NoSetting;
  };

  // The four connector images, made once per call.
  std::string Base(static_cast<const char *>(ThemeURL), static_cast<size_t>(ThemeURL.Length()));
  const std::string TImg = "<img src='" + Base + "/T.gif' align=top alt='|-'> ";
  const std::string LImg = "<img src='" + Base + "/L.gif' align=top alt='`-'> ";
  const std::string BImg = "<img src='" + Base + "/B.gif' align=top alt='|&nbsp;'>";
  const std::string EImg = "<img src='" + Base + "/E.gif' align=top alt='&nbsp;&nbsp;'>";
  const size_t MaxImg =
      std::max(std::max(TImg.size(), LImg.size()), std::max(BImg.size(), EImg.size()));

  auto Flush = [&]() {
    O.write(B.Data.get(), static_cast<std::streamsize>(B.Size));
    B.Size = 0;
  };

  // The fixed parts of the table, through a text of their own (small, once per call).
  {
    std::string Head = "<table cellspacing=0 cellpadding=0 border=0>\n";
    if (Header.GetLength() > 0) {
      int k = 0;
      for (LLLink<String> *H = Header.GetHead(); H; H = H->next, ++k) {
        const String &C = Col(static_cast<size_t>(k));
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
    Head += std::to_string(2 * NumCols - 1);
    Head += " bgcolor=#000000><img src='";
    Head += Base;
    Head += "/clear.gif' width=1 height=1 "
            "alt='------------------------------------------'></TD>\n</tr>\n";
    B.Advance(Put(B.Room(Head.size()), Head));
  }

  // Whether each row has a later sibling: the first later row at its depth or above is at its
  // depth. Backward, a stack of the depths of later rows, from which every row deeper than the
  // current one goes: no row before it can reach past it to them.
  const size_t NumRows = TheTree.NumRows();
  B.Sibling.resize(NumRows);
  B.Later.clear();
  for (size_t R = NumRows; R-- > 0;) {
    const int D = TheTree.Depth(R);
    while (!B.Later.empty() && B.Later.back() > D)
      B.Later.pop_back();
    B.Sibling[R] = !B.Later.empty() && B.Later.back() == D;
    B.Later.push_back(D);
  }

  int Continuation[MaxDepth];
  std::memset(Continuation, 0, sizeof Continuation);

  static const char RowOpen[] = "<tr>\n  <td valign=center ";
  static const char CellGap[] = "  <TD WIDTH=5></TD>\n  <TD ";
  const String &Col0 = Col(0);
  for (size_t R = 0; R < NumRows; ++R) {
    const int Depth = TheTree.Depth(R);
    // A row deeper than MaxDepth levels is clamped: it draws the connectors of its first
    // MaxDepth-1 ancestor levels and then its own connector (whose sibling test still uses the
    // row's true depth); the levels in between are not drawn, so Continuation is never indexed
    // past its end.
    const int Drawn = Depth < MaxDepth ? Depth : MaxDepth;
    size_t NumCells;
    const String *Cells = TheTree.CellsOf(R, NumCells);

    // Room for the whole row, then one cursor writes it.
    size_t Need = sizeof RowOpen + static_cast<size_t>(Col0.Length()) + 8 +
                  (Drawn > 0 ? static_cast<size_t>(Drawn) * MaxImg : 0) + 16;
    for (size_t k = 0; k < NumCells; ++k)
      Need += static_cast<size_t>(Cells[k].Length()) + static_cast<size_t>(Col(k).Length()) +
              sizeof CellGap + 16;
    char *P = B.Room(Need);

    P = Put(P, RowOpen);
    P = Put(P, Col0);
    *P++ = '>';
    for (int i = 0; i < Drawn; ++i) {
      if (i == Drawn - 1) {
        Continuation[i] = B.Sibling[R] ? 1 : 0;
        P = Put(P, Continuation[i] == 1 ? TImg : LImg);
      } else {
        P = Put(P, Continuation[i] ? BImg : EImg);
      }
    }
    if (NumCells)
      P = Put(P, Cells[0]);
    P = Put(P, "</TD>\n");
    for (size_t k = 1; k < NumCells; ++k) {
      P = Put(P, CellGap);
      P = Put(P, Col(k));
      *P++ = '>';
      P = Put(P, Cells[k]);
      P = Put(P, "</td>\n");
    }
    P = Put(P, "</tr>\n");
    B.Advance(P);

    if (B.Size >= FlushBytes)
      Flush();
  }

  B.Advance(Put(B.Room(16), "</table>\n"));
  Flush();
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
