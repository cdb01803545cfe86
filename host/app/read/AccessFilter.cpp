// AccessFilter: the arguments of the filter options read into bounds, networks, names, prefixes
// and status patterns, and the test of one access against them.
#include "read/AccessFilter.h"

#include "read/TimeMatch.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace breakout {

// Turns filter arguments into ready-to-compare bounds, networks, names, prefixes and patterns,
// then tests prepared access fields against them. The setters parse and check their text before
// they store anything, then refresh the one flag that lets Check skip CheckSet when nothing is
// set. CheckSet runs its tests in the order of Which and stops at the first that fails, so an
// access is charged to one filter even when several would drop it. Addresses and ranges share a
// 16-byte form, which lets one prefix comparison serve IPv4 and IPv6. Names, status patterns and
// the crawler words are held in lower case, so matching folds only the access's side.
const char *const CrawlerWords[] = {
    "bot",      // Googlebot, bingbot, AhrefsBot, ...
    "crawl",    // crawler, Crawl
    "spider",   // Baiduspider, spider
    "slurp",    // Yahoo! Slurp
    "archiver", // ia_archiver
    "scraper",
    "scrapy",
    "fetcher", // Feedfetcher
    "facebookexternalhit",
    "mediapartners-google",
    "bingpreview",
    "yandeximages",
};
// Computed from the array, so the loop in CheckSet follows when a word is added or removed. Added
// words must be non-empty and in lower case, as ContainsNoCase relies on both.
const size_t NumCrawlerWords = sizeof CrawlerWords / sizeof *CrawlerWords;

namespace {

inline char Lower(char C) { return C >= 'A' && C <= 'Z' ? char(C + 32) : C; }

std::string_view Trim(std::string_view T) {
  while (!T.empty() && (T.front() == ' ' || T.front() == '\t'))
    T.remove_prefix(1);
  while (!T.empty() && (T.back() == ' ' || T.back() == '\t'))
    T.remove_suffix(1);
  return T;
}

/// The items of a comma-separated list, trimmed; false when one is empty.
bool Items(std::string_view List, std::vector<std::string_view> &Out) {
  // "a, b" gives "a" and "b". A trailing comma leaves an empty last item and fails, as does an
  // empty list. Out may hold the earlier items on failure, so callers use it only on true.
  size_t From = 0;
  for (;;) {
    size_t Comma = List.find(',', From);
    std::string_view Item = Trim(
        List.substr(From, Comma == std::string_view::npos ? std::string_view::npos : Comma - From));
    if (Item.empty())
      return false;
    Out.push_back(Item);
    if (Comma == std::string_view::npos)
      return true;
    From = Comma + 1;
  }
}

/// An address as 16 bytes, IPv4 as its mapped IPv6 form (::ffff:a.b.c.d). \p IsV4 tells which
/// was written.
bool Address(std::string_view Text, uint8_t Out[16], bool &IsV4) {
  if (Text.size() >= 2 && Text.front() == '[' && Text.back() == ']')
    Text = Text.substr(1, Text.size() - 2);
  const size_t Zone = Text.find('%'); // fe80::1%eth0
  if (Zone != std::string_view::npos)
    Text = Text.substr(0, Zone);
  // 45 characters is the longest textual IPv6 address, one with a dotted IPv4 tail, so the text
  // and its NUL fit in Buf.
  if (Text.empty() || Text.size() > 45)
    return false;
  char Buf[46];
  std::memcpy(Buf, Text.data(), Text.size());
  // inet_pton reads a C string, while the view need not end in a NUL.
  Buf[Text.size()] = '\0';
  in_addr V4;
  if (inet_pton(AF_INET, Buf, &V4) == 1) {
    std::memset(Out, 0, 10);
    Out[10] = Out[11] = 0xff;
    std::memcpy(Out + 12, &V4, 4);
    IsV4 = true;
    return true;
  }
  in6_addr V6;
  if (Text.find(':') != std::string_view::npos && inet_pton(AF_INET6, Buf, &V6) == 1) {
    std::memcpy(Out, &V6, 16);
    IsV4 = false;
    return true;
  }
  return false;
}

// Compares the whole bytes first, then the leading bits of the next one. An IPv4 /20 is stored as
// 116 bits: 14 whole bytes, then 4 bits under the mask 0xf0.
bool InNet(const uint8_t A[16], const uint8_t N[16], int Bits) {
  const int Whole = Bits / 8;
  if (std::memcmp(A, N, size_t(Whole)) != 0)
    return false;
  // Also keeps a 128-bit prefix from reading A[16], one past the end.
  if (Bits % 8 == 0)
    return true;
  const uint8_t Mask = uint8_t(0xff << (8 - Bits % 8));
  return (A[Whole] & Mask) == (N[Whole] & Mask);
}

// Word must be non-empty and already in lower case; only Text is folded, so an upper-case letter
// in Word would never match.
bool ContainsNoCase(std::string_view Text, std::string_view Word) {
  if (Word.size() > Text.size())
    return false;
  const char First = Word[0];
  for (size_t I = 0; I + Word.size() <= Text.size(); ++I) {
    if (Lower(Text[I]) != First)
      continue;
    size_t K = 1;
    while (K < Word.size() && Lower(Text[I + K]) == Word[K])
      ++K;
    if (K == Word.size())
      return true;
  }
  return false;
}

/// Reads a --since or --until date into an inclusive bound.
bool Bound(std::string_view Date, bool Until, long long &At, bool &Local, std::string &Error) {
  long long Wall;
  bool HasOffset, DateOnly;
  int Offset;
  if (const char *Bad = ParseIsoDateTime(Trim(Date), Wall, HasOffset, Offset, DateOnly)) {
    Error = "bad date \"" + std::string(Date) + "\": " + Bad;
    return false;
  }
  // An offset turns wall time into an instant: 10:05+02:00 loses 7200 seconds and becomes 08:05
  // UTC. An --until date without a time gains 86399 seconds, which makes 23:59:59 the last second
  // kept.
  At = (HasOffset ? Wall - (long long)Offset * 60 : Wall) + (Until && DateOnly ? 86399 : 0);
  Local = !HasOffset;
  return true;
}

} // namespace

