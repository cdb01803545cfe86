// End-to-end runs of breakout over logs in other formats, compressed logs told by their content,
// files that are not logs, and the filters, with what the summary and index.html say of each.
#include "read/ByteSource.h"
#include "Compressed.h"

#include "ProgramRun.h"
#include "ReportParts.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using breakout::ByteSource;

namespace {

// Anything stat can reach counts, a file or a folder, so the same check serves report pages and
// whole output folders. Every failure of stat reads as absence.
bool Exists(const std::string &Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0;
}

// Plain substring search with exact case. The expected texts therefore carry their own borders,
// such as the leading "breakout: " and the trailing ", " of a summary, so that "60 lines" cannot
// match inside "160 lines".
bool Contains(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

/// \p N Combined lines, a few clients over a few folders, one every 7 seconds; with \p VHosts,
/// each line starts with "HOST:PORT " of one of two sites, as vhost_combined writes it.
std::string MakeLog(int N, bool VHosts = false) {
  // The URLs repeat every 5 lines and the clients and sites every 3. As 3 and 5 share no factor,
  // 15 lines are enough for each client to have asked for each URL, and so for both sites to have
  // a /docs folder.
  static const char *const Urls[] = {"/", "/docs/guide/intro.html", "/docs/api/list.json?v=2",
                                     "/images/logo.png", "/shop/cart?item=3"};
  static const char *const Hosts[] = {"10.0.0.1", "192.0.2.20", "client7.example.org"};
  std::string Log;
  for (int I = 0; I < N; ++I) {
    // snprintf cuts what does not fit, and a cut line would lose its newline and run into the next
    // one. Longer URLs, hosts or agents must stay within 399 characters in all.
    char Line[400];
    std::snprintf(Line, sizeof Line,
                  "%s%s - - [17/May/2015:10:%02d:%02d +0200] \"GET %s HTTP/1.1\" %d %d "
                  "\"http://www.example.com/\" \"Mozilla/5.0 (test %d)\"\n",
                  VHosts ? (I % 3 ? "www.a.example:80 " : "shop.b.example:443 ") : "", Hosts[I % 3],
                  I * 7 / 60 % 60, I * 7 % 60, Urls[I % 5], I % 4 ? 200 : 404, 100 + I, I % 2);
    Log += Line;
  }
  return Log;
}

/// A fresh folder per test, removed afterwards.
class LogFormatsCli : public FolderTest {
protected:
  // Returns the full path, so a call can stand among the arguments of Run, and the same string can
  // be searched for in the messages that name the log.
  std::string WriteFile(const std::string &Name, const std::string &Bytes) {
    Spit(P(Name), Bytes);
    return P(Name);
  }
  RunResult Run(const std::vector<std::string> &Args) { return RunProgram(Dir, Args); }

  /// The two page files of a report folder.
  std::map<std::string, std::string> Pages(const std::string &Out) {
    // The keys are labels that stay the same for every output folder, so the maps of two runs
    // compare equal when their pages do. index.html is left out: the filter test shows that it
    // differs between runs whose pages agree.
    return {{"PathBreakout0.html", Slurp(Out + "/PathBreakout0.html")},
            {"DetailedBreakout0.html", DetailedPage(Out)}};
  }
  /// Whether a run left no report and no state behind.
  void ExpectNothingWritten(const std::string &Out, const std::string &State) {
    // Each output has its own check, since a run that stopped halfway could leave one of them and
    // not the others. DetailedBreakout0 is looked for both as a page and under its bare name.
    EXPECT_FALSE(Exists(Out + "/index.html"));
    EXPECT_FALSE(Exists(Out + "/PathBreakout0.html"));
    EXPECT_FALSE(Exists(Out + "/DetailedBreakout0.html"));
    EXPECT_FALSE(Exists(Out + "/DetailedBreakout0"));
    EXPECT_FALSE(Exists(Out + "/clients.html"));
    EXPECT_FALSE(Exists(State));
  }

};

TEST_F(LogFormatsCli, AVHostLogReadByItsFormatGivesOneTreePerSiteWithTheVHostPrefix) {
  // Both logs come from the same generator and size, so they differ in the site prefix alone and
  // the pages of the plain one can serve as the expected result.
  const std::string VLog = WriteFile("other_vhosts_access.log", MakeLog(60, true));
  const std::string Plain = WriteFile("plain.log", MakeLog(60));
  ASSERT_EQ(Run({"-q", "-o", P("plain"), Plain}).Status, 0);

  // Without --vhost-prefix the pages are those of the same lines without their virtual hosts.
  RunResult R = Run({"-o", P("vhost"), "--log-format", "vhost_combined", VLog});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: 60 lines, 60 accesses, 0 skipped, ")) << R;
  EXPECT_EQ(Pages(P("vhost")), Pages(P("plain")));

  // With it, the path page has a tree under each site.
  R = Run({"-q", "-o", P("sites"), "--log-format", "vhost_combined", "--vhost-prefix", VLog});
  ASSERT_EQ(R.Status, 0) << R;
  const std::string Paths = Slurp(P("sites/PathBreakout0.html"));
  for (const char *Site : {"www.a.example", "shop.b.example"}) {
    EXPECT_TRUE(Contains(Paths, std::string("'>") + Site + "</a>")) << Site << "\n" << Paths;
    EXPECT_TRUE(Contains(Paths, std::string("href='") + Site + "/docs'")) << Site;
  }
  // Looks for the opposite as well: with the prefix no folder may hang directly under the root,
  // and without it no site name may show up.
  EXPECT_FALSE(Contains(Paths, "href='/docs'")) << Paths;
  EXPECT_FALSE(Contains(Slurp(P("plain/PathBreakout0.html")), "www.a.example"));
}

TEST_F(LogFormatsCli, AFileInWhichNoLineParsesEndsTheRunWithAHintAndWritesNothing) {
  // The extra first field moves the others along by one. Where Combined has its date, after three
  // fields, these lines still have a "-", hence the message about the opening bracket.
  const std::string VLog = WriteFile("vhost.log", MakeLog(5, true));
  const std::string Good = WriteFile("good.log", MakeLog(20));
  const std::string Hint = "breakout: " + VLog +
                           ": no line parses; line 1: missing opening bracket of the date "
                           "(another log format? see --log-format)\n";
  // Alone, and after a good log: the whole run stops, with no report and no state.
  for (const std::vector<std::string> &Logs :
       {std::vector<std::string>{VLog}, std::vector<std::string>{Good, VLog, Good}}) {
    // Both passes share one output folder. Without the removal, leftovers of the first pass could
    // be taken for output of the second.
    fs::remove_all(P("out"));
    std::vector<std::string> Args = {"-o", P("out"), "--state", P("state")};
    Args.insert(Args.end(), Logs.begin(), Logs.end());
    RunResult R = Run(Args);
    EXPECT_EQ(R.Status, 1) << R;
    EXPECT_TRUE(Contains(R.Err, Hint)) << R;
    EXPECT_TRUE(Contains(R.Err, VLog + ":5: missing opening bracket of the date")) << R;
    EXPECT_FALSE(Contains(R.Err, " accesses, ")) << "no summary of a failed run\n" << R;
    ExpectNothingWritten(P("out"), P("state"));
  }
}

TEST_F(LogFormatsCli, MostlyBadFilesWarnAndEmptyFilesAreNeither) {
  std::string Half; // 3 good lines, 4 bad ones
  const std::string Good = MakeLog(3);
  // Takes one good line at a time and puts a bad one behind it, so good and bad lines alternate.
  // End is one past the newline, which keeps the newline in the copied piece and makes End the
  // start of the next line.
  for (size_t Start = 0, I = 0; I < 3; ++I) {
    size_t End = Good.find('\n', Start) + 1;
    Half += Good.substr(Start, End - Start) + "not an access " + std::to_string(I) + "\n";
    Start = End;
  }
  Half += "one more bad line\n";
  // The limit is more than half, not half: 4 of 7 lines skipped warns, 3 of 6 does not. The empty
  // log has no line that parses either, but it must count as a normal run with zero accesses.
  const struct {
    const char *Name;
    std::string Bytes;
    std::string Summary;
    bool Warned;
  } Cases[] = {
      {"mostly_bad.log", Half, "7 lines, 3 accesses, 4 skipped", true},
      {"half_bad.log", Good + "bad\nbad\nbad\n", "6 lines, 3 accesses, 3 skipped", false},
      {"empty.log", "", "0 lines, 0 accesses, 0 skipped", false},
  };
  for (const auto &C : Cases) {
    const std::string Log = WriteFile(C.Name, C.Bytes);
    RunResult R = Run({"-o", P(std::string("out_") + C.Name), Log});
    EXPECT_EQ(R.Status, 0) << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: " + C.Summary + ", ")) << R;
    // Comparing with the flag checks both ways: the warning has to be there for the first case and
    // absent for the others.
    EXPECT_EQ(Contains(R.Err, "breakout: " + Log + ": 4 of 7 lines skipped, more than half"),
              C.Warned)
        << R;
    // One parsed line is enough to keep a file from ending the run, and so is having no lines at
    // all. In all three cases a report is written.
    EXPECT_FALSE(Contains(R.Err, "no line parses")) << R;
    EXPECT_TRUE(Exists(P(std::string("out_") + C.Name + "/index.html"))) << C.Name;
  }
}

/// The compressions, with the names logrotate gives their files.
const struct {
  ByteSource::Kind Kind;
  // The gzip entry ends in ".log", so nothing in its name tells that it is compressed. The other
  // three have the usual endings.
  const char *Name;
} Kinds[] = {{ByteSource::Gzip, "gzip_named.log"},
             {ByteSource::Bzip2, "access.log.2.bz2"},
             {ByteSource::Xz, "access.log.3.xz"},
             {ByteSource::Zstd, "access.log.4.zst"}};

TEST_F(LogFormatsCli, CompressedLogsAreReadByTheirContentWhateverTheirName) {
  const std::string Text = MakeLog(400);
  ASSERT_EQ(Run({"-q", "-o", P("plain"), WriteFile("plain.log", Text)}).Status, 0);
  const auto Want = Pages(P("plain"));
  // Two empty pages would also compare equal, so the comparisons below mean something just when
  // the reference page has content.
  ASSERT_FALSE(Want.at("PathBreakout0.html").empty());
  for (const auto &K : Kinds) {
    const std::string Log = WriteFile(K.Name, Compress(K.Kind, Text));
    RunResult R = Run({"-o", P(std::string("out_") + K.Name), Log});
    ASSERT_EQ(R.Status, 0) << K.Name << "\n" << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: 400 lines, 400 accesses, 0 skipped, ")) << R;
    EXPECT_EQ(Pages(P(std::string("out_") + K.Name)), Want) << K.Name;
  }
  // A plain file named ".gz" is read as it is.
  RunResult R = Run({"-q", "-o", P("plain_gz"), WriteFile("access.log.1.gz", Text)});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_EQ(Pages(P("plain_gz")), Want);
}

TEST_F(LogFormatsCli, ADamagedCompressedLogEndsTheRunNamingIt) {
  const std::string Text = MakeLog(3000);
  // The good log is given first, so the failure comes after usable accesses were read. They must
  // not end up in a partial report or a state.
  const std::string Good = WriteFile("good.log", MakeLog(10));
  for (const auto &K : Kinds) {
    SCOPED_TRACE(K.Name);
    const std::string Packed = Compress(K.Kind, Text);
    std::string Flipped = Packed;
    // The exclusive or with a value other than zero always changes the byte, here four of its
    // bits, while the length stays the same. This is damage in the middle of the data, unlike the
    // cut half, which simply ends too early.
    Flipped[Flipped.size() / 2] = char(Flipped[Flipped.size() / 2] ^ 0x55);
    for (const std::string &Bytes : {Packed.substr(0, Packed.size() / 2), Flipped}) {
      const std::string Log = WriteFile(K.Name, Bytes);
      // Four compressions with two kinds of damage each use the same output folder, so it is
      // emptied before each run to keep the checks apart.
      fs::remove_all(P("out"));
      RunResult R = Run({"-o", P("out"), "--state", P("state"), Good, Log});
      EXPECT_EQ(R.Status, 1) << R;
      EXPECT_TRUE(Contains(R.Err, "breakout: " + Log + ": ")) << R;
      EXPECT_TRUE(Contains(R.Err, "(no report and no state written)")) << R;
      ExpectNothingWritten(P("out"), P("state"));
    }
  }
}

TEST_F(LogFormatsCli, BytesAfterTheCompressedDataAreAWarning) {
  const std::string Text = MakeLog(50);
  ASSERT_EQ(Run({"-q", "-o", P("plain"), WriteFile("plain.log", Text)}).Status, 0);
  // The tail is 15 bytes and looks like a log line. It must be counted in the warning but not as a
  // line: the summary stays at 50 lines with 0 skipped, and the pages equal those of the plain
  // text.
  const std::string Tail = "appended later\n";
  for (const auto &K : Kinds) {
    const std::string Log = WriteFile(K.Name, Compress(K.Kind, Text) + Tail);
    const std::string Out = P(std::string("out_") + K.Name);
    RunResult R = Run({"-o", Out, Log});
    EXPECT_EQ(R.Status, 0) << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: " + Log + ": " + std::to_string(Tail.size()) +
                                    " bytes after the end of the compressed data ignored\n"))
        << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: 50 lines, 50 accesses, 0 skipped, ")) << R;
    EXPECT_EQ(Pages(Out), Pages(P("plain"))) << K.Name;
  }
}

