// RecordReader: the logs of other servers, each of a layout of its own (W3C extended files with
// their #Fields header, the AWS load balancers', S3's, Squid's and HAProxy's lines, and the JSON
// records of Caddy and Traefik), read into ParsedLine.
#ifndef BREAKOUT_APP_RECORDREADER_H
#define BREAKOUT_APP_RECORDREADER_H

#include "read/LogParser.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace simdjson {
namespace dom {
class parser;
} // namespace dom
} // namespace simdjson

namespace breakout {

class LogFormat;

/// Reads the lines of a named format of another server (LogFormat::Family) into ParsedLine:
/// views into the line, or into the reader's scratch buffer for what had to be decoded or joined
/// (quoted fields with escapes, a URL made of a path and a query logged apart, the texts of a
/// JSON record). Never reads past the line, whatever it holds: a line that is not of the format
/// (a truncated JSON record, a missing field) is a false with the reason. Not safe for
/// concurrent use; the format must outlive it.
class RecordReader {
public:
  explicit RecordReader(const LogFormat &Format);
  ~RecordReader();
  RecordReader(const RecordReader &) = delete;
  RecordReader &operator=(const RecordReader &) = delete;

  /// As LogParser::Parse: fills Out and returns true, or returns false with Reason set.
  bool Read(std::string_view Line, ParsedLine &Out, std::string &Reason);

  /// Whether View points into the scratch buffer (it holds a copy, not line bytes).
  bool IsScratch(std::string_view View) const;

  /// The fields a line is cut into, at most this many (the rest of a longer line is not looked
  /// at).
  static constexpr size_t MaxFields = 128;
  /// The longest JSON record read (a longer line is skipped).
  static constexpr size_t MaxJsonBytes = size_t(1) << 20;

private:
  bool W3c(std::string_view Line, ParsedLine &Out, std::string &Reason);
  bool Balancer(bool Alb, ParsedLine &Out, std::string &Reason);
  bool S3(ParsedLine &Out, std::string &Reason);
  bool Squid(ParsedLine &Out, std::string &Reason);
  bool HAProxy(std::string_view Line, ParsedLine &Out, std::string &Reason);
  bool Json(std::string_view Line, ParsedLine &Out, std::string &Reason);

  /// Cuts [P, E) into Fields (see MaxFields): at runs of spaces (\p Sep ' ') or at each tab;
  /// a field that opens with a double quote runs to its closing quote (the field is the text
  /// between them, Quoted says so), with \p Groups one that opens with "[" or "{" to its "]" or
  /// "}". \p CutShort: a last quoted field may run to the end of the line.
  bool Split(const char *P, const char *E, char Sep, bool Groups, bool CutShort,
             std::string &Reason);
  /// Field \p I with its escapes decoded (a copy), for a quoted one.
  std::string_view Text(size_t I);
  /// A copy of \p V in the scratch buffer.
  std::string_view Keep(std::string_view V);
  /// Room for \p N bytes in the scratch buffer (made for the line at its start).
  char *Room(size_t N);
  /// Path and query joined with a "?" (a copy), or the path alone for an empty query.
  std::string_view Join(std::string_view Path, std::string_view Query);

  const LogFormat &Format;
  std::vector<std::string_view> Fields;
  std::vector<bool> Quoted;
  std::unique_ptr<char[]> Scratch;
  size_t Capacity = 0, Used = 0;
  std::unique_ptr<simdjson::dom::parser> Parser; ///< For JSON records, made at the first.
};

} // namespace breakout

#endif
