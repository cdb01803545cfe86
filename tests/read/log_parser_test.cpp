// Tests for LogParser: good and bad Common/Combined lines, escapes, dates, and the real sample log.
#include "read/LogParser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using breakout::LogParser;
using breakout::ParsedLine;

namespace {

// Compares addresses, not characters: the same text held in another buffer does not count as
// inside. The end may touch the end of the line, so in a line of 5 bytes a view of 2 bytes from
// index 3 passes, and so does an empty view at index 5.
bool Inside(std::string_view View, std::string_view Line) {
  return View.data() >= Line.data() && View.data() + View.size() <= Line.data() + Line.size();
}

// One log line and what each field must hold after parsing. The texts are C strings, measured up
// to their first NUL, so a line with a NUL byte inside cannot be a row here and has its own test
// below.
struct GoodCase {
  const char *Line;
  // An absent field, or one logged as "-", is expected as an empty text. The expected texts are
  // the unescaped ones.
  const char *Host, *Ident, *Auth, *Method, *Target, *Protocol, *Status;
  // Needs 64 bits, as rows go up to 9223372036854775807. A "-" in the log is expected as 0.
  long long Bytes;
  const char *Referrer, *Agent;
  // Seconds since 1970 in UTC, so the logged offset is already taken off: 13:55:36 -0700 is
  // 20:55:36 UTC, which gives 971211336 on that day.
  long long Epoch;
  // Minutes east of UTC, with a sign: -0700 is -420 and +0530 is 5 * 60 + 30 = 330.
  int Offset;
};

// The log lines are raw literals, so a backslash in them is a byte of the log, while the expected
// texts are mostly ordinary literals where "\\" is one backslash. A line that itself contains )"
// needs a delimiter such as R"x(...)x", or the literal would end there. The leap second 23:59:60
// counts as the first second of the next day, 1483228800. Keep the first row in its place: the
// date text test takes it by index.
const GoodCase GoodLines[] = {
    // Common Log Format.
    {R"(127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] "GET /apache_pb.gif HTTP/1.0" 200 2326)",
     "127.0.0.1", "", "frank", "GET", "/apache_pb.gif", "HTTP/1.0", "200", 2326, "", "",
     971211336, -420},
    // Combined, a line of the real sample.
    {R"x(83.149.9.216 - - [17/May/2015:10:05:03 +0000] "GET /presentations/kibana-search.png HTTP/1.1" 200 203023 "http://semicomplete.com/presentations/" "Mozilla/5.0 (Macintosh)")x",
     "83.149.9.216", "", "", "GET", "/presentations/kibana-search.png", "HTTP/1.1", "200", 203023,
     "http://semicomplete.com/presentations/", "Mozilla/5.0 (Macintosh)", 1431857103, 0},
    // Every optional field a "-".
    {R"(10.0.0.1 - - [17/May/2015:10:05:03 +0000] "GET / HTTP/1.0" - - "-" "-")", "10.0.0.1", "",
     "", "GET", "/", "HTTP/1.0", "", 0, "", "", 1431857103, 0},
    // Escaped quote in the request.
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET /a\"b HTTP/1.1" 200 5)", "h", "", "", "GET",
     "/a\"b", "HTTP/1.1", "200", 5, "", "", 1431857103, 0},
    // Escapes in request, referrer and agent of one line: each copy stays intact.
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET /q?x=\"1\" HTTP/1.1" 200 5 "http://r/\"q\\" "A \"quoted\" agent")",
     "h", "", "", "GET", "/q?x=\"1\"", "HTTP/1.1", "200", 5, "http://r/\"q\\",
     "A \"quoted\" agent", 1431857103, 0},
    // \xHH of a byte below 0x80 is that byte; other backslash sequences stay as they are.
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET /\x41\n\x7f\x80\xff\x4 HTTP/1.1" 200 5)", "h", "",
     "", "GET", "/A\\n\x7f\\x80\\xff\\x4", "HTTP/1.1", "200", 5, "", "", 1431857103, 0},
    // A target with spaces is kept whole.
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET /my docs/a  b.txt   HTTP/1.1" 200 5)", "h", "",
     "", "GET", "/my docs/a  b.txt", "HTTP/1.1", "200", 5, "", "", 1431857103, 0},
    // HTTP/0.9 has no protocol.
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET /" 200 5)", "h", "", "", "GET", "/", "", "200", 5,
     "", "", 1431857103, 0},
    // A target with spaces and no protocol.
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET /a b" 200 5)", "h", "", "", "GET", "/a b", "", "200",
     5, "", "", 1431857103, 0},
    // Positive half-hour offset.
    {R"(h - - [01/Jan/2020:05:30:00 +0530] "GET / HTTP/1.1" 200 5)", "h", "", "", "GET", "/",
     "HTTP/1.1", "200", 5, "", "", 1577836800, 330},
    // Month in lower case, leap day.
    {R"(h - - [29/feb/2016:12:00:00 +0000] "GET / HTTP/1.1" 200 5)", "h", "", "", "GET", "/",
     "HTTP/1.1", "200", 5, "", "", 1456747200, 0},
    // A leap second, and a date before 1970.
    {R"(h - - [31/DEC/2016:23:59:60 +0000] "GET / HTTP/1.1" 200 5)", "h", "", "", "GET", "/",
     "HTTP/1.1", "200", 5, "", "", 1483228800, 0},
    {R"(h - - [31/Dec/1969:23:59:59 +0000] "GET / HTTP/1.1" 200 5)", "h", "", "", "GET", "/",
     "HTTP/1.1", "200", 5, "", "", -1, 0},
    // Byte counts above 2^31, up to 2^63 - 1.
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET /iso HTTP/1.1" 200 5000000000)", "h", "", "", "GET",
     "/iso", "HTTP/1.1", "200", 5000000000LL, "", "", 1431857103, 0},
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET /iso HTTP/1.1" 200 4611686018427387904)", "h", "",
     "", "GET", "/iso", "HTTP/1.1", "200", 4611686018427387904LL, "", "", 1431857103, 0},
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET /iso HTTP/1.1" 200 9223372036854775807)", "h", "",
     "", "GET", "/iso", "HTTP/1.1", "200", 9223372036854775807LL, "", "", 1431857103, 0},
    // Several spaces between fields, a short status, a referrer without an agent.
    {R"(h   -  -   [17/May/2015:10:05:03 +0000]   "GET / HTTP/1.1"  99   7   "http://r/")", "h", "",
     "", "GET", "/", "HTTP/1.1", "99", 7, "http://r/", "", 1431857103, 0},
    // Numbers and quoted fields after the agent (what servers add) are read and skipped; the
    // last of them may be cut short.
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET / HTTP/1.1" 200 7 "-" "Agent" 1234 "extra)", "h",
     "", "", "GET", "/", "HTTP/1.1", "200", 7, "", "Agent", 1431857103, 0},
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET / HTTP/1.1" 200 7 "-" "Agent" 0.005 - "x""y"  12)",
     "h", "", "", "GET", "/", "HTTP/1.1", "200", 7, "", "Agent", 1431857103, 0},
    // A user agent cut short by the end of the line runs to it, escapes and all.
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET / HTTP/1.1" 200 7 "-" "Mozilla/5.0 (compatible; \"x)",
     "h", "", "", "GET", "/", "HTTP/1.1", "200", 7, "", "Mozilla/5.0 (compatible; \"x", 1431857103,
     0},
    {R"(h - - [17/May/2015:10:05:03 +0000] "GET / HTTP/1.1" 200 7 "-" ")", "h", "", "", "GET", "/",
     "HTTP/1.1", "200", 7, "", "", 1431857103, 0},
};

