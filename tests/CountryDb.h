// The tests' GeoIP database, written at test time by tests/country_db.pl into a test's folder.
#ifndef BREAKOUT_TESTS_COUNTRYDB_H
#define BREAKOUT_TESTS_COUNTRYDB_H

#include "ProgramRun.h"
#include "read/GeoIp.h"

#include <string>

/// Writes the tests' database into \p Dir and returns its path; "" when it cannot be made here
/// (no perl, no MaxMind::DB::Writer, or a program built without libmaxminddb), which the caller
/// skips on. \p Kind "other": a database whose records name no country. Its networks:
///   192.0.2.0/24, 2001:db8:1::/48  DE "Germany"
///   198.51.100.0/24                FR "France"
///   203.0.113.0/25                 JP "Japan" (203.0.113.128/25 is in no network)
///   2001:db8:2::/48                BR (no English name)
///   100.64.0.0/16                  no country, only a registered one (FR)
/// IPv4 is also reachable as IPv4-mapped IPv6.
inline std::string MakeCountryDb(const std::string &Dir, const std::string &Kind = "") {
  if (!breakout::GeoIpDatabase::Available())
    return std::string();
  const std::string Path = Dir + (Kind.empty() ? "/countries.mmdb" : "/" + Kind + ".mmdb");
  RunOptions How;
  How.Program = "perl";
  std::vector<std::string> Args = {std::string(BREAKOUT_SOURCE_DIR) + "/tests/country_db.pl", Path};
  if (!Kind.empty())
    Args.push_back(Kind);
  const RunResult R = RunProgram(Dir, Args, How);
  return R.Status == 0 ? Path : std::string();
}

/// Skips the test when the database cannot be made; else \p Var is its path.
#define COUNTRY_DB_OR_SKIP(Var, Dir)                                                               \
  const std::string Var = MakeCountryDb(Dir);                                                      \
  if (Var.empty())                                                                                 \
  GTEST_SKIP() << "no test GeoIP database: needs perl with MaxMind::DB::Writer "                   \
                  "(libmaxmind-db-writer-perl) and a build with libmaxminddb"

#endif
