// Countries: summing the clients' accesses by the country their address is in.
#include "pages/Countries.h"
#include "pages/HostFigures.h"
#include "read/GeoIp.h"

#include <algorithm>

namespace breakout {

CountryFigures CountCountries(const HostFigures &F, const GeoIpDatabase *Db) {
  CountryFigures C;
  if (!Db)
    return C;
  C.Known = true;
  C.Database = Db->Description();
  // One row per country of the database (the last one: unknown); rows without an access are
  // dropped below.
  const std::vector<GeoIpCountry> &Known = Db->Countries();
  C.Rows.resize(Known.size() + 1);
  for (size_t K = 0; K < Known.size(); ++K) {
    C.Rows[K].Code = Known[K].Code;
    C.Rows[K].Name = Known[K].Name;
  }
  for (const ClientFigures &Client : F.ClientList()) {
    const int Country = Db->CountryOf(Client.Text);
    CountryHits &R = C.Rows[Country < 0 ? Known.size() : size_t(Country)];
    R.Hits += Client.Hits;
    R.Bytes += Client.Bytes;
    ++R.Clients;
    C.Hits += Client.Hits;
  }
  C.Rows.erase(std::remove_if(C.Rows.begin(), C.Rows.end(),
                              [](const CountryHits &R) { return R.Clients == 0; }),
               C.Rows.end());
  std::sort(C.Rows.begin(), C.Rows.end(), [](const CountryHits &A, const CountryHits &B) {
    if (A.Hits != B.Hits)
      return A.Hits > B.Hits;
    if (A.Code.empty() != B.Code.empty())
      return B.Code.empty();
    return A.Code < B.Code;
  });
  for (const CountryHits &R : C.Rows)
    C.Countries += !R.Code.empty();
  return C;
}

} // namespace breakout
