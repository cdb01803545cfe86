// End-to-end tests of the breakout command (run as a program on small logs) and of its parts.
#include "pages/ReadLogs.h"
#include "report/Images.h"
#include "read/LogParser.h"
#include "report/ReportWriter.h"
#include "state/StateFile.h"
#include "read/TextPool.h"

#include "AccessFormatPlugin.h"

#include "ProgramRun.h"
#include "ReportParts.h"
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// stat follows links, so a link whose target is gone counts as absent, and so does a path that
// cannot be looked up for another reason.
bool Exists(const std::string &Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0;
}

// A plain substring search: case and spaces count, and an empty Part is found in any text.
bool Contains(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

/// A Combined log of \p N lines starting at \p FirstMinute past 10:00, with nested folders,
/// a full "http://" target, queries, referrers, named and numeric hosts.
std::string MakeLog(int N, unsigned Seed, int FirstMinute = 0) {
  // The index is drawn below as G() % 11, so the number of entries and that modulus change
  // together. A twelfth entry would not be drawn, and with one fewer the index could run past the
  // end. Hosts and Referrers are tied to their moduli 5 and 4 in the same way.
  static const char *const Urls[] = {"/",
                                     "/index.html",
                                     "/docs/",
                                     "/docs/guide/intro.html",
                                     "/docs/guide/setup.html?lang=en",
                                     "/docs/api/v1/list.json",
                                     "/docs/api/v2/list.json",
                                     "/images/logo.png",
                                     "/images/icons/small/a.gif",
                                     "http://www.example.com/proxy/page.html",
                                     "/shop/cart?item=3&qty=1"};
  static const char *const Hosts[] = {"10.0.0.1", "10.0.0.2", "client7.example.org",
                                      "gw.example.net", "192.168.1.20"};
  static const char *const Referrers[] = {"-", "http://www.example.com/",
                                          "https://search.example/?q=docs", "-"};
  // The standard fixes the sequence of mt19937, so one build makes the same text from the same
  // arguments. Which argument of snprintf draws first is left to the compiler, so a test can rely
  // on the text being repeatable but not on what a given line says.
  std::mt19937 G(Seed);
  std::string Log;
  for (int I = 0; I < N; ++I) {
    // Lines are 7 seconds apart and wrap after a day. With FirstMinute 40, line I = 10 gives 2400
    // + 70 = 2470, which prints as 10:41:10. The hour is 10 plus 0 to 11, so it keeps two digits
    // and stays a valid hour.
    int Second = (FirstMinute * 60 + I * 7) % 86400;
    char Line[512];
    std::snprintf(Line, sizeof Line,
                  "%s - %s [17/May/2015:%02d:%02d:%02d +0200] \"GET %s HTTP/1.1\" %d %u \"%s\" "
                  "\"Mozilla/5.0 (test %u)\"\n",
                  Hosts[G() % 5], G() % 7 == 0 ? "alice" : "-", 10 + Second / 3600 % 12,
                  Second / 60 % 60, Second % 60, Urls[G() % 11], G() % 9 == 0 ? 404 : 200,
                  unsigned(G() % 50000), Referrers[G() % 4], unsigned(G() % 3));
    Log += Line;
  }
  return Log;
}

/// A fresh folder per test, removed afterwards.
class BreakoutCli : public FolderTest {
protected:

  // Returns the full path, so that a test can pass the result straight to Run as a LOG argument.
  std::string WriteFile(const std::string &Name, const std::string &Bytes) {
    Spit(P(Name), Bytes);
    return P(Name);
  }

  // The checks are EXPECT and not ASSERT because a fatal assertion needs a function that returns
  // void. gzclose is checked too, since it writes out the remaining data and the gzip trailer, and
  // an error can show up only there.
  std::string WriteGz(const std::string &Name, const std::string &Bytes) {
    gzFile F = gzopen(P(Name).c_str(), "wb");
    EXPECT_NE(F, nullptr);
    EXPECT_EQ(gzwrite(F, Bytes.data(), unsigned(Bytes.size())), int(Bytes.size()));
    EXPECT_EQ(gzclose(F), Z_OK);
    return P(Name);
  }

  // Stdin is the path of a file to feed to the program, not the text itself. FileSizeLimit is a
  // number of bytes; the failed-write test uses it to let small files through and stop a large
  // report.
  RunResult Run(const std::vector<std::string> &Args, const std::string &Stdin = "",
                rlim_t FileSizeLimit = 0) {
    return RunProgram(Dir, Args, RunOptions{Stdin, FileSizeLimit, 0});
  }

  /// The two pages' reports of a report folder: the path page's file and the detailed page's
  /// own HTML from its parts.
  std::map<std::string, std::string> Pages(const std::string &Out) {
    // The map lets two runs be compared with one EXPECT_EQ. The index is left out on purpose: it
    // names the inputs, so it differs between runs whose pages must be equal.
    return {{"PathBreakout0.html", Slurp(Out + "/PathBreakout0.html")},
            {"DetailedBreakout0", DetailedPage(Out)}};
  }

};

// ---- Parts of the run, in process ---------------------------------------------------------------

TEST(BreakoutParts, DomainIsTheLastLabelOfANamedHost) {
  const std::pair<const char *, const char *> Cases[] = {{"www.example.com", "com"},
                                                         {"client7.example.org.", "org"},
                                                         {"localhost", "localhost"},
                                                         {"10.0.0.1", ""},
                                                         {"::1", ""},
                                                         {"fe80::1", ""},
                                                         {"", ""},
                                                         {"a.b.c.DE", "DE"}};
  for (const auto &C : Cases)
    EXPECT_EQ(breakout::DomainOf(C.first), C.second) << C.first;
}

// Fills records from one parsed line, with and without the query, and checks both the values and
// that the pool hands out one copy of each repeated text.
TEST(BreakoutParts, AccessRecordGetsEveryFieldAndSharesRepeatedTexts) {
  breakout::LogParser Parser;
  breakout::ParsedLine Fields;
  breakout::TextPool Pool;
  std::string Reason;
  const std::string Line = "gw.example.net - bob [10/Oct/2000:13:55:36 -0700] \"GET "
                           "/a/b.html?x=1 HTTP/1.0\" 404 99999999999 \"http://r/\" \"Agent/1\"";
  ASSERT_TRUE(Parser.Parse(Line, Fields, Reason)) << Reason;
  for (bool NoQuery : {false, true}) {
    AccessFormatPlugin A, B;
    breakout::FillAccess(Fields, NoQuery, Pool, A);
    // B is filled second from the same Fields and the same Pool, so its texts should be found
    // there and not stored again. The pointer checks at the end compare the addresses in A and B,
    // which two equal but separate copies would fail.
    breakout::FillAccess(Fields, NoQuery, Pool, B);
    EXPECT_STREQ(A.Host, "gw.example.net");
    EXPECT_STREQ(A.Auth, "bob");
    EXPECT_STREQ(A.RetType, "404");
    // NoQuery cuts the target at the question mark, so "/a/b.html?x=1" is counted as "/a/b.html".
    EXPECT_STREQ(A.URL, NoQuery ? "/a/b.html" : "/a/b.html?x=1");
    EXPECT_STREQ(A.Protocol, "HTTP/1.0");
    EXPECT_STREQ(A.Domain, "net");
    EXPECT_STREQ(A.Referrer, "http://r/");
    EXPECT_STREQ(A.Browser, "Agent/1");
    // The value is above 4294967295, so a length held in 32 bits anywhere on the way would come
    // out wrong.
    EXPECT_EQ(A.Length, 99999999999LL) << "the byte count as logged";
    // The time is kept as UTC seconds with the offset apart: 13:55:36 at -0700 is 20:55:36 UTC,
    // and -0700 is -7 * 60 = -420 minutes.
    EXPECT_EQ(A.When.GetEpochSeconds(), 971211336LL);
    EXPECT_EQ(A.When.GetOffsetMinutes(), -420);
    // Repeated texts share their characters.
    EXPECT_EQ(static_cast<const char *>(A.Host), static_cast<const char *>(B.Host));
    EXPECT_EQ(static_cast<const char *>(A.URL), static_cast<const char *>(B.URL));
    EXPECT_EQ(static_cast<const char *>(A.Browser), static_cast<const char *>(B.Browser));
  }
}

// Names are compared without regard to case, so that two pages do not share one file on a file
// system that ignores case.
TEST(BreakoutParts, PageFileNamesNeverRepeatAndStayShort) {
  std::vector<std::string> Names = breakout::PageFileNames(
      {"PathBreakout0", "pathbreakout0", "PathBreakout0", "index", std::string(300, 'x'), ""});
  ASSERT_EQ(Names.size(), 6u);
  EXPECT_EQ(Names[0], "PathBreakout0.html");
  // The suffix counts up until the name is free. "pathbreakout0" clashes with the first name and
  // becomes -2; the third entry then finds both the plain name and -2 taken, ignoring case, and
  // becomes -3.
  EXPECT_EQ(Names[1], "pathbreakout0-2.html");
  EXPECT_EQ(Names[2], "PathBreakout0-3.html");
  // "index" gets a suffix though no other page has that name, because index.html belongs to the
  // list of pages.
  EXPECT_EQ(Names[3], "index-2.html");
  // The base name is cut to 200 characters before ".html" is added, and an empty name falls back
  // to "page".
  EXPECT_EQ(Names[4], std::string(200, 'x') + ".html");
  EXPECT_EQ(Names[5], "page.html");
}

TEST(BreakoutParts, HtmlEscapeReplacesTheFiveMarkupCharacters) {
  // The ampersand must not be replaced after the others: "<" would first become "&lt;" and then
  // "&amp;lt;". The slash is left as it is.
  EXPECT_EQ(breakout::HtmlEscape("a&b<c>d\"e'f/g"), "a&amp;b&lt;c&gt;d&quot;e&#39;f/g");
  // The title is plain text and gets escaped in both places where it appears; the body is already
  // HTML and goes in unchanged.
  std::string Doc = breakout::ReportWriter::PageDocument("<x>", "<p>body</p>\n");
  // rfind with position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(Doc.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_TRUE(Contains(Doc, "<title>&lt;x&gt;</title>"));
  EXPECT_TRUE(Contains(Doc, "<header>\n<h1>&lt;x&gt;</h1>\n<nav><a href=\"index.html\">"));
  EXPECT_TRUE(Contains(Doc, "</nav>\n</header>\n<main>\n<div class=\"listing\">\n<p>body</p>\n"
                            "</div>\n</main>\n</body>\n</html>\n"));
  // With the page's own name: in the title and small beside the heading.
  Doc = breakout::ReportWriter::PageDocument("Paths", "<p>body</p>\n", "Path<0>");
  EXPECT_TRUE(Contains(Doc, "<title>Paths (Path&lt;0&gt;)</title>"));
  EXPECT_TRUE(Contains(Doc, "<h1>Paths <small class=\"name\">Path&lt;0&gt;</small></h1>"));
}

// ---- The program ------------------------------------------------------------------------------

TEST_F(BreakoutCli, WritesBothPagesTheIndexAndTheImages) {
  // The markup characters in the file name are there for the index checks below, which want
  // "a&lt;b&gt;.log" and no raw "a<b>".
  std::string Log = WriteFile("a<b>.log", MakeLog(200, 1));
  RunResult R = Run({"-o", P("out"), Log});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_EQ(R.Out, "") << "standard output carries only the pages' own messages";
  // The text stops after the comma because the rest of the summary line is not compared here.
  EXPECT_TRUE(Contains(R.Err, "breakout: 200 lines, 200 accesses, 0 skipped, ")) << R;

  // The path page is one file, while the detailed page is a folder of parts whose first part
  // carries the same frame, so both go through the same checks.
  const struct {
    std::string Title, Heading, Text;
  } Documents[] = {{"Paths by hits and bytes (PathBreakout0)",
                    "<h1>Paths by hits and bytes <small class=\"name\">PathBreakout0</small></h1>",
                    Slurp(P("out/PathBreakout0.html"))},
                   {"What each client did (DetailedBreakout0)",
                    "<h1>What each client did <small class=\"name\">DetailedBreakout0</small></h1>",
                    Slurp(P("out/DetailedBreakout0/part-0001.html"))}};
  for (const auto &[Title, Heading, Text] : Documents) {
    const std::string &Name = Title;
    EXPECT_TRUE(Contains(Text, "<header>\n" + Heading + "\n<nav")) << Name;
    EXPECT_TRUE(Contains(Text, "</header>\n<main>\n<div class=\"listing\">\n")) << Name;
    // Stops at an empty file. Without it the size minus 24 below would wrap around and substr
    // would throw instead of giving a readable failure.
    ASSERT_FALSE(Text.empty()) << Name;
    EXPECT_EQ(Text.rfind("<!DOCTYPE html>\n", 0), 0u) << Name;
    EXPECT_TRUE(Contains(Text, "<meta charset=\"utf-8\">")) << Name;
    EXPECT_TRUE(Contains(Text, "<title>" + Title + "</title>")) << Name;
    EXPECT_TRUE(Contains(Text, "<style>")) << Name;
    EXPECT_TRUE(Contains(Text, "href=\"index.html\"")) << Name;
    // The image base is the images folder beside the page.
    EXPECT_TRUE(Contains(Text, "src='images/clear.gif'")) << Name;
    // 24 is the length of the expected ending, three closing tags of 7 characters with a newline
    // each. It shows that the document was written to its end.
    EXPECT_EQ(Text.substr(Text.size() - 24), "</main>\n</body>\n</html>\n") << Name;
  }
  EXPECT_TRUE(Contains(Slurp(P("out/PathBreakout0.html")), "src='images/T.gif'"));
  // The parts, one folder down, resolve the page's links from the report folder.
  EXPECT_TRUE(Contains(Documents[1].Text, "<base href=\"../\">"));
  EXPECT_TRUE(Contains(Documents[1].Text, "<a href=\"clients.html\">"));

  std::string Index = Slurp(P("out/index.html"));
  EXPECT_EQ(Index.rfind("<!DOCTYPE html>\n", 0), 0u);
  // The list of pages tells each in words, its own name beside it.
  EXPECT_TRUE(Contains(Index, "<li><a href=\"PathBreakout0.html\">Paths by hits and bytes</a> "
                              "<small class=\"name\">PathBreakout0</small></li>"));
  EXPECT_TRUE(Contains(Index, "<li><a href=\"DetailedBreakout0/part-0001.html\">What each client "
                              "did</a> <small class=\"name\">DetailedBreakout0</small></li>"));
  EXPECT_TRUE(Contains(Index, "<li><a href=\"clients.html\">Clients</a></li>"));
  EXPECT_TRUE(Contains(Index, "<header>\n<h1>breakout reports</h1>\n</header>\n<main>\n"));
  // find gives npos for a text that is missing, which would let this pass without the second link;
  // the checks above have already shown that both links are there.
  EXPECT_LT(Index.find("PathBreakout0.html"), Index.find("DetailedBreakout0/part-0001.html"));
  // The detailed page is written as a folder of parts, so no single file may appear under its name
  // as well.
  EXPECT_FALSE(Exists(P("out/DetailedBreakout0.html")));
  // The two numbers in the row are the lines read from this input and the lines skipped in it.
  EXPECT_TRUE(Contains(Index, "a&lt;b&gt;.log</td><td class=\"n\">200</td><td class=\"n\">0<"));
  EXPECT_FALSE(Contains(Index, "a<b>"));
  EXPECT_TRUE(Contains(Index, "<th>Lines read</th><td class=\"n\">200</td>"));
  EXPECT_TRUE(Contains(Index, "<th>Accesses</th><td class=\"n\">200</td>"));
  EXPECT_TRUE(Contains(Index, "<th>Lines skipped</th><td class=\"n\">0</td>"));
  EXPECT_TRUE(Contains(Index, "<th>First date</th><td>2015-05-17 10:00:00 +0200</td>"));
  // The last of 200 lines is 199 * 7 = 1393 seconds after 10:00:00, which is 23 minutes and 13
  // seconds.
  EXPECT_TRUE(Contains(Index, "<th>Last date</th><td>2015-05-17 10:23:13 +0200</td>"));

  // The pictures themselves are checked in images_test.cpp; here they must arrive whole.
  std::vector<breakout::TreeImage> Images = breakout::TreeImages();
  ASSERT_EQ(Images.size(), 5u);
  for (const breakout::TreeImage &Image : Images) {
    std::string G = Slurp(P("out/images/") + Image.FileName);
    // The signature is checked before the whole content so that a file of the wrong kind is told
    // apart from one with changed bytes.
    EXPECT_EQ(G.substr(0, 6), "GIF89a") << Image.FileName;
    EXPECT_EQ(G, std::string(Image.Bytes)) << Image.FileName;
  }
  // Nothing half-written is left behind.
  for (const auto &E : fs::recursive_directory_iterator(P("out")))
    EXPECT_EQ(E.path().filename().string().find(".breakout-tmp."), std::string::npos) << E.path();
}

// Each case runs the same log with some -s settings and compares both pages with those of a run
// without settings, to see which page a setting reaches.
TEST_F(BreakoutCli, SettingsReachThePages) {
  std::string Log = WriteFile("a.log", MakeLog(300, 2));
  ASSERT_EQ(Run({"-q", "-o", P("base"), Log}).Status, 0);
  std::map<std::string, std::string> Base = Pages(P("base"));

  struct Case {
    std::vector<std::string> Sets;
    // Whether each page's report must differ from the base run; false means that it must be equal
    // byte for byte.
    bool PathChanges, DetailedChanges;
  };
  // A key without a page name goes to both pages, and a page that does not read it stays as it
  // was. Page names and keys match in any case, as the second and fourth rows show.
  const Case Cases[] = {
      {{"PathBreakout.CutoffValue=0"}, true, false},
      {{"pathbreakout.cutoffvalue=0"}, true, false},
      {{"Mode=flat"}, false, true},
      {{"DETAILEDBREAKOUT.Mode=flat"}, false, true},
      {{"Mode=flat", "Mode=Outline"}, false, false}, // the later one replaces the earlier
      {{"PathBreakout.Mode=flat"}, false, false},    // a key the path page does not read
      {{"ImageURL=pics"}, true, true},
  };
  int N = 0;
  for (const Case &C : Cases) {
    // Folders are numbered from 1 in the order of Cases. The checks after the loop read out1 for
    // the zero cut-off and out7 for ImageURL, so moving or inserting a row means changing those
    // numbers.
    std::string Out = P("out" + std::to_string(++N));
    std::vector<std::string> Args = {"-q", "-o", Out};
    for (const std::string &S : C.Sets) {
      Args.push_back("-s");
      Args.push_back(S);
    }
    Args.push_back(Log);
    RunResult R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R;
    std::map<std::string, std::string> Got = Pages(Out);
    EXPECT_EQ(Got["PathBreakout0.html"] != Base["PathBreakout0.html"], C.PathChanges) << C.Sets[0];
    EXPECT_EQ(Got["DetailedBreakout0"] != Base["DetailedBreakout0"], C.DetailedChanges)
        << C.Sets[0];
  }
  // A zero cut-off shows every URL; the image base follows ImageURL.
  std::string AllRows = Slurp(P("out1/PathBreakout0.html"));
  EXPECT_TRUE(Contains(AllRows, "list.json")) << AllRows;
  EXPECT_TRUE(Contains(Slurp(P("out7/PathBreakout0.html")), "src='pics/clear.gif'"));
  EXPECT_FALSE(Contains(Slurp(P("out7/PathBreakout0.html")), "src='images/"));
}

// The same text is read four ways: as a plain file, through gzip, as "-" and with no LOG at all.
// The pages must not show which way was used.
TEST_F(BreakoutCli, GzipAndStandardInputReadLikeThePlainFile) {
  std::string Text = MakeLog(250, 3);
  std::string Plain = WriteFile("a.log", Text);
  std::string Gz = WriteGz("a.log.gz", Text);
  ASSERT_EQ(Run({"-q", "-o", P("plain"), Plain}).Status, 0);
  RunResult G = Run({"-q", "-o", P("gz"), Gz});
  ASSERT_EQ(G.Status, 0) << G;
  RunResult Dash = Run({"-q", "-o", P("dash"), "-"}, Plain);
  ASSERT_EQ(Dash.Status, 0) << Dash;
  RunResult Piped = Run({"-q", "-o", P("piped")}, Plain); // no LOG: standard input
  ASSERT_EQ(Piped.Status, 0) << Piped;
  std::map<std::string, std::string> Want = Pages(P("plain"));
  // Without this check four empty reports would also count as equal.
  ASSERT_FALSE(Want["PathBreakout0.html"].empty());
  EXPECT_EQ(Pages(P("gz")), Want);
  EXPECT_EQ(Pages(P("dash")), Want);
  EXPECT_EQ(Pages(P("piped")), Want);
  // The index is where the input's name does show, and an input without a path is listed as
  // "(stdin)".
  EXPECT_TRUE(Contains(Slurp(P("piped/index.html")), "<td>(stdin)</td><td class=\"n\">250<"));
}

TEST_F(BreakoutCli, BadLinesAreReportedWithFileAndLineAndSkipped) {
  std::vector<std::string> Lines;
  std::istringstream In(MakeLog(40, 4));
  for (std::string L; std::getline(In, L);)
    Lines.push_back(L);
  std::set<int> BadAt;
  for (int I = 2; I <= 40; I += 3) { // 13 bad lines: lines 2, 5, ..., 38
    Lines[size_t(I - 1)] = "garbage line " + std::to_string(I);
    BadAt.insert(I);
  }
  std::string Text;
  for (const std::string &L : Lines)
    Text += L + "\n";
  std::string Log = WriteFile("bad.log", Text);
  RunResult R = Run({"-o", P("out"), Log});
  ASSERT_EQ(R.Status, 0) << R;
  int Shown = 0;
  for (int I : BadAt) {
    bool Listed = Contains(R.Err, Log + ":" + std::to_string(I) + ": ");
    EXPECT_EQ(Listed, Shown < 10) << "line " << I << "\n" << R;
    Shown += Listed;
  }
  EXPECT_TRUE(Contains(R.Err, "13 lines skipped in all")) << R;
  // 40 lines less the 13 damaged ones leave 27 accesses. The list of messages stops at ten, but
  // the counts do not.
  EXPECT_TRUE(Contains(R.Err, "breakout: 40 lines, 27 accesses, 13 skipped")) << R;
  EXPECT_TRUE(Contains(Slurp(P("out/index.html")), "<th>Lines skipped</th><td class=\"n\">13<"));
}

TEST_F(BreakoutCli, WarningsAndQuietChooseHowManyBadLinesAreSaid) {
  // The example log has two damaged lines, 100 and 200. However many are said, both are
  // skipped, counted in the index and leave the exit status 0; under -q nothing else is said.
  const std::string Log = std::string(BREAKOUT_SOURCE_DIR) + "/examples/access.log";
  const std::string First = Log + ":100: bad date", Second = Log + ":200: missing closing quote";
  struct Case {
    std::vector<std::string> Options;
    int Shown;
    bool Trailer; // "N lines skipped in all; only the first M are shown"
    bool Summary; // "breakout: 300 lines, ..."
  };
  // -q lowers the number of lines shown to none unless --warnings is given as well, and the order
  // of the two does not matter. The trailer belongs to a list that was cut short: there is none
  // when no line is shown, and none when both are.
  const Case Cases[] = {
      {{}, 2, false, true},
      {{"-q"}, 0, false, false},
      {{"--warnings", "1"}, 1, true, true},
      {{"--warnings=0"}, 0, false, true},
      {{"-q", "--warnings", "5"}, 2, false, false},
      {{"--warnings", "1", "--quiet"}, 1, true, false},
      {{"--warnings", "0", "--warnings", "2"}, 2, false, true}, // the last one given
  };
  int K = 0;
  for (const Case &C : Cases)
    for (const char *Jobs : {"1", "4"}) { // the read loop's own pages, and the page threads'
      std::vector<std::string> Args = C.Options;
      // Each of the 14 runs, seven rows with two job counts, gets a folder of its own, so that the
      // index read below comes from this run and not from an earlier one.
      const std::string Out = P("out" + std::to_string(K++));
      Args.insert(Args.end(), {"-j", Jobs, "-o", Out, Log});
      SCOPED_TRACE(::testing::PrintToString(Args));
      const RunResult R = Run(Args);
      ASSERT_EQ(R.Status, 0) << R;
      EXPECT_EQ(int(Contains(R.Err, First)) + int(Contains(R.Err, Second)), C.Shown) << R;
      EXPECT_EQ(Contains(R.Err, First), C.Shown >= 1) << "the first bad line comes first\n" << R;
      EXPECT_EQ(Contains(R.Err, "breakout: 2 lines skipped in all; only the first 1 are shown"),
                C.Trailer)
          << R;
      EXPECT_EQ(Contains(R.Err, "breakout: 300 lines, 298 accesses, 2 skipped"), C.Summary) << R;
      // Applies to the plain -q row alone; --warnings=0 also lists no lines but still prints its
      // summary.
      if (C.Shown == 0 && !C.Summary) {
        EXPECT_EQ(R.Err, "") << "a quiet run over a log with bad lines says nothing";
      }
      EXPECT_TRUE(Contains(Slurp(Out + "/index.html"), "<th>Lines skipped</th><td class=\"n\">2<"));
    }
}

TEST_F(BreakoutCli, QuietStillSaysWhatIsWrongWithAWholeFile) {
  // A file with more than half of its lines bad is said under -q too, and a file in which no
  // line parses is still an error; only the lines themselves are not listed.
  const std::string Mostly = WriteFile("mostly.log", MakeLog(1, 9) + "bad one\nbad two\n");
  RunResult R = Run({"-q", "-o", P("mostly"), Mostly});
  ASSERT_EQ(R.Status, 0) << R;
  // The whole of standard error is compared, which also proves that neither the bad lines nor the
  // summary are printed.
  EXPECT_EQ(R.Err, "breakout: " + Mostly +
                       ": 2 of 3 lines skipped, more than half (another log format? see "
                       "--log-format)\n");
  const std::string None = WriteFile("none.log", "bad one\nbad two\n");
  R = Run({"-q", "-o", P("none"), None});
  EXPECT_EQ(R.Status, 1) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: " + None + ": no line parses; line 1: ")) << R;
  EXPECT_FALSE(Contains(R.Err, None + ":2:")) << R;
}

TEST_F(BreakoutCli, AnOverlongLineIsABadLine) {
  std::string Text = MakeLog(2, 5);
  // The limit is 16 << 20 = 16777216 bytes and this line is 10 bytes longer.
  Text += std::string((size_t(16) << 20) + 10, 'x') + "\n";
  // A good line after the long one shows that reading picks up again at the next newline: 4 lines,
  // 3 accesses, 1 skipped.
  Text += MakeLog(1, 6);
  std::string Log = WriteFile("long.log", Text);
  RunResult R = Run({"-o", P("out"), Log});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_TRUE(Contains(R.Err, Log + ":3: line longer than 16777216 bytes")) << R;
  EXPECT_TRUE(Contains(R.Err, "4 lines, 3 accesses, 1 skipped")) << R;
}

TEST_F(BreakoutCli, AnInputThatCannotBeReadStopsTheRun) {
  std::string Good = WriteFile("good.log", MakeLog(20, 7));
  // The log is long enough that half of its compressed bytes still unpack to many whole lines, so
  // the error comes after some accesses have been read.
  std::string Gz = MakeLog(3000, 8);
  std::string Broken = WriteGz("broken.log.gz", Gz);
  std::string Bytes = Slurp(Broken);
  Spit(Broken, Bytes.substr(0, Bytes.size() / 2)); // the compressed stream ends early
  ::mkdir(P("folder").c_str(), 0755);
  // Makes the state that the failing runs below must leave unchanged.
  ASSERT_EQ(Run({"-q", "-o", P("out"), "--state", P("state"), Good}).Status, 0);
  std::string State = Slurp(P("state"));

  // Three kinds of failure: a path that is not there, a folder, and a file that opens but ends too
  // early. The good log stands first, so a run that merely passed over the bad input would still
  // have something to report and would be noticed.
  for (const std::string &Bad : {P("missing.log"), P("folder"), Broken}) {
    // The first run left a report here, and without removing it the check that no index exists
    // would fail on the old file.
    fs::remove_all(P("out"));
    RunResult R = Run({"-o", P("out"), "--state", P("state"), Good, Bad});
    EXPECT_EQ(R.Status, 1) << Bad << "\n" << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: " + Bad + ": ")) << R;
    EXPECT_FALSE(Exists(P("out/index.html"))) << Bad;
    EXPECT_EQ(Slurp(P("state")), State) << "no state is saved from a partial read: " << Bad;
  }
}

// A mistake on the command line exits with 2, which sets it apart from the 1 of a run that fails
// on its input or output.
TEST_F(BreakoutCli, UsageErrorsExitWithTwo) {
  std::string Log = WriteFile("a.log", MakeLog(5, 9));
  struct Case {
    std::vector<std::string> Args;
    std::string Says;
  };
  // Apart from the option under test each command line is valid and names a log that exists, so
  // the exit status can come only from that option.
  const Case Cases[] = {
      {{"--bogus", Log}, "unknown option '--bogus'"},
      {{"-x", Log}, "unknown option '-x'"},
      {{Log, "--out"}, "'--out' needs an argument"},
      {{"--update-freq", "7x", Log}, "--update-freq"},
      {{"-s", "NoValue", Log}, "[PAGE.]KEY=VALUE"},
      {{"-s", "PathBreakout.=1", Log}, "no key"},
      {{"--pages", "PathBreakout,Nope", Log},
       "unknown page 'Nope' in --pages; the pages are: PathBreakout, DetailedBreakout"},
      {{"-s", "Nope.Mode=flat", Log}, "unknown page 'Nope'"},
  };
  for (const Case &C : Cases) {
    RunResult R = Run(C.Args);
    EXPECT_EQ(R.Status, 2) << C.Args[0] << "\n" << R;
    EXPECT_TRUE(Contains(R.Err, C.Says)) << R;
    EXPECT_TRUE(Contains(R.Err, "breakout --help")) << R;
    // The message and its pointer to the help go to standard error, so a caller that reads
    // standard output gets nothing.
    EXPECT_EQ(R.Out, "");
  }
}

TEST_F(BreakoutCli, AStateThatIsNoFileIsAUsageErrorWithNoLockBesideIt) {
  // A folder, a device or a FIFO named as the state: refused before anything is made beside it
  // (no PATH.lock) and before any wait, in a run and in a merge.
  std::string Log = WriteFile("a.log", MakeLog(5, 9));
  std::filesystem::create_directory(Dir + "/folder");
  // Nothing opens the other end of this FIFO, so a program that opened it for reading in the usual
  // way would hang instead of failing.
  ASSERT_EQ(::mkfifo((Dir + "/fifo").c_str(), 0600), 0);
  // The link is followed to the folder and refused for the same reason, and the lock must not
  // appear beside the link either.
  std::filesystem::create_symlink(Dir + "/folder", Dir + "/link");
  struct Case {
    std::string State, Says;
    bool Merge;
  };
  const Case Cases[] = {
      {Dir + "/folder", "a folder, not a state file", false},
      {Dir + "/link", "a folder, not a state file", false},
      {Dir + "/fifo", "a FIFO, not a state file", false},
      {"/dev/null", "a device, not a state file", false},
      {Dir + "/folder", "a folder, not a state file", true},
      {"/dev/null", "a device, not a state file", true},
  };
  // The machine may already have such a file, so the test compares the state before and after
  // instead of expecting none.
  const bool DevNullLock = std::filesystem::exists("/dev/null.lock");
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.State + (C.Merge ? " (merge)" : ""));
    RunResult R = C.Merge ? Run({"merge", "--state", C.State, Log})
                          : Run({"-o", Dir + "/out", "--state", C.State, Log});
    EXPECT_EQ(R.Status, 2) << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: --state " + C.State + ": " + C.Says)) << R;
    EXPECT_TRUE(Contains(R.Err, C.Merge ? "breakout merge --help" : "breakout --help")) << R;
    EXPECT_FALSE(std::filesystem::exists(Dir + "/out"));
    // Refusing a path takes far less than this; only a run that waits for a lock or for a writer
    // would come near it.
    EXPECT_LT(R.Seconds, 5.0);
  }
  // A FIFO given to merge as a state to read is refused at once, not waited on for a writer.
  RunResult R = Run({"merge", "--state", Dir + "/merged", Dir + "/fifo"});
  EXPECT_EQ(R.Status, 1) << R;
  EXPECT_TRUE(Contains(R.Err, "breakout: " + Dir + "/fifo: not a regular file")) << R;
  EXPECT_LT(R.Seconds, 5.0);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/folder.lock"));
  EXPECT_FALSE(std::filesystem::exists(Dir + "/fifo.lock"));
  EXPECT_FALSE(std::filesystem::exists(Dir + "/link.lock"));
  EXPECT_EQ(std::filesystem::exists("/dev/null.lock"), DevNullLock);
}