const char *AccessFilter::OptionOf(Which W) {
  switch (W) {
  case Since:
    return "--since";
  case Until:
    return "--until";
  case Host:
    return "--exclude-host";
  case Url:
    return "--exclude-url";
  case Status:
    return "--only-status";
  case Crawler:
    return "--exclude-crawlers";
  default:
    return "";
  }
}

// Must run after every change to a filter, since Check trusts Any alone. It returns true so that a
// setter can end with it.
bool AccessFilter::UpdateAny() {
  Any = HaveSince || HaveUntil || !Nets.empty() || !Names.empty() || !UrlPrefixes.empty() ||
        !Statuses.empty() || Crawlers;
  return true;
}

bool AccessFilter::IsSet(Which W) const {
  switch (W) {
  case Since:
    return HaveSince;
  case Until:
    return HaveUntil;
  case Host:
    return !Nets.empty() || !Names.empty();
  case Url:
    return !UrlPrefixes.empty();
  case Status:
    return !Statuses.empty();
  case Crawler:
    return Crawlers;
  default:
    return false;
  }
}

bool AccessFilter::SetSince(std::string_view Date, std::string &Error) {
  if (!Bound(Date, false, SinceAt, SinceLocal, Error))
    return false;
  HaveSince = true;
  return UpdateAny();
}

bool AccessFilter::EmptyDateRange() const {
  if (!HaveSince || !HaveUntil)
    return false;
  // The wall time of an access is its instant plus its offset from UTC, which no log puts
  // beyond a day either way.
  const long long Room = SinceLocal == UntilLocal ? 0 : 24 * 3600;
  return SinceAt > UntilAt + Room;
}

