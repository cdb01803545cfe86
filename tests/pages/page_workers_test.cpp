// Tests of the pages' threads: when a run may share the pages' work, the plain bytes an access
// travels in, how the parsing threads share a batch out, and the records of the threads joined
// into the run's pages as one page shown every access would hold them.
#include "pages/PageWorkers.h"

#include "pages/ClientShard.h"
#include "LogFeed.h"
#include "run/Options.h"
#include "pages/Pages.h"
#include "read/TextPool.h"

#include "PagePlugin.h"
#include "Plugin.h"
#include "Serialize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using breakout::AccessBatch;
using breakout::AccessFields;
using breakout::Config;
using breakout::LogLine;
using breakout::PageSet;
using breakout::PageWorkers;
using breakout::SharedBatch;
using breakout::WorkerPlan;

/// A page the host knows nothing about: it counts accesses, and like the base it takes in no
/// other instance's records.
class FakeCounter : public PluginTemplate<PagePlugin, FakeCounter> {
public:
  explicit FakeCounter(int &CE) { CE = 0; }
  static char *GetPluginName() {
    static char Name[] = "FakeCounter";
    return Name;
  }
  static unsigned GetCurrentVersion() { return 1; }
  void LoadState(Serialize &) override {}
  void SaveState(Serialize &O) override { O << Seen; }
  void ResetState() override { Seen = 0; }
  void ProcessAccess(AccessFormatPlugin &) override { ++Seen; }
  void OutputHTML(ostream &, VarTable &) override {}
  void GetFullName(VarTable &, String &Out, int) override { Out = String("FakeCounter"); }
  int Seen = 0;
};
PluginInit<FakeCounter> RegisterFake;

Config ConfigOf(unsigned Jobs, std::vector<std::string> Pages,
                std::vector<breakout::PageSetting> Settings = {}) {
  Config C;
  C.Jobs = Jobs;
  C.Pages = std::move(Pages);
  C.Settings = std::move(Settings);
  C.Inputs = {"-"};
  return C;
}

PageSet Made(const Config &Cfg) {
  PageSet Pages;
  std::string Error;
  EXPECT_TRUE(breakout::MakePages(Cfg, "the module", Pages, Error)) << Error;
  return Pages;
}

