// AccessFields: the access record's texts with their pool hashes, and the record filled from them.
#include "read/AccessFields.h"

#include "read/LogParser.h"
#include "read/TextPool.h"

#include "AccessFormatPlugin.h"

#include <cstring>

namespace breakout {

std::string_view DomainOf(std::string_view Host) {
  while (!Host.empty() && Host.back() == '.')
    Host.remove_suffix(1);
  bool Letter = false;
  for (char C : Host) {
    if (C == ':')
      return {};
    if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'))
      Letter = true;
  }
  if (!Letter)
    return {};
  size_t Dot = Host.rfind('.');
  return Dot == std::string_view::npos ? Host : Host.substr(Dot + 1);
}

void PrepareAccess(const ParsedLine &P, bool NoQuery, AccessFields &F) {
  std::string_view Url = P.Target;
  if (NoQuery) {
    size_t Q = Url.find('?');
    if (Q != std::string_view::npos)
      Url = Url.substr(0, Q);
  }
  F.Texts[AccessFields::Host] = P.Host;
  F.Texts[AccessFields::Auth] = P.Auth;
  F.Texts[AccessFields::RetType] = P.Status;
  F.Texts[AccessFields::URL] = Url;
  F.Texts[AccessFields::Protocol] = P.Protocol;
  F.Texts[AccessFields::Domain] = DomainOf(P.Host);
  F.Texts[AccessFields::Referrer] = P.Referrer;
  F.Texts[AccessFields::Browser] = P.Agent;
  F.Texts[AccessFields::VHost] = P.VHost;
  F.Method = P.Method;
  for (int I = 0; I < AccessFields::NumTexts; ++I)
    F.Hashes[I] = TextPool::HashOf(F.Texts[I]);
  F.EpochSeconds = P.EpochSeconds;
  F.OffsetMinutes = P.OffsetMinutes;
  F.URLPrefixBytes = 0;
  F.Length = P.Bytes < 0 ? 0 : P.Bytes;
}

namespace {

/// One text into one field of the record. Neighbouring lines often repeat a field (the
/// protocol, the status, a client's host and user agent in a burst): a text equal to the one
/// held costs one comparison of bytes that are in the cache already.
inline void Put(TextPool &Pool, const AccessFields &F, int I, String &Out) {
  const std::string_view T = F.Texts[I];
  if (size_t(Out.Length()) == T.size() &&
      (T.empty() || std::memcmp(static_cast<const char *>(Out), T.data(), T.size()) == 0))
    return;
  Pool.Assign(T, F.Hashes[I], Out);
}

} // namespace

void PrefetchAccess(const AccessFields &F, const TextPool &Pool) {
  for (int I = 0; I < AccessFields::NumTexts; ++I)
    Pool.Prefetch(F.Hashes[I]);
}

void FillAccess(const AccessFields &F, TextPool &Pool, AccessFormatPlugin &A) {
  Put(Pool, F, AccessFields::Host, A.Host);
  Put(Pool, F, AccessFields::Auth, A.Auth);
  Put(Pool, F, AccessFields::RetType, A.RetType);
  Put(Pool, F, AccessFields::URL, A.URL);
  Put(Pool, F, AccessFields::Protocol, A.Protocol);
  Put(Pool, F, AccessFields::Domain, A.Domain);
  Put(Pool, F, AccessFields::Referrer, A.Referrer);
  Put(Pool, F, AccessFields::Browser, A.Browser);
  Put(Pool, F, AccessFields::VHost, A.VHost);
  A.When = Date(F.EpochSeconds, F.OffsetMinutes);
  A.Length = F.Length;
}

} // namespace breakout
