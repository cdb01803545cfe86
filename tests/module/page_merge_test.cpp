// Tests of joining pages' records: the saved states of pieces of a log taken in one after another
// (MergeState), and instances joined in memory (TakeRecords), give the page of one run over the
// whole log, byte for byte in its state and its reports; states that cannot be taken in leave the
// page as it was.
#include "pages/ClientShard.h"
#include "CoutCapture.h"
#include "DetailedBreakout.h"
#include "LogFeed.h"
#include "PPPathBreakout.h"
#include "SerializeEx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

/// One access as the pages see it, kept to be shown to pages again.
struct Hit {
  String Host, URL, Referrer;
  Date When;
  long long Length;
};
typedef std::vector<Hit> HitLog;

/// Every access of the log at \p Path, its texts shared as the program shares them.
HitLog ReadHits(const std::string &Path) {
  HitLog Out;
  FeedLog(
      Path,
      [&](const breakout::AccessFields &, AccessFormatPlugin &A) {
        Out.push_back({A.Host, A.URL, A.Referrer, A.When, A.Length});
      },
      [](std::string_view) {});
  return Out;
}

/// Shows the accesses \p From to \p To of \p Log to \p P, as the host does.
void Show(PagePlugin &P, const HitLog &Log, size_t From, size_t To) {
  AccessFormatPlugin A;
  for (size_t I = From; I < To; ++I) {
    A.Host = Log[I].Host;
    A.URL = Log[I].URL;
    A.Referrer = Log[I].Referrer;
    A.When = Log[I].When;
    A.Length = Log[I].Length;
    P.ProcessAccess(A);
  }
}

std::string Saved(PagePlugin &P) {
  Serialize Out;
  P.SaveState(Out);
  return Out.TakeBytes();
}


/// One of the two pages, with the settings of each of its listings.
struct PageKind {
  const char *Name;
  std::function<std::unique_ptr<PagePlugin>()> Make;
  std::vector<std::vector<std::pair<const char *, const char *>>> Listings;
};

const std::vector<PageKind> &Kinds() {
  static const std::vector<PageKind> K = {
      {"PathBreakout",
       [] {
         int CE = 0;
         return std::unique_ptr<PagePlugin>(new PPPathBreakout(CE));
       },
       {{}, {{"CutoffValue", "0"}}}},
      {"DetailedBreakout",
       [] {
         int CE = 0;
         return std::unique_ptr<PagePlugin>(new DetailedBreakout(CE));
       },
       {{{"Mode", "Outline"}}, {{"Mode", "Flat"}}, {{"ShowReferrer", "no"}}}},
  };
  return K;
}

/// What a page shows of itself: its saved state, then each of its listings.
std::vector<std::string> Look(PagePlugin &P, const PageKind &Kind) {
  std::vector<std::string> Out = {Saved(P)};
  for (const auto &Settings : Kind.Listings) {
    VarTable Params(nullptr, 17);
    Params.SetDefault(nullptr);
    std::vector<std::unique_ptr<VTExp>> Values;
    for (const auto &S : Settings) {
      Values.push_back(std::make_unique<VTExp>(String(S.second)));
      Params.SetElementTo(CSString(S.first), Values.back().get());
    }
    std::ostringstream O;
    P.OutputHTML(O, Params);
    Out.push_back(O.str());
  }
  return Out;
}

/// Compares what two pages show without printing megabytes when they differ.
void ExpectSameLook(const std::vector<std::string> &Got, const std::vector<std::string> &Want,
                    const std::string &What) {
  ASSERT_EQ(Got.size(), Want.size());
  EXPECT_TRUE(Got[0] == Want[0]) << What << ": the saved state differs";
  for (size_t I = 1; I < Got.size(); ++I)
    EXPECT_TRUE(Got[I] == Want[I]) << What << ": listing " << I << " differs";
}

