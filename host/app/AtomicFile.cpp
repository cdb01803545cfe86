// AtomicFile: temporary names, fresh temporary files and folder syncs.
#include "AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace breakout {

std::string TemporaryName(const std::string &Final, bool Hidden) {
  const std::string Suffix = ".tmp." + std::to_string(::getpid());
  if (!Hidden)
    return Final + Suffix;
  size_t Slash = Final.rfind('/');
  // With no slash the name starts at 0; for "out/a.html" Slash is 3 and Name 4, which gives
  // "out/.a.html" plus the suffix.
  size_t Name = Slash == std::string::npos ? 0 : Slash + 1;
  return Final.substr(0, Name) + "." + Final.substr(Name) + Suffix;
}

int CreateFresh(const std::string &Temp) {
  ::unlink(Temp.c_str());
  // The result of unlink is not checked: if the name still exists, O_EXCL makes this open fail
  // with EEXIST.
  return ::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
}

std::string FolderOf(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos)
    return ".";
  // For "/a" the substr below would give an empty path, which open rejects.
  if (Slash == 0)
    return "/";
  return Path.substr(0, Slash);
}

int SyncFolder(const std::string &Folder, bool &Opened) {
  int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Opened = Fd >= 0;
  if (Fd < 0)
    return errno;
  // errno is saved before close, which may overwrite it.
  int Err = ::fsync(Fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP ? 0 : errno;
  ::close(Fd);
  return Err;
}

} // namespace breakout
