// Tests for LineReader: line ends, long and over-long lines, NUL bytes, gzip input and errors.
#include "read/LineReader.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

using breakout::LineReader;

namespace {

// A fresh folder per test, removed with its files afterwards.
class LineReaderTest : public FolderTest {
protected:

  std::string Path(const std::string &Name) {
    return P(Name);
  }

  // Binary mode keeps "\r\n" and NUL bytes as given, and the size is passed along so that a NUL
  // does not end the text. The stream is a temporary, flushed and closed at the end of its
  // statement, so the file is complete before a caller opens it.
  std::string WritePlain(const std::string &Name, const std::string &Bytes) {
    std::string P = Path(Name);
    std::ofstream(P, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
    return P;
  }

  std::string WriteGz(const std::string &Name, const std::string &Bytes) {
    std::string P = Path(Name);
    gzFile F = gzopen(P.c_str(), "wb");
    EXPECT_NE(F, nullptr);
    // gzwrite returns the count of uncompressed bytes it took, so it is compared with the input's
    // size. The end of the compressed stream is written only by gzclose, which is why its result
    // is checked too.
    EXPECT_EQ(gzwrite(F, Bytes.data(), unsigned(Bytes.size())), int(Bytes.size()));
    EXPECT_EQ(gzclose(F), Z_OK);
    return P;
  }

  // What one pass over a file gave, copied so that it outlives the reader. Lines and TooLong grow
  // together: TooLong[i] belongs to Lines[i].
  struct Result {
    std::vector<std::string> Lines;
    std::vector<bool> TooLong;
    bool Failed = false;
    std::string Error;
  };

  // The checks here are EXPECT, since ASSERT needs a function that returns void. After a failed
  // Open the loop is therefore still entered and relies on Next returning false.
  static Result ReadAll(const std::string &P, size_t MaxLine = LineReader::MaxLineBytes) {
    Result R;
    LineReader Reader(MaxLine);
    std::string Error;
    EXPECT_TRUE(Reader.Open(P, Error)) << Error;
    std::string_view Line;
    while (Reader.Next(Line)) {
      R.Lines.emplace_back(Line);
      R.TooLong.push_back(Reader.LineTooLong());
      // Compared after the push, so numbers start at 1 and name the line just handed out; a cut
      // line counts as one.
      EXPECT_EQ(Reader.LineNumber(), (long long)R.Lines.size());
    }
    // Next returns false at the end of the input and on an error alike, so Failed has to be asked
    // after the loop to tell the two apart.
    R.Failed = Reader.Failed();
    R.Error = Reader.Error();
    return R;
  }

};

// A mix of line lengths that crosses several read blocks.
std::string ManyLines(std::vector<std::string> &Lines, size_t TotalBytes) {
  std::string All;
  unsigned Seed = 12345;
  while (All.size() < TotalBytes) {
    // Unsigned overflow wraps, so this step is well defined and the fixed seed gives the same text
    // on every run. The length uses the upper bits because the low bits of such a generator repeat
    // quickly; it ranges from 0 to 399, so empty lines can occur.
    Seed = Seed * 1103515245u + 12345u;
    std::string L(size_t(Seed >> 16) % 400, 'a' + char(Lines.size() % 26));
    Lines.push_back(L);
    All += L;
    All += (Lines.size() % 3 == 0) ? "\r\n" : "\n";
  }
  return All;
}

// "\n", "\r\n" and a lone "\r" each end one line, and a line end at the very end of the file adds
// no empty line. In "a\r\rb\r\n\nc\r" the second "\r" ends an empty line, "\r\n" ends "b" as one
// unit, and the "\n" after it ends another empty line.
TEST_F(LineReaderTest, SplitsLinesAndRemovesLineEnds) {
  struct Case {
    std::string Bytes;
    std::vector<std::string> Lines;
  } Cases[] = {
      {"a\nbb\n", {"a", "bb"}},
      {"a\nbb", {"a", "bb"}},
      {"a\r\nbb\r\n", {"a", "bb"}},
      {"a\r\nbb", {"a", "bb"}},
      {"x\ry\n", {"x", "y"}},
      {"a\rb\rc", {"a", "b", "c"}},
      {"a\r\rb\r\n\nc\r", {"a", "", "b", "", "c"}},
      {"\r", {""}},
      {"\r\n\r", {"", ""}},
      {"\n\n", {"", ""}},
      {"", {}},
      {std::string("a\0b\n\0\n", 6), {std::string("a\0b", 3), std::string(1, '\0')}},
  };
  int N = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(N);
    Result R = ReadAll(WritePlain("case" + std::to_string(N++), C.Bytes));
    EXPECT_EQ(R.Lines, C.Lines);
    EXPECT_FALSE(R.Failed) << R.Error;
  }
}

TEST_F(LineReaderTest, ReadsLinesAcrossBlocks) {
  std::vector<std::string> Expected;
  std::string All = ManyLines(Expected, 3 * LineReader::BlockBytes + 777);
  std::string P = WritePlain("many.log", All);
  Result R = ReadAll(P);
  EXPECT_EQ(R.Lines, Expected);
  EXPECT_FALSE(R.Failed);

  // A second pass checks the byte counts: the total must be known right after Open, and the count
  // read must reach it once Next has returned false.
  LineReader Reader;
  std::string Error;
  ASSERT_TRUE(Reader.Open(P, Error)) << Error;
  EXPECT_EQ(Reader.TotalBytes(), All.size());
  std::string_view Line;
  while (Reader.Next(Line)) {
  }
  EXPECT_EQ(Reader.BytesRead(), All.size());
}

// The line is 1048576 bytes with a NUL inside, read under the default limit. It must come back in
// one piece and unflagged, so the default limit may not drop below that size.
TEST_F(LineReaderTest, HandsOutAMegabyteLineWhole) {
  std::string Big(1 << 20, 'x');
  Big[12345] = '\0';
  Result R = ReadAll(WritePlain("big.log", "first\n" + Big + "\r\nlast\n"));
  ASSERT_EQ(R.Lines.size(), 3u);
  EXPECT_EQ(R.Lines[0], "first");
  EXPECT_EQ(R.Lines[1], Big);
  EXPECT_EQ(R.Lines[2], "last");
  EXPECT_EQ(R.TooLong, (std::vector<bool>{false, false, false}));
}

TEST_F(LineReaderTest, CutsLinesOverTheLimitAndResynchronises) {
  const size_t Limit = 16;
  // The limit counts text without its line end: 16 bytes followed by "\r\n" are whole, 17 are cut
  // to 16 and flagged. What is left of a cut line must not show up as a line of its own.
  std::string Exact(Limit, 'e'), Over(Limit + 1, 'o'), Huge(3 * LineReader::BlockBytes, 'h');
  std::string Bytes = "short\n" + Exact + "\r\n" + Over + "\n" + Huge + "\nafter\n" + Over + "\r\n" +
                      std::string(40, 'z');
  Result R = ReadAll(WritePlain("long.log", Bytes), Limit);
  EXPECT_EQ(R.Lines, (std::vector<std::string>{"short", Exact, Over.substr(0, Limit),
                                               Huge.substr(0, Limit), "after", Over.substr(0, Limit),
                                               std::string(Limit, 'z')}));
  EXPECT_EQ(R.TooLong, (std::vector<bool>{false, false, true, true, false, true, true}));
  EXPECT_FALSE(R.Failed);
}

TEST_F(LineReaderTest, CutsALineLongerThanTheBufferStartsWith) {
  // Here the part that is kept spans more than two blocks itself, so it has to be gathered over
  // several reads before it can be cut.
  const size_t Limit = 2 * LineReader::BlockBytes + 3;
  std::string Huge(5 * LineReader::BlockBytes, 'h');
  Result R = ReadAll(WritePlain("huge.log", "a\n" + Huge + "\nb"), Limit);
  ASSERT_EQ(R.Lines.size(), 3u);
  EXPECT_EQ(R.Lines[1], Huge.substr(0, Limit));
  EXPECT_EQ(R.TooLong, (std::vector<bool>{false, true, false}));
  EXPECT_EQ(R.Lines[2], "b");
}

// Every line handed out whole or as its cut start and the rest NextRest hands out, each followed
// by its line end as LineEndText tells it, gives back the input byte for byte, whatever ends its
// lines and wherever the buffer's edges fall; the lines themselves are those Next alone gives.
TEST_F(LineReaderTest, CutLinesComeBackWholeThroughNextRest) {
  const size_t Block = LineReader::BlockBytes, In = breakout::ByteSource::InBytes;
  // Edge and the "\r" after it fill exactly one block, so the "\n" of that line end is the first
  // byte of the next block.
  const std::string Huge(3 * Block + 5, 'h'), Edge(Block - 1, 'e');
  struct Case {
    std::string Bytes;
    size_t Limit;
  } Cases[] = {
      {"short\nlonger line\r\nx\rlast line without end", 4},
      {"a\r\rbbbbbbbbbb\r\n\ncccccccccc\r", 3},
      {"a\n" + Huge + "\nb\n" + Huge + "\r\n" + Huge + "\r" + Huge, 16},
      {Huge + "\r\n", 2 * Block + 3},
      // A "\r" as the last byte of a read block, of a cut line and of one within the limit.
      {Edge + "\r\nnext\n" + Huge.substr(0, 2 * Block - 1) + "\r\nz\n", 8},
      {std::string(2 * Block, 'q') + "\r", 10},
      // The first read takes the source's own block, the next ones fill the buffer (2 blocks
      // here): a "\r" at the end of the first read ends a cut line found in the buffer, one at
      // the end of the second ends a cut line's rest.
      {"a\n" + std::string(In - 3, 'r') + "\r\nz\n", 10},
      {std::string(In + 2 * Block - 1, 's') + "\r\nz\n", 10},
      {std::string("n\0l\0\n", 5) + std::string(50, '\0') + "\n", 7},
  };
  int N = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(N);
    const std::string P = WritePlain("rest" + std::to_string(N++), C.Bytes);
    LineReader Reader(C.Limit);
    std::string Error, Back;
    ASSERT_TRUE(Reader.Open(P, Error)) << Error;
    std::vector<std::string> Lines;
    std::string_view Line, Piece;
    while (Reader.Next(Line)) {
      Lines.emplace_back(Line);
      Back += Line;
      // The rest must be drained before the line end is asked for, as the end lies behind it. With
      // limit 4, "short\n" gives "shor", then "t", then "\n", and LineEnd is 6, the offset just
      // past the line end.
      if (Reader.LineTooLong()) {
        while (Reader.NextRest(Piece))
          Back += Piece;
      } else {
        EXPECT_FALSE(Reader.NextRest(Piece));
      }
      Back += Reader.LineEndText();
      EXPECT_EQ(Reader.LineEnd(), Back.size());
    }
    EXPECT_FALSE(Reader.Failed()) << Reader.Error();
    // Compared by size and first difference: the texts run to megabytes.
    size_t Diff = 0;
    while (Diff < Back.size() && Diff < C.Bytes.size() && Back[Diff] == C.Bytes[Diff])
      ++Diff;
    EXPECT_TRUE(Back.size() == C.Bytes.size() && Diff == Back.size())
        << Back.size() << " bytes back of " << C.Bytes.size() << ", the first difference at "
        << Diff;
    // This pass never calls NextRest, so Next must skip the rest of a cut line by itself.
    // EXPECT_TRUE on the comparison keeps a failure from printing the huge lines.
    EXPECT_TRUE(Lines == ReadAll(P, C.Limit).Lines);
  }
}

