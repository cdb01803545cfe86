// Tests of the host's own figures: counts against the test's own over fixture logs, ranking, the
// saved blob and its damage, and merging.
#include "pages/ClientShard.h"
#include "pages/FigureFeed.h"
#include "pages/HostFigures.h"
#include "LogFeed.h"

#include "FiguresBlob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace breakout;

namespace {

/// The figures of one log, counted by the test in plain maps.
struct Counted {
  struct Client {
    uint64_t Hits = 0, Bytes = 0, C4 = 0, C5 = 0;
    long long First = 0, Last = 0;
  };
  std::map<std::string, Client> Clients;
  std::map<std::string, std::pair<uint64_t, uint64_t>> URLs; // hits, 404s
  std::map<long long, uint64_t> Days;
  uint64_t Lines = 0, Accesses = 0, Bytes = 0, ByClass[5] = {};
  long long First = 0, Last = 0, FirstLocal = 0, LastLocal = 0;
};

/// Feeds \p Path to \p F (lines and accesses) and counts it into \p C.
void Count(const std::string &Path, HostFigures &F, Counted &C) {
  long Lines = FeedLog(
      Path,
      [&](const AccessFields &A, AccessFormatPlugin &) {
        F.Add(A);
        const std::string Host(A.Texts[AccessFields::Host]), URL(A.Texts[AccessFields::URL]);
        const std::string Status(A.Texts[AccessFields::RetType]);
        const int Code = Status.size() == 3 ? std::atoi(Status.c_str()) : 0;
        Counted::Client &K = C.Clients[Host];
        if (K.Hits == 0 || A.EpochSeconds < K.First)
          K.First = A.EpochSeconds;
        if (K.Hits == 0 || A.EpochSeconds > K.Last)
          K.Last = A.EpochSeconds;
        ++K.Hits;
        K.Bytes += uint64_t(A.Length);
        K.C4 += Status[0] == '4';
        K.C5 += Status[0] == '5';
        ++C.URLs[URL].first;
        C.URLs[URL].second += Status == "404";
        const long long Local = A.EpochSeconds + 60LL * A.OffsetMinutes;
        ++C.Days[Local >= 0 ? Local / 86400 : (Local - 86399) / 86400];
        // The totals' first and last are by the time as logged (the chart's clock).
        if (C.Accesses == 0 || Local < C.FirstLocal) {
          C.First = A.EpochSeconds;
          C.FirstLocal = Local;
        }
        if (C.Accesses == 0 || Local > C.LastLocal) {
          C.Last = A.EpochSeconds;
          C.LastLocal = Local;
        }
        ++C.Accesses;
        C.Bytes += uint64_t(A.Length);
        ++C.ByClass[Code >= 200 && Code < 600 ? Code / 100 - 1 : 0];
      },
      [](std::string_view) {});
  C.Lines += uint64_t(Lines);
  F.AddLines(uint64_t(Lines), uint64_t(Lines) * 100);
}

void Expect(const HostFigures &F, const Counted &C) {
  const FigureTotals &T = F.All();
  EXPECT_EQ(T.Lines, C.Lines);
  EXPECT_EQ(T.LineBytes, C.Lines * 100);
  EXPECT_EQ(T.Accesses, C.Accesses);
  EXPECT_EQ(T.Clients, C.Clients.size());
  EXPECT_EQ(T.Bytes, C.Bytes);
  for (int I = 0; I < 5; ++I)
    EXPECT_EQ(T.ByClass[I], C.ByClass[I]) << I;
  EXPECT_EQ(T.HaveDates, C.Accesses > 0);
  EXPECT_EQ(T.FirstSeconds, C.First);
  EXPECT_EQ(T.LastSeconds, C.Last);
  ASSERT_EQ(F.NumClients(), C.Clients.size());
  for (const auto &K : C.Clients) {
    const ClientFigures *G = F.FindClient(K.first);
    ASSERT_NE(G, nullptr) << K.first;
    EXPECT_EQ(G->Hits, K.second.Hits) << K.first;
    EXPECT_EQ(G->Bytes, K.second.Bytes) << K.first;
    EXPECT_EQ(G->Status4xx, K.second.C4) << K.first;
    EXPECT_EQ(G->Status5xx, K.second.C5) << K.first;
    EXPECT_EQ(G->FirstSeconds, K.second.First) << K.first;
    EXPECT_EQ(G->LastSeconds, K.second.Last) << K.first;
  }
  ASSERT_EQ(F.NumURLs(), C.URLs.size());
  for (const URLFigures &U : F.URLList()) {
    auto I = C.URLs.find(U.Text);
    ASSERT_NE(I, C.URLs.end()) << U.Text;
    EXPECT_EQ(U.Hits, I->second.first) << U.Text;
    EXPECT_EQ(U.NotFound, I->second.second) << U.Text;
  }
  std::map<long long, uint64_t> Days;
  long long Prev = LLONG_MIN;
  for (const auto &H : F.Hours()) {
    EXPECT_GT(H.first, Prev) << "ascending, each hour once";
    Prev = H.first;
    Days[H.first >= 0 ? H.first / 24 : (H.first - 23) / 24] += H.second;
  }
  EXPECT_EQ(Days, C.Days);

  // The rankings, against the test's own sort.
  std::vector<std::pair<uint64_t, std::string>> ByHits, By404;
  for (const auto &U : C.URLs) {
    ByHits.push_back({U.second.first, U.first});
    if (U.second.second)
      By404.push_back({U.second.second, U.first});
  }
  auto Rank = [](std::vector<std::pair<uint64_t, std::string>> &V) {
    std::sort(V.begin(), V.end(), [](const auto &A, const auto &B) {
      return A.first != B.first ? A.first > B.first : A.second < B.second;
    });
    V.resize(std::min<size_t>(V.size(), 10));
  };
  Rank(ByHits);
  Rank(By404);
  std::vector<const URLFigures *> Top = F.TopURLsByHits(10), Top404 = F.TopURLsByNotFound(10);
  ASSERT_EQ(Top.size(), ByHits.size());
  ASSERT_EQ(Top404.size(), By404.size());
  for (size_t I = 0; I < Top.size(); ++I)
    EXPECT_EQ(Top[I]->Text, ByHits[I].second);
  for (size_t I = 0; I < Top404.size(); ++I)
    EXPECT_EQ(Top404[I]->Text, By404[I].second);
  std::vector<const ClientFigures *> Ranked = F.ClientsByHits();
  ASSERT_EQ(Ranked.size(), C.Clients.size());
  for (size_t I = 1; I < Ranked.size(); ++I)
    EXPECT_TRUE(Ranked[I - 1]->Hits > Ranked[I]->Hits ||
                (Ranked[I - 1]->Hits == Ranked[I]->Hits && Ranked[I - 1]->Text < Ranked[I]->Text));
}

std::string ExampleLog() { return std::string(BREAKOUT_SOURCE_DIR) + "/examples/access.log"; }

TEST(HostFigures, CountsMatchTheLog) {
  std::vector<std::string> Logs = {ExampleLog(), GeneratedLog(20000)};
  if (!SampleLog().empty())
    Logs.push_back(SampleLog());
  for (const std::string &Path : Logs) {
    SCOPED_TRACE(Path);
    HostFigures F;
    Counted C;
    Count(Path, F, C);
    ASSERT_GT(C.Accesses, 0u);
    Expect(F, C);
    EXPECT_EQ(F.ThisRun().Accesses, C.Accesses);
  }
}

TEST(HostFigures, ThisRunAndAllAfterALoad) {
  HostFigures A;
  Counted C;
  Count(ExampleLog(), A, C);
  HostFigures B;
  std::string Error;
  ASSERT_TRUE(B.Load(A.Save(), Error)) << Error;
  EXPECT_EQ(B.ThisRun().Accesses, 0u);
  EXPECT_FALSE(B.ThisRun().HaveDates);
  Count(ExampleLog(), B, C);
  EXPECT_EQ(B.ThisRun().Accesses, C.Accesses / 2);
  EXPECT_EQ(B.ThisRun().Clients, C.Clients.size());
  EXPECT_EQ(B.ThisRun().Lines, C.Lines / 2);
  EXPECT_EQ(B.All().Accesses, C.Accesses);
  Expect(B, C);
}

TEST(HostFigures, StatusClassesAndHours) {
  HostFigures F;
  const struct {
    int Status;
    int Class;
  } Cases[] = {{200, 1}, {304, 2}, {404, 3}, {503, 4}, {101, 0}, {0, 0}, {999, 0}, {599, 4}};
  long long T = 3600 * 10 + 59; // 10:00:59 UTC on 1 January 1970
  for (const auto &C : Cases) {
    HostAccess A;
    A.Client = "c";
    A.URL = "/u";
    A.Status = C.Status;
    A.Bytes = 1;
    A.EpochSeconds = T;
    F.Add(A);
    EXPECT_EQ(F.All().ByClass[C.Class],
              uint64_t(std::count_if(std::begin(Cases), &C + 1,
                                     [&](const auto &D) { return D.Class == C.Class; })))
        << C.Status;
  }
  const ClientFigures *C = F.FindClient("c");
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->Status4xx, 1u);
  EXPECT_EQ(C->Status5xx, 2u);
  EXPECT_EQ(F.URLList()[0].NotFound, 1u);
  // The hour is that of the log's own clock: -0700 moves 10:00 UTC to 03:00, and before 1970
  // hours count down.
  HostAccess A;
  A.EpochSeconds = T;
  A.OffsetMinutes = -420;
  F.Add(A);
  A.EpochSeconds = -1;
  A.OffsetMinutes = 0;
  F.Add(A);
  std::vector<std::pair<long long, uint64_t>> H = F.Hours();
  ASSERT_EQ(H.size(), 3u);
  EXPECT_EQ(H[0], std::make_pair(-1LL, uint64_t(1)));
  EXPECT_EQ(H[1], std::make_pair(3LL, uint64_t(1)));
  EXPECT_EQ(H[2], std::make_pair(10LL, uint64_t(8)));
}