TEST_F(BreakoutCli, HelpAndVersion) {
  RunResult H = Run({"--help"});
  EXPECT_EQ(H.Status, 0);
  // Help that was asked for goes to standard output with status 0, unlike the pointer to it after
  // a usage error.
  EXPECT_EQ(H.Err, "");
  // Every option keeps its line in the short help, which points to the manual page for more.
  for (const char *Option :
       {"Usage: breakout", "-o, --out", "-s, --set", "--state", "--reread", "--wait",
        "-p, --pages", "--update-freq", "--no-query", "--module", "--log-format", "--vhost-prefix",
        "--since", "--until", "--exclude-host", "--exclude-url", "--only-status",
        "--exclude-crawlers", "-j, --jobs", "-q, --quiet", "-h, --help", "--version",
        "--max-detail-bytes", "--detail-clients", "Exit status", "Examples:",
        "See breakout(1) (man breakout)"})
    EXPECT_TRUE(Contains(H.Out, Option)) << Option;
  RunResult V = Run({"--version"});
  EXPECT_EQ(V.Status, 0);
  EXPECT_EQ(V.Out, std::string("breakout ") + BREAKOUT_VERSION + "\n");
}

TEST_F(BreakoutCli, AModuleThatCannotBeLoadedExitsWithOne) {
  std::string Log = WriteFile("a.log", MakeLog(5, 10));
  std::string NotAModule = WriteFile("fake.so", "not a shared library");
  // One module path does not exist and the other is a file that is no shared library; both
  // messages must name the path.
  for (const std::string &M : {P("nothing.so"), NotAModule}) {
    RunResult R = Run({"--module", M, "-o", P("out"), Log});
    EXPECT_EQ(R.Status, 1) << R;
    EXPECT_TRUE(Contains(R.Err, M)) << R;
  }
  // The same option with a real module succeeds, which shows that the failures above come from the
  // modules and not from the option or the log.
  RunResult R = Run({"--module", BREAKOUT_MODULE_PATH, "-q", "-o", P("out"), Log});
  EXPECT_EQ(R.Status, 0) << R;
}

