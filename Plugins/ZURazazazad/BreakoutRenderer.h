// The HTML tree table shared by both pages: rows at depths, drawn with connector images.
#ifndef BREAKOUT_BREAKOUTRENDERER_H
#define BREAKOUT_BREAKOUTRENDERER_H

#include "BString.h"
#include "LinkedList.h"
#include "Plugin.h"
#include "VarTable.h"

#include <ostream>

/// One table row: its depth in the tree (P) and its cells (S), the first shown after the
/// connector images. Rows come in depth-first pre-order.
typedef DataPair<int, LinkedList<String>> BreakoutRow;
typedef LinkedList<BreakoutRow> BreakoutTree;

/// BreakoutRenderer - writes breakout trees as HTML tables. Holds references to the stream, the
/// settings table and the page's descriptor for its own lifetime; owns nothing. Captions and
/// cells are HTML and are written exactly as given.
class BreakoutRenderer {
public:
  BreakoutRenderer(ostream &O, const VarTable &Params, const PluginDesc &Descriptor)
      : O(O), Params(Params), Descriptor(Descriptor) {}

  /// Writes one table: the caption row (when \p Header is not empty), the separator row and one
  /// row per element of \p TheTree. \p ColSettings holds one attribute text per column and should
  /// be at least as long as \p Header and as every row; a caption or cell beyond it gets the
  /// empty setting. The image base is the "ImageURL" setting when present (and not null), else
  /// the descriptor's PluginSourceURL. A row deeper than 1000 levels draws 1000 levels of
  /// connectors. The HTML is built in memory and written in pieces of about 64 KiB; the cost is
  /// linear in the output plus, per row, the rows scanned by the sibling test.
  void OutputBreakout(const LinkedList<String> &Header, const BreakoutTree &TheTree,
                      const LinkedList<String> &ColSettings) const;

  /// The tree depth of a URL: one less than its number of "/", less two for a leading "http://",
  /// plus one when it does not end in "/". The empty text has depth 0.
  static int CalculateURLDepth(const String &URL);

protected:
  /// Whether the row at \p I, of depth \p Depth, has a later sibling. Scans forward.
  int HasSuccessiveSibling(LinkedListIterator<BreakoutRow> I, int Depth) const;

private:
  ostream &O;
  const VarTable &Params;
  const PluginDesc &Descriptor;
};

#endif