// --- The blob ----------------------------------------------------------------------------------

TEST(HostFigures, SaveAndLoadGiveTheSameFigures) {
  HostFigures F;
  Counted C;
  Count(GeneratedLog(20000), F, C);
  const std::string Blob = F.Save();
  HostFigures G;
  std::string Error;
  ASSERT_TRUE(G.Load(Blob, Error)) << Error;
  EXPECT_EQ(G.Save(), Blob);
  Expect(G, C);
  // The empty figures too.
  HostFigures E, E2;
  ASSERT_TRUE(E2.Load(E.Save(), Error)) << Error;
  EXPECT_EQ(E2.NumClients(), 0u);
  EXPECT_EQ(E2.Save(), E.Save());
}

TEST(HostFigures, DamagedBlobsAreRefused) {
  HostFigures F;
  Counted C;
  Count(ExampleLog(), F, C);
  const std::string Blob = F.Save();
  std::string Error;
  // Every cut short.
  for (size_t N = 0; N < Blob.size(); ++N) {
    HostFigures G;
    Error.clear();
    EXPECT_FALSE(G.Load(Blob.substr(0, N), Error)) << N;
    EXPECT_FALSE(Error.empty());
    EXPECT_EQ(G.NumClients(), 0u) << "nothing half loaded";
    EXPECT_EQ(G.All().Accesses, 0u);
  }
  auto With = [&](size_t At, std::string Bytes) {
    std::string B = Blob;
    B.replace(At, Bytes.size(), Bytes);
    return B;
  };
  const size_t Totals = 4 + 9 * 8 + 1 + 8 + 4 + 8 + 4; // version and totals
  const struct {
    const char *What;
    std::string Bytes;
    const char *Error;
  } Cases[] = {
      {"an unknown version", With(0, std::string("\x04\0\0\0", 4)),
       "the host's figures have version 4, which this program cannot read"},
      {"version 0", With(0, std::string("\0\0\0\0", 4)),
       "the host's figures have version 0, which this program cannot read"},
      {"a byte too many", Blob + "x", "the host's figures are damaged: bytes after the figures"},
      {"a client count beyond the blob", With(Totals, std::string("\0\0\0\0\0\0\0\x10", 8)),
       "the host's figures are damaged: more clients than the blob can hold"},
      {"a text longer than the blob", With(Totals + 8, std::string("\xff\xff\xff\x7f", 4)),
       "the host's figures are damaged: text longer than the blob in a client"},
      {"a bad flag", With(4 + 9 * 8, std::string("\x02", 1)),
       "the host's figures are damaged: a bad flag in the totals"},
  };
  for (const auto &K : Cases) {
    HostFigures G;
    Error.clear();
    EXPECT_FALSE(G.Load(K.Bytes, Error)) << K.What;
    EXPECT_EQ(Error, K.Error) << K.What;
    EXPECT_EQ(G.NumClients(), 0u);
  }
  // A client twice.
  HostFigures One;
  HostAccess A;
  A.Client = "x";
  One.Add(A);
  std::string B = One.Save();
  // The client "x", its figures, its one status code and its one day.
  const size_t ClientAt = Totals + 8, ClientLen = 4 + 1 + 4 * 8 + 8 + 4 + 8 + 4 + 4 + 12 + 4 + 4;
  B.insert(ClientAt + ClientLen, B.substr(ClientAt, ClientLen));
  B[Totals] = 2;
  HostFigures G;
  EXPECT_FALSE(G.Load(B, Error));
  EXPECT_EQ(Error, "the host's figures are damaged: a client twice");
}

