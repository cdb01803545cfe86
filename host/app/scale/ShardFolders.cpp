// ShardFolders: building a folder of hard links beside its place and exchanging it with the old.
#include "scale/ShardFolders.h"

#include "report/WorkInOrder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {

namespace {

namespace fs = std::filesystem;

/// The hidden name under which Dir/Name is built.
std::string PlacingName(const std::string &Name) {
  return "." + Name + ".placing-" + std::to_string(::getpid());
}

/// Copies the regular file \p From to the new file \p To, the bytes and the permission bits.
bool CopyFile(const std::string &From, const std::string &To, mode_t Mode, std::string &Error) {
  const int In = ::open(From.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (In < 0)
    return Error = From + ": cannot open: " + std::strerror(errno), false;
  const int Out = ::open(To.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, Mode & 0777);
  if (Out < 0) {
    Error = To + ": cannot create: " + std::strerror(errno);
    ::close(In);
    return false;
  }
  char Buf[1 << 16];
  bool Ok = true;
  for (;;) {
    const ssize_t Got = ::read(In, Buf, sizeof Buf);
    if (Got < 0 && errno == EINTR)
      continue;
    if (Got < 0) {
      Error = From + ": cannot be read: " + std::strerror(errno);
      Ok = false;
      break;
    }
    if (Got == 0)
      break;
    for (ssize_t Done = 0; Done < Got;) {
      const ssize_t Put = ::write(Out, Buf + Done, size_t(Got - Done));
      if (Put < 0 && errno == EINTR)
        continue;
      if (Put < 0) {
        Error = To + ": cannot be written: " + std::strerror(errno);
        Ok = false;
        break;
      }
      Done += Put;
    }
    if (!Ok)
      break;
  }
  if (Ok && ::fsync(Out) != 0)
    Error = To + ": cannot be synced: " + std::strerror(errno), Ok = false;
  ::close(In);
  if (::close(Out) != 0 && Ok)
    Error = To + ": cannot be written: " + std::strerror(errno), Ok = false;
  return Ok;
}

void RemoveTree(const std::string &Path) {
  std::error_code Ec;
  fs::remove_all(Path, Ec);
}

/// Renames \p From over \p To exchanging the two (true with \p Exchanged) where the system can,
/// else renames \p To aside to \p Aside first. The old folder, if any, ends at \p Aside or From.
bool PutInPlace(const std::string &From, const std::string &To, const std::string &Aside,
                std::string &OldAt, std::string &Error) {
  OldAt.clear();
#ifdef RENAME_EXCHANGE
  if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_EXCHANGE) == 0) {
    OldAt = From;
    return true;
  }
  if (errno != ENOENT && errno != EINVAL && errno != ENOSYS)
    return Error = To + ": cannot be replaced: " + std::strerror(errno), false;
#endif
  struct stat St;
  if (::lstat(To.c_str(), &St) == 0) {
    if (::rename(To.c_str(), Aside.c_str()) != 0)
      return Error = To + ": cannot be replaced: " + std::strerror(errno), false;
    OldAt = Aside;
  }
  if (::rename(From.c_str(), To.c_str()) != 0) {
    Error = To + ": cannot be put in place: " + std::strerror(errno);
    if (!OldAt.empty() && ::rename(OldAt.c_str(), To.c_str()) == 0)
      OldAt.clear(); // the old folder is back
    return false;
  }
  return true;
}

} // namespace

FolderPlacer::~FolderPlacer() {
  for (const Placing &P : Staged)
    RemoveTree(P.Temp);
}

