// Tests of ReportWriter's file output: large pages written through its buffers whole and in order,
// and nothing left of a failed run.
#include "report/ReportWriter.h"

#include "TestFiles.h"
#include "common/RunSummary.h"
#include "common/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class ReportWriterTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string Template = ::testing::TempDir() + "report_writer_XXXXXX";
    ASSERT_NE(::mkdtemp(Template.data()), nullptr) << std::strerror(errno);
    Dir = Template;
  }
  void TearDown() override {
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
  }
  std::string Dir;
};

/// A body of \p Bytes bytes that no two places repeat, so that a piece out of place shows.
std::string Body(size_t Bytes) {
  std::string B;
  B.reserve(Bytes + 32);
  for (size_t I = 0; B.size() < Bytes; ++I)
    B += "<p>" + std::to_string(I * 2654435761u % 1000003) + "</p>\n";
  B.resize(Bytes);
  return B;
}

TEST_F(ReportWriterTest, LargePagesArriveWholeWhateverTheSizesOfTheWrites) {
  // Pieces of one byte, of a few kilobytes and of several megabytes, so that the buffers fill,
  // change hands and are passed over.
  const std::string Text = Body(size_t(9) << 20);
  breakout::ReportWriter W(Dir + "/out");
  std::string Error;
  ASSERT_TRUE(W.Prepare(Error)) << Error;
  ASSERT_TRUE(W.StagePage(
      "big.html", "Big",
      [&](std::ostream &O) {
        size_t At = 0;
        for (size_t Step = 0; At < Text.size(); ++Step) {
          const size_t N = std::min(Text.size() - At, Step % 3 == 0   ? size_t(1)
                                                      : Step % 3 == 1 ? size_t(4093)
                                                                      : size_t(3) << 20);
          if (N == 1)
            O.put(Text[At]);
          else
            O.write(Text.data() + At, std::streamsize(N));
          At += N;
        }
      },
      Error))
      << Error;
  ASSERT_TRUE(W.StagePage(
      "small.html", "Small", [&](std::ostream &O) { O << "tiny"; }, Error));
  EXPECT_FALSE(std::filesystem::exists(Dir + "/out/big.html")) << "nothing in place before Publish";
  ASSERT_TRUE(W.StageIndex({{"big.html", "Big", ""}, {"small.html", "Small", ""}}, {}, nullptr, Error)) << Error;
  ASSERT_TRUE(W.Publish(Error)) << Error;
  EXPECT_TRUE(Slurp(Dir + "/out/big.html") == breakout::ReportWriter::PageDocument("Big", Text));
  EXPECT_EQ(Slurp(Dir + "/out/small.html"), breakout::ReportWriter::PageDocument("Small", "tiny"));
  for (const auto &E : std::filesystem::directory_iterator(Dir + "/out"))
    EXPECT_EQ(E.path().filename().string().find(".breakout-tmp."), std::string::npos) << E.path();
}

