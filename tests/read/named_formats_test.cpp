// The logs of other servers by name (w3c, cloudfront, alb, elb, s3, squid, haproxy, caddy,
// traefik): a table of lines written to each server's documented layout, each against its
// hand-counted fields or the reason it is skipped; the columns of W3C headers; and hostile
// lines (cut, huge, broken JSON) that must never crash nor point outside the line.
#include "read/LogFormat.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <vector>

using namespace breakout;

namespace {

// Seconds since 1970 for a UTC date. tm counts years from 1900 and months from 0, hence the two
// subtractions. timegm ignores the machine's time zone, where mktime would shift the expected
// values with it. Utc(2024, 5, 1, 10, 20, 30) is 1714558830, the whole seconds of the "ts" in the
// first caddy row.
long long Utc(int Y, int Mo, int D, int H, int Mi, int S) {
  std::tm T = {};
  T.tm_year = Y - 1900;
  T.tm_mon = Mo - 1;
  T.tm_mday = D;
  T.tm_hour = H;
  T.tm_min = Mi;
  T.tm_sec = S;
  return (long long)timegm(&T);
}

// Compiles a built-in format by its name. The check is an EXPECT because an ASSERT can only stand
// in a function that returns void, so after a failure the caller still gets the format object and
// its own checks run too.
std::shared_ptr<const LogFormat> Named(const std::string &Name) {
  auto F = std::make_shared<LogFormat>();
  std::string Error;
  EXPECT_TRUE(LogFormat::Compile(Name, *F, Error)) << Name << ": " << Error;
  return F;
}

// One line and what its parse must give. The defaults are expectations as well: a row that stops
// early demands empty text or 0 for the rest, as the squid CONNECT row does for referrer, agent
// and site. In a row with a reason the fields after it are not compared.
struct Case {
  const char *Format;
  // A std::string and not a pointer, since some rows are put together at run time (one is over 1
  // MiB) and the hostile test cuts prefixes from it.
  std::string Line;
  const char *Reason; ///< Null for an access; else a part of the reason it is skipped.
  // The client address without its port. The last colon is the one that splits them, so
  // "2001:db8::7:40000" must give "2001:db8::7".
  const char *Host = "";
  // Seconds in UTC, with the logged offset already taken off: 00:00:38 +0100 on 6 February is
  // 23:00:38 on 5 February.
  long long Epoch = 0;
  // Minutes east of UTC as the line wrote them: +0100 is 60, +02:00 is 120, and a time ending in Z
  // or without a zone is 0.
  int Offset = 0;
  const char *Target = "";
  const char *Status = "";
  // A size logged as "-" counts as 0, as does a format without a size column; HAProxy's "+120"
  // counts as 120.
  long long Bytes = 0;
  // A logged "-" means no value, and the parser must turn it into empty text here and in the
  // agent.
  const char *Referrer = "";
  const char *Agent = "";
  // The site the request was for, from a field of its own or from the host of an absolute URL. The
  // haproxy row that captured {site.test} still expects none.
  const char *VHost = "";
};

// This agent is logged with a plus sign for each space; the row that uses it expects the spaces
// back.
const char IisAgent[] = "Mozilla/5.0+(Windows+NT+10.0;+Win64)";

// Builds the whole table anew at each call. Two tests use it, so a row added here is checked for
// its fields and is also cut into prefixes for the hostile lines.
std::vector<Case> Cases() {
  const std::string CfLine =
      "2019-12-04\t21:02:31\tLAX1\t392\t192.0.2.100\tGET\td1234.cloudfront.net\t/index.html\t200\t"
      "-\tMozilla/5.0%20(Windows%20NT%2010.0)\t-\t-\tHit\treq-1\twww.site.test\thttps\t23\t0.001\t"
      "-\tTLSv1.2\tECDHE-RSA-AES128-GCM-SHA256\tHit\tHTTP/2.0\t-\t-\t11040\t0.001\tHit\ttext/html\t"
      "78\t-\t-";
  // The order of the rows does not matter, because each is parsed by a parser of its own. So the
  // "#Fields" row does not change the columns of the w3c rows after it: Parse only reports it as a
  // header line. Those rows also show stem and query joined by "?", with a query of "-" adding
  // nothing.
  return {
      // IIS's default fields, no header yet.
      {"w3c",
       std::string("2024-03-05 10:00:01 10.1.1.1 GET /index.htm - 80 - 198.51.100.4 ") + IisAgent +
           " - 200 0 0 15",
       nullptr, "198.51.100.4", Utc(2024, 3, 5, 10, 0, 1), 0, "/index.htm", "200", 0, "",
       "Mozilla/5.0 (Windows NT 10.0; Win64)"},
      {"w3c",
       "2024-03-05 10:00:02 10.1.1.1 GET /docs/a.aspx id=3&x=y 443 jo 198.51.100.5 curl/8.0 "
       "https://ref.test/ 404 0 2 3",
       nullptr, "198.51.100.5", Utc(2024, 3, 5, 10, 0, 2), 0, "/docs/a.aspx?id=3&x=y", "404", 0,
       "https://ref.test/", "curl/8.0"},
      {"w3c", "2024-03-05 10:00:03 10.1.1.1 GET /short", "line ends early"},
      {"w3c", "#Fields: date time c-ip", "header line"},
      {"w3c", "2024-13-05 10:00:03 10.1.1.1 GET /a - 80 - 198.51.100.4 - - 200 0 0 1", "bad date"},
      {"w3c", "2024-03-05 10:00:03 10.1.1.1 GET /a - 80 - 198.51.100.4 - - 2000 0 0 1",
       "bad status"},
      // CloudFront's 33 tab-separated fields: the viewer's host header is the site, the agent
      // is URL-encoded.
      {"cloudfront", CfLine, nullptr, "192.0.2.100", Utc(2019, 12, 4, 21, 2, 31), 0, "/index.html",
       "200", 392, "", "Mozilla/5.0 (Windows NT 10.0)", "www.site.test"},
      // ALB: type first, the target in absolute form, IPv6 clients with their port.
      {"alb",
       "https 2024-05-01T10:20:30.123456Z app/front/50dc6c495c0c9188 203.0.113.7:51234 "
       "10.0.0.1:80 0.001 0.002 0.000 200 200 120 4821 \"GET https://shop.test:443/cart?id=7 "
       "HTTP/1.1\" \"Mozilla/5.0 (X11)\" ECDHE-RSA-AES128-GCM-SHA256 TLSv1.2 "
       "arn:aws:elasticloadbalancing:us-east-1:1:targetgroup/t/1 \"Root=1-abc\" \"shop.test\" "
       "\"-\" 0 2024-05-01T10:20:30.120000Z \"forward\" \"-\" \"-\" \"10.0.0.1:80\" \"200\" "
       "\"-\" \"-\"",
       nullptr, "203.0.113.7", Utc(2024, 5, 1, 10, 20, 30), 0, "/cart?id=7", "200", 4821, "",
       "Mozilla/5.0 (X11)", "shop.test"},
      {"alb",
       "h2 2024-05-01T10:20:31.000000Z app/front/1 2001:db8::7:40000 10.0.0.1:80 0.001 0.002 "
       "0.000 404 404 0 95 \"GET http://a.test:80/missing HTTP/2.0\" \"curl/8.5\" - -",
       nullptr, "2001:db8::7", Utc(2024, 5, 1, 10, 20, 31), 0, "/missing", "404", 95, "",
       "curl/8.5", "a.test"},
      // An absolute target whose host is "-" names no host, as a lone "-" nowhere does.
      {"alb",
       "h2 2024-05-01T10:20:31.000000Z app/front/1 2001:db8::7:40000 10.0.0.1:80 0.001 0.002 "
       "0.000 404 404 0 95 \"GET http://-/missing HTTP/2.0\" \"curl/8.5\" - -",
       nullptr, "2001:db8::7", Utc(2024, 5, 1, 10, 20, 31), 0, "/missing", "404", 95, "",
       "curl/8.5", ""},
      {"alb",
       "http 2024-05-01T10:20:32.000000Z app/front/1 198.51.100.2:1000 - -1 -1 -1 400 - 0 0 "
       "\"- - - \" \"-\" - -",
       "request has no URL"},
      {"alb", "http 2024-05-01T10:20:32.000000Z app/front/1 198.51.100.2:1000", "line ends early"},
      // Classic ELB: no type.
      {"elb",
       "2015-05-13T23:39:43.945958Z my-lb 198.51.100.39:2817 10.0.0.1:80 0.000073 0.001048 "
       "0.000057 200 200 0 29 \"GET http://www.example.test:80/ HTTP/1.1\" \"curl/7.38.0\" - -",
       nullptr, "198.51.100.39", Utc(2015, 5, 13, 23, 39, 43), 0, "/", "200", 29, "", "curl/7.38.0",
       "www.example.test"},
      {"elb",
       "2015-05-13T23:39:44.000000Z my-lb 198.51.100.39:2818 10.0.0.1:80 0.1 0.2 0.3 200 200 0 "
       "7 \"GET http://www.example.test:80 HTTP/1.1\"",
       nullptr, "198.51.100.39", Utc(2015, 5, 13, 23, 39, 44), 0, "/", "200", 7, "", "",
       "www.example.test"},
      // S3: the bucket is the site; the time carries its offset.
      {"s3",
       "0a1b2c3d4e5f photos [06/Feb/2019:00:00:38 +0100] 192.0.2.3 "
       "arn:aws:iam::123456789012:user/ann 3E57427F3EXAMPLE REST.GET.OBJECT albums/a.jpg \"GET "
       "/photos/albums/a.jpg?x=1 HTTP/1.1\" 200 - 2662992 3462992 70 10 \"https://site.test/\" "
       "\"aws-cli/2.0 Python/3.8\" - hostid SigV4 ECDHE-RSA-AES128-GCM-SHA256 AuthHeader "
       "photos.s3.us-west-1.amazonaws.com TLSv1.2 - -",
       nullptr, "192.0.2.3", Utc(2019, 2, 5, 23, 0, 38), 60, "/photos/albums/a.jpg?x=1", "200",
       2662992, "https://site.test/", "aws-cli/2.0 Python/3.8", "photos"},
      {"s3",
       "0a1b photos [06/Feb/2019:00:00:39 +0000] 192.0.2.4 - 3E5 REST.HEAD.OBJECT k \"HEAD "
       "/photos/k HTTP/1.1\" 404 NoSuchKey - - 5 - \"-\" \"-\"",
       nullptr, "192.0.2.4", Utc(2019, 2, 6, 0, 0, 39), 0, "/photos/k", "404", 0, "", "", "photos"},
      {"s3", "0a1b photos [06/Feb/2019:00:00:39 +0000 192.0.2.4", "missing \"]\""},
      // Squid's native log: epoch with milliseconds, code/status, absolute URLs of a proxy.
      {"squid",
       "1286536309.450    214 192.0.2.224 TCP_MISS/200 507 GET http://www.example.test/a/b.html "
       "- HIER_DIRECT/203.0.113.34 text/html",
       nullptr, "192.0.2.224", 1286536309, 0, "/a/b.html", "200", 507, "", "", "www.example.test"},
      {"squid",
       "1286536310.001   1200 192.0.2.225 TCP_TUNNEL/200 4120 CONNECT secure.test:443 bob "
       "HIER_DIRECT/203.0.113.40 -",
       nullptr, "192.0.2.225", 1286536310, 0, "secure.test:443", "200", 4120},
      {"squid",
       "1286536311.000      0 192.0.2.226 NONE/400 3801 NONE error:invalid-request - HIER_NONE/- "
       "text/html",
       "request has no URL"},
      {"squid", "12865x6311.000 0 192.0.2.226 TCP_MISS/200 1 GET /a", "bad date"},
      // HAProxy's HTTP log, after a syslog prefix or none, with captured headers or none.
      {"haproxy",
       "Feb  6 12:14:14 lb1 haproxy[14389]: 198.51.100.2:33317 [06/Feb/2009:12:14:14.655] "
       "http-in static/srv1 10/0/30/69/109 200 2750 - - ---- 1/1/1/1/0 0/0 {site.test} {} \"GET "
       "/index.html HTTP/1.1\"",
       nullptr, "198.51.100.2", Utc(2009, 2, 6, 12, 14, 14), 0, "/index.html", "200", 2750},
      {"haproxy",
       "198.51.100.3:40000 [06/Feb/2009:12:14:15.001] http-in static/srv2 1/0/0/5/6 304 +120 - - "
       "---- 2/2/1/1/0 0/0 \"GET /img/a.png?v=2 HTTP/1.1\"",
       nullptr, "198.51.100.3", Utc(2009, 2, 6, 12, 14, 15), 0, "/img/a.png?v=2", "304", 120},
      {"haproxy",
       "Feb  6 12:14:16 lb1 haproxy[14389]: 198.51.100.4:1 [06/Feb/2009:12:14:16.000] http-in "
       "http-in/<NOSRV> -1/-1/-1/-1/0 400 187 - - PR-- 0/0/0/0/0 0/0 \"<BADREQ>\"",
       "request has no URL"},
      {"haproxy",
       "Feb  6 12:14:17 lb1 haproxy[14389]: 198.51.100.5:2 [06/Feb/2009:12:14:17.000] tcp-in "
       "be/srv 0/0/5 212 -- 1/1/1/1/0 0/0",
       "not an HTTP log line"},
      // Caddy's JSON: the client behind trusted proxies first, headers as lists.
      {"caddy",
       "{\"level\":\"info\",\"ts\":1714558830.5241,\"logger\":\"http.log.access\",\"msg\":"
       "\"handled request\",\"request\":{\"remote_ip\":\"10.9.9.9\",\"remote_port\":\"41342\","
       "\"client_ip\":\"203.0.113.50\",\"proto\":\"HTTP/2.0\",\"method\":\"GET\",\"host\":"
       "\"blog.test\",\"uri\":\"/posts/1?ref=x\",\"headers\":{\"User-Agent\":[\"Mozilla/5.0 "
       "(caddy test)\"],\"Referer\":[\"https://search.test/q\"]}},\"user_id\":\"\",\"duration\":"
       "0.0009,\"size\":10900,\"status\":200}",
       nullptr, "203.0.113.50", Utc(2024, 5, 1, 10, 20, 30), 0, "/posts/1?ref=x", "200", 10900,
       "https://search.test/q", "Mozilla/5.0 (caddy test)", "blog.test"},
      {"caddy",
       "{\"ts\":1714558831,\"request\":{\"remote_ip\":\"192.0.2.8\",\"method\":\"GET\",\"uri\":"
       "\"/a\\\"b\\u00e9\",\"proto\":\"HTTP/1.1\"},\"status\":404,\"size\":0}",
       nullptr, "192.0.2.8", Utc(2024, 5, 1, 10, 20, 31), 0, "/a\"b\xc3\xa9", "404", 0},
      {"caddy",
       "{\"ts\":\"2024-05-01T12:20:32.5+02:00\",\"request\":{\"remote_addr\":\"192.0.2.9:5000\","
       "\"method\":\"GET\",\"uri\":\"/t\"},\"status\":200,\"size\":12}",
       nullptr, "192.0.2.9", Utc(2024, 5, 1, 10, 20, 32), 120, "/t", "200", 12},
      {"caddy", "{\"ts\":1714558831,\"request\":{\"remote_ip\":\"192.0.2.8\",\"meth",
       "bad JSON record"},
      {"caddy", "{\"level\":\"info\",\"ts\":1714558831,\"msg\":\"server running\"}",
       "without a request"},
      {"caddy", "[1,2,3]", "not an object"},
      {"caddy", "{\"a\":\"" + std::string(1 << 20, 'x') + "\"}", "longer than 1 MiB"},
      {"caddy", "{\"ts\":1714558831,\"request\":{\"method\":\"GET\",\"uri\":\"/a\"}}",
       "no client address"},
      // Traefik: its CLF with the fields it adds, and its JSON.
      {"traefik",
       "192.0.2.10 - - [01/May/2024:10:20:30 +0200] \"GET /api/v1/items HTTP/1.1\" 200 532 \"-\" "
       "\"curl/8.5.0\" 1042 \"api@docker\" \"http://172.18.0.3:8080\" 4ms",
       nullptr, "192.0.2.10", Utc(2024, 5, 1, 8, 20, 30), 120, "/api/v1/items", "200", 532, "",
       "curl/8.5.0"},
      {"traefik",
       "{\"ClientAddr\":\"192.0.2.11:5555\",\"ClientHost\":\"192.0.2.11\",\"ClientUsername\":"
       "\"-\",\"DownstreamContentSize\":77,\"DownstreamStatus\":201,\"RequestHost\":"
       "\"api.test\",\"RequestMethod\":\"POST\",\"RequestPath\":\"/api/v1/items\","
       "\"RequestProtocol\":\"HTTP/1.1\",\"StartUTC\":\"2024-05-01T08:20:31.123456789Z\","
       "\"request_User-Agent\":\"httpie/3\"}",
       nullptr, "192.0.2.11", Utc(2024, 5, 1, 8, 20, 31), 0, "/api/v1/items", "201", 77, "",
       "httpie/3", "api.test"},
      {"traefik", "{\"ClientHost\":\"192.0.2.11\",\"RequestPath\":\"/x\"", "bad JSON record"},
  };
}

// Runs every row through compile and parse, then takes one of two paths: a row with a reason must
// be refused, any other must match in all nine fields.
TEST(NamedFormats, EachLineGivesItsFieldsOrItsReason) {
  for (const Case &C : Cases()) {
    SCOPED_TRACE(std::string(C.Format) + ": " + C.Line);
    // A fresh parser for each row keeps one line from influencing the result of another.
    FormatParser Parser(Named(C.Format));
    ParsedLine P;
    std::string Reason;
    const bool Ok = Parser.Parse(C.Line, P, Reason);
    // Only a part of the message is looked for, so "line ends early" also matches when field
    // counts follow it. The parsed fields are left alone after a refusal.
    if (C.Reason) {
      EXPECT_FALSE(Ok);
      EXPECT_NE(Reason.find(C.Reason), std::string::npos) << Reason;
      continue;
    }
    // A line that should parse but does not ends the test here, as its fields would mean nothing.
    // The comparisons below are EXPECTs, so one run shows every field that differs.
    ASSERT_TRUE(Ok) << Reason;
    // The text fields are views into the line or the parser's scratch buffer, so both must still
    // exist while they are compared. The table that Cases() returned lives until the loop ends.
    EXPECT_EQ(P.Host, C.Host);
    EXPECT_EQ(P.EpochSeconds, C.Epoch);
    EXPECT_EQ(P.OffsetMinutes, C.Offset);
    EXPECT_EQ(P.Target, C.Target);
    EXPECT_EQ(P.Status, C.Status);
    EXPECT_EQ(P.Bytes, C.Bytes);
    EXPECT_EQ(P.Referrer, C.Referrer);
    EXPECT_EQ(P.Agent, C.Agent);
    EXPECT_EQ(P.VHost, C.VHost);
  }
}

// Turns a header into a format with WithFields, then parses one line by it, so that a value can
// only land in the right field if the header's column order was followed.
TEST(NamedFormats, W3cHeaderNamesTheColumns) {
  // All headers start from this one format. WithFields returns a new format and the base stays as
  // it is, so the columns of one header do not carry over to the next.
  const auto W3c = Named("w3c");
  struct Header {
    const char *Fields;
    const char *Line; ///< Null: the header is refused (no date, time or URL).
    // What the header has no column for is expected empty, or 0 for the size: the third header has
    // no sc-status, so its Status is "".
    const char *Host = "", *Target = "", *Status = "";
    long long Bytes = 0;
    const char *VHost = "";
  } Headers[] = {
      {"#Fields: date time c-ip cs-method cs-uri-stem sc-status sc-bytes",
       "2024-03-05 10:01:00 203.0.113.9 GET /b.png 200 5120", "203.0.113.9", "/b.png", "200", 5120,
       ""},
      // Another order, the whole URI in one field, a host of its own.
      {"#Fields: sc-status time date cs-host cs-uri c-ip",
       "301 23:59:59 2024-02-29 www.a.test /old?x=1 192.0.2.1", "192.0.2.1", "/old?x=1", "301", 0,
       "www.a.test"},
      // No client address but the proxy's list: its first address.
      {"#Fields: date time x-forwarded-for cs-uri-stem",
       "2024-03-05 10:01:00 198.51.100.7,10.0.0.2 /c", "198.51.100.7", "/c", "", 0, ""},
      {"#Fields: date c-ip cs-uri-stem", nullptr},
      {"#Fields: date time c-ip sc-status", nullptr},
      {"#Software: IIS", nullptr},
  };
  for (const Header &H : Headers) {
    SCOPED_TRACE(H.Fields);
    // With "sc-status time date cs-host cs-uri c-ip" the leading 301 is the status and the time
    // comes before the date; read by the default columns the same line would make no sense.
    const auto F = W3c->WithFields(H.Fields);
    // A refused header comes back as null. The three such rows lack a time, lack a URL, and are no
    // #Fields line at all.
    if (!H.Line) {
      EXPECT_EQ(F, nullptr);
      continue;
    }
    // Must stop the test on null, because the parser built next works from this format.
    ASSERT_NE(F, nullptr);
    FormatParser Parser(F);
    ParsedLine P;
    std::string Reason;
    ASSERT_TRUE(Parser.Parse(H.Line, P, Reason)) << Reason;
    EXPECT_EQ(P.Host, H.Host);
    EXPECT_EQ(P.Target, H.Target);
    EXPECT_EQ(P.Status, H.Status);
    EXPECT_EQ(P.Bytes, H.Bytes);
    EXPECT_EQ(P.VHost, H.VHost);
  }
}

/// Whether \p V lies in \p Line or in the parser's scratch buffer.
bool Inside(const FormatParser &Parser, std::string_view V, const std::string &Line) {
  // An empty view passes first, since it may have a null pointer or point anywhere. The end may
  // equal the line's end: in a line of 10 bytes a view of 2 from position 8 passes, one of 3 does
  // not.
  return V.empty() || Parser.IsScratch(V) ||
         (V.data() >= Line.data() && V.data() + V.size() <= Line.data() + Line.size());
}

// Gathers broken lines of many kinds and gives every one to every format. Either outcome is fine
// for a line; what counts is that the parser returns, and that an accepted line has views within
// bounds.
TEST(NamedFormats, HostileLinesNeverCrashNorPointOutside) {
  std::vector<std::string> Lines;
  // Prefixes of each row in steps of 7 bytes, starting with the empty line: a row of 20 bytes
  // gives lengths 0, 7 and 14. The limit of 4096 keeps the 1 MiB row to 586 short copies; without
  // it that row alone would add about 150,000 prefixes of up to 1 MiB.
  for (const Case &C : Cases())
    for (size_t Cut = 0; Cut <= C.Line.size() && Cut < 4096; Cut += 7)
      Lines.push_back(C.Line.substr(0, Cut));
  // A long run of quotes, then a quote that never closes: a scan for the closing quote must stop
  // at the end of the line.
  Lines.push_back(std::string(1 << 20, '"'));
  Lines.push_back("\"" + std::string(1 << 20, 'a'));
  // Deep nesting, closed here and left open in the next line. A JSON reader that calls itself for
  // each level without a limit could run out of stack.
  Lines.push_back(std::string(100000, '[') + std::string(100000, ']'));
  Lines.push_back(std::string(100000, '{'));
  Lines.push_back("{\"request\":" + std::string(5000, '[') + "}");
  Lines.push_back(std::string("{\"ts\":1,\"request\":{\"remote_ip\":\"a\0b\",\"uri\":\"/\"}}", 46));
  // 1e400 is beyond the range of a double, and the status is negative.
  Lines.push_back("{\"ts\":1e400,\"request\":{\"remote_ip\":\"a\",\"uri\":\"/\"},\"status\":-3}");
  // A time before 1970, and a size that fits a double but not a long long, which ends near 9.2e18;
  // converting it unchecked would be undefined behaviour.
  Lines.push_back("{\"ts\":-5,\"request\":{\"remote_ip\":\"a\",\"uri\":\"/\"},\"size\":1e300}");
  // Half of a surrogate pair, which is no character by itself and has no valid UTF-8 form.
  Lines.push_back("{\"ts\":1,\"request\":{\"remote_ip\":\"a\",\"uri\":\"\\ud800\"}}");
  // For a format split at tabs this is 200,001 empty fields, far more than any format names.
  Lines.push_back(std::string(200000, '\t'));
  Lines.push_back("http://" + std::string(100000, ':'));
  // The fixed seed gives the same lines on every run and platform, so a failure can be repeated.
  // Plain remainders are used below because the results of the standard distributions differ
  // between libraries.
  std::mt19937 Random(7);
  // Mostly the characters that separate, quote or nest in these formats, so that random lines get
  // past the first checks more often. The last two bytes are not valid UTF-8 by themselves.
  static const char Alphabet[] = "ab \"[]{}:/?\\\t#,.-0123456789\x80\xff";
  for (int I = 0; I < 300; ++I) {
    // Lengths run from 0 to 399, so an empty line can occur here as well.
    std::string L(size_t(Random() % 400), ' ');
    for (char &C : L)
      C = Alphabet[Random() % (sizeof Alphabet - 1)];
    Lines.push_back(L);
  }
  const char *const Names[] = {"w3c",   "cloudfront", "alb",   "elb",    "s3",
                               "squid", "haproxy",    "caddy", "traefik"};
  for (const char *Name : Names) {
    // One parser reads all lines of a format, unlike in the table test, so whatever a broken line
    // leaves behind in it meets the next line.
    FormatParser Parser(Named(Name));
    ParsedLine P;
    std::string Reason;
    for (const std::string &L : Lines) {
      if (!Parser.Parse(L, P, Reason)) {
        EXPECT_FALSE(Reason.empty()) << Name;
        continue;
      }
      // Checked before the next Parse, while the views still belong to this line. An ASSERT, since
      // a view outside the line must not be read any further.
      for (std::string_view V :
           {P.Host, P.Auth, P.Method, P.Target, P.Protocol, P.Status, P.Referrer, P.Agent, P.VHost})
        ASSERT_TRUE(Inside(Parser, V, L)) << Name << ": " << L.substr(0, 80);
      // An accepted line must name a client and a target; without one of them it should have been
      // refused, as the table's "no client address" and "request has no URL" rows are.
      EXPECT_FALSE(P.Host.empty());
      EXPECT_FALSE(P.Target.empty());
    }
  }
}

} // namespace