bool FolderPlacer::CopyTree(const std::string &From, const std::string &To, Counts &N,
                            std::string &Error) {
  if (::mkdir(To.c_str(), 0755) != 0)
    return Error = To + ": cannot create: " + std::strerror(errno), false;
  DIR *D = ::opendir(From.c_str());
  if (!D)
    return Error = From + ": cannot open: " + std::strerror(errno), false;
  bool Ok = true;
  while (Ok) {
    errno = 0;
    const dirent *E = ::readdir(D);
    if (!E) {
      if (errno)
        Error = From + ": cannot be read: " + std::strerror(errno), Ok = false;
      break;
    }
    const std::string Name = E->d_name;
    if (Name == "." || Name == "..")
      continue;
    const std::string Src = From + "/" + Name, Dst = To + "/" + Name;
    struct stat St;
    if (::lstat(Src.c_str(), &St) != 0) {
      Error = Src + ": " + std::strerror(errno), Ok = false;
    } else if (S_ISDIR(St.st_mode)) {
      Ok = CopyTree(Src, Dst, N, Error);
    } else if (S_ISREG(St.st_mode)) {
      if (::link(Src.c_str(), Dst.c_str()) == 0)
        ++N.Linked;
      else if (errno == EXDEV || errno == EPERM || errno == EMLINK || errno == EOPNOTSUPP) {
        Ok = CopyFile(Src, Dst, St.st_mode, Error);
        N.Copied += Ok;
      } else
        Error = Dst + ": cannot link " + Src + ": " + std::strerror(errno), Ok = false;
    }
  }
  ::closedir(D);
  return Ok;
}

bool FolderPlacer::Prepare(const std::string &From, const std::string &Name, std::string &Temp,
                           std::string &Error) {
  struct stat St;
  if (::stat(From.c_str(), &St) != 0)
    return Error = From + ": " + (errno == ENOENT ? "no such folder" : std::strerror(errno)),
           false;
  if (!S_ISDIR(St.st_mode))
    return Error = From + ": not a folder", false;
  // What a placement of this name that was stopped left: hidden folders of this form only.
  const std::string Prefix = "." + Name + ".placing-";
  if (DIR *D = ::opendir(Dir.c_str())) {
    while (const dirent *E = ::readdir(D))
      if (std::strncmp(E->d_name, Prefix.c_str(), Prefix.size()) == 0)
        RemoveTree(Dir + "/" + E->d_name);
    ::closedir(D);
  }
  Placing P{Dir + "/" + PlacingName(Name), Dir + "/" + Name};
  Staged.push_back(P);
  Temp = P.Temp;
  return true;
}

bool FolderPlacer::Stage(const std::string &From, const std::string &Name, std::string &Error) {
  std::string Temp;
  Counts N;
  const bool Ok = Prepare(From, Name, Temp, Error) && CopyTree(From, Temp, N, Error);
  Linked += N.Linked;
  Copied += N.Copied;
  return Ok;
}

bool FolderPlacer::StageAll(const std::vector<std::pair<std::string, std::string>> &Folders,
                            unsigned Threads, std::string &Error) {
  std::vector<std::string> Temps(Folders.size());
  for (size_t K = 0; K < Folders.size(); ++K)
    if (!Prepare(Folders[K].first, Folders[K].second, Temps[K], Error))
      return false;
  // Each folder's links are made on a thread of their own: a link waits on the file system
  // (some 0.1 ms), and those of two folders do not wait on each other.
  struct Built {
    Counts N;
    bool Ok = false;
    std::string Error;
  };
  return WorkInOrder<Built>(
      Folders.size(), Threads,
      [&](size_t K, Built &B) {
        B = Built();
        B.Ok = CopyTree(Folders[K].first, Temps[K], B.N, B.Error);
      },
      [&](size_t, Built &B) {
        Linked += B.N.Linked;
        Copied += B.N.Copied;
        if (!B.Ok)
          Error = B.Error;
        return B.Ok;
      });
}

bool FolderPlacer::Commit(std::string &Error) {
  std::vector<std::string> Old;
  bool Ok = true;
  size_t Done = 0;
  for (; Done < Staged.size() && Ok; ++Done) {
    std::string OldAt;
    Ok = PutInPlace(Staged[Done].Temp, Staged[Done].Final, Staged[Done].Temp + ".old", OldAt,
                    Error);
    if (Ok && !OldAt.empty())
      Old.push_back(OldAt); // a failure leaves the old folder where it is, never removed
  }
  // Those put in place are no longer ours to remove; the old folders go.
  Staged.erase(Staged.begin(), Staged.begin() + long(Ok ? Done : Done - 1));
  if (int Fd = ::open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); Fd >= 0) {
    ::fsync(Fd);
    ::close(Fd);
  }
  for (const std::string &O : Old)
    RemoveTree(O);
  return Ok;
}

} // namespace breakout
