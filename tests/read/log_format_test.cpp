// Tests for LogFormat and FormatParser: each named format, Apache and nginx format lines with every
// directive they read, hostile fields, bad format descriptions, and the sample read both ways.
#include "read/LogFormat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

using namespace std::string_literals;
using breakout::FormatParser;
using breakout::LogFormat;
using breakout::ParsedLine;

namespace {

// Returns the format even when Compile fails, because ASSERT cannot be used in a function with a
// result. The failure is recorded with the description and the error text, and the caller goes on
// with whatever Compile left in the format.
std::shared_ptr<const LogFormat> Compiled(const std::string &Description) {
  auto F = std::make_shared<LogFormat>();
  std::string Error;
  EXPECT_TRUE(LogFormat::Compile(Description, *F, Error)) << Description << ": " << Error;
  return F;
}

// Compares addresses, not text, so an equal string stored elsewhere does not pass. An empty view
// at the very end of the line counts as inside; one with a null pointer does not.
bool Inside(std::string_view View, std::string_view Line) {
  return View.data() >= Line.data() && View.data() + View.size() <= Line.data() + Line.size();
}

// Every format that the table uses, by a short name.
const char *const Apache = "%v %h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"";
// Several directives here compete for one field. In the second row that uses it the milliseconds
// are 1 and Epoch is still expected, so the first time directive decides. In the same row %B and
// %b are "-" and %O is 3, yet the byte count is 0: a "-" is a value and does not make %O step in.
const char *const ApacheEvery =
    "%V %a %h %l %u [%{%d/%b/%Y:%H:%M:%S %z}t] %{begin:%Y-%m-%dT%H:%M:%S}t %{msec}t "
    "\"%m %U%q %H\" %s %>s %B %b %D %T %I %O %p \"%{X-Forwarded-For}i\" \"%{Referer}i\" "
    "\"%{User-agent}i\"";
// The user is followed by " [" and not just by a blank, so it has to run up to the bracket: "bob
// smith" is one user. When the bracket is missing, the reason names the literal text that was
// looked for and the variable after it.
const char *const Nginx =
    "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
    "\"$http_referer\" \"$http_user_agent\"";
// $request wins over $request_uri ("/ignored" in the row) and $remote_addr over the forwarded
// address. The second time is not needed for the result but is still checked: with "2000-10-10" in
// its place the line is refused as a bad date.
const char *const NginxEvery =
    "$host $remote_addr - $remote_user [$time_local] $time_iso8601 \"$request\" $status "
    "$body_bytes_sent \"$http_referer\" \"$http_x_forwarded_for\" $request_time "
    "$request_uri \"$http_user_agent\"";
// Given as a whole log_format directive with name, escape parameter, quotes and semicolon, all of
// which Compile has to strip. An empty user leaves two blanks before the bracket and must read the
// same as "-".
const char *const NginxNone = "log_format plain escape=none '$remote_addr - $remote_user "
                              "[$time_local] \"$request\" $status $body_bytes_sent';";
// An upstream value may be a list joined by ", " or " : ", so it contains the blank that also
// separates fields. In "a, b c d e f" the list "a, b" is the address, then c, d and e fill the
// other three fields, and f is left over, which makes the line bad.
const char *const NginxUpstream =
    "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
    "$upstream_addr $upstream_status $upstream_response_time $request_time";
// $request_uri is the only source of the URL here, so a "-" in it leaves the request without one
// and the line is refused.
const char *const NginxRequestUri = "$remote_addr [$time_local] \"$request_uri\" $status";
// With neither %h nor %a the header is the only source of the client, so "-" in it refuses the
// line. In a format that has $remote_addr as well, the header is passed over: the row with both
// expects 10.0.0.1.
const char *const ApacheProxy =
    "%{X-Forwarded-For}i %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"";
// The offset comes apart from the date and after the fraction, so the time in UTC is settled only
// once the last piece is read. 02:25:36.999 on 11 October at +0530 is 20:55:36 UTC on 10 October,
// which is Epoch; the fraction is dropped, not rounded up.
const char *const ApacheFraction = "%h %l %u [%{%d/%b/%Y %T}t.%{msec_frac}t %{%z}t] \"%r\" %>s %b";
// %U and %q follow each other with nothing between them, which is allowed for this pair though
// %h%u is an error. The path may hold blanks, so it cannot stop at the first one: "GET /sp
// ace.html HTTP/1.1" must give "/sp ace.html".
const char *const ApacheParts = "%h %l %u %t \"%m %U%q %H\" %>s %b";
// The "?" is literal text of the format, so it is on the line even without a query. "/u?1=2" stays
// whole, while "/u?-" must become "/u": the "-" stands for no arguments and takes the "?" with it.
const char *const NginxUri = "$remote_addr [$time_iso8601] \"$request_method $uri?$args "
                             "$server_protocol\" $status $bytes_sent";

// One row of the table below. Rows are filled by position, so a member that is added or moved
// shifts the meaning of every value after it.
struct Case {
  const char *Format;
  std::string Line;
  // What the line holds; Bad non-empty: the line is bad and the reason holds this text.
  const char *Bad;
  // The expected texts after decoding, with "" for a field that is absent, empty or "-". They are
  // std::string because some expected values hold a NUL byte, which a plain literal would be cut
  // at.
  std::string Host, VHost, Auth, Method, Target, Protocol, Status;
  long long Bytes;
  std::string Referrer, Agent;
  // Seconds since 1970 in UTC, with the logged offset already taken out.
  long long Epoch;
  // Minutes east of UTC, so -0700 is -420 and +0530 is 330. It is 0 for times logged as plain
  // seconds, which carry no offset.
  int Offset;
};

/// A line that is bad by \p Format, for the reason \p Why.
Case BadLine(const char *Format, std::string Line, const char *Why) {
  // The braces set the remaining texts to empty and the numbers to 0. They are not compared for a
  // bad line, as the test moves on once it has checked the reason.
  Case C{};
  C.Format = Format;
  C.Line = std::move(Line);
  C.Bad = Why;
  return C;
}

// Date and Epoch are the same instant: 13:55:36 at -0700 is 20:55:36 UTC. A row that changes one
// of them must change the other. Date has to stay above the table, which reads it while it is
// being initialised, and objects in one source file are initialised in the order of their
// definitions.
const std::string Date = "[10/Oct/2000:13:55:36 -0700]";
const long long Epoch = 971211336;

const Case Cases[] = {
    // The named formats.
    {"common", "127.0.0.1 - frank " + Date + " \"GET /apache_pb.gif HTTP/1.0\" 200 2326", "",
     "127.0.0.1", "", "frank", "GET", "/apache_pb.gif", "HTTP/1.0", "200", 2326, "", "", Epoch,
     -420},
    {"combined", "h - - " + Date + " \"GET /a HTTP/1.1\" 200 5 \"http://r/\" \"UA/1\"", "", "h", "",
     "", "GET", "/a", "HTTP/1.1", "200", 5, "http://r/", "UA/1", Epoch, -420},
    {"vhost_combined",
     "www.example.com:443 192.0.2.7 - bob " + Date + " \"GET /v?x=1 HTTP/2.0\" 304 - \"-\" \"UA\"",
     "", "192.0.2.7", "www.example.com", "bob", "GET", "/v?x=1", "HTTP/2.0", "304", 0, "", "UA",
     Epoch, -420},
    BadLine("vhost_combined", "h - - " + Date + " \"GET / HTTP/1.1\" 200 5 \"-\" \"UA\"",
            "missing opening bracket of the date"),
    // What every named format does with what follows its fields and with a cut-short last field.
    {"vhost_combined",
     "v:80 h - - " + Date + " \"GET /c HTTP/1.1\" 200 5 \"-\" \"Mozilla/5.0 (compatible; Goo", "",
     "h", "v", "", "GET", "/c", "HTTP/1.1", "200", 5, "", "Mozilla/5.0 (compatible; Goo", Epoch,
     -420},
    {"vhost_combined", "v:80 h - - " + Date + " \"GET /c HTTP/1.1\" 200 5 \"-\" \"UA\" 0.25 \"x\"",
     "", "h", "v", "", "GET", "/c", "HTTP/1.1", "200", 5, "", "UA", Epoch, -420},
    BadLine("vhost_combined",
            "v:80 h - - " + Date + " \"GET /a HTTP/1.1\" 200 5 \"-\" \"UA\" v:80 h - - " + Date +
                " \"GET /b HTTP/1.1\" 200 5 \"-\" \"UA\"",
            "unexpected text after the last field"),

    // An Apache string; its \" as pasted from the configuration.
    {Apache, "site.example h - - " + Date + " \"GET /x HTTP/1.1\" 200 7 \"-\" \"A \\\"q\\\"\"", "",
     "h", "site.example", "", "GET", "/x", "HTTP/1.1", "200", 7, "", "A \"q\"", Epoch, -420},
    {"%v %h %l %u %t \\\"%r\\\" %>s %b", "s h - - " + Date + " \"GET /y HTTP/1.1\" 200 7", "", "h",
     "s", "", "GET", "/y", "HTTP/1.1", "200", 7, "", "", Epoch, -420},
    // The string with its quotes, as it stands after LogFormat; a format whose own first and
    // last characters are quotes is no such string.
    {"\"%v %h %l %u %t \\\"%r\\\" %>s %b\"", "s h - - " + Date + " \"GET /y HTTP/1.1\" 200 7", "",
     "h", "s", "", "GET", "/y", "HTTP/1.1", "200", 7, "", "", Epoch, -420},
    {"\"%r\" %t %>s \"%h\"", "\"GET /w HTTP/1.1\" " + Date + " 200 \"h\"", "", "h", "", "", "GET",
     "/w", "HTTP/1.1", "200", 0, "", "", Epoch, -420},
    BadLine("\"%h %t \\\"%r\\\" %>s", "h " + Date + " \"GET /w HTTP/1.1\" 200",
            "missing '\"' before %h"),
    {"LogFormat \"%h %l %u %t \\\"%r\\\" %>s %b \\\"%{Referer}i\\\" \\\"%{User-Agent}i\\\"\" "
     "combined",
     "h - - " + Date + " \"GET /z HTTP/1.0\" 404 1 \"r\" \"u\"", "", "h", "", "", "GET", "/z",
     "HTTP/1.0", "404", 1, "r", "u", Epoch, -420},
    // Every directive read: the method, path, query and protocol apart; the final status; the
    // first date; %b over %O; %h over %a.
    {ApacheEvery,
     "vh 10.0.0.1 host.example ident user [10/Oct/2000:13:55:36 -0700] 2000-10-10T13:55:36 "
     "971211336123 \"POST /form?a=1&b=2 HTTP/1.1\" 302 200 512 512 1234 0 300 900 443 "
     "\"198.51.100.1, 10.0.0.2\" \"http://ref/\" \"UA \\\"x\\\"\"",
     "", "host.example", "vh", "user", "POST", "/form?a=1&b=2", "HTTP/1.1", "200", 512,
     "http://ref/", "UA \"x\"", Epoch, -420},
    {ApacheEvery,
     "vh 10.0.0.1 host.example - - [10/Oct/2000:13:55:36 -0700] 2000-10-10T13:55:36 1 "
     "\"GET /plain HTTP/1.0\" 200 200 - - 1 0 2 3 80 \"-\" \"-\" \"-\"",
     "", "host.example", "vh", "", "GET", "/plain", "HTTP/1.0", "200", 0, "", "", Epoch, -420},
    {"%h %{%s}t \"%U%q\" %>s %b", "h 971211336 \"/p?q\" 200 5", "", "h", "", "", "", "/p?q", "",
     "200", 5, "", "", Epoch, 0},
    {"%h %{sec}t \"%r\" %s %O", "h 971211336 \"GET /s HTTP/1.1\" 200 5", "", "h", "", "", "GET",
     "/s", "HTTP/1.1", "200", 5, "", "", Epoch, 0},
    BadLine(Apache, "v h - - [10/Oct/2000:13:55:36 -0700 \"GET / HTTP/1.1\" 200 7 \"-\" \"UA\"",
            "closing bracket"),
    BadLine(Apache, "v h - - " + Date + " \"GET / HTTP/1.1 200 7", "missing closing quote in %r"),
    BadLine(Apache, "v h - - " + Date + " \"GET / HTTP/1.1\" 20x 7 \"-\" \"UA\"", "bad status"),
    BadLine(Apache, "v h - - " + Date + " \"GET / HTTP/1.1\" 200 -7 \"-\" \"UA\"",
            "negative byte count"),
    BadLine(Apache, "v h - - " + Date + " \"GET / HTTP/1.1\" 200 7 \"-\" \"UA\" <b>",
            "unexpected text"),
    BadLine(ApacheEvery,
            "vh 10.0.0.1 h - - [32/Oct/2000:13:55:36 -0700] 2000-10-10T13:55:36 1 \"GET / "
            "HTTP/1.0\" 200 "
            "200 - - 1 0 2 3 80 \"-\" \"-\" \"-\"",
            "no such day"),

    // nginx: \xHH decoded in quoted fields, also NUL and quotes; elsewhere kept.
    BadLine(Nginx,
            "192.0.2.1 - - 10/Oct/2000:13:55:36 -0700 \"GET /a HTTP/1.1\" 200 5 \"-\" \"UA\"",
            "missing \"[\" before $time_local"),
    {Nginx,
     "192.0.2.1 - alice " + Date +
         " \"GET /a\\x22b HTTP/1.1\" 200 5 \"http://r/\" \"Mozilla \\x22q\\x22 \\x5C \\x00 \\xZZ\"",
     "", "192.0.2.1", "", "alice", "GET", "/a\"b", "HTTP/1.1", "200", 5, "http://r/",
     "Mozilla \"q\" \\ \0 \\xZZ"s, Epoch, -420},
    {Nginx, "192.0.2.1 - - " + Date + " \"GET /n HTTP/1.1\" 200 5 \"-\" \"Mozilla/5.0 (cut", "",
     "192.0.2.1", "", "", "GET", "/n", "HTTP/1.1", "200", 5, "", "Mozilla/5.0 (cut", Epoch, -420},
    {"log_format main '$remote_addr - $remote_user [$time_local] \"$request\" '\n"
     "                '$status $body_bytes_sent \"$http_referer\" '\n"
     "                '\"$http_user_agent\" \"$http_x_forwarded_for\"';",
     "::1 - - " + Date + " \"GET /m HTTP/1.1\" 200 9 \"-\" \"UA\" \"-\"", "", "::1", "", "", "GET",
     "/m", "HTTP/1.1", "200", 9, "", "UA", Epoch, -420},
    {NginxEvery,
     "shop.example 203.0.113.9 - - " + Date +
         " 2000-10-10T13:55:36-07:00 \"GET /e?x=1 HTTP/1.1\" 200 77 \"-\" \"198.51.100.1\" "
         "0.005 /ignored \"UA/2\"",
     "", "203.0.113.9", "shop.example", "", "GET", "/e?x=1", "HTTP/1.1", "200", 77, "", "UA/2",
     Epoch, -420},
    {NginxUri, "h [2000-10-10T20:55:36+00:00] \"GET /u?1=2 HTTP/1.1\" 200 5", "", "h", "", "",
     "GET", "/u?1=2", "HTTP/1.1", "200", 5, "", "", Epoch, 0},
    {NginxUri, "h [2000-10-10T20:55:36Z] \"GET /u?- HTTP/1.1\" 200 5", "", "h", "", "", "GET", "/u",
     "HTTP/1.1", "200", 5, "", "", Epoch, 0},
    {"$remote_addr $msec \"$request\" $status $body_bytes_sent",
     "h 971211336.123 \"GET /ms HTTP/1.1\" 200 5", "", "h", "", "", "GET", "/ms", "HTTP/1.1", "200",
     5, "", "", Epoch, 0},
    BadLine(NginxEvery,
            "shop 203.0.113.9 - - " + Date +
                " 2000-10-10 \"GET / HTTP/1.1\" 200 77 \"-\" \"-\" 0.005 / \"UA\"",
            "bad date"),

    // User fields as the servers write them: empty (nginx escape=none), with spaces.
    {NginxNone, "192.0.2.1 -  " + Date + " \"GET /e HTTP/1.1\" 200 5", "", "192.0.2.1", "", "",
     "GET", "/e", "HTTP/1.1", "200", 5, "", "", Epoch, -420},
    {NginxNone, "192.0.2.1 - - " + Date + " \"GET /e HTTP/1.1\" 200 5", "", "192.0.2.1", "", "",
     "GET", "/e", "HTTP/1.1", "200", 5, "", "", Epoch, -420},
    {Nginx, "127.0.0.1 - bob smith " + Date + " \"GET /s HTTP/1.1\" 401 5 \"-\" \"curl\"", "",
     "127.0.0.1", "", "bob smith", "GET", "/s", "HTTP/1.1", "401", 5, "", "curl", Epoch, -420},
    {Apache, "v h - a  b " + Date + " \"GET /s HTTP/1.1\" 401 5 \"-\" \"curl\"", "", "h", "v",
     "a  b", "GET", "/s", "HTTP/1.1", "401", 5, "", "curl", Epoch, -420},
    {"combined", "h - bob smith " + Date + " \"GET /s HTTP/1.1\" 401 5", "", "h", "", "bob smith",
     "GET", "/s", "HTTP/1.1", "401", 5, "", "", Epoch, -420},
    {"combined", "h -  " + Date + " \"GET /s HTTP/1.1\" 200 5", "", "h", "", "", "GET", "/s",
     "HTTP/1.1", "200", 5, "", "", Epoch, -420},
    BadLine("combined", "h - " + Date + " \"GET /s HTTP/1.1\" 200 5", "bracket of the date"),
    BadLine(Nginx, "127.0.0.1 - bob smith 10/Oct/2000 \"GET /s HTTP/1.1\" 401 5 \"-\" \"c\"",
            "missing \"[\" before $time_local"),

    // Lists of upstream values anywhere on the line.
    {NginxUpstream,
     "127.0.0.1 - - " + Date +
         " \"GET /u HTTP/1.1\" 200 5 127.0.0.1:8099, 127.0.0.1:8091 502, 200 0.000, 0.000 0.001",
     "", "127.0.0.1", "", "", "GET", "/u", "HTTP/1.1", "200", 5, "", "", Epoch, -420},
    {NginxUpstream,
     "127.0.0.1 - - " + Date +
         " \"GET /u HTTP/1.1\" 200 5 10.0.0.1:80, 10.0.0.2:80 : 10.0.0.3:80 502, 504 : 200 "
         "0.1, 0.2 : 0.3 0.7",
     "", "127.0.0.1", "", "", "GET", "/u", "HTTP/1.1", "200", 5, "", "", Epoch, -420},
    {NginxUpstream, "127.0.0.1 - - " + Date + " \"GET /u HTTP/1.1\" 200 5 - - - 0.000", "",
     "127.0.0.1", "", "", "GET", "/u", "HTTP/1.1", "200", 5, "", "", Epoch, -420},
    BadLine(NginxUpstream, "127.0.0.1 - - " + Date + " \"GET /u HTTP/1.1\" 200 5 a, b c d e f",
            "unexpected text after the last field"),

    // nginx writes an empty value as nothing: skipped fields may be empty, in the line or at
    // its end.
    {"$remote_addr [$time_local] \"$request\" $status $http2 $invalid_referer $body_bytes_sent",
     "h " + Date + " \"GET /e HTTP/1.1\" 200   5", "", "h", "", "", "GET", "/e", "HTTP/1.1", "200",
     5, "", "", Epoch, -420},
    {"$remote_addr [$time_local] \"$request\" $status $http2 $invalid_referer",
     "h " + Date + " \"GET /e HTTP/1.1\" 200  ", "", "h", "", "", "GET", "/e", "HTTP/1.1", "200",
     0, "", "", Epoch, -420},
    {"$remote_addr [$time_local] \"$request\" $status $http2 $invalid_referer",
     "h " + Date + " \"GET /e HTTP/1.1\" 200 h2 1", "", "h", "", "", "GET", "/e", "HTTP/1.1", "200",
     0, "", "", Epoch, -420},

    // The client behind proxies: the first address of X-Forwarded-For; none is no access.
    {ApacheProxy, "203.0.113.7, 10.0.0.1 - - " + Date + " \"GET /p HTTP/1.1\" 200 5 \"-\" \"UA\"",
     "", "203.0.113.7", "", "", "GET", "/p", "HTTP/1.1", "200", 5, "", "UA", Epoch, -420},
    {ApacheProxy, "2001:db8::7 - - " + Date + " \"GET /p HTTP/1.1\" 200 5 \"-\" \"UA\"", "",
     "2001:db8::7", "", "", "GET", "/p", "HTTP/1.1", "200", 5, "", "UA", Epoch, -420},
    BadLine(ApacheProxy, "- - - " + Date + " \"GET /p HTTP/1.1\" 200 5 \"-\" \"UA\"",
            "no client address"),
    {"$http_x_forwarded_for [$time_local] \"$request\" $status",
     "198.51.100.2, 10.1.1.1, 10.0.0.1 " + Date + " \"GET /x HTTP/1.1\" 200", "", "198.51.100.2",
     "", "", "GET", "/x", "HTTP/1.1", "200", 0, "", "", Epoch, -420},
    {"$remote_addr [$time_local] \"$request\" \"$http_x_forwarded_for\"",
     "10.0.0.1 " + Date + " \"GET /x HTTP/1.1\" \"198.51.100.2, 10.1.1.1\"", "", "10.0.0.1", "", "",
     "GET", "/x", "HTTP/1.1", "", 0, "", "", Epoch, -420},

    // The offset of a time logged in pieces.
    {ApacheFraction, "h - - [10/Oct/2000 13:55:36.123 -0700] \"GET / HTTP/1.1\" 200 5", "", "h",
     "", "", "GET", "/", "HTTP/1.1", "200", 5, "", "", Epoch, -420},
    {ApacheFraction, "h - - [11/Oct/2000 02:25:36.999 +0530] \"GET / HTTP/1.1\" 200 5", "", "h",
     "", "", "GET", "/", "HTTP/1.1", "200", 5, "", "", Epoch, 330},
    BadLine(ApacheFraction, "h - - [11/Oct/2000 02:25:36.999 x0530] \"GET / HTTP/1.1\" 200 5",
            "bad UTC offset"),

    // A path logged apart, as the server decoded it: spaces and escapes as in %r.
    {ApacheParts, "h - - " + Date + " \"GET /sp ace.html HTTP/1.1\" 200 5", "", "h", "", "", "GET",
     "/sp ace.html", "HTTP/1.1", "200", 5, "", "", Epoch, -420},
    {ApacheParts, "h - - " + Date + " \"GET /a b?c d HTTP/1.0\" 200 5", "", "h", "", "", "GET",
     "/a b?c d", "HTTP/1.0", "200", 5, "", "", Epoch, -420},
    {ApacheParts, "h - - " + Date + " \"GET /q\\\"uote.html HTTP/1.1\" 200 5", "", "h", "", "",
     "GET", "/q\"uote.html", "HTTP/1.1", "200", 5, "", "", Epoch, -420},
    {ApacheParts, "h - - " + Date + " \"GET /t\\x09ab?x=\\x5C HTTP/1.1\" 200 5", "", "h", "", "",
     "GET", "/t\tab?x=\\", "HTTP/1.1", "200", 5, "", "", Epoch, -420},

    // A request with no URL is no access, in every format.
    BadLine("combined", "h - - " + Date + " \"-\" 408 -", "request has no URL"),
    BadLine("combined", "h - - " + Date + " \"\" 400 0", "request has no URL"),
    BadLine(Apache, "v h - - " + Date + " \"-\" 408 - \"-\" \"-\"", "request has no URL"),
    BadLine(Nginx, "h - - " + Date + " \"-\" 400 0 \"-\" \"-\"", "request has no URL"),
    BadLine(NginxRequestUri, "h " + Date + " \"-\" 414", "request has no URL"),
    BadLine(ApacheParts, "h - - " + Date + " \"- - -\" 408 -", "request has no URL"),
    BadLine("combined", "h - - " + Date + " \"garbage\" 400 0", "request has no target"),
    BadLine(Apache, "v h - - " + Date + " \"garbage\" 400 0 \"-\" \"-\"", "request has no target"),

    // One rule for \xHH, whatever the format's name: decoded below 0x80, kept from 0x80 up.
    {"combined",
     "h - - " + Date + " \"GET /a\\x22b\\x5c HTTP/1.1\" 200 5 \"http://\\xe4\\xe5/\" \"\\x01UA\"", "",
     "h", "", "", "GET", "/a\"b\\", "HTTP/1.1", "200", 5, "http://\\xe4\\xe5/", "\x01UA", Epoch,
     -420},
    {Nginx,
     "h - - " + Date + " \"GET /a\\x22b\\x5c HTTP/1.1\" 200 5 \"http://\\xe4\\xe5/\" \"\\x01UA\"", "",
     "h", "", "", "GET", "/a\"b\\", "HTTP/1.1", "200", 5, "http://\\xe4\\xe5/", "\x01UA", Epoch,
     -420},

    // An IPv6 site before its port.
    {"vhost_combined", "[::1]:8080 h - - " + Date + " \"GET /6 HTTP/1.1\" 200 5 \"-\" \"UA\"", "",
     "h", "[::1]", "", "GET", "/6", "HTTP/1.1", "200", 5, "", "UA", Epoch, -420},
    {"vhost_combined", "[2001:db8::1]:443 h - - " + Date + " \"GET /6 HTTP/1.1\" 200 5 \"-\" \"UA\"",
     "", "h", "[2001:db8::1]", "", "GET", "/6", "HTTP/1.1", "200", 5, "", "UA", Epoch, -420},

    // Hostile fields through a user format: markup, NUL bytes, a 64 KiB agent, nothing at all.
    {Apache,
     "<script> h\0x - - "s + Date + " \"GET /<img src=x> HTTP/1.1\" 200 7 \"javascript:x\" \"" +
         std::string(65536, '<') + "\"",
     "", "h\0x"s, "<script>", "", "GET", "/<img src=x>", "HTTP/1.1", "200", 7, "javascript:x",
     std::string(65536, '<'), Epoch, -420},
    BadLine(Apache, "", "empty line"),
    BadLine(Apache, "\"\"\"\"\"", "line ends early before %h"),
    BadLine(NginxEvery, std::string(300, '\0'), "line ends early"),
};

TEST(LogFormatTest, ReadsLinesWrittenInEachFormat) {
  int N = 0;
  for (const Case &C : Cases) {
    // The row's number, format and line identify a failure. The line is cut to 300 characters
    // because one row holds an agent of 65536.
    SCOPED_TRACE(std::to_string(N++) + ": " + C.Format + "\n" + C.Line.substr(0, 300));
    // Each row gets its own parser, so text decoded for an earlier row cannot hide a mistake in
    // this one.
    FormatParser Parser(Compiled(C.Format));
    ParsedLine Out;
    std::string Reason;
    const bool Ok = Parser.Parse(C.Line, Out, Reason);
    // Looks at the first character: an empty reason marks a line that must be read. For a bad line
    // it is enough that the reason contains the text, and the fields in Out are left unchecked.
    if (*C.Bad) {
      EXPECT_FALSE(Ok);
      EXPECT_NE(Reason.find(C.Bad), std::string::npos) << "reason was \"" << Reason << "\"";
      continue;
    }
    // ASSERT ends the whole test at the first good line that is refused, since the fields would
    // then have nothing to say.
    ASSERT_TRUE(Ok) << Reason;
    EXPECT_EQ(Out.Host, C.Host);
    EXPECT_EQ(Out.VHost, C.VHost);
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
    // The fields are views, so equal text is not enough: each must point into the line or into the
    // parser's own memory for decoded copies. This goes for empty fields too. C.Line and Parser
    // both have to be alive and unchanged while the views are used.
    for (std::string_view V : {Out.Host, Out.VHost, Out.Auth, Out.Method, Out.Target, Out.Protocol,
                               Out.Status, Out.Referrer, Out.Agent})
      EXPECT_TRUE(Inside(V, C.Line) || Parser.IsScratch(V))
          << "view \"" << V << "\" points nowhere";
  }
}

TEST(LogFormatTest, TheNamesCommonAndCombinedAreTheDefaultParser) {
  // Case and blanks around the name must not matter, or a user's spelling would decide which
  // parser is taken.
  for (const char *Name : {"common", "combined", "COMBINED", " combined "})
    EXPECT_TRUE(Compiled(Name)->IsClf()) << Name;
  // vhost_combined has the site in front of the combined fields, so it may not be taken for the
  // default format even though the rest looks alike.
  EXPECT_FALSE(Compiled("vhost_combined")->IsClf());
  EXPECT_TRUE(Compiled("vhost_combined")->HasVHost());
  EXPECT_FALSE(Compiled(Nginx)->HasVHost());
}

TEST(LogFormatTest, BadDescriptionsAreErrorsThatNameWhatIsWrong) {
  // Pairs of a description and a part of the error it must give. A usable format needs a client, a
  // time and a request URL, and each one missing has its own message. A lone word such as
  // "extended" is taken for the name of a format, not for literal text. A Referer header does not
  // count as a client, although a forwarded address does in the table above.
  const std::pair<const char *, const char *> Bad[] = {
      {"%h %{%d/%b/%Y %Q}t \"%r\"", "unknown time conversion %Q"},
      {"extended", "unknown log format \"extended\""},
      {"", "unknown log format"},
      {"%h %l %u \"%r\"", "no time of the request"},
      {"$remote_addr [$time_local] $status", "no request URL"},
      {"%l %u %t \"%r\"", "no client"},
      {"[$time_local] \"$request\" $http_referer", "no client"},
      {"%h%u %t \"%r\"", "directives %h and %u follow each other"},
      {"%h %t \"%r\" %{Referer", "unclosed {"},
      {"%h %t \"%r\" %", "incomplete directive"},
      {"%h %t \"%r\" %{Referer}", "incomplete directive"},
      {"%h %t \"%r\" %i", "needs a header name"},
      {"$remote_addr [$time_local] \"$request\" ${status", "unclosed ${"},
      {"LogFormat %h %t", "double quotes"},
      {"log_format main '$remote_addr [$time_local] \"$request\"", "missing closing quote"},
  };
  for (const auto &[Description, Want] : Bad) {
    SCOPED_TRACE(Description);
    LogFormat F;
    std::string Error;
    EXPECT_FALSE(LogFormat::Compile(Description, F, Error));
    // Only a part of the message is compared, so its wording around that part may change, but it
    // must keep naming the faulty piece.
    EXPECT_NE(Error.find(Want), std::string::npos) << "error was \"" << Error << "\"";
  }
}

/// The fields of the default parser and of a parser of the same format given as a format line
/// are the same on every line of the sample.
TEST(LogFormatTest, TheSampleReadsTheSameByTheCombinedFormatLine) {
  std::ifstream In(BREAKOUT_SHARED_DATA "/apache_logs", std::ios::binary);
  // Without the sample the test is reported as skipped, not failed, so the other tests can run
  // where the data is not installed.
  if (!In)
    GTEST_SKIP() << "sample log not present";
  // Default is built without a format and uses the built-in one. Pasted gets the same fields as a
  // format line and goes through Compile, so the two reach their results from different starting
  // points.
  FormatParser Default,
      Pasted(Compiled("%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\""));
  std::string Line;
  long long Number = 0, Same = 0;
  while (std::getline(In, Line)) {
    ++Number;
    ParsedLine A, B;
    std::string RA, RB;
    const bool OkA = Default.Parse(Line, A, RA), OkB = Pasted.Parse(Line, B, RB);
    // Both must accept or both refuse a line. The reasons may differ in wording, so they are only
    // printed, not compared.
    ASSERT_EQ(OkA, OkB) << "line " << Number << ": " << RA << " / " << RB;
    if (!OkA)
      continue;
    // These members have one type, so a list of member pointers covers them in one loop; the
    // numbers below need checks of their own. The user identity, which the table above leaves out,
    // is compared here as well.
    for (auto M : {&ParsedLine::Host, &ParsedLine::Ident, &ParsedLine::Auth, &ParsedLine::Method,
                   &ParsedLine::Target, &ParsedLine::Protocol, &ParsedLine::Status,
                   &ParsedLine::Referrer, &ParsedLine::Agent})
      ASSERT_EQ(A.*M, B.*M) << "line " << Number;
    ASSERT_EQ(A.Bytes, B.Bytes) << "line " << Number;
    ASSERT_EQ(A.EpochSeconds, B.EpochSeconds) << "line " << Number;
    ++Same;
  }
  // Counts the lines that both parsers read. Without it the test would also pass if both refused
  // the whole sample, as refused lines are skipped.
  EXPECT_EQ(Same, 10000);
}

TEST(LogFormatTest, OneParserKeepsEarlierCopiesOfALineWhileItMakesLaterOnes) {
  // Three escaped fields and a URL put together from a path and a query logged apart: every
  // copy stays whole while the next is made, and the parser is reused for a longer line.
  FormatParser Parser(Compiled(
      "$remote_addr [$time_local] \"$uri\" \"$args\" \"$http_referer\" \"$http_user_agent\""));
  for (int Size : {10, 1000}) {
    const std::string Pad(size_t(Size), 'p');
    // Each of the four quoted fields holds one escape, so none of them can be a plain view into
    // the line. The padding letter is not a hex digit, and an escape takes exactly two digits, so
    // "\x41" followed by padding is "A" and then the padding.
    const std::string Line = "h " + Date + " \"/a\\x41" + Pad + "\" \"q=\\x22" + Pad +
                             "\" \"r\\x5C" + Pad + "\" \"u\\x22" + Pad + "\"";
    ParsedLine Out;
    std::string Reason;
    ASSERT_TRUE(Parser.Parse(Line, Out, Reason)) << Reason;
    // The path and the query are joined with a "?" that is not on the line, after both were
    // decoded: "/a\x41" and "q=\x22" give "/aA" and "q=" with a quote, each followed by its
    // padding. The three fields are checked only after the whole line is parsed, so an earlier
    // copy overwritten or moved by a later one would show.
    EXPECT_EQ(Out.Target, "/aA" + Pad + "?q=\"" + Pad);
    EXPECT_EQ(Out.Referrer, "r\\" + Pad);
    EXPECT_EQ(Out.Agent, "u\"" + Pad);
    // The joined target is nowhere on the line in one piece, so it must lie in the parser's own
    // memory and is to be used before the next Parse.
    EXPECT_TRUE(Parser.IsScratch(Out.Target));
  }
}

} // namespace
