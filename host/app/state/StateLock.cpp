// The state file's lock (see StateLock.h).
#include "state/StateLock.h"

#include "common/Signals.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace breakout {
namespace {

constexpr int MaxLinks = 40;
constexpr auto RetryEvery = std::chrono::milliseconds(20);

std::string folderOf(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos)
    return "";
  return Path.substr(0, Slash + 1);
}

std::string hostName() {
  char Buf[256];
  if (::gethostname(Buf, sizeof Buf - 1) != 0)
    return "";
  Buf[sizeof Buf - 1] = 0;
  return Buf;
}

/// Text fit for a message: printable ASCII kept, the rest as '?', at most \p Max bytes.
std::string printable(const std::string &S, size_t Max) {
  std::string R;
  for (unsigned char C : S.substr(0, Max))
    R += (C >= 0x20 && C < 0x7f) ? char(C) : '?';
  return R;
}

/// Who holds the flock of the lock file at \p LockPath as this system's lock table
/// (/proc/locks) tells it: "process PID on host HOST" (a lock in the table is one of this
/// machine's), or "" when the table is not there or does not name a process.
std::string holderFromLockTable(const std::string &LockPath) {
  struct stat St;
  if (::stat(LockPath.c_str(), &St) != 0)
    return "";
  FILE *F = std::fopen("/proc/locks", "re");
  if (!F)
    return "";
  char Id[64];
  std::snprintf(Id, sizeof Id, "%02x:%02x:%llu", major(St.st_dev), minor(St.st_dev),
                (unsigned long long)St.st_ino);
  std::string Found;
  char Line[512];
  while (Found.empty() && std::fgets(Line, sizeof Line, F)) {
    // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter's line has "->" after the
    // number and is passed over.
    char Num[16], Kind[16], Mode[16], Access[16], Where[64];
    long Pid = 0;
    const int Fields =
        std::sscanf(Line, "%15s %15s %15s %15s %ld %63s", Num, Kind, Mode, Access, &Pid, Where);
    if (Fields == 6 && std::strcmp(Kind, "FLOCK") == 0 && std::strcmp(Where, Id) == 0 && Pid > 0)
      Found = "process " + std::to_string(Pid);
  }
  std::fclose(F);
  if (!Found.empty()) {
    const std::string Host = hostName();
    if (!Host.empty())
      Found += " on host " + printable(Host, 100);
  }
  return Found;
}

/// Who holds the lock file at \p LockPath as the holder wrote it, or "".
std::string holderFromLockFile(const std::string &LockPath) {
  int Fd = ::open(LockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (Fd < 0)
    return "";
  char Buf[512];
  ssize_t N = ::pread(Fd, Buf, sizeof Buf - 1, 0);
  ::close(Fd);
  if (N <= 0)
    return "";
  std::string Text(Buf, size_t(N));
  size_t Nl = Text.find('\n');
  if (Nl == std::string::npos)
    return ""; // Not written in full yet.
  Text.resize(Nl);
  size_t Space = Text.find(' ');
  std::string Pid = Text.substr(0, Space);
  if (Pid.empty() || Pid.size() > 10 || Pid.find_first_not_of("0123456789") != std::string::npos)
    return "";
  std::string Host = Space == std::string::npos ? "" : Text.substr(Space + 1);
  std::string R = "process " + Pid;
  if (!Host.empty())
    R += " on host " + printable(Host, 100);
  return R;
}

} // namespace

