// Opening and reading inputs that may keep a reader waiting (see InputWait.h).
#include "read/InputWait.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {
namespace {
std::atomic<bool (*)()> StopCheck{nullptr};

bool stopped() {
  bool (*Check)() = StopCheck.load(std::memory_order_relaxed);
  return Check && Check();
}
} // namespace

void SetInputStopCheck(bool (*Stopped)()) { StopCheck.store(Stopped); }

int OpenInput(const std::string &Path) {
  int Fd;
  do
    Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  while (Fd < 0 && errno == EINTR);
  if (Fd < 0)
    return -1;
  // A regular file reads as before; a descriptor that may wait keeps O_NONBLOCK (it is this
  // open's own), which ReadInput expects: a read that finds nothing waits in poll(2).
  if (!InputMayWait(Fd)) {
    const int Flags = ::fcntl(Fd, F_GETFL);
    if (Flags >= 0)
      (void)::fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK);
  }
  return Fd;
}

bool InputMayWait(int Fd) {
  struct stat St;
  return ::fstat(Fd, &St) != 0 || !(S_ISREG(St.st_mode) || S_ISDIR(St.st_mode));
}

ssize_t ReadInput(int Fd, void *Out, size_t N, bool MayWait) {
  for (;;) {
    if (MayWait) {
      // Readable, at its end, or failed: then the read below does not wait (or finds nothing
      // and says EAGAIN, and the wait goes on). A FIFO opened before any writer reports none of
      // these until a writer has come.
      if (stopped())
        return errno = ECANCELED, -1;
      pollfd P = {Fd, POLLIN, 0};
      const int Ready = ::poll(&P, 1, WaitSliceMs);
      if (Ready < 0 && errno != EINTR)
        return -1;
      if (Ready <= 0)
        continue;
    }
    const ssize_t Got = ::read(Fd, Out, N);
    if (Got >= 0)
      return Got;
    if (errno == EINTR || (MayWait && (errno == EAGAIN || errno == EWOULDBLOCK)))
      continue;
    return -1;
  }
}

} // namespace breakout