TEST_F(ReportWriterTest, TheIndexIsHeadedListsThePagesInWordsAndGroupsItsCountsAndDates) {
  breakout::ReportWriter W(Dir + "/out");
  std::string Error;
  ASSERT_TRUE(W.Prepare(Error)) << Error;
  breakout::RunSummary Run;
  Run.Inputs = {{"a<b>.log", 1234567, 1000, 0}, {"-", 12, -1, 0}};
  Run.Lines = 1234579;
  Run.Accesses = 1233567;
  Run.Skipped = 1012;
  Run.HaveDates = true;
  Run.FirstSeconds = 1431820801; // 2015-05-17 00:00:01 +0000
  Run.FirstOffset = 0;
  Run.LastSeconds = 1431857103; // 2015-05-17 10:05:03 +0000, logged at -0700
  Run.LastOffset = -420;
  ASSERT_TRUE(W.StageIndex({{"PathBreakout0.html", "Paths by hits and bytes", "PathBreakout0"},
                            {"clients.html", "Clients", ""}},
                           Run, nullptr, Error))
      << Error;
  ASSERT_TRUE(W.Publish(Error)) << Error;
  const std::string Index = Slurp(Dir + "/out/index.html");
  const char *const Has[] = {
      "<html lang=\"en\">",
      "<body>\n<header>\n<h1>breakout reports</h1>\n</header>\n<main>\n",
      "<li><a href=\"PathBreakout0.html\">Paths by hits and bytes</a> "
      "<small class=\"name\">PathBreakout0</small></li>\n",
      "<li><a href=\"clients.html\">Clients</a></li>\n</ul>\n</nav>\n",
      "<tr><td>a&lt;b&gt;.log</td><td class=\"n\">1,234,567</td><td class=\"n\">1,000</td></tr>",
      "<tr><td>(stdin)</td><td class=\"n\">12</td><td class=\"n\">-</td></tr>",
      "<tr><th>Lines read</th><td class=\"n\">1,234,579</td></tr>",
      "<tr><th>Accesses</th><td class=\"n\">1,233,567</td></tr>",
      "<tr><th>Lines skipped</th><td class=\"n\">1,012</td></tr>",
      "<tr><th>First date</th><td>2015-05-17 00:00:01 +0000</td></tr>",
      "<tr><th>Last date</th><td>2015-05-17 03:05:03 -0700</td></tr>",
      "</table>\n</main>\n</body>\n</html>\n",
  };
  for (const char *H : Has)
    EXPECT_NE(Index.find(H), std::string::npos) << H;
  EXPECT_EQ(Index.find("<h1>", Index.find("<h1>") + 1), std::string::npos) << "one h1";
}

TEST_F(ReportWriterTest, APageIsHeadedInWordsWithItsOwnNameBesideAndItsBodyUnchanged) {
  const std::string Body = "<table bgcolor=#ffffff><tr><td>x</td></tr></table>\n";
  const std::string Doc = breakout::ReportWriter::PageDocument("What each client did", Body,
                                                               "DetailedBreakout0");
  const size_t Start = Doc.find("<div class=\"listing\">\n");
  ASSERT_NE(Start, std::string::npos);
  EXPECT_NE(Doc.substr(0, Start).find("<title>What each client did (DetailedBreakout0)</title>"),
            std::string::npos);
  EXPECT_EQ(Doc.substr(Start), "<div class=\"listing\">\n" + Body +
                                   "</div>\n</main>\n</body>\n</html>\n");
  EXPECT_NE(Doc.find("<header>\n<h1>What each client did <small class=\"name\">DetailedBreakout0"
                     "</small></h1>\n<nav><a href=\"index.html\">Index of the reports</a></nav>\n"
                     "</header>\n<main>\n<div"),
            std::string::npos);
  // The host's style sheet turns dark under the dark colour scheme, but for the listing.
  EXPECT_NE(Doc.find("@media (prefers-color-scheme: dark)"), std::string::npos);
  EXPECT_NE(Doc.find(".listing { color: #222; background: #fff;"), std::string::npos);
}

TEST_F(ReportWriterTest, AWriterGivenUpLeavesNoTemporaryFiles) {
  {
    breakout::ReportWriter W(Dir + "/out");
    std::string Error;
    ASSERT_TRUE(W.Prepare(Error)) << Error;
    const std::string Text = Body(size_t(5) << 20);
    ASSERT_TRUE(W.StagePage(
        "a.html", "A", [&](std::ostream &O) { O << Text; }, Error))
        << Error;
    ASSERT_TRUE(W.StageImages(Error)) << Error;
  }
  size_t Files = 0;
  for (const auto &E : std::filesystem::recursive_directory_iterator(Dir + "/out"))
    Files += E.is_regular_file();
  EXPECT_EQ(Files, 0u);
}

