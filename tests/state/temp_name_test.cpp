// Tests of temporary names (unique, recognisable, old names too) and of the removal of the
// leftovers of killed runs.
#include "state/TempName.h"

#include "state/StateLock.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using namespace breakout;
namespace fs = std::filesystem;

class TempNameTest : public FolderTest {
protected:
  /// The names in \p Folder, sorted.
  std::set<std::string> Listing(const std::string &Folder) {
    std::set<std::string> Names;
    for (const fs::directory_entry &E : fs::directory_iterator(Folder))
      Names.insert(E.path().filename().string());
    return Names;
  }
};

TEST_F(TempNameTest, NamesCarryHostProcessAndRandomBits) {
  const std::string Host = TemporaryHostPart();
  EXPECT_FALSE(Host.empty());
  EXPECT_LE(Host.size(), 32u);
  EXPECT_EQ(Host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"),
            std::string::npos)
      << Host;
  const std::string N = TemporaryName("state.bin");
  const std::string Fixed = ".state.bin.tmp." + Host + "." + std::to_string(::getpid()) + ".";
  ASSERT_EQ(N.size(), Fixed.size() + 16) << N;
  EXPECT_EQ(N.substr(0, Fixed.size()), Fixed);
  EXPECT_EQ(N.find_first_not_of("0123456789abcdef", Fixed.size()), std::string::npos) << N;
  std::set<std::string> Many;
  for (int I = 0; I < 10000; ++I)
    Many.insert(TemporaryName("state.bin"));
  EXPECT_EQ(Many.size(), 10000u);
}

