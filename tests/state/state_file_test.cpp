// Tests of the state file: round trips, the byte layout, every kind of damage, and failed writes.
#include "state/StateFile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using breakout::ReadStateFile;
using breakout::StateLoad;
using breakout::StateRecord;
using breakout::WriteStateFile;

// A path that cannot be opened yields an empty string, the same as an empty file, so callers that
// compare contents need to know the file exists. Binary mode keeps each byte as stored.
std::string slurp(const std::string &Path) {
  std::ifstream F(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

// Truncates first, so a shorter content leaves no tail of the previous one. A failed assertion
// here returns from this helper only: the calling test is marked as failed but runs on.
void spit(const std::string &Path, const std::string &Bytes) {
  std::ofstream F(Path, std::ios::binary | std::ios::trunc);
  F.write(Bytes.data(), std::streamsize(Bytes.size()));
  ASSERT_TRUE(F.good()) << Path;
}

// The generator's output is fixed by the C++ standard, so one seed gives the same bytes on every
// run and platform. Tests rely on this to call it again for the same blob, and on the bytes being
// too irregular to deflate.
std::string randomBytes(size_t N, unsigned Seed) {
  std::mt19937 G(Seed);
  std::string S(N, '\0');
  for (char &C : S)
    C = char(G());
  // Each draw is 32 bits wide and only its low byte is kept.
  return S;
}

/// Text that deflates well, like a page's serialised table of URLs.
std::string compressibleBytes(size_t N) {
  std::string S;
  // The loop overshoots N by less than one line, and a line stays under 64 characters, so the
  // string never has to grow again.
  S.reserve(N + 64);
  for (unsigned I = 0; S.size() < N; ++I)
    S += "/docs/section" + std::to_string(I % 37) + "/page" + std::to_string(I * 7919 % 1000) +
         ".html\t" + std::to_string(I) + "\n";
  // Cuts the last line short to give exactly N bytes. A shorter text is therefore always a prefix
  // of a longer one.
  S.resize(N);
  return S;
}

// Reads an unsigned little-endian number of up to 8 bytes by starting at its last byte and
// shifting left. Bytes 02 01 give 1 first, then (1 << 8) | 2 = 258.
uint64_t getLE(const std::string &S, size_t Off, int Bytes) {
  uint64_t V = 0;
  for (int I = Bytes - 1; I >= 0; --I)
    V = (V << 8) | uint8_t(S.at(Off + size_t(I)));
  // The bytes went through at(), so an offset beyond the end throws and fails the test instead of
  // reading stray memory. The cast to uint8_t keeps a byte such as 0xff from being sign-extended
  // over the higher bits.
  return V;
}

// Appends the low Bytes bytes of V, lowest first, as the inverse of getLE: 258 in four bytes
// becomes 02 01 00 00. Higher bits of V are dropped.
void putLE(std::string &S, uint64_t V, int Bytes) {
  for (int I = 0; I < Bytes; ++I)
    S += char((V >> (8 * I)) & 0xff);
}

// Zlib's CRC-32 from the initial value 0, which is also the result for empty input. It serves both
// the blob checksums and the one in the trailer.
uint32_t crcOf(const std::string &S) {
  return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(S.data()), uInt(S.size())));
}

/// One record as laid out in the file, independently of the code under test.
struct Laid {
  std::string Name;
  uint8_t Encoding;
  uint64_t BlobLen;
  uint64_t StoredLen;
  // Taken over the blob before compression, so it can be compared with the original data whatever
  // the encoding is.
  uint32_t BlobCrc;
  size_t Offset; ///< Where the record starts (its kind byte).
  // Lies 21 bytes after the encoding byte: 1 for the encoding, 8 for each of the two lengths and 4
  // for the checksum.
  size_t StoredOffset;
  uint8_t Kind;
};

/// Walks a well-formed file by its documented layout.
std::vector<Laid> layout(const std::string &F) {
  // Assumes a kind byte in front of each name, so it fits version 2 files only; files that build
  // makes with its default version 1 have none.
  std::vector<Laid> Out;
  // The header takes 16 bytes: 8 of magic, 4 of version at offset 8 and 4 of record count at
  // offset 12.
  size_t Pos = 16;
  for (uint64_t I = 0, N = getLE(F, 12, 4); I < N; ++I) {
    Laid L;
    L.Offset = Pos;
    L.Kind = uint8_t(F.at(Pos));
    Pos += 1;
    // The name is preceded by its length and has no terminator, which is what lets it hold NUL
    // bytes or be empty.
    size_t NameLen = size_t(getLE(F, Pos, 4));
    L.Name = F.substr(Pos + 4, NameLen);
    Pos += 4 + NameLen;
    L.Encoding = uint8_t(F.at(Pos));
    L.BlobLen = getLE(F, Pos + 1, 8);
    L.StoredLen = getLE(F, Pos + 9, 8);
    L.BlobCrc = uint32_t(getLE(F, Pos + 17, 4));
    L.StoredOffset = Pos + 21;
    // The next record follows the stored bytes directly, without padding. For a first record named
    // PathBreakout with 64 raw bytes, the name starts at 21, the encoding is at 33, the stored
    // bytes at 54, and the next record at 118.
    Pos = L.StoredOffset + size_t(L.StoredLen);
    Out.push_back(L);
  }
  // After the last record only the checksum may remain. This is an EXPECT because the fatal ASSERT
  // macros return without a value and cannot be used in a function that returns one.
  EXPECT_EQ(Pos + 4, F.size()) << "the trailer must be the last four bytes";
  return Out;
}

/// Builds files by hand, with any lengths and checksums, for the reader's checks.
struct Crafted {
  std::string Name;
  uint8_t Encoding;
  // The lengths and the checksum are stored apart from the bytes they describe, so a test can make
  // any one of them disagree with Stored.
  uint64_t BlobLen;
  uint64_t StoredLen;
  uint32_t BlobCrc;
  std::string Stored;
  uint8_t Kind = 0; ///< Written in version 2 only.
};

