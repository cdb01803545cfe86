// The HTML tree table shared by both pages: rows at depths, drawn with connector images.
#ifndef BREAKOUT_BREAKOUTRENDERER_H
#define BREAKOUT_BREAKOUTRENDERER_H

#include "BString.h"
#include "LinkedList.h"
#include "Plugin.h"
#include "RangeWriter.h"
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

  /// Levels of connectors a row can draw: a deeper row draws as many.
  static constexpr int MaxDepth = 1000;
  /// Once the pending HTML of a table holds this many bytes after a row, it is written.
  static constexpr size_t WriteBytes = 256 * 1024;

  /// One table drawn in parts, possibly on several threads: its head, the rows of consecutive
  /// parts of the tree, its end. The pieces, written as their kinds say with gathered pieces
  /// written at WriteBytes, are the writes that OutputBreakout makes for the whole tree. The
  /// image base must be fixed.
  /// The head (the caption row and the separator row): a piece held for the rows after it.
  void OutputHead(const LinkedList<String> &Header, const LinkedList<String> &ColSettings,
                  RangeOut &Out) const;
  /// The rows of \p Part, one gathered piece each: \p Sibling[i] answers the sibling test of its
  /// row i within the whole tree (SiblingAnswers); \p Continuation holds the MaxDepth connector
  /// entries as the rows before the part left them, and is left as these rows leave it.
  void OutputRows(const FlatBreakoutTree &Part, const char *Sibling, int *Continuation,
                  const LinkedList<String> &ColSettings, RangeOut &Out) const;
  /// The end of the table: a piece written with everything before it.
  void OutputEnd(RangeOut &Out) const;
  /// Whether each row of a tree whose \p N rows have the depths \p Depths has a later sibling,
  /// as HasSuccessiveSibling answers; one backward pass.
  static void SiblingAnswers(const int *Depths, size_t N, std::vector<char> &Sibling);
  /// \p Continuation (MaxDepth entries) as drawing \p N rows of depths \p Depths, whose sibling
  /// answers are \p Sibling, leaves it.
  static void AdvanceContinuation(int *Continuation, const int *Depths, const char *Sibling,
                                  size_t N);

  /// Reads the image base now (the "ImageURL" setting, else the descriptor's PluginSourceURL) and
  /// keeps it for every later table, which then reads neither.
  void FixImageBase();
  /// Uses \p Other's image base, which must be fixed, from now on: a renderer that is made on
  /// another thread, on the same settings and descriptor, then never touches their texts.
  void UseImageBaseOf(const BreakoutRenderer &Other);

  /// The tree depth of a URL: one less than its number of "/", less two for a leading "http://",
  /// plus one when it does not end in "/". The empty text has depth 0.
  static int CalculateURLDepth(const String &URL);

protected:
  /// Whether the row at \p I, of depth \p Depth, has a later sibling. Scans forward.
  int HasSuccessiveSibling(LinkedListIterator<BreakoutRow> I, int Depth) const;

private:
  /// The image base as the settings and the descriptor give it now, escaped.
  std::string ImageBase() const;

  ostream &O;
  const VarTable &Params;
  const PluginDesc &Descriptor;
  /// The pending HTML and the answers of the sibling test, kept from one call to the next.
  struct Buffers;
  std::unique_ptr<Buffers> Buf;
};

#endif
