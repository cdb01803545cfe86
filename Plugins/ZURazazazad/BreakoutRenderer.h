// The HTML tree table shared by both pages: rows at depths, drawn with connector images.
#ifndef BREAKOUT_BREAKOUTRENDERER_H
#define BREAKOUT_BREAKOUTRENDERER_H

#include "BString.h"
#include "LinkedList.h"
#include "Plugin.h"
#include "VarTable.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

/// One table row: its depth in the tree (P) and its cells (S), the first shown after the
/// connector images. Rows come in depth-first pre-order.
typedef DataPair<int, LinkedList<String>> BreakoutRow;
typedef LinkedList<BreakoutRow> BreakoutTree;

/// FlatBreakoutTree - the rows of a breakout tree held in two arrays: per row its depth and
/// where its cells begin, and every cell in row order. A row's cells are the ones added after it
/// and before the next row. Cells share their texts' chunks. Clear() keeps the storage, so one
/// tree that is filled and cleared over and over allocates only while it grows.
class FlatBreakoutTree {
public:
  /// Starts a row of depth \p Depth; the cells added next are its cells.
  void AddRow(int Depth) { Rows.push_back(Row{Depth, Cells.size()}); }
  /// Adds a cell to the last row.
  void AddCell(const String &Cell) { Cells.push_back(Cell); }
  void Clear() {
    Rows.clear();
    Cells.clear();
  }

  size_t NumRows() const { return Rows.size(); }
  int Depth(size_t Row) const { return Rows[Row].Depth; }
  /// The first cell of row \p Row; \p N receives the number of its cells.
  const String *CellsOf(size_t Row, size_t &N) const {
    const size_t End = Row + 1 < Rows.size() ? Rows[Row + 1].FirstCell : Cells.size();
    N = End - Rows[Row].FirstCell;
    return Cells.data() + Rows[Row].FirstCell;
  }

  /// Appends every row, as a row of the list form, to \p Tree.
  void AppendTo(BreakoutTree &Tree) const;

private:
  struct Row {
    int Depth;
    size_t FirstCell;
  };
  std::vector<Row> Rows;
  std::vector<String> Cells;
};

/// BreakoutRenderer - writes breakout trees as HTML tables. Holds references to the stream, the
/// settings table and the page's descriptor for its own lifetime; owns nothing. Captions and
/// cells are HTML and are written exactly as given.
class BreakoutRenderer {
public:
  BreakoutRenderer(ostream &O, const VarTable &Params, const PluginDesc &Descriptor);
  ~BreakoutRenderer();

  /// Writes one table: the caption row (when \p Header is not empty), the separator row and one
  /// row per element of \p TheTree. \p ColSettings holds one attribute text per column and should
  /// be at least as long as \p Header and as every row; a caption or cell beyond it gets the
  /// empty setting. The image base is the "ImageURL" setting when present (and not null), else
  /// the descriptor's PluginSourceURL. A row deeper than 1000 levels draws 1000 levels of
  /// connectors. The HTML is built in memory and written in pieces of about 256 KiB; the cost is
  /// linear in the rows and the output.
  void OutputBreakout(const LinkedList<String> &Header, const BreakoutTree &TheTree,
                      const LinkedList<String> &ColSettings) const;
  /// The same table for the rows of a flat tree: one backward pass answers every sibling test,
  /// one forward pass writes the rows, and once the renderer's buffers have grown (it keeps them
  /// from one call to the next) nothing is allocated.
  void OutputBreakout(const LinkedList<String> &Header, const FlatBreakoutTree &TheTree,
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
  /// The pending HTML and the answers of the sibling test, kept from one call to the next.
  struct Buffers;
  std::unique_ptr<Buffers> Buf;
};

#endif