// Encoding 0 stores the blob as it is, so both lengths are equal. The record is consistent until a
// test changes a field.
Crafted raw(const std::string &Name, const std::string &Blob) {
  return {Name, 0, Blob.size(), Blob.size(), crcOf(Blob), Blob};
}

/// A zlib record deflated at the highest level, as another writer might make it.
Crafted deflated(const std::string &Name, const std::string &Blob) {
  // Len goes in as the capacity of Out and comes back as the size used. compressBound gives an
  // upper limit for any input, so the call cannot run out of room.
  uLongf Len = compressBound(uLong(Blob.size()));
  std::string Out(Len, '\0');
  EXPECT_EQ(Z_OK, compress2(reinterpret_cast<Bytef *>(&Out[0]), &Len,
                            reinterpret_cast<const Bytef *>(Blob.data()), uLong(Blob.size()), 9));
  Out.resize(Len);
  // The checksum and BlobLen describe the blob, StoredLen the compressed bytes. Encoding 1 marks a
  // zlib stream.
  return {Name, 1, Blob.size(), Out.size(), crcOf(Blob), Out};
}

// Writes whatever the records claim without checking it, then adds a matching trailer. A negative
// Count means the true number of records; any other value goes into the header as given, up to
// 0xffffffff.
std::string build(const std::vector<Crafted> &Recs, uint32_t Version = 1, int64_t Count = -1) {
  std::string F = "BRKSTATE";
  putLE(F, Version, 4);
  putLE(F, Count < 0 ? Recs.size() : uint64_t(Count), 4);
  for (const Crafted &R : Recs) {
    // Version 1 has no kind byte, so its first record begins with the name length at offset 16,
    // where version 2 has the kind.
    if (Version >= 2)
      putLE(F, R.Kind, 1);
    putLE(F, R.Name.size(), 4);
    F += R.Name;
    putLE(F, R.Encoding, 1);
    putLE(F, R.BlobLen, 8);
    putLE(F, R.StoredLen, 8);
    putLE(F, R.BlobCrc, 4);
    F += R.Stored;
  }
  // The argument is computed before anything is appended, so the checksum covers the header and
  // all records but not itself. It is right even for inconsistent records, which leaves the
  // reader's other checks to find them.
  putLE(F, crcOf(F), 4);
  return F;
}

// Gives each test a folder of its own, so tests can check its exact entries for leftover temporary
// files and can run side by side.
class StateFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A writable array, not a pointer to a literal, because mkdtemp replaces the six X characters
    // in place.
    char Template[] = "/tmp/state_file_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(Template)) << std::strerror(errno);
    Dir = Template;
    Path = Dir + "/state.bin";
  }
  void TearDown() override {
    // The error_code overloads are used so that a folder that is already gone or cannot be listed
    // does not throw out of the clean-up.
    std::error_code EC;
    for (auto &E : std::filesystem::recursive_directory_iterator(Dir, EC))
      if (E.is_directory())
        chmod(E.path().c_str(), 0755);
    // A test that makes the folder read-only may stop at a failed assertion before it restores the
    // mode, and nothing could be removed from the folder then.
    chmod(Dir.c_str(), 0755);
    std::filesystem::remove_all(Dir, EC);
  }

  std::vector<std::string> entries(const std::string &Folder) const {
    std::vector<std::string> Names;
    for (auto &E : std::filesystem::directory_iterator(Folder))
      Names.push_back(E.path().filename().string());
    // Directory iteration has no defined order, so names are sorted before tests compare them with
    // a fixed list.
    std::sort(Names.begin(), Names.end());
    return Names;
  }

  /// Reads Path expecting Damaged; checks the message and that the file was left as it was.
  void expectDamaged(const std::string &Fragment) {
    const std::string Before = slurp(Path);
    // Starts with a record in place, so the check that Out is empty shows that the reader clears
    // it on failure.
    std::vector<StateRecord> Out{{"stale", "stale"}};
    std::string Error;
    EXPECT_EQ(StateLoad::Damaged, ReadStateFile(Path, Out, Error));
    // rfind with start position 0 can match only at the beginning, so this tests that the message
    // starts with the path.
    EXPECT_EQ(0u, Error.rfind(Path + ": ", 0)) << Error;
    // An empty Fragment is found at position 0 of any message; the exhaustive loops use that when
    // only the verdict matters.
    EXPECT_NE(std::string::npos, Error.find(Fragment)) << Error;
    EXPECT_TRUE(Out.empty());
    EXPECT_EQ(Before, slurp(Path)) << "a damaged file must be left byte for byte as it was";
  }

  /// A small valid file with a raw record and a deflated one, for damage tests.
  std::string smallFile() {
    std::vector<StateRecord> Recs{{"PathBreakout", randomBytes(64, 7)},
                                  {"DetailedBreakout", compressibleBytes(3000)}};
    std::string Error;
    EXPECT_TRUE(WriteStateFile(Path, Recs, Error)) << Error;
    std::string F = slurp(Path);
    std::vector<Laid> L = layout(F);
    // Callers depend on these encodings: 64 random bytes do not shrink and stay raw, 3000 bytes of
    // text do. If the writer's choice changed, the damage cases would hit other fields than they
    // name.
    EXPECT_EQ(0, L.at(0).Encoding);
    EXPECT_EQ(1, L.at(1).Encoding);
    return F;
  }

  std::string Dir, Path;
};