// --- Merging -----------------------------------------------------------------------------------

TEST(HostFigures, MergeIsOneRunOverBoth) {
  HostFigures A, B, Both;
  Counted CA, CB, CBoth;
  Count(ExampleLog(), A, CA);
  Count(GeneratedLog(20000), B, CB);
  Count(ExampleLog(), Both, CBoth);
  Count(GeneratedLog(20000), Both, CBoth);
  HostFigures M = A;
  M.Merge(B);
  Expect(M, CBoth);
  EXPECT_EQ(M.Save(), Both.Save());
  // Loaded from a state, then merged: the same blob.
  HostFigures L;
  std::string Error;
  ASSERT_TRUE(L.Load(A.Save(), Error)) << Error;
  L.Merge(B);
  EXPECT_EQ(L.Save(), Both.Save());
  // With itself: every count doubled.
  HostFigures D = A;
  D.Merge(D);
  EXPECT_EQ(D.All().Accesses, 2 * A.All().Accesses);
  EXPECT_EQ(D.FindClient(A.ClientList()[0].Text)->Hits, 2 * A.ClientList()[0].Hits);
}

TEST(HostFigures, AClientsStatusCodesAreCountedMergedSavedAndLoaded) {
  // Merged figures count each client's codes as one run over both would.
  const std::vector<std::pair<int, int>> First = {{200, 5}, {404, 3}, {0, 1}};
  const std::vector<std::pair<int, int>> Second = {{404, 4}, {500, 2}, {70000, 1}};
  HostFigures A, B, Both;
  HostAccess X;
  X.Client = "c";
  X.URL = "/";
  for (const auto *Part : {&First, &Second})
    for (const auto &[Status, N] : *Part)
      for (int K = 0; K < N; ++K) {
        X.Status = Status;
        (Part == &First ? A : B).Add(X);
        Both.Add(X);
      }
  const std::vector<std::pair<int, uint64_t>> Top = {
      {404, 7}, {200, 5}, {500, 2}, {ClientFigures::NoStatus, 2}};
  EXPECT_EQ(Both.FindClient("c")->TopStatuses(4), Top);
  EXPECT_EQ(Both.FindClient("c")->StatusCounted(), 16u);
  HostFigures M = A;
  M.Merge(B);
  EXPECT_EQ(M.FindClient("c")->TopStatuses(4), Top);
  EXPECT_EQ(M.FindClient("c")->TopStatuses(), decltype(Top)(Top.begin(), Top.begin() + 3));
  // Saved and loaded; a state of the layout before the codes loads with none counted.
  HostFigures L;
  std::string Error;
  ASSERT_TRUE(L.Load(Both.Save(), Error)) << Error;
  EXPECT_EQ(L.FindClient("c")->TopStatuses(4), Top);
  EXPECT_EQ(L.Save(), Both.Save());
  HostFigures Old;
  ASSERT_TRUE(Old.Load(breakout_test::WithoutStatusCodes(Both.Save()), Error)) << Error;
  EXPECT_EQ(Old.FindClient("c")->Hits, 16u);
  EXPECT_TRUE(Old.FindClient("c")->TopStatuses().empty());
  EXPECT_EQ(Old.FindClient("c")->StatusCounted(), 0u);
  EXPECT_EQ(Old.NumURLs(), Both.NumURLs());

  // Codes out of order, a code past 65535 or a count of 0 are refused.
  for (const auto &[At, Bytes] : std::vector<std::pair<size_t, std::string>>{
           {0, std::string("\x01\0\0\0", 4)}, // 404 became 1, before 200
           {0, std::string("\0\0\x01\0", 4)}, // 65536
           {4, std::string(8, '\0')}}) {        // a count of 0
    HostFigures One;
    X.Status = 200;
    One.Add(X);
    X.Status = 404;
    One.Add(X);
    std::string B = One.Save();
    // The second code of the one client, after the count of codes and the first code.
    const size_t Second = 4 + 9 * 8 + 1 + 8 + 4 + 8 + 4 + 8 + 4 + 1 + 4 * 8 + 8 + 4 + 8 + 4 + 4 + 12;
    B.replace(Second + At, Bytes.size(), Bytes);
    HostFigures G;
    EXPECT_FALSE(G.Load(B, Error)) << At;
    EXPECT_EQ(Error, "the host's figures are damaged: a client's status codes out of order");
  }

  // Ten distinct codes, past the slots: counted exactly.
  ClientFigures C;
  for (int K = 0; K < 100; ++K)
    C.CountStatus(200);
  for (int K = 0; K < 50; ++K)
    C.CountStatus(304);
  for (int Code = 400; Code < 408; ++Code)
    C.CountStatus(Code);
  for (int K = 0; K < 20; ++K)
    C.CountStatus(404);
  const auto T = C.TopStatuses(3);
  ASSERT_EQ(T.size(), 3u);
  EXPECT_EQ(T[0], std::make_pair(200, uint64_t(100)));
  EXPECT_EQ(T[1], std::make_pair(304, uint64_t(50)));
  EXPECT_EQ(T[2], std::make_pair(404, uint64_t(21)));
  EXPECT_EQ(C.StatusCounted(), 100u + 50 + 8 + 20);
  EXPECT_EQ(C.TopStatuses(SIZE_MAX).size(), 10u);
}