bool ResolveStatePath(const std::string &Path, std::string &Resolved, std::string &Error) {
  Error.clear();
  std::string P = Path;
  for (int Links = 0;; ++Links) {
    struct stat St;
    if (::lstat(P.c_str(), &St) != 0 || !S_ISLNK(St.st_mode)) {
      Resolved = P; // Not a link, or nothing there yet: the file is made at this path.
      return true;
    }
    if (Links == MaxLinks) {
      Error = Path + ": too many levels of symbolic links";
      return false;
    }
    std::string Target(size_t(St.st_size > 0 ? St.st_size : 0) + 256, '\0');
    ssize_t N = ::readlink(P.c_str(), &Target[0], Target.size());
    if (N < 0) {
      Error = Path + ": cannot read the symbolic link " + P + ": " + std::strerror(errno);
      return false;
    }
    if (size_t(N) == Target.size()) { // Grew while we looked: try again with more room.
      --Links;
      continue;
    }
    Target.resize(size_t(N));
    P = (!Target.empty() && Target[0] == '/') ? Target : folderOf(P) + Target;
  }
}

std::string DescribeLockHolder(const std::string &LockPath) {
  const std::string Written = holderFromLockFile(LockPath);
  return Written.empty() ? holderFromLockTable(LockPath) : Written;
}

StateLock::Outcome StateLock::Acquire(const std::string &StatePath, double WaitSeconds,
                                      std::string &Error) {
  Release();
  Error.clear();
  const std::string LockPath = LockPathFor(StatePath);
  const int Flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  int F = ::open(LockPath.c_str(), O_RDWR | O_CREAT | Flags, 0666);
  bool CanWrite = F >= 0;
  if (F < 0 && errno == EACCES) // Someone else's lock file that we may only read: flock still works.
    F = ::open(LockPath.c_str(), O_RDONLY | Flags);
  if (F < 0) {
    Error = StatePath + ": cannot create the lock file " + LockPath + ": " + std::strerror(errno);
    return Outcome::Failed;
  }
  struct stat St;
  if (::fstat(F, &St) != 0 || !S_ISREG(St.st_mode)) {
    Error = StatePath + ": the lock file " + LockPath + " is not a regular file";
    ::close(F);
    return Outcome::Failed;
  }

  const auto Deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(WaitSeconds > 0 ? WaitSeconds : 0));
  for (;;) {
    if (::flock(F, LOCK_EX | LOCK_NB) == 0)
      break;
    int Err = errno;
    if (Err == EINTR)
      continue;
    if (Err != EWOULDBLOCK) {
      Error = StatePath + ": cannot lock " + LockPath + ": " + std::strerror(Err);
      ::close(F);
      return Outcome::Failed;
    }
    if (StopRequested()) {
      Error = StatePath + ": stopped while waiting for another run to finish with it";
      ::close(F);
      return Outcome::Stopped;
    }
    auto Now = std::chrono::steady_clock::now();
    if (Now >= Deadline) {
      std::string Holder = DescribeLockHolder(LockPath);
      char Waited[32];
      std::snprintf(Waited, sizeof Waited, "%g", WaitSeconds > 0 ? WaitSeconds : 0.0);
      Error = StatePath + ": in use by another run (" +
              (Holder.empty() ? std::string("a process") : Holder) + ", holding " + LockPath +
              "); waited " + Waited + (std::string(Waited) == "1" ? " second" : " seconds");
      ::close(F);
      return Outcome::Busy;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(RetryEvery, Deadline - Now));
  }

  if (CanWrite) { // Who holds it, for the message of a run that finds it taken. Best effort.
    // Written over what is there and then cut to its length, so that a reader never finds the
    // file empty while it is held.
    std::string Me = std::to_string(::getpid()) + " " + hostName() + "\n";
    if (::pwrite(F, Me.data(), Me.size(), 0) == ssize_t(Me.size()))
      (void)!::ftruncate(F, off_t(Me.size()));
    else
      (void)!::ftruncate(F, 0);
  }
  Fd = F;
  State = StatePath;
  return Outcome::Locked;
}

void StateLock::Release() {
  if (Fd < 0)
    return;
  // The holder's note goes before the lock does, so that no later holder's note is cut.
  (void)!::ftruncate(Fd, 0);
  ::close(Fd);
  Fd = -1;
  State.clear();
}

} // namespace breakout
