// Tests of one record of a state file read as a stream: the blob comes in pieces, exactly as a
// whole read gives it, and damage anywhere in the file is seen by the time the blob has come.
#include "state/StateFile.h"
#include "RecordBlobs.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using breakout::RecordHost;
using breakout::RecordPage;
using breakout::StateLoad;
using breakout::StateRecord;
using breakout::StateRecordStream;

/// Reads the record \p Name of \p Path through a stream, \p Piece bytes at a time; false with
/// \p Error when Open or a Read fails.
bool Stream(const std::string &Path, const std::string &Name, size_t Piece, std::string &Blob,
            bool &Found, std::string &Error) {
  StateRecordStream S;
  Blob.clear();
  if (S.Open(Path, RecordPage, Name, Found, Error) != StateLoad::Loaded)
    return false;
  if (!Found)
    return true;
  std::vector<char> Buf(Piece);
  for (;;) {
    size_t Got = 0;
    if (!S.Read(Buf.data(), Buf.size(), Got, Error))
      return false;
    if (Got == 0)
      return Blob.size() == S.Length();
    Blob.append(Buf.data(), Got);
  }
}

class RecordStream : public FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    // The streamed record deflated (3 MiB: several blocks) or raw, with records either side.
    Records = {{"PathBreakout", Compressible(5000), RecordPage},
               {"DetailedBreakout", Compressible(3 << 20), RecordPage},
               {"Raw", Random(70000, 7), RecordPage},
               {"HostFigures", Random(3000, 7), RecordHost}};
    std::string Error;
    ASSERT_TRUE(breakout::WriteStateFile(P("s.state"), Records, Error)) << Error;
  }
  std::vector<StateRecord> Records;
};

TEST_F(RecordStream, GivesTheBlobAWholeReadGivesInPiecesOfAnySize) {
  struct Case {
    const char *Name;
    size_t Piece;
    bool Found;
    const std::string *Blob;
  } Cases[] = {
      {"DetailedBreakout", 1 << 20, true, &Records[1].Blob},
      {"DetailedBreakout", 4093, true, &Records[1].Blob},
      {"DetailedBreakout", 1, true, &Records[1].Blob},
      {"Raw", 1000, true, &Records[2].Blob},
      {"PathBreakout", 1 << 16, true, &Records[0].Blob},
      // A page's name that only the command's own record has, and no record at all.
      {"HostFigures", 100, false, nullptr},
      {"Missing", 100, false, nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + " by " + std::to_string(C.Piece));
    std::string Blob, Error;
    bool Found = !C.Found;
    ASSERT_TRUE(Stream(P("s.state"), C.Name, C.Piece, Blob, Found, Error)) << Error;
    EXPECT_EQ(Found, C.Found);
    if (C.Blob) {
      EXPECT_TRUE(Blob == *C.Blob) << Blob.size() << " bytes";
    }
  }
  std::string Blob, Error;
  bool Found = true;
  EXPECT_EQ(StateRecordStream().Open(P("none.state"), RecordPage, "Raw", Found, Error),
            StateLoad::Missing);
}

TEST_F(RecordStream, DamageAnywhereInTheFileIsSeenByTheTimeTheBlobHasCome) {
  // A flipped byte before, in and after the streamed record, and the file cut short: each is
  // refused by Open or by a Read, as a whole read refuses it; never a blob given whole.
  const std::string Good = Slurp(P("s.state"));
  std::vector<size_t> At;
  for (size_t I = 0; I < Good.size(); I += Good.size() / 61)
    At.push_back(I);
  At.push_back(Good.size() - 1);
  for (size_t Pos : At) {
    SCOPED_TRACE("byte " + std::to_string(Pos));
    std::string Bad = Good;
    Bad[Pos] ^= 0x10;
    Spit(P("bad.state"), Bad);
    std::vector<StateRecord> Whole;
    std::string WholeError, Blob, Error;
    ASSERT_EQ(breakout::ReadStateFile(P("bad.state"), Whole, WholeError), StateLoad::Damaged);
    bool Found = false;
    EXPECT_FALSE(Stream(P("bad.state"), "DetailedBreakout", 1 << 16, Blob, Found, Error));
    EXPECT_EQ(Error.rfind(P("bad.state") + ": ", 0), 0u) << Error;
  }
  for (size_t Cut : {Good.size() - 1, Good.size() - 3000, Good.size() / 2, size_t(40)}) {
    SCOPED_TRACE("cut at " + std::to_string(Cut));
    Spit(P("cut.state"), Good.substr(0, Cut));
    std::string Blob, Error;
    bool Found = false;
    EXPECT_FALSE(Stream(P("cut.state"), "DetailedBreakout", 1 << 16, Blob, Found, Error));
    EXPECT_NE(Error.find("truncated"), std::string::npos) << Error;
  }
}

} // namespace
