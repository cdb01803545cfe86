// FiguresBlob.h - the host's figures as the layout before status codes were kept (version 1),
// made from a blob of the present layout, to check that such states are still read.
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

/// \p Blob (HostFigures::Save) in the layout of version 1: each client without its status codes.
inline std::string WithoutStatusCodes(const std::string &Blob) {
  const size_t Totals = 4 + 9 * 8 + 1 + 8 + 4 + 8 + 4; // version and totals
  std::string Old = Blob.substr(0, Totals + 8);
  Old[0] = 1;
  const uint64_t Clients = LittleEndian(Blob, Totals, 8);
  size_t At = Totals + 8;
  for (uint64_t K = 0; K < Clients; ++K) {
    const size_t Fixed = 4 + LittleEndian(Blob, At, 4) + 4 * 8 + 8 + 4 + 8 + 4;
    Old += Blob.substr(At, Fixed);
    At += Fixed;
    At += 4 + 12 * LittleEndian(Blob, At, 4);
  }
  return Old + Blob.substr(At);
}

} // namespace breakout_test

#endif
