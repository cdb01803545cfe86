// Running the built breakout program from the tests, with its output captured.
#ifndef BREAKOUT_TESTS_PROGRAMRUN_H
#define BREAKOUT_TESTS_PROGRAMRUN_H

#include "TestFiles.h"

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/// What one run of the program gave.
struct RunResult {
  int Status = -1;       ///< The exit status, or 128 + the signal that ended it.
  bool TimedOut = false; ///< It was killed for running past its time limit.
  double Seconds = 0;
  long PeakKiB = 0; ///< The most memory it held at once (its ru_maxrss), in KiB.
  std::string Out, Err;
};

/// How to run it.
struct RunOptions {
  std::string StdinPath; ///< Standard input; "" is /dev/null.
  /// When not 0, caps the size of the files the program may write (RLIMIT_FSIZE, with SIGXFSZ
  /// ignored so that such a write fails with EFBIG), to make writes fail.
  rlim_t FileSizeLimit = 0;
  /// When above 0, a run that passes this many seconds is killed and marked TimedOut.
  double TimeLimit = 0;
  /// When not empty, the program runs in this folder.
  std::string WorkDir = "";
  /// When not empty, this program runs (found in PATH) instead of breakout, with the Args.
  std::string Program = "";
  /// NAME=VALUE settings added to the program's environment.
  std::vector<std::string> Env = {};
};

inline std::ostream &operator<<(std::ostream &O, const RunResult &R) {
  std::string Err = R.Err.size() > 4000 ? R.Err.substr(0, 4000) + "..." : R.Err;
  return O << "status " << R.Status << (R.TimedOut ? " (timed out)" : "") << " after " << R.Seconds
           << " s\n--- stdout:\n"
           << R.Out << "\n--- stderr:\n"
           << Err;
}

/// Runs the built program with \p Args, standard output and error captured in files of \p Dir
/// (removed afterwards).
inline RunResult RunProgram(const std::string &Dir, const std::vector<std::string> &Args,
                            const RunOptions &How = {}) {
  RunResult R;
  const std::string OutPath = Dir + "/.stdout", ErrPath = Dir + "/.stderr";
  std::vector<std::string> Full = {How.Program.empty() ? std::string(BREAKOUT_EXE) : How.Program};
  Full.insert(Full.end(), Args.begin(), Args.end());
  std::vector<char *> Argv;
  for (std::string &A : Full)
    Argv.push_back(A.data());
  Argv.push_back(nullptr);
  const std::string In = How.StdinPath.empty() ? "/dev/null" : How.StdinPath;

  const auto Start = std::chrono::steady_clock::now();
  auto Elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  };
  pid_t Pid = ::fork();
  if (Pid == 0) {
    int I = ::open(In.c_str(), O_RDONLY);
    int O = ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int E = ::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (I < 0 || O < 0 || E < 0)
      ::_exit(127);
    ::dup2(I, 0);
    ::dup2(O, 1);
    ::dup2(E, 2);
    if (!How.WorkDir.empty() && ::chdir(How.WorkDir.c_str()) != 0)
      ::_exit(127);
    // The reports say when they were made: one time for every run, so that two runs that make
    // the same figures make the same files (a test may set another).
    ::setenv("SOURCE_DATE_EPOCH", "1432116000", 1);
    for (const std::string &E : How.Env)
      ::putenv(const_cast<char *>(E.c_str()));
    if (How.FileSizeLimit) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit L = {How.FileSizeLimit, How.FileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &L);
    }
    if (How.Program.empty())
      ::execv(Argv[0], Argv.data());
    else
      ::execvp(Argv[0], Argv.data());
    ::_exit(127);
  }
  if (Pid < 0)
    return R;
  int WaitStatus = 0;
  struct rusage Usage = {};
  for (;;) {
    pid_t W = ::wait4(Pid, &WaitStatus, How.TimeLimit > 0 ? WNOHANG : 0, &Usage);
    if (W == Pid)
      break;
    if (W < 0 && errno != EINTR)
      return R;
    if (How.TimeLimit > 0 && Elapsed() > How.TimeLimit) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, &WaitStatus, 0);
      R.TimedOut = true;
      break;
    }
    if (How.TimeLimit > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  R.Seconds = Elapsed();
  R.PeakKiB = Usage.ru_maxrss;
  R.Status = WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : 128 + WTERMSIG(WaitStatus);
  R.Out = Slurp(OutPath);
  R.Err = Slurp(ErrPath);
  ::unlink(OutPath.c_str());
  ::unlink(ErrPath.c_str());
  return R;
}

#endif