// Checks the value of each field and then where its view points. A view into a temporary could
// still compare equal by luck, so the second check is what catches it.
TEST(LogParserTest, ParsesGoodLines) {
  LogParser Parser; // one parser for the whole table: its scratch buffer is reused and grows
  for (const GoodCase &C : GoodLines) {
    SCOPED_TRACE(C.Line);
    // The same pointer goes to the parser and to Inside, which makes the address check below
    // meaningful.
    std::string_view Line = C.Line;
    // Fresh for each row, so that a field the parser leaves unset cannot pass with the value of
    // the row before.
    ParsedLine Out;
    std::string Reason;
    // A failed parse ends the whole test here, as the fields would mean nothing. The field checks
    // below are EXPECTs, so one run reports every field of the row that differs.
    ASSERT_TRUE(Parser.Parse(Line, Out, Reason)) << Reason;
    EXPECT_EQ(Out.Host, C.Host);
    EXPECT_EQ(Out.Ident, C.Ident);
    EXPECT_EQ(Out.Auth, C.Auth);
    EXPECT_EQ(Out.Method, C.Method);
    EXPECT_EQ(Out.Target, C.Target);
    EXPECT_EQ(Out.Protocol, C.Protocol);
    EXPECT_EQ(Out.Status, C.Status);
    EXPECT_EQ(Out.Bytes, C.Bytes);
    EXPECT_EQ(Out.Referrer, C.Referrer);
    EXPECT_EQ(Out.Agent, C.Agent);
    EXPECT_EQ(Out.EpochSeconds, C.Epoch);
    EXPECT_EQ(Out.OffsetMinutes, C.Offset);
    // Must run before the next Parse on this parser, while both the line and the scratch buffer
    // still hold what these views refer to.
    for (std::string_view V : {Out.Host, Out.Ident, Out.Auth, Out.DateText, Out.Method, Out.Target,
                               Out.Protocol, Out.Status, Out.Referrer, Out.Agent})
      EXPECT_TRUE(Inside(V, Line) || Parser.IsScratch(V)) << "view \"" << V << "\" points nowhere";
  }
}