TEST(PageWorkersPlan, WhenThePagesCanShareTheirWork) {
  const std::vector<std::string> Both = {"PathBreakout", "DetailedBreakout"};
  struct Case {
    const char *What;
    Config Cfg;
    unsigned Workers;
    const char *WhyHas; ///< A part of Why, with one thread although more were asked for.
  };
  const Case Cases[] = {
      {"one thread asked for", ConfigOf(1, Both), 1, ""},
      {"both pages", ConfigOf(4, Both), 4, ""},
      {"the path page alone: any share adds up", ConfigOf(3, {"PathBreakout"}), 3, ""},
      {"the detailed page alone", ConfigOf(8, {"detailedbreakout"}), 8, ""},
      // No setting moves the detailed page's key off the client host: the listings' settings
      // and any others leave the share as it is.
      {"settings of the listing",
       ConfigOf(5, Both,
                {{"", "Mode", "flat", "Mode=flat"},
                 {"DetailedBreakout", "ShowReferrer", "no", "DetailedBreakout.ShowReferrer=no"},
                 {"DetailedBreakout", "DominateKey", "5", "DetailedBreakout.DominateKey=5"}}),
       5, ""},
      {"a page the host does not know", ConfigOf(4, {"PathBreakout", "FakeCounter"}), 1,
       "FakeCounter"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    PageSet Pages = Made(C.Cfg);
    const WorkerPlan Plan = breakout::PlanWorkers(C.Cfg, Pages);
    EXPECT_EQ(Plan.Workers, C.Workers);
    EXPECT_EQ(Plan.Key, AccessFields::Host);
    EXPECT_NE(Plan.Why.find(C.WhyHas), std::string::npos) << Plan.Why;
    EXPECT_EQ(Plan.Why.empty(), *C.WhyHas == 0) << Plan.Why;
  }
  // The default: the cores, at most 8.
  const Config Default = ConfigOf(0, Both);
  PageSet Pages = Made(Default);
  const unsigned Cores = breakout::DefaultJobs();
  EXPECT_GE(Cores, 1u);
  EXPECT_LE(Cores, 8u);
  EXPECT_EQ(breakout::PlanWorkers(Default, Pages).Workers, Cores);
}

/// Fields of an access whose texts are views of \p Texts (kept by the caller).
AccessFields FieldsOf(const std::vector<std::string> &Texts, long long Seconds, long long Length) {
  AccessFields F;
  for (int I = 0; I < AccessFields::NumTexts; ++I) {
    F.Texts[I] = Texts[size_t(I)];
    F.Hashes[I] = breakout::TextPool::HashOf(F.Texts[I]);
  }
  F.EpochSeconds = Seconds;
  F.OffsetMinutes = -420;
  F.Length = Length;
  F.URLPrefixBytes = 3;
  return F;
}

TEST(PageWorkersBatch, AnAccessComesBackAsItWasAdded) {
  // Empty texts, a NUL byte and a long text travel as they are; the last access can be dropped.
  const std::vector<std::vector<std::string>> Texts = {
      {"10.0.0.1", "", "200", "/a?q=1", "HTTP/1.1", "", "http://r/", "UA", ""},
      {std::string("h\0st", 4), "bob", "404", std::string(70000, 'u'), "", "com", "", "", "v"},
      {"x", "", "", "", "", "", "", "", ""},
  };
  AccessBatch B;
  std::unique_ptr<AccessBatch::Writer> W(new AccessBatch::Writer);
  W->Start(B);
  for (size_t I = 0; I < Texts.size(); ++I)
    W->Add(FieldsOf(Texts[I], 1431820800 + (long long)I, 5000000000LL * (long long)I));
  W->Finish();
  B.DropLast();
  ASSERT_EQ(B.Size(), 2u);
  for (size_t I = 0; I < B.Size(); ++I) {
    AccessFields F;
    B.Get(I, F);
    const AccessFields Want = FieldsOf(Texts[I], 1431820800 + (long long)I, 5000000000LL * (long long)I);
    for (int T = 0; T < AccessFields::NumTexts; ++T) {
      EXPECT_EQ(F.Texts[T], Want.Texts[T]) << I << " " << T;
      EXPECT_EQ(F.Hashes[T], Want.Hashes[T]) << I << " " << T;
    }
    EXPECT_EQ(F.EpochSeconds, Want.EpochSeconds);
    EXPECT_EQ(F.OffsetMinutes, -420);
    EXPECT_EQ(F.Length, Want.Length);
    EXPECT_EQ(F.URLPrefixBytes, 3u);
  }
  B.Clear();
  EXPECT_EQ(B.Size(), 0u);
  EXPECT_EQ(B.Bytes(), 0u);
}

TEST(PageWorkersBatch, TheParsingThreadSharesOutABatch) {
  // Twelve lines: accesses of five clients, two lines that are not accesses, and the accesses of
  // one client that a filter leaves out.
  std::vector<std::vector<std::string>> Texts;
  std::vector<LogLine> Lines(12);
  const std::string Reason = "bad";
  const char *Hosts[] = {"10.0.0.1", "10.0.0.2", "crawler.example", "10.0.0.3", "10.0.0.4"};
  Texts.reserve(Lines.size());
  for (size_t I = 0; I < Lines.size(); ++I) {
    Texts.push_back({Hosts[I % 5], "", "200", "/p" + std::to_string(I), "HTTP/1.1", "", "", "UA", ""});
    Lines[I].Number = (long long)I + 1;
    if (I == 4 || I == 9) {
      Lines[I].What = I == 4 ? LogLine::Bad : LogLine::TooLong;
      Lines[I].Reason = &Reason;
      continue;
    }
    Lines[I].Fields = FieldsOf(Texts[I], 1431820800 + (long long)I, 10);
  }
  Config Cfg = ConfigOf(3, {"PathBreakout", "DetailedBreakout"});
  std::string Error;
  ASSERT_TRUE(Cfg.Filter.AddExcludeHosts("example", Error)) << Error;
  PageSet Pages = Made(Cfg);
  const WorkerPlan Plan = breakout::PlanWorkers(Cfg, Pages);
  ASSERT_EQ(Plan.Workers, 3u);
  PageWorkers Workers(Cfg, Pages.ModulePath, Pages, Plan);
  const breakout::LogPipeline::AfterParsing Share = Workers.Sharer(Cfg.Filter);

  std::unique_ptr<breakout::LogPipeline::BatchWork> Slot;
  for (int Round = 0; Round < 2; ++Round) { // the slot's memory is used again
    Share(Lines.data(), Lines.size(), Slot);
    ASSERT_TRUE(Slot);
    SharedBatch &B = static_cast<SharedBatch &>(*Slot);
    ASSERT_EQ(B.Outcome.size(), Lines.size());
    ASSERT_EQ(B.Shares.size(), 3u);
    std::vector<std::vector<std::string>> Want(3);
    for (size_t I = 0; I < Lines.size(); ++I) {
      if (I == 4 || I == 9) {
        EXPECT_EQ(B.Outcome[I], SharedBatch::Skipped) << I;
      } else if (I % 5 == 2) {
        EXPECT_EQ(B.Outcome[I], SharedBatch::Filtered + breakout::AccessFilter::Host) << I;
      } else {
        const unsigned W = breakout::ShardOfKey(Hosts[I % 5], 3);
        EXPECT_EQ(B.Outcome[I], W) << I;
        Want[W].push_back("/p" + std::to_string(I));
      }
    }
    EXPECT_EQ(B.Bad, 2);
    EXPECT_EQ(B.Left.Out[breakout::AccessFilter::Host], 2);
    EXPECT_EQ(B.Kept, 8);
    EXPECT_EQ(B.Figures->Size(), 8u);
    for (unsigned W = 0; W < 3; ++W) {
      std::vector<std::string> Got;
      AccessFields F;
      for (size_t I = 0; I < B.Shares[W]->Size(); ++I) {
        B.Shares[W]->Get(I, F);
        Got.emplace_back(F.Texts[AccessFields::URL]);
      }
      EXPECT_EQ(Got, Want[W]) << "the share of thread " << W << ", in log order";
    }
    // The last line left for the next run leaves every count and share.
    const unsigned Last = B.Outcome[11];
    const size_t Before = B.Shares[Last]->Size();
    B.DropLine(11);
    EXPECT_EQ(B.Kept, 7);
    EXPECT_EQ(B.Figures->Size(), 7u);
    EXPECT_EQ(B.Shares[Last]->Size(), Before - 1);
    B.DropLine(9);
    EXPECT_EQ(B.Bad, 1);
  }
  EXPECT_TRUE(Workers.Finish(Pages, Error)) << Error;
}

std::string SavedState(PagePlugin &P) {
  Serialize Out;
  P.SaveState(Out);
  return Out.TakeBytes();
}

TEST(PageWorkersRun, TheThreadsRecordsJoinedAreThoseOfOnePage) {
  // A generated log in batches through three threads, into pages that already hold records of
  // the first accesses: each page saves what one instance shown every access in order saves.
  const std::string Log = GeneratedLog(20000);
  std::vector<LogLine> Lines;
  std::vector<std::unique_ptr<std::vector<std::string>>> Keep;
  FeedLog(
      Log,
      [&](const AccessFields &A, AccessFormatPlugin &) {
        Keep.emplace_back(new std::vector<std::string>());
        for (int I = 0; I < AccessFields::NumTexts; ++I)
          Keep.back()->emplace_back(A.Texts[I]);
        LogLine L;
        L.Fields = FieldsOf(*Keep.back(), A.EpochSeconds, A.Length);
        L.Fields.OffsetMinutes = A.OffsetMinutes;
        L.Fields.URLPrefixBytes = 0;
        Lines.push_back(L);
      },
      [](std::string_view) {});
  ASSERT_GT(Lines.size(), 10000u);

  const Config Cfg = ConfigOf(3, {"PathBreakout", "DetailedBreakout"});
  PageSet One = Made(Cfg), Run = Made(Cfg);
  breakout::TextPool Pool;
  AccessFormatPlugin A;
  const size_t Before = 3000;
  for (size_t I = 0; I < Lines.size(); ++I) {
    breakout::FillAccess(Lines[I].Fields, Pool, A);
    for (breakout::RunningPage &P : One.Pages)
      P.Page->ProcessAccess(A);
    if (I < Before)
      for (breakout::RunningPage &P : Run.Pages)
        P.Page->ProcessAccess(A);
  }
  {
    const WorkerPlan Plan = breakout::PlanWorkers(Cfg, Run);
    PageWorkers Workers(Cfg, Run.ModulePath, Run, Plan);
    const breakout::LogPipeline::AfterParsing Share = Workers.Sharer(Cfg.Filter);
    std::unique_ptr<breakout::LogPipeline::BatchWork> Slot;
    for (size_t At = Before; At < Lines.size(); At += 777) {
      const size_t N = std::min<size_t>(777, Lines.size() - At);
      Share(Lines.data() + At, N, Slot);
      Workers.Give(static_cast<SharedBatch &>(*Slot));
    }
    std::string Error;
    ASSERT_TRUE(Workers.Finish(Run, Error)) << Error;
  }
  for (size_t I = 0; I < One.Pages.size(); ++I) {
    SCOPED_TRACE(One.Pages[I].Desc->Name);
    EXPECT_TRUE(SavedState(*One.Pages[I].Page) == SavedState(*Run.Pages[I].Page));
    EXPECT_EQ(Run.Pages[I].Page->NumAccesses, int(Lines.size() - Before));
  }
}

} // namespace