TEST(HostFigures, TheBlobIsTheSameWhateverOrderTheAccessesCameIn) {
  // The accesses of a log spread over shares by client, each counted apart and merged in turn,
  // hold the figures of one count over the log in its order, and save to the same blob: clients
  // and URLs in the byte order of their texts, hours in time order.
  for (unsigned Shares : {2u, 5u}) {
    HostFigures Whole;
    std::vector<HostFigures> Share(Shares);
    const long Lines = FeedLog(
        GeneratedLog(20000),
        [&](const AccessFields &A, AccessFormatPlugin &) {
          Whole.Add(A);
          Share[ShardOfKey(A.Texts[AccessFields::Host], Shares)].Add(A);
        },
        [](std::string_view) {});
    Whole.AddLines(uint64_t(Lines));
    HostFigures Merged;
    for (unsigned K = Shares; K-- > 0;) // the shares in another order than the log's
      Merged.Merge(Share[K]);
    Merged.AddLines(uint64_t(Lines));
    auto Texts = [](const HostFigures &F) {
      std::vector<std::string> T;
      for (const ClientFigures &C : F.ClientList())
        T.push_back(C.Text);
      return T;
    };
    ASSERT_NE(Texts(Merged), Texts(Whole)) << "the fixture must show another first-seen order";
    EXPECT_TRUE(Merged.Save() == Whole.Save()) << Shares;
    // The order in the blob: a loaded blob lists its clients and URLs as it holds them.
    HostFigures Loaded;
    std::string Error;
    ASSERT_TRUE(Loaded.Load(Whole.Save(), Error)) << Error;
    for (size_t I = 1; I < Loaded.ClientList().size(); ++I)
      ASSERT_LT(Loaded.ClientList()[I - 1].Text, Loaded.ClientList()[I].Text);
    for (size_t I = 1; I < Loaded.URLList().size(); ++I)
      ASSERT_LT(Loaded.URLList()[I - 1].Text, Loaded.URLList()[I].Text);
  }
}

