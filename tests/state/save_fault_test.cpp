// Faults while breakout saves: state writes that fail, runs killed at many points, files planted at the temporary names.
//
// Each test runs the built program on logs from loggen and looks at what is left on disk: the
// state file must be the old one byte for byte or the complete new one, and it must load.
#include "state/StateFile.h"
#include "state/TempName.h"

#include "ReportParts.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using breakout::ReadStateFile;
using breakout::StateLoad;
using breakout::StateRecord;

bool Contains(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

/// Whether the state file at \p Path loads; \p Error gets the reader's message when not.
bool Loads(const std::string &Path, std::string &Error) {
  std::vector<StateRecord> Records;
  return ReadStateFile(Path, Records, Error) == StateLoad::Loaded;
}

/// How to start the program.
struct Launch {
  rlim_t FileSizeLimit = 0; ///< When not 0, RLIMIT_FSIZE for the program, with SIGXFSZ ignored.
  int HoldFd = -1; ///< When not -1, the program waits until one byte can be read from it.
};

/// Starts the built program with \p Args; standard input is /dev/null, output and error go to
/// Dir/.stdout and Dir/.stderr. Returns its pid (or -1).
pid_t Spawn(const std::string &Dir, const std::vector<std::string> &Args, const Launch &How = {}) {
  std::vector<std::string> Full = {BREAKOUT_EXE};
  Full.insert(Full.end(), Args.begin(), Args.end());
  std::vector<char *> Argv;
  for (std::string &A : Full)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);
  const std::string OutPath = Dir + "/.stdout", ErrPath = Dir + "/.stderr";
  pid_t Pid = ::fork();
  if (Pid != 0)
    return Pid;
  int I = ::open("/dev/null", O_RDONLY);
  int O = ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int E = ::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (I < 0 || O < 0 || E < 0)
    ::_exit(127);
  ::dup2(I, 0);
  ::dup2(O, 1);
  ::dup2(E, 2);
  if (How.FileSizeLimit) {
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit then fails with EFBIG
    struct rlimit L = {How.FileSizeLimit, How.FileSizeLimit};
    if (::setrlimit(RLIMIT_FSIZE, &L) != 0)
      ::_exit(126);
  }
  if (How.HoldFd >= 0) {
    char C;
    if (::read(How.HoldFd, &C, 1) != 1)
      ::_exit(125);
    ::close(How.HoldFd);
  }
  ::execv(Argv[0], Argv.data());
  ::_exit(127);
}

