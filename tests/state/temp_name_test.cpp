// Tests of temporary names (unique, recognisable as this program's only) and of the removal of
// the leftovers of killed runs.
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
  const std::string Fixed =
      ".state.bin.breakout-tmp." + Host + "." + std::to_string(::getpid()) + ".";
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
      {".state.bin.breakout-tmp.web1.4242.0123456789abcdef", true}, // ours
      {".state.bin.breakout-tmp.web_1-a.1.ffffffffffffffff", true},
      // What earlier versions and other programs name their temporaries: never ours.
      {"state.bin.tmp.123", false},
      {".state.bin.tmp.123", false},
      {".state.bin.tmp.web1.4242.0123456789abcdef", false},
      {"state.bin", false},
      {"state.bin.lock", false},
      {"state.bin.unread-1", false},
      {".other.bin.breakout-tmp.web1.4242.0123456789abcdef", false},
      {".xstate.bin.breakout-tmp.web1.4242.0123456789abcdef", false},
      {"state.bin.breakout-tmp.web1.4242.0123456789abcdef", false}, // always its leading dot
      {".state.bin.breakout-tmp.web1.4242.0123456789ABCDEF", false},
      {".state.bin.breakout-tmp.web1.4242.0123456789abcde", false},
      {".state.bin.breakout-tmp.web1.12345678901.0123456789abcdef", false},
      {".state.bin.breakout-tmp.we.b1.4242.0123456789abcdef", false},
      {".state.bin.breakout-tmp..4242.0123456789abcdef", false},
      {".state.bin.xbreakout-tmp.web1.4242.0123456789abcdef", false},
      {".state.bin-tmp.web1.4242.0123456789abcdef", false},
      {".breakout-tmp.web1.4242.0123456789abcdef", false},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(IsTemporaryNameOf(C.Entry, "state.bin"), C.Ours) << C.Entry;
}

