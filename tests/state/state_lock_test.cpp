// Tests of the state lock: one holder at a time across processes and PID namespaces, the
// holder named in the refusal, the wait, and the state path behind symbolic links.
#include "state/StateLock.h"

#include "common/Signals.h"
#include "state/TempName.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sched.h>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace breakout;
using Outcome = StateLock::Outcome;

std::string HostName() {
  char Buf[256] = {};
  ::gethostname(Buf, sizeof Buf - 1);
  return Buf;
}

/// Writes all of \p S to \p Fd, then closes it.
void SendAndClose(int Fd, const std::string &S) {
  (void)!::write(Fd, S.data(), S.size());
  ::close(Fd);
}

/// Reads \p Fd to its end.
std::string ReceiveAll(int Fd) {
  std::string S;
  char Buf[512];
  for (ssize_t N; (N = ::read(Fd, Buf, sizeof Buf)) != 0;) {
    if (N < 0 && errno == EINTR)
      continue;
    if (N < 0)
      break;
    S.append(Buf, size_t(N));
  }
  return S;
}

/// A child process that takes the lock, says so, and holds it until told to go (or, with a
/// hold time, until that time has passed).
class Holder {
public:
  Holder(const std::string &State, double HoldSeconds = -1) {
    int Up[2], Down[2];
    EXPECT_EQ(::pipe(Up), 0);
    EXPECT_EQ(::pipe(Down), 0);
    Pid = ::fork();
    if (Pid == 0) {
      ::close(Up[0]);
      ::close(Down[1]);
      StateLock L;
      std::string Error;
      if (L.Acquire(State, 0, Error) != Outcome::Locked)
        ::_exit(2);
      SendAndClose(Up[1], "locked");
      if (HoldSeconds >= 0)
        ::usleep(useconds_t(HoldSeconds * 1e6));
      else
        ReceiveAll(Down[0]);
      ::_exit(0);
    }
    ::close(Up[1]);
    ::close(Down[0]);
    Go = Down[1];
    Locked = ReceiveAll(Up[0]) == "locked";
    ::close(Up[0]);
  }
  ~Holder() { Finish(); }
  /// Tells the child to give the lock up and waits for it; its exit status.
  int Finish() {
    if (Go >= 0)
      ::close(Go);
    Go = -1;
    if (Pid > 0) {
      ::waitpid(Pid, &Status, 0);
      Pid = -1;
    }
    return Status;
  }
  pid_t Pid = -1;
  bool Locked = false;

private:
  int Go = -1;
  int Status = -1;
};

class StateLockTest : public FolderTest {
protected:
  void SetUp() override {
    ResetStopForTesting();
    FolderTest::SetUp();
    State = Dir + "/state.bin";
  }
  void TearDown() override {
    ResetStopForTesting();
    for (int S : {SIGINT, SIGTERM, SIGHUP}) // so that a test runner's timeout still ends us
      std::signal(S, SIG_DFL);
    FolderTest::TearDown();
  }
  std::string State;
};

TEST_F(StateLockTest, TheHolderIsWrittenInTheLockFileWhileItHoldsIt) {
  StateLock L;
  std::string Error;
  ASSERT_EQ(L.Acquire(State, 0, Error), Outcome::Locked) << Error;
  EXPECT_TRUE(L.Held());
  EXPECT_EQ(L.StatePath(), State);
  EXPECT_EQ(Slurp(State + ".lock"), std::to_string(::getpid()) + " " + HostName() + "\n");
  EXPECT_EQ(DescribeLockHolder(State + ".lock"),
            "process " + std::to_string(::getpid()) + " on host " + HostName());
  L.Release();
  EXPECT_FALSE(L.Held());
  EXPECT_TRUE(std::filesystem::exists(State + ".lock")) << "the lock file stays";
  EXPECT_EQ(Slurp(State + ".lock"), "");
  ASSERT_EQ(L.Acquire(State, 0, Error), Outcome::Locked) << Error;
}

TEST_F(StateLockTest, ASecondLockInTheSameProcessIsRefused) {
  StateLock A, B;
  std::string Error;
  ASSERT_EQ(A.Acquire(State, 0, Error), Outcome::Locked) << Error;
  EXPECT_EQ(B.Acquire(State, 0, Error), Outcome::Busy);
  EXPECT_FALSE(B.Held());
  A.Release();
  EXPECT_EQ(B.Acquire(State, 0, Error), Outcome::Locked) << Error;
}

