// Tests of the run's signal handling: stop signals set a flag, a repeated one ends the process,
// closed pipes and file-size limits become failed writes, and the registry of temporary files.
#include "common/Signals.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace breakout;

/// Runs \p Child in a forked process and returns its wait status.
template <class F> int InChild(F Child) {
  pid_t Pid = ::fork();
  if (Pid == 0)
    ::_exit(Child());
  int Status = 0;
  ::waitpid(Pid, &Status, 0);
  return Status;
}

class SignalsTest : public FolderTest {
protected:
  void SetUp() override {
    ResetStopForTesting();
    FolderTest::SetUp();
  }
  void TearDown() override {
    ResetStopForTesting();
    for (int S : {SIGINT, SIGTERM, SIGHUP}) // so that a test runner's timeout still ends us
      std::signal(S, SIG_DFL);
    RemoveRegisteredTemporaries();
    FolderTest::TearDown();
  }
};

TEST_F(SignalsTest, EachStopSignalSetsTheFlagAndItsExitStatus) {
  struct Case {
    int Signal;
    int Status;
    const char *Name;
  } Cases[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}, {SIGHUP, 129, "SIGHUP"}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ResetStopForTesting();
    EXPECT_FALSE(StopRequested());
    ASSERT_EQ(::raise(C.Signal), 0);
    EXPECT_TRUE(StopRequested());
    EXPECT_EQ(StopSignal(), C.Signal);
    EXPECT_EQ(StopExitStatus(StopSignal()), C.Status);
    EXPECT_EQ(SignalName(C.Signal), C.Name);
  }
}

TEST_F(SignalsTest, TheFirstSignalWinsAndAnotherKindDoesNotEndTheRun) {
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGHUP), 0);
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_EQ(StopSignal(), SIGTERM);
}

TEST_F(SignalsTest, TheSameSignalTwiceEndsTheProcessAtOnce) {
  int Status = InChild([] {
    ResetStopForTesting();
    ::raise(SIGINT);
    if (!StopRequested())
      return 2;
    ::raise(SIGINT);
    return 0; // Not reached: the second SIGINT ends the process.
  });
  ASSERT_TRUE(WIFSIGNALED(Status)) << Status;
  EXPECT_EQ(WTERMSIG(Status), SIGINT);
}

TEST_F(SignalsTest, AClosedPipeIsAFailedWriteAndADroppedMessage) {
  int Status = InChild([] {
    InstallSignalHandlers();
    int P[2];
    if (::pipe(P) != 0)
      return 2;
    ::close(P[0]);
    if (::write(P[1], "x", 1) != -1 || errno != EPIPE)
      return 3;
    ::dup2(P[1], STDERR_FILENO); // standard error is now a pipe nobody reads
    SayDroppable("breakout: this message goes nowhere\n");
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(Status)) << "killed by signal " << WTERMSIG(Status);
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}

TEST_F(SignalsTest, AFileSizeLimitIsAFailedWrite) {
  const std::string Path = Dir + "/big";
  int Status = InChild([&] {
    InstallSignalHandlers();
    struct rlimit L = {4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &L) != 0)
      return 2;
    int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (Fd < 0)
      return 3;
    std::string Block(1000, 'x');
    for (int I = 0; I < 10; ++I)
      if (::write(Fd, Block.data(), Block.size()) < 0)
        return errno == EFBIG ? 0 : 4;
    return 5;
  });
  ASSERT_TRUE(WIFEXITED(Status)) << "killed by signal " << WTERMSIG(Status);
  EXPECT_EQ(WEXITSTATUS(Status), 0);
}

TEST_F(SignalsTest, TheRegistryRemovesTheTemporariesStillNoted) {
  const std::string A = Dir + "/a", B = Dir + "/b", C = Dir + "/c", D = Dir + "/d";
  for (const std::string &P : {A, B, C, D})
    Spit(P, "temporary");
  RegisterTemporary(A);
  RegisterTemporary(B);
  RegisterTemporary(C);
  UnregisterTemporary(B); // renamed into place by its owner
  {
    TemporaryGuard G(D);
    EXPECT_EQ(RegisteredTemporaries(), (std::vector<std::string>{A, C, D}));
  }
  EXPECT_EQ(RegisteredTemporaries(), (std::vector<std::string>{A, C}));
  ::unlink(C.c_str()); // already gone: not counted, no harm
  EXPECT_EQ(RemoveRegisteredTemporaries(), 1u);
  EXPECT_FALSE(std::filesystem::exists(A));
  EXPECT_TRUE(std::filesystem::exists(B));
  EXPECT_TRUE(std::filesystem::exists(D));
  EXPECT_TRUE(RegisteredTemporaries().empty());
}

} // namespace
