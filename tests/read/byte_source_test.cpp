// Tests for ByteSource through LineReader: each compression by content whatever the name, several
// members, damaged and cut-short files, bytes after the end, standard input and a slow pipe.
#include "read/ByteSource.h"
#include "Compressed.h"
#include "read/LineReader.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using breakout::ByteSource;
using breakout::LineReader;

namespace {

/// A log-like text of \p Lines numbered lines (compresses well, as logs do).
std::string Text(int Lines, const std::string &Tag) {
  // The tag tells the texts of different members apart, and the line number makes each line
  // unique, so a lost, repeated or swapped line shows in a comparison.
  std::string T;
  for (int I = 0; I < Lines; ++I)
    T += Tag + " line " + std::to_string(I) + " GET /some/path/" + std::to_string(I % 97) +
         ".html\n";
  return T;
}

// This gives the lines a LineReader is expected to hand out: without their newlines, with a last
// line that lacks one still counted, and none for an empty text. "a\nb" gives "a" and "b", while
// "a\n" gives just "a".
std::vector<std::string> Split(const std::string &T) {
  std::vector<std::string> Lines;
  size_t From = 0;
  for (size_t Nl; (Nl = T.find('\n', From)) != std::string::npos; From = Nl + 1)
    Lines.push_back(T.substr(From, Nl - From));
  if (From < T.size())
    Lines.push_back(T.substr(From));
  return Lines;
}

class ByteSourceTest : public FolderTest {
protected:
  std::string Write(const std::string &Name, const std::string &Bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before its path is returned. Binary mode keeps compressed bytes unchanged.
    std::ofstream(P(Name), std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
    return P(Name);
  }

  // Holds copies of what the reader reported, since the reader itself is gone when ReadAll
  // returns.
  struct Result {
    std::vector<std::string> Lines;
    bool Failed = false;
    std::string Error, Warning;
    ByteSource::Kind Kind = ByteSource::Plain;
    uint64_t Trailing = 0, Read = 0;
  };
  static Result ReadAll(const std::string &Path) {
    Result R;
    LineReader Reader;
    std::string Error;
    EXPECT_TRUE(Reader.Open(Path, Error)) << Error;
    // Asked before the first Next, so the kind must already be known once Open has returned.
    R.Kind = Reader.Compression();
    std::string_view Line;
    // Next returns false at the end and on an error alike, so Failed() has to be asked after the
    // loop to tell them apart. Each view is copied into a string that outlives the reader.
    while (Reader.Next(Line))
      R.Lines.emplace_back(Line);
    R.Failed = Reader.Failed();
    R.Error = Reader.Error();
    R.Warning = Reader.TrailingWarning();
    R.Trailing = Reader.TrailingBytes();
    R.Read = Reader.BytesRead();
    return R;
  }

};

// Plain is left out, as the tests that loop over these kinds need data with a header, an end and a
// way to be damaged.
const ByteSource::Kind Kinds[] = {ByteSource::Gzip, ByteSource::Bzip2, ByteSource::Xz,
                                  ByteSource::Zstd};

TEST_F(ByteSourceTest, EachCompressionIsToldByContentWhateverTheName) {
  const std::string T = Text(20000, "a");
  for (ByteSource::Kind K : Kinds) {
    SCOPED_TRACE(ByteSource::KindName(K));
    const std::string Packed = Compress(K, T);
    // Named as plain text: read by what it holds.
    const std::string P = Write(std::string(ByteSource::KindName(K)) + ".log", Packed);
    Result R = ReadAll(P);
    EXPECT_FALSE(R.Failed) << R.Error;
    EXPECT_EQ(R.Kind, K);
    EXPECT_EQ(R.Lines, Split(T));
    EXPECT_TRUE(R.Warning.empty()) << R.Warning;
    // BytesRead counts the bytes of the file as stored, not the longer text unpacked from them.
    EXPECT_EQ(R.Read, Packed.size());
  }
}

TEST_F(ByteSourceTest, PlainTextIsPlainWhateverTheName) {
  // Each name claims a compression that the content lacks. The last one comes close: "BZh" starts
  // a bzip2 file only when a level digit follows, and 0x1f is just the first of the two bytes that
  // mark gzip.
  const std::pair<const char *, std::string> Plain[] = {
      {"plain.gz", "one\ntwo\n"},
      {"short.bz2", "a\nb"},
      {"empty.xz", ""},
      {"almost.zst", "BZh hello\n\x1f world\n"},
  };
  for (const auto &[Name, Bytes] : Plain) {
    SCOPED_TRACE(Name);
    Result R = ReadAll(Write(Name, Bytes));
    EXPECT_FALSE(R.Failed) << R.Error;
    EXPECT_EQ(R.Kind, ByteSource::Plain);
    EXPECT_EQ(R.Lines, Split(Bytes));
  }
}

TEST_F(ByteSourceTest, EveryMemberOfAFileOfSeveralIsRead) {
  // A short member between two long ones means that it can begin and end within a single read of
  // the file.
  const std::string A = Text(3000, "first"), B = Text(10, "second"), C = Text(3000, "third");
  for (ByteSource::Kind K : Kinds) {
    SCOPED_TRACE(ByteSource::KindName(K));
    std::string Packed = Compress(K, A) + Compress(K, B) + Compress(K, C);
    // The xz format allows zero bytes between streams in multiples of four. They go in right after
    // the first stream, whose length is found by compressing A again.
    if (K == ByteSource::Xz)
      Packed.insert(Compress(K, A).size(), 8, '\0'); // stream padding between two streams
    Result R = ReadAll(Write(std::string("multi.") + ByteSource::KindName(K), Packed));
    EXPECT_FALSE(R.Failed) << R.Error;
    EXPECT_EQ(R.Lines, Split(A + B + C));
    // Neither the later members nor the xz padding may count as bytes after the end.
    EXPECT_EQ(R.Trailing, 0u);
  }
}

TEST_F(ByteSourceTest, DamagedAndCutShortFilesAreErrorsNamingTheFile) {
  const std::string T = Text(20000, "d");
  for (ByteSource::Kind K : Kinds) {
    SCOPED_TRACE(ByteSource::KindName(K));
    const std::string Packed = Compress(K, T);
    // Keeps the cuts below meaningful: the half must be longer than the 12 bytes of "header-only",
    // and the damage must lie well away from both ends.
    ASSERT_GT(Packed.size(), 200u);
    std::string Damaged = Packed;
    // Inverting a byte always changes it. The damage sits in the middle, so the start is intact
    // and the compression is still recognised.
    for (size_t I = Damaged.size() / 2; I < Damaged.size() / 2 + 16; ++I)
      Damaged[I] = char(~Damaged[I]);
    const std::pair<std::string, std::string> Bad[] = {
        {"damaged", Damaged},
        {"half", Packed.substr(0, Packed.size() / 2)},
        {"one-short", Packed.substr(0, Packed.size() - 1)},
        {"header-only", Packed.substr(0, 12)},
    };
    for (const auto &[What, Bytes] : Bad) {
      SCOPED_TRACE(What);
      const std::string P = Write(What + "." + ByteSource::KindName(K), Bytes);
      Result R = ReadAll(P);
      EXPECT_TRUE(R.Failed);
      // The message must begin with the path, so that a run over several files shows which one is
      // bad.
      EXPECT_EQ(R.Error.rfind(P + ": ", 0), 0u) << R.Error;
      if (What == "damaged")
        EXPECT_NE(R.Error.find("corrupt compressed data"), std::string::npos) << R.Error;
      else
        EXPECT_NE(R.Error.find("ends unexpectedly"), std::string::npos) << R.Error;
      // A file one byte short may have handed out every line before its end is missed; the
      // error still stops the run.
      if (What == "half" || What == "header-only") {
        EXPECT_LT(R.Lines.size(), Split(T).size());
      }
    }
  }
}

TEST_F(ByteSourceTest, BytesAfterTheCompressedDataAreAWarningWithTheirCount) {
  const std::string T = Text(500, "t");
  const std::string Tail = "plain text appended\nand more\n";
  for (ByteSource::Kind K : Kinds) {
    SCOPED_TRACE(ByteSource::KindName(K));
    const std::string P =
        Write(std::string("tail.") + ByteSource::KindName(K), Compress(K, T) + Tail);
    Result R = ReadAll(P);
    // Unlike a cut or damaged file, extra bytes do not fail the read: the lines are complete, and
    // the tail, 29 bytes here, appears only in the count and the warning.
    EXPECT_FALSE(R.Failed) << R.Error;
    EXPECT_EQ(R.Lines, Split(T));
    EXPECT_EQ(R.Trailing, Tail.size());
    EXPECT_EQ(R.Warning, P + ": " + std::to_string(Tail.size()) +
                             " bytes after the end of the compressed data ignored");
  }
}

TEST_F(ByteSourceTest, StandardInputIsToldByContentToo) {
  const std::string T = Text(2000, "s");
  for (ByteSource::Kind K : {ByteSource::Zstd, ByteSource::Plain}) {
    SCOPED_TRACE(ByteSource::KindName(K));
    const std::string P = Write(std::string("stdin.") + ByteSource::KindName(K), Compress(K, T));
    // Descriptor 0 belongs to the whole process, so the original is saved here and put back after
    // the read; later tests would otherwise read from this file.
    int Saved = ::dup(0);
    int Fd = ::open(P.c_str(), O_RDONLY);
    ASSERT_GE(Fd, 0);
    ASSERT_EQ(::dup2(Fd, 0), 0);
    ::close(Fd);
    // The path "-" stands for standard input.
    Result R = ReadAll("-");
    ::dup2(Saved, 0);
    ::close(Saved);
    EXPECT_FALSE(R.Failed) << R.Error;
    EXPECT_EQ(R.Kind, K);
    EXPECT_EQ(R.Lines, Split(T));
  }
}

TEST_F(ByteSourceTest, APipeThatDeliversAByteAtATime) {
  // The kind is told from the first bytes even when they arrive one by one.
  const std::string T = Text(300, "p");
  const std::string Packed = Compress(ByteSource::Gzip, T);
  int Fds[2];
  ASSERT_EQ(::pipe(Fds), 0);
  // A pipe holds a limited amount, so the writer runs beside the reader and can wait until there
  // is room. It closes its end when done, which gives the reader its end of file; without that the
  // read would not finish.
  std::thread Writer([&] {
    for (size_t I = 0; I < Packed.size(); I += I < 64 ? 1 : 4096) {
      const size_t N = I < 64 ? 1 : std::min<size_t>(4096, Packed.size() - I);
      EXPECT_EQ(::write(Fds[1], Packed.data() + I, N), ssize_t(N));
      // The pauses after the first eight bytes make it likely that the reader sees them in
      // separate reads.
      if (I < 8)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(Fds[1]);
  });
  int Saved = ::dup(0);
  ASSERT_EQ(::dup2(Fds[0], 0), 0);
  ::close(Fds[0]);
  Result R = ReadAll("-");
  ::dup2(Saved, 0);
  ::close(Saved);
  // The thread uses Packed and Fds by reference, and destroying a thread that was not joined ends
  // the program.
  Writer.join();
  EXPECT_FALSE(R.Failed) << R.Error;
  EXPECT_EQ(R.Kind, ByteSource::Gzip);
  EXPECT_EQ(R.Lines, Split(T));
}

} // namespace