TEST_F(LineReaderTest, GzipFileReadsTheSameLinesAsThePlainFile) {
  std::vector<std::string> Expected;
  std::string All = ManyLines(Expected, 2 * LineReader::BlockBytes + 99);
  All += "no final newline";
  Expected.push_back("no final newline");
  std::string Plain = WritePlain("access.log", All);
  std::string Gz = WriteGz("access.log.gz", All);
  Result FromPlain = ReadAll(Plain);
  Result FromGz = ReadAll(Gz);
  EXPECT_EQ(FromPlain.Lines, Expected);
  EXPECT_EQ(FromGz.Lines, FromPlain.Lines);
  EXPECT_FALSE(FromGz.Failed) << FromGz.Error;

  struct stat St;
  ASSERT_EQ(::stat(Gz.c_str(), &St), 0);
  LineReader Reader;
  std::string Error;
  ASSERT_TRUE(Reader.Open(Gz, Error)) << Error;
  EXPECT_EQ(Reader.TotalBytes(), uint64_t(St.st_size));
  std::string_view Line;
  while (Reader.Next(Line)) {
    // Progress is measured in bytes of the file on disk, so it may not pass the total even while
    // far more text is being handed out.
    EXPECT_LE(Reader.BytesRead(), Reader.TotalBytes());
  }
  EXPECT_EQ(Reader.BytesRead(), uint64_t(St.st_size)); // compressed bytes, not text bytes
}