TEST_F(TempNameTest, WhichNamesAreTemporariesOfReports) {
  struct Case {
    const char *Entry;
    const char *Name; ///< nullptr: not a report temporary
  } Cases[] = {
      {".DetailedBreakout0.html.breakout-tmp.h.4242.0123456789abcdef", "DetailedBreakout0.html"},
      {".index.html.breakout-tmp.web1.7.0123456789abcdef", "index.html"},
      {".T.gif.breakout-tmp.h.1.ffffffffffffffff", "T.gif"},
      // Other programs' (and earlier versions') temporaries in a shared web root.
      {".upload.tmp.999", nullptr},
      {".live.tmp.4242", nullptr},
      {".index.html.tmp.web1.7.0123456789abcdef", nullptr},
      {".T.gif.tmp.1", nullptr},
      {"index.html.breakout-tmp.h.4242.0123456789abcdef", nullptr},
      {".index.html", nullptr},
      {".my notes.breakout-tmp.h.1.0123456789abcdef", nullptr},
      {"..breakout-tmp.h.1.0123456789abcdef", nullptr},
      {"...breakout-tmp.h.1.0123456789abcdef", nullptr},
      {".breakout-tmp.h.1.0123456789abcdef", nullptr},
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
  EXPECT_EQ(Path.rfind(Dir + "/.state.bin.breakout-tmp.", 0), 0u) << Path;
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

TEST_F(TempNameTest, OnlyOurLeftoversGoAndEverythingElseStays) {
  const std::string Outside = Dir + "/outside";
  fs::create_directory(Outside);
  Spit(Outside + "/precious", "keep");
  const std::string S = Dir + "/state";
  fs::create_directory(S);
  const std::string Ours = ".state.bin.breakout-tmp.web1.4242.0123456789abcdef";
  for (const std::string &F :
       {std::string("state.bin"), std::string("state.bin.lock"), std::string("notes.txt"),
        std::string("state.bin.tmp.17"), std::string(".state.bin.tmp.web1.4242.0123456789abcdef"),
        std::string("other.bin.tmp.5"), std::string(".other.bin.breakout-tmp.h.1.0123456789abcdef"),
        Ours})
    Spit(S + "/" + F, "x");
  fs::create_symlink(Outside + "/precious",
                     S + "/.state.bin.breakout-tmp.web1.18.0123456789abcdef");
  fs::create_directory(S + "/.state.bin.breakout-tmp.web1.1.0123456789abcdef");
  std::string Live, Error;
  int LiveFd = CreateTemporaryFile(S, "state.bin", Live, Error);
  ASSERT_GE(LiveFd, 0) << Error;

  StateLock Lock;
  std::vector<std::string> Removed;
  EXPECT_FALSE(RemoveLeftoverTemporaries(Lock, S, "state.bin", Removed, Error));
  EXPECT_EQ(Error, S + "/state.bin: leftover temporary files are removed only under the lock");
  ASSERT_EQ(Lock.Acquire(S + "/state.bin", 0, Error), StateLock::Outcome::Locked) << Error;
  EXPECT_TRUE(RemoveLeftoverTemporaries(Lock, S, "state.bin", Removed, Error)) << Error;
  EXPECT_EQ(Removed, (std::vector<std::string>{S + "/" + Ours}));
  EXPECT_EQ(Listing(S),
            (std::set<std::string>{"state.bin", "state.bin.lock", "notes.txt", "state.bin.tmp.17",
                                   ".state.bin.tmp.web1.4242.0123456789abcdef", "other.bin.tmp.5",
                                   ".other.bin.breakout-tmp.h.1.0123456789abcdef",
                                   ".state.bin.breakout-tmp.web1.18.0123456789abcdef",
                                   ".state.bin.breakout-tmp.web1.1.0123456789abcdef",
                                   fs::path(Live).filename().string()}));
  EXPECT_EQ(Slurp(Outside + "/precious"), "keep");

  // The report folder, often a web root shared with other programs: only a report temporary of
  // ours whose flock is free goes; the live one, other programs' and earlier names stay, held
  // by a live process or not.
  const std::string R = Dir + "/report";
  fs::create_directories(R + "/images");
  const std::string Pid = std::to_string(::getpid());
  const std::vector<std::string> Foreign = {
      ".upload.tmp.999", ".live.tmp." + Pid, ".index.html.tmp.3",
      ".PathBreakout0.html.tmp.h.9.00000000000000ff", "PathBreakout0.html.tmp.3"};
  for (const std::string &F : Foreign)
    Spit(R + "/" + F, "x");
  Spit(R + "/index.html", "x");
  Spit(R + "/.PathBreakout0.html.breakout-tmp.h.9.00000000000000ff", "x");
  fs::create_symlink(Outside + "/precious", R + "/.index.html.breakout-tmp.h.4.00000000000000ff");
  std::string LiveReport;
  int LiveReportFd = CreateTemporaryFile(R, "index.html", LiveReport, Error);
  ASSERT_GE(LiveReportFd, 0) << Error;
  Removed.clear();
  EXPECT_TRUE(RemoveLeftoverTemporaries(Lock, R, "", Removed, Error)) << Error;
  EXPECT_EQ(Removed, (std::vector<std::string>{
                         R + "/.PathBreakout0.html.breakout-tmp.h.9.00000000000000ff"}));
  std::set<std::string> Left(Foreign.begin(), Foreign.end());
  Left.insert({"index.html", "images", ".index.html.breakout-tmp.h.4.00000000000000ff",
               fs::path(LiveReport).filename().string()});
  EXPECT_EQ(Listing(R), Left);
  EXPECT_EQ(Slurp(Outside + "/precious"), "keep");

  Removed.clear();
  EXPECT_TRUE(RemoveLeftoverTemporaries(Lock, Dir + "/absent", "", Removed, Error)) << Error;
  EXPECT_TRUE(Removed.empty());
  ::close(LiveFd);
  ::close(LiveReportFd);
}

} // namespace