/// Eight accesses, each of which one or more filters below leave out.
const char *const FilterLines[] = {
    "10.0.0.1 - - [16/May/2015:23:59:59 +0000] \"GET /a HTTP/1.1\" 200 1 \"-\" \"Mozilla/5.0\"",
    "10.0.0.2 - - [17/May/2015:10:00:00 +0000] \"GET /private/x HTTP/1.1\" 200 2 \"-\" "
    "\"Mozilla/5.0\"",
    "2001:db8::5 - - [17/May/2015:11:00:00 +0000] \"GET /b HTTP/1.1\" 404 3 \"-\" \"Mozilla/5.0\"",
    "crawl.example.com - - [17/May/2015:12:00:00 +0000] \"GET /c HTTP/1.1\" 200 4 \"-\" "
    "\"Googlebot/2.1 (+http://www.google.com/bot.html)\"",
    "192.0.2.9 - - [17/May/2015:13:00:00 +0000] \"GET /d HTTP/1.1\" 304 0 \"-\" \"Mozilla/5.0\"",
    "192.0.2.10 - - [18/May/2015:00:00:00 +0000] \"GET /e HTTP/1.1\" 200 6 \"-\" \"Mozilla/5.0\"",
    "192.0.2.11 - - [17/May/2015:14:00:00 +0000] \"GET /f HTTP/1.1\" 500 7 \"-\" \"bingbot/2.0\"",
    "192.0.2.12 - - [17/May/2015:15:00:00 +0000] \"GET /g HTTP/1.1\" 200 8 \"-\" \"Mozilla/5.0\"",
};