TEST_F(LineReaderTest, MissingFileIsAnErrorNamingThePath) {
  std::string P = Dir + "/does-not-exist.log";
  LineReader Reader;
  std::string Error;
  EXPECT_FALSE(Reader.Open(P, Error));
  EXPECT_EQ(Error, P + ": " + std::strerror(ENOENT));
  std::string_view Line;
  // After a failed Open the reader must behave as an empty one, and the same object can be asked
  // to open another path.
  EXPECT_FALSE(Reader.Next(Line));

  EXPECT_FALSE(Reader.Open(Dir + "/missing.gz", Error));
  EXPECT_EQ(Error, Dir + "/missing.gz: " + std::strerror(ENOENT));
}

TEST_F(LineReaderTest, DirectoryIsAnErrorNamingThePath) {
  LineReader Reader;
  std::string Error;
  // On POSIX systems a directory can be opened for reading and only the read fails, so Open has to
  // find this out itself instead of leaving it to the first Next.
  EXPECT_FALSE(Reader.Open(Dir, Error));
  EXPECT_EQ(Error, Dir + ": " + std::strerror(EISDIR));
}

TEST_F(LineReaderTest, CorruptGzipReportsFailureNamingThePath) {
  std::vector<std::string> Lines;
  std::string All = ManyLines(Lines, 200000);
  std::string Good = WriteGz("good.gz", All);
  std::ifstream In(Good, std::ios::binary);
  std::string Compressed((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  ASSERT_GT(Compressed.size(), 100u);

  std::string Damaged = Compressed;
  // Inverting the bits changes each of the 16 bytes for certain. They lie in the middle, so the
  // gzip header stays intact and the damage is met only while lines are being read.
  for (size_t I = Damaged.size() / 2; I < Damaged.size() / 2 + 16; ++I)
    Damaged[I] = char(~Damaged[I]);
  std::string Truncated = Compressed.substr(0, Compressed.size() / 2);

  for (const auto &Bad : {std::make_pair(std::string("damaged.gz"), Damaged),
                          std::make_pair(std::string("truncated.gz"), Truncated)}) {
    SCOPED_TRACE(Bad.first);
    std::string P = WritePlain(Bad.first, Bad.second);
    Result R = ReadAll(P);
    EXPECT_TRUE(R.Failed);
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with the path.
    EXPECT_EQ(R.Error.rfind(P + ": ", 0), 0u) << R.Error;
    EXPECT_LT(R.Lines.size(), Lines.size());
  }
}

TEST_F(LineReaderTest, DashReadsStandardInput) {
  std::string P = WritePlain("stdin.log", "one\ntwo\n");
  // Descriptor 0 belongs to the whole test process, so the original is kept and put back after the
  // read. ReadAll has no ASSERT and returns even when its checks fail, so the restore is reached.
  int Saved = ::dup(0);
  ASSERT_GE(Saved, 0);
  int Fd = ::open(P.c_str(), O_RDONLY);
  ASSERT_GE(Fd, 0);
  ASSERT_EQ(::dup2(Fd, 0), 0);
  ::close(Fd);
  Result R = ReadAll("-");
  ::dup2(Saved, 0);
  ::close(Saved);
  EXPECT_EQ(R.Lines, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(R.Failed);
}

} // namespace
