// LogFormat: what the lines of a log look like, compiled once from a name or from the server's own
// format line (by FormatCompiler), and the parser that reads lines by it (LogParser for the
// default, LineMatcher for the others).
#ifndef BREAKOUT_APP_LOGFORMAT_H
#define BREAKOUT_APP_LOGFORMAT_H

#include "read/LineMatcher.h"
#include "read/LogParser.h"
#include "read/RecordReader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace breakout {

/// A compiled log format. Made once by Compile and then only read, so one format serves any
/// number of parsers on any number of threads.
///
/// A description is a name, "common" or "combined" (both read by LogParser, the default),
/// "vhost_combined", "traefik", the name of another server's log (see Family; "auto" picks one
/// for each input from its first lines, see DetectFormat), or a format line as the server's
/// configuration has it: an Apache LogFormat string ("%h %l %u %t \"%r\" %>s %b"), also pasted as
/// the whole `LogFormat "..." nick` line, or an nginx log_format string ("$remote_addr -
/// $remote_user [$time_local] ..."), also as the whole `log_format name '...' '...';` line.
/// Directives the pages have no use for are read and skipped; so is a directive or variable that is
/// not known (see Unknown). Only a format line that cannot be read is an error.
class LogFormat {
public:
  /// The default description.
  static constexpr const char *DefaultName = "combined";

  /// Compiles \p Description into \p Out. On failure returns false with \p Error set to a
  /// message that names what is wrong ("unknown directive %Z in the log format").
  static bool Compile(std::string_view Description, LogFormat &Out, std::string &Error);

  /// Whether lines are read by LogParser (the names "common" and "combined").
  bool IsClf() const { return Clf && Fam == Lines; }

  /// Who reads the lines: LogParser or LineMatcher (Lines), or RecordReader for the logs of
  /// other servers, each of a layout of its own; Auto is not read by itself but stands for the
  /// format that DetectFormat picks for each input.
  enum Family : uint8_t { Lines, W3c, Alb, Elb, S3, Squid, HAProxy, Caddy, Auto };
  Family Which() const { return Fam; }
  /// The name of a named format, for messages ("w3c", "squid"); the description for others.
  const std::string &Name() const { return Text; }
  /// "auto": the format of each input is picked from its first lines.
  bool IsAuto() const { return Fam == Auto; }
  /// Whether the log says its own fields in header lines ("#Fields: ..."); its lines that start
  /// with "#" are header lines, neither accesses nor skipped lines.
  bool ReadsHeaders() const { return Fam == W3c; }
  /// Whether a line that starts with "{" is a JSON record (Traefik's JSON beside its CLF).
  bool JsonToo() const { return Json; }
  /// For a format that reads headers: the same format with the columns that the W3C header
  /// line \p Line ("#Fields: date time c-ip ...") names, or null when it is no such line or
  /// names no field that gives a URL.
  std::shared_ptr<const LogFormat> WithFields(std::string_view Line) const;

  /// What a column of a W3C log holds.
  enum Column : uint8_t {
    ColSkip,
    ColDate,
    ColTime,
    ColClient,
    ColForwarded,
    ColUser,
    ColMethod,
    ColStem,
    ColQuery,
    ColUri,
    ColStatus,
    ColBytes,
    ColAgent,
    ColReferrer,
    ColHost,
    ColProtocol
  };
  /// The columns of a W3C log, in order.
  const std::vector<Column> &Columns() const { return Cols; }
  /// The description as given.
  const std::string &Description() const { return Text; }
  /// Whether lines carry a virtual host.
  bool HasVHost() const { return VHostItem >= 0; }

  /// What one piece of the format holds.
  enum Kind : uint8_t {
    Literal,     ///< Text that must be there as it is (a space matches a run of spaces).
    Skip,        ///< A field the pages do not use.
    Host,        ///< The client host.
    Ident,       ///< The identity from identd.
    Auth,        ///< The authenticated user.
    TimeClf,     ///< [dd/Mon/yyyy:HH:MM:SS +zzzz], brackets included (Apache %t).
    TimeLocal,   ///< dd/Mon/yyyy:HH:MM:SS +zzzz (nginx $time_local).
    TimePattern, ///< A strftime pattern (Apache %{...}t, nginx $time_iso8601).
    TimeEpoch,   ///< Seconds since 1970, with a fraction or scaled (%{sec}t, $msec).
    Request,     ///< The request line.
    Method,      ///< The request method.
    Path,        ///< The URL path (%U, $uri).
    Query,       ///< The query, "?" included or not (%q, $args).
    Uri,         ///< The request target as sent (nginx $request_uri).
    Protocol,    ///< The protocol.
    Status,      ///< The status code.
    Bytes,       ///< The bytes sent.
    Referrer,    ///< The referrer.
    Agent,       ///< The user agent.
    VHost,       ///< The virtual host.
  };

  /// One piece of the format, in order.
  struct Item {
    Kind What = Literal;
    bool Quoted = false;      ///< Between double quotes: read up to the closing quote.
    bool LastQuoted = false;  ///< The last quoted field: may be cut short by the end of the line.
    bool Unused = false;      ///< A time read for its form only (another time gives the date).
    bool AtMark = false;      ///< An unquoted path right before its query: it ends at a "?" too.
    char Stop = ' ';          ///< Where an unquoted field ends: the first character after it.
    int EpochScale = 1;       ///< TimeEpoch: units per second (1, 1000, 1000000).
    bool QueryHasMark = true; ///< Query: whether the logged text starts with its "?".
    bool List = false;        ///< A list ("a, b" or "a : b", as of upstreams or of proxies).
    bool OffsetOnly = false;  ///< A time read for the UTC offset it gives the time of the request.
    bool SpacedUser = false;  ///< A user right before a bracketed time: it may hold spaces.
    bool ToLastSpace = false; ///< A path or query before " protocol\"": it may hold spaces.
    std::string Text;         ///< Literal: the text; TimePattern: the pattern.
    std::string Name;         ///< The directive as written, for messages.
  };

