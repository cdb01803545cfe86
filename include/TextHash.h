// The host's one hash of text bytes, shared by the string class, the state stream and the pool.
#ifndef BREAKOUT_TEXTHASH_H
#define BREAKOUT_TEXTHASH_H

#include <cstddef>
#include <cstdint>

/// A fast, well-mixed 64-bit hash of the \p N bytes at \p P, eight at a time; the hash that
/// String::Hash reduces to a bucket count. Safe to call from any thread.
uint64_t HashTextBytes(const char *P, size_t N);

/// The final avalanche of HashTextBytes, for keys that are already 64-bit numbers.
uint64_t MixHashBits(uint64_t H);

#endif
