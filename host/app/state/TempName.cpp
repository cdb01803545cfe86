// Temporary names and the removal of leftovers (see TempName.h).
#include "state/TempName.h"
#include "TextHash.h"

#include "state/StateLock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {
namespace {

// The 255 counts the whole entry, name and suffix together. MaxAdded comes to 1 + 14 + 32 + 1 + 10
// + 1 + 16 = 75, so keptName leaves at most 180 bytes of the original name.
constexpr size_t MaxFileName = 255;
// Bounds the host field both when TemporaryHostPart makes it and when suffixStart reads it, so the
// two must change together.
constexpr size_t HostBytes = 32;
/// What marks a temporary name as this program's: no other program is known to make it.
constexpr std::string_view Tmp = ".breakout-tmp.";
/// The longest suffix TemporaryName adds: Tmp HOST "." PID "." RANDOM, and the leading dot.
constexpr size_t MaxAdded = 1 + Tmp.size() + HostBytes + 1 + 10 + 1 + 16;

bool allOf(std::string_view S, bool (*Pred)(char)) {
  for (char C : S)
    if (!Pred(C))
      return false;
  return true;
}
bool isDigit(char C) { return C >= '0' && C <= '9'; }
bool isHex(char C) { return isDigit(C) || (C >= 'a' && C <= 'f'); }
// Has no dot on purpose: the dot separates the fields of a temporary name, and suffixStart splits
// on it.
bool isHostChar(char C) {
  return isDigit(C) || (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '-' || C == '_';
}
bool isSafeNameChar(char C) { return isHostChar(C) || C == '.'; }

/// Where the Tmp of a temporary name starts, given what follows it (HOST "." PID "." RANDOM);
/// npos when \p Entry does not end that way.
size_t suffixStart(std::string_view Entry) {
  // Cuts the part after the last dot off Rest into Field. Working from the end lets the original
  // name hold dots of its own.
  auto lastField = [&](std::string_view &Rest, std::string_view &Field) {
    size_t Dot = Rest.rfind('.');
    if (Dot == std::string_view::npos)
      return false;
    Field = Rest.substr(Dot + 1);
    Rest = Rest.substr(0, Dot);
    return true;
  };
  // For .state.bin.breakout-tmp.web1.4242.8f3a09c1d2e4b567 the three cuts take the random digits,
  // 4242 and web1, leaving .state.bin.breakout-tmp. That is 23 bytes, less the 13 of the mark, so
  // the result is 10.
  std::string_view Rest = Entry, Field;
  if (!lastField(Rest, Field) || Field.size() != 16 || !allOf(Field, isHex))
    return std::string_view::npos;
  if (!lastField(Rest, Field) || Field.empty() || Field.size() > 10 || !allOf(Field, isDigit))
    return std::string_view::npos;
  if (!lastField(Rest, Field) || Field.empty() || Field.size() > HostBytes ||
      !allOf(Field, isHostChar))
    return std::string_view::npos;
  // The last cut already took the dot between the mark and the host, so the mark is compared
  // without it.
  const std::string_view Mark = Tmp.substr(0, Tmp.size() - 1); // without its last dot
  if (Rest.size() < Mark.size() || Rest.substr(Rest.size() - Mark.size()) != Mark)
    return std::string_view::npos;
  return Rest.size() - Mark.size();
}

/// The name part TemporaryName keeps of \p Name.
std::string_view keptName(std::string_view Name) {
  // TemporaryName and IsTemporaryNameOf both go through this cut, so the temporary file of an
  // overlong name is still recognized.
  return Name.substr(0, std::min(Name.size(), MaxFileName - MaxAdded));
}

std::string joinPath(const std::string &Folder, const std::string &Name) {
  if (Folder.empty() || Folder == ".")
    return Name;
  return Folder.back() == '/' ? Folder + Name : Folder + "/" + Name;
}

} // namespace

uint64_t RandomBits() {
  uint64_t V = 0;
  unsigned char *P = reinterpret_cast<unsigned char *>(&V);
  size_t Got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop fills V from where
  // it stopped.
  while (Got < sizeof V) {
    ssize_t N = ::getrandom(P + Got, sizeof V - Got, 0);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      break;
    Got += size_t(N);
  }
  if (Got == sizeof V)
    return V;
  int Fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (Fd >= 0) {
    ssize_t N = ::read(Fd, &V, sizeof V);
    ::close(Fd);
    if (N == ssize_t(sizeof V))
      return V;
  }
  static std::atomic<uint64_t> Counter{0};
  uint64_t Clock = uint64_t(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  // The process id fills the upper half and the counter the lower, so processes and successive
  // calls differ even when the clock reads the same.
  return MixHashBits(Clock ^ MixHashBits(uint64_t(::getpid()) << 32 ^ Counter.fetch_add(1)));
}

std::string TemporaryHostPart() {
  char Buf[256];
  std::string Host;
  if (::gethostname(Buf, sizeof Buf - 1) == 0) {
    // gethostname need not terminate a name it had to truncate.
    Buf[sizeof Buf - 1] = 0;
    Host = Buf;
  }
  if (Host.size() > HostBytes)
    Host.resize(HostBytes);
  // A host such as web1.lan becomes web1_lan; its dot would otherwise read as a field border in
  // suffixStart.
  for (char &C : Host)
    if (!isHostChar(C))
      C = '_';
  return Host.empty() ? "host" : Host;
}

std::string TemporaryName(const std::string &Name) {
  char Random[17];
  // Padding with zeros keeps the field at exactly 16 digits, the only length suffixStart accepts;
  // the 17th byte is the terminator.
  std::snprintf(Random, sizeof Random, "%016llx", (unsigned long long)RandomBits());
  std::string R = ".";
  R += keptName(Name);
  R += Tmp;
  R += TemporaryHostPart();
  R += "." + std::to_string(::getpid()) + "." + Random;
  return R;
}

bool IsTemporaryNameOf(std::string_view Entry, std::string_view Name) {
  if (Name.empty())
    return false;
  const size_t S = suffixStart(Entry);
  // S > 0 must be tested first: it makes Entry[0] exist and keeps S - 1 from wrapping around.
  return S != std::string_view::npos && S > 0 && Entry[0] == '.' &&
         Entry.substr(1, S - 1) == keptName(Name);
}

bool IsReportTemporaryName(std::string_view Entry, std::string *Name) {
  if (Entry.empty() || Entry[0] != '.')
    return false;
  const size_t S = suffixStart(Entry);
  // Below 2 there is no name between the leading dot and the mark.
  if (S == std::string_view::npos || S < 2)
    return false;
  std::string_view N = Entry.substr(1, S - 1);
  if (!allOf(N, isSafeNameChar) || N == "." || N == "..")
    return false;
  if (Name)
    *Name = std::string(N);
  return true;
}

int CreateTemporaryFile(const std::string &Folder, const std::string &Name, std::string &TempPath,
                        std::string &Error) {
  Error.clear();
  int Err = 0;
  for (int Try = 0; Try < 16; ++Try) {
    std::string Path = joinPath(Folder, TemporaryName(Name));
    // O_EXCL turns a name already taken into EEXIST, which leads to another try with fresh random
    // bits instead of opening someone's file.
    int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (Fd < 0) {
      Err = errno;
      if (Err == EEXIST || Err == EINTR)
        continue;
      break;
    }
    // This waits if a cleaning run holds the flock at the moment; once that run lets go, the link
    // count below shows whether it removed the file.
    while (::flock(Fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // A run cleaning the folder may have taken the file for a leftover between the open and
    // the flock: then it is gone, and a new name is taken.
    struct stat St;
    if (::fstat(Fd, &St) == 0 && St.st_nlink > 0) {
      TempPath = Path;
      return Fd;
    }
    ::close(Fd);
    // Reported only if the last try also loses its file this way.
    Err = ENOENT;
  }
  Error = joinPath(Folder, Name) + ": cannot create a temporary file: " + std::strerror(Err);
  return -1;
}

bool RemoveLeftoverTemporaries(const StateLock &Held, const std::string &Folder,
                               const std::string &Name, std::vector<std::string> &Removed,
                               std::string &Error) {
  Error.clear();
  if (!Held.Held()) {
    Error = joinPath(Folder, Name) + ": leftover temporary files are removed only under the lock";
    return false;
  }
  const std::string Dir = Folder.empty() ? "." : Folder;
  // The checks, opens and removals below go through this descriptor, so they stay in the same
  // folder even if its path is renamed meanwhile.
  int DirFd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd < 0) {
    if (errno == ENOENT)
      return true;
    Error = Dir + ": cannot look for leftover temporary files: " + std::strerror(errno);
    return false;
  }
  // On success the stream owns DirFd and closedir closes it; only the failure path closes it by
  // hand.
  DIR *D = ::fdopendir(DirFd);
  if (!D) {
    Error = Dir + ": cannot look for leftover temporary files: " + std::strerror(errno);
    ::close(DirFd);
    return false;
  }
  // Names are gathered before anything is removed, so the listing is not changed while it is being
  // read.
  std::vector<std::string> Candidates;
  errno = 0;
  while (struct dirent *E = ::readdir(D)) {
    std::string_view Entry = E->d_name;
    if (Name.empty() ? IsReportTemporaryName(Entry) : IsTemporaryNameOf(Entry, Name))
      Candidates.emplace_back(Entry);
  }
  bool Ok = true;
  for (const std::string &C : Candidates) {
    const std::string Path = joinPath(Folder, C);
    struct stat Before;
    if (::fstatat(DirFd, C.c_str(), &Before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(Before.st_mode))
      continue;
    // O_NONBLOCK keeps the open from hanging should the entry have become a FIFO since the check
    // above.
    int Fd = ::openat(DirFd, C.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (Fd < 0)
      continue;
    struct stat Opened;
    // Device and inode together identify a file, so a mismatch means the name was given to another
    // one between the check and the open.
    bool Ours = ::fstat(Fd, &Opened) == 0 && Opened.st_dev == Before.st_dev &&
                Opened.st_ino == Before.st_ino;
    // A live writer holds its file's flock; only a file nobody holds is a leftover.
    if (Ours && ::flock(Fd, LOCK_EX | LOCK_NB) == 0) {
      // Looked up again under the flock: a writer may have renamed its file into place and let go
      // since the open, and the name must still lead to the locked file before it is unlinked.
      struct stat Now;
      if (::fstatat(DirFd, C.c_str(), &Now, AT_SYMLINK_NOFOLLOW) == 0 &&
          Now.st_ino == Opened.st_ino && Now.st_dev == Opened.st_dev) {
        if (::unlinkat(DirFd, C.c_str(), 0) == 0) {
          Removed.push_back(Path);
        } else if (errno != ENOENT) {
          // Only the first failure is kept in Error; the loop still goes on to the remaining
          // candidates.
          if (Ok)
            Error = Path + ": cannot remove this leftover temporary file: " + std::strerror(errno);
          Ok = false;
        }
      }
    }
    ::close(Fd);
  }
  ::closedir(D);
  return Ok;
}

} // namespace breakout