bool AccessFilter::SetUntil(std::string_view Date, std::string &Error) {
  if (!Bound(Date, true, UntilAt, UntilLocal, Error))
    return false;
  HaveUntil = true;
  return UpdateAny();
}

bool AccessFilter::AddExcludeHosts(std::string_view List, std::string &Error) {
  std::vector<std::string_view> All;
  if (!Items(List, All)) {
    Error = "empty entry in the host list \"" + std::string(List) + "\"";
    return false;
  }
  // Collected apart from the members, so a bad entry late in the list leaves the filter as it was.
  std::vector<Net> NewNets;
  std::vector<std::string> NewNames;
  for (std::string_view Item : All) {
    const size_t Slash = Item.find('/');
    Net N;
    bool IsV4;
    if (Slash != std::string_view::npos) {
      const std::string_view Len = Item.substr(Slash + 1);
      int Bits = 0;
      bool Digits = !Len.empty() && Len.size() <= 3;
      for (char C : Len) {
        Digits = Digits && C >= '0' && C <= '9';
        Bits = Bits * 10 + (C - '0');
      }
      if (!Address(Item.substr(0, Slash), N.Addr, IsV4) || !Digits || Bits > (IsV4 ? 32 : 128)) {
        Error =
            "bad CIDR range \"" + std::string(Item) + "\" (such as 192.0.2.0/24 or 2001:db8::/32)";
        return false;
      }
      N.Bits = IsV4 ? 96 + Bits : Bits;
      // Below 96 bits the range does not fix the whole mapped prefix, so ::/0 would otherwise
      // match every IPv4 client.
      N.V6Only = !IsV4 && Bits < 96;
      NewNets.push_back(N);
      continue;
    }
    if (Address(Item, N.Addr, IsV4)) {
      N.Bits = 128;
      NewNets.push_back(N);
      continue;
    }
    // A host name: letters, digits, "-", "_" and dots; not an address that failed to read.
    std::string Name;
    // At least one letter, "-" or "_" is required, so a mistyped address such as 192.0.2 is
    // reported instead of becoming a name that matches nothing useful.
    bool Letter = false, Ok = true;
    std::string_view T = Item;
    // "*.example.com" and ".example.com" are both stored as "example.com", because HostExcluded
    // matches subdomains for any stored name.
    if (T.substr(0, 2) == "*.")
      T.remove_prefix(2);
    else if (!T.empty() && T[0] == '.')
      T.remove_prefix(1);
    for (char C : T) {
      const char L = Lower(C);
      if ((L >= 'a' && L <= 'z') || L == '-' || L == '_')
        Letter = true;
      else if (!((L >= '0' && L <= '9') || L == '.'))
        Ok = false;
      Name += L;
    }
    while (!Name.empty() && Name.back() == '.')
      Name.pop_back();
    if (!Ok || !Letter || Name.empty() || Name.find(':') != std::string::npos) {
      Error = "bad host \"" + std::string(Item) + "\": not an address, a CIDR range or a host name";
      return false;
    }
    NewNames.push_back(Name);
  }
  Nets.insert(Nets.end(), NewNets.begin(), NewNets.end());
  Names.insert(Names.end(), NewNames.begin(), NewNames.end());
  return UpdateAny();
}

bool AccessFilter::AddExcludeUrl(std::string_view Prefix, std::string &Error) {
  if (Prefix.empty()) {
    Error = "empty URL prefix";
    return false;
  }
  UrlPrefixes.emplace_back(Prefix);
  return UpdateAny();
}

