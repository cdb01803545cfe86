// --log-format auto: which format DetectFormat picks from the first lines of an input, and
// that the one it picks reads those lines.
#include "read/LogFormat.h"

#include <gtest/gtest.h>

#include <string>

using namespace breakout;

namespace {

// One row of the table below: Head goes to DetectFormat, while Picked and Default are held against
// its two results, the name it writes and the pointer it returns. The two answers are separate: a
// combined head gives the name "combined" and yet a null pointer, since the default reads such
// lines already.
struct Detect {
  const char *What;
  std::string Head;
  const char *Picked; ///< "" for none.
  bool Default;       ///< The default reads it: no format is returned.
};

// Ends each copy with a newline, the last one too. A head's unended last line is passed over when
// there are others, so joining the copies without the final newline would leave N - 1 lines to
// judge by.
std::string Times(const std::string &Line, int N) {
  std::string S;
  for (int I = 0; I < N; ++I)
    S += Line + "\n";
  return S;
}

// Several rows differ by a few fields: the common line is the start of the combined one, the
// traefik text line is a combined one with more after it, and the alb line is much like the elb
// one with a word in front. The name expected is that of the format that fits the whole line.
TEST(FormatDetect, PicksTheFormatThatReadsTheFirstLines) {
  const Detect Cases[] = {
      {"combined",
       Times("192.0.2.1 - - [01/May/2024:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"ua\"", 3),
       "combined", true},
      {"common", Times("192.0.2.1 - - [01/May/2024:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5", 3),
       "common", true},
      {"vhost_combined",
       Times("a.test:80 192.0.2.1 - - [01/May/2024:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5 "
             "\"-\" \"ua\"",
             2),
       "vhost_combined", false},
      {"traefik",
       Times("192.0.2.1 - - [01/May/2024:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"ua\" 7 "
             "\"r@file\" \"http://10.0.0.2:80\" 3ms",
             2),
       "traefik", false},
      {"w3c header",
       "#Software: IIS\r\n#Version: 1.0\r\n#Fields: date time c-ip cs-method cs-uri-stem "
       "sc-status\r\n2024-03-05 10:00:01 192.0.2.1 GET / 200\r\n",
       "w3c", false},
      {"cloudfront header",
       "#Version: 1.0\n#Fields: date time x-edge-location sc-bytes c-ip cs-method cs(Host) "
       "cs-uri-stem sc-status\n2024-03-05\t10:00:01\tLAX1\t10\t192.0.2.1\tGET\td.test\t/\t200\n",
       "cloudfront", false},
      {"alb",
       Times("http 2024-05-01T10:20:30.1Z app/x/1 192.0.2.1:5 10.0.0.1:80 0 0 0 200 200 0 9 \"GET "
             "http://a.test:80/ HTTP/1.1\" \"ua\" - -",
             2),
       "alb", false},
      {"elb",
       Times("2024-05-01T10:20:30.1Z x 192.0.2.1:5 10.0.0.1:80 0 0 0 200 200 0 9 \"GET "
             "http://a.test:80/ HTTP/1.1\" \"ua\" - -",
             2),
       "elb", false},
      {"s3",
       Times("ab bk [06/Feb/2019:00:00:38 +0000] 192.0.2.3 - ID REST.GET.OBJECT k \"GET /bk/k "
             "HTTP/1.1\" 200 - 10 10 1 1 \"-\" \"ua\" -",
             2),
       "s3", false},
      {"squid",
       Times("1286536309.450    214 192.0.2.2 TCP_MISS/200 507 GET http://a.test/ - "
             "HIER_DIRECT/203.0.113.3 text/html",
             3),
       "squid", false},
      {"haproxy",
       Times("Feb  6 12:14:14 lb haproxy[1]: 192.0.2.2:3 [06/Feb/2009:12:14:14.655] in be/s "
             "1/0/1/1/3 200 10 - - ---- 1/1/1/1/0 0/0 \"GET / HTTP/1.1\"",
             2),
       "haproxy", false},
      {"caddy",
       Times("{\"ts\":1714558830.5,\"request\":{\"remote_ip\":\"192.0.2.2\",\"method\":\"GET\","
             "\"uri\":\"/\"},\"status\":200,\"size\":1}",
             2),
       "caddy", false},
      {"traefik json",
       Times("{\"ClientHost\":\"192.0.2.2\",\"RequestMethod\":\"GET\",\"RequestPath\":\"/\","
             "\"StartUTC\":\"2024-05-01T08:20:31Z\",\"DownstreamStatus\":200}",
             2),
       "traefik", false},
      // Mostly one format: the one that reads most lines.
      {"mostly squid",
       "garbage line\n1286536309.450 214 192.0.2.2 TCP_MISS/200 507 GET /a - - -\n"
       "1286536309.451 214 192.0.2.2 TCP_MISS/200 507 GET /b - - -\n",
       "squid", false},
      {"nothing known", "hello world\nthis is not a log\n", "", true},
      {"empty", "", "", true},
      {"only blank lines", "\n\n  \n", "", true},
      // The last line of a head that was cut is not looked at (unless it is the only one).
      {"cut last line",
       "192.0.2.1 - - [01/May/2024:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5 \"-\" \"ua\"\n192.0",
       "combined", true},
      {"one unended line", "192.0.2.1 - - [01/May/2024:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5",
       "common", true},
  };
  for (const Detect &C : Cases) {
    SCOPED_TRACE(C.What);
    // No row expects "unset", so a call that leaves Picked alone fails, even where "" is expected.
    std::string Picked = "unset";
    const auto F = DetectFormat(C.Head, Picked);
    EXPECT_EQ(Picked, C.Picked);
    // Null has two meanings here: the default reads the head, or no format was recognized. A name
    // or "" in Picked tells them apart.
    EXPECT_EQ(F == nullptr, C.Default);
    // Where a format comes back, its own name must agree with the one written to Picked.
    if (F) {
      EXPECT_EQ(F->Name(), C.Picked);
    }
  }
}

TEST(FormatDetect, AutoIsANameOfItsOwn) {
  LogFormat F;
  std::string Error;
  // The name is given in capitals, which Compile must accept as well.
  ASSERT_TRUE(LogFormat::Compile("AUTO", F, Error)) << Error;
  EXPECT_TRUE(F.IsAuto());
  // Not read by itself: a parser given it reads as the default does.
  FormatParser Parser(std::make_shared<LogFormat>(F));
  ParsedLine P;
  std::string Reason;
  // The line is in the common format, without the quoted referer and agent, and no detection step
  // comes before the parser.
  EXPECT_TRUE(Parser.Parse("192.0.2.1 - - [01/May/2024:10:00:00 +0000] \"GET /a HTTP/1.1\" 200 5",
                           P, Reason))
      << Reason;
  EXPECT_EQ(P.Target, "/a");
}

} // namespace