/// The pieces of a log as lists of access numbers, each in log order.
typedef std::vector<std::vector<size_t>> Pieces;

/// \p N consecutive pieces of a log of \p Size accesses, cut at random points (fixed by \p Seed;
/// a piece may be empty).
Pieces ConsecutivePieces(size_t Size, unsigned N, unsigned Seed) {
  std::mt19937 Random(Seed);
  std::vector<size_t> Cuts = {0, Size};
  for (unsigned I = 1; I < N; ++I)
    Cuts.push_back(std::uniform_int_distribution<size_t>(0, Size)(Random));
  std::sort(Cuts.begin(), Cuts.end());
  Pieces Out(N);
  for (unsigned P = 0; P < N; ++P)
    for (size_t I = Cuts[P]; I < Cuts[P + 1]; ++I)
      Out[P].push_back(I);
  return Out;
}

/// \p N pieces by client: every access of a client in the piece its text falls to, in log order.
Pieces PiecesByClient(const HitLog &Log, unsigned N) {
  Pieces Out(N);
  for (size_t I = 0; I < Log.size(); ++I) {
    const String &H = Log[I].Host;
    Out[breakout::ShardOfKey(std::string_view(H, size_t(H.Length())), N)].push_back(I);
  }
  return Out;
}

void ShowPiece(PagePlugin &P, const HitLog &Log, const std::vector<size_t> &Piece) {
  for (size_t I : Piece)
    Show(P, Log, I, I + 1);
}

/// Checks the merge of \p Split's pieces against \p Whole, a page shown all of \p Log: a page
/// that loads the first piece's state and takes in the others' with MergeState, and the first
/// piece's page that takes the other pieces' pages in with TakeRecords, saving the same bytes
/// at every step.
void ExpectPiecesMergeIntoTheWhole(const PageKind &Kind, const HitLog &Log, const Pieces &Split,
                                   const std::vector<std::string> &Whole, const std::string &What) {
  std::vector<std::unique_ptr<PagePlugin>> Pages;
  std::vector<std::string> States;
  for (const std::vector<size_t> &Piece : Split) {
    Pages.push_back(Kind.Make());
    ShowPiece(*Pages.back(), Log, Piece);
    States.push_back(Saved(*Pages.back()));
  }
  std::unique_ptr<PagePlugin> Merged = Kind.Make();
  Serialize First(States[0]);
  Merged->LoadState(First);
  for (size_t P = 1; P < Split.size(); ++P) {
    Serialize In(States[P]);
    CoutCapture Cap;
    ASSERT_EQ(Merged->MergeState(In), 1) << What << ", piece " << P;
    EXPECT_EQ(Cap.Text(), "");
    EXPECT_EQ(In.Remaining(), 0u);
    ASSERT_EQ(Pages[0]->TakeRecords(*Pages[P]), 1);
    EXPECT_TRUE(Saved(*Pages[0]) == Saved(*Merged))
        << What << ": TakeRecords and MergeState differ after piece " << P;
    EXPECT_TRUE(Saved(*Pages[P]) == Saved(*Kind.Make())) << "the page taken from is left reset";
  }
  ExpectSameLook(Look(*Merged, Kind), Whole, What + ", MergeState");
  ExpectSameLook(Look(*Pages[0], Kind), Whole, What + ", TakeRecords");
}

/// Random consecutive splits (2 to 5 pieces, fixed seeds) and splits by client of \p Log, for
/// both pages and all their listings.
void ExpectEverySplitMergesIntoTheWhole(const HitLog &Log) {
  ASSERT_FALSE(Log.empty());
  for (const PageKind &Kind : Kinds()) {
    SCOPED_TRACE(Kind.Name);
    std::unique_ptr<PagePlugin> WholePage = Kind.Make();
    Show(*WholePage, Log, 0, Log.size());
    const std::vector<std::string> Whole = Look(*WholePage, Kind);
    for (unsigned Seed = 1; Seed <= 8; ++Seed) {
      const unsigned N = 2 + Seed % 4;
      ExpectPiecesMergeIntoTheWhole(Kind, Log, ConsecutivePieces(Log.size(), N, Seed), Whole,
                                    "seed " + std::to_string(Seed) + ", " + std::to_string(N) +
                                        " consecutive pieces");
    }
    for (unsigned N : {2u, 3u, 5u})
      ExpectPiecesMergeIntoTheWhole(Kind, Log, PiecesByClient(Log, N), Whole,
                                    std::to_string(N) + " pieces by client");
  }
}

