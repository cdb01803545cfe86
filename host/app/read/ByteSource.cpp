// ByteSource: the kind of an input told by its first bytes, and one decoding loop over the four
// decompressors (zlib, libbz2, liblzma, libzstd) that runs member after member.
#include "read/ByteSource.h"

#include "read/InputWait.h"

#include <algorithm>
#include <bzlib.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

namespace breakout {

namespace {

/// The kind whose stream starts at \p P (\p N bytes known), or Plain.
ByteSource::Kind KindOf(const unsigned char *P, size_t N) {
  if (N >= 2 && P[0] == 0x1f && P[1] == 0x8b)
    return ByteSource::Gzip;
  if (N >= 4 && P[0] == 'B' && P[1] == 'Z' && P[2] == 'h' && P[3] >= '1' && P[3] <= '9')
    return ByteSource::Bzip2;
  // The literal is split because "\xFD7" would be read as one longer hex escape. The NUL is part
  // of the magic, hence memcmp with a length.
  if (N >= 6 && std::memcmp(P,
                            "\xFD"
                            "7zXZ\0",
                            6) == 0)
    return ByteSource::Xz;
  // A zstd frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F, little-endian).
  if (N >= 4 && ((P[0] == 0x28 && P[1] == 0xb5 && P[2] == 0x2f && P[3] == 0xfd) ||
                 ((P[0] & 0xf0) == 0x50 && P[1] == 0x2a && P[2] == 0x4d && P[3] == 0x18)))
    return ByteSource::Zstd;
  // Also the answer when too few bytes are known, so an input shorter than its magic number counts
  // as plain.
  return ByteSource::Plain;
}

/// The most bytes a magic number takes.
constexpr size_t MagicBytes = 6;

const char *const Truncated = "compressed data ends unexpectedly (the file is truncated)";

std::string Corrupt(const std::string &Why) { return "corrupt compressed data (" + Why + ")"; }

} // namespace

/// The decompressor of the current member or stream. Exactly one of the library states is in
/// use, per the source's kind; Active says whether a member is being decoded.
struct ByteSource::Codec {
  Kind K;
  // Active covers one member, while Inited says that library state exists and must be freed. Read
  // clears Active at the end of a member but leaves Inited, so that Begin can reuse the state.
  bool Active = false;
  bool Inited = false;
  z_stream Z;
  bz_stream B;
  lzma_stream X = LZMA_STREAM_INIT;
  ZSTD_DStream *D = nullptr;

  explicit Codec(Kind K) : K(K) {
    std::memset(&Z, 0, sizeof Z);
    std::memset(&B, 0, sizeof B);
  }
  ~Codec() { Release(); }

  // May be called repeatedly: Inited guards against freeing twice. Begin uses it between bzip2
  // members and the destructor at the end.
  void Release() {
    if (!Inited)
      return;
    switch (K) {
    case Gzip:
      inflateEnd(&Z);
      break;
    case Bzip2:
      BZ2_bzDecompressEnd(&B);
      break;
    case Xz:
      lzma_end(&X);
      break;
    case Zstd:
      ZSTD_freeDStream(D);
      D = nullptr;
      break;
    case Plain:
      break;
    }
    Inited = false;
  }

  /// Starts a member; false with Reason when the library cannot.
  bool Begin(std::string &Reason) {
    switch (K) {
    case Gzip:
      // 15 is the largest window and the added 16 makes zlib accept only a gzip wrapper. Later
      // members reset the state instead of allocating it again.
      if (Inited ? inflateReset(&Z) != Z_OK : inflateInit2(&Z, 15 + 16) != Z_OK) {
        Reason = "cannot start decompression (out of memory)";
        return false;
      }
      break;
    case Bzip2:
      Release(); // a bzip2 stream cannot be reset
      std::memset(&B, 0, sizeof B);
      if (BZ2_bzDecompressInit(&B, 0, 0) != BZ_OK) {
        Reason = "cannot start decompression (out of memory)";
        return false;
      }
      break;
    case Xz:
      // Flags of 0 make the decoder stop at the end of one stream, which leaves padding and
      // further streams to Read. The memory limit shows up later, from lzma_code, as
      // LZMA_MEMLIMIT_ERROR. Calling this on a used stream reuses its memory.
      if (lzma_stream_decoder(&X, MaxXzMemory, 0) != LZMA_OK) {
        Reason = "cannot start decompression (out of memory)";
        return false;
      }
      break;
    case Zstd:
      if (!D && !(D = ZSTD_createDStream())) {
        Reason = "cannot start decompression (out of memory)";
        return false;
      }
      // Drops the frame state but keeps the context, so each new frame starts afresh without an
      // allocation.
      ZSTD_DCtx_reset(D, ZSTD_reset_session_only);
      break;
    case Plain:
      break;
    }
    Inited = true;
    Active = true;
    return true;
  }