TEST_F(StateLockTest, AnotherProcessHoldingItIsNamedInTheRefusal) {
  Holder Child(State);
  ASSERT_TRUE(Child.Locked);
  StateLock L;
  std::string Error;
  EXPECT_EQ(L.Acquire(State, 0, Error), Outcome::Busy);
  EXPECT_EQ(Error, State + ": in use by another run (process " + std::to_string(Child.Pid) +
                       " on host " + HostName() + ", holding " + State + ".lock); waited 0 seconds");
  EXPECT_EQ(Child.Finish(), 0);
  EXPECT_EQ(L.Acquire(State, 0, Error), Outcome::Locked) << Error;
}

TEST_F(StateLockTest, AHolderThatWroteNothingIsNamedByTheSystem) {
  // A holder that has the flock and has not written who it is (yet), or one that never writes:
  // the system's lock table still names it. So does one whose lock file holds an older note.
  for (const char *Note : {"", "12345", "not a note\n"}) {
    SCOPED_TRACE(std::string("the lock file holds \"") + Note + "\"");
    Spit(State + ".lock", Note);
    int Fd = ::open((State + ".lock").c_str(), O_RDONLY);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(::flock(Fd, LOCK_EX), 0);
    StateLock L;
    std::string Error;
    EXPECT_EQ(L.Acquire(State, 0, Error), Outcome::Busy);
    EXPECT_EQ(Error, State + ": in use by another run (process " + std::to_string(::getpid()) +
                         " on host " + HostName() + ", holding " + State +
                         ".lock); waited 0 seconds");
    ::close(Fd);
    EXPECT_EQ(L.Acquire(State, 0, Error), Outcome::Locked) << Error;
  }
}

TEST_F(StateLockTest, AProcessComingSecondIsRefused) {
  StateLock L;
  std::string Error;
  ASSERT_EQ(L.Acquire(State, 0, Error), Outcome::Locked) << Error;
  int P[2];
  ASSERT_EQ(::pipe(P), 0);
  pid_t Pid = ::fork();
  if (Pid == 0) {
    ::close(P[0]);
    StateLock Mine;
    std::string E;
    Outcome O = Mine.Acquire(State, 0.1, E);
    SendAndClose(P[1], E);
    ::_exit(O == Outcome::Busy ? 0 : 1);
  }
  ::close(P[1]);
  std::string ChildError = ReceiveAll(P[0]);
  ::close(P[0]);
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0) << ChildError;
  EXPECT_EQ(ChildError, State + ": in use by another run (process " + std::to_string(::getpid()) +
                            " on host " + HostName() + ", holding " + State +
                            ".lock); waited 0.1 seconds");
}

TEST_F(StateLockTest, AWaitOutlastsAHolderThatFinishes) {
  Holder Child(State, 0.3);
  ASSERT_TRUE(Child.Locked);
  StateLock L;
  std::string Error;
  EXPECT_EQ(L.Acquire(State, 30, Error), Outcome::Locked) << Error;
  EXPECT_EQ(Child.Finish(), 0);
}

TEST_F(StateLockTest, AStopSignalEndsTheWait) {
  Holder Child(State);
  ASSERT_TRUE(Child.Locked);
  ::raise(SIGTERM);
  StateLock L;
  std::string Error;
  EXPECT_EQ(L.Acquire(State, 600, Error), Outcome::Stopped);
  EXPECT_EQ(Error.rfind(State + ": stopped", 0), 0u) << Error;
  EXPECT_FALSE(L.Held());
}

TEST_F(StateLockTest, NoLockWhereNoFileCanBeMade) {
  std::filesystem::create_directory(Dir + "/folder.bin.lock");
  std::filesystem::create_symlink(Dir + "/elsewhere", Dir + "/linked.bin.lock");
  struct Case {
    std::string State, Reason;
  } Cases[] = {
      {Dir + "/missing/state.bin", "No such file or directory"},
      {Dir + "/folder.bin", "Is a directory"},
      {Dir + "/linked.bin", "Too many levels of symbolic links"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.State);
    StateLock L;
    std::string Error;
    EXPECT_EQ(L.Acquire(C.State, 0, Error), Outcome::Failed);
    EXPECT_EQ(Error, C.State + ": cannot create the lock file " + C.State + ".lock: " + C.Reason);
  }
  EXPECT_FALSE(std::filesystem::exists(Dir + "/elsewhere")) << "a planted link is not followed";
}

