// The run's signal handling and its registry of live temporary files (see Signals.h).
#include "common/Signals.h"

#include "read/InputWait.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <mutex>

#include <unistd.h>

namespace breakout {
namespace {

std::atomic<int> Stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free atomics");

const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onStopSignal(int Signal) {
  int SavedErrno = errno;
  int Expected = 0;
  if (!Stop.compare_exchange_strong(Expected, Signal) && Expected == Signal) {
    // Asked twice: the operator does not want to wait. The signal is blocked while this runs,
    // so it ends the process as soon as the handler returns.
    std::signal(Signal, SIG_DFL);
    ::raise(Signal);
  }
  errno = SavedErrno;
}

void setAction(int Signal, void (*Handler)(int)) {
  struct sigaction A;
  std::memset(&A, 0, sizeof A);
  A.sa_handler = Handler;
  sigemptyset(&A.sa_mask);
  for (int S : StopSignals)
    sigaddset(&A.sa_mask, S);
  A.sa_flags = SA_RESTART;
  ::sigaction(Signal, &A, nullptr);
}

std::mutex RegistryLock;
std::vector<std::string> &registry() {
  static std::vector<std::string> Paths;
  return Paths;
}

} // namespace

void InstallSignalHandlers() {
  setAction(SIGPIPE, SIG_IGN);
  setAction(SIGXFSZ, SIG_IGN);
  for (int S : StopSignals)
    setAction(S, onStopSignal);
  SetInputStopCheck(&StopRequested);
}

bool StopRequested() { return Stop.load(std::memory_order_relaxed) != 0; }

int StopSignal() { return Stop.load(std::memory_order_relaxed); }

int StopExitStatus(int Signal) { return 128 + Signal; }

std::string SignalName(int Signal) {
  switch (Signal) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  case SIGPIPE:
    return "SIGPIPE";
  case SIGXFSZ:
    return "SIGXFSZ";
  default:
    return "signal " + std::to_string(Signal);
  }
}

void ResetStopForTesting() {
  Stop.store(0);
  InstallSignalHandlers();
}

void SayDroppable(const std::string &Text) {
  const char *P = Text.data();
  size_t N = Text.size();
  while (N > 0) {
    ssize_t W = ::write(STDERR_FILENO, P, N);
    if (W < 0 && errno == EINTR)
      continue;
    if (W <= 0)
      return;
    P += W;
    N -= size_t(W);
  }
}

void RegisterTemporary(const std::string &Path) {
  std::lock_guard<std::mutex> G(RegistryLock);
  registry().push_back(Path);
}

void UnregisterTemporary(const std::string &Path) {
  std::lock_guard<std::mutex> G(RegistryLock);
  // From the newest: a writer that drops the names it made, newest first, pays a constant time
  // for each.
  std::vector<std::string> &R = registry();
  auto It = std::find(R.rbegin(), R.rend(), Path);
  if (It != R.rend())
    R.erase(std::next(It).base());
}

std::vector<std::string> RegisteredTemporaries() {
  std::lock_guard<std::mutex> G(RegistryLock);
  return registry();
}

size_t RemoveRegisteredTemporaries() {
  std::vector<std::string> Paths;
  {
    std::lock_guard<std::mutex> G(RegistryLock);
    Paths.swap(registry());
  }
  size_t Removed = 0;
  for (const std::string &P : Paths)
    if (::unlink(P.c_str()) == 0)
      ++Removed;
  return Removed;
}

} // namespace breakout