TEST_F(ReportWriterTest, AStopBeforePublishingKeepsTheOldReportsUnlessTheyMustFollowTheState) {
  // A stop signal before the first rename leaves the old reports; once the state they report on
  // is in place (OnStop::Finish) they are published all the same.
  using OnStop = breakout::ReportWriter::OnStop;
  for (OnStop Stop : {OnStop::Discard, OnStop::Finish}) {
    SCOPED_TRACE(Stop == OnStop::Discard ? "discard" : "finish");
    const std::string Out = Dir + (Stop == OnStop::Discard ? "/discard" : "/finish");
    std::string Error;
    {
      breakout::ReportWriter Old(Out);
      ASSERT_TRUE(Old.Prepare(Error)) << Error;
      ASSERT_TRUE(Old.StagePage(
          "p.html", "P", [](std::ostream &O) { O << "old"; }, Error));
      ASSERT_TRUE(Old.Publish(Error)) << Error;
    }
    breakout::ReportWriter W(Out);
    ASSERT_TRUE(W.Prepare(Error)) << Error;
    ASSERT_TRUE(W.StagePage(
        "p.html", "P", [](std::ostream &O) { O << "new"; }, Error));
    ASSERT_TRUE(W.WaitStaged(Error)) << Error;
    breakout::ResetStopForTesting();
    ASSERT_EQ(::raise(SIGTERM), 0);
    const bool Published = W.Publish(Error, Stop);
    breakout::ResetStopForTesting();
    std::signal(SIGTERM, SIG_DFL);
    EXPECT_EQ(Published, Stop == OnStop::Finish) << Error;
    EXPECT_EQ(Slurp(Out + "/p.html"),
              breakout::ReportWriter::PageDocument("P", Stop == OnStop::Finish ? "new" : "old"));
    EXPECT_TRUE(Temporaries(Out).empty());
  }
}

TEST_F(ReportWriterTest, FilesInAFolderArriveWholeAndStaleOnesGoAfterPublish) {
  // More files written in the background than are ever queued at once, and a few on the
  // caller's thread, in a folder of their own.
  int Round = 0;
  auto Publish = [&](size_t Files, std::vector<std::string> &Written) {
    ++Round;
    breakout::ReportWriter W(Dir + "/out");
    std::string Error;
    ASSERT_TRUE(W.Prepare(Error)) << Error;
    Written.clear();
    for (size_t N = 1; N <= Files; ++N) {
      Written.push_back(Body(100000 + N * 1000) + std::to_string(N) + "/" + std::to_string(Round));
      const std::string Name = "parts/p" + std::to_string(N) + ".html";
      auto Write = [&](std::ostream &O) { O << Written.back(); };
      ASSERT_TRUE(N % 5 ? W.StageInBackground(Name, Write, Error) : W.StageFile(Name, Write, Error))
          << Error;
    }
    W.RemoveStale("parts", [](const std::string &Name) { return Name[0] == 'p'; });
    EXPECT_TRUE(Slurp(Dir + "/out/parts/p1.html") != Written[0]) << "nothing new before Publish";
    ASSERT_TRUE(W.Publish(Error)) << Error;
  };
  std::vector<std::string> Written;
  Publish(30, Written);
  for (size_t N = 1; N <= 30; ++N)
    EXPECT_TRUE(Slurp(Dir + "/out/parts/p" + std::to_string(N) + ".html") == Written[N - 1]) << N;
  Spit(Dir + "/out/parts/notes.txt", "not the writer's");
  Publish(12, Written);
  std::set<std::string> Left;
  for (const auto &E : std::filesystem::directory_iterator(Dir + "/out/parts"))
    Left.insert(E.path().filename().string());
  std::set<std::string> Want = {"notes.txt"};
  for (size_t N = 1; N <= 12; ++N)
    Want.insert("p" + std::to_string(N) + ".html");
  EXPECT_EQ(Left, Want) << "the parts of the larger report went, nothing else";
  EXPECT_TRUE(Slurp(Dir + "/out/parts/p12.html") == Written[11]);
}

/// A folder for a report: a temporary one below \p Base, on whatever file system that is.
std::string FolderIn(const std::string &Base) {
  std::string Template = Base + "/report_writer_XXXXXX";
  return ::mkdtemp(Template.data()) ? Template : std::string();
}