TEST(PageMerge, SplitsOfTheSampleLogMergeIntoOneRun) {
  const std::string Path = SampleLog();
  if (Path.empty())
    GTEST_SKIP() << "the sample log is absent";
  ExpectEverySplitMergesIntoTheWhole(ReadHits(Path));
}

TEST(PageMerge, SplitsOfAGeneratedLogMergeIntoOneRun) {
  ExpectEverySplitMergesIntoTheWhole(ReadHits(GeneratedLog(10000)));
}

// --- Older states ------------------------------------------------------------------------------

/// The detailed page's state in the older layout (version 100: no referrers) for \p P's records.
std::string OlderDetailedState(const DetailedBreakout &P) {
  Serialize S;
  S << 100u << 0 << P.GetDataTable().GetNumElements();
  for (ChainedHashTableIterator<String, KeyRec> I = P.GetDataTable().GetStart(); I; I++) {
    S << I.GetKey() << I.GetValue().GetLength();
    for (LLLink<HitRec> *N = I.GetValue().GetHead(); N; N = N->next)
      S << N->Data.P << N->Data.S.P;
  }
  return S.TakeBytes();
}

/// The path page's state in the older layout (version 100: 32-bit counts) for \p P's counts.
std::string OlderPathState(const PPPathBreakout &P) {
  Serialize S;
  S << 100u << int(P.GetTotalHits()) << int(P.GetTotalBW()) << 1 << 0 << 0
    << P.GetCountTable().GetNumElements();
  for (ChainedHashTableIterator<String, HitBWRec> I = P.GetCountTable().GetStart(); I; I++)
    S << I.GetKey() << int(I.GetValue().P) << int(I.GetValue().S);
  return S.TakeBytes();
}

HitLog SmallLog() {
  const std::string Path = SampleLog();
  HitLog Log = ReadHits(Path.empty() ? GeneratedLog(10000) : Path);
  Log.resize(std::min<size_t>(Log.size(), 3000));
  return Log;
}

TEST(PageMerge, OlderStatesMergeAsTheyLoad) {
  // Pieces saved in the older layouts, mixed with current ones: the older ones convert as
  // loading converts them (the detailed page's records without referrers).
  HitLog Log = SmallLog();
  for (Hit &H : Log)
    H.Referrer = String();
  const Pieces Split = ConsecutivePieces(Log.size(), 4, 11);
  for (const PageKind &Kind : Kinds()) {
    SCOPED_TRACE(Kind.Name);
    std::unique_ptr<PagePlugin> WholePage = Kind.Make();
    Show(*WholePage, Log, 0, Log.size());
    std::vector<std::string> States;
    for (size_t P = 0; P < Split.size(); ++P) {
      std::unique_ptr<PagePlugin> Page = Kind.Make();
      ShowPiece(*Page, Log, Split[P]);
      if (P % 2 == 1) {
        States.push_back(Saved(*Page));
      } else if (auto *D = dynamic_cast<DetailedBreakout *>(Page.get())) {
        States.push_back(OlderDetailedState(*D));
      } else {
        States.push_back(OlderPathState(dynamic_cast<PPPathBreakout &>(*Page)));
      }
    }
    ASSERT_EQ(States[0].substr(0, 4), std::string("\x64\0\0\0", 4));
    std::unique_ptr<PagePlugin> Merged = Kind.Make(), FromNothing = Kind.Make();
    Serialize First(States[0]);
    Merged->LoadState(First);
    for (size_t P = 0; P < States.size(); ++P) {
      Serialize In(States[P]), Again(States[P]);
      if (P > 0) {
        EXPECT_EQ(Merged->MergeState(In), 1);
      }
      EXPECT_EQ(FromNothing->MergeState(Again), 1);
    }
    ExpectSameLook(Look(*Merged, Kind), Look(*WholePage, Kind), "older states merged");
    ExpectSameLook(Look(*FromNothing, Kind), Look(*WholePage, Kind), "merged into a new page");
  }
}

