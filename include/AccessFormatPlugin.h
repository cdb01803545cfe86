// One parsed access as the host hands it to the pages.
#ifndef BREAKOUT_ACCESSFORMATPLUGIN_H
#define BREAKOUT_ACCESSFORMATPLUGIN_H

#include "BString.h"
#include "Date.h"

/// AccessFormatPlugin - one access, filled by the host before each ProcessAccess call. Fields are
/// numbered from 1: 1 client host, 2 authenticated user, 3 date (as text), 4 status code,
/// 5 URL (the request target as logged), 6 protocol, 7 client domain, 8 referrer, 9 user agent,
/// 10 virtual host (empty unless the log format has one). A "-" in the log is the empty text. References stay valid during the call only.
class AccessFormatPlugin {
public:
  enum Field {
    FHost = 1,
    FAuth = 2,
    FDate = 3,
    FRetType = 4,
    FURL = 5,
    FProtocol = 6,
    FDomain = 7,
    FReferrer = 8,
    FBrowser = 9,
    FVHost = 10
  };

  AccessFormatPlugin();
  ~AccessFormatPlugin();

  String &GetHost() { return Host; }
  String &GetAuth() { return Auth; }
  Date &GetDate() { return When; }
  String &GetRetType() { return RetType; }
  String &GetURL() { return URL; }
  String &GetProtocol() { return Protocol; }
  String &GetDomain() { return Domain; }
  String &GetReferrer() { return Referrer; }
  String &GetBrowser() { return Browser; }
  String &GetVHost() { return VHost; }
  /// Field \p F by number; the empty text for a number outside 1..10. Field 3 is the date as
  /// logged, made on first request.
  String &GetField(int F) const;
  /// Bytes sent ("-" is 0), up to 2^63 - 1.
  long long GetLength() const { return Length; }

  // Filled by the host.
  String Host, Auth, RetType, URL, Protocol, Domain, Referrer, Browser, VHost;
  Date When;
  long long Length;

private:
  mutable String DateText;
  mutable String Empty;
};

#endif