  /// Decodes from [In, In + InN) into [Out, Out + OutN). Sets Used and Made; Ended when the
  /// member is complete. \p Eof says no input follows what is given. Returns false with Reason
  /// on damaged data.
  bool Step(const char *In, size_t InN, char *Out, size_t OutN, bool Eof, size_t &Used,
            size_t &Made, bool &Ended, std::string &Reason) {
    Ended = false;
    switch (K) {
    case Gzip: {
      Z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(In));
      Z.avail_in = uInt(InN);
      Z.next_out = reinterpret_cast<Bytef *>(Out);
      // avail_out is 32 bits wide, so a larger room is capped at 1 GiB; Made is measured against
      // Room, the capped value, not against OutN.
      Z.avail_out = uInt(std::min<size_t>(OutN, size_t(1) << 30));
      const uInt Room = Z.avail_out;
      int R = inflate(&Z, Z_NO_FLUSH);
      Used = InN - Z.avail_in;
      Made = Room - Z.avail_out;
      // Z_BUF_ERROR is let through as success: it means no progress was possible, which Read sees
      // from Used and Made both being 0 and sorts out itself.
      if (R == Z_STREAM_END)
        Ended = true;
      else if (R == Z_DATA_ERROR || R == Z_NEED_DICT || R == Z_STREAM_ERROR) {
        Reason = Corrupt(Z.msg ? Z.msg : "bad data");
        return false;
      } else if (R == Z_MEM_ERROR) {
        Reason = "out of memory while decompressing";
        return false;
      }
      return true;
    }
    case Bzip2: {
      B.next_in = const_cast<char *>(In);
      B.avail_in = unsigned(InN);
      B.next_out = Out;
      B.avail_out = unsigned(std::min<size_t>(OutN, size_t(1) << 30));
      const unsigned Room = B.avail_out;
      int R = BZ2_bzDecompress(&B);
      Used = InN - B.avail_in;
      Made = Room - B.avail_out;
      // libbz2 reports BZ_OK even when input runs out in the middle of a stream, so truncation is
      // found in Read and not here.
      if (R == BZ_STREAM_END)
        Ended = true;
      else if (R == BZ_DATA_ERROR || R == BZ_DATA_ERROR_MAGIC || R == BZ_PARAM_ERROR) {
        Reason = Corrupt(R == BZ_DATA_ERROR_MAGIC ? "bad stream header" : "data integrity error");
        return false;
      } else if (R == BZ_MEM_ERROR) {
        Reason = "out of memory while decompressing";
        return false;
      }
      return true;
    }
    case Xz: {
      X.next_in = reinterpret_cast<const uint8_t *>(In);
      X.avail_in = InN;
      X.next_out = reinterpret_cast<uint8_t *>(Out);
      X.avail_out = OutN;
      // LZMA_FINISH tells the decoder that no more input will come, so a stream cut short ends in
      // LZMA_BUF_ERROR instead of waiting for more.
      lzma_ret R = lzma_code(&X, Eof ? LZMA_FINISH : LZMA_RUN);
      Used = InN - X.avail_in;
      Made = OutN - X.avail_out;
      switch (R) {
      case LZMA_OK:
        return true;
      case LZMA_STREAM_END:
        Ended = true;
        return true;
      case LZMA_BUF_ERROR:
        // Before the end of input this only means that the decoder could not advance, and Read
        // refills and tries again.
        if (Eof) {
          Reason = Truncated;
          return false;
        }
        return true;
      case LZMA_MEM_ERROR:
        Reason = "out of memory while decompressing";
        return false;
      case LZMA_MEMLIMIT_ERROR:
        Reason = "the xz stream needs more than " + std::to_string(MaxXzMemory >> 20) +
                 " MiB of memory to decompress";
        return false;
      case LZMA_FORMAT_ERROR:
        Reason = Corrupt("not an xz stream");
        return false;
      case LZMA_OPTIONS_ERROR:
        Reason = Corrupt("unsupported options");
        return false;
      default:
        Reason = Corrupt("data is corrupt");
        return false;
      }
    }
    case Zstd: {
      ZSTD_inBuffer I = {In, InN, 0};
      ZSTD_outBuffer O = {Out, OutN, 0};
      size_t R = ZSTD_decompressStream(D, &O, &I);
      Used = I.pos;
      Made = O.pos;
      if (ZSTD_isError(R)) {
        Reason = Corrupt(ZSTD_getErrorName(R));
        return false;
      }
      // Zero means that a frame is fully decoded and flushed; other values that are not errors are
      // only a hint of how much input to give next.
      if (R == 0)
        Ended = true;
      return true;
    }
    case Plain:
      break;
    }
    Used = Made = 0;
    return true;
  }
};