TEST_F(StateFileTest, RoundTripsRecordsOfEveryKind) {
  // The odd name and its blob are built with explicit lengths because they contain NUL bytes, at
  // which a plain literal would be cut off.
  const std::vector<StateRecord> Recs{
      {"PathBreakout", "a small blob"},
      {"Empty", ""},
      {"Large", compressibleBytes(5u << 20)},
      {"Random", randomBytes(3u << 20, 1)},  // Sampled, found incompressible.
      {"SmallRandom", randomBytes(1000, 2)}, // Deflated in full, found no smaller.
      {std::string("odd\0name\xff", 9), std::string("\0\1\2", 3)},
      {"", "a page with an empty name"}};
  std::string Error;
  ASSERT_TRUE(WriteStateFile(Path, Recs, Error)) << Error;
  EXPECT_TRUE(Error.empty());
  EXPECT_EQ(std::vector<std::string>{"state.bin"}, entries(Dir)) << "no temporary file is left";

  std::vector<StateRecord> Out;
  ASSERT_EQ(StateLoad::Loaded, ReadStateFile(Path, Out, Error)) << Error;
  EXPECT_TRUE(Error.empty());
  ASSERT_EQ(Recs.size(), Out.size());
  for (size_t I = 0; I < Recs.size(); ++I) {
    EXPECT_EQ(Recs[I].Name, Out[I].Name);
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of blob.
    EXPECT_TRUE(Recs[I].Blob == Out[I].Blob) << "blob of " << Recs[I].Name;
  }

  // The bytes follow the documented layout.
  const std::string F = slurp(Path);
  EXPECT_EQ("BRKSTATE", F.substr(0, 8));
  EXPECT_EQ(2u, getLE(F, 8, 4));
  EXPECT_EQ(Recs.size(), getLE(F, 12, 4));
  // The trailer covers everything before its own four bytes, the header included.
  EXPECT_EQ(crcOf(F.substr(0, F.size() - 4)), getLE(F, F.size() - 4, 4));
  const std::vector<Laid> L = layout(F);
  ASSERT_EQ(Recs.size(), L.size());
  // One entry per record above: only Large is deflated. Short, empty and random blobs stay raw.
  const uint8_t Encodings[] = {0, 0, 1, 0, 0, 0, 0};
  for (size_t I = 0; I < L.size(); ++I) {
    SCOPED_TRACE(Recs[I].Name);
    EXPECT_EQ(Recs[I].Name, L[I].Name);
    EXPECT_EQ(Encodings[I], L[I].Encoding);
    EXPECT_EQ(Recs[I].Blob.size(), L[I].BlobLen);
    EXPECT_EQ(crcOf(Recs[I].Blob), L[I].BlobCrc);
    if (L[I].Encoding == 0) {
      EXPECT_EQ(Recs[I].Blob, F.substr(L[I].StoredOffset, size_t(L[I].StoredLen)));
    }
  }
  EXPECT_LT(L[2].StoredLen, L[2].BlobLen / 4) << "the large text blob deflates well";
}

TEST_F(StateFileTest, KindsKeepPageAndCommandRecordsApartAndVersionOneStillReads) {
  // A page and one of the command's own records may share a name; each kind keeps its own.
  const std::vector<StateRecord> Recs = {{"PathBreakout", "page", breakout::RecordPage},
                                         {"PathBreakout", "host", breakout::RecordHost},
                                         {"Figures", compressibleBytes(3000), breakout::RecordHost}};
  std::string Error;
  ASSERT_TRUE(WriteStateFile(Path, Recs, Error)) << Error;
  std::vector<StateRecord> Out;
  ASSERT_EQ(StateLoad::Loaded, ReadStateFile(Path, Out, Error)) << Error;
  ASSERT_EQ(Recs.size(), Out.size());
  for (size_t I = 0; I < Recs.size(); ++I) {
    EXPECT_EQ(Recs[I].Name, Out[I].Name);
    EXPECT_EQ(Recs[I].Blob, Out[I].Blob);
    EXPECT_EQ(Recs[I].Kind, Out[I].Kind);
  }
  // Both calls are unqualified and found through the record type's namespace. The page of the same
  // name comes first in Out, so a lookup by name alone would return "page" here.
  EXPECT_EQ("host", FindHostRecord(Out, "PathBreakout")->Blob);
  EXPECT_EQ(nullptr, FindHostRecord(Out, "Nothing"));

  // Two records of one kind and name are refused by the writer and by the reader.
  const std::string Before = slurp(Path);
  // The refusal has to come before the existing file is replaced, which the comparison with Before
  // confirms.
  EXPECT_FALSE(WriteStateFile(Path, {{"F", "a", breakout::RecordHost}, {"F", "b", breakout::RecordHost}}, Error));
  EXPECT_NE(std::string::npos, Error.find("two records are named F")) << Error;
  EXPECT_EQ(Before, slurp(Path));
  Crafted A = raw("F", "a"), B = raw("F", "b");
  A.Kind = B.Kind = breakout::RecordHost;
  // Version 2 is passed explicitly, as otherwise the kinds set above would not be written.
  spit(Path, build({A, B}, 2));
  expectDamaged("record F appears twice");

  // A file of version 1, as written before records had kinds: every record is a page's.
  spit(Path, build({raw("PathBreakout", "old"), deflated("DetailedBreakout", "older")}, 1));
  ASSERT_EQ(StateLoad::Loaded, ReadStateFile(Path, Out, Error)) << Error;
  // Out still held the three records of the earlier read, so the count also shows that a load
  // replaces its contents instead of adding to them.
  ASSERT_EQ(2u, Out.size());
  EXPECT_EQ(breakout::RecordPage, Out[0].Kind);
  EXPECT_EQ(breakout::RecordPage, Out[1].Kind);
  EXPECT_EQ("older", Out[1].Blob);
}

TEST_F(StateFileTest, RoundTripsAFileWithoutRecords) {
  std::string Error;
  ASSERT_TRUE(WriteStateFile(Path, {}, Error)) << Error;
  // 8 bytes of magic, 4 of version, 4 of count and 4 of checksum.
  EXPECT_EQ(20u, slurp(Path).size()) << "header and trailer only";
  std::vector<StateRecord> Out{{"stale", "stale"}};
  EXPECT_EQ(StateLoad::Loaded, ReadStateFile(Path, Out, Error)) << Error;
  EXPECT_TRUE(Out.empty());
}