bool AccessFilter::AddOnlyStatus(std::string_view List, std::string &Error) {
  std::vector<std::string_view> All;
  if (!Items(List, All)) {
    Error = "empty entry in the status list \"" + std::string(List) + "\"";
    return false;
  }
  std::vector<std::string> New;
  for (std::string_view Item : All) {
    // The first character must be a digit from 1 to 9, so "2xx" and "30X" pass while "xxx" and
    // "20" do not. The fixed length of three is what lets CheckSet index a pattern without a
    // check.
    bool Ok = Item.size() == 3 && Item[0] >= '1' && Item[0] <= '9';
    std::string P;
    for (char C : Item) {
      const char L = Lower(C);
      Ok = Ok && ((L >= '0' && L <= '9') || L == 'x');
      P += L;
    }
    if (!Ok) {
      Error =
          "bad status \"" + std::string(Item) + "\" (a code such as 304, or a class such as 2xx)";
      return false;
    }
    New.push_back(P);
  }
  Statuses.insert(Statuses.end(), New.begin(), New.end());
  return UpdateAny();
}

void AccessFilter::SetExcludeCrawlers(bool On) {
  Crawlers = On;
  UpdateAny();
}

bool AccessFilter::HostExcluded(std::string_view Host) const {
  // Without networks the address parse is skipped; a stored name holds a letter, "-" or "_", so a
  // dotted IPv4 client cannot equal one.
  if (!Nets.empty()) {
    uint8_t A[16];
    bool IsV4;
    if (Address(Host, A, IsV4)) {
      for (const Net &N : Nets)
        if (!(IsV4 && N.V6Only) && InNet(A, N.Addr, N.Bits))
          return true;
      return false; // an address is no host name
    }
  }
  while (!Host.empty() && Host.back() == '.')
    Host.remove_suffix(1);
  for (const std::string &Name : Names) {
    if (Host.size() < Name.size())
      continue;
    const size_t At = Host.size() - Name.size();
    if (At > 0 && Host[At - 1] != '.')
      continue;
    size_t K = 0;
    while (K < Name.size() && Lower(Host[At + K]) == Name[K])
      ++K;
    if (K == Name.size())
      return true;
  }
  return false;
}

AccessFilter::Which AccessFilter::CheckSet(const AccessFields &F) const {
  if (HaveSince || HaveUntil) {
    const long long Wall = F.EpochSeconds + (long long)F.OffsetMinutes * 60;
    // A bound without an offset is compared with the logged wall time, one with an offset with the
    // instant. Equality passes on both sides, as the bounds are inclusive.
    if (HaveSince && (SinceLocal ? Wall : F.EpochSeconds) < SinceAt)
      return Since;
    if (HaveUntil && (UntilLocal ? Wall : F.EpochSeconds) > UntilAt)
      return Until;
  }
  if ((!Nets.empty() || !Names.empty()) && HostExcluded(F.Texts[AccessFields::Host]))
    return Host;
  if (!UrlPrefixes.empty()) {
    std::string_view U = F.Texts[AccessFields::URL];
    // Skips the virtual host put before the URL, so prefixes apply to the URL as logged. The min
    // keeps the cut within the text.
    U.remove_prefix(std::min<size_t>(F.URLPrefixBytes, U.size()));
    for (const std::string &P : UrlPrefixes)
      if (U.substr(0, P.size()) == P)
        return Url;
  }
  if (!Statuses.empty()) {
    const std::string_view S = F.Texts[AccessFields::RetType];
    bool Match = false;
    for (const std::string &P : Statuses) {
      // A missing or odd-length status matches no pattern and leaves Match false, so the access is
      // dropped; it also guards S[I] below.
      if (S.size() != 3)
        break;
      Match = true;
      for (size_t I = 0; I < 3 && Match; ++I)
        Match = P[I] == 'x' || P[I] == S[I];
      if (Match)
        break;
    }
    if (!Match)
      return Status;
  }
  if (Crawlers) {
    const std::string_view A = F.Texts[AccessFields::Browser];
    for (size_t I = 0; I < NumCrawlerWords; ++I)
      if (ContainsNoCase(A, CrawlerWords[I]))
        return Crawler;
  }
  return Kept;
}

} // namespace breakout
