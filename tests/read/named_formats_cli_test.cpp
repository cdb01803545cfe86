// End-to-end runs of breakout over the logs of other servers: the named formats and
// --log-format auto, each file against its hand-counted lines, accesses and skipped lines, the
// message auto gives, and W3C files whose #Fields header changes halfway.
#include "ProgramRun.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

bool Contains(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

class NamedFormatsCli : public FolderTest {
protected:
  std::string WriteFile(const std::string &Name, const std::string &Bytes) {
    Spit(P(Name), Bytes);
    return P(Name);
  }
  RunResult Run(const std::vector<std::string> &Args) { return RunProgram(Dir, Args); }
};

// An IIS file whose header changes halfway (11 lines): 3 header lines before the first fields
// line, 2 lines by it, a second header with other columns, 2 lines by that one, one line that
// fits neither.
const char IisLog[] =
    "#Software: Microsoft Internet Information Services 10.0\r\n"
    "#Version: 1.0\r\n"
    "#Date: 2024-03-05 10:00:00\r\n"
    "#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip "
    "cs(User-Agent) cs(Referer) sc-status sc-substatus sc-win32-status time-taken\r\n"
    "2024-03-05 10:00:01 10.1.1.1 GET /index.htm - 80 - 198.51.100.4 Mozilla/5.0+(X11) - 200 0 "
    "0 15\r\n"
    "2024-03-05 10:00:02 10.1.1.1 GET /docs/a.aspx id=3 443 jo 198.51.100.5 curl/8.0 - 404 0 2 "
    "3\r\n"
    "#Date: 2024-03-05 11:00:00\r\n"
    "#Fields: date time c-ip cs-method cs-uri-stem sc-status sc-bytes\r\n"
    "2024-03-05 11:00:00 203.0.113.9 GET /b.png 200 5120\r\n"
    "2024-03-05 11:00:01 203.0.113.9 GET /c.png 304 0\r\n"
    "2024-03-05 11:00:02 203.0.113.9 GET\r\n";

const char SquidLog[] =
    "1286536309.450    214 192.0.2.224 TCP_MISS/200 507 GET http://www.example.test/a/b.html - "
    "HIER_DIRECT/203.0.113.34 text/html\n"
    "1286536310.001   1200 192.0.2.225 TCP_TUNNEL/200 4120 CONNECT secure.test:443 bob "
    "HIER_DIRECT/203.0.113.40 -\n"
    "1286536311.000      0 192.0.2.226 NONE/400 3801 NONE error:invalid-request - HIER_NONE/- "
    "text/html\n";

const char CaddyLog[] =
    "{\"ts\":1714558830.5,\"request\":{\"client_ip\":\"203.0.113.50\",\"method\":\"GET\","
    "\"host\":\"blog.test\",\"uri\":\"/posts/1\",\"proto\":\"HTTP/2.0\"},\"status\":200,"
    "\"size\":10}\n"
    "{\"ts\":1714558831.5,\"request\":{\"client_ip\":\"203.0.113.51\",\"method\":\"GET\","
    "\"uri\":\"/posts/2\"},\"status\":200,\"size\":20}\n"
    "{\"ts\":1714558832.5,\"request\":{\"client_ip\":\"203.0.113.5\n"
    "{\"level\":\"info\",\"ts\":1714558833,\"msg\":\"shutting down\"}\n";

TEST_F(NamedFormatsCli, NamedFormatsCountLinesAccessesAndSkippedLines) {
  struct Row {
    const char *Format, *Log, *Summary;
    std::vector<const char *> Said; ///< On standard error besides the summary.
  } Rows[] = {
      // Header lines are lines, neither accesses nor skipped.
      {"w3c",
       IisLog,
       "11 lines, 4 accesses, 1 skipped",
       {"iis.log:11: line ends early: 4 fields where the #Fields line names 7"}},
      {"squid", SquidLog, "3 lines, 2 accesses, 1 skipped", {"squid.log:3: request has no URL"}},
      {"caddy",
       CaddyLog,
       "4 lines, 2 accesses, 2 skipped",
       {"caddy.log:3: bad JSON record", "caddy.log:4: a JSON record without a request"}},
  };
  for (const Row &R : Rows) {
    SCOPED_TRACE(R.Format);
    const std::string Name = std::string(R.Format == std::string("w3c") ? "iis" : R.Format);
    const std::string Log = WriteFile(Name + ".log", R.Log);
    const RunResult Named = Run({"--log-format", R.Format, "-o", P(Name + "-named"), Log});
    ASSERT_EQ(Named.Status, 0) << Named.Err;
    EXPECT_TRUE(Contains(Named.Err, R.Summary)) << Named.Err;
    for (const char *S : R.Said)
      EXPECT_TRUE(Contains(Named.Err, S)) << Named.Err;
    // auto picks it and says so, then reads the same.
    const RunResult Auto = Run({"--log-format", "auto", "-o", P(Name + "-auto"), Log});
    ASSERT_EQ(Auto.Status, 0) << Auto.Err;
    EXPECT_TRUE(Contains(Auto.Err, Name + ".log: read as " + R.Format + " (--log-format auto)"))
        << Auto.Err;
    EXPECT_TRUE(Contains(Auto.Err, R.Summary)) << Auto.Err;
    EXPECT_EQ(Slurp(P(Name + "-named/PathBreakout0.html")),
              Slurp(P(Name + "-auto/PathBreakout0.html")));
  }
}

TEST_F(NamedFormatsCli, AutoSaysItsChoiceUnlessQuietAndFallsBackToTheDefault) {
  const std::string Combined = WriteFile(
      "access.log", "192.0.2.1 - - [01/May/2024:10:00:00 +0000] \"GET /a HTTP/1.1\" 200 5 \"-\" "
                    "\"ua\"\n192.0.2.2 - - [01/May/2024:10:00:01 +0000] \"GET /b HTTP/1.1\" 200 "
                    "6 \"-\" \"ua\"\n");
  const std::string Squid = WriteFile("squid.log", SquidLog);
  const std::string Junk = WriteFile("junk.log", "not a log\nnor this\n");
  // One choice per file, in the order the files are read.
  RunResult R = Run({"--log-format", "auto", "-o", P("out"), Combined, Squid});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Contains(R.Err, "access.log: read as combined (--log-format auto)")) << R.Err;
  EXPECT_TRUE(Contains(R.Err, "squid.log: read as squid (--log-format auto)")) << R.Err;
  EXPECT_TRUE(Contains(R.Err, "5 lines, 4 accesses, 1 skipped")) << R.Err;
  R = Run({"--log-format", "auto", "-q", "-o", P("quiet"), Combined, Squid});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_FALSE(Contains(R.Err, "--log-format auto")) << R.Err;
  // A file that no format reads gets the message it gets without auto.
  R = Run({"--log-format", "auto", "-o", P("junk"), Junk});
  EXPECT_NE(R.Status, 0);
  EXPECT_TRUE(Contains(R.Err, "junk.log: no known format reads its first lines; read as "
                              "combined (--log-format auto)"))
      << R.Err;
  EXPECT_TRUE(Contains(R.Err, "junk.log: no line parses; line 1:")) << R.Err;
}

