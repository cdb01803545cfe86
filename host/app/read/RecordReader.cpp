// RecordReader: each named format's fields picked from a line cut into fields (or from a JSON
// record), and the columns of a W3C header.
#include "read/RecordReader.h"

#include "read/LineScan.h"
#include "read/LogFormat.h"
#include "read/TimeMatch.h"

#include <simdjson.h>

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace breakout {

using namespace scan;
using Col = LogFormat::Column;

namespace {

/// The W3C field names the pages use. Others (s-ip, time-taken, x-edge-location, ...) are
/// columns read and skipped.
struct ColumnName {
  const char *Name;
  Col What;
};
const ColumnName ColumnNames[] = {
    {"date", LogFormat::ColDate},
    {"time", LogFormat::ColTime},
    {"c-ip", LogFormat::ColClient},
    {"x-forwarded-for", LogFormat::ColForwarded},
    {"cs(x-forwarded-for)", LogFormat::ColForwarded},
    {"cs-username", LogFormat::ColUser},
    {"cs-method", LogFormat::ColMethod},
    {"cs-uri-stem", LogFormat::ColStem},
    {"cs-uri-query", LogFormat::ColQuery},
    {"cs-uri", LogFormat::ColUri},
    {"sc-status", LogFormat::ColStatus},
    {"sc-bytes", LogFormat::ColBytes},
    {"cs(user-agent)", LogFormat::ColAgent},
    {"cs(referer)", LogFormat::ColReferrer},
    {"cs(referrer)", LogFormat::ColReferrer},
    {"cs-host", LogFormat::ColHost},
    {"cs(host)", LogFormat::ColHost},
    {"x-host-header", LogFormat::ColHost},
    {"cs-version", LogFormat::ColProtocol},
    {"cs-protocol-version", LogFormat::ColProtocol},
};

// The fields of IIS's default W3C log, and of a CloudFront standard log (in the order its
// documentation lists them).
const char IisFields[] = "date time s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username "
                         "c-ip cs(User-Agent) cs(Referer) sc-status sc-substatus "
                         "sc-win32-status time-taken";
const char CloudFrontFields[] =
    "date time x-edge-location sc-bytes c-ip cs-method cs(Host) cs-uri-stem sc-status "
    "cs(Referer) cs(User-Agent) cs-uri-query cs(Cookie) x-edge-result-type x-edge-request-id "
    "x-host-header cs-protocol cs-bytes time-taken x-forwarded-for ssl-protocol ssl-cipher "
    "x-edge-response-result-type cs-protocol-version fle-status fle-encrypted-fields c-port "
    "time-to-first-byte x-edge-detailed-result-type sc-content-type sc-content-len "
    "sc-range-start sc-range-end";

/// The address of "address:port" ("[v6]:port" too; an IPv6 address with a port after its
/// last colon, as the load balancers write it).
std::string_view AddressOf(std::string_view V) {
  if (!V.empty() && V[0] == '[') {
    const size_t Close = V.find(']');
    return Close == std::string_view::npos ? V : V.substr(1, Close - 1);
  }
  const size_t Colon = V.rfind(':');
  if (Colon == std::string_view::npos)
    return V;
  for (size_t I = Colon + 1; I < V.size(); ++I)
    if (!IsDigit(V[I]))
      return V;
  return V.substr(0, Colon);
}

/// A target in absolute form ("http://a.test:80/x?q", as proxies and load balancers log it)
/// made its path, its host (without the port) the virtual host when none was logged.
void SplitAbsolute(ParsedLine &Out) {
  std::string_view T = Out.Target;
  const size_t Scheme = T.find("://");
  if (Scheme == std::string_view::npos || Scheme == 0 || Scheme > 8)
    return;
  for (size_t I = 0; I < Scheme; ++I)
    if (!((T[I] | 0x20) >= 'a' && (T[I] | 0x20) <= 'z'))
      return;
  const std::string_view Rest = T.substr(Scheme + 3);
  const size_t PathAt = Rest.find_first_of("/?");
  std::string_view Host = Rest.substr(0, PathAt);
  if (!Host.empty() && Host[0] == '[') {
    const size_t Close = Host.find(']');
    if (Close != std::string_view::npos)
      Host = Host.substr(0, Close + 1);
  } else if (const size_t Colon = Host.find(':'); Colon != std::string_view::npos) {
    Host = Host.substr(0, Colon);
  }
  if (Out.VHost.empty())
    Out.VHost = DashIsEmpty(Host); // "http://-/x" names no host, as a lone "-" nowhere does
  // "http://a.test" asks for the site's root: the "/" of its "://".
  Out.Target = PathAt == std::string_view::npos ? T.substr(Scheme + 2, 1) : Rest.substr(PathAt);
}

/// The instant of an ISO 8601 time ("2024-05-01T10:00:00.123456Z"); UTC when it gives no
/// offset.
const char *IsoTime(std::string_view T, ParsedLine &Out) {
  long long Local = 0;
  bool HasOffset = false, DateOnly = false;
  int Off = 0;
  if (ParseIsoDateTime(T, Local, HasOffset, Off, DateOnly))
    return "bad date: not an ISO 8601 time";
  if (DateOnly)
    return "bad date: a date without a time";
  Out.DateText = T;
  Out.OffsetMinutes = HasOffset ? Off : 0;
  Out.EpochSeconds = Local - (long long)Out.OffsetMinutes * 60;
  return nullptr;
}

/// Seconds since 1970 with a fraction ("1286536309.450"), UTC.
const char *EpochTime(std::string_view T, ParsedLine &Out) {
  size_t I = 0;
  long long S = 0;
  while (I < T.size() && IsDigit(T[I]) && I < 12)
    S = S * 10 + (T[I++] - '0');
  if (I == 0 || (I < T.size() && T[I] != '.'))
    return "bad date: not a number of seconds";
  for (size_t J = I + 1; J < T.size(); ++J)
    if (!IsDigit(T[J]))
      return "bad date: not a number of seconds";
  Out.DateText = T;
  Out.EpochSeconds = S;
  Out.OffsetMinutes = 0;
  return nullptr;
}

bool Fail(std::string &Reason, const char *Why) {
  Reason = Why;
  return false;
}

/// The request line of field \p R into Out, a target in absolute form split (see
/// SplitAbsolute).
const char *Request(std::string_view R, ParsedLine &Out) {
  if (const char *Bad = SplitRequestText(R, Out))
    return Bad;
  SplitAbsolute(Out);
  return nullptr;
}

} // namespace

std::vector<Col> W3cColumns(std::string_view Names) {
  std::vector<Col> Cols;
  bool HostHeader = false;
  size_t I = 0;
  while (I < Names.size()) {
    while (I < Names.size() && (Names[I] == ' ' || Names[I] == '\t'))
      ++I;
    size_t J = I;
    while (J < Names.size() && Names[J] != ' ' && Names[J] != '\t')
      ++J;
    if (J == I)
      break;
    const std::string_view N = Names.substr(I, J - I);
    Col C = LogFormat::ColSkip;
    for (const ColumnName &K : ColumnNames)
      if (EqualNoCase(N, K.Name))
        C = K.What;
    HostHeader |= EqualNoCase(N, "x-host-header");
    Cols.push_back(C);
    I = J;
  }
  // The host the viewer asked for, where CloudFront logs it beside its own domain.
  if (HostHeader) {
    size_t K = 0;
    for (I = 0; I < Names.size() && K < Cols.size(); ++K) {
      while (I < Names.size() && (Names[I] == ' ' || Names[I] == '\t'))
        ++I;
      size_t J = I;
      while (J < Names.size() && Names[J] != ' ' && Names[J] != '\t')
        ++J;
      if (Cols[K] == LogFormat::ColHost && !EqualNoCase(Names.substr(I, J - I), "x-host-header"))
        Cols[K] = LogFormat::ColSkip;
      I = J;
    }
  }
  return Cols;
}

std::vector<Col> DefaultColumns(bool CloudFront) {
  return W3cColumns(CloudFront ? CloudFrontFields : IisFields);
}

std::shared_ptr<const LogFormat> LogFormat::WithFields(std::string_view Line) const {
  if (Line.size() < 8 || !EqualNoCase(Line.substr(0, 8), "#Fields:"))
    return nullptr;
  std::vector<Col> C = W3cColumns(Line.substr(8));
  bool Date = false, Time = false, Url = false;
  for (Col X : C) {
    Date |= X == ColDate;
    Time |= X == ColTime;
    Url |= X == ColStem || X == ColUri;
  }
  if (!Date || !Time || !Url)
    return nullptr;
  auto F = std::make_shared<LogFormat>(*this);
  F->Cols = std::move(C);
  return F;
}

RecordReader::RecordReader(const LogFormat &Format) : Format(Format) {
  Fields.reserve(32);
  Quoted.reserve(32);
}

RecordReader::~RecordReader() = default;

bool RecordReader::IsScratch(std::string_view View) const {
  if (!Scratch || View.data() == nullptr)
    return false;
  const char *B = Scratch.get();
  return View.data() >= B && View.data() + View.size() <= B + Used;
}

char *RecordReader::Room(size_t N) {
  assert(Used + N <= Capacity && "Copies of a line outgrew their room");
  char *At = Scratch.get() + Used;
  Used += N;
  return At;
}

std::string_view RecordReader::Keep(std::string_view V) {
  if (V.empty())
    return V;
  char *W = Room(V.size());
  std::memcpy(W, V.data(), V.size());
  return std::string_view(W, V.size());
}

std::string_view RecordReader::Text(size_t I) {
  const std::string_view V = Fields[I];
  if (!Quoted[I])
    return V;
  const size_t First = FirstEscape(V);
  if (First == V.size())
    return V;
  char *W = Scratch.get() + Used;
  const size_t Made = size_t(Unescaped(V, First, W) - W);
  return std::string_view(Room(Made), Made);
}

std::string_view RecordReader::Join(std::string_view Path, std::string_view Query) {
  if (Query.empty())
    return Path;
  if (Query[0] == '?')
    Query.remove_prefix(1);
  char *W = Room(Path.size() + 1 + Query.size());
  std::memcpy(W, Path.data(), Path.size());
  W[Path.size()] = '?';
  std::memcpy(W + Path.size() + 1, Query.data(), Query.size());
  return std::string_view(W, Path.size() + 1 + Query.size());
}

bool RecordReader::Split(const char *P, const char *E, char Sep, bool Groups, bool CutShort,
                         std::string &Reason) {
  Fields.clear();
  Quoted.clear();
  if (Sep == ' ')
    P = SkipSpaces(P, E);
  while (P < E && Fields.size() < MaxFields) {
    const char *const S = P;
    bool Q = false;
    if (*P == '"') {
      std::string_view V;
      if (const char *After = FindQuoted(P, E, V)) {
        P = After;
      } else if (CutShort) {
        V = std::string_view(P + 1, size_t(E - P - 1));
        P = E;
      } else {
        Reason = "missing closing quote in field " + std::to_string(Fields.size() + 1);
        return false;
      }
      Fields.push_back(V);
      Q = true;
    } else if (Groups && (*P == '[' || *P == '{')) {
      const char Close = *P == '[' ? ']' : '}';
      const void *C = std::memchr(P + 1, Close, size_t(E - P - 1));
      if (!C) {
        Reason =
            std::string("missing \"") + Close + "\" in field " + std::to_string(Fields.size() + 1);
        return false;
      }
      const char *At = static_cast<const char *>(C);
      Fields.push_back(std::string_view(P + 1, size_t(At - P - 1)));
      P = At + 1;
    } else {
      while (P < E && *P != Sep)
        ++P;
      Fields.push_back(std::string_view(S, size_t(P - S)));
    }
    Quoted.push_back(Q);
    if (P < E) {
      if (*P != Sep) {
        Reason = "missing " + std::string(Sep == ' ' ? "space" : "tab") + " after field " +
                 std::to_string(Fields.size());
        return false;
      }
      if (Sep == ' ')
        P = SkipSpaces(P, E);
      else
        ++P;
    }
  }
  return true;
}

bool RecordReader::Read(std::string_view Line, ParsedLine &Out, std::string &Reason) {
  Out = ParsedLine();
  const std::string_view None(Line.data() + Line.size(), 0);
  Out.Host = Out.Ident = Out.Auth = Out.DateText = Out.Method = Out.Target = Out.Protocol =
      Out.Status = Out.Referrer = Out.Agent = Out.VHost = None;
  // Room for every copy of the line: decoded fields and JSON texts are never longer than the
  // line, a URL joined from its parts at most as long, and the numbers are short.
  const size_t Need = 2 * Line.size() + 64;
  if (Capacity < Need) {
    Capacity = Need < 256 ? 256 : Need;
    Scratch.reset(new char[Capacity]);
  }
  Used = 0;
  const char *P = SkipSpaces(Line.data(), Line.data() + Line.size());
  const char *const E = Line.data() + Line.size();
  if (P == E)
    return Fail(Reason, "empty line");
  bool Ok;
  switch (Format.Which()) {
  case LogFormat::W3c:
    Ok = W3c(Line, Out, Reason);
    break;
  case LogFormat::Alb:
  case LogFormat::Elb:
    Ok = Split(P, E, ' ', false, false, Reason) &&
         Balancer(Format.Which() == LogFormat::Alb, Out, Reason);
    break;
  case LogFormat::S3:
    Ok = Split(P, E, ' ', true, false, Reason) && S3(Out, Reason);
    break;
  case LogFormat::Squid:
    Ok = Split(P, E, ' ', false, false, Reason) && Squid(Out, Reason);
    break;
  case LogFormat::HAProxy:
    Ok = HAProxy(Line, Out, Reason);
    break;
  default: // Caddy's records, and Traefik's JSON beside its CLF
    Ok = Json(Line, Out, Reason);
    break;
  }
  if (!Ok)
    return false;
  if (Out.Host.empty())
    return Fail(Reason, "no client address");
  if (Out.Target.empty())
    return Fail(Reason, Out.Method.empty() ? NoUrlReason : "request has no target");
  return true;
}

bool RecordReader::W3c(std::string_view Line, ParsedLine &Out, std::string &Reason) {
  if (Line[0] == '#')
    return Fail(Reason, "a header line of a W3C log");
  const char *P = Line.data(), *E = P + Line.size();
  const bool Tabs = std::memchr(P, '\t', Line.size()) != nullptr;
  if (!Split(P, E, Tabs ? '\t' : ' ', false, false, Reason))
    return false;
  const std::vector<Col> &Cols = Format.Columns();
  std::string_view Date, Time, Stem, Query, Uri, Forwarded;
  size_t Last = 0; // the last column the pages use, which a line must have
  for (size_t I = 0; I < Cols.size(); ++I)
    if (Cols[I] != LogFormat::ColSkip)
      Last = I;
  if (Fields.size() <= Last) {
    Reason = "line ends early: " + std::to_string(Fields.size()) +
             " fields where the #Fields line names " + std::to_string(Cols.size());
    return false;
  }
  for (size_t I = 0; I < Cols.size() && I < Fields.size(); ++I) {
    const std::string_view V = DashIsEmpty(Text(I));
    switch (Cols[I]) {
    case LogFormat::ColDate:
      Date = V;
      break;
    case LogFormat::ColTime:
      Time = V;
      break;
    case LogFormat::ColClient:
      Out.Host = V;
      break;
    case LogFormat::ColForwarded:
      Forwarded = V.substr(0, V.find(','));
      break;
    case LogFormat::ColUser:
      Out.Auth = V;
      break;
    case LogFormat::ColMethod:
      Out.Method = V;
      break;
    case LogFormat::ColStem:
      Stem = V;
      break;
    case LogFormat::ColQuery:
      Query = V;
      break;
    case LogFormat::ColUri:
      Uri = V;
      break;
    case LogFormat::ColStatus:
      if (const char *Bad = ReadStatus(V.empty() ? "-" : V, Out))
        return Fail(Reason, Bad);
      break;
    case LogFormat::ColBytes:
      if (const char *Bad = ReadBytes(V.empty() ? "-" : V, Out))
        return Fail(Reason, Bad);
      break;
    case LogFormat::ColAgent: {
      // IIS writes the spaces of an agent as "+", CloudFront encodes it as a URL does.
      char *W = Scratch.get() + Used;
      size_t N = 0;
      for (size_t K = 0; K < V.size(); ++K) {
        int Hi, Lo;
        if (V[K] == '%' && K + 2 < V.size() && (Hi = HexDigit(V[K + 1])) >= 0 &&
            (Lo = HexDigit(V[K + 2])) >= 0) {
          W[N++] = char(Hi * 16 + Lo);
          K += 2;
        } else {
          W[N++] = V[K] == '+' ? ' ' : V[K];
        }
      }
      Out.Agent = std::string_view(Room(N), N);
      break;
    }
    case LogFormat::ColReferrer:
      Out.Referrer = V;
      break;
    case LogFormat::ColHost:
      Out.VHost = V;
      break;
    case LogFormat::ColProtocol:
      Out.Protocol = V;
      break;
    default:
      break;
    }
  }
  if (Out.Host.empty())
    Out.Host = Forwarded;
  // "2024-05-01" and "10:00:00", in UTC.
  if (Date.size() != 10 || Time.size() < 8 || Time.size() > 16)
    return Fail(Reason, "bad date: not in the form yyyy-mm-dd HH:MM:SS");
  char When[32];
  std::memcpy(When, Date.data(), 10);
  When[10] = ' ';
  std::memcpy(When + 11, Time.data(), Time.size());
  if (const char *Bad = IsoTime(std::string_view(When, 11 + Time.size()), Out))
    return Fail(Reason, Bad);
  Out.DateText = Time;
  Out.Target = Uri.empty() ? Join(Stem, Query) : Uri;
  SplitAbsolute(Out);
  return true;
}

bool RecordReader::Balancer(bool Alb, ParsedLine &Out, std::string &Reason) {
  // type (ALB only), time, name, client:port, target:port, three times, the status sent to the
  // client, the target's, bytes received, bytes sent, "request", "agent", and more.
  const size_t O = Alb ? 1 : 0;
  if (Fields.size() < O + 12 || !Quoted[O + 11])
    return Fail(Reason, "line ends early: no request");
  if (const char *Bad = IsoTime(Fields[O], Out))
    return Fail(Reason, Bad);
  Out.Host = DashIsEmpty(AddressOf(Fields[O + 2]));
  if (const char *Bad = ReadStatus(Fields[O + 7], Out))
    return Fail(Reason, Bad);
  if (const char *Bad = ReadBytes(Fields[O + 10], Out))
    return Fail(Reason, Bad);
  if (const char *Bad = Request(Text(O + 11), Out))
    return Fail(Reason, Bad);
  // A TCP listener's connection is logged with the request "- - - ".
  if (Out.Method == "-")
    return Fail(Reason, NoUrlReason);
  if (Fields.size() > O + 12 && Quoted[O + 12])
    Out.Agent = DashIsEmpty(Text(O + 12));
  return true;
}

bool RecordReader::S3(ParsedLine &Out, std::string &Reason) {
  // owner, bucket, [time], remote ip, requester, request id, operation, key, "request-uri",
  // status, error code, bytes sent, object size, total time, turn-around time, "referrer",
  // "agent", and more.
  if (Fields.size() < 12 || !Quoted[8])
    return Fail(Reason, "line ends early: no request");
  if (const char *Bad = ParseDate(Fields[2], Out.EpochSeconds, Out.OffsetMinutes))
    return Fail(Reason, Bad);
  Out.DateText = Fields[2];
  Out.VHost = DashIsEmpty(Fields[1]);
  Out.Host = DashIsEmpty(Fields[3]);
  Out.Auth = DashIsEmpty(Fields[4]);
  if (const char *Bad = Request(Text(8), Out))
    return Fail(Reason, Bad);
  if (const char *Bad = ReadStatus(Fields[9], Out))
    return Fail(Reason, Bad);
  if (const char *Bad = ReadBytes(Fields[11], Out))
    return Fail(Reason, Bad);
  if (Fields.size() > 15 && Quoted[15])
    Out.Referrer = DashIsEmpty(Text(15));
  if (Fields.size() > 16 && Quoted[16])
    Out.Agent = DashIsEmpty(Text(16));
  return true;
}

bool RecordReader::Squid(ParsedLine &Out, std::string &Reason) {
  // time, elapsed, client, code/status, bytes, method, URL, user, hierarchy/peer, type.
  if (Fields.size() < 7)
    return Fail(Reason, "line ends early: no URL");
  if (const char *Bad = EpochTime(Fields[0], Out))
    return Fail(Reason, Bad);
  Out.Host = DashIsEmpty(Fields[2]);
  const std::string_view Code = Fields[3];
  const size_t Slash = Code.rfind('/');
  if (Slash == std::string_view::npos)
    return Fail(Reason, "bad status: not in the form CODE/status");
  const std::string_view Status = Code.substr(Slash + 1);
  if (const char *Bad = ReadStatus(Status == "000" ? "-" : Status, Out))
    return Fail(Reason, Bad);
  if (const char *Bad = ReadBytes(Fields[4], Out))
    return Fail(Reason, Bad);
  Out.Method = Fields[5];
  // A request that Squid could not read is logged with the method NONE.
  if (Out.Method == "NONE" || Out.Method == "-")
    return Fail(Reason, NoUrlReason);
  Out.Target = Fields[6];
  SplitAbsolute(Out);
  if (Fields.size() > 7)
    Out.Auth = DashIsEmpty(Fields[7]);
  return true;
}

bool RecordReader::HAProxy(std::string_view Line, ParsedLine &Out, std::string &Reason) {
  // After the syslog prefix ("Feb  6 12:14:14 host haproxy[14389]: "), when there is one:
  // client:port [accept date] frontend backend/server timers status bytes cookie cookie state
  // connections queues, the captured headers {...} {...} when configured, "request".
  const char *P = Line.data(), *E = P + Line.size();
  const size_t Bracket = Line.find(" [");
  const size_t Colon = Line.find(": ");
  if (Colon != std::string_view::npos && (Bracket == std::string_view::npos || Colon < Bracket))
    P += Colon + 2;
  if (!Split(P, E, ' ', true, true, Reason))
    return false;
  size_t Req = 12;
  while (Req < Fields.size() && !Quoted[Req])
    ++Req;
  if (Req >= Fields.size())
    return Fail(Reason, "line ends early: no request (not an HTTP log line)");
  Out.Host = DashIsEmpty(AddressOf(Fields[0]));
  // "06/Feb/2009:12:14:14.655", the proxy's local time: read as UTC, as it gives no offset.
  const std::string_view D = Fields[1];
  if (D.size() < 20)
    return Fail(Reason, "bad date: not in the form dd/Mon/yyyy:HH:MM:SS.mmm");
  char When[26];
  std::memcpy(When, D.data(), 20);
  std::memcpy(When + 20, " +0000", 6);
  if (const char *Bad = ParseDate(std::string_view(When, 26), Out.EpochSeconds, Out.OffsetMinutes))
    return Fail(Reason, Bad);
  Out.DateText = D;
  const std::string_view Status = Fields[5];
  if (const char *Bad = ReadStatus(Status == "-1" ? "-" : Status, Out))
    return Fail(Reason, Bad);
  std::string_view Bytes = Fields[6];
  if (!Bytes.empty() && Bytes[0] == '+') // logged at once ("option logasap")
    Bytes.remove_prefix(1);
  if (const char *Bad = ReadBytes(Bytes, Out))
    return Fail(Reason, Bad);
  if (Text(Req) == "<BADREQ>")
    return Fail(Reason, NoUrlReason);
  if (const char *Bad = Request(Text(Req), Out))
    return Fail(Reason, Bad);
  return true;
}

namespace {

using simdjson::dom::element;
using simdjson::dom::object;

/// The text of key \p K of \p O, or "" where there is none or it is not a text.
std::string_view TextAt(const object &O, std::string_view K) {
  std::string_view V;
  if (O.at_key(K).get_string().get(V))
    return std::string_view();
  return V;
}

/// The first text of a header of Caddy's request, logged as a list of texts.
std::string_view HeaderAt(const object &Headers, std::string_view K) {
  element H;
  if (Headers.at_key(K).get(H))
    return std::string_view();
  std::string_view V;
  simdjson::dom::array List;
  if (!H.get_array().get(List)) {
    element First;
    if (List.at(0).get(First))
      return std::string_view();
    H = First;
  }
  return H.get_string().get(V) ? std::string_view() : V;
}

/// A number of key \p K as a whole number, where it is one in range.
bool NumberAt(const object &O, std::string_view K, double &D) {
  element E;
  if (O.at_key(K).get(E))
    return false;
  if (E.get_double().get(D))
    return false;
  return std::isfinite(D);
}

} // namespace

bool RecordReader::Json(std::string_view Line, ParsedLine &Out, std::string &Reason) {
  // The parser takes some ten times a record's size: an access record is far shorter, and a
  // longer line is no access of these servers.
  if (Line.size() > MaxJsonBytes)
    return Fail(Reason, "JSON record longer than 1 MiB");
  if (!Parser)
    Parser.reset(new simdjson::dom::parser);
  element Doc;
  if (const simdjson::error_code Err = Parser->parse(Line.data(), Line.size()).get(Doc)) {
    Reason = std::string("bad JSON record: ") + simdjson::error_message(Err);
    return false;
  }
  object Root;
  if (Doc.get_object().get(Root))
    return Fail(Reason, "a JSON line that is not an object");
  const bool Caddy = Format.Which() == LogFormat::Caddy;
  object Req = Root;
  if (Caddy && Root.at_key("request").get_object().get(Req))
    return Fail(Reason, "a JSON record without a request (not an access)");
  std::string_view Client, Method, Uri, Proto, Host, User, Agent, Referrer, When;
  double Seconds = -1, Status = -1, Size = 0;
  if (Caddy) {
    Client = TextAt(Req, "client_ip");
    if (Client.empty())
      Client = TextAt(Req, "remote_ip");
    if (Client.empty())
      Client = AddressOf(TextAt(Req, "remote_addr"));
    Method = TextAt(Req, "method");
    Uri = TextAt(Req, "uri");
    Proto = TextAt(Req, "proto");
    Host = TextAt(Req, "host");
    User = TextAt(Root, "user_id");
    object Headers;
    if (!Req.at_key("headers").get_object().get(Headers)) {
      Agent = HeaderAt(Headers, "User-Agent");
      Referrer = HeaderAt(Headers, "Referer");
    }
    if (!NumberAt(Root, "ts", Seconds))
      When = TextAt(Root, "ts");
    NumberAt(Root, "status", Status);
    NumberAt(Root, "size", Size);
  } else { // Traefik
    Client = TextAt(Root, "ClientHost");
    if (Client.empty())
      Client = AddressOf(TextAt(Root, "ClientAddr"));
    User = TextAt(Root, "ClientUsername");
    Method = TextAt(Root, "RequestMethod");
    Uri = TextAt(Root, "RequestPath");
    Proto = TextAt(Root, "RequestProtocol");
    Host = TextAt(Root, "RequestHost");
    Agent = TextAt(Root, "request_User-Agent");
    Referrer = TextAt(Root, "request_Referer");
    When = TextAt(Root, "StartUTC");
    if (When.empty())
      When = TextAt(Root, "StartLocal");
    NumberAt(Root, "DownstreamStatus", Status);
    NumberAt(Root, "DownstreamContentSize", Size);
  }
  if (Seconds >= 0) {
    if (Seconds >= 1e11)
      return Fail(Reason, "bad date: not a number of seconds");
    Out.EpochSeconds = (long long)Seconds;
    Out.OffsetMinutes = 0;
  } else if (When.empty()) {
    return Fail(Reason, "a JSON record without a time");
  } else if (const char *Bad = IsoTime(When, Out)) {
    return Fail(Reason, Bad);
  }
  Out.DateText = std::string_view();
  if (Status >= 0) {
    if (Status >= 1000)
      return Fail(Reason, "bad status");
    char *W = Room(4);
    const int N = std::snprintf(W, 4, "%d", int(Status));
    Out.Status = std::string_view(W, size_t(N));
  }
  if (Size < 0 || Size > 9.2e18)
    return Fail(Reason, "bad byte count");
  Out.Bytes = (long long)Size;
  Out.Host = Keep(Client);
  Out.Auth = Keep(DashIsEmpty(User));
  Out.Method = Keep(Method);
  Out.Target = Keep(Uri);
  Out.Protocol = Keep(Proto);
  Out.VHost = Keep(Host);
  Out.Agent = Keep(DashIsEmpty(Agent));
  Out.Referrer = Keep(DashIsEmpty(Referrer));
  SplitAbsolute(Out);
  return true;
}

} // namespace breakout