TEST_F(StateFileTest, ReadsFilesOfAnotherConformingWriter) {
  // Deflate at level 9 packs zeros close to its largest ratio; the reader's bound must allow it.
  const std::vector<Crafted> Recs{deflated("Zeros", std::string(8u << 20, '\0')),
                                  deflated("Text", compressibleBytes(100000)), raw("Raw", "plain")};
  // The default version is 1, so these records carry no kind byte.
  spit(Path, build(Recs));
  std::vector<StateRecord> Out;
  std::string Error;
  ASSERT_EQ(StateLoad::Loaded, ReadStateFile(Path, Out, Error)) << Error;
  ASSERT_EQ(3u, Out.size());
  EXPECT_TRUE(Out[0].Blob == std::string(8u << 20, '\0'));
  EXPECT_TRUE(Out[1].Blob == compressibleBytes(100000));
  EXPECT_EQ("plain", Out[2].Blob);
}

TEST_F(StateFileTest, ReplacesTheOldFileAndKeepsItsMode) {
  std::string Error;
  ASSERT_TRUE(WriteStateFile(Path, {{"A", "first"}, {"B", "first"}}, Error)) << Error;
  // A rename brings the new file's own mode with it, so the old mode survives only if the writer
  // carries it over to the temporary file.
  ASSERT_EQ(0, chmod(Path.c_str(), 0600));
  ASSERT_TRUE(WriteStateFile(Path, {{"B", "second"}}, Error)) << Error;
  std::vector<StateRecord> Out;
  ASSERT_EQ(StateLoad::Loaded, ReadStateFile(Path, Out, Error)) << Error;
  // A write replaces the whole set of records and does not merge: A is gone although only B was
  // given.
  ASSERT_EQ(1u, Out.size());
  EXPECT_EQ("B", Out[0].Name);
  EXPECT_EQ("second", Out[0].Blob);
  struct stat St;
  ASSERT_EQ(0, stat(Path.c_str(), &St));
  EXPECT_EQ(0600u, St.st_mode & 0777);
  EXPECT_EQ(std::vector<std::string>{"state.bin"}, entries(Dir));
}

TEST_F(StateFileTest, MissingWhenThereIsNoFile) {
  std::vector<StateRecord> Out{{"stale", "stale"}};
  std::string Error;
  // A missing file is a normal first-run state, kept apart from Damaged: no message is set, but
  // Out is still cleared.
  EXPECT_EQ(StateLoad::Missing, ReadStateFile(Dir + "/none.bin", Out, Error));
  EXPECT_TRUE(Out.empty());
  EXPECT_TRUE(Error.empty());
}

