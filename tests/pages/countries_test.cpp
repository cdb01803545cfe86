// Tests of the accesses by country: every client's hits and bytes summed by its country in the
// tests' database (CountryDb.h), the unknown ones apart, ranked, also from figures of an earlier
// layout; nothing without a database.
#include "CountryDb.h"
#include "FiguresBlob.h"
#include "TestFiles.h"
#include "pages/Countries.h"
#include "pages/HostFigures.h"
#include "read/GeoIp.h"

#include <gtest/gtest.h>

using namespace breakout;

namespace {

class Countries : public FolderTest {};

TEST_F(Countries, EachClientsAccessesGoToItsCountryOnce) {
  COUNTRY_DB_OR_SKIP(Db, Dir);
  std::string Error;
  const std::unique_ptr<GeoIpDatabase> G = GeoIpDatabase::Open(Db, Error);
  ASSERT_TRUE(G) << Error;
  HostFigures F;
  // (client, bytes) per access: DE 4 hits (two networks, IPv4 and IPv6), FR 2, JP 2, BR 2,
  // unknown 2 (a host name, an address in no network).
  const std::pair<const char *, uint64_t> Accesses[] = {
      {"192.0.2.1", 100},   {"192.0.2.1", 50},       {"2001:db8:1::9", 1},
      {"192.0.2.77", 2},    {"198.51.100.7", 1000},  {"::ffff:198.51.100.7", 5},
      {"203.0.113.1", 7},   {"203.0.113.1", 7},      {"2001:db8:2::1", 3},
      {"2001:db8:2::2", 4}, {"host.example.net", 9}, {"203.0.113.129", 11}};
  for (const auto &A : Accesses) {
    HostAccess H;
    H.Client = A.first;
    H.URL = "/";
    H.Status = 200;
    H.Bytes = A.second;
    F.Add(H);
  }
  const CountryFigures C = CountCountries(F, G.get());
  ASSERT_TRUE(C.Known);
  EXPECT_EQ(C.Database, "Breakout-Test-Country, built 2027-01-01");
  EXPECT_EQ(C.Hits, 12u);
  EXPECT_EQ(C.Countries, 4u);
  // Most hits first; ties by code, the unknown ones last among them.
  const struct {
    const char *Code, *Name;
    uint64_t Hits, Bytes, Clients;
  } Want[] = {{"DE", "Germany", 4, 153, 3},
              {"BR", "", 2, 7, 2},
              {"FR", "France", 2, 1005, 2},
              {"JP", "Japan", 2, 14, 1},
              {"", "", 2, 20, 2}};
  ASSERT_EQ(C.Rows.size(), std::size(Want));
  for (size_t K = 0; K < C.Rows.size(); ++K) {
    EXPECT_EQ(C.Rows[K].Code, Want[K].Code) << K;
    EXPECT_EQ(C.Rows[K].Name, Want[K].Name) << K;
    EXPECT_EQ(C.Rows[K].Hits, Want[K].Hits) << K;
    EXPECT_EQ(C.Rows[K].Bytes, Want[K].Bytes) << K;
    EXPECT_EQ(C.Rows[K].Clients, Want[K].Clients) << K;
  }
  // Figures from a state of an earlier layout, which kept fewer figures but every client's
  // hits and bytes, give the same countries.
  HostFigures Old;
  std::string Why;
  ASSERT_TRUE(Old.Load(breakout_test::InVersion(F.Save(), 2), Why)) << Why;
  ASSERT_EQ(Old.Uncounted(), 12u);
  const CountryFigures FromOld = CountCountries(Old, G.get());
  ASSERT_EQ(FromOld.Rows.size(), C.Rows.size());
  for (size_t K = 0; K < C.Rows.size(); ++K)
    EXPECT_TRUE(FromOld.Rows[K].Code == C.Rows[K].Code && FromOld.Rows[K].Hits == C.Rows[K].Hits &&
                FromOld.Rows[K].Bytes == C.Rows[K].Bytes)
        << K;

  // Without a database there are no figures, whatever the clients.
  const CountryFigures None = CountCountries(F, nullptr);
  EXPECT_FALSE(None.Known);
  EXPECT_TRUE(None.Rows.empty());
}

} // namespace