TEST(HostFigures, EverythingCanCountAsThisRun) {
  // What a merge of states shows: the figures of a loaded state as those of one run over it all.
  HostFigures Counted1;
  Counted C;
  Count(ExampleLog(), Counted1, C);
  HostFigures L;
  std::string Error;
  ASSERT_TRUE(L.Load(Counted1.Save(), Error)) << Error;
  EXPECT_EQ(L.ThisRun().Accesses, 0u);
  L.CountAllAsThisRun();
  const FigureTotals &A = Counted1.ThisRun(), &B = L.ThisRun();
  EXPECT_EQ(B.Lines, A.Lines);
  EXPECT_EQ(B.LineBytes, A.LineBytes);
  EXPECT_EQ(B.Accesses, A.Accesses);
  EXPECT_EQ(B.Clients, A.Clients);
  EXPECT_EQ(B.Bytes, A.Bytes);
  EXPECT_EQ(B.FirstSeconds, A.FirstSeconds);
  EXPECT_EQ(B.LastOffset, A.LastOffset);
  // Accesses added afterwards count on from there, their clients not twice.
  HostAccess X;
  X.Client = L.ClientList()[0].Text;
  L.Add(X);
  EXPECT_EQ(L.ThisRun().Clients, A.Clients);
  EXPECT_EQ(L.ThisRun().Accesses, A.Accesses + 1);
}

