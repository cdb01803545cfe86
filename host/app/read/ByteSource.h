// ByteSource: the bytes of one input, decompressed when what the input holds is compressed.
#ifndef BREAKOUT_APP_BYTESOURCE_H
#define BREAKOUT_APP_BYTESOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace breakout {

/// Reads one open descriptor and hands out the bytes it holds: as they are for plain text, or
/// decompressed when the first bytes are those of a gzip, bzip2, xz or zstd stream. The name of
/// the file plays no part. A file of several compressed members or streams one after another
/// (what `cat a.gz b.gz` makes) reads as all of them in turn; bytes after the end of the last
/// one are not data: they are counted (TrailingBytes) and dropped.
///
/// Never owns the descriptor. Plain input is read straight into the caller's buffer; compressed
/// input goes through an input buffer of InBytes, plus the decompressor's own state (bounded by
/// the stream's window: xz streams that need more than MaxXzMemory are refused).
class ByteSource {
public:
  enum Kind { Plain, Gzip, Bzip2, Xz, Zstd };
  static constexpr size_t InBytes = size_t(256) << 10;
  static constexpr uint64_t MaxXzMemory = uint64_t(256) << 20;

  ByteSource();
  ~ByteSource();
  ByteSource(const ByteSource &) = delete;
  ByteSource &operator=(const ByteSource &) = delete;

  /// Starts reading \p Fd: reads the first few bytes and decides the kind. Returns false with
  /// \p Reason set when the descriptor cannot be read or the decompressor cannot start. Reads of
  /// a descriptor that may keep the reader waiting (a pipe, FIFO or terminal) end when the run
  /// is stopped (ReadInput, InputWait.h): Start, Read and Skip then fail.
  bool Start(int Fd, std::string &Reason);

  /// Puts up to \p Room bytes (Room > 0) at \p Out. Returns the number put, 0 at the end of the
  /// input, -1 on error with \p Reason set (a read error, damaged compressed data, or compressed
  /// data that ends before its stream does).
  long Read(char *Out, size_t Room, std::string &Reason);

  /// Passes over the next \p Bytes bytes of content without handing them out: for plain input
  /// by moving the descriptor's offset where it can (a regular file), else by reading and
  /// dropping them. False with \p Reason set as Read sets it. Ending before that many bytes is
  /// no error: the reads that follow then find the end.
  bool Skip(uint64_t Bytes, std::string &Reason);

  Kind What() const { return K; }
  /// The name of the kind, "gzip", "bzip2", "xz", "zstd" or "plain".
  static const char *KindName(Kind K);
  /// Bytes taken from the descriptor so far (compressed bytes for compressed input).
  uint64_t Consumed() const { return Taken; }
  /// Bytes after the end of the compressed data, known once Read has returned 0.
  uint64_t TrailingBytes() const { return Trailing; }

private:
  struct Codec;
  /// Reads more input into In after the bytes not yet decoded; false on a read error.
  bool Refill(std::string &Reason);
  /// Reads and counts everything left on the descriptor as trailing bytes.
  bool CountRest(std::string &Reason);

  int Fd = -1;
  bool MayWait = false; ///< A pipe, FIFO or terminal: reads wait in slices (InputWait.h).
  Kind K = Plain;
  std::unique_ptr<char[]> In;
  size_t InBegin = 0, InEnd = 0; ///< Input bytes read but not yet decoded.
  bool InEof = false;
  bool Done = false;
  uint64_t Taken = 0;
  uint64_t Trailing = 0;
  std::unique_ptr<Codec> C;
};

} // namespace breakout

#endif
