// GeoIp: the country of a client address, from a MaxMind DB file (--geoip FILE).
#ifndef BREAKOUT_APP_GEOIP_H
#define BREAKOUT_APP_GEOIP_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace breakout {

/// A country as the database names it.
struct GeoIpCountry {
  std::string Code; ///< Its ISO 3166-1 code ("DE"), as the database gives it; never empty.
  std::string Name; ///< Its English name ("Germany"); empty when the database gives none.
};

/// GeoIpDatabase - a MaxMind DB file (the format of GeoLite2-Country, GeoIP2-City, DB-IP's lite
/// files and the like) opened read-only with libmaxminddb, mapped into memory for as long as the
/// object lives. Open reads the whole search tree and every record's country once, so that a
/// damaged file is refused before anything is counted with it, and a lookup can then neither
/// fail nor decode anything. Lookups change nothing: any number of threads may look up at once.
///
/// Only a client text that is an address as written (IPv4 dotted quad, IPv6 in any of its
/// forms, an IPv4-mapped IPv6 looked up as its IPv4) is looked up; a host name, a masked text
/// that is no address, an address with a port or a zone is not, and is unknown. No name is ever
/// resolved.
class GeoIpDatabase {
public:
  ~GeoIpDatabase();
  GeoIpDatabase(const GeoIpDatabase &) = delete;
  GeoIpDatabase &operator=(const GeoIpDatabase &) = delete;

  /// Opens the database at \p Path; null, with \p Error saying why (the path first), when the
  /// file cannot be opened or is no regular file, is not a MaxMind DB file, is damaged (its
  /// metadata, a node of its search tree or a record's country cannot be read), or places no
  /// network in a country (a database of other things), or when this program was built without
  /// libmaxminddb. Costs a read of the file: a few milliseconds for a country database.
  static std::unique_ptr<GeoIpDatabase> Open(const std::string &Path, std::string &Error);
  /// Whether this program was built with libmaxminddb (Open can succeed).
  static bool Available();

  /// The country of \p Client: its place in Countries(), or -1 when \p Client is no address, or
  /// an address that the database places in no country. One walk down the search tree and a
  /// hash probe; allocates nothing.
  int CountryOf(std::string_view Client) const;
  /// Every country that a record of the database names, each code once.
  const std::vector<GeoIpCountry> &Countries() const { return Known; }

  /// What the database says it is: its type and the day it was built ("GeoLite2-Country,
  /// built 2027-01-01"), for the overview.
  const std::string &Description() const { return Describe; }

private:
  GeoIpDatabase();
  struct Impl;
  std::unique_ptr<Impl> P;
  std::vector<GeoIpCountry> Known;
  std::string Describe;
};

} // namespace breakout

#endif