TEST(HostFigures, AFeedCountsAsAddDoesInTheSameOrder) {
  // Through the feed's thread, flushed at uneven places and by itself on a large chunk, the
  // figures are those of Add one access after another, down to the order of the saved blob.
  for (const std::string &Path : {ExampleLog(), GeneratedLog(100000)}) {
    SCOPED_TRACE(Path);
    HostFigures Direct, Fed;
    long N = 0;
    {
      FigureFeed Feed(Fed);
      const long Lines = FeedLog(
          Path,
          [&](const AccessFields &A, AccessFormatPlugin &) {
            Direct.Add(A);
            Feed.Add(A);
            if (++N % 777 == 0)
              Feed.Flush();
          },
          [](std::string_view) {});
      Direct.AddLines(uint64_t(Lines), 12345);
      Feed.AddLines(uint64_t(Lines), 12345);
      Feed.Finish();
    }
    ASSERT_GT(N, 0);
    EXPECT_TRUE(Fed.Save() == Direct.Save());
    EXPECT_EQ(Fed.ThisRun().Accesses, uint64_t(N));
  }
}

TEST(HostFigures, PiecesCopiedAheadCountAsAddDoes) {
  // The figures' fields copied into pieces (as the parsing threads copy them), some with their
  // last access dropped again, and the pieces added in order between accesses added one by one:
  // the figures of Add over the accesses that stayed, down to the order of the saved blob.
  HostFigures Direct, Fed;
  long N = 0;
  {
    FigureFeed Feed(Fed);
    std::unique_ptr<FigureFeed::Piece> Piece(new FigureFeed::Piece);
    FeedLog(
        GeneratedLog(100000),
        [&](const AccessFields &A, AccessFormatPlugin &) {
          ++N;
          if (N % 5000 < 1000) { // a stretch added one by one, after the piece so far
            if (Piece->Size())
              Feed.Add(Piece);
            Direct.Add(A);
            Feed.Add(A);
            return;
          }
          FigureFeed::Copy(A, *Piece);
          if (N % 331 == 0) {
            Piece->DropLast(); // left for the next run, say
          } else {
            Direct.Add(A);
          }
          if (N % 997 == 0) {
            Feed.Add(Piece);
            ASSERT_TRUE(Piece);
            EXPECT_EQ(Piece->Size(), 0u);
          }
        },
        [](std::string_view) {});
    Feed.Add(Piece);
    Direct.AddLines(uint64_t(N), 777);
    Feed.AddLines(uint64_t(N), 777);
    Feed.Finish();
  }
  ASSERT_GT(N, 0);
  EXPECT_TRUE(Fed.Save() == Direct.Save());
  EXPECT_EQ(Fed.ThisRun().Accesses, Direct.ThisRun().Accesses);
}