  const std::vector<Item> &Items() const { return Pieces; }

  /// One step of reading a line: a field with its quotes, then the text up to the next field
  /// (the gap). Made from the pieces once, so that a line costs one step per field.
  struct Op {
    /// OneSpace: the one space before a skipped field, which may be empty (nginx writes an empty
    /// value as nothing: "200  " for $status $http2 $invalid_referer).
    enum GapKind : uint8_t { NoGap, Spaces, Text, OneSpace };
    /// How the step reads its field: the common shapes have steps of their own that go
    /// straight to the field they fill; General reads any field.
    enum Shape : uint8_t {
      General,
      QuotedText, ///< A quoted field into Field (none for a skipped one).
      QuotedRequest,
      Token,       ///< An unquoted field of any length up to Stop, into Field.
      ShortToken,  ///< An unquoted short field up to Stop, into Field.
      StatusCode,  ///< An unquoted status.
      ByteCount,   ///< An unquoted byte count.
      BracketTime, ///< [dd/Mon/yyyy:HH:MM:SS +zzzz].
      LocalTime,   ///< dd/Mon/yyyy:HH:MM:SS +zzzz.
      User,        ///< The user before a bracketed time, maybe empty or with spaces.
      HostPort     ///< A host before ":port", an IPv6 one in brackets, into Field.
    };
    Kind What = Skip;
    Shape How = General;
    bool Quoted = false, LastQuoted = false, Unused = false, AtMark = false;
    bool Dash = false; ///< A "-" in Field is the empty text.
    bool List = false, OffsetOnly = false, SpacedUser = false, ToLastSpace = false;
    char Stop = ' ';
    GapKind Gap = NoGap;
    uint16_t Piece = 0;   ///< The piece it reads, for its name, pattern and scale.
    uint16_t GapText = 0; ///< Gap Text: the index in GapTexts.
    std::string_view ParsedLine::*Field = nullptr; ///< The field a text step fills, if any.
  };
  const std::vector<Op> &Ops() const { return Steps; }
  /// The texts of the gaps that are more than spaces, and the text before the first field.
  const std::vector<std::string> &GapTexts() const { return Texts; }
  const std::string &Lead() const { return LeadText; }
  /// One line for standard error naming the directives and variables of the format line that are
  /// not known (each is read as a field of its shape and left unused), or "" for none.
  std::string UnknownNote() const;

private:
  friend class FormatCompiler;
  bool Clf = true;
  Family Fam = Lines;
  bool Json = false;
  std::vector<Column> Cols;
  int VHostItem = -1;
  std::string Text = DefaultName;
  std::vector<Item> Pieces;
  std::vector<Op> Steps;
  std::vector<std::string> Texts;
  std::string LeadText;
  std::vector<std::string> UnknownNames;
};

/// The columns that the field names of a W3C header ("date time c-ip cs-method ...", what
/// follows "#Fields:") name, in order.
std::vector<LogFormat::Column> W3cColumns(std::string_view Names);
/// The columns of a W3C log before its first header: IIS's default fields, or with
/// \p CloudFront those of a CloudFront standard log.
std::vector<LogFormat::Column> DefaultColumns(bool CloudFront);

/// The format that the first lines of an input (\p Head, its first bytes) are written in, for
/// --log-format auto: the first of combined (or common), vhost_combined, traefik, w3c (and
/// cloudfront), alb, elb, s3, squid, haproxy and caddy that reads every one of its first few
/// lines, else the one that reads most of them. Null for the default: when combined or common
/// is picked, or when none reads a line (then \p Picked is empty); \p Picked is the name of the
/// one picked, for the message.
std::shared_ptr<const LogFormat> DetectFormat(std::string_view Head, std::string &Picked);

/// Reads lines by a compiled format into ParsedLine, as LogParser does for the default: views
/// into the line, or into the parser's scratch buffer for quoted fields that held escapes (and for
/// a URL made of a path and a query logged apart). Lines of "common" and "combined" go to
/// LogParser itself, at its speed; the others to a LineMatcher. Not safe for concurrent use; the
/// format must outlive it.
class FormatParser {
public:
  /// \p Format null: the default.
  explicit FormatParser(std::shared_ptr<const LogFormat> Format = nullptr);

  /// As LogParser::Parse: fills Out and returns true, or returns false with Reason set.
  bool Parse(std::string_view Line, ParsedLine &Out, std::string &Reason) {
    if (!Generic)
      return Clf.Parse(Line, Out, Reason);
    if (!Records)
      return Matcher.Match(Line, Out, Reason);
    return ParseRecord(Line, Out, Reason);
  }

  /// Whether View points into a scratch buffer (it holds a copy, not line bytes).
  bool IsScratch(std::string_view View) const {
    if (!Generic)
      return Clf.IsScratch(View);
    return Matcher.IsScratch(View) || (Records && Records->IsScratch(View));
  }

  /// The format lines are read by (null: the default).
  const LogFormat *Format() const { return Fmt.get(); }

private:
  bool ParseRecord(std::string_view Line, ParsedLine &Out, std::string &Reason);

  std::shared_ptr<const LogFormat> Fmt;
  bool Generic; ///< Read by Matcher or Records, not by Clf.
  LogParser Clf;
  LineMatcher Matcher;
  std::unique_ptr<RecordReader> Records; ///< For the other servers' logs, and Traefik's JSON.
};

} // namespace breakout

#endif