// Each case is run twice: once on the full log with the filters, and once without filters on a log
// of just the lines expected to remain. Equal pages then show that a filtered access leaves no
// trace there, while the summary and index.html still count it.
TEST_F(LogFormatsCli, FiltersAloneAndTogetherLeaveAccessesOutAndCountThem) {
  std::string All;
  for (const char *L : FilterLines)
    All += std::string(L) + "\n";
  const std::string Log = WriteFile("filters.log", All);
  const struct {
    std::vector<std::string> Args;
    std::string Kept;              ///< The lines that reach the pages, numbered from 1.
    std::string Filtered;          ///< What the summary line adds.
    std::vector<std::string> Rows; ///< The rows of index.html: "--OPTION=COUNT".
  } Cases[] = {
      {{"--since", "2015-05-17"}, "2345678", "1 filtered (1 by --since)", {"--since=1"}},
      {{"--until=2015-05-17"}, "1234578", "1 filtered (1 by --until)", {"--until=1"}},
      {{"--exclude-host", "10.0.0.0/8,2001:db8::/32"},
       "45678",
       "3 filtered (3 by --exclude-host)",
       {"--exclude-host=3"}},
      // An IPv6 range holds no IPv4 client unless it lies within the mapped addresses.
      {{"--exclude-host", "::/0"}, "1245678", "1 filtered (1 by --exclude-host)",
       {"--exclude-host=1"}},
      {{"--exclude-host", "::ffff:0:0/96"}, "34", "6 filtered (6 by --exclude-host)",
       {"--exclude-host=6"}},
      {{"--exclude-host", "example.com", "--exclude-host", "192.0.2.12"},
       "123567",
       "2 filtered (2 by --exclude-host)",
       {"--exclude-host=2"}},
      {{"--exclude-url", "/private/", "--exclude-url", "/g"},
       "134567",
       "2 filtered (2 by --exclude-url)",
       {"--exclude-url=2"}},
      {{"--only-status", "2xx,304"},
       "124568",
       "2 filtered (2 by --only-status)",
       {"--only-status=2"}},
      {{"--exclude-crawlers"},
       "123568",
       "2 filtered (2 by --exclude-crawlers)",
       {"--exclude-crawlers=2"}},
      // Together: each access is counted by the first filter that leaves it out, in the order
      // of the options below.
      {{"--exclude-crawlers", "--only-status", "2xx,304", "--exclude-url", "/private/",
        "--exclude-host", "10.0.0.0/8", "--until", "2015-05-17", "--since", "2015-05-17"},
       "58",
       "6 filtered (1 by --since, 1 by --until, 1 by --exclude-host, 0 by --exclude-url, 2 by "
       "--only-status, 1 by --exclude-crawlers)",
       {"--since=1", "--until=1", "--exclude-host=1", "--exclude-url=0", "--only-status=2",
        "--exclude-crawlers=1"}},
  };
  int N = 0;
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Args.front());
    // Numbered folders keep the reports of one case out of the next, so nothing has to be removed
    // in between.
    const std::string Out = P("out" + std::to_string(++N)), Want = P("want" + std::to_string(N));
    std::vector<std::string> Args = {"-o", Out};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    Args.push_back(Log);
    RunResult R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R;
    const long long Kept = (long long)C.Kept.size();
    EXPECT_TRUE(Contains(R.Err, "breakout: 8 lines, " + std::to_string(Kept) +
                                    " accesses, 0 skipped, " + C.Filtered + ", "))
        << R;

    // The pages see exactly the kept lines, as if the others were not in the log.
    std::string KeptLines;
    // Digit '1' stands for index 0. The lines are added in log order because the digits of each
    // case ascend.
    for (char Digit : C.Kept)
      KeptLines += std::string(FilterLines[Digit - '1']) + "\n";
    ASSERT_EQ(Run({"-q", "-o", Want, WriteFile("kept.log", KeptLines)}).Status, 0);
    EXPECT_EQ(Pages(Out), Pages(Want));

    // index.html: the kept accesses, their dates, and a row per filter with the total.
    const std::string Index = Slurp(Out + "/index.html"), WantIndex = Slurp(Want + "/index.html");
    EXPECT_TRUE(Contains(Index, "<th>Accesses</th><td class=\"n\">" + std::to_string(Kept) + "<"));
    for (const char *Row : {"<tr><th>First date</th>", "<tr><th>Last date</th>"}) {
      // The expected date rows are cut out of the reference report, from the row's start to the
      // end of its line, so the test does not fix how dates are written, just that both reports
      // give the same.
      const size_t At = WantIndex.find(Row);
      ASSERT_NE(At, std::string::npos);
      EXPECT_TRUE(Contains(Index, WantIndex.substr(At, WantIndex.find('\n', At) - At))) << Row;
    }
    // The expected text runs from the opening of the table to its end, so the search also fails if
    // a filter that was not given gets a row, or if the rows come in another order.
    std::string Rows = "<table class=\"summary\">\n";
    for (const std::string &Row : C.Rows) {
      const size_t Eq = Row.find('=');
      Rows += "<tr><th>Left out by " + Row.substr(0, Eq) + "</th><td class=\"n\">" +
              Row.substr(Eq + 1) + "</td></tr>\n";
    }
    // The total counts each access once, as the filters do: in the combined case 1 + 1 + 1 + 0 + 2
    // + 1 = 6, which is 8 less the 2 kept.
    Rows += "<tr><th>Left out in all</th><td class=\"n\">" + std::to_string(8 - Kept) +
            "</td></tr>\n</table>\n";
    EXPECT_TRUE(Contains(Index, Rows)) << Index;
    EXPECT_FALSE(Contains(WantIndex, "Left out")) << "no filter rows without a filter";
  }
}