TEST(HostFigures, TheThreePartsOfAddMakeAdd) {
  // AddClient, AddURL and AddTraffic, on three threads over the same accesses, give the figures
  // of Add.
  std::vector<HostAccess> Accesses;
  std::deque<std::string> Texts; // the views must outlive the feed: copies of the texts
  FeedLog(
      GeneratedLog(100000),
      [&](const AccessFields &A, AccessFormatPlugin &) {
        if (Accesses.size() < 10000) {
          HostAccess H = HostFigures::AccessOf(A);
          for (std::string_view *V : {&H.Client, &H.URL, &H.Referrer, &H.Agent, &H.Method,
                                      &H.Protocol})
            *V = Texts.emplace_back(*V);
          Accesses.push_back(H);
        }
      },
      [](std::string_view) {});
  HostFigures Whole, Parts;
  for (const HostAccess &A : Accesses)
    Whole.Add(A);
  std::thread Clients([&] {
    for (const HostAccess &A : Accesses)
      Parts.AddClient(A);
  });
  std::thread Traffic([&] {
    for (const HostAccess &A : Accesses)
      Parts.AddTraffic(A);
  });
  for (const HostAccess &A : Accesses)
    Parts.AddURL(A);
  Clients.join();
  Traffic.join();
  EXPECT_TRUE(Parts.Save() == Whole.Save());
  EXPECT_FALSE(Whole.Traffic().Agents().Entries().empty());
}

} // namespace

namespace {

TEST(HostFigures, TheClientsWithTheMostHitsAreTheFirstOfTheWholeRanking) {
  // Ties of hits among texts that share their first 8 bytes, are shorter than 8, hold a NUL
  // byte or bytes past 0x7f: the order is hits, then the texts byte by byte.
  HostFigures F;
  const std::vector<std::string> Texts = {
      "10.0.0.1",  "10.0.0.10", "10.0.0.1\x01", "10.0.0.2", "a", "ab", "abcdefgh",
      "abcdefghi", "abcdefgh\xff", std::string("abc\0def", 7), std::string("abc\0", 4), "abc",
      "\xff\xfe", "Z", "z", "host-1.example", "host-10.example", "host-2.example"};
  for (size_t K = 0; K < 2000; ++K) {
    const std::string Client =
        Texts[K % Texts.size()] + (K < Texts.size() ? "" : std::to_string(K / 7));
    HostAccess A;
    A.Client = Client;
    A.URL = "/";
    A.Status = 200;
    for (size_t Hits = 0; Hits < 1 + K % 5; ++Hits)
      F.Add(A);
  }
  const std::vector<const ClientFigures *> All = F.ClientsByHits();
  ASSERT_EQ(All.size(), F.ClientList().size());
  for (size_t K = 1; K < All.size(); ++K) {
    const ClientFigures &A = *All[K - 1], &B = *All[K];
    ASSERT_TRUE(A.Hits > B.Hits || (A.Hits == B.Hits && A.Text < B.Text)) << K;
  }
  for (size_t Most : {size_t(0), size_t(1), size_t(20), size_t(100), All.size() / 16 + 1,
                      All.size() - 1, All.size(), All.size() + 5}) {
    const std::vector<const ClientFigures *> Top = F.ClientsByHits(Most);
    ASSERT_EQ(Top.size(), std::min(Most, All.size())) << Most;
    for (size_t K = 0; K < Top.size(); ++K)
      ASSERT_EQ(Top[K], All[K]) << Most << " " << K;
  }
  // Enough clients to be ordered on several threads, in shares that end anywhere.
  HostFigures Many;
  for (size_t K = 0; K < 150001; ++K) {
    const std::string Client = Texts[K % Texts.size()] + std::to_string(K % 50021);
    HostAccess A;
    A.Client = Client;
    A.URL = "/";
    Many.Add(A);
  }
  const std::vector<const ClientFigures *> One = Many.ClientsByHits(SIZE_MAX, 1);
  for (size_t K = 1; K < One.size(); ++K)
    ASSERT_TRUE(One[K - 1]->Hits > One[K]->Hits ||
                (One[K - 1]->Hits == One[K]->Hits && One[K - 1]->Text < One[K]->Text))
        << K;
  for (unsigned Threads : {2u, 3u, 4u, 7u, 64u})
    EXPECT_TRUE(Many.ClientsByHits(SIZE_MAX, Threads) == One) << Threads;
}

} // namespace