// Constructor and destructor are defined below Codec, since deleting the codec needs its complete
// type.
ByteSource::ByteSource() = default;
ByteSource::~ByteSource() = default;

const char *ByteSource::KindName(Kind K) {
  switch (K) {
  case Gzip:
    return "gzip";
  case Bzip2:
    return "bzip2";
  case Xz:
    return "xz";
  case Zstd:
    return "zstd";
  case Plain:
    break;
  }
  return "plain";
}

// Moves the unread bytes to the front and appends one read behind them. True does not promise new
// bytes: the buffer may be full or the input at its end, which callers tell from InEof and the
// indexes. Pointers into In are stale afterwards.
bool ByteSource::Refill(std::string &Reason) {
  if (InBegin > 0) {
    std::memmove(In.get(), In.get() + InBegin, InEnd - InBegin);
    InEnd -= InBegin;
    InBegin = 0;
  }
  // Reading into zero room would return 0 and be mistaken for the end of the input.
  if (InEnd == InBytes)
    return true;
  const ssize_t N = ReadInput(Fd, In.get() + InEnd, InBytes - InEnd, MayWait);
  if (N < 0) {
    Reason = std::strerror(errno);
    return false;
  }
  if (N == 0)
    InEof = true;
  InEnd += size_t(N);
  Taken += uint64_t(N);
  return true;
}

// Counts what follows the last member as trailing bytes. It reads to the end of the input without
// decoding, so on a pipe it lasts until the writer closes.
bool ByteSource::CountRest(std::string &Reason) {
  Trailing += InEnd - InBegin;
  InBegin = InEnd = 0;
  while (!InEof) {
    if (!Refill(Reason))
      return false;
    // Refill has put the data at offset 0, so InEnd is the number of bytes just read.
    Trailing += InEnd;
    InBegin = InEnd = 0;
  }
  return true;
}

bool ByteSource::Start(int Descriptor, std::string &Reason) {
  Fd = Descriptor;
  MayWait = InputMayWait(Fd);
  In.reset(new char[InBytes]);
  InBegin = InEnd = 0;
  InEof = Done = false;
  Taken = Trailing = 0;
  C.reset();
  // A pipe may hand over fewer bytes than asked, so reading goes on until the longest magic number
  // fits or the input ends.
  while (InEnd < MagicBytes && !InEof)
    if (!Refill(Reason))
      return false;
  K = KindOf(reinterpret_cast<const unsigned char *>(In.get()), InEnd);
  if (K != Plain) {
    C.reset(new Codec(K));
    if (!C->Begin(Reason))
      return false;
  }
  return true;
}