TEST_F(ReportWriterTest, LargeFilesInTheBackgroundArriveWholeWrittenDirectOrNot) {
  // Sizes about the one from which files go to the disk directly and about whole blocks, in
  // both forms of a file staged in the background; on the disk of the tests' folder and in
  // memory (tmpfs, where direct writes may be refused), and through the page cache as asked.
  const size_t K = 1024;
  const std::vector<size_t> Sizes = {256 * K - 1,     256 * K,      256 * K + 1, 1024 * K,
                                     2048 * K + 4095, 3072 * K + 1, 100};
  std::vector<std::string> Bases = {Dir};
  if (std::filesystem::is_directory("/dev/shm"))
    Bases.push_back("/dev/shm");
  for (const std::string &Base : Bases)
    for (const char *Buffered : {"", "1"}) {
      SCOPED_TRACE(Base + (*Buffered ? ", through the page cache" : ", direct where it can"));
      ::setenv("BREAKOUT_BUFFERED_WRITES", Buffered, 1);
      const std::string Out = FolderIn(Base);
      ASSERT_FALSE(Out.empty()) << std::strerror(errno);
      {
        breakout::ReportWriter W(Out);
        std::string Error;
        ASSERT_TRUE(W.Prepare(Error)) << Error;
        std::vector<std::string> Want;
        for (size_t I = 0; I < Sizes.size(); ++I) {
          const std::string Bytes = Body(Sizes[I]);
          Want.push_back(Bytes);
          const std::string Name = "parts/p" + std::to_string(I) + ".html";
          if (I % 2) {
            ASSERT_TRUE(W.StageInBackground(
                Name, [&](std::ostream &O) { O << Bytes; }, Error))
                << Error;
          } else {
            // Three pieces whose joins fall anywhere within a block.
            const size_t A = std::min(Bytes.size(), size_t(777));
            const size_t B = std::max(A, Bytes.size() / 3 * 2);
            std::string Middle = Bytes.substr(A, B - A);
            ASSERT_TRUE(
                W.StageInBackground(Name, Bytes.substr(0, A), Middle, Bytes.substr(B), Error))
                << Error;
          }
        }
        ASSERT_TRUE(W.Publish(Error)) << Error;
        for (size_t I = 0; I < Sizes.size(); ++I)
          EXPECT_TRUE(Slurp(Out + "/parts/p" + std::to_string(I) + ".html") == Want[I])
              << Sizes[I] << " bytes";
      }
      std::error_code Ec;
      std::filesystem::remove_all(Out, Ec);
    }
  ::unsetenv("BREAKOUT_BUFFERED_WRITES");
}

TEST_F(ReportWriterTest, AFileTooLargeForTheLimitIsAFailureThatNamesIt) {
  // In a child of its own, under a file size limit of 1 MiB: a part of 3 MiB written directly
  // stops at the limit, and Publish says which file, renames nothing and leaves no file.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string Out = Dir + "/out";
  auto Child = [&Out] {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit L = {rlim_t(1) << 20, rlim_t(1) << 20};
    ::setrlimit(RLIMIT_FSIZE, &L);
    breakout::ReportWriter W(Out);
    std::string Error;
    bool Ok = W.Prepare(Error);
    const std::string Big = Body(size_t(3) << 20);
    std::string Middle = Big.substr(10);
    Ok = Ok && W.StageInBackground("parts/p1.html", Big.substr(0, 10), Middle, "", Error);
    // The failure is told by a later stage call or by Publish.
    const bool Published = Ok && W.Publish(Error);
    const bool Said = Error.find("/parts/p1.html: File too large") != std::string::npos;
    std::_Exit(!Published && Said ? 0 : 1);
  };
  EXPECT_EXIT(Child(), ::testing::ExitedWithCode(0), "");
  size_t Files = 0;
  if (std::filesystem::exists(Out))
    for (const auto &E : std::filesystem::recursive_directory_iterator(Out))
      Files += E.is_regular_file();
  EXPECT_EQ(Files, 0u);
}

/// What a file in place is: its inode, its modification time and its bytes.
struct FileMark {
  ino_t Inode = 0;
  struct timespec Modified = {};
  std::string Bytes;
  bool operator==(const FileMark &O) const {
    return Inode == O.Inode && Modified.tv_sec == O.Modified.tv_sec &&
           Modified.tv_nsec == O.Modified.tv_nsec && Bytes == O.Bytes;
  }
};