TEST_F(StateLockTest, AStatePathIsResolvedThroughItsLinks) {
  std::filesystem::create_directory(Dir + "/real");
  Spit(Dir + "/real/state.bin", "x");
  std::filesystem::create_symlink("real/state.bin", Dir + "/rel");
  std::filesystem::create_symlink(Dir + "/rel", Dir + "/chain");
  std::filesystem::create_symlink("new.bin", Dir + "/real/dangling");
  std::filesystem::create_symlink("loop2", Dir + "/loop1");
  std::filesystem::create_symlink("loop1", Dir + "/loop2");
  struct Case {
    std::string Path, Resolved;
  } Cases[] = {
      {Dir + "/real/state.bin", Dir + "/real/state.bin"},
      {Dir + "/absent.bin", Dir + "/absent.bin"},
      {Dir + "/rel", Dir + "/real/state.bin"},
      {Dir + "/chain", Dir + "/real/state.bin"},
      {Dir + "/real/dangling", Dir + "/real/new.bin"},
  };
  for (const Case &C : Cases) {
    std::string R, Error;
    EXPECT_TRUE(ResolveStatePath(C.Path, R, Error)) << C.Path << ": " << Error;
    EXPECT_EQ(R, C.Resolved);
  }
  std::string R, Error;
  EXPECT_FALSE(ResolveStatePath(Dir + "/loop1", R, Error));
  EXPECT_EQ(Error, Dir + "/loop1: too many levels of symbolic links");
}

// Containers sharing a volume: two runs whose process ids are both 1, each in its own PID
// namespace. The lock still keeps them apart, and their temporary names still differ.
TEST_F(StateLockTest, RunsWithTheSameProcessIdInTwoNamespaces) {
  auto EnterPidNamespace = [] {
    return ::unshare(CLONE_NEWPID) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0;
  };
  int Probe = 0;
  pid_t P = ::fork();
  if (P == 0)
    ::_exit(EnterPidNamespace() ? 0 : 1);
  ::waitpid(P, &Probe, 0);
  if (!WIFEXITED(Probe) || WEXITSTATUS(Probe) != 0)
    GTEST_SKIP() << "this machine does not let a process make a PID namespace";

  // Each run: a child that enters a namespace and forks the run, which is process 1 there.
  // The run reports "PID OUTCOME TEMPNAME\n" and, when it holds the lock, waits to be told to go.
  auto Start = [&](int Report, int Go, std::vector<int> NotMine) {
    pid_t Outer = ::fork();
    if (Outer != 0)
      return Outer;
    for (int Fd : NotMine) // so that every pipe ends when its own writer is done
      ::close(Fd);
    if (!EnterPidNamespace())
      ::_exit(3);
    pid_t Inner = ::fork();
    if (Inner == 0) {
      StateLock L;
      std::string Error;
      Outcome O = L.Acquire(State, 0, Error);
      std::string Line = std::to_string(::getpid()) + " " + std::to_string(int(O)) + " " +
                         TemporaryName("state.bin") + "\n" + Error + "\n";
      SendAndClose(Report, Line);
      char C;
      (void)!::read(Go, &C, 1);
      ::_exit(0);
    }
    ::close(Report);
    ::close(Go);
    int S = 0;
    ::waitpid(Inner, &S, 0);
    ::_exit(WIFEXITED(S) ? WEXITSTATUS(S) : 4);
  };
  int R1[2], R2[2], Go[2];
  ASSERT_EQ(::pipe(Go), 0);
  ASSERT_EQ(::pipe(R1), 0);
  pid_t First = Start(R1[1], Go[0], {Go[1], R1[0]});
  ::close(R1[1]);
  std::string FirstSays = ReceiveAll(R1[0]);
  ::close(R1[0]);
  ASSERT_EQ(::pipe(R2), 0);
  pid_t Second = Start(R2[1], Go[0], {Go[1], R2[0]});
  ::close(R2[1]);
  std::string SecondSays = ReceiveAll(R2[0]);
  ::close(R2[0]);
  ::close(Go[1]);
  ::close(Go[0]);
  int S1 = 0, S2 = 0;
  ::waitpid(First, &S1, 0);
  ::waitpid(Second, &S2, 0);
  EXPECT_TRUE(WIFEXITED(S1) && WEXITSTATUS(S1) == 0) << S1;
  EXPECT_TRUE(WIFEXITED(S2) && WEXITSTATUS(S2) == 0) << S2;

  auto Field = [](const std::string &S, int N) {
    size_t B = 0;
    for (int I = 0; I < N; ++I)
      B = S.find_first_of(" \n", B) + 1;
    return S.substr(B, S.find_first_of(" \n", B) - B);
  };
  EXPECT_EQ(Field(FirstSays, 0), "1");
  EXPECT_EQ(Field(SecondSays, 0), "1");
  EXPECT_EQ(Field(FirstSays, 1), std::to_string(int(Outcome::Locked))) << FirstSays;
  EXPECT_EQ(Field(SecondSays, 1), std::to_string(int(Outcome::Busy))) << SecondSays;
  EXPECT_NE(SecondSays.find("in use by another run (process 1 on host "), std::string::npos)
      << SecondSays;
  EXPECT_NE(Field(FirstSays, 2), Field(SecondSays, 2)) << "temporary names of two runs";
}

} // namespace
