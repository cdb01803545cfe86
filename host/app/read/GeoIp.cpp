// GeoIp: opening a MaxMind DB file, and looking an address's country up in it.
#include "read/GeoIp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unordered_map>
#include <utility>

#ifdef BREAKOUT_HAVE_MAXMINDDB
#include <maxminddb.h>
#endif

namespace breakout {

#ifdef BREAKOUT_HAVE_MAXMINDDB

struct GeoIpDatabase::Impl {
  MMDB_s Db{};
  bool IsOpen = false;
  /// The country of each record that names one (by its offset in the data section).
  std::unordered_map<uint32_t, int> CountryOfRecord;
  ~Impl() {
    if (IsOpen)
      MMDB_close(&Db);
  }
  bool Check(std::vector<GeoIpCountry> &Known, std::string &Why);
};

namespace {

/// The address of \p Text, into \p Into: IPv4, IPv6, or IPv4 for an IPv4-mapped IPv6. False for
/// anything else (a host name, a port, a zone, brackets, spaces).
bool AddressOf(std::string_view Text, sockaddr_storage &Into) {
  char Buf[INET6_ADDRSTRLEN + 1];
  if (Text.empty() || Text.size() >= sizeof Buf)
    return false;
  std::memcpy(Buf, Text.data(), Text.size());
  Buf[Text.size()] = 0;
  std::memset(&Into, 0, sizeof Into);
  auto *V4 = reinterpret_cast<sockaddr_in *>(&Into);
  if (inet_pton(AF_INET, Buf, &V4->sin_addr) == 1) {
    V4->sin_family = AF_INET;
    return true;
  }
  auto *V6 = reinterpret_cast<sockaddr_in6 *>(&Into);
  if (Text.find(':') == std::string_view::npos || inet_pton(AF_INET6, Buf, &V6->sin6_addr) != 1)
    return false;
  if (IN6_IS_ADDR_V4MAPPED(&V6->sin6_addr)) {
    in_addr A;
    std::memcpy(&A, V6->sin6_addr.s6_addr + 12, 4);
    std::memset(&Into, 0, sizeof Into);
    V4->sin_family = AF_INET;
    V4->sin_addr = A;
    return true;
  }
  V6->sin6_family = AF_INET6;
  return true;
}

/// The text at "country", \p Key (and \p Sub) of \p Entry, when it has one. False with
/// \p Damaged set when the record cannot be read.
bool CountryText(MMDB_entry_s &Entry, std::string &Into, bool &Damaged, const char *Key,
                 const char *Sub = nullptr) {
  MMDB_entry_data_s Data;
  const int Status = Sub ? MMDB_get_value(&Entry, &Data, "country", Key, Sub, nullptr)
                         : MMDB_get_value(&Entry, &Data, "country", Key, nullptr);
  if (Status != MMDB_SUCCESS) {
    // A path that the record does not have is no damage; a record that cannot be read is.
    Damaged = Status != MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR &&
              Status != MMDB_INVALID_LOOKUP_PATH_ERROR;
    return false;
  }
  if (!Data.has_data || Data.type != MMDB_DATA_TYPE_UTF8_STRING)
    return false;
  Into.assign(Data.utf8_string, Data.data_size);
  return true;
}

} // namespace

/// Walks every node of the search tree once (the IPv4 part is shared by several IPv6 prefixes)
/// and reads the country of every record a node points to.
bool GeoIpDatabase::Impl::Check(std::vector<GeoIpCountry> &Known, std::string &Why) {
  const std::string Damage = "a damaged MaxMind DB file: ";
  const uint32_t Nodes = Db.metadata.node_count;
  std::vector<bool> Seen(Nodes);
  std::vector<uint32_t> ToSee;
  if (Nodes)
    ToSee.push_back(0);
  std::unordered_map<std::string, int> CountryOfCode;
  while (!ToSee.empty()) {
    const uint32_t N = ToSee.back();
    ToSee.pop_back();
    if (Seen[N])
      continue;
    Seen[N] = true;
    MMDB_search_node_s Node;
    if (MMDB_read_node(&Db, N, &Node) != MMDB_SUCCESS)
      return Why = Damage + "node " + std::to_string(N) + " of its search tree cannot be read",
             false;
    const std::pair<uint8_t, uint64_t> Sides[2] = {{Node.left_record_type, Node.left_record},
                                                   {Node.right_record_type, Node.right_record}};
    const MMDB_entry_s Entries[2] = {Node.left_record_entry, Node.right_record_entry};
    for (int K = 0; K < 2; ++K) {
      if (Sides[K].first == MMDB_RECORD_TYPE_SEARCH_NODE) {
        ToSee.push_back(uint32_t(Sides[K].second));
        continue;
      }
      if (Sides[K].first == MMDB_RECORD_TYPE_EMPTY)
        continue;
      if (Sides[K].first != MMDB_RECORD_TYPE_DATA)
        return Why = Damage + "node " + std::to_string(N) +
                     " of its search tree points outside "
                     "the file",
               false;
      MMDB_entry_s Entry = Entries[K];
      if (CountryOfRecord.count(Entry.offset))
        continue;
      GeoIpCountry C;
      bool Damaged = false;
      if (!CountryText(Entry, C.Code, Damaged, "iso_code") || C.Code.empty()) {
        if (Damaged)
          return Why = Damage + "its record at " + std::to_string(Entry.offset) + " cannot be read",
                 false;
        CountryOfRecord.emplace(Entry.offset, -1);
        continue;
      }
      CountryText(Entry, C.Name, Damaged, "names", "en");
      if (Damaged)
        return Why = Damage + "its record at " + std::to_string(Entry.offset) + " cannot be read",
               false;
      const auto Code = CountryOfCode.emplace(C.Code, int(Known.size()));
      if (Code.second)
        Known.push_back(std::move(C));
      else if (Known[size_t(Code.first->second)].Name.empty())
        Known[size_t(Code.first->second)].Name = std::move(C.Name);
      CountryOfRecord.emplace(Entry.offset, Code.first->second);
    }
  }
  if (Known.empty())
    return Why = "no network in it has a country (a database of other things?)", false;
  return true;
}

GeoIpDatabase::GeoIpDatabase() : P(new Impl) {}
GeoIpDatabase::~GeoIpDatabase() = default;

bool GeoIpDatabase::Available() { return true; }

std::unique_ptr<GeoIpDatabase> GeoIpDatabase::Open(const std::string &Path, std::string &Error) {
  struct stat St;
  if (::stat(Path.c_str(), &St) != 0)
    return Error = Path + ": " + std::strerror(errno), nullptr;
  if (!S_ISREG(St.st_mode))
    return Error = Path + ": " + (S_ISDIR(St.st_mode) ? "a folder" : "no regular file") +
                   ", not a MaxMind DB file",
           nullptr;
  if (St.st_size == 0)
    return Error = Path + ": an empty file, not a MaxMind DB file", nullptr;
  std::unique_ptr<GeoIpDatabase> G(new GeoIpDatabase);
  errno = 0;
  const int Status = MMDB_open(Path.c_str(), MMDB_MODE_MMAP, &G->P->Db);
  if (Status != MMDB_SUCCESS) {
    const int Errno = errno;
    Error = Path + ": ";
    if (Status == MMDB_FILE_OPEN_ERROR || Status == MMDB_IO_ERROR)
      Error += Errno ? std::string(std::strerror(Errno)) : std::string(MMDB_strerror(Status));
    else if (Status == MMDB_INVALID_METADATA_ERROR || Status == MMDB_UNKNOWN_DATABASE_FORMAT_ERROR)
      Error +=
          "not a MaxMind DB file, or a damaged one (" + std::string(MMDB_strerror(Status)) + ")";
    else
      Error += std::string("a damaged MaxMind DB file (") + MMDB_strerror(Status) + ")";
    return nullptr;
  }
  G->P->IsOpen = true;
  std::string Why;
  if (!G->P->Check(G->Known, Why))
    return Error = Path + ": " + Why, nullptr;
  const MMDB_metadata_s &M = G->P->Db.metadata;
  G->Describe = M.database_type && *M.database_type ? M.database_type : "a MaxMind DB file";
  const std::time_t Built = std::time_t(M.build_epoch);
  std::tm Tm{};
  char Day[16];
  if (M.build_epoch && gmtime_r(&Built, &Tm) && std::strftime(Day, sizeof Day, "%Y-%m-%d", &Tm))
    G->Describe += std::string(", built ") + Day;
  return G;
}

int GeoIpDatabase::CountryOf(std::string_view Client) const {
  sockaddr_storage A;
  if (!AddressOf(Client, A))
    return -1;
  int Error = MMDB_SUCCESS;
  const MMDB_lookup_result_s R =
      MMDB_lookup_sockaddr(&P->Db, reinterpret_cast<const sockaddr *>(&A), &Error);
  // Every node was read by Open: an error here is an IPv6 address in a database of IPv4 alone.
  if (Error != MMDB_SUCCESS || !R.found_entry)
    return -1;
  const auto At = P->CountryOfRecord.find(R.entry.offset);
  return At == P->CountryOfRecord.end() ? -1 : At->second;
}

#else // built without libmaxminddb: --geoip is refused

struct GeoIpDatabase::Impl {};

GeoIpDatabase::GeoIpDatabase() : P(new Impl) {}
GeoIpDatabase::~GeoIpDatabase() = default;

bool GeoIpDatabase::Available() { return false; }

std::unique_ptr<GeoIpDatabase> GeoIpDatabase::Open(const std::string &Path, std::string &Error) {
  Error = Path + ": this program was built without libmaxminddb, which reads it (Debian: "
                 "libmaxminddb-dev)";
  return nullptr;
}

int GeoIpDatabase::CountryOf(std::string_view) const { return -1; }

#endif

} // namespace breakout