// Bytes counts decoded bytes, so a compressed input has to be decoded and dropped. Reaching the
// end of the data early is no error.
bool ByteSource::Skip(uint64_t Bytes, std::string &Reason) {
  // These bytes have already left the descriptor, so they are used up before any seek from its
  // current position.
  if (K == Plain && InBegin < InEnd) {
    const size_t N = size_t(std::min<uint64_t>(Bytes, InEnd - InBegin));
    InBegin += N;
    Bytes -= N;
  }
  if (Bytes == 0 || Done)
    return true;
  // A pipe cannot seek; lseek then fails and the loop below reads the bytes away instead.
  if (K == Plain && Bytes <= uint64_t(INT64_MAX) && ::lseek(Fd, off_t(Bytes), SEEK_CUR) >= 0) {
    Taken += Bytes;
    return true;
  }
  std::unique_ptr<char[]> Drop(new char[InBytes]);
  while (Bytes > 0) {
    long N = Read(Drop.get(), size_t(std::min<uint64_t>(Bytes, InBytes)), Reason);
    if (N < 0)
      return false;
    if (N == 0)
      return true;
    Bytes -= uint64_t(N);
  }
  return true;
}

// Returns the number of bytes made, 0 at the end of the data, or -1 with Reason. A call may give
// less than Room, and after the end further calls keep returning 0 through Done.
long ByteSource::Read(char *Out, size_t Room, std::string &Reason) {
  if (Done)
    return 0;
  if (K == Plain) {
    // The bytes read to tell the kind come first; then straight from the descriptor.
    if (InBegin < InEnd) {
      size_t N = std::min(Room, InEnd - InBegin);
      std::memcpy(Out, In.get() + InBegin, N);
      InBegin += N;
      return long(N);
    }
    const ssize_t N = ReadInput(Fd, Out, std::min<size_t>(Room, SSIZE_MAX), MayWait);
    if (N < 0) {
      Reason = std::strerror(errno);
      return -1;
    }
    if (N == 0)
      Done = true;
    Taken += uint64_t(N);
    return long(N);
  }

  // The count is returned as a long, so the room must not exceed what one holds.
  Room = std::min<size_t>(Room, LONG_MAX);
  for (;;) {
    if (!C->Active) {
      // Between members: another member of the same kind, or the end of the data.
      for (;;) {
        if (InEnd - InBegin < MagicBytes && !InEof && !Refill(Reason))
          return -1;
        // xz pads between and after its streams with NUL bytes.
        if (K != Xz)
          break;
        size_t Nul = 0;
        while (InBegin + Nul < InEnd && In[InBegin + Nul] == '\0')
          ++Nul;
        // Goes round again after dropping NULs, because padding can run past the buffer; it stops
        // at the first other byte or at the end of input.
        if (Nul == 0)
          break;
        InBegin += Nul;
      }
      if (InBegin == InEnd && InEof) {
        Done = true;
        return 0;
      }
      // Bytes that do not start a member of the same kind end the data without an error, and
      // CountRest adds them up. A bzip2 stream after a gzip member is counted this way too, not
      // decoded.
      if (KindOf(reinterpret_cast<const unsigned char *>(In.get() + InBegin), InEnd - InBegin) !=
          K) {
        if (!CountRest(Reason))
          return -1;
        Done = true;
        return 0;
      }
      if (!C->Begin(Reason))
        return -1;
    }
    if (InBegin == InEnd && !InEof && !Refill(Reason))
      return -1;
    size_t Used = 0, Made = 0;
    bool Ended = false;
    if (!C->Step(In.get() + InBegin, InEnd - InBegin, Out, Room, InEof, Used, Made, Ended, Reason))
      return -1;
    InBegin += Used;
    if (Ended)
      C->Active = false;
    // Returns only when there is output, since 0 would mean the end. An empty member or a step
    // that only read a header goes round again.
    if (Made > 0)
      return long(Made);
    if (!Ended && Used == 0) {
      // No progress: the decoder needs input that is not there.
      if (InEof && InBegin == InEnd) {
        Reason = Truncated;
        return -1;
      }
      // More input cannot help when none is left or when a full buffer already starts at offset 0,
      // so this ends the loop. Otherwise Refill makes room or adds bytes for another try.
      if (InEof || (InBegin == 0 && InEnd == InBytes)) {
        Reason = Corrupt("the decoder makes no progress");
        return -1;
      }
      if (!Refill(Reason))
        return -1;
    }
  }
}

} // namespace breakout