TEST_F(TempNameTest, AVeryLongNameIsCutToFitAFileName) {
  for (size_t Len : {100u, 189u, 190u, 255u}) {
    std::string Name(Len, 'n');
    std::string T = TemporaryName(Name);
    EXPECT_LE(T.size(), 255u) << Len;
    EXPECT_TRUE(IsTemporaryNameOf(T, Name)) << Len;
    int Fd = ::open((Dir + "/" + T).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    EXPECT_GE(Fd, 0) << Len << ": " << std::strerror(errno);
    ::close(Fd);
  }
}

TEST_F(TempNameTest, WhichNamesAreTemporariesOfTheState) {
  struct Case {
    const char *Entry;
    bool Ours;
  } Cases[] = {
      {"state.bin.tmp.123", true},                          // the state's, earlier versions
      {".state.bin.tmp.123", true},                         // the reports' style
      {".state.bin.tmp.web1.4242.0123456789abcdef", true},  // ours now
      {".state.bin.tmp.web_1-a.1.ffffffffffffffff", true},
      {"state.bin", false},
      {"state.bin.lock", false},
      {"state.bin.unread-1", false},
      {"other.bin.tmp.123", false},
      {"xstate.bin.tmp.123", false},
      {"state.bin.tmp.", false},
      {"state.bin.tmp.12a", false},
      {"state.bin.tmp.12345678901", false},
      {"state.bin.tmp.web1.4242.0123456789abcdef", false}, // the current form always has its dot
      {".state.bin.tmp.web1.4242.0123456789ABCDEF", false},
      {".state.bin.tmp.web1.4242.0123456789abcde", false},
      {".state.bin.tmp.we.b1.4242.0123456789abcdef", false},
      {".state.bin.tmp..4242.0123456789abcdef", false},
      {".tmp.123", false},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(IsTemporaryNameOf(C.Entry, "state.bin"), C.Ours) << C.Entry;
}

TEST_F(TempNameTest, WhichNamesAreTemporariesOfReports) {
  struct Case {
    const char *Entry;
    const char *Name; ///< nullptr: not a report temporary
  } Cases[] = {
      {".DetailedBreakout0.html.tmp.4242", "DetailedBreakout0.html"},
      {".index.html.tmp.web1.7.0123456789abcdef", "index.html"},
      {".T.gif.tmp.1", "T.gif"},
      {"index.html.tmp.4242", nullptr},
      {".index.html", nullptr},
      {".my notes.tmp.1", nullptr},
      {"..tmp.1", nullptr},
      {"...tmp.1", nullptr},
      {".tmp.1", nullptr},
  };
  for (const Case &C : Cases) {
    std::string Name;
    EXPECT_EQ(IsReportTemporaryName(C.Entry, &Name), C.Name != nullptr) << C.Entry;
    if (C.Name) {
      EXPECT_EQ(Name, C.Name);
    }
  }
}

TEST_F(TempNameTest, ATemporaryFileIsNewAndHeldByItsWriter) {
  std::string Path, Error;
  int Fd = CreateTemporaryFile(Dir, "state.bin", Path, Error);
  ASSERT_GE(Fd, 0) << Error;
  EXPECT_EQ(Path.rfind(Dir + "/.state.bin.tmp.", 0), 0u) << Path;
  EXPECT_TRUE(IsTemporaryNameOf(fs::path(Path).filename().string(), "state.bin"));
  int Other = ::open(Path.c_str(), O_RDONLY);
  ASSERT_GE(Other, 0);
  EXPECT_NE(::flock(Other, LOCK_EX | LOCK_NB), 0) << "the writer holds its file";
  ::close(Fd);
  EXPECT_EQ(::flock(Other, LOCK_EX | LOCK_NB), 0);
  ::close(Other);

  std::string Missing;
  EXPECT_LT(CreateTemporaryFile(Dir + "/missing", "state.bin", Path, Missing), 0);
  EXPECT_EQ(Missing, Dir + "/missing/state.bin: cannot create a temporary file: " +
                         std::strerror(ENOENT));
}

TEST_F(TempNameTest, LeftoversGoAndEverythingElseStays) {
  const std::string Outside = Dir + "/outside";
  fs::create_directory(Outside);
  Spit(Outside + "/precious", "keep");
  const std::string S = Dir + "/state";
  fs::create_directory(S);
  for (const char *F : {"state.bin", "state.bin.lock", "notes.txt", "state.bin.tmp.17",
                        ".state.bin.tmp.web1.4242.0123456789abcdef", "other.bin.tmp.5",
                        ".DetailedBreakout0.html.tmp.99"})
    Spit(S + "/" + F, "x");
  fs::create_symlink(Outside + "/precious", S + "/state.bin.tmp.18");
  fs::create_directory(S + "/.state.bin.tmp.web1.1.0123456789abcdef");
  std::string Live, Error;
  int LiveFd = CreateTemporaryFile(S, "state.bin", Live, Error);
  ASSERT_GE(LiveFd, 0) << Error;

  StateLock Lock;
  std::vector<std::string> Removed;
  EXPECT_FALSE(RemoveLeftoverTemporaries(Lock, S, "state.bin", Removed, Error));
  EXPECT_EQ(Error, S + "/state.bin: leftover temporary files are removed only under the lock");
  ASSERT_EQ(Lock.Acquire(S + "/state.bin", 0, Error), StateLock::Outcome::Locked) << Error;
  EXPECT_TRUE(RemoveLeftoverTemporaries(Lock, S, "state.bin", Removed, Error)) << Error;
  std::sort(Removed.begin(), Removed.end());
  EXPECT_EQ(Removed, (std::vector<std::string>{S + "/.state.bin.tmp.web1.4242.0123456789abcdef",
                                               S + "/state.bin.tmp.17"}));
  EXPECT_EQ(Listing(S),
            (std::set<std::string>{"state.bin", "state.bin.lock", "notes.txt", "other.bin.tmp.5",
                                   ".DetailedBreakout0.html.tmp.99", "state.bin.tmp.18",
                                   ".state.bin.tmp.web1.1.0123456789abcdef",
                                   fs::path(Live).filename().string()}));
  EXPECT_EQ(Slurp(Outside + "/precious"), "keep");

  // The report folder: any report's temporary, and again the live one stays.
  const std::string R = Dir + "/report";
  fs::create_directories(R + "/images");
  for (const char *F : {"index.html", ".index.html.tmp.3", ".PathBreakout0.html.tmp.h.9.00000000000000ff",
                        "PathBreakout0.html.tmp.3"})
    Spit(R + "/" + F, "x");
  fs::create_symlink(Outside + "/precious", R + "/.index.html.tmp.4");
  std::string LiveReport;
  int LiveReportFd = CreateTemporaryFile(R, "index.html", LiveReport, Error);
  ASSERT_GE(LiveReportFd, 0) << Error;
  Removed.clear();
  EXPECT_TRUE(RemoveLeftoverTemporaries(Lock, R, "", Removed, Error)) << Error;
  std::sort(Removed.begin(), Removed.end());
  EXPECT_EQ(Removed, (std::vector<std::string>{R + "/.PathBreakout0.html.tmp.h.9.00000000000000ff",
                                               R + "/.index.html.tmp.3"}));
  EXPECT_EQ(Listing(R), (std::set<std::string>{"index.html", "images", "PathBreakout0.html.tmp.3",
                                               ".index.html.tmp.4",
                                               fs::path(LiveReport).filename().string()}));
  EXPECT_EQ(Slurp(Outside + "/precious"), "keep");

  Removed.clear();
  EXPECT_TRUE(RemoveLeftoverTemporaries(Lock, Dir + "/absent", "", Removed, Error)) << Error;
  EXPECT_TRUE(Removed.empty());
  ::close(LiveFd);
  ::close(LiveReportFd);
}

} // namespace
