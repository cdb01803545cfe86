// BlockDeflate: one zlib stream deflated in blocks on several threads.
#ifndef BREAKOUT_APP_BLOCKDEFLATE_H
#define BREAKOUT_APP_BLOCKDEFLATE_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace breakout {

/// Deflates a stream of bytes into one zlib stream (RFC 1950, level 1), cutting it into blocks
/// of BlockBytes that threads of its own deflate at the same time. Each block but the first is
/// primed with the last 32 KiB of the block before as its dictionary, and each but the last
/// ends with a sync flush, so the blocks joined in order are one deflate stream that any
/// inflate reads; the checksum of the whole is combined from the blocks'. The blocks are cut at
/// fixed offsets of the stream, so the output depends only on the bytes fed: neither on the
/// number of threads, nor on the sizes of the pieces fed, nor on timing. A stream of at most
/// BlockBytes is one block, the stream that deflate makes of it in one go.
///
/// At most 2 blocks per thread (and at least 3) are in memory at once: Feed waits while they
/// are all taken. The output goes to the Put of Begin in order, called from any of the threads
/// (never two at once), until End returns.
class BlockDeflate {
public:
  static constexpr size_t BlockBytes = size_t(1) << 20;
  static constexpr size_t DictBytes = size_t(32) << 10;

  /// Where the output goes; false when it could not be written (nothing more is then put).
  using Put = std::function<bool(const unsigned char *P, size_t N)>;

  /// Starts \p Threads threads (at least 1). Throws std::system_error when not one can start.
  explicit BlockDeflate(unsigned Threads);
  /// Stops the threads; a stream not ended is dropped.
  ~BlockDeflate();
  BlockDeflate(const BlockDeflate &) = delete;
  BlockDeflate &operator=(const BlockDeflate &) = delete;

  /// Starts a stream whose output goes to \p Out. Once \p Limit bytes have been made, the rest
  /// is neither deflated nor put, and End says NotSmaller.
  void Begin(Put Out, uint64_t Limit = UINT64_MAX);
  /// The next \p N bytes of the stream (copied).
  void Feed(const char *P, size_t N);

  enum class Status { Written, NotSmaller, WriteFailed, ZlibFailed };
  struct Result {
    Status State = Status::Written;
    uint64_t InLen = 0;     ///< Bytes fed.
    uint32_t InCrc = 0;     ///< CRC-32 of the bytes fed.
    uint64_t StoredLen = 0; ///< Bytes put.
    uLong StoredCrc = 0;    ///< CRC-32 of the bytes put.
  };
  /// Ends the stream once every block is deflated and put.
  Result End();

  /// The number of threads that deflate.
  unsigned Threads() const;

private:
  struct Impl;
  std::unique_ptr<Impl> I;
};

} // namespace breakout

#endif
