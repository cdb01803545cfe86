// Tests of the user agent classes: browsers, systems and crawlers by the uap-core expressions,
// the sums over a log's agents, and the panels' absence without the expressions.
#include "pages/UserAgents.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

using namespace breakout;

namespace {

// Null means there is no shared classifier; the tests that call this then skip instead of failing.
UserAgents *Loaded() {
  UserAgents *UA = UserAgents::Shared();
  if (!UA)
    return nullptr;
  return UA;
}

TEST(UserAgents, BrowsersSystemsAndCrawlersAreNamed) {
  UserAgents *UA = Loaded();
  if (!UA)
    GTEST_SKIP() << "no uap-core expressions at " << UserAgents::DefaultPath();
  // "Other" stands for a browser or system that no expression names, as the empty agent and the
  // malformed bytes show. A known browser can still have an unknown system: curl gives "curl" and
  // "Other", and is no crawler.
  const struct {
    const char *Agent, *Browser, *System;
    bool Crawler;
  } Cases[] = {
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:109.0) Gecko/20100101 Firefox/115.0",
       "Firefox", "Windows", false},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
       "Chrome/120.0.0.0 Safari/537.36",
       "Chrome", "Linux", false},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
       "Gecko) Version/16.5 Mobile/15E148 Safari/604.1",
       "Mobile Safari", "iOS", false},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "Googlebot",
       "Other", true},
      {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "bingbot",
       "Other", true},
      {"curl/7.88.1", "curl", "Other", false},
      {"", "Other", "Other", false},
      {"\xff\xfe not an agent at all (((((((((((((", "Other", "Other", false},
  };
  // Each list tried in turn, and through the sets of a classifier readied for many agents.
  UserAgents Many;
  std::string Error;
  // An error here fails the test rather than skipping it, since the shared classifier was found
  // above.
  ASSERT_TRUE(Many.Load(UserAgents::DefaultPath(), Error)) << Error;
  Many.ExpectMany();
  for (UserAgents *U : {UA, &Many})
    for (const auto &C : Cases) {
      // Both classifiers must give the same answers, so a difference between the two ways of
      // matching shows up as a failure for one of them.
      const AgentClass K = U->Classify(C.Agent);
      EXPECT_EQ(K.Browser, C.Browser) << C.Agent;
      EXPECT_EQ(K.System, C.System) << C.Agent;
      EXPECT_EQ(K.Crawler, C.Crawler) << C.Agent;
    }
}

TEST(UserAgents, AHostileAgentTakesLinearTime) {
  UserAgents *UA = Loaded();
  if (!UA)
    GTEST_SKIP() << "no uap-core expressions";
  // Long runs of what the expressions repeat: a backtracking matcher would take ages on some.
  const std::string Agents[] = {std::string(100000, 'a'), "Mozilla/5.0 (" + std::string(50000, ';'),
                                std::string(30000, '/') + "1.1.1.1", "iPhone" + std::string(40000, ' ')};
  // A steady clock cannot be set back during the run. The limit covers all four agents together
  // and is checked only once they are done, so it reports slow matching but does not interrupt it.
  const auto T0 = std::chrono::steady_clock::now();
  for (const std::string &A : Agents)
    UA->Classify(A);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count(), 20.0);
}

// The last argument of Add is the number of hits. Firefox gets 5 + 2 = 7 across two systems, and
// "-" gives "Other" its 1. Googlebot's 3 go to Crawlers and to no browser, which is why only two
// browsers are expected.
TEST(UserAgents, AgentsAreSummedByClass) {
  UserAgents *UA = Loaded();
  if (!UA)
    GTEST_SKIP() << "no uap-core expressions";
  TextCounter Agents;
  Agents.Add("Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:109.0) Gecko/20100101 Firefox/115.0", 0, 5);
  Agents.Add("Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0", 0, 2);
  Agents.Add("Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", 0, 3);
  Agents.Add("-", 0, 1);
  const AgentFigures F = CountAgents(Agents, UA);
  ASSERT_TRUE(F.Known);
  EXPECT_EQ(F.Crawlers, 3u);
  ASSERT_EQ(F.Browsers.size(), 2u);
  EXPECT_EQ(F.Browsers[0].Text, "Firefox");
  EXPECT_EQ(F.Browsers[0].Hits, 7u);
  EXPECT_EQ(F.Browsers[1].Text, "Other");
  EXPECT_EQ(F.Browsers[1].Hits, 1u);
  ASSERT_EQ(F.Systems.size(), 3u);
  EXPECT_EQ(F.Systems[0].Text, "Windows");
  EXPECT_EQ(F.Systems[0].Hits, 5u);
  EXPECT_EQ(F.Systems[1].Text, "Linux");
  EXPECT_EQ(F.Systems[2].Text, "Other");
}

// A suite of its own, since GoogleTest does not let TEST and TEST_F with different fixtures share
// a suite name.
class UserAgentsFile : public FolderTest {};

TEST_F(UserAgentsFile, WithoutTheExpressionsThereAreNoClasses) {
  // A null Text means that no file is written. The last text parses as YAML but has none of the
  // lists, so valid syntax alone must not count as loaded.
  const struct {
    const char *What, *Text;
  } Cases[] = {{"absent", nullptr}, {"not YAML", "{{{ ::: ["}, {"no lists", "a: 1\n"}};
  for (const auto &C : Cases) {
    const std::string Path = P("regexes.yaml");
    // Every case uses the same path, so what the case before wrote has to go first. The result is
    // ignored because the file may not exist.
    std::remove(Path.c_str());
    if (C.Text)
      Spit(Path, C.Text);
    UserAgents UA;
    std::string Error;
    EXPECT_FALSE(UA.Load(Path, Error)) << C.What;
    EXPECT_NE(Error.find(Path), std::string::npos) << C.What << ": " << Error;
    EXPECT_FALSE(UA.Loaded());
    TextCounter Agents;
    // One agent is present, so Known is false for want of expressions and not because there was
    // nothing to count.
    Agents.Add("curl/8.0");
    EXPECT_FALSE(CountAgents(Agents, &UA).Known) << C.What;
    EXPECT_FALSE(CountAgents(Agents, nullptr).Known);
  }
}

} // namespace
