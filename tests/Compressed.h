// Compressing a text in the tests as the usual tools write each format.
#ifndef BREAKOUT_TESTS_COMPRESSED_H
#define BREAKOUT_TESTS_COMPRESSED_H

#include "read/ByteSource.h"

#include <gtest/gtest.h>

#include <bzlib.h>
#include <cstdint>
#include <lzma.h>
#include <string>
#include <zlib.h>
#include <zstd.h>

/// \p Text compressed as one member or stream of \p K, as the usual tools write it.
inline std::string Compress(breakout::ByteSource::Kind K, const std::string &Text) {
  std::string Out;
  switch (K) {
  case breakout::ByteSource::Gzip: {
    z_stream Z{};
    // Window bits of 15 give the largest deflate window, 32 KiB; adding 16 makes zlib write a gzip
    // header and trailer instead of its own.
    EXPECT_EQ(deflateInit2(&Z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound is asked for after deflateInit2 because it depends on the stream's settings. The
    // single Z_FINISH call below reaches Z_STREAM_END only if all the output fits.
    Out.resize(deflateBound(&Z, uLong(Text.size())) + 32);
    Z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(Text.data()));
    Z.avail_in = uInt(Text.size());
    Z.next_out = reinterpret_cast<Bytef *>(&Out[0]);
    Z.avail_out = uInt(Out.size());
    EXPECT_EQ(deflate(&Z, Z_FINISH), Z_STREAM_END);
    Out.resize(Z.total_out);
    deflateEnd(&Z);
    break;
  }
  case breakout::ByteSource::Bzip2: {
    // Room for bzip2's worst case, 1% growth plus 600 bytes, with some to spare: 1000 bytes of
    // text get 1000 + 10 + 700 = 1710. N passes this capacity in and comes back as the compressed
    // length.
    unsigned int N = unsigned(Text.size() + Text.size() / 100 + 700);
    Out.resize(N);
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(&Out[0], &N, const_cast<char *>(Text.data()),
                                       unsigned(Text.size()), 9, 0, 0),
              BZ_OK);
    Out.resize(N);
    break;
  }
  case breakout::ByteSource::Xz: {
    Out.resize(lzma_stream_buffer_bound(Text.size()));
    // The encoder writes from Pos onward and advances it, so it ends as the stream's length.
    size_t Pos = 0;
    EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr,
                                      reinterpret_cast<const uint8_t *>(Text.data()), Text.size(),
                                      reinterpret_cast<uint8_t *>(&Out[0]), &Pos, Out.size()),
              LZMA_OK);
    Out.resize(Pos);
    break;
  }
  case breakout::ByteSource::Zstd: {
    ZSTD_CCtx *C = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(C, ZSTD_c_checksumFlag, 1); // as the zstd tool writes
    Out.resize(ZSTD_compressBound(Text.size()));
    size_t N = ZSTD_compress2(C, &Out[0], Out.size(), Text.data(), Text.size());
    // N carries either the length or an error code.
    EXPECT_FALSE(ZSTD_isError(N));
    Out.resize(N);
    ZSTD_freeCCtx(C);
    break;
  }
  case breakout::ByteSource::Plain:
    Out = Text;
    break;
  }
  return Out;
}

#endif