TEST_F(LogFormatsCli, BadFormatsAndFilterArgumentsAreUsageErrorsThatNameTheOption) {
  // The log itself is good, so the option is the one thing that can make the run fail.
  const std::string Log = WriteFile("a.log", MakeLog(3));
  const std::pair<std::vector<std::string>, std::string> Cases[] = {
      {{"--log-format", "%h %t \"%r\" %{Referer"},
       "--log-format: unclosed { in %{Referer in the log format"},
      {{"--log-format", "$remote_addr [$time_local] \"$request\" ${nonsense"},
       "--log-format: unclosed ${ in ${nonsense in the log format"},
      {{"--log-format", "%l %u %t \"%r\""}, "--log-format: the log format has no client"},
      {{"--since", "yesterday"}, "--since: bad date \"yesterday\""},
      {{"--until", "2015-05-32"}, "--until: bad date \"2015-05-32\""},
      {{"--exclude-host", "2001:db8::/200"}, "--exclude-host: bad CIDR range \"2001:db8::/200\""},
      {{"--exclude-url", ""}, "--exclude-url: empty URL prefix"},
      {{"--only-status", "2xx,abc"}, "--only-status: bad status \"abc\""},
  };
  for (const auto &C : Cases) {
    std::vector<std::string> Args = {"-o", P("out")};
    Args.insert(Args.end(), C.first.begin(), C.first.end());
    Args.push_back(Log);
    RunResult R = Run(Args);
    // Status 2 sets a usage error apart from status 1, which the tests above expect for logs that
    // cannot be read.
    EXPECT_EQ(R.Status, 2) << R;
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
    // prefix: the error that names the option must be the first thing printed.
    EXPECT_EQ(R.Err.rfind("breakout: " + C.second, 0), 0u) << R;
    EXPECT_TRUE(Contains(R.Err, "Try 'breakout --help'")) << R;
    // All cases can share one output folder because none may create it. If one did, the cases
    // after it would fail here as well.
    EXPECT_FALSE(Exists(P("out"))) << "a usage error touches nothing";
  }
}

