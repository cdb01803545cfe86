// Tests of the deflating of one zlib stream in blocks on several threads: what zlib's inflate
// makes of it, the same bytes whatever the threads and the pieces fed, the dictionary carried
// across blocks, the limit, and a failed write.
#include "state/BlockDeflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using breakout::BlockDeflate;

constexpr size_t Block = BlockDeflate::BlockBytes;

std::string randomBytes(size_t N, unsigned Seed) {
  std::mt19937 G(Seed);
  std::string S(N, '\0');
  for (char &C : S)
    C = char(G());
  return S;
}

/// Text that deflates well, with lines that come back from far before, as a page's state does.
std::string compressibleBytes(size_t N, unsigned Seed = 1) {
  std::mt19937 G(Seed);
  std::string S;
  S.reserve(N + 64);
  while (S.size() < N)
    S += "/docs/section" + std::to_string(G() % 37) + "/page" + std::to_string(G() % 5000) +
         ".html\t" + std::to_string(G() % 100000) + "\n";
  S.resize(N);
  return S;
}

/// What one stream came to: its bytes as put, and how it ended.
struct Deflated {
  std::string Bytes;
  BlockDeflate::Result Result;
  size_t Puts = 0;
};

/// Deflates \p In on \p Threads threads, fed in pieces of random sizes (seed \p Seed; 0: whole).
Deflated deflateWith(const std::string &In, unsigned Threads, unsigned Seed,
                     uint64_t Limit = UINT64_MAX) {
  BlockDeflate D(Threads);
  Deflated Out;
  D.Begin(
      [&Out](const unsigned char *P, size_t N) {
        Out.Bytes.append(reinterpret_cast<const char *>(P), N);
        ++Out.Puts;
        return true;
      },
      Limit);
  std::mt19937 G(Seed);
  for (size_t At = 0; At < In.size();) {
    const size_t N = Seed == 0 ? In.size() : std::min<size_t>(In.size() - At, 1 + G() % (G() % 2 ? 100 : 3 * Block));
    D.Feed(In.data() + At, N);
    At += N;
  }
  Out.Result = D.End();
  return Out;
}

/// Inflates \p Z as one zlib stream with zlib's own inflate, which checks the Adler-32 at its
/// end; fails the test when the stream is not exactly one whole stream.
std::string inflateOne(const std::string &Z, size_t Expected) {
  z_stream S{};
  EXPECT_EQ(inflateInit(&S), Z_OK);
  std::string Out(Expected + 1, '\0');
  S.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(Z.data()));
  S.avail_in = uInt(Z.size());
  S.next_out = reinterpret_cast<Bytef *>(&Out[0]);
  S.avail_out = uInt(Out.size());
  const int R = inflate(&S, Z_FINISH);
  EXPECT_EQ(R, Z_STREAM_END) << (S.msg ? S.msg : "");
  EXPECT_EQ(S.avail_in, 0u) << "bytes after the end of the stream";
  Out.resize(S.total_out);
  inflateEnd(&S);
  return Out;
}

uint32_t crcOf(const std::string &S) {
  return uint32_t(crc32_z(0, reinterpret_cast<const Bytef *>(S.data()), S.size()));
}

TEST(BlockDeflate, StreamsOfEverySizeAroundTheBlocksInflateToWhatWasFed) {
  // Sizes about the block's edges and the dictionary's, in text that deflates well and in bytes
  // that do not; every stream is one zlib stream and its lengths and checksums are those of the
  // bytes fed and put.
  const size_t Sizes[] = {0,         1,         BlockDeflate::DictBytes - 1, Block - 1, Block,
                          Block + 1, 2 * Block, 3 * Block + 17};
  for (bool Random : {false, true})
    for (size_t Size : Sizes) {
      SCOPED_TRACE((Random ? "random, " : "text, ") + std::to_string(Size) + " bytes");
      const std::string In = Random ? randomBytes(Size, unsigned(Size)) : compressibleBytes(Size);
      const Deflated D = deflateWith(In, 4, unsigned(Size) + 1);
      ASSERT_EQ(D.Result.State, BlockDeflate::Status::Written);
      EXPECT_EQ(D.Result.InLen, In.size());
      EXPECT_EQ(D.Result.InCrc, crcOf(In));
      EXPECT_EQ(D.Result.StoredLen, D.Bytes.size());
      EXPECT_EQ(uint32_t(D.Result.StoredCrc), crcOf(D.Bytes));
      EXPECT_TRUE(inflateOne(D.Bytes, In.size()) == In);
      if (!Random && Size > 1000) {
        EXPECT_LT(D.Bytes.size(), Size / 2);
      }
    }
}

