// StreamedBytes: a byte buffer that one thread fills and another reads, written with stores that
// bypass the cache.
#ifndef BREAKOUT_APP_STREAMEDBYTES_H
#define BREAKOUT_APP_STREAMEDBYTES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace breakout {

/// Bytes that only grow until Clear, aligned to a cache line; filled by a StreamWriter. The
/// buffers that go from thread to thread (batches of lines, of accesses) were read last by another
/// thread: ordinary stores into them would first fetch every cache line back, which is what the
/// threads that fill them spent most of their time waiting for.
class StreamedBytes {
public:
  const char *Data() const { return Bytes.get(); }
  char *Data() { return Bytes.get(); }
  size_t Size() const { return Used; }
  size_t Capacity() const { return Room; }
  void Clear() { Used = 0; }
  /// Cuts the bytes to the first \p N (N <= Size()).
  void Cut(size_t N) { Used = N; }
  /// Lets go of the memory (after a buffer grew for a very long line).
  void Release() {
    Bytes.reset();
    Used = Room = 0;
  }

private:
  friend class StreamWriter;
  struct Free {
    void operator()(char *P) const { std::free(P); }
  };
  std::unique_ptr<char, Free> Bytes;
  size_t Used = 0, Room = 0;
};

/// Appends to a StreamedBytes through a small buffer of the writing thread's own, which goes out
/// a block at a time with non-temporal stores (where the machine has them; plain copies
/// elsewhere). Finish writes the rest and orders the stores, before the buffer is handed to
/// another thread; until then Size() counts the staged bytes and the buffer's own lag behind.
class StreamWriter {
public:
  static constexpr size_t Block = 4096;

  /// \p MinCapacity: the room the buffer gets the first time it grows.
  explicit StreamWriter(size_t MinCapacity = size_t(1) << 20) : MinCapacity(MinCapacity) {}
  StreamWriter(const StreamWriter &) = delete;
  StreamWriter &operator=(const StreamWriter &) = delete;

  /// Appends from now on to the end of \p B.
  void Start(StreamedBytes &B) {
    Into = &B;
    Staged = 0;
  }
  /// The bytes appended so far, staged ones included.
  size_t Size() const { return Into->Used + Staged; }
  void Append(const void *From, size_t N) {
    if (N == 0) // an empty text may have no bytes to point at
      return;
    const char *P = static_cast<const char *>(From);
    if (Staged + N <= Block) { // the common case: a short text
      std::memcpy(Stage + Staged, P, N);
      Staged += N;
      if (Staged == Block)
        Flush();
      return;
    }
    AppendLong(P, N);
  }
  /// Writes what is staged and orders every store before what follows (the hand-over).
  void Finish() {
    if (Staged) {
      Reserve(Into->Used + Staged);
      std::memcpy(Into->Bytes.get() + Into->Used, Stage, Staged);
      Into->Used += Staged;
      Staged = 0;
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
  }

private:
  /// A run longer than what is left of the block: the staged bytes made up to a block, whole
  /// blocks straight from the source, the rest staged. Out of line: the short texts that are
  /// nearly all of the appends stay small where they are inlined.
  __attribute__((noinline)) void AppendLong(const char *P, size_t N) {
    const size_t Head = Block - Staged;
    std::memcpy(Stage + Staged, P, Head);
    Staged = Block;
    Flush();
    P += Head;
    N -= Head;
    if (N >= Block) {
      const size_t Whole = N - N % Block;
      Reserve(Into->Used + Whole);
      Stream(Into->Bytes.get() + Into->Used, P, Whole);
      Into->Used += Whole;
      P += Whole;
      N -= Whole;
    }
    std::memcpy(Stage, P, N);
    Staged = N;
  }
  void Reserve(size_t N) {
    StreamedBytes &B = *Into;
    if (N <= B.Room)
      return;
    size_t Cap = std::max(N, std::max(2 * B.Room, MinCapacity));
    Cap = (Cap + 63) & ~size_t(63);
    std::unique_ptr<char, StreamedBytes::Free> D(static_cast<char *>(std::aligned_alloc(64, Cap)));
    if (!D)
      throw std::bad_alloc();
    if (B.Used)
      std::memcpy(D.get(), B.Bytes.get(), B.Used);
    B.Bytes = std::move(D);
    B.Room = Cap;
  }
  /// Copies \p N bytes (a multiple of 16) from \p From to \p Out past the cache when \p Out is
  /// aligned to 16 bytes, else as memcpy does.
  static void Stream(char *Out, const char *From, size_t N) {
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(Out) & 15) == 0) {
      for (size_t I = 0; I < N; I += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(Out + I),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(From + I)));
      return;
    }
#endif
    std::memcpy(Out, From, N);
  }
  void Flush() {
    Reserve(Into->Used + Block);
    Stream(Into->Bytes.get() + Into->Used, Stage, Block);
    Into->Used += Block;
    Staged = 0;
  }

  size_t MinCapacity;
  StreamedBytes *Into = nullptr;
  size_t Staged = 0;
  alignas(64) char Stage[Block];
};

} // namespace breakout

#endif