// The text comes without its brackets but with the UTC offset, exactly as logged.
TEST(LogParserTest, DateTextIsTheBracketedText) {
  LogParser Parser;
  ParsedLine Out;
  std::string Reason;
  // Relies on the first row being the line of 10/Oct/2000, which the expected text below repeats.
  ASSERT_TRUE(Parser.Parse(GoodLines[0].Line, Out, Reason)) << Reason;
  EXPECT_EQ(Out.DateText, "10/Oct/2000:13:55:36 -0700");
}

// Pins down which fields are copied: one whose text changes by unescaping lies in the scratch
// buffer, and one that reads the same as in the log stays a view into the line. Both lines go
// through the same parser and the same Out, so the checks on the first must come before the second
// Parse.
TEST(LogParserTest, OnlyEscapedFieldsUseTheScratchBuffer) {
  LogParser Parser;
  ParsedLine Out;
  std::string Reason;
  // In this raw literal \x16 is four characters, which the parser must turn into one byte. The
  // referrer has no escape at all.
  std::string_view Line = R"(h - - [17/May/2015:10:05:03 +0000] "GET /a\"b HTTP/1.1" 200 5 "http://r/" "\x16 agent")";
  ASSERT_TRUE(Parser.Parse(Line, Out, Reason)) << Reason;
  EXPECT_TRUE(Parser.IsScratch(Out.Target));
  EXPECT_TRUE(Parser.IsScratch(Out.Method)); // part of the unescaped request
  // An escape in the request before it and in the agent after it must not cause this field to be
  // copied.
  EXPECT_TRUE(Inside(Out.Referrer, Line));
  EXPECT_TRUE(Parser.IsScratch(Out.Agent));
  // Here \x16 is one byte of an ordinary literal. The space ends the escape; a hex digit straight
  // after it would be taken as part of it.
  EXPECT_EQ(Out.Agent, "\x16 agent");
  // Escapes of bytes from 0x80 up are kept: the field stays in the line.
  Line = R"(h - - [17/May/2015:10:05:03 +0000] "GET /a HTTP/1.1" 200 5 "http://\xe4\xe5/" "\\y")";
  ASSERT_TRUE(Parser.Parse(Line, Out, Reason)) << Reason;
  // The parser used the scratch buffer for the target of the line before; that must not carry over
  // to this one, which has no escape in its request.
  EXPECT_TRUE(Inside(Out.Target, Line));
  EXPECT_TRUE(Inside(Out.Referrer, Line));
  // Raw again: each \xe4 and \xe5 is expected as the four characters that stand in the log.
  EXPECT_EQ(Out.Referrer, R"(http://\xe4\xe5/)");
  EXPECT_TRUE(Parser.IsScratch(Out.Agent));
  // The log has two backslashes and a y. The pair becomes one backslash, which is not read again
  // as the start of another escape.
  EXPECT_EQ(Out.Agent, R"(\y)");
}

