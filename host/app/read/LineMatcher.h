// LineMatcher: one pass over a line by the steps of a compiled log format, filling ParsedLine.
#ifndef BREAKOUT_APP_LINEMATCHER_H
#define BREAKOUT_APP_LINEMATCHER_H

#include "read/LogParser.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace breakout {

class LogFormat;

/// Reads lines by the steps of a format other than the default's into ParsedLine: views into the
/// line, or into the matcher's scratch buffer for quoted fields that held escapes (and for a URL
/// made of a path and a query logged apart). Not safe for concurrent use; the format must outlive
/// it.
class LineMatcher {
public:
  explicit LineMatcher(const LogFormat *Format) : Format(Format) {}

  /// As LogParser::Parse: fills Out and returns true, or returns false with Reason set.
  bool Match(std::string_view Line, ParsedLine &Out, std::string &Reason);

  /// Whether View points into the scratch buffer (it holds a copy, not line bytes).
  bool IsScratch(std::string_view View) const;

private:
  struct Cursor; ///< Where a line is being read, and what it gave so far.

  /// A copy of Field with its escapes decoded (scan::EscapeAt), or Field
  /// itself when it holds none.
  std::string_view Unescape(std::string_view Field, size_t LineSize);
  /// Room for copies of one line; made before the line's first copy.
  char *Reserve(size_t LineSize, size_t N);

  const LogFormat *Format;
  ParsedLine Spare; ///< Where a time read for its form only goes.
  std::unique_ptr<char[]> Scratch;
  size_t ScratchCapacity = 0;
  size_t ScratchUsed = 0;
};

} // namespace breakout

#endif
