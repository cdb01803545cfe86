// LogParser: splits one Common or Combined Log Format line into its fields without copying them.
#ifndef BREAKOUT_APP_LOGPARSER_H
#define BREAKOUT_APP_LOGPARSER_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace breakout {

/// The fields of one access line. Every view points into the parsed line or into the parser's
/// scratch buffer; a "-" field or an absent one is an empty view.
struct ParsedLine {
  std::string_view Host, Ident, Auth, DateText, Method, Target, Protocol, Status, Referrer, Agent;
  std::string_view VHost;     ///< The virtual host, from formats that log it.
  long long Bytes = 0;        ///< The byte count; "-" is 0. At most 2^63 - 1.
  long long EpochSeconds = 0; ///< The instant of the access, seconds since 1970-01-01 UTC.
  int OffsetMinutes = 0;      ///< The UTC offset the log gave, e.g. -420 for -0700.
};

/// Parses lines of the form
///   host ident authuser [dd/Mon/yyyy:HH:MM:SS +zzzz] "request" status bytes ["referrer" ["agent"]]
/// Fields are separated by one or more spaces. A user agent cut short at the end of the line (no
/// closing quote) runs to the end of the line. After the user agent only further quoted fields
/// and numbers may follow (servers add such fields); anything else, such as a second entry run
/// onto the line, makes the line a bad one.
///
/// A parser owns only its scratch buffer, which holds the unescaped copies of quoted fields that
/// contained \" or \\. A line without such escapes is parsed without any allocation; the scratch
/// buffer grows to the longest escaped line seen and is then reused. Not safe for concurrent use.
class LogParser {
public:
  /// Parses Line; on success fills Out and returns true. On failure returns false, sets Reason to
  /// a short English text ("missing closing quote in the request", "bad date", ...), and leaves
  /// Out in an unspecified state. Views in Out stay valid until the next Parse call and for as
  /// long as Line's bytes do. Linear in the line's length.
  bool Parse(std::string_view Line, ParsedLine &Out, std::string &Reason);

  /// Whether View points into the scratch buffer (it holds an unescaped copy, not line bytes).
  bool IsScratch(std::string_view View) const;

private:
  /// Copies Field into the scratch buffer with \" and \\ unescaped and returns the copy. The
  /// buffer has room for the whole line, so earlier copies of the same line never move.
  std::string_view Unescape(std::string_view Field, size_t LineSize);

  std::unique_ptr<char[]> Scratch; ///< Unescaped copies; never moves while one line is parsed.
  size_t ScratchCapacity = 0;
  size_t ScratchUsed = 0;
};

/// Parses "dd/Mon/yyyy:HH:MM:SS +zzzz"; returns nullptr, or the reason it is not a date.
const char *ParseClfDate(std::string_view Text, long long &Epoch, int &OffsetMinutes);

/// The instant of a wall time with its UTC offset (minutes east), seconds since 1970-01-01 UTC.
/// Returns nullptr, or the reason the time does not exist (a day the month lacks, a time of day
/// or an offset out of range; a leap second 60 is allowed).
const char *CivilToEpoch(int Year, int Month, int Day, int Hour, int Min, int Sec,
                         int OffsetMinutes, long long &Epoch);

/// Splits the text of a request line ("GET /a b HTTP/1.1") into Out's Method, Target and
/// Protocol; "-" and an empty text give three empty views. Returns nullptr, or the reason.
const char *SplitRequest(std::string_view Request, ParsedLine &Out);

/// Whether [P, E) holds only what servers add after an entry's fields: quoted fields (the last
/// may be cut short by the end of the line), numbers such as 0.005 and "-", between spaces.
bool OnlyExtraFields(const char *P, const char *E);

} // namespace breakout

#endif