TEST_F(LogFormatsCli, TheSampleReadsTheSameByAPastedNginxFormat) {
  const std::string Sample = std::string(BREAKOUT_SHARED_DATA) + "/apache_logs";
  // The sample may be absent from a checkout. GTEST_SKIP leaves the test at once and reports it as
  // skipped, not failed.
  if (!Exists(Sample))
    GTEST_SKIP() << Sample << " is not here";
  RunResult R = Run({"-o", P("default"), Sample});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: 10000 lines, 10000 accesses, 0 skipped, ")) << R;
  // The argument is a whole log_format directive as it stands in a configuration file, with its
  // name, a line break, two quoted pieces and the closing semicolon, so all of that has to be
  // taken apart before the fields are read.
  R = Run({"-o", P("nginx"), "--log-format",
           "log_format main '$remote_addr - $remote_user [$time_local] \"$request\" '\n"
           "                '$status $body_bytes_sent \"$http_referer\" \"$http_user_agent\"';",
           Sample});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: 10000 lines, 10000 accesses, 0 skipped, ")) << R;
  // The same pages (compared as a whole: a failure does not print megabytes): \xHH escapes
  // follow one rule whatever the format's name, and the sample's, of bytes from 0x80 up, stay.
  const std::string Escaped = "http://\\xe4\\xe5\\xe3\\xf2\\xff\\xf0\\xed\\xee\\xe5-"
                              "\\xec\\xfb\\xeb\\xee.\\xf0\\xf4/";
  const auto Default = Pages(P("default")), Nginx = Pages(P("nginx"));
  EXPECT_TRUE(Nginx.at("PathBreakout0.html") == Default.at("PathBreakout0.html"));
  // The doubled backslashes make this a search for the escapes as text, a backslash followed by
  // "xe4", not for the bytes they stand for. It is checked on one page, and the equality below
  // carries it over to the other.
  EXPECT_TRUE(Contains(Default.at("DetailedBreakout0.html"), Escaped));
  EXPECT_TRUE(Nginx.at("DetailedBreakout0.html") == Default.at("DetailedBreakout0.html"));
}

