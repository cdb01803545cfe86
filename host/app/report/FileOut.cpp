// FileOut: the writes and reads of one report file.
#include "report/FileOut.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {

/// Writes all \p N bytes at \p P to \p Fd; 0 or the errno of the failure.
int WriteAllTo(int Fd, const char *P, size_t N) {
  while (N) {
    ssize_t W = ::write(Fd, P, N);
    if (W < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (W == 0)
      return ENOSPC;
    P += W;
    N -= size_t(W);
  }
  return 0;
}

/// Reads the \p N bytes of \p Fd at \p At into \p To; false on a failure or a short file.
bool ReadAt(int Fd, char *To, size_t N, uint64_t At) {
  while (N) {
    const ssize_t R = ::pread(Fd, To, N, off_t(At));
    if (R < 0 && errno == EINTR)
      continue;
    if (R <= 0)
      return false;
    To += R;
    N -= size_t(R);
    At += uint64_t(R);
  }
  return true;
}

/// Opens the regular file \p Path to read it (never through a link); -1 when there is none.
/// \p Size receives its size.
int OpenOld(const std::string &Path, uint64_t &Size) {
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0)
    return -1;
  struct stat St;
  if (::fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    ::close(Fd);
    return -1;
  }
  Size = uint64_t(St.st_size);
  return Fd;
}

/// Whether the regular file \p Path holds exactly the bytes of \p Pieces, one after another.
/// Reads it only when its size is theirs.
bool FileHolds(const std::string &Path, std::initializer_list<std::string_view> Pieces) {
  uint64_t Want = 0;
  for (std::string_view P : Pieces)
    Want += P.size();
  uint64_t Size = 0;
  const int Fd = OpenOld(Path, Size);
  if (Fd < 0)
    return false;
  bool Same = Size == Want;
  std::unique_ptr<char[]> Buf(new char[size_t(64) << 10]);
  uint64_t At = 0;
  for (std::string_view P : Pieces)
    for (size_t Done = 0; Same && Done < P.size();) {
      const size_t N = std::min(P.size() - Done, size_t(64) << 10);
      Same = ReadAt(Fd, Buf.get(), N, At) && std::memcmp(Buf.get(), P.data() + Done, N) == 0;
      Done += N;
      At += N;
    }
  ::close(Fd);
  return Same;
}

} // namespace breakout