TEST_F(BreakoutCli, IncrementalRunsGiveTheReportsOfOneRun) {
  // This log ends 299 * 7 = 2093 seconds after 10:00, at 10:34:53, and the next one starts at
  // 10:40. The second run therefore continues in time where the first left off.
  std::string A = WriteFile("a.log", MakeLog(300, 11, 0));
  std::string B = WriteGz("b.log.gz", MakeLog(200, 12, 40));
  RunResult R1 = Run({"-q", "-o", P("inc"), "--state", P("state"), A});
  ASSERT_EQ(R1.Status, 0) << R1;
  RunResult R2 = Run({"-q", "-o", P("inc"), "--state", P("state"), B});
  ASSERT_EQ(R2.Status, 0) << R2;
  EXPECT_EQ(R2.Out, "") << "a state of the pages' own version loads without a message";
  RunResult Once = Run({"-q", "-o", P("once"), A, B});
  ASSERT_EQ(Once.Status, 0) << Once;
  std::map<std::string, std::string> Want = Pages(P("once"));
  // The second run read only B, so the part of the report that comes from A can only have come out
  // of the state file.
  EXPECT_EQ(Pages(P("inc")), Want);
  // The same holds for the other listing, and with the state loaded before a run over both.
  RunResult Flat1 = Run({"-q", "-s", "Mode=flat", "-o", P("flat1"), "--state", P("s2"), A});
  RunResult Flat2 = Run({"-q", "-s", "Mode=flat", "-o", P("flat1"), "--state", P("s2"), B});
  RunResult Flat = Run({"-q", "-s", "Mode=flat", "-o", P("flat"), A, B});
  ASSERT_EQ(Flat1.Status + Flat2.Status + Flat.Status, 0);
  EXPECT_EQ(Pages(P("flat1")), Pages(P("flat")));
  // A state that a page could not read would have been copied to this name, so its absence shows
  // that both pages took theirs in.
  EXPECT_FALSE(Exists(P("state.unread-1")));
}