TEST(BlockDeflate, TheBytesDependOnlyOnWhatIsFed) {
  // The same bytes on 1, 2, 3 and 8 threads, fed whole or in pieces of any size.
  const std::string In = compressibleBytes(5 * Block + 12345, 3) + randomBytes(Block / 2, 4) +
                         compressibleBytes(Block, 5);
  const Deflated Want = deflateWith(In, 1, 0);
  ASSERT_EQ(Want.Result.State, BlockDeflate::Status::Written);
  for (unsigned Threads : {1u, 2u, 3u, 8u})
    for (unsigned Seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(std::to_string(Threads) + " threads, seed " + std::to_string(Seed));
      const Deflated Got = deflateWith(In, Threads, Seed);
      EXPECT_TRUE(Got.Bytes == Want.Bytes);
      EXPECT_EQ(Got.Result.StoredCrc, Want.Result.StoredCrc);
    }
}

TEST(BlockDeflate, AStreamOfOneBlockIsWhatDeflateMakesOfItInOneGo) {
  for (size_t Size : {size_t(0), size_t(5000), Block}) {
    SCOPED_TRACE(Size);
    const std::string In = compressibleBytes(Size, 7);
    uLongf Len = compressBound(uLong(In.size()));
    std::string Want(Len, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(&Want[0]), &Len,
                        reinterpret_cast<const Bytef *>(In.data()), uLong(In.size()), 1),
              Z_OK);
    Want.resize(Len);
    EXPECT_TRUE(deflateWith(In, 3, 9).Bytes == Want);
  }
}

TEST(BlockDeflate, EachBlockSeesTheEndOfTheOneBefore) {
  // A random run of 20 KiB said over and over: within the window, every block after the first
  // finds it in its dictionary, so the blocks cost about what one stream deflated in one go
  // does; without a dictionary each block would cost 20 KiB more.
  const std::string Run = randomBytes(20 << 10, 11);
  std::string In;
  while (In.size() < 6 * Block)
    In += Run;
  uLongf Len = compressBound(uLong(In.size()));
  std::string Whole(Len, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(&Whole[0]), &Len,
                      reinterpret_cast<const Bytef *>(In.data()), uLong(In.size()), 1),
            Z_OK);
  const Deflated D = deflateWith(In, 4, 0);
  ASSERT_EQ(D.Result.State, BlockDeflate::Status::Written);
  EXPECT_LT(D.Bytes.size(), Len + 6 * 1024) << "blocks were deflated without the dictionary of "
                                               "the block before";
  EXPECT_TRUE(inflateOne(D.Bytes, In.size()) == In);
}

TEST(BlockDeflate, TheLimitStopsAStreamThatDoesNotShrink) {
  const std::string In = randomBytes(4 * Block, 13);
  for (unsigned Threads : {1u, 8u}) {
    SCOPED_TRACE(Threads);
    const Deflated D = deflateWith(In, Threads, 5, In.size());
    EXPECT_EQ(D.Result.State, BlockDeflate::Status::NotSmaller);
    EXPECT_GE(D.Result.StoredLen, In.size());
    EXPECT_LT(D.Bytes.size(), In.size() + Block + 1000) << "it goes on no further than a block";
    EXPECT_EQ(D.Result.InLen, In.size());
  }
  // Text under the same limit is written whole.
  const std::string Text = compressibleBytes(4 * Block);
  EXPECT_EQ(deflateWith(Text, 8, 5, Text.size()).Result.State, BlockDeflate::Status::Written);
}

TEST(BlockDeflate, AFailedPutEndsTheStreamAndNothingIsPutAfterIt) {
  const std::string In = compressibleBytes(9 * Block, 17);
  for (unsigned Threads : {1u, 8u}) {
    SCOPED_TRACE(Threads);
    BlockDeflate D(Threads);
    size_t Puts = 0;
    D.Begin([&Puts](const unsigned char *, size_t) { return ++Puts <= 3; });
    for (size_t At = 0; At < In.size(); At += 100000)
      D.Feed(In.data() + At, std::min<size_t>(100000, In.size() - At));
    const BlockDeflate::Result R = D.End();
    EXPECT_EQ(R.State, BlockDeflate::Status::WriteFailed);
    EXPECT_EQ(Puts, 4u) << "puts after the one that failed";

    // The same deflater makes the next stream whole.
    const std::string Small = compressibleBytes(2 * Block + 3, 19);
    std::string Bytes;
    D.Begin([&Bytes](const unsigned char *P, size_t N) {
      Bytes.append(reinterpret_cast<const char *>(P), N);
      return true;
    });
    D.Feed(Small.data(), Small.size());
    EXPECT_EQ(D.End().State, BlockDeflate::Status::Written);
    EXPECT_TRUE(inflateOne(Bytes, Small.size()) == Small);
  }
}

TEST(BlockDeflate, ADeflaterDroppedInTheMiddleOfAStreamEndsCleanly) {
  const std::string In = compressibleBytes(20 * Block, 23);
  size_t Put = 0;
  {
    BlockDeflate D(8);
    D.Begin([&Put](const unsigned char *, size_t N) {
      Put += N;
      return true;
    });
    D.Feed(In.data(), In.size());
  }
  EXPECT_LT(Put, In.size());
}

} // namespace