TEST_F(StateFileTest, TruncatedFilesAreDamaged) {
  const std::string F = smallFile();
  const std::vector<Laid> L = layout(F);
  const size_t Second = L[1].Offset;
  // The cuts fall in each field in turn. Second + 2 leaves the kind and one byte of the name
  // length; Second + 10 leaves 5 of the 16 name bytes; the next one adds the full name and 5 of
  // the 21 bytes after it. Once the name is readable, messages use it instead of the record's
  // number.
  const struct {
    size_t Cut;
    std::string Fragment;
  } Cases[] = {
      {0, "empty file, not a breakout state file"},
      {5, "truncated in the header"},
      {12, "truncated in the header"},
      {16, "truncated: the header announces 2 records but only 0 bytes follow it"},
      {L[0].StoredOffset + 30, "truncated in the record of page PathBreakout"},
      {Second + 2, "truncated in record 2"},
      {Second + 10, "truncated in record 2 (its name)"},
      {Second + 1 + 4 + 16 + 5, "truncated in the record of page DetailedBreakout"},
      {L[1].StoredOffset + size_t(L[1].StoredLen) / 2,
       "truncated in the record of page DetailedBreakout"},
      {F.size() - 2, "truncated in the trailer"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE("cut at " + std::to_string(C.Cut));
    spit(Path, F.substr(0, C.Cut));
    expectDamaged(C.Fragment);
  }
  // Tries every proper prefix of the file, so no cut can pass as a shorter valid file. Only the
  // verdict is checked here.
  for (size_t Cut = 0; Cut < F.size(); ++Cut) {
    SCOPED_TRACE("cut at " + std::to_string(Cut));
    spit(Path, F.substr(0, Cut));
    expectDamaged("");
  }
}

TEST_F(StateFileTest, AFlippedByteAnywhereIsDamage) {
  const std::string F = smallFile();
  const std::vector<Laid> L = layout(F);
  // Flipping all bits turns the 2 of the version and of the count into 253, and a 0 into 255. The
  // expected texts also fix the order of checks: a bad field or blob is named on its own, and the
  // checksum of the whole file reports what remains, such as a changed name.
  const struct {
    size_t Offset;
    std::string Fragment;
  } Cases[] = {
      {0, "not a breakout state file"},
      {8, "format version 253 is not one this program reads (it reads versions 1 to 2)"},
      {12, "truncated: the header announces 253 records"},
      {L[0].Offset, "unknown record kind 255 in record 1"},
      {L[0].Offset + 5, "checksum mismatch, the file is damaged"}, // In the name.
      {L[0].StoredOffset - 21, "unknown encoding 255 in the record of page PathBreakout"},
      {L[0].StoredOffset + 30, "checksum mismatch in the blob of page PathBreakout"},
      {L[1].StoredOffset + size_t(L[1].StoredLen) / 2, "page DetailedBreakout"},
      {F.size() - 1, "checksum mismatch, the file is damaged"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE("byte " + std::to_string(C.Offset));
    std::string G = F;
    G[C.Offset] = char(G[C.Offset] ^ 0xff);
    spit(Path, G);
    expectDamaged(C.Fragment);
  }
  for (size_t Offset = 0; Offset < F.size(); ++Offset) {
    SCOPED_TRACE("byte " + std::to_string(Offset));
    std::string G = F;
    // A single changed bit gives other values than the full flip above, for instance 16 for a kind
    // of 0, and each byte of the file gets its turn.
    G[Offset] = char(G[Offset] ^ 0x10);
    spit(Path, G);
    expectDamaged("");
  }
}

TEST_F(StateFileTest, FilesThatAreNotOursAreDamaged) {
  // The magic is judged before the header's length: 8 foreign bytes are called foreign although a
  // header needs 16, while "BRK", a beginning of the magic, counts as truncated.
  const struct {
    std::string Content;
    std::string Fragment;
  } Cases[] = {
      {"127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 2326\n",
       "not a breakout state file"},
      {std::string("\x1f\x8b\x08\0\0\0\0\0", 8), "not a breakout state file"},
      {"BRK", "truncated in the header"},
      {"BRKSTATX\1\0\0\0\0\0\0\0", "not a breakout state file"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Content);
    spit(Path, C.Content);
    expectDamaged(C.Fragment);
  }

  std::vector<StateRecord> Out;
  std::string Error;
  // A folder exists, so it must not be reported as Missing.
  ASSERT_EQ(0, mkdir((Dir + "/folder").c_str(), 0755));
  EXPECT_EQ(StateLoad::Damaged, ReadStateFile(Dir + "/folder", Out, Error));
  EXPECT_EQ(Dir + "/folder: not a regular file", Error);
}

TEST_F(StateFileTest, TrailingBytesAndOtherVersionsAreDamaged) {
  const std::string F = smallFile();
  spit(Path, F + "x");
  expectDamaged("1 unexpected byte after the last record");
  // The first copy is read as a complete file, and the whole second copy counts as trailing bytes.
  spit(Path, F + F);
  expectDamaged(std::to_string(F.size()) + " unexpected bytes after the last record");

  // The file is otherwise well formed and its checksum matches, so the version number alone must
  // cause the refusal.
  spit(Path, build({raw("PathBreakout", "blob")}, 3));
  expectDamaged("format version 3 is not one this program reads (it reads versions 1 to 2)");
  spit(Path, build({}, 0));
  expectDamaged("format version 0 is not one");
}

TEST_F(StateFileTest, LengthsAndContentsAreCheckedBeforeTrust) {
  const std::string Text = compressibleBytes(5000);
  // Each record below is changed in one respect, and build then adds a correct trailer, so the
  // checksum of the whole file cannot be what catches it.
  Crafted Huge = deflated("P", Text);
  Huge.BlobLen = uint64_t(1) << 40; // Far more than a few hundred stored bytes can inflate to.
  Crafted LongRaw = raw("P", "abc");
  // Both lengths are raised together, so they still agree as a raw record requires and only the
  // comparison with the bytes left in the file can fail.
  LongRaw.BlobLen = LongRaw.StoredLen = uint64_t(1) << 60;
  Crafted Mismatch = raw("P", "abc");
  Mismatch.BlobLen = 2;
  Crafted Short = deflated("P", Text);
  // Text has 5000 bytes, so this states 5100 and the stream ends too early; Long states 4900 and
  // the stream yields too much.
  Short.BlobLen = Text.size() + 100;
  Crafted Long = deflated("P", Text);
  Long.BlobLen = Text.size() - 100;
  Crafted Stray = deflated("P", Text);
  Stray.Stored += "junk";
  // The stored length counts the extra bytes, so the record boundaries stay right and the stray
  // bytes show up only once the zlib stream has ended.
  Stray.StoredLen += 4;
  Crafted Garbled = deflated("P", Text);
  // Starts at offset 2 to leave the two-byte zlib header intact, so the failure comes from the
  // compressed data behind it.
  Garbled.Stored.replace(2, 8, "\xff\xff\xff\xff\xff\xff\xff\xff");
  Crafted BadCrc = deflated("P", Text);
  // The blob still inflates to its right length, so only the comparison of checksums can notice
  // this.
  BadCrc.BlobCrc ^= 1;
  Crafted NameTooLong = raw("P", "abc");
  std::string NameTooLongFile = build({NameTooLong});
  // These are the four bytes of the name length in a version 1 file, now 4294967295. They are
  // changed after the trailer was computed, so the expected message also shows that lengths are
  // checked before the checksum of the file.
  NameTooLongFile[16] = NameTooLongFile[17] = NameTooLongFile[18] = NameTooLongFile[19] = '\xff';

  const struct {
    std::string File;
    std::string Fragment;
  } Cases[] = {
      {build({}, 1, 0xffffffff), "the header announces 4294967295 records but only 4 bytes"},
      {NameTooLongFile, "truncated in record 1 (its name)"},
      {build({Huge}), "claims a blob of 1099511627776 bytes, more than its"},
      {build({LongRaw}), "truncated in the record of page P"},
      {build({Mismatch}), "the record of page P stores 3 bytes for a raw blob of 2 bytes"},
      {build({Short}), "the blob in the record of page P does not inflate to its stated 5100"},
      {build({Long}), "the blob in the record of page P inflates to more than its stated 4900"},
      {build({Stray}), "the record of page P has 4 stray bytes after its compressed blob"},
      {build({Garbled}), "the compressed blob in the record of page P is damaged ("},
      {build({BadCrc}), "checksum mismatch in the blob of page P"},
      {build({raw("DetailedBreakout", "a"), raw("DetailedBreakout", "b")}),
       "page DetailedBreakout appears twice"},
      {build({raw(std::string("bad\x01\xfe", 5), "a"), raw(std::string("bad\x01\xfe", 5), "b")}),
       "page bad\\x01\\xFE appears twice"},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Fragment);
    spit(Path, C.File);
    expectDamaged(C.Fragment);
  }
}

TEST_F(StateFileTest, RefusesRecordsItCouldNotReadBack) {
  std::string Error;
  EXPECT_FALSE(WriteStateFile(Path, {{"PathBreakout", "a"}, {"PathBreakout", "b"}}, Error));
  EXPECT_EQ(Path + ": two records are named PathBreakout", Error);
  // The check for duplicates runs before the temporary file is created.
  EXPECT_TRUE(entries(Dir).empty()) << "nothing is created";
}

/// Checks a failed write: false, a message naming the file, and no trace in the folder.
void expectFailedWrite(const std::string &Path, const std::string &Folder,
                       const std::vector<std::string> &EntriesBefore, bool Ok,
                       const std::string &Error, const std::string &Fragment) {
  EXPECT_FALSE(Ok);
  // The message must begin with the path of the state file, even where the step that failed
  // concerned the temporary one.
  EXPECT_EQ(0u, Error.rfind(Path + ": ", 0)) << Error;
  EXPECT_NE(std::string::npos, Error.find(Fragment)) << Error;
  // Folder is passed separately because it need not be the parent of Path: for a path in a missing
  // folder, its existing grandparent is listed. EntriesBefore has to be sorted, as After is.
  std::vector<std::string> After;
  std::error_code EC;
  for (auto &E : std::filesystem::directory_iterator(Folder, EC))
    After.push_back(E.path().filename().string());
  std::sort(After.begin(), After.end());
  EXPECT_EQ(EntriesBefore, After) << "no temporary file may be left behind";
}

TEST_F(StateFileTest, AFolderThatCannotBeWrittenLeavesTheOldFile) {
  const std::vector<StateRecord> New{{"PathBreakout", compressibleBytes(100000)}};
  std::string Error;
  if (geteuid() == 0) {
    // Root writes into read-only folders anyway; a folder that does not exist fails for all.
    const std::string Gone = Dir + "/no-such-folder/state.bin";
    bool Ok = WriteStateFile(Gone, New, Error);
    expectFailedWrite(Gone, Dir, {}, Ok, Error,
                      "cannot create a temporary file: No such file or directory");
    return;
  }
  ASSERT_TRUE(WriteStateFile(Path, {{"PathBreakout", "old"}}, Error)) << Error;
  const std::string Before = slurp(Path);
  // Mode 0555 still allows listing and reading, so the checks work, but no temporary file can be
  // created. The mode of the state file itself would not matter, since the writer replaces it by a
  // rename.
  ASSERT_EQ(0, chmod(Dir.c_str(), 0555));
  bool Ok = WriteStateFile(Path, New, Error);
  chmod(Dir.c_str(), 0755);
  expectFailedWrite(Path, Dir, {"state.bin"}, Ok, Error, "Permission denied");
  EXPECT_EQ(Before, slurp(Path));
}

/// Caps the size of the files this process writes while it lives (a write past the cap fails
/// with EFBIG, SIGXFSZ ignored), and puts the old cap and handler back after.
struct FileSizeLimit {
  // The limit holds for the whole process, other threads included, so an instance should live only
  // around the write under test.
  explicit FileSizeLimit(rlim_t Bytes) {
    if (getrlimit(RLIMIT_FSIZE, &Saved) != 0)
      return;
    struct rlimit Small = Saved;
    // Only the soft limit is lowered. The hard one stays, which lets a process without privileges
    // raise the soft limit again in the destructor.
    Small.rlim_cur = Bytes;
    // Has to come before the limit is set: the default action of SIGXFSZ ends the process, while
    // an ignored signal lets write return EFBIG.
    OldHandler = std::signal(SIGXFSZ, SIG_IGN);
    Set = setrlimit(RLIMIT_FSIZE, &Small) == 0;
  }
  ~FileSizeLimit() {
    // The limit is lifted before the handler comes back, so no write can meet the old handler with
    // the small limit still in force.
    if (Set)
      setrlimit(RLIMIT_FSIZE, &Saved);
    if (OldHandler != SIG_ERR)
      std::signal(SIGXFSZ, OldHandler);
  }
  // Stays false if either limit call fails. Tests assert it, as without the limit the write would
  // succeed and prove nothing.
  bool Set = false;
  // Filled by getrlimit and read by the destructor only if Set is true.
  struct rlimit Saved;
  // SIG_ERR stands for no handler to put back: either signal was never reached or it failed.
  void (*OldHandler)(int) = SIG_ERR;
};

TEST_F(StateFileTest, AShortWriteLeavesTheOldFile) {
  std::string Error;
  ASSERT_TRUE(WriteStateFile(Path, {{"PathBreakout", "old"}}, Error)) << Error;
  const std::string Before = slurp(Path);
  // A file size limit makes write(2) fail part way, as a full disk would, even for root.
  bool Ok;
  {
    // 65536 bytes, far below the 1 MiB of random data that has to be stored raw. The inner block
    // ends the limit before the checks run.
    FileSizeLimit Limit(64 << 10);
    ASSERT_TRUE(Limit.Set);
    Ok = WriteStateFile(Path, {{"Random", randomBytes(1u << 20, 3)}}, Error);
  }
  expectFailedWrite(Path, Dir, {"state.bin"}, Ok, Error,
                    "cannot write the temporary file " + Dir + "/.state.bin.breakout-tmp.");
  // The system's reason has to be that of the failed write, not of a later clean-up call that may
  // have changed errno.
  EXPECT_NE(std::string::npos, Error.find(std::string(": ") + std::strerror(EFBIG))) << Error;
  EXPECT_EQ(Before, slurp(Path));
}

/// Builds the file of \p Records at \p Path with every page record streamed in pieces of random
/// sizes (seed \p Seed), as a run saves its pages, and the rest added whole, deflating on
/// \p Threads threads.
bool buildStreamed(const std::string &Path, const std::vector<StateRecord> &Records,
                   unsigned Seed, std::string &Error, unsigned Threads = 1) {
  std::mt19937 G(Seed);
  breakout::StateFileBuilder B(Threads);
  // Begin gets the full list of records before any data; the loop then supplies them in the same
  // order.
  bool Ok = B.Begin(Path, Records);
  for (const StateRecord &R : Records) {
    if (!Ok)
      break;
    if (R.Kind != breakout::RecordPage) {
      Ok = B.Add(R);
      continue;
    }
    Ok = B.BeginStreamed(R);
    // An empty blob feeds nothing and goes straight from BeginStreamed to EndStreamed.
    for (size_t At = 0; Ok && At < R.Blob.size();) {
      // One draw picks the range, 1 to 300 bytes or 1 to 5 MiB, and another the size within it, so
      // pieces both split a block many times and span several. The minimum trims the last piece to
      // what is left.
      const size_t N = std::min<size_t>(R.Blob.size() - At, 1 + G() % (G() % 2 ? 300 : 5u << 20));
      B.Feed(R.Blob.data() + At, N);
      At += N;
    }
    if (Ok) {
      // Three outcomes: Failed stops the build, Deflated means the record is finished, and
      // anything else means the streamed bytes were not kept, so the record has to be added again
      // from its whole blob.
      auto End = B.EndStreamed(R);
      Ok = End != breakout::StateFileBuilder::StreamEnd::Failed &&
           (End == breakout::StateFileBuilder::StreamEnd::Deflated || B.Add(R));
    }
  }
  breakout::StagedStateFile Staged;
  // The file appears at Path only through the commit. After a failure in an earlier step neither
  // Finish nor the commit runs.
  Ok = Ok && B.Finish(Staged) && breakout::CommitStateFile(Staged, Error);
  if (!Ok && Error.empty())
    Error = B.Error();
  return Ok;
}

TEST_F(StateFileTest, StreamedRecordsGiveTheFileOfWholeOnes) {
  // Deflated as they come, in pieces of any size and on any number of threads, the records give
  // the bytes of the file written from whole blobs: large and small blobs that deflate, blobs
  // that do not (taken back and written as they are), empty ones, and records of the command
  // among them, some of them large.
  const std::vector<StateRecord> Records = {
      {"PathBreakout", compressibleBytes(9u << 20)},
      {"Small", compressibleBytes(100)},
      {"Empty", ""},
      {"Random", randomBytes(3u << 20, 5)},
      {"Tiny", "x"},
      {"Positions", compressibleBytes(5000), breakout::RecordHost},
      {"Figures", compressibleBytes((3u << 20) + 5), breakout::RecordHost},
      {"DetailedBreakout", compressibleBytes(1u << 20) + randomBytes(1u << 20, 9)},
  };
  std::string Error;
  ASSERT_TRUE(WriteStateFile(Path, Records, Error)) << Error;
  // Taken before the loop, because the streamed builds write to the same path.
  const std::string Want = slurp(Path);
  // Six builds: the thread count changes the order in which work completes, the seed changes where
  // the pieces are split, and neither may show in the bytes.
  for (unsigned Threads : {1u, 2u, 8u})
    for (unsigned Seed = 1; Seed <= 2; ++Seed) {
      ASSERT_TRUE(buildStreamed(Path, Records, Seed, Error, Threads)) << Error;
      ASSERT_TRUE(slurp(Path) == Want) << Threads << " threads, seed " << Seed;
    }
  std::vector<StateRecord> Back;
  ASSERT_EQ(ReadStateFile(Path, Back, Error), StateLoad::Loaded) << Error;
  ASSERT_EQ(Back.size(), Records.size());
  for (size_t I = 0; I < Records.size(); ++I)
    EXPECT_TRUE(Back[I].Blob == Records[I].Blob) << Records[I].Name;
  // One entry per record above. The last blob is half random, yet its text half shrinks enough for
  // the whole to be deflated.
  const uint8_t Encodings[] = {1, 1, 0, 0, 0, 1, 1, 1};
  const std::vector<Laid> L = layout(Want);
  for (size_t I = 0; I < L.size(); ++I)
    EXPECT_EQ(L[I].Encoding, Encodings[I]) << Records[I].Name;
}

TEST_F(StateFileTest, ADeflatedRecordOfManyBlocksIsOneZlibStream) {
  // Records about the edges of the 1 MiB blocks that are deflated apart: each record's stored
  // bytes are one zlib stream that zlib's own inflate reads back whole, with nothing after it.
  const size_t MiB = size_t(1) << 20;
  std::vector<StateRecord> Records;
  // The sizes are one byte below, exactly at and one byte above a block, and three blocks with a
  // tail of 4097 bytes.
  for (size_t Size : {MiB - 1, MiB, MiB + 1, 3 * MiB + 4097})
    Records.push_back({"page" + std::to_string(Size), compressibleBytes(Size)});
  // Text that comes back across a block's edge, within the window, and random bytes between.
  const std::string Run = compressibleBytes(20000) + randomBytes(5000, 3);
  std::string Mixed;
  // Stops after 168 runs at 4200000 bytes, which is four full blocks and a fifth of 5696 bytes.
  while (Mixed.size() < 4 * MiB)
    Mixed += Run;
  Records.push_back({"mixed", Mixed});
  std::string Error;
  ASSERT_TRUE(buildStreamed(Path, Records, 4, Error, 8)) << Error;
  const std::string F = slurp(Path);
  const std::vector<Laid> L = layout(F);
  ASSERT_EQ(L.size(), Records.size());
  for (size_t I = 0; I < L.size(); ++I) {
    SCOPED_TRACE(Records[I].Name);
    ASSERT_EQ(L[I].Encoding, 1);
    const std::string Stored = F.substr(L[I].StoredOffset, size_t(L[I].StoredLen));
    // Zeroed because inflateInit reads the allocator fields and the input pointer; null allocators
    // select zlib's own.
    z_stream Z{};
    ASSERT_EQ(inflateInit(&Z), Z_OK);
    // One byte more than expected, so a stream that yields too much changes total_out and fails
    // the comparison instead of being cut to the right size.
    std::string Out(Records[I].Blob.size() + 1, '\0');
    Z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(Stored.data()));
    Z.avail_in = uInt(Stored.size());
    Z.next_out = reinterpret_cast<Bytef *>(&Out[0]);
    Z.avail_out = uInt(Out.size());
    // All input is given in one call, so Z_STREAM_END means the final block was reached and zlib's
    // own checksum over the output matched. Blocks joined as separate streams would end after the
    // first one.
    EXPECT_EQ(inflate(&Z, Z_FINISH), Z_STREAM_END);
    // Anything left over would be bytes after the end of the stream.
    EXPECT_EQ(Z.avail_in, 0u);
    Out.resize(Z.total_out);
    inflateEnd(&Z);
    EXPECT_TRUE(Out == Records[I].Blob);
  }
  std::vector<StateRecord> Back;
  ASSERT_EQ(ReadStateFile(Path, Back, Error), StateLoad::Loaded) << Error;
  ASSERT_EQ(Back.size(), Records.size());
  EXPECT_TRUE(Back.back().Blob == Mixed);
}