TEST_F(BreakoutCli, ADamagedStateFileIsAnErrorAndIsLeftAsItIs) {
  std::string Log = WriteFile("a.log", MakeLog(100, 13));
  ASSERT_EQ(Run({"-q", "-o", P("first"), "--state", P("good"), Log}).Status, 0);
  std::string Good = Slurp(P("good"));
  // Guards the cases below, which cut 9 bytes from the end and change a byte in the middle: the
  // file must be long enough for both to be real damage.
  ASSERT_GT(Good.size(), 40u);
  std::string Flipped = Good;
  // Flipping a single bit leaves the length as it was, so the damage can be found only by looking
  // at the content.
  Flipped[Good.size() / 2] = char(Flipped[Good.size() / 2] ^ 0x10);
  // An empty file counts as damaged, while a state path that does not exist yet is a normal first
  // run, as the run above shows.
  const std::pair<const char *, std::string> Cases[] = {
      {"truncated", Good.substr(0, Good.size() - 9)},
      {"flipped", Flipped},
      {"another", Slurp(Log)},
      {"empty", ""},
  };
  for (const auto &[Name, Bytes] : Cases) {
    std::string State = WriteFile(Name, Bytes);
    RunResult R = Run({"-o", P(std::string("out-") + Name), "--state", State, Log});
    EXPECT_EQ(R.Status, 1) << Name << "\n" << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: " + State)) << R;
    // Writing a new state over the damaged one would destroy what might still be recovered from
    // it.
    EXPECT_EQ(Slurp(State), Bytes) << Name << ": the file must stay byte for byte as it was";
    EXPECT_FALSE(Exists(P(std::string("out-") + Name + "/index.html"))) << Name;
  }
}

