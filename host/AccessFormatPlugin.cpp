// One parsed access: the fields the host filled, by name and by number.
#include "AccessFormatPlugin.h"

#include <sstream>

// Turns a field number into a mutable reference, so callers read and change most fields of a
// parsed access in place.
AccessFormatPlugin::AccessFormatPlugin() : Length(0) {}
AccessFormatPlugin::~AccessFormatPlugin() {}

String &AccessFormatPlugin::GetField(int F) const {
  AccessFormatPlugin &Self = const_cast<AccessFormatPlugin &>(*this);
  switch (F) {
  case FHost: return Self.Host;
  case FAuth: return Self.Auth;
  // The text is rebuilt from When on every call, so writing through this reference leaves the date
  // itself unchanged.
  case FDate: {
    std::ostringstream O;
    When.print(O);
    std::string S = O.str();
    DateText = String(S.data(), static_cast<int>(S.size()));
    return DateText;
  }
  case FRetType: return Self.RetType;
  case FURL: return Self.URL;
  case FProtocol: return Self.Protocol;
  case FDomain: return Self.Domain;
  case FReferrer: return Self.Referrer;
  case FBrowser: return Self.Browser;
  case FVHost: return Self.VHost;
  default:
    // Cleared each time, since an earlier caller may have written through the reference.
    Empty = String();
    return Empty;
  }
}