FileMark MarkOf(const std::string &Path) {
  FileMark M;
  struct stat St;
  if (::stat(Path.c_str(), &St) == 0) {
    M.Inode = St.st_ino;
    M.Modified = St.st_mtim;
  }
  M.Bytes = Slurp(Path);
  return M;
}

TEST_F(ReportWriterTest, AFileWhoseBytesStayIsNotWrittenAgain) {
  // The old bytes, and new ones: the same, longer, shorter, as long but other bytes near the
  // end, and the same up to far into the file (past the buffers that compare them).
  const std::string Old = Body(size_t(300) << 10);
  std::string Late = Old;
  Late[Late.size() - 3] = '#';
  std::string Far = Old;
  Far[200 << 10] = '#';
  const struct {
    const char *Name;
    std::string New;
  } Cases[] = {
      {"same", Old},         {"longer", Old + "<p>more</p>\n"}, {"shorter", Old.substr(0, 1000)},
      {"other bytes", Late}, {"differs far in", Far},           {"empty", ""},
  };
  enum class How { Streamed, Background, Pieces };
  for (How H : {How::Streamed, How::Background, How::Pieces})
    for (const auto &C : Cases) {
      SCOPED_TRACE(std::string(C.Name) + (H == How::Streamed     ? ", streamed"
                                          : H == How::Background ? ", in the background"
                                                                 : ", in pieces"));
      std::filesystem::remove_all(Dir + "/out");
      const std::string Out = Dir + "/out", Path = Out + "/parts/p.html";
      auto Publish = [&](const std::string &Text) {
        breakout::ReportWriter W(Out);
        std::string Error;
        bool Ok = W.Prepare(Error);
        auto Write = [&](std::ostream &O) { O << Text; };
        if (H == How::Streamed)
          Ok = Ok && W.StageFile("parts/p.html", Write, Error);
        else if (H == How::Background)
          Ok = Ok && W.StageInBackground("parts/p.html", Write, Error);
        else {
          std::string Body = Text.substr(Text.size() / 3, Text.size() / 3);
          Ok = Ok && W.StageInBackground("parts/p.html", Text.substr(0, Text.size() / 3), Body,
                                         Text.substr(Text.size() / 3 * 2), Error);
        }
        EXPECT_TRUE(Ok && W.Publish(Error)) << Error;
      };
      Publish(Old);
      const FileMark Before = MarkOf(Path);
      ASSERT_EQ(Before.Bytes, Old);
      // Far enough apart that a new file would carry another time.
      ::usleep(20000);
      Publish(C.New);
      const FileMark After = MarkOf(Path);
      EXPECT_EQ(After.Bytes, C.New);
      EXPECT_EQ(After == Before, C.New == Old);
      // Nothing is left beside it.
      size_t Files = 0;
      for (const auto &E : std::filesystem::directory_iterator(Out + "/parts"))
        Files += E.is_regular_file();
      EXPECT_EQ(Files, 1u);
    }
}

TEST_F(ReportWriterTest, ALinkInPlaceOfAFileIsReplacedNotFollowed) {
  const std::string Out = Dir + "/out", Target = Dir + "/elsewhere.html";
  Spit(Target, "same");
  std::filesystem::create_directories(Out);
  std::filesystem::create_symlink(Target, Out + "/a.html");
  breakout::ReportWriter W(Out);
  std::string Error;
  ASSERT_TRUE(W.Prepare(Error)) << Error;
  ASSERT_TRUE(W.StageFile(
      "a.html", [](std::ostream &O) { O << "same"; }, Error))
      << Error;
  ASSERT_TRUE(W.Publish(Error)) << Error;
  EXPECT_FALSE(std::filesystem::is_symlink(Out + "/a.html"));
  EXPECT_EQ(Slurp(Out + "/a.html"), "same");
  EXPECT_EQ(Slurp(Target), "same");
}

} // namespace