/// The pages' records of \p Records, without the command's own (what it read of each input).
std::vector<breakout::StateRecord> PageRecords(std::vector<breakout::StateRecord> Records) {
  // Records is the function's own copy, so the caller's list keeps the command's records.
  // remove_if keeps the order of the rest, which the tests rely on when they look at the first
  // one.
  Records.erase(std::remove_if(Records.begin(), Records.end(),
                               [](const breakout::StateRecord &R) {
                                 return R.Kind != breakout::RecordPage;
                               }),
                Records.end());
  return Records;
}

TEST_F(BreakoutCli, AStateThePageCannotReadIsKeptAside) {
  std::string Log = WriteFile("a.log", MakeLog(50, 14));
  // A path page blob of version 7, followed by data of that unknown layout.
  std::string Blob = std::string("\x07\0\0\0", 4) + "future layout";
  // A detailed page blob that the page reads, from a run of its own.
  ASSERT_EQ(Run({"-q", "-o", P("seed"), "-p", "DetailedBreakout", "--state", P("seed.state"), Log})
                .Status,
            0);
  std::string Err;
  std::vector<breakout::StateRecord> Seed;
  ASSERT_EQ(breakout::ReadStateFile(P("seed.state"), Seed, Err), breakout::StateLoad::Loaded);
  Seed = PageRecords(Seed);
  // The run was limited to one page, so exactly one page record is expected beside the command's
  // own.
  ASSERT_EQ(Seed.size(), 1u);
  ASSERT_EQ(Seed[0].Name, "DetailedBreakout");
  const std::string Detailed = Seed[0].Blob;
  // The second round finds unread-1 taken and must use unread-2, so that an earlier copy is not
  // overwritten. The state is written anew each time because the run before it has replaced it
  // with one that can be read.
  for (int Round = 1; Round <= 2; ++Round) {
    ASSERT_TRUE(breakout::WriteStateFile(
        P("state"), {{"PathBreakout", Blob}, {"DetailedBreakout", Detailed}}, Err))
        << Err;
    std::string Old = Slurp(P("state"));
    RunResult R = Run({"-o", P("out"), "--state", P("state"), Log});
    ASSERT_EQ(R.Status, 0) << R;
    std::string Kept = P("state.unread-" + std::to_string(Round));
    // The copy holds the whole old file and not only the record that could not be read.
    EXPECT_EQ(Slurp(Kept), Old) << "round " << Round;
    EXPECT_TRUE(Contains(R.Err, Kept)) << R;
    EXPECT_TRUE(Contains(R.Err, "PathBreakout")) << R;
    EXPECT_TRUE(Contains(R.Out, "PathBreakout")) << "the page's own version message\n" << R;
    std::vector<breakout::StateRecord> Now;
    ASSERT_EQ(breakout::ReadStateFile(P("state"), Now, Err), breakout::StateLoad::Loaded) << Err;
    // The full list is kept because PageRecords drops the command's records, and HostFigures is
    // one of them.
    std::vector<breakout::StateRecord> All = Now;
    Now = PageRecords(Now);
    ASSERT_EQ(Now.size(), 2u);
    EXPECT_EQ(Now[0].Name, "PathBreakout");
    EXPECT_NE(breakout::FindHostRecord(All, "HostFigures"), nullptr);
    // The version is stored low byte first, and 0x65 is 6 * 16 + 5 = 101. The length 4 has to be
    // given, since a string made from the literal alone would end at its first zero byte.
    EXPECT_EQ(Now[0].Blob.substr(0, 4), std::string("\x65\0\0\0", 4)); // version 101
    EXPECT_FALSE(Contains(R.Err, "DetailedBreakout")) << "that page read its state\n" << R;
  }
  // Only the version word: the page reads it all and still cannot use it.
  ASSERT_TRUE(breakout::WriteStateFile(P("state"), {{"PathBreakout", Blob.substr(0, 4)}}, Err));
  RunResult R = Run({"-q", "-o", P("out"), "--state", P("state"), Log});
  ASSERT_EQ(R.Status, 0) << R;
  // The two rounds above left unread-1 and unread-2, so this run takes the next number.
  EXPECT_TRUE(Exists(P("state.unread-3"))) << R;
}