TEST_F(StateFileTest, AStreamedRecordThatCannotBeWrittenLeavesTheOldFile) {
  std::string Error;
  ASSERT_TRUE(WriteStateFile(Path, {{"PathBreakout", "old"}}, Error)) << Error;
  const std::string Before = slurp(Path);
  // Bytes that do not deflate, and text that does, past the limit on one thread and on eight.
  for (unsigned Threads : {1u, 8u})
    for (bool Random : {true, false}) {
      SCOPED_TRACE(std::to_string(Threads) + (Random ? " threads, random" : " threads, text"));
      // The text is twice as long because it shrinks: even deflated it has to exceed the 65536
      // bytes allowed.
      const std::string Blob = Random ? randomBytes(4u << 20, 3) : compressibleBytes(8u << 20);
      bool Ok;
      {
        FileSizeLimit Limit(64 << 10);
        ASSERT_TRUE(Limit.Set);
        Ok = buildStreamed(Path, {{"Big", Blob}}, 1, Error, Threads);
      }
      expectFailedWrite(Path, Dir, {"state.bin"}, Ok, Error,
                        "cannot write the temporary file " + Dir + "/.state.bin.breakout-tmp.");
      EXPECT_EQ(Before, slurp(Path));
    }
}

TEST_F(StateFileTest, AFailedRenameLeavesNoTemporaryFile) {
  // A file cannot be renamed over a folder, so everything succeeds up to the last step, when the
  // complete temporary file already exists and has to be removed.
  ASSERT_EQ(0, mkdir(Path.c_str(), 0755)); // A folder where the file should go.
  std::string Error;
  bool Ok = WriteStateFile(Path, {{"PathBreakout", "new"}}, Error);
  expectFailedWrite(Path, Dir, {"state.bin"}, Ok, Error, "cannot rename");
  EXPECT_TRUE(std::filesystem::is_directory(Path));
}