// --- States that cannot be taken in ------------------------------------------------------------

TEST(PageMerge, AMergeOfOneStateIsALoad) {
  const HitLog Log = SmallLog();
  for (const PageKind &Kind : Kinds()) {
    SCOPED_TRACE(Kind.Name);
    std::unique_ptr<PagePlugin> Page = Kind.Make(), Merged = Kind.Make(), Loaded = Kind.Make();
    Show(*Page, Log, 0, Log.size());
    const std::string State = Saved(*Page);
    Serialize In(State), Again(State);
    Merged->NumAccesses = 17;
    EXPECT_EQ(Merged->MergeState(In), 1);
    Loaded->LoadState(Again);
    EXPECT_TRUE(Saved(*Merged) == State);
    ExpectSameLook(Look(*Merged, Kind), Look(*Loaded, Kind), "one state merged");
    EXPECT_EQ(Merged->NumAccesses, 17) << "the host's count is the host's";
    // An empty page's state adds nothing.
    Serialize Empty(Saved(*Kind.Make()));
    EXPECT_EQ(Merged->MergeState(Empty), 1);
    EXPECT_TRUE(Saved(*Merged) == State);
  }
}

/// A page shown the first accesses of \p Log, and what it shows.
std::unique_ptr<PagePlugin> PageWithRecords(const PageKind &Kind, const HitLog &Log) {
  std::unique_ptr<PagePlugin> P = Kind.Make();
  Show(*P, Log, 0, std::min<size_t>(Log.size(), 40));
  return P;
}

/// What LoadState of \p Bytes prints on standard output.
std::string LoadMessage(const PageKind &Kind, const std::string &Bytes) {
  std::unique_ptr<PagePlugin> P = Kind.Make();
  Serialize In(Bytes);
  CoutCapture Cap;
  P->LoadState(In);
  return Cap.Text();
}

/// Checks that MergeState of \p Bytes returns 0, prints what LoadState prints, and leaves \p P as
/// it was; then that \p P goes on as a page that never saw the stream.
void ExpectRefused(const PageKind &Kind, const HitLog &Log, const std::string &Bytes,
                   const std::string &What) {
  std::unique_ptr<PagePlugin> P = PageWithRecords(Kind, Log), Control = PageWithRecords(Kind, Log);
  const std::vector<std::string> Before = Look(*P, Kind);
  Serialize In(Bytes);
  std::string Printed;
  {
    CoutCapture Cap;
    EXPECT_EQ(P->MergeState(In), 0) << What;
    Printed = Cap.Text();
  }
  EXPECT_EQ(Printed, LoadMessage(Kind, Bytes)) << What;
  ExpectSameLook(Look(*P, Kind), Before, What);
  Show(*P, Log, 40, 60);
  Show(*Control, Log, 40, 60);
  EXPECT_TRUE(Saved(*P) == Saved(*Control)) << What << ": the page goes on as before";
}