/// The exit status of \p Pid, or 128 + the signal that ended it.
int WaitFor(pid_t Pid) {
  int Status = 0;
  while (::waitpid(Pid, &Status, 0) < 0)
    if (errno != EINTR)
      return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

struct RunResult {
  int Status = -1;
  std::string Out, Err;
};

std::ostream &operator<<(std::ostream &O, const RunResult &R) {
  return O << "status " << R.Status << "\n--- stdout:\n" << R.Out << "\n--- stderr:\n" << R.Err;
}

RunResult RunProgram(const std::string &Dir, const std::vector<std::string> &Args,
              const Launch &How = {}) {
  RunResult R;
  pid_t Pid = Spawn(Dir, Args, How);
  if (Pid > 0)
    R.Status = WaitFor(Pid);
  R.Out = Slurp(Dir + "/.stdout");
  R.Err = Slurp(Dir + "/.stderr");
  return R;
}

/// Writes \p Lines lines of loggen's log with \p Seed to \p Path.
void Generate(const std::string &Path, long Lines, int Seed) {
  RunResult R;
  pid_t Pid = ::fork();
  if (Pid == 0) {
    std::string N = std::to_string(Lines), S = std::to_string(Seed);
    ::execl(BREAKOUT_LOGGEN, BREAKOUT_LOGGEN, "--lines", N.c_str(), "--seed", S.c_str(), "--out",
            Path.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(Pid, 0);
  ASSERT_EQ(WaitFor(Pid), 0) << "loggen failed";
  ASSERT_GT(fs::file_size(Path), 0u);
}

/// Rewrites the log at \p Path so that its accesses come from 16 clients only (every line's
/// first field replaced), which keeps the client index small.
void FewClients(const std::string &Path) {
  std::istringstream In(Slurp(Path));
  std::string Out;
  long N = 0;
  for (std::string Line; std::getline(In, Line); ++N) {
    const size_t Space = Line.find(' ');
    Out += "client" + std::to_string(N % 16) + (Space == std::string::npos ? Line : Line.substr(Space)) + "\n";
  }
  Spit(Path, Out);
}

/// Whether \p Name is one of the temporary names the program gives its files,
/// ".X.breakout-tmp.HOST.PID.RANDOM", PID being one of \p Pids.
bool IsTemporaryName(const std::string &Name, const std::set<pid_t> &Pids) {
  std::string Host, Pid;
  if (!breakout::IsReportTemporaryName(Name))
    return false;
  const size_t Last = Name.rfind('.');
  const size_t Before = Last == std::string::npos || Last == 0 ? std::string::npos
                                                                : Name.rfind('.', Last - 1);
  if (Before == std::string::npos)
    return false;
  Pid = Name.substr(Before + 1, Last - Before - 1);
  if (Pid.empty() || Pid.find_first_not_of("0123456789") != std::string::npos)
    return false;
  return Pids.count(pid_t(std::stol(Pid))) != 0;
}

/// The temporary file of the state \p State that the process \p Pid has made, or "" while it
/// has none.
std::string StateTemporaryOf(const std::string &State, pid_t Pid) {
  const fs::path P(State);
  const std::string Prefix = "." + P.filename().string() + ".breakout-tmp." +
                             breakout::TemporaryHostPart() + "." + std::to_string(Pid) + ".";
  std::error_code Ec;
  for (const auto &E : fs::directory_iterator(P.parent_path(), Ec))
    if (E.path().filename().string().rfind(Prefix, 0) == 0)
      return E.path().string();
  return "";
}

/// A complete report page: the document's first and last bytes are there.
bool IsWholeDocument(const std::string &Path) {
  std::string T = Slurp(Path);
  const std::string Tail = "</body>\n</html>\n";
  return T.rfind("<!DOCTYPE html>\n", 0) == 0 && T.size() > Tail.size() &&
         T.compare(T.size() - Tail.size(), Tail.size(), Tail) == 0;
}

/// What a published report file is: its bytes, its inode and its modification time. A file
/// renamed into place has another inode and time even with the same bytes.
struct FileMark {
  std::string Bytes;
  ino_t Inode = 0;
  long long MtimeNs = 0;
  bool operator==(const FileMark &O) const {
    return Bytes == O.Bytes && Inode == O.Inode && MtimeNs == O.MtimeNs;
  }
};

/// Every file under \p Dir, marked, by its path below \p Dir.
std::map<std::string, FileMark> Marks(const std::string &Dir) {
  std::map<std::string, FileMark> M;
  std::error_code Ec;
  for (const auto &E : fs::recursive_directory_iterator(Dir, Ec)) {
    struct stat St;
    if (!E.is_regular_file() || ::stat(E.path().c_str(), &St) != 0)
      continue;
    M[E.path().string().substr(Dir.size())] = {Slurp(E.path().string()), St.st_ino,
                                               (long long)St.st_mtim.tv_sec * 1000000000LL +
                                                   St.st_mtim.tv_nsec};
  }
  return M;
}

/// The paths of \p Before whose files are not as they were in \p After (changed or gone), and
/// the paths new in \p After.
std::string Changes(const std::map<std::string, FileMark> &Before,
                    const std::map<std::string, FileMark> &After) {
  std::string C;
  for (const auto &B : Before) {
    auto It = After.find(B.first);
    if (It == After.end())
      C += " gone: " + B.first;
    else if (!(It->second == B.second))
      C += " changed: " + B.first;
  }
  for (const auto &A : After)
    if (!Before.count(A.first))
      C += " new: " + A.first;
  return C;
}

class SaveFault : public ::testing::Test {
protected:
  void SetUp() override {
    std::string Template = ::testing::TempDir() + "breakout_save_XXXXXX";
    ASSERT_NE(::mkdtemp(Template.data()), nullptr) << std::strerror(errno);
    Dir = Template;
  }
  void TearDown() override {
    std::error_code Ec;
    fs::permissions(Dir + "/ro", fs::perms::owner_all, Ec);
    fs::remove_all(Dir, Ec);
  }
  std::string P(const std::string &Name) const { return Dir + "/" + Name; }

  /// The pages' reports of the report folder \p Out (the detailed page's own HTML from its
  /// parts).
  std::vector<std::string> PageTexts(const std::string &Out) {
    return {Slurp(Out + "/PathBreakout0.html"), DetailedPage(Out)};
  }

  /// Every report document of \p Out: index.html, the client index, the path page's file and
  /// every part of the detailed report that is there.
  static std::vector<std::string> Documents(const std::string &Out) {
    std::vector<std::string> D = {"index.html", "clients.html", "PathBreakout0.html"};
    std::error_code Ec;
    for (int N = 2; fs::exists(Out + "/clients-" + std::to_string(N) + ".html"); ++N)
      D.push_back("clients-" + std::to_string(N) + ".html");
    for (const auto &E : fs::directory_iterator(Out + "/DetailedBreakout0", Ec))
      if (IsPartName(E.path().filename().string()))
        D.push_back("DetailedBreakout0/" + E.path().filename().string());
    return D;
  }
  /// "part-0001.html", or a part named from where it begins ("part-" and hex digits, "-" and
  /// a number for the further parts of one client).
  static bool IsPartName(const std::string &Name) {
    return Name.size() > 10 && Name.rfind("part-", 0) == 0 &&
           Name.find_first_not_of("0123456789abcdefx-", 5) == Name.size() - 5 &&
           Name.compare(Name.size() - 5, 5, ".html") == 0;
  }

  std::string Dir;
};

// ---- Writes that fail --------------------------------------------------------------------------

TEST_F(SaveFault, AFailedStateWriteKeepsTheOldFileWholeAndSaysSo) {
  const std::string A = P("a.log"), B = P("b.log"), State = P("state");
  Generate(A, 20000, 1);
  Generate(B, 20000, 2);
  FewClients(A);
  FewClients(B);
  ASSERT_EQ(RunProgram(Dir, {"-q", "-o", P("first"), "--state", State, A}).Status, 0);
  const std::string Old = Slurp(State);
  std::string Error;
  ASSERT_TRUE(Loads(State, Error)) << Error;

  // With only the path page running and few clients, every report file is small, while the new
  // state carries the detailed page's record as well: a file size limit between the two lets the reports
  // through and stops the state.
  const std::vector<std::string> Failing = {"-q", "-p", "PathBreakout", "-o", P("out"),
                                            "--state", State, B};
  Spit(P("probe"), Old);
  std::vector<std::string> Probe = Failing;
  Probe[6] = P("probe");
  Probe[4] = P("probe-out");
  ASSERT_EQ(RunProgram(Dir, Probe).Status, 0);
  const uintmax_t NewSize = fs::file_size(P("probe"));
  uintmax_t Largest = 0;
  for (const auto &E : fs::recursive_directory_iterator(P("probe-out")))
    if (E.is_regular_file())
      Largest = std::max(Largest, fs::file_size(E.path()));
  ASSERT_LT(Largest * 4, NewSize) << "the reports must be far smaller than the state";

  // Cut the state at the end of the reports' room, a quarter, half way, inside the trailer and
  // one byte short; a limit of exactly its size lets it through.
  // The report folder holds the reports of a run over A alone: a run that cannot write its
  // state must leave them as they are (no report may claim what the state does not hold).
  ASSERT_EQ(RunProgram(Dir, {"-q", "-p", "PathBreakout", "-o", P("out"), A}).Status, 0);
  const std::map<std::string, FileMark> Reports = Marks(P("out"));
  ASSERT_GE(Reports.size(), 3u);
  const std::vector<uintmax_t> Limits = {Largest + 1, NewSize / 4, NewSize / 2, NewSize - 3,
                                         NewSize - 1};
  int Failed = 0;
  for (uintmax_t Limit : Limits) {
    SCOPED_TRACE("file size limit " + std::to_string(Limit) + " of " + std::to_string(NewSize));
    Launch How;
    How.FileSizeLimit = rlim_t(Limit);
    RunResult R = RunProgram(Dir, Failing, How);
    EXPECT_EQ(R.Status, 1) << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: " + State + ": cannot write the temporary file")) << R;
    EXPECT_EQ(Slurp(State), Old) << "the old state must stay byte for byte";
    EXPECT_EQ(Changes(Reports, Marks(P("out"))), "") << "the reports must stay as they were";
    EXPECT_TRUE(Loads(State, Error)) << Error;
    for (const auto &E : fs::directory_iterator(Dir))
      EXPECT_FALSE(Contains(E.path().filename().string(), "state.breakout-tmp."))
          << "a failed write left " << E.path();
    ++Failed;
  }
  {
    Spit(P("exact"), Old);
    std::vector<std::string> Exact = Failing;
    Exact[6] = P("exact");
    Launch How;
    How.FileSizeLimit = rlim_t(NewSize);
    RunResult R = RunProgram(Dir, Exact, How);
    EXPECT_EQ(R.Status, 0) << "a limit of the file's own size is no fault\n" << R;
    EXPECT_EQ(Slurp(P("exact")), Slurp(P("probe")));
  }
  // A folder the program may not write to; root may write anywhere, so only for other users.
  if (::geteuid() != 0) {
    ::mkdir(P("ro").c_str(), 0755);
    Spit(P("ro/state"), Old);
    ::chmod(P("ro").c_str(), 0555);
    std::vector<std::string> ReadOnly = Failing;
    ReadOnly[6] = P("ro/state");
    RunResult R = RunProgram(Dir, ReadOnly);
    EXPECT_EQ(R.Status, 1) << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: " + P("ro/state") + ": cannot create")) << R;
    EXPECT_EQ(Slurp(P("ro/state")), Old);
    ++Failed;
  }
  std::cout << "failed state writes: " << Failed << "\n";

  // The kept state works: a normal run over B with it gives the reports of one run over A and B.
  RunResult R = RunProgram(Dir, {"-q", "-o", P("after"), "--state", State, B});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_TRUE(Loads(State, Error)) << Error;
  ASSERT_EQ(RunProgram(Dir, {"-q", "-o", P("once"), A, B}).Status, 0);
  EXPECT_TRUE(PageTexts(P("after")) == PageTexts(P("once")));
}

TEST_F(SaveFault, AStateOnAFullFileSystemLeavesTheStateAndTheReportsAsTheyWere) {
  // The state on a small file system of its own, the reports elsewhere.
  const std::string Full = P("full");
  ASSERT_EQ(::mkdir(Full.c_str(), 0755), 0);
  if (::geteuid() != 0 || ::mount("tmpfs", Full.c_str(), "tmpfs", 0, "size=4m") != 0)
    GTEST_SKIP() << "no small file system of its own can be made here (root mounts a tmpfs): "
                 << std::strerror(errno);
  struct Unmount {
    std::string Path;
    ~Unmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } Guard{Full};
  const std::string A = P("a.log"), B = P("b.log"), State = Full + "/state", Out = P("out");
  Generate(A, 5000, 1);
  Generate(B, 5000, 2);
  ASSERT_EQ(RunProgram(Dir, {"-q", "-o", Out, "--state", State, A}).Status, 0);
  const std::string Old = Slurp(State);
  const std::map<std::string, FileMark> Reports = Marks(Out);
  // Fill what is left of the file system.
  {
    const std::string Filler(64 << 10, 'f');
    int Fd = ::open((Full + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(Fd, 0);
    while (::write(Fd, Filler.data(), Filler.size()) > 0) {
    }
    ::close(Fd);
  }
  for (const std::vector<std::string> &Pages :
       {std::vector<std::string>{}, std::vector<std::string>{"-p", "PathBreakout"}}) {
    SCOPED_TRACE(Pages.empty() ? "every page" : "the path page");
    std::vector<std::string> Args = Pages;
    Args.insert(Args.end(), {"-q", "-o", Out, "--state", State, B});
    RunResult R = RunProgram(Dir, Args);
    EXPECT_EQ(R.Status, 1) << R;
    EXPECT_TRUE(Contains(R.Err, "breakout: " + State + ": ")) << R;
    EXPECT_TRUE(Contains(R.Err, std::strerror(ENOSPC))) << R;
    EXPECT_EQ(Slurp(State), Old) << "the old state must stay byte for byte";
    EXPECT_EQ(Changes(Reports, Marks(Out)), "") << "the reports must stay as they were";
    for (const auto &E : fs::directory_iterator(Full))
      EXPECT_FALSE(Contains(E.path().filename().string(), "breakout-tmp")) << E.path();
  }
  // With room again, the next run counts B once: its reports are those of one run over A and B.
  ASSERT_EQ(::unlink((Full + "/filler").c_str()), 0);
  RunResult R = RunProgram(Dir, {"-q", "-o", Out, "--state", State, B});
  ASSERT_EQ(R.Status, 0) << R;
  ASSERT_EQ(RunProgram(Dir, {"-q", "-o", P("once"), A, B}).Status, 0);
  EXPECT_TRUE(PageTexts(Out) == PageTexts(P("once")));
}

// ---- Runs killed at many points ----------------------------------------------------------------

/// When to kill a run.
struct KillPoint {
  enum Kind {
    AfterMs,      ///< Value milliseconds after the start.
    TempAppeared, ///< Value microseconds after the state's temporary file appears.
    TempWritten,  ///< As soon as the temporary file holds bytes.
    Renamed,      ///< As soon as the state file is a new file.
  } When;
  double Value = 0;
  std::string Name() const {
    switch (When) {
    case AfterMs: return "after " + std::to_string(int(Value)) + " ms";
    case TempAppeared: return std::to_string(int(Value)) + " us after the temporary state file appeared";
    case TempWritten: return "once the temporary state file held bytes";
    case Renamed: return "once the new state file was renamed into place";
    }
    return "?";
  }
};

TEST_F(SaveFault, AKillAtAnyPointLeavesTheOldStateOrTheNewOne) {
#ifdef BREAKOUT_SANITIZED
  const long Lines = 30000; // the sanitizers make each run several times slower
#else
  const long Lines = 100000;
#endif
  const std::string A = P("a.log"), B = P("b.log"), State = P("state"), Out = P("out");
  Generate(A, Lines / 5, 1);
  Generate(B, Lines, 2);
  const std::vector<std::string> Args = {"-q", "-o", Out, "--state", State, B};
  ASSERT_EQ(RunProgram(Dir, {"-q", "-o", Out, "--state", State, A}).Status, 0);
  const std::string Old = Slurp(State);

  // The run that is killed, once without a kill: its new state and its length.
  auto Start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram(Dir, Args).Status, 0);
  const double RunMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
  const std::string New = Slurp(State);
  ASSERT_NE(New, Old);
  ASSERT_GT(New.size(), size_t(100000)) << "the state must be large enough to take a while";

  std::vector<KillPoint> Points;
  for (double Ms = 10; Ms < RunMs * 1.5; Ms *= 2)
    Points.push_back({KillPoint::AfterMs, Ms});
  for (int K = 1; K < 12; ++K)
    Points.push_back({KillPoint::AfterMs, RunMs * K / 12});
  for (double Us : {0, 200, 1000, 2000, 5000, 10000, 20000, 40000})
    Points.push_back({KillPoint::TempAppeared, Us});
  Points.push_back({KillPoint::TempWritten, 0});
  Points.push_back({KillPoint::Renamed, 0});

  std::set<pid_t> KilledPids;
  int Kills = 0, DuringSave = 0, KeptOld = 0, GotNew = 0, Finished = 0;
  for (const KillPoint &K : Points) {
    SCOPED_TRACE("killed " + K.Name());
    Spit(State, Old);
    struct stat St;
    ASSERT_EQ(::stat(State.c_str(), &St), 0);
    const ino_t OldInode = St.st_ino;

    auto T0 = std::chrono::steady_clock::now();
    pid_t Pid = Spawn(Dir, Args);
    ASSERT_GT(Pid, 0);
    std::string Temp;
    int Status = 0;
    bool Ended = false, TempThere = false;
    auto Reached = [&]() {
      struct stat S;
      if (Temp.empty() && K.When != KillPoint::AfterMs && K.When != KillPoint::Renamed)
        Temp = StateTemporaryOf(State, Pid);
      switch (K.When) {
      case KillPoint::AfterMs:
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - T0)
                   .count() >= K.Value;
      case KillPoint::TempAppeared:
        return !Temp.empty() && ::stat(Temp.c_str(), &S) == 0;
      case KillPoint::TempWritten:
        return !Temp.empty() && ::stat(Temp.c_str(), &S) == 0 && S.st_size > 0;
      case KillPoint::Renamed:
        return ::stat(State.c_str(), &S) == 0 && S.st_ino != OldInode;
      }
      return true;
    };
    while (!Reached()) {
      if (::waitpid(Pid, &Status, WNOHANG) == Pid) {
        Ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (!Ended) {
      if (K.When == KillPoint::TempAppeared && K.Value > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(long(K.Value)));
      TempThere = !StateTemporaryOf(State, Pid).empty();
      ::kill(Pid, SIGKILL);
      while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
      }
    }
    if (WIFSIGNALED(Status) && WTERMSIG(Status) == SIGKILL) {
      ++Kills;
      DuringSave += TempThere;
      KilledPids.insert(Pid);
    } else {
      ++Finished;
      EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << "status " << Status;
    }

    // The state is the old file or the new one, whole, and it loads.
    const std::string Now = Slurp(State);
    EXPECT_TRUE(Now == Old || Now == New)
        << "a damaged state of " << Now.size() << " bytes (old " << Old.size() << ", new "
        << New.size() << ")";
    std::string Error;
    EXPECT_TRUE(Loads(State, Error)) << Error;
    const bool WasOld = Now == Old;
    (WasOld ? KeptOld : GotNew) += 1;

    // Every report file is a whole document, of this run or of the last one.
    const std::vector<std::string> Docs = Documents(Out);
    EXPECT_GE(Docs.size(), 4u) << "at least one part";
    for (const std::string &Page : Docs)
      EXPECT_TRUE(IsWholeDocument(Out + "/" + Page)) << Page;
    // What else is left are the killed runs' temporary files, and nothing else.
    const std::set<std::string> Known = {
        "a.log",     "b.log",      "state",        "state.lock", "out",   ".stdout",
        ".stderr",   "images",     "index.html",   "clients.html", "PathBreakout0.html",
        "DetailedBreakout0", "T.gif", "L.gif",     "B.gif", "E.gif", "clear.gif",
        "report.json", "clients.csv"};
    // The figures for programs are whole too, when there.
    if (fs::exists(Out + "/report.json")) {
      const std::string Json = Slurp(Out + "/report.json");
      EXPECT_TRUE(Json.rfind("{\"generated\":", 0) == 0 && Json.size() > 2 &&
                  Json.compare(Json.size() - 2, 2, "}\n") == 0)
          << "a cut report.json of " << Json.size() << " bytes";
    }
    for (const auto &E : fs::recursive_directory_iterator(Dir)) {
      const std::string Name = E.path().filename().string();
      const bool ClientIndex = Name.rfind("clients-", 0) == 0 && Name.size() > 13 &&
                               Name.compare(Name.size() - 5, 5, ".html") == 0;
      EXPECT_TRUE(Known.count(Name) || IsPartName(Name) || ClientIndex ||
                  IsTemporaryName(Name, KilledPids))
          << "left behind: " << E.path();
    }

    // A later run is not disturbed by what the killed one left, and from the old state it makes
    // exactly the new one.
    RunResult Later = RunProgram(Dir, Args);
    EXPECT_EQ(Later.Status, 0) << Later;
    EXPECT_TRUE(Loads(State, Error)) << Error;
    if (WasOld) {
      EXPECT_TRUE(Slurp(State) == New) << "the run after the kill saved another state";
    }
  }
  std::cout << "kill points: " << Points.size() << "; killed " << Kills << " runs (" << DuringSave
            << " while the temporary state file existed), " << Finished
            << " finished first; the old state was kept " << KeptOld << " times, the new one "
            << GotNew << " times; one run takes " << RunMs << " ms\n";
  EXPECT_GE(Kills, int(Points.size()) * 2 / 3) << "most points must kill a running program";
  EXPECT_GE(DuringSave, 1) << "no kill landed while the state was being written";
}

// ---- Files planted at the temporary names ------------------------------------------------------

TEST_F(SaveFault, FilesPlantedAtTheTemporaryNamesAreNeitherFollowedNorKept) {
  const std::string Log = P("a.log"), State = P("state"), Out = P("out");
  Generate(Log, 2000, 3);
  ASSERT_EQ(RunProgram(Dir, {"-q", "-o", Out, "--state", State, Log}).Status, 0);
  Spit(P("victim"), "not to be touched\n");

  // The program waits on the pipe while links and leftovers are planted at the names its pid
  // gave its temporary files in earlier versions ("state.tmp.PID", ".index.html.tmp.PID"), and
  // at names of the present kind that another host and process would pick.
  int Hold[2];
  ASSERT_EQ(::pipe(Hold), 0);
  Launch How;
  How.HoldFd = Hold[0];
  pid_t Pid = Spawn(Dir, {"-q", "-o", Out, "--state", State, Log}, How);
  ASSERT_GT(Pid, 0);
  ::close(Hold[0]);
  const std::string Id = std::to_string(Pid),
                    Now = ".breakout-tmp.otherhost." + Id + ".0123456789abcdef";
  const std::vector<std::string> Links = {State + ".tmp." + Id, Out + "/.index.html.tmp." + Id,
                                          Out + "/.PathBreakout0.html.tmp." + Id,
                                          Out + "/DetailedBreakout0/.part-0001.html.tmp." + Id,
                                          Out + "/images/.T.gif.tmp." + Id, P(".state" + Now),
                                          Out + "/.index.html" + Now};
  for (const std::string &L : Links)
    EXPECT_EQ(::symlink(P("victim").c_str(), L.c_str()), 0) << L;
  const std::vector<std::string> Leftovers = {P(".state.breakout-tmp.otherhost.1.fedcba9876543210"),
                                              Out + "/images/.B.gif" + Now};
  // Names of earlier versions are no proof that the file is ours: it stays.
  const std::vector<std::string> NotOurs = {
      Out + "/.DetailedBreakout0.html.tmp." + Id, P("state.tmp.1"),
      P(".state.tmp.otherhost.1.fedcba9876543210"), Out + "/.clients.html.tmp." + Id};
  for (const std::string &L : Leftovers)
    Spit(L, "a leftover of an earlier run");
  for (const std::string &L : NotOurs)
    Spit(L, "another program's");
  ASSERT_EQ(::write(Hold[1], "x", 1), 1);
  ::close(Hold[1]);
  ASSERT_EQ(WaitFor(Pid), 0) << Slurp(P(".stderr"));

  // Nothing was written through a link, the links are left alone (they are no leftover of
  // ours), every leftover of ours is gone and every other file is as it was.
  EXPECT_EQ(Slurp(P("victim")), "not to be touched\n");
  for (const std::string &L : Links)
    EXPECT_TRUE(fs::is_symlink(L)) << L;
  for (const std::string &L : Leftovers)
    EXPECT_FALSE(fs::exists(L)) << L;
  for (const std::string &L : NotOurs)
    EXPECT_EQ(Slurp(L), "another program's") << L;
  std::string Error;
  EXPECT_TRUE(Loads(State, Error)) << Error;
  for (const auto &E : fs::recursive_directory_iterator(Dir))
    if (!E.is_symlink()) {
      EXPECT_EQ(E.path().filename().string().find(".breakout-tmp."), std::string::npos) << E.path();
    }
  for (const std::string &Page : Documents(Out))
    EXPECT_TRUE(IsWholeDocument(Out + "/" + Page)) << Page;
}

} // namespace