TEST_F(StateFileTest, AStagedFileReplacesTheOldOneOnlyWhenCommitted) {
  std::string Error;
  ASSERT_TRUE(WriteStateFile(Path, {{"PathBreakout", "old"}}, Error)) << Error;
  const std::string Old = slurp(Path);
  const std::vector<StateRecord> New = {{"PathBreakout", compressibleBytes(3u << 20)},
                                        {"DetailedBreakout", "new"}};
  // Declared outside the block, since the name is needed after the staged file has been destroyed.
  std::string Temp;
  {
    // Staged, then dropped: the old file stays and the temporary file goes.
    breakout::StagedStateFile Staged;
    ASSERT_TRUE(breakout::StageStateFile(Path, New, Staged, Error)) << Error;
    EXPECT_TRUE(Staged.Ready());
    Temp = Staged.TempPath();
    // The temporary file sits in the same folder as its target, which keeps the rename within one
    // file system.
    EXPECT_EQ(0u, Temp.rfind(Dir + "/.state.bin.breakout-tmp.", 0)) << Temp;
    EXPECT_TRUE(std::filesystem::exists(Temp));
    EXPECT_EQ(slurp(Path), Old);
  }
  EXPECT_FALSE(std::filesystem::exists(Temp));
  EXPECT_EQ(slurp(Path), Old);

  // Staged and committed: the same file as one WriteStateFile makes.
  breakout::StagedStateFile Staged;
  ASSERT_TRUE(breakout::StageStateFile(Path, New, Staged, Error)) << Error;
  ASSERT_TRUE(breakout::CommitStateFile(Staged, Error)) << Error;
  // A committed file is no longer staged, so its destructor has nothing to remove and a second
  // commit would have nothing to do.
  EXPECT_FALSE(Staged.Ready());
  EXPECT_EQ(entries(Dir), std::vector<std::string>{"state.bin"});
  const std::string Committed = slurp(Path);
  ASSERT_TRUE(WriteStateFile(Path, New, Error)) << Error;
  // The same records give the same bytes on each write, so files can be compared directly.
  EXPECT_EQ(slurp(Path), Committed);
  std::vector<StateRecord> Back;
  ASSERT_EQ(ReadStateFile(Path, Back, Error), StateLoad::Loaded) << Error;
  ASSERT_EQ(Back.size(), 2u);
  EXPECT_EQ(Back[0].Blob, New[0].Blob);

  // Nothing staged: nothing to commit.
  breakout::StagedStateFile None;
  // A default-constructed staged file has no temporary file behind it, and committing it is an
  // error with a message, not a silent success.
  EXPECT_FALSE(breakout::CommitStateFile(None, Error));
  EXPECT_FALSE(Error.empty());
}

} // namespace
