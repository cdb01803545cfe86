// FormatCompiler: Apache and nginx format lines read into pieces, and the pieces made into the
// steps that LineMatcher reads a line by.
#include "read/FormatCompiler.h"

#include "read/LineScan.h"
#include "read/RecordReader.h"
#include "read/TimeMatch.h"

#include <cstring>

namespace breakout {

namespace {

using scan::IsDigit;
using scan::EqualNoCase;

bool StartsNoCase(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && EqualNoCase(Text.substr(0, Prefix.size()), Prefix);
}

/// Whether \p Text starts with the word \p Word and a space or a tab.
bool StartsWord(std::string_view Text, std::string_view Word) {
  return Text.size() > Word.size() && StartsNoCase(Text, Word) &&
         (Text[Word.size()] == ' ' || Text[Word.size()] == '\t');
}

std::string_view Trim(std::string_view T) {
  while (!T.empty() &&
         (T.front() == ' ' || T.front() == '\t' || T.front() == '\n' || T.front() == '\r'))
    T.remove_prefix(1);
  while (!T.empty() &&
         (T.back() == ' ' || T.back() == '\t' || T.back() == '\n' || T.back() == '\r'))
    T.remove_suffix(1);
  return T;
}

/// Apache's vhost_combined.
const char VHostCombined[] = "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"";

/// Traefik's access log in its default form: combined, then the count of requests, the router,
/// the server and the duration ("42 \"router@docker\" \"http://10.0.0.5:80\" 3ms").
const char TraefikClf[] = "%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\" %k "
                          "\"%{router}x\" \"%{server}x\" %Dms";

/// The logs of other servers, read by RecordReader, by name.
struct NamedFamily {
  const char *Name;
  LogFormat::Family Fam;
};
const NamedFamily Families[] = {{"w3c", LogFormat::W3c},        {"iis", LogFormat::W3c},
                                {"cloudfront", LogFormat::W3c}, {"alb", LogFormat::Alb},
                                {"elb", LogFormat::Elb},        {"s3", LogFormat::S3},
                                {"squid", LogFormat::Squid},    {"haproxy", LogFormat::HAProxy},
                                {"caddy", LogFormat::Caddy},    {"auto", LogFormat::Auto}};

/// The format string of `LogFormat "..." [nickname]` (\p R: what follows the word), its \" and
/// \\ left for the compiler to undo.
bool ApacheLine(std::string_view R, std::string &Body, std::string &Error) {
  if (R.empty() || R.front() != '"') {
    Error = "a LogFormat line needs its format in double quotes";
    return false;
  }
  size_t I = 1;
  for (; I < R.size() && R[I] != '"'; ++I)
    if (R[I] == '\\' && I + 1 < R.size())
      ++I;
  if (I >= R.size()) {
    Error = "missing closing quote in the LogFormat line";
    return false;
  }
  Body = std::string(R.substr(1, I - 1));
  return true;
}

/// An Apache format string pasted with the double quotes it has in the configuration (the
/// quotes of the line written \" inside): true, with \p Body what is between them. A format
/// whose lines begin and end with a quote of their own has no \" in it and is kept whole.
bool ConfigQuoted(std::string_view D, std::string &Body) {
  std::string Inner, Error;
  if (D.size() < 2 || D.front() != '"' || D.back() != '"' || !ApacheLine(D, Inner, Error) ||
      Inner.size() != D.size() - 2 || Inner.find('%') == std::string::npos ||
      Inner.find("\\\"") == std::string::npos)
    return false;
  Body = std::move(Inner);
  return true;
}

/// The format string of `log_format name [escape=...] 'part' "part" ...;` (\p R: what follows
/// the word): its parts joined, their escapes undone. The escape= mode changes nothing: with
/// escape=none the server writes bytes as they are, so that a "\xHH" in such a line is as rare as
/// in any other.
bool NginxLine(std::string_view R, std::string &Body, std::string &Error) {
  const size_t Sp = R.find_first_of(" \t\n");
  R = Sp == std::string_view::npos ? std::string_view() : Trim(R.substr(Sp));
  if (R.substr(0, 7) == "escape=") {
    const size_t E = R.find_first_of(" \t\n");
    R = E == std::string_view::npos ? std::string_view() : Trim(R.substr(E));
  }
  while (!R.empty() && R.front() != ';') {
    if (R.front() != '\'' && R.front() != '"') {
      const size_t E = R.find_first_of(" \t\n;");
      Body += R.substr(0, E);
      R = E == std::string_view::npos ? std::string_view() : Trim(R.substr(E));
      continue;
    }
    const char Q = R.front();
    size_t I = 1;
    for (; I < R.size() && R[I] != Q; ++I)
      if (R[I] == '\\' && I + 1 < R.size())
        Body += R[++I];
      else
        Body += R[I];
    if (I >= R.size()) {
      Error = "missing closing quote in the log_format line";
      return false;
    }
    R = Trim(R.substr(I + 1));
  }
  return true;
}

/// The Apache directives that fill a field by their letter alone.
struct Letter {
  char L;
  LogFormat::Kind Kind;
  int Rank;
};
const Letter Letters[] = {
    {'h', LogFormat::Host, 1},     {'a', LogFormat::Host, 2},    {'l', LogFormat::Ident, 1},
    {'u', LogFormat::Auth, 1},     {'r', LogFormat::Request, 1}, {'b', LogFormat::Bytes, 1},
    {'B', LogFormat::Bytes, 1},    {'O', LogFormat::Bytes, 2},   {'v', LogFormat::VHost, 1},
    {'V', LogFormat::VHost, 1},    {'U', LogFormat::Path, 1},    {'q', LogFormat::Query, 1},
    {'H', LogFormat::Protocol, 1}, {'m', LogFormat::Method, 1},
};
// Read and skipped: times taken, bytes received and with headers, ports, process and thread,
// keep-alives, the log id, connection status, server address, file name, handler, SSL and
// other environment, notes, response headers, cookies, trailers.
const char SkippedLetters[] = "DTISpPkLXAfRenoCx^";

/// The nginx variables that fill a field.
struct Var {
  const char *Name;
  LogFormat::Kind Kind;
  int Rank;
};
const Var Vars[] = {
    {"remote_addr", LogFormat::Host, 1},
    {"realip_remote_addr", LogFormat::Host, 2},
    {"remote_user", LogFormat::Auth, 1},
    {"time_local", LogFormat::TimeLocal, 1},
    {"time_iso8601", LogFormat::TimePattern, 1},
    {"msec", LogFormat::TimeEpoch, 2},
    {"request", LogFormat::Request, 1},
    {"request_method", LogFormat::Method, 1},
    {"request_uri", LogFormat::Uri, 1},
    {"uri", LogFormat::Path, 1},
    {"document_uri", LogFormat::Path, 1},
    {"args", LogFormat::Query, 1},
    {"query_string", LogFormat::Query, 1},
    {"server_protocol", LogFormat::Protocol, 1},
    {"status", LogFormat::Status, 1},
    {"body_bytes_sent", LogFormat::Bytes, 1},
    {"bytes_sent", LogFormat::Bytes, 2},
    {"http_referer", LogFormat::Referrer, 1},
    {"http_user_agent", LogFormat::Agent, 1},
    {"host", LogFormat::VHost, 1},
    {"server_name", LogFormat::VHost, 2},
    {"http_host", LogFormat::VHost, 3},
    {"http_x_forwarded_for", LogFormat::Host, 3},
};
// Read and skipped: variables of their own and whole families.
const char *const SkippedVars[] = {"request_time",
                                   "request_length",
                                   "connection",
                                   "connection_requests",
                                   "connection_time",
                                   "pipe",
                                   "scheme",
                                   "https",
                                   "server_addr",
                                   "server_port",
                                   "remote_port",
                                   "hostname",
                                   "request_id",
                                   "gzip_ratio",
                                   "nginx_version",
                                   "pid",
                                   "content_length",
                                   "content_type",
                                   "request_completion",
                                   "request_filename",
                                   "document_root",
                                   "realpath_root",
                                   "limit_rate",
                                   "binary_remote_addr",
                                   "is_args",
                                   "proxy_add_x_forwarded_for",
                                   "proxy_host",
                                   "proxy_port",
                                   "proxy_protocol_addr",
                                   "proxy_protocol_port",
                                   "time_local_msec",
                                   "date_local",
                                   "date_gmt",
                                   "tcpinfo_rtt",
                                   "tcpinfo_rttvar",
                                   "tcpinfo_snd_cwnd",
                                   "tcpinfo_rcv_space",
                                   "request_body",
                                   "uid_got",
                                   "uid_set",
                                   "bytes_received",
                                   "server_name_indication",
                                   "upstream",
                                   "http2",
                                   "http3",
                                   "quic",
                                   "invalid_referer",
                                   "secure_link",
                                   "secure_link_expires",
                                   "modern_browser",
                                   "ancient_browser",
                                   "msie"};
const char *const SkippedFamilies[] = {
    "http_",  "sent_http_", "sent_trailer_", "cookie_",         "arg_", "upstream_", "ssl_",
    "geoip_", "geoip2_",    "realip_",       "proxy_protocol_", "jwt_", "limit_",    "otel_"};

bool IsSkippedVariable(std::string_view V) {
  for (const char *S : SkippedVars)
    if (V == S)
      return true;
  for (const char *S : SkippedFamilies)
    if (V.size() > std::strlen(S) && V.substr(0, std::strlen(S)) == S)
      return true;
  return false;
}

/// Reads the name of the nginx variable at F[I] (its "$"), "$name" or "${name}", into \p V;
/// returns where it ends, or 0 with \p Error set.
size_t ReadVariable(std::string_view F, size_t I, std::string_view &V, std::string &Error) {
  const size_t J = I + 1;
  if (J < F.size() && F[J] == '{') {
    const size_t Close = F.find('}', J);
    if (Close == std::string_view::npos) {
      Error = "unclosed ${ in " + std::string(F.substr(I)) + " in the log format";
      return 0;
    }
    V = F.substr(J + 1, Close - J - 1);
    return Close + 1;
  }
  size_t End = J;
  while (End < F.size() &&
         (IsDigit(F[End]) || F[End] == '_' || ((F[End] | 0x20) >= 'a' && (F[End] | 0x20) <= 'z')))
    ++End;
  V = F.substr(J, End - J);
  return End;
}

/// The step of its own that reads \p S, where there is one (see Op::Shape).
void SetShape(LogFormat::Op &S) {
  using K = LogFormat;
  using Op = LogFormat::Op;
  S.Field = nullptr;
  S.Dash = true;
  switch (S.What) {
  case K::Host:
    S.Field = &ParsedLine::Host;
    S.Dash = false;
    break;
  case K::Ident:
    S.Field = &ParsedLine::Ident;
    break;
  case K::Auth:
    S.Field = &ParsedLine::Auth;
    break;
  case K::Referrer:
    S.Field = &ParsedLine::Referrer;
    break;
  case K::Agent:
    S.Field = &ParsedLine::Agent;
    break;
  case K::VHost:
    S.Field = &ParsedLine::VHost;
    break;
  default:
    break;
  }
  const bool Text = S.Field || S.What == K::Skip;
  S.How = Op::General;
  if (S.What == K::TimeClf)
    S.How = Op::BracketTime;
  else if (S.What == K::TimeLocal)
    S.How = Op::LocalTime;
  else if (S.List && (!S.Quoted || S.What == K::Host)) // quotes end a skipped list
    S.How = Op::General;
  else if (S.Quoted)
    S.How = Text ? Op::QuotedText : S.What == K::Request ? Op::QuotedRequest : Op::General;
  else if (S.AtMark || S.ToLastSpace)
    S.How = Op::General;
  else if (S.What == K::VHost && S.Stop == ':')
    S.How = Op::HostPort;
  else if (S.SpacedUser)
    S.How = Op::User;
  else if (S.What == K::Ident || S.What == K::Auth)
    S.How = Op::ShortToken;
  else if (Text)
    S.How = Op::Token;
  else if (S.What == K::Status)
    S.How = Op::StatusCode;
  else if (S.What == K::Bytes)
    S.How = Op::ByteCount;
}

/// Times of every form give the one time of the request.
LogFormat::Kind Group(LogFormat::Kind K) {
  return K == LogFormat::TimeLocal || K == LogFormat::TimePattern || K == LogFormat::TimeEpoch
             ? LogFormat::TimeClf
             : K;
}

} // namespace

bool FormatCompiler::Compile(std::string_view Description, LogFormat &Out, std::string &Error) {
  Out = LogFormat();
  Out.Text = std::string(Description);
  const std::string_view D = Trim(Description);
  if (EqualNoCase(D, "common") || EqualNoCase(D, "combined") || EqualNoCase(D, "clf")) {
    Out.Clf = true;
    return true;
  }
  Out.Clf = false;
  for (const NamedFamily &N : Families)
    if (EqualNoCase(D, N.Name)) {
      Out.Text = N.Name;
      Out.Fam = N.Fam;
      if (N.Fam == LogFormat::W3c)
        Out.Cols = DefaultColumns(N.Name[0] == 'c');
      return true;
    }
  std::string Body;
  bool NginxSyntax = false;
  if (EqualNoCase(D, "vhost_combined")) {
    Body = VHostCombined;
  } else if (EqualNoCase(D, "traefik")) {
    Out.Text = "traefik";
    Out.Json = true;
    Body = TraefikClf;
  } else if (StartsWord(D, "LogFormat")) {
    if (!ApacheLine(Trim(D.substr(9)), Body, Error))
      return false;
  } else if (StartsWord(D, "log_format")) {
    NginxSyntax = true;
    if (!NginxLine(Trim(D.substr(10)), Body, Error))
      return false;
  } else if (ConfigQuoted(D, Body)) {
  } else if (D.find('%') != std::string_view::npos) {
    Body = std::string(D);
  } else if (D.find('$') != std::string_view::npos) {
    Body = std::string(D);
    NginxSyntax = true;
  } else {
    Error = "unknown log format \"" + std::string(D) +
            "\": not auto, common, combined, vhost_combined, w3c, cloudfront, alb, elb, s3, "
            "squid, haproxy, caddy, traefik, an Apache LogFormat string or an nginx log_format "
            "string";
    return false;
  }
  FormatCompiler C(Out);
  return (NginxSyntax ? C.Nginx(Body, Error) : C.Apache(Body, Error)) && C.Finish(Error);
}

void FormatCompiler::Note(const std::string &Name) {
  for (const std::string &N : Out.UnknownNames)
    if (N == Name)
      return;
  Out.UnknownNames.push_back(Name);
}

void FormatCompiler::AddLiteral(std::string_view T) {
  if (T.empty())
    return;
  if (!Out.Pieces.empty() && Out.Pieces.back().What == LogFormat::Literal) {
    Out.Pieces.back().Text.append(T.data(), T.size());
    return;
  }
  LogFormat::Item I;
  I.Text = std::string(T);
  Out.Pieces.push_back(I);
  Ranks.push_back(0);
}

LogFormat::Item &FormatCompiler::AddField(LogFormat::Kind K, std::string_view Name, int Rank) {
  LogFormat::Item I;
  I.What = K;
  I.Name = std::string(Name);
  Out.Pieces.push_back(I);
  Ranks.push_back(Rank);
  return Out.Pieces.back();
}

bool FormatCompiler::TimeArg(std::string_view Arg, std::string_view Name, std::string &Error) {
  if (StartsNoCase(Arg, "begin:"))
    Arg.remove_prefix(6);
  else if (StartsNoCase(Arg, "end:"))
    Arg.remove_prefix(4);
  if (Arg == "sec" || Arg == "msec" || Arg == "usec") {
    AddField(LogFormat::TimeEpoch, Name).EpochScale = Arg == "sec"    ? 1
                                                      : Arg == "msec" ? 1000
                                                                      : 1000000;
    return true;
  }
  if (Arg == "msec_frac" || Arg == "usec_frac") {
    AddField(LogFormat::Skip, Name);
    return true;
  }
  for (size_t I = 0; I < Arg.size(); ++I)
    if (Arg[I] == '%') {
      if (I + 1 == Arg.size() || !IsTimeConversion(Arg[I + 1])) {
        Error = "unknown time conversion %" + std::string(Arg.substr(I + 1, 1)) + " in " +
                std::string(Name) + " in the log format";
        return false;
      }
      ++I;
    }
  AddField(LogFormat::TimePattern, Name).Text = std::string(Arg);
  return true;
}

size_t FormatCompiler::ReadDirective(std::string_view F, size_t I, Directive &D,
                                     std::string &Error) {
  size_t J = I + 1;
  // Conditions ("%400,501{...}i", "%!200...") and the "<" or ">" of internal redirects.
  if (J < F.size() && F[J] == '!')
    ++J;
  while (J < F.size() && (IsDigit(F[J]) || F[J] == ','))
    ++J;
  if (J < F.size() && (F[J] == '<' || F[J] == '>'))
    D.Redirect = F[J++];
  if (J < F.size() && F[J] == '{') {
    const size_t Close = F.find('}', J);
    if (Close == std::string_view::npos) {
      Error = "unclosed { in " + std::string(F.substr(I)) + " in the log format";
      return 0;
    }
    D.Arg = F.substr(J + 1, Close - J - 1);
    D.HasArg = true;
    J = Close + 1;
  }
  if (J >= F.size()) {
    Error = "incomplete directive " + std::string(F.substr(I)) + " at the end of the log format";
    return 0;
  }
  D.Letter = F[J];
  size_t End = J + 1;
  if (D.Letter == '^' && End + 1 < F.size() && F[End] == 't' &&
      (F[End + 1] == 'i' || F[End + 1] == 'o'))
    End += 2; // trailers, %{name}^ti and %{name}^to
  D.Name = std::string(F.substr(I, End - I));
  return End;
}

bool FormatCompiler::AddDirective(const Directive &D, std::string &Error) {
  switch (D.Letter) {
  case 't':
    if (D.HasArg)
      return TimeArg(D.Arg, D.Name, Error);
    AddField(LogFormat::TimeClf, D.Name);
    return true;
  case 's': // the final status ranks before the original one
    AddField(LogFormat::Status, D.Name, D.Redirect == '>' ? 1 : 2);
    return true;
  case 'i':
    if (!D.HasArg) {
      Error = "directive " + D.Name + " needs a header name, as in %{Referer}i";
      return false;
    }
    if (EqualNoCase(D.Arg, "x-forwarded-for")) { // the client behind the proxies: the first
      AddField(LogFormat::Host, D.Name, 3).List = true;
      return true;
    }
    AddField(EqualNoCase(D.Arg, "referer") || EqualNoCase(D.Arg, "referrer") ? LogFormat::Referrer
             : EqualNoCase(D.Arg, "user-agent")                              ? LogFormat::Agent
                                                                             : LogFormat::Skip,
             D.Name);
    return true;
  default:
    break;
  }
  for (const Letter &L : Letters)
    if (L.L == D.Letter) {
      AddField(L.Kind, D.Name, L.Rank);
      return true;
    }
  if (!(D.Letter != '\0' && std::strchr(SkippedLetters, D.Letter)))
    Note(D.Name);
  AddField(LogFormat::Skip, D.Name);
  return true;
}

bool FormatCompiler::Apache(std::string_view F, std::string &Error) {
  std::string Lit;
  size_t I = 0;
  while (I < F.size()) {
    const char C = F[I];
    if (C == '\\' && I + 1 < F.size()) {
      const char N = F[I + 1];
      Lit += N == 't' ? '\t' : N == 'n' ? '\n' : N;
      I += 2;
    } else if (C != '%') {
      Lit += C;
      ++I;
    } else if (I + 1 < F.size() && F[I + 1] == '%') {
      Lit += '%';
      I += 2;
    } else {
      AddLiteral(Lit);
      Lit.clear();
      Directive D;
      const size_t End = ReadDirective(F, I, D, Error);
      if (!End)
        return false;
      if (!AddDirective(D, Error))
        return false;
      I = End;
    }
  }
  AddLiteral(Lit);
  return true;
}

bool FormatCompiler::AddVariable(std::string_view V, std::string &) {
  const std::string Name = "$" + std::string(V);
  for (const Var &X : Vars)
    if (V == X.Name) {
      LogFormat::Item &It = AddField(X.Kind, Name, X.Rank);
      if (X.Kind == LogFormat::TimePattern)
        It.Text = "%Y-%m-%dT%H:%M:%S%z";
      if (X.Kind == LogFormat::TimeEpoch)
        It.EpochScale = 1;
      if (X.Kind == LogFormat::Query)
        It.QueryHasMark = false;
      It.List = X.Kind == LogFormat::Host && X.Rank == 3;
      return true;
    }
  if (!IsSkippedVariable(V))
    Note(Name);
  // Upstream values are lists, one value per upstream tried ("a, b") and per internal
  // redirect ("a : b").
  AddField(LogFormat::Skip, Name).List =
      V.substr(0, 9) == "upstream_" || V == "proxy_add_x_forwarded_for";
  return true;
}

bool FormatCompiler::Nginx(std::string_view F, std::string &Error) {
  std::string Lit;
  size_t I = 0;
  while (I < F.size()) {
    const char C = F[I];
    if (C == '\\' && I + 1 < F.size() &&
        (F[I + 1] == '"' || F[I + 1] == '\\' || F[I + 1] == '\'')) {
      Lit += F[I + 1];
      I += 2;
      continue;
    }
    if (C != '$') {
      Lit += C;
      ++I;
      continue;
    }
    std::string_view V;
    const size_t End = ReadVariable(F, I, V, Error);
    if (!End)
      return false;
    if (V.empty()) { // a "$" of its own
      Lit += '$';
      ++I;
      continue;
    }
    AddLiteral(Lit);
    Lit.clear();
    if (!AddVariable(V, Error))
      return false;
    I = End;
  }
  AddLiteral(Lit);
  return true;
}

void FormatCompiler::PickBest() {
  std::vector<LogFormat::Item> &P = Out.Pieces;
  // Where several pieces give one field, the best (then the first) gives it; the others are
  // skipped.
  const LogFormat::Kind Ranked[] = {LogFormat::Host,     LogFormat::VHost,   LogFormat::Bytes,
                                    LogFormat::Status,   LogFormat::TimeClf, LogFormat::Request,
                                    LogFormat::Referrer, LogFormat::Agent,   LogFormat::Auth,
                                    LogFormat::Ident,    LogFormat::Uri,     LogFormat::Path,
                                    LogFormat::Query,    LogFormat::Method,  LogFormat::Protocol};
  for (LogFormat::Kind K : Ranked) {
    size_t Best = P.size();
    for (size_t I = 0; I < P.size(); ++I)
      if (P[I].What != LogFormat::Literal && Group(P[I].What) == K &&
          (Best == P.size() || Ranks[I] < Ranks[Best]))
        Best = I;
    // A time of another form is still read by its form, so that where it ends is known.
    for (size_t I = 0; I < P.size(); ++I)
      if (I != Best && P[I].What != LogFormat::Literal && Group(P[I].What) == K) {
        if (K == LogFormat::TimeClf)
          P[I].Unused = true;
        else
          P[I].What = LogFormat::Skip;
      }
    if (K == LogFormat::TimeClf && Best < P.size())
      PickOffset(Best);
  }
}

void FormatCompiler::PickOffset(size_t Time) {
  // A time logged as a pattern without an offset ("%{%d/%b/%Y %T}t") takes the offset of
  // another time of the line that logs one ("%{%z}t").
  std::vector<LogFormat::Item> &P = Out.Pieces;
  auto HasOffset = [](const std::string &Pattern) {
    return Pattern.find("%z") != std::string::npos || Pattern.find("%Z") != std::string::npos;
  };
  if (P[Time].What != LogFormat::TimePattern || HasOffset(P[Time].Text) ||
      P[Time].Text.find("%s") != std::string::npos)
    return;
  for (size_t I = 0; I < P.size(); ++I)
    if (P[I].Unused && P[I].What == LogFormat::TimePattern && HasOffset(P[I].Text)) {
      P[I].OffsetOnly = true;
      return;
    }
}

bool FormatCompiler::SetEnds(std::string &Error) {
  std::vector<LogFormat::Item> &P = Out.Pieces;
  bool HaveTime = false, HaveUrl = false, HaveHost = false;
  int LastQuoted = -1;
  for (size_t I = 0; I < P.size(); ++I) {
    LogFormat::Item &It = P[I];
    if (It.What == LogFormat::Literal)
      continue;
    const bool IsTime = Group(It.What) == LogFormat::TimeClf;
    HaveTime |= IsTime;
    HaveUrl |=
        It.What == LogFormat::Request || It.What == LogFormat::Uri || It.What == LogFormat::Path;
    if (I + 1 < P.size() && P[I + 1].What != LogFormat::Literal && !IsTime &&
        !(It.What == LogFormat::Path && P[I + 1].What == LogFormat::Query)) {
      Error = "directives " + It.Name + " and " + P[I + 1].Name +
              " follow each other with nothing between them in the log format, so where one "
              "ends is not known";
      return false;
    }
    // Between quotes, unless the quote before is the closing one of the field before it.
    It.Quoted = !IsTime && I > 0 && P[I - 1].What == LogFormat::Literal &&
                P[I - 1].Text.back() == '"' && I + 1 < P.size() &&
                P[I + 1].What == LogFormat::Literal && P[I + 1].Text.front() == '"' &&
                !(P[I - 1].Text.size() == 1 && I >= 2 && P[I - 2].Quoted);
    if (It.Quoted)
      LastQuoted = int(I);
    if (It.What == LogFormat::VHost)
      Out.VHostItem = int(I);
    It.AtMark = I + 1 < P.size() && P[I + 1].What == LogFormat::Query;
    const size_t Next = It.AtMark ? I + 2 : I + 1;
    It.Stop = Next < P.size() && P[Next].What == LogFormat::Literal ? P[Next].Text[0] : ' ';
    HaveHost |= It.What == LogFormat::Host;
    const auto LiteralIs = [&P](size_t At, std::string_view T) {
      return At < P.size() && P[At].What == LogFormat::Literal && P[At].Text == T;
    };
    // A user name may be empty or hold spaces; the bracket of the time after it ends it.
    It.SpacedUser = It.What == LogFormat::Auth && !It.Quoted &&
                    (LiteralIs(I + 1, " [") ||
                     (LiteralIs(I + 1, " ") && I + 2 < P.size() && P[I + 2].What == LogFormat::TimeClf));
    // A path logged apart as the server decoded it may hold spaces: in "%m %U%q %H" it ends at
    // the last space before the closing quote.
    It.ToLastSpace =
        !It.Quoted &&
        (It.What == LogFormat::Path || It.What == LogFormat::Uri || It.What == LogFormat::Query) &&
        LiteralIs(Next, " ") && Next + 2 < P.size() && P[Next + 1].What == LogFormat::Protocol &&
        P[Next + 2].What == LogFormat::Literal && P[Next + 2].Text[0] == '"';
  }
  if (!HaveTime) {
    Error = "the log format has no time of the request (such as %t, $time_local or $time_iso8601)";
    return false;
  }
  if (!HaveUrl) {
    Error = "the log format has no request URL (such as %r, %U, $request or $request_uri)";
    return false;
  }
  if (!HaveHost) {
    Error = "the log format has no client (such as %h, %a, %{X-Forwarded-For}i, $remote_addr or "
            "$http_x_forwarded_for)";
    return false;
  }
  // The last quoted field may be cut short when nothing but its closing quote (and spaces)
  // follows it in the format.
  if (LastQuoted >= 0) {
    const size_t I = size_t(LastQuoted);
    if (I + 2 == P.size() && Trim(std::string_view(P[I + 1].Text).substr(1)).empty())
      P[I].LastQuoted = true;
  }
  return true;
}

bool FormatCompiler::MakeSteps(std::string &Error) {
  // One step per field: its quotes are its own, and what is left of the text after it (less
  // the opening quote of the next field) is its gap.
  const std::vector<LogFormat::Item> &P = Out.Pieces;
  if (P.size() > 0xffff) {
    Error = "the log format is too long";
    return false;
  }
  Out.Steps.clear();
  Out.Texts.clear();
  Out.LeadText.clear();
  for (size_t I = 0; I < P.size(); ++I) {
    const LogFormat::Item &It = P[I];
    if (It.What == LogFormat::Literal) {
      if (I == 0) {
        Out.LeadText = It.Text;
        if (I + 1 < P.size() && P[I + 1].Quoted)
          Out.LeadText.pop_back(); // the next field's opening quote
      }
      continue;
    }
    LogFormat::Op Step;
    Step.What = It.What;
    Step.Quoted = It.Quoted;
    Step.LastQuoted = It.LastQuoted;
    Step.Unused = It.Unused;
    Step.AtMark = It.AtMark;
    Step.Stop = It.Stop;
    Step.List = It.List;
    Step.OffsetOnly = It.OffsetOnly;
    Step.SpacedUser = It.SpacedUser;
    Step.ToLastSpace = It.ToLastSpace;
    Step.Piece = uint16_t(I);
    SetShape(Step);
    if (I + 1 < P.size() && P[I + 1].What == LogFormat::Literal) {
      std::string Gap = P[I + 1].Text;
      if (It.Quoted)
        Gap.erase(0, 1); // the closing quote
      if (I + 2 < P.size() && P[I + 2].Quoted && !Gap.empty())
        Gap.pop_back(); // the next field's opening quote
      if (Gap == " ") {
        const bool SkipNext = I + 2 < P.size() && P[I + 2].What == LogFormat::Skip && !P[I + 2].Quoted;
        Step.Gap = SkipNext ? LogFormat::Op::OneSpace : LogFormat::Op::Spaces;
      } else if (!Gap.empty()) {
        Step.Gap = LogFormat::Op::Text;
        Step.GapText = uint16_t(Out.Texts.size());
        Out.Texts.push_back(Gap);
      }
    }
    Out.Steps.push_back(Step);
  }
  return true;
}

bool FormatCompiler::Finish(std::string &Error) {
  PickBest();
  return SetEnds(Error) && MakeSteps(Error);
}

} // namespace breakout
