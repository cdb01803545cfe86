// FiguresBlob.h - the host's figures in the layouts of earlier versions, made from a blob of the
// present layout (version 3), to check that such states are still read.
#ifndef BREAKOUT_TESTS_FIGURESBLOB_H
#define BREAKOUT_TESTS_FIGURESBLOB_H

#include <cstdint>
#include <string>

namespace breakout_test {

inline uint64_t LittleEndian(const std::string &B, size_t At, int Bytes) {
  uint64_t V = 0;
  for (int I = Bytes - 1; I >= 0; --I)
    V = V << 8 | uint8_t(B[At + size_t(I)]);
  return V;
}

/// \p Blob (HostFigures::Save) in the layout of version \p Version (1 or 2): version 2 without
/// the clients' days, the bytes of each URL and hour and what follows the hours; version 1 also without
/// the clients' status codes.
inline std::string InVersion(const std::string &Blob, int Version) {
  const size_t Totals = 4 + 9 * 8 + 1 + 8 + 4 + 8 + 4; // version and totals
  std::string Old = Blob.substr(0, Totals + 8);
  Old[0] = char(Version);
  const uint64_t Clients = LittleEndian(Blob, Totals, 8);
  size_t At = Totals + 8;
  for (uint64_t K = 0; K < Clients; ++K) {
    const size_t Fixed = 4 + LittleEndian(Blob, At, 4) + 4 * 8 + 8 + 4 + 8 + 4;
    Old += Blob.substr(At, Fixed);
    At += Fixed;
    const size_t Codes = 4 + 12 * LittleEndian(Blob, At, 4);
    if (Version >= 2)
      Old += Blob.substr(At, Codes);
    At += Codes;
    At += 4 + 4 * LittleEndian(Blob, At, 4); // the days
  }
  const uint64_t URLs = LittleEndian(Blob, At, 8);
  size_t From = At;
  At += 8;
  Old += Blob.substr(From, 8);
  for (uint64_t K = 0; K < URLs; ++K) {
    const size_t Len = 4 + LittleEndian(Blob, At, 4) + 16;
    Old += Blob.substr(At, Len);
    At += Len + 8; // and its bytes
  }
  const uint64_t Hours = LittleEndian(Blob, At, 8);
  Old += Blob.substr(At, 8);
  At += 8;
  for (uint64_t K = 0; K < Hours; ++K, At += 24)
    Old += Blob.substr(At, 16);
  return Old;
}

/// \p Blob in the layout of version 1, which kept no status codes.
inline std::string WithoutStatusCodes(const std::string &Blob) { return InVersion(Blob, 1); }

} // namespace breakout_test

#endif
