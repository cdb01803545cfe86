// PartRows: the row ends of the detailed page's HTML and the hashes that choose where its parts
// end.
#include "report/PartRows.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace breakout {

uint64_t HashMix(uint64_t H) {
  H ^= H >> 30;
  H *= 0xbf58476d1ce4e5b9ull;
  H ^= H >> 27;
  H *= 0x94d049bb133111ebull;
  return H ^ (H >> 31);
}

/// PartHash of each of the \p N runs of bytes Base[At[I], At[I + 1]), into Out[I]. Four runs are
/// hashed at once, a byte of each in turn: a run's hash waits for a multiplication at every
/// byte, and four of them in flight keep the processor busy during that wait.
void PartHashes(const char *Base, const size_t *At, size_t N, uint64_t *Out) {
  constexpr int Lanes = 4;
  size_t Next = 0;
  if (N >= Lanes) {
    const unsigned char *P[Lanes];
    size_t Left[Lanes], Row[Lanes];
    uint64_t H[Lanes];
    auto Start = [&](int J) {
      Row[J] = Next;
      P[J] = reinterpret_cast<const unsigned char *>(Base + At[Next]);
      Left[J] = At[Next + 1] - At[Next];
      H[J] = HashStart;
      ++Next;
    };
    for (int J = 0; J < Lanes; ++J)
      Start(J);
    int Ended = -1; // the lane whose run ended when no run was left to begin
    while (Ended < 0) {
      const size_t Step = std::min(std::min(Left[0], Left[1]), std::min(Left[2], Left[3]));
      uint64_t H0 = H[0], H1 = H[1], H2 = H[2], H3 = H[3];
      const unsigned char *P0 = P[0], *P1 = P[1], *P2 = P[2], *P3 = P[3];
      for (size_t I = 0; I < Step; ++I) {
        H0 = (H0 ^ P0[I]) * HashPrime;
        H1 = (H1 ^ P1[I]) * HashPrime;
        H2 = (H2 ^ P2[I]) * HashPrime;
        H3 = (H3 ^ P3[I]) * HashPrime;
      }
      H[0] = H0, H[1] = H1, H[2] = H2, H[3] = H3;
      for (int J = 0; J < Lanes; ++J) {
        P[J] += Step;
        Left[J] -= Step;
      }
      for (int J = 0; J < Lanes && Ended < 0; ++J) {
        if (Left[J])
          continue;
        Out[Row[J]] = HashMix(H[J]);
        if (Next < N)
          Start(J);
        else
          Ended = J;
      }
    }
    // The other runs end one at a time.
    for (int J = 0; J < Lanes; ++J) {
      if (J == Ended)
        continue;
      uint64_t V = H[J];
      for (size_t I = 0; I < Left[J]; ++I)
        V = (V ^ P[J][I]) * HashPrime;
      Out[Row[J]] = HashMix(V);
    }
  }
  for (; Next < N; ++Next)
    Out[Next] = PartHash(Base + At[Next], At[Next + 1] - At[Next]);
}

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define BREAKOUT_ROW_ENDS_AVX2 1
/// FindRowEnds's search 32 bytes at a time, from the place \p Q of a "\n" on; returns where it
/// stopped (fewer than 32 bytes before \p Upto).
__attribute__((target("avx2"))) size_t RowEndsAvx2(const char *D, size_t Q, size_t Upto,
                                                   uint64_t Base, std::vector<uint64_t> &Ends) {
  const __m256i Nl = _mm256_set1_epi8('\n'), R = _mm256_set1_epi8('r');
  for (; Q + 32 <= Upto; Q += 32) {
    const __m256i A = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(D + Q));
    const __m256i B = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(D + Q - 2));
    unsigned M = unsigned(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(A, Nl), _mm256_cmpeq_epi8(B, R))));
    for (; M; M &= M - 1) {
      const size_t X = Q + size_t(__builtin_ctz(M));
      if (std::memcmp(D + X - 5, "</tr>", 5) == 0)
        Ends.push_back(Base + X + 1);
    }
  }
  return Q;
}
#endif

} // namespace

/// Appends to \p Ends, plus \p Base, the end of every "</tr>\n" that lies within D[From, Upto).
void FindRowEnds(const char *D, size_t From, size_t Upto, uint64_t Base,
                 std::vector<uint64_t> &Ends) {
  // At the row's "\n", its "r" is two bytes before: both are looked for 16 or 32 bytes at a
  // time, and the places where both are found are checked whole.
  size_t Q = From + 5; // the first place where the "\n" of a row end may be
  auto Check = [&](size_t X) {
    if (std::memcmp(D + X - 5, "</tr>", 5) == 0)
      Ends.push_back(Base + X + 1);
  };
#ifdef BREAKOUT_ROW_ENDS_AVX2
  static const bool Avx2 = __builtin_cpu_supports("avx2");
  if (Avx2)
    Q = RowEndsAvx2(D, Q, Upto, Base, Ends);
#endif
#ifdef __SSE2__
  const __m128i Nl = _mm_set1_epi8('\n'), R = _mm_set1_epi8('r');
  for (; Q + 16 <= Upto; Q += 16) {
    const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i *>(D + Q));
    const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i *>(D + Q - 2));
    unsigned M =
        unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(A, Nl), _mm_cmpeq_epi8(B, R))));
    for (; M; M &= M - 1)
      Check(Q + size_t(__builtin_ctz(M)));
  }
#endif
  for (; Q < Upto; ++Q)
    if (D[Q] == '\n' && D[Q - 2] == 'r')
      Check(Q);
}

} // namespace breakout