TEST_F(BreakoutCli, AFilterSettingWritesNothingOutsideTheReportFolder) {
  std::string Log = WriteFile("a.log", MakeLog(30, 15));
  ::mkdir(P("work").c_str(), 0755);
  ::mkdir(P("work/x").c_str(), 0755);
  // Lists everything under the test's folder with file sizes, so that a file added, removed or
  // changed in size shows up. The report folder and names at the top that start with .std are left
  // out of the comparison.
  auto Listing = [&]() {
    std::set<std::string> L;
    for (const auto &E : fs::recursive_directory_iterator(Dir)) {
      std::string Rel = E.path().string().substr(Dir.size());
      if (Rel.rfind("/work/out", 0) != 0 && Rel.rfind("/.std", 0) != 0)
        L.insert(Rel + " " + std::to_string(E.is_regular_file() ? fs::file_size(E.path()) : 0));
    }
    return L;
  };
  std::set<std::string> Before = Listing();
  // The folder work/x exists, so "../x/" would lead from the report folder to a real place if it
  // were used as a path; the long one would climb out to /tmp.
  for (const char *Filter : {"../x/", "/", "../../../../../../../../tmp/x", "..", "/.."}) {
    // Starts each filter with no report folder, since the count of entries below would otherwise
    // include the reports of the filters before it.
    fs::remove_all(P("work/out"));
    RunResult R = Run({"-q", "-o", P("work/out"), "-s", std::string("Filter=") + Filter, Log});
    ASSERT_EQ(R.Status, 0) << R;
    EXPECT_EQ(Listing(), Before) << Filter;
    std::set<std::string> Files;
    for (const auto &E : fs::directory_iterator(P("work/out")))
      Files.insert(E.path().filename().string());
    // Seven entries are the five named below and one for each page: the path page's file and the
    // detailed page's folder.
    EXPECT_EQ(Files.size(), 7u) << Filter;
    EXPECT_TRUE(Files.count("index.html") && Files.count("images") && Files.count("clients.html") &&
                Files.count("report.json") && Files.count("clients.csv"))
        << Filter;
  }
  // Only the report of the last filter, "/..", is left. Its slash does not reach the name, which
  // is "PathBreakout0_" followed by ".." and ".html", so the dots are plain characters inside a
  // longer name.
  EXPECT_TRUE(Exists(P("work/out/PathBreakout0_...html")));
  EXPECT_TRUE(Exists(P("work/out/DetailedBreakout0_../part-0001.html")));
}