TEST_F(NamedFormatsCli, AWholeLogOfEachFormatThatAutoPicksGivesTheNamedReport) {
  // Enough lines to fill several batches of the reader, with the header changing in the
  // middle: the columns of each header reach the lines after it, whichever thread reads them.
  std::string Log = "#Fields: date time c-ip cs-uri-stem sc-status sc-bytes\n";
  for (int I = 0; I < 9000; ++I) {
    if (I == 4500)
      Log += "#Fields: date time sc-bytes sc-status cs-uri-stem c-ip\n";
    char Line[128];
    if (I < 4500)
      std::snprintf(Line, sizeof Line, "2024-03-05 10:%02d:%02d 192.0.2.%d /p%d.html 200 %d\n",
                    I / 60 % 60, I % 60, I % 200, I % 7, I);
    else
      std::snprintf(Line, sizeof Line, "2024-03-05 11:%02d:%02d %d 200 /p%d.html 192.0.2.%d\n",
                    I / 60 % 60, I % 60, I, I % 7, I % 200);
    Log += Line;
  }
  const std::string In = WriteFile("big.log", Log);
  const RunResult R = Run({"--log-format", "w3c", "-o", P("big"), In});
  ASSERT_EQ(R.Status, 0) << R.Err;
  EXPECT_TRUE(Contains(R.Err, "9002 lines, 9000 accesses, 0 skipped")) << R.Err;
}

} // namespace
