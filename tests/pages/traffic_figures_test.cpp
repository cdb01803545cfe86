// Tests of what the host's figures count besides clients and URLs: status codes, referrers and
// their sites, agents, methods, protocols, bytes and visitors per day, the hours of the day, the
// URLs' bytes; against a small log counted by hand; their blob, loading of older layouts, merging.
#include "pages/FigureFeed.h"
#include "pages/HostFigures.h"
#include "LogFeed.h"
#include "PanelLog.h"
#include "TestFiles.h"

#include "FiguresBlob.h"
#include "TextHash.h"
#include "read/AccessFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace breakout;

namespace {

const long long May17 = 16572; // days from 1970-01-01 to 2015-05-17

std::map<std::string, uint64_t> AsMap(const TextCounter &C) {
  std::map<std::string, uint64_t> M;
  for (const TextHits &T : C.Entries())
    M[T.Text] = T.Hits;
  return M;
}

class PanelFigures : public FolderTest {
protected:
  /// The figures of the panel log's lines \p From to \p To (from 0; the bad line counts).
  HostFigures Count(size_t From = 0, size_t To = SIZE_MAX) {
    std::string Text;
    size_t N = 0, At = 0;
    const std::string &All = breakout_test::PanelLogText();
    while (At < All.size()) {
      const size_t End = All.find('\n', At) + 1;
      if (N >= From && N < To)
        Text += All.substr(At, End - At);
      At = End;
      ++N;
    }
    Spit(P("panel.log"), Text);
    HostFigures F;
    const long Lines = FeedLog(
        P("panel.log"), [&](const AccessFields &A, AccessFormatPlugin &) { F.Add(A); },
        [](std::string_view) {});
    F.AddLines(uint64_t(Lines));
    return F;
  }
};

TEST_F(PanelFigures, EachFigureIsAsCountedByHand) {
  const HostFigures F = Count();
  EXPECT_EQ(F.All().Lines, 12u);
  EXPECT_EQ(F.All().Accesses, 11u);
  EXPECT_EQ(F.All().Bytes, 2670u);
  EXPECT_EQ(F.Uncounted(), 0u);
  const TrafficFigures &T = F.Traffic();
  std::map<int, uint64_t> Codes;
  for (int C = 0; C < TrafficFigures::Codes; ++C)
    if (T.Status(C))
      Codes[C] = T.Status(C);
  EXPECT_EQ(Codes, (std::map<int, uint64_t>{{200, 6}, {302, 1}, {304, 1}, {404, 2}, {500, 1}}));

  const std::vector<DayFigures> Days = F.Days();
  ASSERT_EQ(Days.size(), 2u);
  EXPECT_EQ(Days[0].Day, May17);
  EXPECT_EQ(Days[1].Day, May17 + 1);
  EXPECT_EQ(std::vector<uint64_t>({Days[0].Accesses, Days[0].Bytes, Days[0].Visitors}),
            std::vector<uint64_t>({3, 1500, 2}));
  EXPECT_EQ(std::vector<uint64_t>({Days[1].Accesses, Days[1].Bytes, Days[1].Visitors}),
            std::vector<uint64_t>({8, 1170, 5}));

  std::array<uint64_t, 24> Hours{};
  Hours[0] = 1, Hours[5] = 2, Hours[10] = 2, Hours[12] = 3, Hours[13] = 2, Hours[23] = 1;
  EXPECT_EQ(F.HourOfDay(), Hours);

  EXPECT_EQ(AsMap(T.Sites()), (std::map<std::string, uint64_t>{
                                  {"www.example.org", 3}, {"search.example.com", 2},
                                  {"com.example.app", 1}}));
  const auto TopRefs = T.Referrers().Top(1);
  ASSERT_EQ(TopRefs.size(), 1u);
  EXPECT_EQ(TopRefs[0]->Text, "http://www.example.org/");
  EXPECT_EQ(TopRefs[0]->Hits, 2u);
  EXPECT_EQ(T.Referrers().Entries().size(), 5u);
  EXPECT_EQ(AsMap(T.Agents()), (std::map<std::string, uint64_t>{{PANEL_FIREFOX, 3},
                                                                 {PANEL_CHROME, 2},
                                                                 {PANEL_BOT, 2},
                                                                 {PANEL_IPHONE, 2},
                                                                 {"curl/7.88.1", 1},
                                                                 {"-", 1}}));
  EXPECT_EQ(AsMap(T.Methods()),
            (std::map<std::string, uint64_t>{{"GET", 9}, {"POST", 1}, {"HEAD", 1}}));
  EXPECT_EQ(AsMap(T.Protocols()), (std::map<std::string, uint64_t>{
                                      {"HTTP/1.1", 8}, {"HTTP/2.0", 2}, {"HTTP/1.0", 1}}));
  uint64_t StaticHits = 0, StaticBytes = 0, Bytes = 0;
  for (const URLFigures &U : F.URLList()) {
    Bytes += U.Bytes;
    if (IsStaticURL(U.Text))
      StaticHits += U.Hits, StaticBytes += U.Bytes;
  }
  EXPECT_EQ(StaticHits, 3u);
  EXPECT_EQ(StaticBytes, 800u);
  EXPECT_EQ(Bytes, 2670u);
  const ClientFigures *One = F.FindClient("10.0.0.1");
  ASSERT_TRUE(One);
  EXPECT_EQ(One->Days, (std::vector<int32_t>{int32_t(May17), int32_t(May17 + 1)}));
}

TEST_F(PanelFigures, TwoHalvesMergedAreOneRunAndTheBlobRoundTrips) {
  const HostFigures Whole = Count();
  for (size_t Cut : {1u, 4u, 6u, 11u}) {
    HostFigures M = Count(0, Cut);
    M.Merge(Count(Cut));
    EXPECT_TRUE(M.Save() == Whole.Save()) << Cut;
    // Merged the other way round: the same blob.
    HostFigures R = Count(Cut);
    R.Merge(Count(0, Cut));
    EXPECT_TRUE(R.Save() == Whole.Save()) << Cut;
  }
  HostFigures L;
  std::string Error;
  ASSERT_TRUE(L.Load(Whole.Save(), Error)) << Error;
  EXPECT_TRUE(L.Save() == Whole.Save());
  EXPECT_EQ(AsMap(L.Traffic().Agents()), AsMap(Whole.Traffic().Agents()));
  EXPECT_EQ(L.Days().back().Visitors, 5u);
  // A saved state carried on by a run over the rest: the figures of one run over all.
  HostFigures Later;
  ASSERT_TRUE(Later.Load(Count(0, 6).Save(), Error)) << Error;
  Later.Merge(Count(6));
  EXPECT_TRUE(Later.Save() == Whole.Save());
}

TEST_F(PanelFigures, AStateOfAnEarlierLayoutSaysWhatItDidNotCount) {
  const HostFigures Old = Count(0, 6);
  const HostFigures New = Count(6);
  for (int Version : {1, 2}) {
    HostFigures F;
    std::string Error;
    ASSERT_TRUE(F.Load(breakout_test::InVersion(Old.Save(), Version), Error)) << Error;
    EXPECT_EQ(F.All().Accesses, 5u) << Version;
    EXPECT_EQ(F.Uncounted(), 5u) << Version;
    EXPECT_EQ(F.Traffic().Agents().Entries().size(), 0u);
    EXPECT_EQ(F.HourOfDay()[23], 1u) << "the hours were kept before";
    F.Merge(New);
    EXPECT_EQ(F.Uncounted(), 5u);
    EXPECT_EQ(F.Traffic().Status(200), 3u) << "only the accesses counted since";
    // Saved in the present layout and read back: still said.
    HostFigures Again;
    ASSERT_TRUE(Again.Load(F.Save(), Error)) << Error;
    EXPECT_EQ(Again.Uncounted(), 5u);
    EXPECT_TRUE(Again.Save() == F.Save());
  }
}

TEST_F(PanelFigures, AFeedCountsTheNewFiguresAsAddDoes) {
  Spit(P("panel.log"), breakout_test::PanelLogText());
  HostFigures Direct, Fed;
  {
    FigureFeed Feed(Fed);
    FeedLog(
        P("panel.log"),
        [&](const AccessFields &A, AccessFormatPlugin &) {
          Direct.Add(A);
          Feed.Add(A);
        },
        [](std::string_view) {});
    Feed.Finish();
  }
  EXPECT_TRUE(Fed.Save() == Direct.Save());
  EXPECT_EQ(Fed.Traffic().Methods().Entries().size(), 3u);
}

TEST(TrafficFigures, AFeedCountsEachTextAsItIsNowWhereAnotherWasBefore) {
  // One access a chunk: the feed reuses a chunk's memory, so the next accesses' referrers and
  // agents, of the same lengths, lie where other ones lay. Within a chunk a text that repeats is
  // counted without being looked up again; across chunks each is counted as what it now is.
  const std::string Refs[] = {"http://a.example/1", "http://b.example/2", "http://a.example/3"};
  const std::string Agents[] = {"agent-one/1.0", "agent-two/2.0", "agent-six/6.0"};
  HostFigures Direct, Fed;
  {
    FigureFeed Feed(Fed);
    for (int I = 0; I < 60; ++I) {
      AccessFields F{};
      auto Set = [&F](AccessFields::Text T, const std::string &V) {
        F.Texts[T] = V;
        F.Hashes[T] = HashTextBytes(V.data(), V.size());
      };
      const std::string Host = "10.0.0." + std::to_string(I % 7), URL = "/p.html", Ret = "200";
      Set(AccessFields::Host, Host);
      Set(AccessFields::URL, URL);
      Set(AccessFields::RetType, Ret);
      Set(AccessFields::Referrer, Refs[(I / 2) % 3]);
      Set(AccessFields::Browser, Agents[(I * 5 / 3) % 3]);
      F.Method = "GET";
      F.EpochSeconds = 1431820800 + I;
      Direct.Add(F);
      Feed.Add(F);
      if (I % 3 != 1) // some chunks of two accesses, most of one
        Feed.Flush();
    }
    Feed.Finish();
  }
  EXPECT_TRUE(Fed.Save() == Direct.Save());
  EXPECT_EQ(AsMap(Fed.Traffic().Sites()), AsMap(Direct.Traffic().Sites()));
  EXPECT_EQ(AsMap(Fed.Traffic().Agents()), AsMap(Direct.Traffic().Agents()));
  EXPECT_EQ(AsMap(Fed.Traffic().Referrers()).size(), 3u);
}

TEST(TrafficFigures, AMemoCountsATextByItsPlaceUntilItIsCleared) {
  // The memo knows texts by where they lie: cleared, it finds them again by their bytes.
  std::string Buffer = "http://a.example/x";
  HostAccess A;
  A.Referrer = Buffer;
  TrafficFigures T;
  TrafficFigures::Memo M;
  T.Add(A, &M);
  T.Add(A, &M);
  Buffer.replace(7, 1, "b"); // the same place and length, another referrer
  M.Clear();
  T.Add(A, &M);
  T.Add(A); // without a memo
  EXPECT_EQ(AsMap(T.Referrers()), (std::map<std::string, uint64_t>{{"http://a.example/x", 2},
                                                                   {"http://b.example/x", 2}}));
  EXPECT_EQ(AsMap(T.Sites()),
            (std::map<std::string, uint64_t>{{"a.example", 2}, {"b.example", 2}}));
}

TEST(TrafficFigures, TheSiteOfAReferrer) {
  const struct {
    const char *Ref, *Site;
  } Cases[] = {
      {"http://www.example.org/a/b?c", "www.example.org"},
      {"https://Search.Example.COM:8443/q", "search.example.com"},
      {"http://user:pw@host.example/", "host.example"},
      {"http://[2001:db8::1]:8080/x", "[2001:db8::1]"},
      {"android-app://com.example.app/", "com.example.app"},
      {"//cdn.example.net/lib.js", "cdn.example.net"},
      {"www.example.org/page", "www.example.org"},
      {"http://example.org?q=//x", "example.org"},
      {"/relative/path?r=http://x", ""},
      {"-", ""},
      {"", ""},
      {"http://", ""},
  };
  for (const auto &C : Cases)
    EXPECT_EQ(TrafficFigures::SiteOf(C.Ref), C.Site) << C.Ref;
}

TEST(TrafficFigures, ARepeatedReferrerCountsItsSiteEachTime) {
  // The site of a referrer is found again only when the referrer changes; merges and loads in
  // between must not make the last one's site stand for another.
  auto Access = [](const char *Ref) {
    HostAccess A;
    A.Referrer = Ref;
    return A;
  };
  TrafficFigures T, Other;
  Other.Add(Access("http://b.example/"));
  for (const char *R : {"http://a.example/x", "http://a.example/x", "-", "http://a.example/x",
                        "/local", "/local", "http://b.example/"})
    T.Add(Access(R));
  T.Merge(Other); // the referrers' last is now b.example's, as far as the counter knows
  T.Add(Access("http://b.example/"));
  T.Add(Access("http://c.example/"));
  T.Add(Access("http://c.example/"));
  EXPECT_EQ(AsMap(T.Sites()), (std::map<std::string, uint64_t>{
                                  {"a.example", 3}, {"b.example", 3}, {"c.example", 2}}));
  EXPECT_EQ(AsMap(T.Referrers())["/local"], 2u);
}

TEST(TrafficFigures, StaticFilesByTheirExtension) {
  const struct {
    const char *URL;
    bool Static;
  } Cases[] = {
      {"/style.css", true},       {"/img/logo.PNG", true},  {"/x.js?v=2", true},
      {"/font.woff2#f", true},    {"/a.tar.gz", true},      {"/", false},
      {"/index.html", false},     {"/page.php?img=a.png", false},
      {"/robots.txt", false},     {"/dir.css/", false},     {"/noext", false},
      {"/.css", true},            {"/a.toolongext", false}, {"", false},
  };
  for (const auto &C : Cases)
    EXPECT_EQ(IsStaticURL(C.URL), C.Static) << C.URL;
}

TEST(TrafficFigures, ACounterKeepsEachTextOnceAndRanksThem) {
  TextCounter C;
  for (const char *T : {"b", "a", "b", "c", "b", "a", ""})
    C.Add(T);
  EXPECT_EQ(C.Entries().size(), 4u);
  const auto Top = C.Top(3);
  ASSERT_EQ(Top.size(), 3u);
  EXPECT_EQ(Top[0]->Text, "b");
  EXPECT_EQ(Top[1]->Text, "a");
  EXPECT_EQ(Top[2]->Text, "") << "ties by text";
  // Many texts: the index grows and finds each.
  TextCounter Many;
  for (int K = 0; K < 5000; ++K)
    Many.Add(std::to_string(K % 1000));
  EXPECT_EQ(Many.Entries().size(), 1000u);
  for (const TextHits &T : Many.Entries())
    ASSERT_EQ(T.Hits, 5u) << T.Text;
  TextCounter Twice = Many;
  Twice.Merge(Twice);
  EXPECT_EQ(Twice.Top(1)[0]->Hits, 10u);
}

} // namespace
