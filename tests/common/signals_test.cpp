// Tests of the run's signal handling: stop signals set a flag, a repeated one ends the process,
// closed pipes and file-size limits become failed writes, a wait for input ends on a stop, and
// the registry of temporary files.
#include "common/Signals.h"

#include "read/LineReader.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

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

TEST_F(SignalsTest, AStopEndsEveryWaitForInput) {
  // Readers on threads of their own wait in each of the ways an input can keep one waiting; a
  // stop signal ends every wait within a few slices, as a failed read.
  const std::string NoWriter = Dir + "/no-writer", Silent = Dir + "/silent";
  ASSERT_EQ(::mkfifo(NoWriter.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(Silent.c_str(), 0600), 0);
  const int SilentWriter = ::open(Silent.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(SilentWriter, 0);
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  const int SavedStdin = ::dup(0);
  ASSERT_EQ(::dup2(Pipe[0], 0), 0); // "-": standard input a pipe that delivers nothing
  struct Wait {
    std::string Path;
    bool Opened = false;
    std::string Error;
  };
  std::vector<Wait> Waits = {{NoWriter, false, ""}, {Silent, false, ""}, {"-", false, ""}};
  std::vector<std::thread> Readers;
  for (Wait &W : Waits)
    Readers.emplace_back([&W] {
      LineReader R;
      W.Opened = R.Open(W.Path, W.Error); // reads the first bytes: the wait is in there
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto Sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::raise(SIGTERM), 0);
  for (std::thread &T : Readers)
    T.join();
  const double Took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - Sent).count();
  EXPECT_LT(Took, 1.0);
  for (const Wait &W : Waits) {
    EXPECT_FALSE(W.Opened) << W.Path;
    EXPECT_NE(W.Error.find(std::strerror(ECANCELED)), std::string::npos) << W.Error;
  }
  ::dup2(SavedStdin, 0);
  ::close(SavedStdin);
  ::close(Pipe[0]);
  ::close(Pipe[1]);
  ::close(SilentWriter);

  // Without a stop, a FIFO whose writer comes later is read as it always was: what the writer
  // wrote, to the end it makes by closing.
  ResetStopForTesting();
  std::string Text, Error;
  std::thread Reader([&] {
    LineReader R;
    if (!R.Open(NoWriter, Error))
      return;
    std::string_view Line;
    while (R.Next(Line))
      Text += std::string(Line) + "\n";
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(250)); // a few slices with no writer
  const int Late = ::open(NoWriter.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(Late, 0);
  ASSERT_EQ(::write(Late, "one\ntwo\n", 8), 8);
  ::close(Late);
  Reader.join();
  EXPECT_EQ(Error, "");
  EXPECT_EQ(Text, "one\ntwo\n");
}

} // namespace
