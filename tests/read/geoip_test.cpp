// Tests of the GeoIP lookup: which client texts are looked up and where they land in the tests'
// database (CountryDb.h), and the files that Open refuses, each with a message naming the file.
#include "CountryDb.h"
#include "TestFiles.h"
#include "read/GeoIp.h"

#include <gtest/gtest.h>

#include <string>

using namespace breakout;

namespace {

class GeoIp : public FolderTest {};

TEST_F(GeoIp, EachClientTextIsLookedUpAsAnAddressOrIsUnknown) {
  COUNTRY_DB_OR_SKIP(Db, Dir);
  std::string Error;
  const std::unique_ptr<GeoIpDatabase> G = GeoIpDatabase::Open(Db, Error);
  ASSERT_TRUE(G) << Error;
  EXPECT_EQ(G->Description(), "Breakout-Test-Country, built 2027-01-01");
  const struct {
    const char *Client, *Code; ///< "" for unknown.
  } Cases[] = {
      {"192.0.2.1", "DE"},
      {"192.0.2.0", "DE"}, // as --anonymize-ip leaves it
      {"2001:db8:1::5", "DE"},
      {"2001:DB8:1:0:0:0:0:5", "DE"}, // another way to write it
      {"198.51.100.7", "FR"},
      {"::ffff:198.51.100.8", "FR"}, // IPv4-mapped: looked up as its IPv4
      {"203.0.113.5", "JP"},
      {"2001:db8:2::5", "BR"},
      {"203.0.113.200", ""}, // not in the database
      {"2001:db8:3::1", ""},
      {"100.64.3.4", ""},        // registered to a country, placed in none
      {"crawl.example.com", ""}, // a host name is never resolved
      {"192.0.2", ""},           // the short forms of IPv4 are no address here
      {"0xc0.0.2.1", ""},
      {"192.0.2.1:8080", ""},
      {"[2001:db8:1::5]", ""},
      {"fe80::1%eth0", ""},
      {" 192.0.2.1", ""},
      {"", ""},
  };
  for (const auto &C : Cases) {
    const int At = G->CountryOf(C.Client);
    EXPECT_EQ(At < 0 ? std::string() : G->Countries()[size_t(At)].Code, C.Code) << C.Client;
  }
  const int De = G->CountryOf("192.0.2.1"), Br = G->CountryOf("2001:db8:2::5");
  ASSERT_GE(De, 0);
  ASSERT_GE(Br, 0);
  EXPECT_EQ(G->Countries()[size_t(De)].Name, "Germany");
  EXPECT_EQ(G->Countries()[size_t(Br)].Name, "");
  EXPECT_EQ(G->Countries().size(), 4u); // DE once, though two networks name it
}

TEST_F(GeoIp, AFileThatIsNoGoodDatabaseIsRefusedNamingIt) {
  COUNTRY_DB_OR_SKIP(Db, Dir);
  const std::string Good = Slurp(Db);
  ASSERT_GT(Good.size(), 200u);
  Spit(P("cut.mmdb"), Good.substr(0, Good.size() / 2));
  Spit(P("junk.mmdb"), std::string(4096, 'x'));
  Spit(P("empty.mmdb"), "");
  // The first node's records point past the tree and the data: the metadata is whole.
  std::string Bad = Good;
  for (size_t K = 0; K < 6; ++K)
    Bad[K] = '\xff';
  Spit(P("tree.mmdb"), Bad);
  const std::string Other = MakeCountryDb(Dir, "other");
  ASSERT_FALSE(Other.empty());
  const struct {
    std::string Path, Says;
  } Cases[] = {
      {P("absent.mmdb"), "No such file or directory"},
      {Dir, "a folder, not a MaxMind DB file"},
      {P("empty.mmdb"), "an empty file, not a MaxMind DB file"},
      {P("junk.mmdb"), "not a MaxMind DB file, or a damaged one"},
      {P("cut.mmdb"), "not a MaxMind DB file, or a damaged one"},
      {P("tree.mmdb"), "a damaged MaxMind DB file: node 0 of its search tree"},
      {Other, "no network in it has a country"},
  };
  for (const auto &C : Cases) {
    std::string Error;
    EXPECT_FALSE(GeoIpDatabase::Open(C.Path, Error)) << C.Path;
    EXPECT_EQ(Error.rfind(C.Path + ": ", 0), 0u) << Error;
    EXPECT_NE(Error.find(C.Says), std::string::npos) << Error;
  }
}

} // namespace