/// Lines each server writes in the formats of its documentation, and what a run counts of them:
/// the summary's lines, accesses and skipped lines, with the reason of each skipped line.
TEST_F(LogFormatsCli, EveryLineAServerWritesIsAnAccessOrASkippedLineWithItsReason) {
  // Shared by all lines so that they differ just in the fields under test.
  const std::string D = "[03/Jan/2027:10:00:00 +0000]";
  // The cases dwell on fields whose width varies: a user that is empty or holds a space ("bob
  // smith"), and address lists with ", " inside. The last case also has lines without referrer and
  // agent, the first of which must count under "combined" too.
  const struct {
    std::string Format;
    std::vector<std::string> Lines;
    std::string Summary;
    // Joined below to the log's path and a colon, so "3: no client address" is looked for as the
    // path, then ":3: no client address".
    std::vector<std::string> Reasons; ///< "LINE: reason" of each skipped line.
  } Cases[] = {
      {"log_format plain escape=none '$remote_addr - $remote_user [$time_local] \"$request\" "
       "$status $body_bytes_sent';",
       {"127.0.0.1 -  " + D + " \"GET /a HTTP/1.1\" 200 5",
        "127.0.0.1 - bob " + D + " \"GET /b HTTP/1.1\" 200 5",
        "127.0.0.1 - bob smith " + D + " \"GET /c HTTP/1.1\" 401 5"},
       "3 lines, 3 accesses, 0 skipped",
       {}},
      {"$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
       "$upstream_addr $upstream_status $request_time",
       {"127.0.0.1 - - " + D + " \"GET /u HTTP/1.1\" 200 5 127.0.0.1:8099, 127.0.0.1:8091 502, 200 "
        "0.001",
        "127.0.0.1 - - " + D + " \"GET /u HTTP/1.1\" 200 5 127.0.0.1:8091 200 0.001",
        "127.0.0.1 - - " + D + " \"-\" 400 0 - - 0.000"},
       "3 lines, 2 accesses, 1 skipped",
       {"3: request has no URL"}},
      {"%{X-Forwarded-For}i %l %u %t \"%r\" %>s %b",
       {"203.0.113.7, 10.0.0.1 - - " + D + " \"GET /p HTTP/1.1\" 200 5",
        "203.0.113.8 - - " + D + " \"GET /p HTTP/1.1\" 200 5",
        "- - - " + D + " \"GET /p HTTP/1.1\" 200 5"},
       "3 lines, 2 accesses, 1 skipped",
       {"3: no client address"}},
      {"combined",
       {"h - - " + D + " \"GET / HTTP/1.1\" 200 5", "h - - " + D + " \"-\" 408 -",
        "h - - " + D + " \"garbage\" 400 0"},
       "3 lines, 1 accesses, 2 skipped",
       {"2: request has no URL", "3: request has no target"}},
  };
  int N = 0;
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Format);
    std::string Log;
    for (const std::string &L : C.Lines)
      Log += L + "\n";
    const std::string Name = WriteFile("s" + std::to_string(++N) + ".log", Log);
    RunResult R = Run({"-o", P("out" + std::to_string(N)), "--log-format", C.Format, Name});
    // Skipped lines do not fail a run, even when they are 2 of 3 as in the last case, as long as
    // one line parses.
    ASSERT_EQ(R.Status, 0) << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: " + C.Summary + ", ")) << R;
    // A note is what an unknown name in the format brings, so its absence shows that each name
    // used in these formats is known.
    EXPECT_FALSE(Contains(R.Err, "note:")) << R;
    for (const std::string &Reason : C.Reasons)
      EXPECT_TRUE(Contains(R.Err, Name + ":" + Reason)) << R;
  }
}

