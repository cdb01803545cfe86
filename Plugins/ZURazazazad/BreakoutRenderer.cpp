// Writes breakout trees as HTML tree tables and gives URLs their depth in such a tree.
#include "BreakoutRenderer.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

/// Levels of connectors a row can draw: the size of the per-call Continuation array.
constexpr int MaxDepth = 1000;

/// Once the pending HTML passes this many bytes it is handed to the stream, so a large table is
/// written in a few big pieces and never held whole in memory.
constexpr size_t FlushBytes = 64 * 1024;

inline void Put(std::string &Out, const String &S) {
  Out.append(static_cast<const char *>(S), static_cast<size_t>(S.Length()));
}

} // namespace

void BreakoutRenderer::OutputBreakout(const LinkedList<String> &Header, const BreakoutTree &TheTree,
                                      const LinkedList<String> &ColSettings) const {
  // The image base: the "ImageURL" setting when the table holds one (a null value counts as
  // absent), else the descriptor's source URL.
  String ThemeURL(Descriptor.PluginSourceURL);
  const CSString ImageKey("ImageURL");
  if (Params.InTable(ImageKey))
    if (const VTExp *V = Params[ImageKey])
      ThemeURL = V->GetStringValue();

  // The column settings by index. Captions or cells beyond the settings get an empty setting
  // instead of reading past the list.
  std::vector<const String *> Cols;
  Cols.reserve(static_cast<size_t>(ColSettings.GetLength()));
  for (LLLink<String> *N = ColSettings.GetHead(); N; N = N->next)
    Cols.push_back(&N->Data);
  const int NumCols = static_cast<int>(Cols.size());
  const String NoSetting;
  auto Col = [&](int k) -> const String & {
    return k < NumCols ? *Cols[static_cast<size_t>(k)] : NoSetting;
  };

  // The four connector images, made once per call.
  std::string Base(static_cast<const char *>(ThemeURL), static_cast<size_t>(ThemeURL.Length()));
  const std::string TImg = "<img src='" + Base + "/T.gif' align=top alt='|-'> ";
  const std::string LImg = "<img src='" + Base + "/L.gif' align=top alt='`-'> ";
  const std::string BImg = "<img src='" + Base + "/B.gif' align=top alt='|&nbsp;'>";
  const std::string EImg = "<img src='" + Base + "/E.gif' align=top alt='&nbsp;&nbsp;'>";

  std::string Out;
  Out.reserve(FlushBytes + 4096);
  auto Flush = [&]() {
    O.write(Out.data(), static_cast<std::streamsize>(Out.size()));
    Out.clear();
  };

  Out += "<table cellspacing=0 cellpadding=0 border=0>\n";

  if (Header.GetLength() > 0) {
    int k = 0;
    for (LLLink<String> *H = Header.GetHead(); H; H = H->next, ++k) {
      if (k == 0) {
        Out += "<tr>\n  <TD valign=center ";
        Put(Out, Col(0));
        Out += "><b>";
        Put(Out, H->Data);
        Out += "</b></TD>\n";
      } else {
        Out += "  <TD widht=5></TD><TD ";
        Put(Out, Col(k));
        Out += "><b>";
        Put(Out, H->Data);
        Out += "</b></td>\n";
      }
    }
    Out += "</tr>\n";
  }

  Out += "<tr>\n  <td colspan=";
  Out += std::to_string(2 * NumCols - 1);
  Out += " bgcolor=#000000><img src='";
  Out += Base;
  Out += "/clear.gif' width=1 height=1 "
         "alt='------------------------------------------'></TD>\n</tr>\n";

  int Continuation[MaxDepth];
  std::memset(Continuation, 0, sizeof Continuation);

  for (LinkedListIterator<BreakoutRow> Row = TheTree.GetIterator(); Row; Row++) {
    const int Depth = Row->P;
    Out += "<tr>\n  <td valign=center ";
    Put(Out, Col(0));
    Out += ">";

    // A row deeper than MaxDepth levels is clamped: it draws the connectors of its first
    // MaxDepth-1 ancestor levels and then its own connector (whose sibling test still uses the
    // row's true depth); the levels in between are not drawn, so Continuation is never indexed
    // past its end.
    const int Drawn = Depth < MaxDepth ? Depth : MaxDepth;
    for (int i = 0; i < Drawn; ++i) {
      if (i == Drawn - 1) {
        Continuation[i] = HasSuccessiveSibling(Row, Depth);
        Out += Continuation[i] == 1 ? TImg : LImg;
      } else {
        Out += Continuation[i] ? BImg : EImg;
      }
    }

    const LinkedList<String> &Cells = Row->S;
    LLLink<String> *Cell = Cells.GetHead();
    if (Cell)
      Put(Out, Cell->Data);
    Out += "</TD>\n";
    if (Cell) {
      int k = 1;
      for (Cell = Cell->next; Cell; Cell = Cell->next, ++k) {
        Out += "  <TD WIDTH=5></TD>\n  <TD ";
        Put(Out, Col(k));
        Out += ">";
        Put(Out, Cell->Data);
        Out += "</td>\n";
      }
    }
    Out += "</tr>\n";

    if (Out.size() >= FlushBytes)
      Flush();
  }

  Out += "</table>\n";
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