TEST_F(BreakoutCli, PagesOptionRunsOnlyThoseAndCarriesTheOthersOver) {
  std::string A = WriteFile("a.log", MakeLog(120, 16));
  std::string B = WriteFile("b.log", MakeLog(80, 17, 30));
  ASSERT_EQ(Run({"-q", "-o", P("all"), "--state", P("state"), A}).Status, 0);
  std::string Err;
  std::vector<breakout::StateRecord> Before, After;
  ASSERT_EQ(breakout::ReadStateFile(P("state"), Before, Err), breakout::StateLoad::Loaded);
  std::vector<breakout::StateRecord> BeforeAll = Before;
  Before = PageRecords(Before);
  ASSERT_EQ(Before.size(), 2u);

  // The page name is matched in any case. Only B is read here; what the page knows of A comes from
  // the state.
  RunResult R = Run({"-q", "-o", P("path"), "--pages", "pathBREAKOUT", "--state", P("state"), B});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_TRUE(Exists(P("path/PathBreakout0.html")));
  EXPECT_FALSE(Exists(P("path/DetailedBreakout0.html")));
  EXPECT_FALSE(Exists(P("path/DetailedBreakout0")));
  EXPECT_FALSE(Contains(Slurp(P("path/index.html")), "DetailedBreakout"));
  ASSERT_EQ(breakout::ReadStateFile(P("state"), After, Err), breakout::StateLoad::Loaded);
  std::vector<breakout::StateRecord> AfterAll = After;
  After = PageRecords(After);
  // Records are compared by page name, so their order in the file does not matter.
  std::map<std::string, std::string> Old, New;
  for (const auto &Rec : Before)
    Old[Rec.Name] = Rec.Blob;
  for (const auto &Rec : After)
    New[Rec.Name] = Rec.Blob;
  ASSERT_EQ(New.size(), 2u);
  // The page that did not run keeps its record byte for byte. It has therefore not counted B,
  // while the page that ran has.
  EXPECT_EQ(New["DetailedBreakout"], Old["DetailedBreakout"]);
  EXPECT_NE(New["PathBreakout"], Old["PathBreakout"]);
  // These must stop the test on failure, because both pointers are followed in the next check.
  ASSERT_NE(breakout::FindHostRecord(BeforeAll, "HostFigures"), nullptr);
  ASSERT_NE(breakout::FindHostRecord(AfterAll, "HostFigures"), nullptr);
  EXPECT_NE(breakout::FindHostRecord(AfterAll, "HostFigures")->Blob,
            breakout::FindHostRecord(BeforeAll, "HostFigures")->Blob)
      << "the host's figures count every run";

  // The path page's report now covers both logs.
  ASSERT_EQ(Run({"-q", "-o", P("both"), "--pages", "PathBreakout", A, B}).Status, 0);
  // Equal to one run over both logs, so limiting the pages does not lose what the state held for
  // the chosen page.
  EXPECT_EQ(Slurp(P("path/PathBreakout0.html")), Slurp(P("both/PathBreakout0.html")));
}

