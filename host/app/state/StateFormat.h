// StateFormat: what the state reader and the state writer share: the format's constants and
// the little-endian, checksum and message helpers. Internal to StateReader.cpp, StateWriter.cpp
// and Merge.cpp (which names records as they do).
#ifndef BREAKOUT_APP_STATEFORMAT_H
#define BREAKOUT_APP_STATEFORMAT_H

#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <unistd.h>

namespace breakout {
namespace stateformat {

constexpr char Magic[8] = {'B', 'R', 'K', 'S', 'T', 'A', 'T', 'E'};
constexpr uint32_t FormatVersion = 2;
/// The oldest version still read: version 1, whose records have no kind byte.
constexpr uint32_t OldestFormatVersion = 1;
constexpr uint8_t EncodingRaw = 0;
constexpr uint8_t EncodingZlib = 1;
/// Bytes of a record besides its kind, its name and its stored bytes.
constexpr uint64_t RecordFixedBytes = 4 + 1 + 8 + 8 + 4;
constexpr uint64_t TrailerBytes = 4;
/// Deflate's largest expansion: one stored byte never stands for more than this many blob bytes.
constexpr uint64_t MaxInflation = 1032;
/// Size of the read buffer and of each chunk of deflate output.
constexpr size_t ChunkBytes = size_t(1) << 20;
/// The most handed to one read(2), write(2) or zlib call (their counts are 32-bit or capped).
constexpr size_t MaxCallBytes = size_t(1) << 30;

static_assert(sizeof(z_off_t) >= 8, "crc32_combine must take 64-bit lengths");

/// Closes a file descriptor when it goes out of scope, unless released.
class FdGuard {
public:
  explicit FdGuard(int Fd) : Fd(Fd) {}
  FdGuard(const FdGuard &) = delete;
  FdGuard &operator=(const FdGuard &) = delete;
  ~FdGuard() {
    if (Fd >= 0)
      ::close(Fd);
  }
  int get() const { return Fd; }
  /// Closes now and reports close's own error (0 on success).
  int close() {
    int R = ::close(Fd);
    Fd = -1;
    return R == 0 ? 0 : errno;
  }

private:
  int Fd;
};

inline std::string errnoText(int Err) { return Err ? std::strerror(Err) : "short write"; }

/// A page name fit for a message: printable ASCII as is, other bytes as \xNN, names longer than
/// \p Shown bytes cut.
inline std::string printable(std::string_view S, size_t Shown = 120) {
  std::string R;
  for (unsigned char C : S.substr(0, Shown)) {
    if (C >= 0x20 && C < 0x7f) {
      R += char(C);
    } else {
      char Hex[5];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", unsigned(C));
      R += Hex;
    }
  }
  if (S.size() > Shown)
    R += "...";
  return R;
}

inline void putU8(std::string &S, uint8_t V) { S += char(V); }
inline void putU32(std::string &S, uint32_t V) {
  for (int I = 0; I < 4; ++I)
    S += char((V >> (8 * I)) & 0xff);
}
inline void putU64(std::string &S, uint64_t V) {
  for (int I = 0; I < 8; ++I)
    S += char((V >> (8 * I)) & 0xff);
}
inline uint64_t getLE(const unsigned char *P, int Bytes) {
  uint64_t V = 0;
  for (int I = Bytes - 1; I >= 0; --I)
    V = (V << 8) | P[I];
  return V;
}

inline uLong crcOf(const void *P, size_t N) { return crc32_z(0, static_cast<const Bytef *>(P), N); }

} // namespace stateformat
} // namespace breakout

#endif
