// Tests of reading a state file while passing over records: those skipped are never inflated
// nor kept, yet every byte of them is still checked by the file's checksum.
#include "state/StateFile.h"
#include "RecordBlobs.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using breakout::ReadStateFile;
using breakout::RecordHost;
using breakout::RecordPage;
using breakout::StateLoad;
using breakout::StateRecord;

class StateSkip : public FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    // A deflated record and a raw one among those passed over, either side of the kept ones.
    Records = {{"PathBreakout", Compressible(5000), RecordPage},
               {"DetailedBreakout", Compressible(3 << 20), RecordPage},
               {"Figures", "figures", RecordHost},
               {"DetailedBreakout", Random(70000, 5), RecordHost},
               {"Other", Random(3000, 5), RecordPage}};
    std::string Error;
    ASSERT_TRUE(breakout::WriteStateFile(P("s.state"), Records, Error)) << Error;
  }
  std::vector<StateRecord> Records;
};

TEST_F(StateSkip, KeepsTheOthersInOrderAsAWholeReadGivesThem) {
  struct Case {
    const char *What;
    breakout::RecordSkip Skip;
    std::vector<size_t> Kept; ///< Indexes into Records.
  } Cases[] = {
      {"none", nullptr, {0, 1, 2, 3, 4}},
      {"the detailed page's",
       [](uint8_t K, const std::string &N) { return K == RecordPage && N == "DetailedBreakout"; },
       {0, 2, 3, 4}},
      {"every one", [](uint8_t, const std::string &) { return true; }, {}},
      {"the raw ones of both kinds",
       [](uint8_t, const std::string &N) { return N == "Other" || N == "DetailedBreakout"; },
       {0, 2}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    std::vector<StateRecord> Got;
    std::string Error;
    ASSERT_EQ(ReadStateFile(P("s.state"), Got, Error, C.Skip), StateLoad::Loaded) << Error;
    ASSERT_EQ(Got.size(), C.Kept.size());
    for (size_t I = 0; I < Got.size(); ++I) {
      EXPECT_EQ(Got[I].Name, Records[C.Kept[I]].Name);
      EXPECT_EQ(Got[I].Kind, Records[C.Kept[I]].Kind);
      EXPECT_TRUE(Got[I].Blob == Records[C.Kept[I]].Blob);
    }
  }
}

TEST_F(StateSkip, ADamagedByteOfARecordPassedOverIsStillDamage) {
  const std::string Bytes = Slurp(P("s.state"));
  auto SkipDetailed = [](uint8_t K, const std::string &N) {
    return K == RecordPage && N == "DetailedBreakout";
  };
  // Bytes inside the skipped (deflated) record's stored bytes, and the file cut inside them.
  const size_t At = Bytes.find("DetailedBreakout") + 16 + 21;
  for (size_t Off : {size_t(0), size_t(100), size_t(4000)}) {
    std::string Damaged = Bytes;
    Damaged[At + Off] ^= 0x20;
    Spit(P("d.state"), Damaged);
    std::vector<StateRecord> Got;
    std::string Error;
    EXPECT_EQ(ReadStateFile(P("d.state"), Got, Error, SkipDetailed), StateLoad::Damaged);
    EXPECT_EQ(Error, P("d.state") + ": checksum mismatch, the file is damaged");
    EXPECT_TRUE(Got.empty());
  }
  Spit(P("cut.state"), Bytes.substr(0, At + 500));
  std::vector<StateRecord> Got;
  std::string Error;
  EXPECT_EQ(ReadStateFile(P("cut.state"), Got, Error, SkipDetailed), StateLoad::Damaged);
  EXPECT_EQ(Error, P("cut.state") + ": truncated in the record of page DetailedBreakout");
}

} // namespace
