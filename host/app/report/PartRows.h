// PartRows: the row ends of the detailed page's HTML and the hashes that choose where its parts
// end.
#ifndef BREAKOUT_APP_PARTROWS_H
#define BREAKOUT_APP_PARTROWS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace breakout {

/// Where a client's listing begins, in the flat listing and in the outline.
inline constexpr char FlatStart[] = "<TR><TD colspan=3><br><a name='";
inline constexpr char OutlineStart[] = "<table cellspacing=0 cellpadding=0 border=0>\n";

constexpr uint64_t HashStart = 0xcbf29ce484222325ull, HashPrime = 0x100000001b3ull;

/// The last step of PartHash: mixed so that the high bits are as good as the low ones.
uint64_t HashMix(uint64_t H);

/// \p H (a hash begun at HashStart) taken on over the \p N bytes at \p P, not yet mixed.
inline uint64_t HashMore(uint64_t H, const char *P, size_t N) {
  for (size_t I = 0; I < N; ++I)
    H = (H ^ uint8_t(P[I])) * HashPrime;
  return H;
}

/// A fixed 64-bit hash of \p N bytes at \p P (FNV-1a, then mixed): the same on every machine
/// and in every version, as the part names and cuts that come from it must be.
inline uint64_t PartHash(const char *P, size_t N) { return HashMix(HashMore(HashStart, P, N)); }

/// PartHash of each of the \p N runs of bytes Base[At[I], At[I + 1]), into Out[I].
void PartHashes(const char *Base, const size_t *At, size_t N, uint64_t *Out);

/// Appends to \p Ends, plus \p Base, the end of every "</tr>\n" that lies within D[From, Upto).
/// D[From - 2, From) must be readable.
void FindRowEnds(const char *D, size_t From, size_t Upto, uint64_t Base,
                 std::vector<uint64_t> &Ends);

} // namespace breakout

#endif