// A name the format compiler does not know: its field is read and left unused, with a note.
TEST_F(LogFormatsCli, ANameNotKnownIsAFieldLeftUnusedWithOneNote) {
  // The values h2 and x1 stand between the request and the status. Each must be taken up by its
  // own unknown name, or the status field would not line up with 200.
  const std::string Log = WriteFile(
      "n.log", "127.0.0.1 [03/Jan/2027:10:00:00 +0000] \"GET /n HTTP/1.1\" h2 x1 200\n");
  RunResult R = Run({"-o", P("out"), "--log-format",
                     "$remote_addr [$time_local] \"$request\" $new_var $other_var $status", Log});
  ASSERT_EQ(R.Status, 0) << R;
  // Matches at the start of the error output, so the note comes before the summary, and both names
  // share a single note.
  EXPECT_EQ(R.Err.rfind("breakout: note: --log-format: $new_var and $other_var are not known: "
                        "read as a field of its shape and left unused\n",
                        0),
            0u)
      << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: 1 lines, 1 accesses, 0 skipped, ")) << R;
}

// --vhost-prefix: an IPv6 site with its port, and targets that are no path kept apart from the
// site.
TEST_F(LogFormatsCli, TheVHostPrefixKeepsIpv6SitesAndTargetsThatAreNoPathApart) {
  const std::string D = "[03/Jan/2027:10:00:00 +0000]";
  std::string Log;
  // Three lines per round make the 12 lines of the summary. They cover a site with colons in its
  // name, the target "*", and a target that is a full URL.
  for (int I = 0; I < 4; ++I) // enough hits for every row to be drawn
    Log += "[::1]:8080 h - - " + D + " \"GET /six/a HTTP/1.1\" 200 5 \"-\" \"UA\"\n" +
           "a.test:80 h - - " + D + " \"OPTIONS * HTTP/1.1\" 200 0 \"-\" \"UA\"\n" +
           "a.test:80 h - - " + D + " \"GET http://a.test/abs HTTP/1.1\" 200 5 \"-\" \"UA\"\n";
  RunResult R = Run({"-o", P("out"), "--log-format", "vhost_combined", "--vhost-prefix",
                     WriteFile("v.log", Log)});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: 12 lines, 12 accesses, 0 skipped, ")) << R;
  const std::string Paths = Slurp(P("out/PathBreakout0.html"));
  for (const char *Row : {"<a href='[::1]'>[::1]</a>", "<a href='[::1]/six'>six</a>",
                          "<a href='[::1]/six/a'>a</a>", "<a href='a.test'>a.test</a>",
                          "<a href='a.test/*'>*</a>", "<a href='a.test/abs'>abs</a>"})
    EXPECT_TRUE(Contains(Paths, Row)) << Row << "\n" << Paths;
  // Cutting the site at its first colon would leave "[", which the first check would catch. The
  // next two catch a "*" glued to the site name without a slash, and a full URL taken for a folder
  // called "http:".
  EXPECT_FALSE(Contains(Paths, "href='['")) << Paths;
  EXPECT_FALSE(Contains(Paths, "a.test*")) << Paths;
  EXPECT_FALSE(Contains(Paths, "http:")) << Paths;
}

} // namespace
