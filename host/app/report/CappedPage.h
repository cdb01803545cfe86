// CappedPage: a page's report as it is written, stopped at a size cap between two rows.
#ifndef BREAKOUT_APP_CAPPEDPAGE_H
#define BREAKOUT_APP_CAPPEDPAGE_H

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

namespace breakout {

/// CappedPage - an output stream for a page's OutputHTML that passes what the page writes on to
/// \p To, whole rows at a time, until the next row would take the bytes passed on past the cap;
/// from then on nothing more is passed on, and Finish closes the page's table with a note that
/// says so. A row ends at "</tr>\n": every text from the log reaches a page's HTML escaped, so no
/// log text holds a "<", and each "</tr>\n" is the page's own. Holds one row in memory at most,
/// never the report. Not safe for concurrent use.
class CappedPage : private std::streambuf {
public:
  /// \p CapBytes: the most bytes passed on, the closing note included (a cap smaller than the
  /// note passes on the note alone); 0 for no cap.
  CappedPage(std::ostream &To, uint64_t CapBytes);
  CappedPage(const CappedPage &) = delete;
  CappedPage &operator=(const CappedPage &) = delete;

  /// The stream to hand to OutputHTML.
  std::ostream &Stream() { return Out; }
  /// Passes on what is left: the last bytes, or after a stop at the cap, the end of the table and
  /// the note. Call once, after OutputHTML.
  void Finish();
  /// Whether the cap stopped the report.
  bool CapReached() const { return Capped; }
  /// Bytes passed on so far (after Finish, all of them).
  uint64_t BytesWritten() const { return Written; }

  /// What closes a page stopped at cap \p CapBytes: the end of its table and the note.
  static std::string CapClose(uint64_t CapBytes);

private:
  int_type overflow(int_type C) override;
  std::streamsize xsputn(const char *S, std::streamsize N) override;
  /// The end of the last row of Pending that ends after \p From and leaves room for the note
  /// (any, without a cap); 0 when none.
  size_t RowsThatFit(size_t From) const;
  /// Passes on the rows that Pending holds whole, as far as they leave room for the note.
  void PassRows();
  /// Passes on the rows that fit and stops: nothing more is passed on but the note.
  void StopAtCap();

  std::ostream &To;
  std::ostream Out;
  const uint64_t Cap;
  const uint64_t Room; ///< The cap less the room kept for the closing note.
  std::string Pending; ///< Bytes after the last row end passed on.
  size_t Searched = 0; ///< Pending before this holds no row end.
  uint64_t Written = 0;
  bool Capped = false;
};

} // namespace breakout

#endif
