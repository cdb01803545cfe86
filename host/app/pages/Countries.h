// Countries: the host's accesses by the country of their client, through a GeoIP database.
#ifndef BREAKOUT_APP_COUNTRIES_H
#define BREAKOUT_APP_COUNTRIES_H

#include <cstdint>
#include <string>
#include <vector>

namespace breakout {

class GeoIpDatabase;
class HostFigures;

/// The accesses of one country, or of the clients whose country is unknown.
struct CountryHits {
  std::string Code; ///< The ISO code as the database gives it ("DE"); empty: unknown.
  std::string Name; ///< The English name ("Germany"); empty when the database gives none.
  uint64_t Hits = 0, Bytes = 0;
  uint64_t Clients = 0; ///< Distinct clients.
};

/// Accesses by country.
struct CountryFigures {
  bool Known = false;   ///< False: no database was given; the panel is left out.
  std::string Database; ///< What the database says it is (GeoIpDatabase::Description).
  /// Every country with an access, and the unknown ones (Code empty) when there are any: most
  /// hits first, ties by code, the unknown ones last among equals.
  std::vector<CountryHits> Rows;
  uint64_t Hits = 0;      ///< The accesses of every row: all that the figures' clients made.
  uint64_t Countries = 0; ///< The rows that are a country.
};

/// The accesses and bytes of every client of \p F summed by the country of its text, looked up
/// in \p Db; Known is false for a null \p Db. A client text that is no address (a host name, a
/// masked text that does not read as an address), or that the database places in no country,
/// counts as unknown, never as a country near it. Each client is looked up once (the clients are
/// the figures' distinct client texts): about a microsecond a client.
CountryFigures CountCountries(const HostFigures &F, const GeoIpDatabase *Db);

} // namespace breakout

#endif