TEST(PageMerge, AnotherVersionIsSaidAndTakesNothingIn) {
  const HitLog Log = SmallLog();
  for (const PageKind &Kind : Kinds()) {
    SCOPED_TRACE(Kind.Name);
    std::unique_ptr<PagePlugin> Source = Kind.Make();
    Show(*Source, Log, 100, 200);
    const std::string Good = Saved(*Source);
    const std::string Message = std::string("Serialized ") + Kind.Name +
                                " Page plugin is of a version that cannot be deserialized\n"
                                "with this version of the plugin.  Reseting state.\n";
    for (unsigned Version : {0u, 1u, 99u, 102u, 65536u + 101u}) {
      SCOPED_TRACE(Version);
      Serialize V;
      V << Version;
      const std::string Bytes = V.Bytes() + Good.substr(4);
      EXPECT_EQ(LoadMessage(Kind, Bytes), Message);
      ExpectRefused(Kind, Log, Bytes, "version " + std::to_string(Version));
      // Nothing after the version is read.
      std::unique_ptr<PagePlugin> P = Kind.Make();
      Serialize In(Bytes);
      CoutCapture Cap;
      P->MergeState(In);
      EXPECT_EQ(In.Remaining(), Bytes.size() - 4);
    }
  }
}

TEST(PageMerge, EveryCutOfAStateTakesNothingIn) {
  const HitLog Log = SmallLog();
  for (const PageKind &Kind : Kinds()) {
    SCOPED_TRACE(Kind.Name);
    std::unique_ptr<PagePlugin> Source = Kind.Make();
    Show(*Source, Log, 30, 50); // some clients and URLs the page holds, some new
    std::string Older;
    if (auto *D = dynamic_cast<DetailedBreakout *>(Source.get()))
      Older = OlderDetailedState(*D);
    else
      Older = OlderPathState(dynamic_cast<PPPathBreakout &>(*Source));
    for (const std::string &Full : {Saved(*Source), Older}) {
      for (size_t Cut = 0; Cut < Full.size(); ++Cut)
        ExpectRefused(Kind, Log, Full.substr(0, Cut), "cut at " + std::to_string(Cut));
      std::unique_ptr<PagePlugin> P = PageWithRecords(Kind, Log);
      Serialize In(Full);
      EXPECT_EQ(P->MergeState(In), 1) << "the whole stream is taken in";
    }
  }
}

TEST(PageMerge, CountsInAFormNeverWrittenTakeNothingIn) {
  // The path page's counts: a negative short form other than -1, and a long form holding a count
  // that the short form holds, are damage, wherever they stand.
  const HitLog Log = SmallLog();
  const PageKind &Path = Kinds()[0];
  // The six counts: the totals, the default's, the entry's.
  auto State = [](const std::function<void(Serialize &)> &BadCount, int Where) {
    Serialize S;
    auto Count = [&](int I, int Value) {
      if (I == Where)
        BadCount(S);
      else
        S << Value;
    };
    S << 101u;
    Count(0, 3);
    Count(1, 3);
    S << 1; // the default flag
    Count(2, 0);
    Count(3, 0);
    S << 1 << String("/new/page"); // the entry count, the URL
    Count(4, 3);
    Count(5, 3);
    return S.TakeBytes();
  };
  const std::function<void(Serialize &)> Bad[] = {
      [](Serialize &S) { S << -2; },
      [](Serialize &S) { S << INT_MIN; },
      [](Serialize &S) { S << -1 << 7LL; },
      [](Serialize &S) { S << -1 << static_cast<long long>(INT_MAX - 1); },
  };
  {
    std::unique_ptr<PagePlugin> P = Path.Make();
    Serialize In(State([](Serialize &S) { S << 3; }, 0));
    ASSERT_EQ(P->MergeState(In), 1) << "the well-formed state is taken in";
    ASSERT_EQ(In.Remaining(), 0u);
  }
  for (int Where = 0; Where < 6; ++Where)
    for (size_t B = 0; B < std::size(Bad); ++B)
      ExpectRefused(Path, Log, State(Bad[B], Where),
                    "count " + std::to_string(Where) + ", form " + std::to_string(B));
}

} // namespace
