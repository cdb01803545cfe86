// AtomicFile: the folder of a path, and folder syncs.
#include "common/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace breakout {

std::string FolderOf(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos)
    return ".";
  // For "/state" the substring before the slash would be empty, so the root is named explicitly.
  if (Slash == 0)
    return "/";
  return Path.substr(0, Slash);
}

int SyncFolder(const std::string &Folder, bool &Opened) {
  int Fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  Opened = Fd >= 0;
  if (Fd < 0)
    return errno;
  // Errors meaning the folder cannot be synced here count as success. The code is saved before
  // close can change errno.
  int Err = ::fsync(Fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP ? 0 : errno;
  ::close(Fd);
  return Err;
}

} // namespace breakout
