// Runs with --geoip FILE: the countries of a small log counted by hand, in index.html and
// report.json; a merge of two halves, a state carried across runs with and without the
// database, and a run by period give the same counts; a file that is no good database stops
// the command before it writes anything.
#include "CountryDb.h"
#include "ProgramRun.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>

namespace {

/// One access of \p Client on \p Day of May 2015, of \p Bytes bytes.
std::string Line(const char *Client, int Day, int Bytes) {
  return std::string(Client) + " - - [" + std::to_string(Day) +
         "/May/2015:10:05:03 +0000] \"GET /a HTTP/1.1\" 200 " + std::to_string(Bytes) +
         " \"-\" \"curl/7.50\"\n";
}

/// The first half, on the 17th: DE 3 (two of one client, one IPv6), FR 1, a host name.
std::string FirstHalf() {
  return Line("192.0.2.1", 17, 100) + Line("192.0.2.1", 17, 50) + Line("198.51.100.7", 17, 1000) +
         Line("crawl.example.com", 17, 6) + Line("2001:db8:1::5", 17, 3);
}

/// The second half, on the 18th: DE 1, JP 1, BR 1 (no English name), FR 1 (IPv4-mapped), and
/// two addresses in no country (one in no network, one only registered to a country).
std::string SecondHalf() {
  return Line("192.0.2.1", 18, 10) + Line("203.0.113.5", 18, 1) + Line("203.0.113.200", 18, 2) +
         Line("2001:db8:2::5", 18, 4) + Line("::ffff:198.51.100.8", 18, 5) +
         Line("100.64.3.4", 18, 7);
}

/// report.json's countries of the whole log, counted by hand.
const char *const WholeCountries =
    ",\"countries\":[{\"country\":\"DE\",\"name\":\"Germany\",\"hits\":4,\"bytes\":163},"
    "{\"country\":\"-\",\"name\":\"\",\"hits\":3,\"bytes\":15},"
    "{\"country\":\"FR\",\"name\":\"France\",\"hits\":2,\"bytes\":1005},"
    "{\"country\":\"BR\",\"name\":\"\",\"hits\":1,\"bytes\":4},"
    "{\"country\":\"JP\",\"name\":\"Japan\",\"hits\":1,\"bytes\":1}],";

/// The "countries" list of report.json \p Json, with the comma before and after it; "" for none.
std::string CountriesOf(const std::string &Json) {
  const size_t B = Json.find(",\"countries\":");
  return B == std::string::npos ? std::string() : Json.substr(B, Json.find("],", B) + 2 - B);
}

class GeoIpRun : public FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    Spit(P("half1.log"), FirstHalf());
    Spit(P("half2.log"), SecondHalf());
    Spit(P("whole.log"), FirstHalf() + SecondHalf());
  }
  /// A quiet run, or a quiet merge when \p Args start with "merge".
  RunResult Run(std::vector<std::string> Args) {
    Args.insert(Args.begin() + (!Args.empty() && Args[0] == "merge"), "-q");
    return RunProgram(Dir, Args);
  }
};

TEST_F(GeoIpRun, TheCountriesAreTheHandCountedOnesAndChangeNothingElse) {
  COUNTRY_DB_OR_SKIP(Db, Dir);
  const RunResult R =
      Run({"--geoip", Db, "--state", P("geo.state"), "-o", P("geo"), P("whole.log")});
  ASSERT_EQ(R.Status, 0) << R;
  const std::string Json = Slurp(P("geo/report.json"));
  EXPECT_EQ(CountriesOf(Json), WholeCountries) << Json;
  const std::string Html = Slurp(P("geo/index.html"));
  for (const char *Row :
       {"<tr><td class=\"t\" title=\"Germany (DE)\">Germany (DE)</td><td class=\"n\">4</td>"
        "<td class=\"n\">36.4%</td></tr>\n"
        "<tr><td class=\"t\" title=\"Unknown\">Unknown</td><td class=\"n\">3</td>"
        "<td class=\"n\">27.3%</td></tr>\n"
        "<tr><td class=\"t\" title=\"France (FR)\">France (FR)</td><td class=\"n\">2</td>",
        "<p class=\"chart-note\">4 countries, by the client's address in Breakout-Test-Country, "
        "built 2027-01-01."})
    EXPECT_NE(Html.find(Row), std::string::npos) << Row;

  // Without the database: no panel, no list, and else the same bytes, the state's included.
  const RunResult Plain = Run({"--state", P("plain.state"), "-o", P("plain"), P("whole.log")});
  ASSERT_EQ(Plain.Status, 0) << Plain;
  const std::string PlainJson = Slurp(P("plain/report.json"));
  EXPECT_EQ(PlainJson.find("countries"), std::string::npos);
  EXPECT_EQ(Slurp(P("plain/index.html")).find("p-countries"), std::string::npos);
  std::string Stripped = Json;
  Stripped.erase(Stripped.find(WholeCountries), std::string(WholeCountries).size() - 1);
  EXPECT_EQ(Stripped, PlainJson);
  EXPECT_TRUE(Slurp(P("geo.state")) == Slurp(P("plain.state")));
}