TEST_F(BreakoutCli, AFailedWriteNamesTheFileAndLeavesNoHalfReport) {
  std::string Log = WriteFile("a.log", MakeLog(400, 18));
  // The detailed page's report is far larger than this limit; the small files fit.
  RunResult R = Run({"-o", P("out"), "--state", P("state"), "-s", "Mode=flat", Log}, "", 20000);
  EXPECT_EQ(R.Status, 1) << R;
  EXPECT_TRUE(Contains(R.Err, P("out/DetailedBreakout0/part-0001.html"))) << R;
  // A state that already counted this log, without a report to match, would make a second try
  // count it twice.
  EXPECT_FALSE(Exists(P("state")));
  std::vector<std::string> Left;
  // Only files are looked at; empty folders may stay behind.
  for (const auto &E : fs::recursive_directory_iterator(P("out")))
    if (!E.is_directory())
      Left.push_back(E.path().string());
  // The message is put together only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(Left.empty()) << Left.front();

  // An output folder that is a file.
  std::string File = WriteFile("plainfile", "x");
  RunResult F = Run({"-o", File, Log});
  EXPECT_EQ(F.Status, 1) << F;
  EXPECT_TRUE(Contains(F.Err, File)) << F;
}

TEST_F(BreakoutCli, TheRealSampleRunsThroughCleanly) {
  std::string Sample = std::string(BREAKOUT_SHARED_DATA) + "/apache_logs";
  // GTEST_SKIP leaves the test at once and marks it as skipped, so a checkout without the sample
  // log does not fail.
  if (!Exists(Sample))
    GTEST_SKIP() << Sample << " is not here";
  RunResult R = Run({"-o", P("out"), "--state", P("state"), Sample});
  ASSERT_EQ(R.Status, 0) << R;
  std::string Index = Slurp(P("out/index.html"));
  // Counts in the index are grouped by thousands, which the small logs of the other tests are too
  // short to show.
  EXPECT_TRUE(Contains(Index, "<th>Lines read</th><td class=\"n\">10,000</td>")) << Index;
  // Every line counts, the one whose user agent is cut short by the end of the line too.
  EXPECT_TRUE(Contains(Index, "<th>Accesses</th><td class=\"n\">10,000</td>")) << Index;
  EXPECT_TRUE(Contains(Index, "<th>Lines skipped</th><td class=\"n\">0</td>")) << Index;
  // A lower bound and not an exact size: it catches a detailed page that comes out nearly empty,
  // yet leaves room for changes in its markup.
  EXPECT_GT(DetailedPage(P("out")).size(), 100000u);
}

} // namespace