// A line that must be refused, and why.
struct BadCase {
  const char *Line;
  const char *Reason; // a substring of the reason given
};

// Many rows sit just past a limit that GoodLines reaches: second 61 against 60, 30/Feb/2016
// against 29/feb/2016, and 9223372036854775808 against one less. In "GET HTTP/1.1" the second word
// is taken as the protocol, which leaves no target. In the row with an unclosed "UA, the quote
// before the second GET closes the agent, so the GET is the unexpected text.
const BadCase BadLines[] = {
    {"", "empty line"},
    {"    ", "empty line"},
    {"host", "missing ident"},
    {"host -", "missing user name"},
    {R"(h - - 10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 1)", "opening bracket"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700 "GET / HTTP/1.0" 200 1)", "closing bracket"},
    {R"(h - - [10/Foo/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 1)", "unknown month"},
    {R"(h - - [30/Feb/2016:13:55:36 -0700] "GET / HTTP/1.0" 200 1)", "no such day"},
    {R"(h - - [29/Feb/2015:13:55:36 -0700] "GET / HTTP/1.0" 200 1)", "no such day"},
    {R"(h - - [31/Apr/2015:13:55:36 -0700] "GET / HTTP/1.0" 200 1)", "no such day"},
    {R"(h - - [00/Apr/2015:13:55:36 -0700] "GET / HTTP/1.0" 200 1)", "no such day"},
    {R"(h - - [10/Oct/2000:24:00:00 -0700] "GET / HTTP/1.0" 200 1)", "time of day"},
    {R"(h - - [10/Oct/2000:13:60:00 -0700] "GET / HTTP/1.0" 200 1)", "time of day"},
    {R"(h - - [10/Oct/2000:13:55:61 -0700] "GET / HTTP/1.0" 200 1)", "time of day"},
    {R"(h - - [10/Oct/2000:13:55:36 +2400] "GET / HTTP/1.0" 200 1)", "UTC offset"},
    {R"(h - - [10/Oct/2000:13:55:36 +0560] "GET / HTTP/1.0" 200 1)", "UTC offset"},
    {R"(h - - [10/Oct/2000:13:55:36 *0100] "GET / HTTP/1.0" 200 1)", "UTC offset"},
    {R"(h - - [10/Oct/2000:13:55:36] "GET / HTTP/1.0" 200 1)", "bad date"},
    {R"(h - - [1/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 1)", "bad date"},
    {R"(h - - [1a/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 1)", "bad date"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700])", "opening quote of the request"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] GET / HTTP/1.0 200 1)", "opening quote of the request"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0 200 1)", "missing closing quote in the request"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0\" 200 1)", "missing closing quote in the request"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "\x16\x03\x01\x00\xa2\x01" 400 166)", "request has no target"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET HTTP/1.1" 400 166)", "request has no target"},
    // A request the server never read: no URL to count it under.
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "-" 408 -)", "request has no URL"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "" 400 0 "-" "-")", "request has no URL"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "  -  " 400 0)", "request has no URL"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0")", "missing status"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" OK 1)", "bad status"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 2000 1)", "bad status"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200)", "missing byte count"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 -5)", "negative byte count"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 12a)", "bad byte count"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 9223372036854775808)", "byte count too large"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 99999999999999999999999)", "byte count too large"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 1 junk)", "unexpected text after the byte count"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 1 "http://r/)", "missing closing quote in the referrer"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 1 "-" junk)", "unexpected text after the referrer"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 1 "-" "UA" junk)", "unexpected text after the user agent"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 1 "-" "UA"x)", "unexpected text after the user agent"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET / HTTP/1.0" 200 1 "-" "UA" 1.2.3.4)", "unexpected text after the user agent"},
    // Two entries on one line: the second never disappears into the first.
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET /a HTTP/1.0" 200 1 "-" "UA" h2 - - [10/Oct/2000:13:55:37 -0700] "GET /b HTTP/1.0" 200 1 "-" "UA")", "unexpected text after the user agent"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET /a HTTP/1.0" 200 1 "-" "UA h2 - - [10/Oct/2000:13:55:37 -0700] "GET /b HTTP/1.0" 200 1 "-" "UA")", "unexpected text after the user agent"},
    {R"(h - - [10/Oct/2000:13:55:36 -0700] "GET /a HTTP/1.0" 200 1 h2 - - [10/Oct/2000:13:55:37 -0700] "GET /b HTTP/1.0" 200 1)", "unexpected text after the byte count"},
};