TEST_F(GeoIpRun, AMergeAStateCarriedOnAndPeriodsCountAsOneRunDoes) {
  COUNTRY_DB_OR_SKIP(Db, Dir);
  // Two halves counted without the database, merged with it.
  for (const char *Half : {"half1", "half2"}) {
    const RunResult R = Run({"--state", P(std::string(Half) + ".state"), "-o",
                             P(std::string(Half) + "-report"), P(std::string(Half) + ".log")});
    ASSERT_EQ(R.Status, 0) << R;
  }
  const RunResult M =
      Run({"merge", "--geoip", Db, "-o", P("merged"), P("half1.state"), P("half2.state")});
  ASSERT_EQ(M.Status, 0) << M;
  EXPECT_EQ(CountriesOf(Slurp(P("merged/report.json"))), WholeCountries);

  // A state made without the database, then a run with it: the clients that the state holds
  // are counted too. And the other way: the run without says nothing of countries. The state is
  // the same in both chains, and the same as in a chain without any database.
  struct Chain {
    const char *Name;
    bool First, Second; ///< Whether each run has the database.
  } Chains[] = {
      {"neither", false, false}, {"without-with", false, true}, {"with-without", true, false}};
  for (const Chain &C : Chains) {
    const std::string State = P(std::string(C.Name) + ".state"), Out = P(C.Name);
    for (int K = 0; K < 2; ++K) {
      std::vector<std::string> Args = {"--state", State, "-o", Out,
                                       P(K ? "half2.log" : "half1.log")};
      if (K ? C.Second : C.First)
        Args.insert(Args.begin(), {"--geoip", Db});
      const RunResult R = Run(Args);
      ASSERT_EQ(R.Status, 0) << C.Name << " " << R;
    }
    EXPECT_EQ(CountriesOf(Slurp(Out + "/report.json")), C.Second ? WholeCountries : "") << C.Name;
    EXPECT_TRUE(Slurp(State) == Slurp(P("neither.state"))) << C.Name;
  }
  EXPECT_EQ(Slurp(P("with-without/report.json")), Slurp(P("neither/report.json")));

  // By day: each period's report has the countries of its own accesses.
  const RunResult D = Run({"--geoip", Db, "--period", "day", "-o", P("days"), P("whole.log")});
  ASSERT_EQ(D.Status, 0) << D;
  EXPECT_EQ(CountriesOf(Slurp(P("days/2015-05-17/report.json"))),
            ",\"countries\":[{\"country\":\"DE\",\"name\":\"Germany\",\"hits\":3,\"bytes\":153},"
            "{\"country\":\"FR\",\"name\":\"France\",\"hits\":1,\"bytes\":1000},"
            "{\"country\":\"-\",\"name\":\"\",\"hits\":1,\"bytes\":6}],");
}

TEST_F(GeoIpRun, ADatabaseThatCannotBeReadStopsTheCommandBeforeItWritesAnything) {
  COUNTRY_DB_OR_SKIP(Db, Dir);
  ASSERT_EQ(Run({"--state", P("s.state"), "-o", P("before"), P("half1.log")}).Status, 0);
  const std::string Before = Slurp(P("s.state"));
  const std::string Good = Slurp(Db);
  Spit(P("cut.mmdb"), Good.substr(0, Good.size() - 40));
  for (const std::string &Bad : {P("cut.mmdb"), P("absent.mmdb")}) {
    for (bool Merge : {false, true}) {
      std::vector<std::string> Args = {"--geoip", Bad, "--state", P("s.state"), "-o", P("after")};
      Args.push_back(P(Merge ? "s.state" : "half2.log"));
      if (Merge)
        Args.insert(Args.begin(), "merge");
      const RunResult R = RunProgram(Dir, Args);
      EXPECT_EQ(R.Status, 2) << R;
      EXPECT_EQ(R.Err.rfind("breakout: --geoip: " + Bad + ": ", 0), 0u) << R;
      EXPECT_TRUE(Slurp(P("s.state")) == Before);
      EXPECT_FALSE(std::filesystem::exists(P("after")));
    }
  }
}

} // namespace
