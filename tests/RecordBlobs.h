// Blobs for the records of test state files: text that deflates well (several deflate blocks
// when large) and bytes that do not deflate at all.
#pragma once

#include <cstddef>
#include <random>
#include <string>

/// \p N bytes of repetitive text, as a path page's record holds.
inline std::string Compressible(size_t N) {
  std::string S;
  for (unsigned I = 0; S.size() < N; ++I)
    S += "/docs/page" + std::to_string(I % 97) + ".html\t" + std::to_string(I) + "\n";
  S.resize(N);
  return S;
}

/// \p N random bytes from the generator seeded with \p Seed.
inline std::string Random(size_t N, unsigned Seed) {
  std::mt19937 G(Seed);
  std::string S(N, '\0');
  for (char &C : S)
    C = char(G());
  return S;
}