TEST(LogParserTest, RejectsBadLinesWithAReason) {
  LogParser Parser;
  for (const BadCase &C : BadLines) {
    SCOPED_TRACE(C.Line);
    ParsedLine Out;
    // Empty for each row, so a refusal that gives no reason fails the search below instead of
    // matching an old one.
    std::string Reason;
    // An EXPECT, so that one wrongly accepted line does not hide the rows after it.
    EXPECT_FALSE(Parser.Parse(C.Line, Out, Reason));
    EXPECT_NE(Reason.find(C.Reason), std::string::npos) << "reason was \"" << Reason << "\"";
  }
}

TEST(LogParserTest, NulBytesAreOrdinaryBytes) {
  // An array and not a pointer, so that sizeof sees the bytes behind the NUL. The escape \0 ends
  // before the b, as b is no octal digit.
  const char Raw[] = "h - - [17/May/2015:10:05:03 +0000] \"GET /a\0b HTTP/1.1\" 200 5";
  // The length is given because a string built from Raw alone would stop after "GET /a". The 1
  // taken off is the terminating NUL of the literal.
  const std::string Line(Raw, sizeof(Raw) - 1);
  LogParser Parser;
  ParsedLine Out;
  std::string Reason;
  ASSERT_TRUE(Parser.Parse(Line, Out, Reason)) << Reason;
  // The length 4 counts the slash, the a, the NUL and the b; without it the expected text would be
  // just "/a".
  EXPECT_EQ(Out.Target, std::string_view("/a\0b", 4));
}

TEST(LogParserTest, ParsesTheRealSample) {
  // The folder is a string literal macro, joined to the file name by the compiler. Binary mode
  // keeps the bytes as they are on every platform.
  std::ifstream In(BREAKOUT_SHARED_DATA "/apache_logs", std::ios::binary);
  if (!In)
    GTEST_SKIP() << "sample log not present";
  LogParser Parser;
  std::string Line;
  long long Number = 0;
  // Numbers are collected rather than failing at the first, so the comparison at the end prints
  // all the refused lines at once.
  std::vector<long long> Rejected;
  // Each round overwrites Line, so the views in Out hold only until the next getline and are
  // checked within the round.
  while (std::getline(In, Line)) {
    // Counted before parsing, so numbers start at 1 and include refused lines.
    ++Number;
    ParsedLine Out;
    std::string Reason;
    if (!Parser.Parse(Line, Out, Reason)) {
      Rejected.push_back(Number);
      continue;
    }
    // Tied to this exact sample. Were the line refused, this check would be skipped, but the test
    // would still fail on Rejected.
    if (Number == 8899) { // its user agent is cut short by the end of the line
      EXPECT_EQ(Out.Agent, "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html");
    }
    for (std::string_view V : {Out.Host, Out.Ident, Out.Auth, Out.DateText, Out.Method, Out.Target,
                               Out.Protocol, Out.Status, Out.Referrer, Out.Agent})
      if (!Parser.IsScratch(V)) {
        ASSERT_TRUE(Inside(V, Line)) << "line " << Number << ": view \"" << V << "\"";
      }
    ASSERT_FALSE(Out.Host.empty()) << "line " << Number;
  }
  // Without this, an empty or shortened sample would pass, as the loop would find nothing wrong.
  EXPECT_EQ(Number, 10000);
  EXPECT_EQ(Rejected, std::vector<long long>{});
}

} // namespace
