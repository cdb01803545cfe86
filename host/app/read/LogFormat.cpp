// LogFormat: the compiler of Apache and nginx format lines into pieces, and the one pass over a
// line that reads the pieces in order.
#include "read/LogFormat.h"

#include "read/LineScan.h"

#include <cassert>
#include <cstdint>
#include <cstring>

namespace breakout {

namespace {

inline bool IsDigit(char C) { return C >= '0' && C <= '9'; }
inline char Lower(char C) { return C >= 'A' && C <= 'Z' ? char(C + 32) : C; }

bool EqualNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (Lower(A[I]) != Lower(B[I]))
      return false;
  return true;
}

bool StartsNoCase(std::string_view Text, std::string_view Prefix) {
  return Text.size() >= Prefix.size() && EqualNoCase(Text.substr(0, Prefix.size()), Prefix);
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

inline std::string_view DashIsEmpty(std::string_view V) {
  return V.size() == 1 && V[0] == '-' ? V.substr(0, 0) : V;
}

/// The conversions a time pattern may hold.
const char TimeConversions[] = "YymdeHMSbhBaAzZTFDRsnt%";

const char *const MonthNames[12] = {"january",   "february", "march",    "april",
                                    "may",       "june",     "july",     "august",
                                    "september", "october",  "november", "december"};

/// Reads N digits at P.
bool Digits(const char *&P, const char *E, int N, int &V) {
  if (E - P < N)
    return false;
  V = 0;
  for (int I = 0; I < N; ++I) {
    if (!IsDigit(P[I]))
      return false;
    V = V * 10 + (P[I] - '0');
  }
  P += N;
  return true;
}

/// Reads a UTC offset: "Z", "+hh:mm", "+hhmm" or "+hh".
bool Offset(const char *&P, const char *E, int &Minutes) {
  if (P < E && (*P == 'Z' || *P == 'z')) {
    ++P;
    Minutes = 0;
    return true;
  }
  if (P == E || (*P != '+' && *P != '-'))
    return false;
  const int Sign = *P == '-' ? -1 : 1;
  ++P;
  int H, M = 0;
  if (!Digits(P, E, 2, H))
    return false;
  if (P < E && *P == ':') {
    ++P;
    if (!Digits(P, E, 2, M))
      return false;
  } else if (E - P >= 2 && IsDigit(P[0]) && IsDigit(P[1])) {
    Digits(P, E, 2, M);
  }
  if (H > 23 || M > 59)
    return false;
  Minutes = Sign * (H * 60 + M);
  return true;
}

/// A wall time being read from a time pattern.
struct WallTime {
  int Year = 1970, Month = 1, Day = 1, Hour = 0, Min = 0, Sec = 0, Off = 0;
  bool HaveEpoch = false;
  long long Epoch = 0;
};

/// Reads the text at P by the strftime pattern Pat; returns nullptr or the reason.
const char *MatchTime(std::string_view Pat, const char *&P, const char *E, WallTime &W) {
  static const char *const Bad = "bad date: not in the form of the log format's time";
  for (size_t I = 0; I < Pat.size(); ++I) {
    const char C = Pat[I];
    if (C != '%' || I + 1 == Pat.size()) {
      if (P == E || *P != C)
        return Bad;
      ++P;
      continue;
    }
    const char Conv = Pat[++I];
    switch (Conv) {
    case 'Y':
      if (!Digits(P, E, 4, W.Year))
        return Bad;
      break;
    case 'y': {
      int V;
      if (!Digits(P, E, 2, V))
        return Bad;
      W.Year = V < 69 ? 2000 + V : 1900 + V;
      break;
    }
    case 'm':
      if (!Digits(P, E, 2, W.Month))
        return Bad;
      break;
    case 'd':
      if (!Digits(P, E, 2, W.Day))
        return Bad;
      break;
    case 'e':
      if (P < E && *P == ' ')
        ++P;
      if (!Digits(P, E, 2, W.Day) && !Digits(P, E, 1, W.Day))
        return Bad;
      break;
    case 'H':
      if (!Digits(P, E, 2, W.Hour))
        return Bad;
      break;
    case 'M':
      if (!Digits(P, E, 2, W.Min))
        return Bad;
      break;
    case 'S':
      if (!Digits(P, E, 2, W.Sec))
        return Bad;
      break;
    case 'b':
    case 'h':
    case 'B': {
      int Found = 0;
      for (int M = 0; M < 12 && !Found; ++M) {
        const std::string_view Name = MonthNames[M];
        const size_t N = Conv == 'B' ? Name.size() : 3;
        if (size_t(E - P) >= N && EqualNoCase(std::string_view(P, N), Name.substr(0, N))) {
          Found = M + 1;
          P += N;
        }
      }
      if (!Found)
        return "bad date: unknown month";
      W.Month = Found;
      break;
    }
    case 'a':
    case 'A': {
      const char *S = P;
      while (P < E && ((*P | 0x20) >= 'a' && (*P | 0x20) <= 'z'))
        ++P;
      if (P == S)
        return Bad;
      break;
    }
    case 'z':
      if (!Offset(P, E, W.Off))
        return "bad date: bad UTC offset";
      break;
    case 'Z': {
      const char *S = P;
      while (P < E && ((*P | 0x20) >= 'a' && (*P | 0x20) <= 'z'))
        ++P;
      const std::string_view Zone(S, size_t(P - S));
      if (!EqualNoCase(Zone, "UTC") && !EqualNoCase(Zone, "GMT") && !EqualNoCase(Zone, "Z"))
        return "bad date: a time zone name other than UTC or GMT";
      W.Off = 0;
      break;
    }
    case 'T':
      if (const char *R = MatchTime("%H:%M:%S", P, E, W))
        return R;
      break;
    case 'F':
      if (const char *R = MatchTime("%Y-%m-%d", P, E, W))
        return R;
      break;
    case 'D':
      if (const char *R = MatchTime("%m/%d/%y", P, E, W))
        return R;
      break;
    case 'R':
      if (const char *R = MatchTime("%H:%M", P, E, W))
        return R;
      break;
    case 's': {
      bool Neg = P < E && *P == '-';
      if (Neg)
        ++P;
      const char *S = P;
      long long V = 0;
      while (P < E && IsDigit(*P) && P - S < 15)
        V = V * 10 + (*P++ - '0');
      if (P == S)
        return Bad;
      W.HaveEpoch = true;
      W.Epoch = Neg ? -V : V;
      break;
    }
    case 'n':
    case 't':
      while (P < E && (*P == ' ' || *P == '\t'))
        ++P;
      break;
    case '%':
      if (P == E || *P != '%')
        return Bad;
      ++P;
      break;
    default:
      return Bad; // the compiler admits no other conversion
    }
  }
  return nullptr;
}

} // namespace

const char *ParseIsoDateTime(std::string_view Text, long long &Local, bool &HasOffset,
                             int &OffsetMinutes, bool &DateOnly) {
  const char *P = Text.data(), *E = P + Text.size();
  int Y, Mo, D, H = 0, Mi = 0, S = 0;
  static const char *const Form =
      "not an ISO 8601 date or date-time (YYYY-MM-DD, YYYY-MM-DDTHH:MM[:SS], then Z or +HH:MM)";
  if (!Digits(P, E, 4, Y) || P == E || *P++ != '-' || !Digits(P, E, 2, Mo) || P == E ||
      *P++ != '-' || !Digits(P, E, 2, D))
    return Form;
  DateOnly = P == E;
  HasOffset = false;
  OffsetMinutes = 0;
  if (!DateOnly) {
    if (*P != 'T' && *P != 't' && *P != ' ')
      return Form;
    ++P;
    if (!Digits(P, E, 2, H) || P == E || *P++ != ':' || !Digits(P, E, 2, Mi))
      return Form;
    if (P < E && *P == ':') {
      ++P;
      if (!Digits(P, E, 2, S))
        return Form;
      if (P < E && (*P == '.' || *P == ',')) {
        const char *F = ++P;
        while (P < E && IsDigit(*P))
          ++P;
        if (P == F)
          return Form;
      }
    }
    if (P < E) {
      if (!Offset(P, E, OffsetMinutes) || P != E)
        return Form;
      HasOffset = true;
    }
  }
  if (Mo < 1 || Mo > 12)
    return "no such month";
  if (const char *Bad = CivilToEpoch(Y, Mo, D, H, Mi, S, 0, Local))
    return Bad + 10; // without the "bad date: " of a log line's reason
  return nullptr;
}

/// Builds a LogFormat from a description, piece by piece.
class FormatCompiler {
public:
  explicit FormatCompiler(LogFormat &Out) : Out(Out) {}

  bool Apache(std::string_view F, std::string &Error);
  bool Nginx(std::string_view F, std::string &Error);
  bool Finish(std::string &Error);

private:
  void AddLiteral(std::string_view T) {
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
  LogFormat::Item &AddField(LogFormat::Kind K, std::string_view Name, int Rank = 1) {
    LogFormat::Item I;
    I.What = K;
    I.Name = std::string(Name);
    Out.Pieces.push_back(I);
    Ranks.push_back(Rank);
    return Out.Pieces.back();
  }
  bool TimeArg(std::string_view Arg, std::string_view Name, std::string &Error);

  LogFormat &Out;
  std::vector<int> Ranks; ///< Per piece: where several pieces give one field, the lowest wins.
};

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
      if (I + 1 == Arg.size() || !std::strchr(TimeConversions, Arg[I + 1]) || Arg[I + 1] == '\0') {
        Error = "unknown time conversion %" + std::string(Arg.substr(I + 1, 1)) + " in " +
                std::string(Name) + " in the log format";
        return false;
      }
      ++I;
    }
  AddField(LogFormat::TimePattern, Name).Text = std::string(Arg);
  return true;
}

bool FormatCompiler::Apache(std::string_view F, std::string &Error) {
  using K = LogFormat;
  std::string Lit;
  size_t I = 0;
  while (I < F.size()) {
    const char C = F[I];
    if (C == '\\' && I + 1 < F.size()) {
      const char N = F[I + 1];
      Lit += N == 't' ? '\t' : N == 'n' ? '\n' : N;
      I += 2;
      continue;
    }
    if (C != '%') {
      Lit += C;
      ++I;
      continue;
    }
    if (I + 1 < F.size() && F[I + 1] == '%') {
      Lit += '%';
      I += 2;
      continue;
    }
    AddLiteral(Lit);
    Lit.clear();
    size_t J = I + 1;
    // Conditions ("%400,501{...}i", "%!200...") and the "<" or ">" of internal redirects.
    if (J < F.size() && F[J] == '!')
      ++J;
    while (J < F.size() && (IsDigit(F[J]) || F[J] == ','))
      ++J;
    char Redirect = 0;
    if (J < F.size() && (F[J] == '<' || F[J] == '>'))
      Redirect = F[J++];
    std::string_view Arg;
    bool HasArg = false;
    if (J < F.size() && F[J] == '{') {
      size_t Close = F.find('}', J);
      if (Close == std::string_view::npos) {
        Error = "unclosed { in " + std::string(F.substr(I)) + " in the log format";
        return false;
      }
      Arg = F.substr(J + 1, Close - J - 1);
      HasArg = true;
      J = Close + 1;
    }
    if (J >= F.size()) {
      Error = "incomplete directive " + std::string(F.substr(I)) + " at the end of the log format";
      return false;
    }
    const char L = F[J];
    size_t End = J + 1;
    if (L == '^' && End + 1 < F.size() && F[End] == 't' && (F[End + 1] == 'i' || F[End + 1] == 'o'))
      End += 2; // trailers, %{name}^ti and %{name}^to
    const std::string Name(F.substr(I, End - I));
    switch (L) {
    case 'h':
      AddField(K::Host, Name, 1);
      break;
    case 'a':
      AddField(K::Host, Name, 2);
      break;
    case 'l':
      AddField(K::Ident, Name);
      break;
    case 'u':
      AddField(K::Auth, Name);
      break;
    case 't':
      if (!HasArg)
        AddField(K::TimeClf, Name);
      else if (!TimeArg(Arg, Name, Error))
        return false;
      break;
    case 'r':
      AddField(K::Request, Name);
      break;
    case 's':
      AddField(K::Status, Name, Redirect == '>' ? 1 : 2);
      break;
    case 'b':
    case 'B':
      AddField(K::Bytes, Name, 1);
      break;
    case 'O':
      AddField(K::Bytes, Name, 2);
      break;
    case 'i':
      if (!HasArg) {
        Error = "directive " + Name + " needs a header name, as in %{Referer}i";
        return false;
      }
      if (EqualNoCase(Arg, "referer") || EqualNoCase(Arg, "referrer"))
        AddField(K::Referrer, Name);
      else if (EqualNoCase(Arg, "user-agent"))
        AddField(K::Agent, Name);
      else
        AddField(K::Skip, Name);
      break;
    case 'v':
    case 'V':
      AddField(K::VHost, Name);
      break;
    case 'U':
      AddField(K::Path, Name);
      break;
    case 'q':
      AddField(K::Query, Name).QueryHasMark = true;
      break;
    case 'H':
      AddField(K::Protocol, Name);
      break;
    case 'm':
      AddField(K::Method, Name);
      break;
    // Read and skipped: times taken, bytes received and with headers, ports, process and thread,
    // keep-alives, the log id, connection status, server address, file name, handler, SSL and
    // other environment, notes, response headers, cookies, trailers.
    case 'D':
    case 'T':
    case 'I':
    case 'S':
    case 'p':
    case 'P':
    case 'k':
    case 'L':
    case 'X':
    case 'A':
    case 'f':
    case 'R':
    case 'e':
    case 'n':
    case 'o':
    case 'C':
    case 'x':
    case '^':
      AddField(K::Skip, Name);
      break;
    default:
      Error = "unknown directive " + Name + " in the log format";
      return false;
    }
    I = End;
  }
  AddLiteral(Lit);
  return true;
}

bool FormatCompiler::Nginx(std::string_view F, std::string &Error) {
  using K = LogFormat;
  struct Var {
    const char *Name;
    LogFormat::Kind Kind;
    int Rank;
  };
  static const Var Vars[] = {
      {"remote_addr", K::Host, 1},
      {"realip_remote_addr", K::Host, 2},
      {"remote_user", K::Auth, 1},
      {"time_local", K::TimeLocal, 1},
      {"time_iso8601", K::TimePattern, 1},
      {"msec", K::TimeEpoch, 2},
      {"request", K::Request, 1},
      {"request_method", K::Method, 1},
      {"request_uri", K::Uri, 1},
      {"uri", K::Path, 1},
      {"document_uri", K::Path, 1},
      {"args", K::Query, 1},
      {"query_string", K::Query, 1},
      {"server_protocol", K::Protocol, 1},
      {"status", K::Status, 1},
      {"body_bytes_sent", K::Bytes, 1},
      {"bytes_sent", K::Bytes, 2},
      {"http_referer", K::Referrer, 1},
      {"http_user_agent", K::Agent, 1},
      {"host", K::VHost, 1},
      {"server_name", K::VHost, 2},
      {"http_host", K::VHost, 3},
  };
  // Read and skipped: variables of their own and whole families.
  static const char *const Skipped[] = {"request_time",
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
                                        "upstream"};
  static const char *const Families[] = {
      "http_",  "sent_http_", "sent_trailer_", "cookie_",         "arg_", "upstream_", "ssl_",
      "geoip_", "geoip2_",    "realip_",       "proxy_protocol_", "jwt_", "limit_",    "otel_"};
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
    size_t J = I + 1, NameEnd;
    std::string_view V;
    if (J < F.size() && F[J] == '{') {
      NameEnd = F.find('}', J);
      if (NameEnd == std::string_view::npos) {
        Error = "unclosed ${ in " + std::string(F.substr(I)) + " in the log format";
        return false;
      }
      V = F.substr(J + 1, NameEnd - J - 1);
      J = NameEnd + 1;
    } else {
      NameEnd = J;
      while (NameEnd < F.size() && (IsDigit(F[NameEnd]) || F[NameEnd] == '_' ||
                                    ((F[NameEnd] | 0x20) >= 'a' && (F[NameEnd] | 0x20) <= 'z')))
        ++NameEnd;
      V = F.substr(J, NameEnd - J);
      J = NameEnd;
    }
    if (V.empty()) {
      Lit += '$';
      ++I;
      continue;
    }
    AddLiteral(Lit);
    Lit.clear();
    const std::string Name = "$" + std::string(V);
    bool Known = false;
    for (const Var &X : Vars)
      if (V == X.Name) {
        LogFormat::Item &It = AddField(X.Kind, Name, X.Rank);
        if (X.Kind == K::TimePattern)
          It.Text = "%Y-%m-%dT%H:%M:%S%z";
        if (X.Kind == K::TimeEpoch)
          It.EpochScale = 1;
        if (X.Kind == K::Query)
          It.QueryHasMark = false;
        Known = true;
        break;
      }
    if (!Known) {
      for (size_t S = 0; !Known && S < sizeof Skipped / sizeof *Skipped; ++S)
        Known = V == Skipped[S];
      for (size_t S = 0; !Known && S < sizeof Families / sizeof *Families; ++S)
        Known = V.size() > std::strlen(Families[S]) &&
                V.substr(0, std::strlen(Families[S])) == Families[S];
      if (!Known) {
        Error = "unknown variable " + Name + " in the log format";
        return false;
      }
      AddField(K::Skip, Name);
    }
    I = J;
  }
  AddLiteral(Lit);
  return true;
}

namespace {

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
  else if (S.Quoted)
    S.How = Text ? Op::QuotedText : S.What == K::Request ? Op::QuotedRequest : Op::General;
  else if (S.AtMark)
    S.How = Op::General;
  else if (S.What == K::Ident || S.What == K::Auth)
    S.How = Op::ShortToken;
  else if (Text)
    S.How = Op::Token;
  else if (S.What == K::Status)
    S.How = Op::StatusCode;
  else if (S.What == K::Bytes)
    S.How = Op::ByteCount;
}

} // namespace

bool FormatCompiler::Finish(std::string &Error) {
  std::vector<LogFormat::Item> &P = Out.Pieces;
  // Where several pieces give one field, the best (then the first) gives it; the others are
  // skipped.
  const LogFormat::Kind Ranked[] = {LogFormat::Host,     LogFormat::VHost,   LogFormat::Bytes,
                                    LogFormat::Status,   LogFormat::TimeClf, LogFormat::Request,
                                    LogFormat::Referrer, LogFormat::Agent,   LogFormat::Auth,
                                    LogFormat::Ident,    LogFormat::Uri,     LogFormat::Path,
                                    LogFormat::Query,    LogFormat::Method,  LogFormat::Protocol};
  auto Group = [](LogFormat::Kind K) {
    return K == LogFormat::TimeLocal || K == LogFormat::TimePattern || K == LogFormat::TimeEpoch
               ? LogFormat::TimeClf
               : K;
  };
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
  }
  bool HaveTime = false, HaveUrl = false;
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
  }
  if (!HaveTime) {
    Error = "the log format has no time of the request (such as %t, $time_local or $time_iso8601)";
    return false;
  }
  if (!HaveUrl) {
    Error = "the log format has no request URL (such as %r, %U, $request or $request_uri)";
    return false;
  }
  // The last quoted field may be cut short when nothing but its closing quote (and spaces)
  // follows it in the format.
  if (LastQuoted >= 0) {
    const size_t I = size_t(LastQuoted);
    if (I + 2 == P.size() && Trim(std::string_view(P[I + 1].Text).substr(1)).empty())
      P[I].LastQuoted = true;
  }

  // One step per field: its quotes are its own, and what is left of the text after it (less
  // the opening quote of the next field) is its gap.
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
    Step.Piece = uint16_t(I);
    SetShape(Step);
    if (I + 1 < P.size() && P[I + 1].What == LogFormat::Literal) {
      std::string Gap = P[I + 1].Text;
      if (It.Quoted)
        Gap.erase(0, 1); // the closing quote
      if (I + 2 < P.size() && P[I + 2].Quoted && !Gap.empty())
        Gap.pop_back(); // the next field's opening quote
      if (Gap == " ") {
        Step.Gap = LogFormat::Op::Spaces;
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

bool LogFormat::Compile(std::string_view Description, LogFormat &Out, std::string &Error) {
  Out = LogFormat();
  Out.Text = std::string(Description);
  std::string_view D = Trim(Description);
  if (EqualNoCase(D, "common") || EqualNoCase(D, "combined") || EqualNoCase(D, "clf")) {
    Out.Clf = true;
    return true;
  }
  Out.Clf = false;
  FormatCompiler C(Out);
  std::string Body;
  bool Nginx;
  if (EqualNoCase(D, "vhost_combined")) {
    Body = "%v:%p %h %l %u %t \"%r\" %>s %O \"%{Referer}i\" \"%{User-Agent}i\"";
    Nginx = false;
  } else if (StartsNoCase(D, "LogFormat ") || StartsNoCase(D, "LogFormat\t")) {
    // LogFormat "..." [nickname]: the quoted string, its \" and \\ undone by the compiler.
    std::string_view R = Trim(D.substr(9));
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
    Nginx = false;
  } else if (StartsNoCase(D, "log_format ") || StartsNoCase(D, "log_format\t")) {
    // log_format name [escape=...] 'part' "part" ...;
    std::string_view R = Trim(D.substr(10));
    size_t Sp = R.find_first_of(" \t\n");
    R = Sp == std::string_view::npos ? std::string_view() : Trim(R.substr(Sp));
    Out.Nginx = true;
    if (R.substr(0, 7) == "escape=") {
      size_t E = R.find_first_of(" \t\n");
      std::string_view Mode = R.substr(7, E == std::string_view::npos ? R.size() : E - 7);
      if (Mode == "none")
        Out.Nginx = false;
      R = E == std::string_view::npos ? std::string_view() : Trim(R.substr(E));
    }
    while (!R.empty() && R.front() != ';') {
      if (R.front() == '\'' || R.front() == '"') {
        const char Q = R.front();
        size_t I = 1;
        for (; I < R.size() && R[I] != Q; ++I)
          if (R[I] == '\\' && I + 1 < R.size()) {
            Body += R[I + 1];
            ++I;
          } else {
            Body += R[I];
          }
        if (I >= R.size()) {
          Error = "missing closing quote in the log_format line";
          return false;
        }
        R = Trim(R.substr(I + 1));
      } else {
        size_t E = R.find_first_of(" \t\n;");
        Body += R.substr(0, E);
        R = E == std::string_view::npos ? std::string_view() : Trim(R.substr(E));
      }
    }
    if (!C.Nginx(Body, Error) || !C.Finish(Error))
      return false;
    return true;
  } else if (D.find('%') != std::string_view::npos) {
    Body = std::string(D);
    Nginx = false;
  } else if (D.find('$') != std::string_view::npos) {
    Body = std::string(D);
    Nginx = true;
  } else {
    Error = "unknown log format \"" + std::string(D) +
            "\": not common, combined, vhost_combined, an Apache LogFormat string or an nginx "
            "log_format string";
    return false;
  }
  Out.Nginx = Nginx;
  if (!(Nginx ? C.Nginx(Body, Error) : C.Apache(Body, Error)))
    return false;
  return C.Finish(Error);
}

FormatParser::FormatParser(std::shared_ptr<const LogFormat> F) : Format(std::move(F)) {
  if (Format && !Format->IsClf())
    Generic = Format.get();
}

bool FormatParser::IsScratch(std::string_view View) const {
  if (!Generic)
    return Clf.IsScratch(View);
  if (!Scratch || View.data() == nullptr)
    return false;
  const char *B = Scratch.get();
  return View.data() >= B && View.data() + View.size() <= B + ScratchUsed;
}

char *FormatParser::Reserve(size_t LineSize, size_t N) {
  // Copies of one line are at most twice its length (the unescaped fields, then a URL made of
  // a path and a query); room for that, made at the line's first copy, never moves them.
  const size_t Need = 2 * LineSize + 16;
  if (ScratchCapacity < Need) {
    assert(ScratchUsed == 0 && "The scratch buffer may only grow before a line's first copy");
    ScratchCapacity = Need < 256 ? 256 : Need;
    Scratch.reset(new char[ScratchCapacity]);
  }
  assert(ScratchUsed + N <= ScratchCapacity && "Copies of a line outgrew their room");
  char *At = Scratch.get() + ScratchUsed;
  ScratchUsed += N;
  return At;
}

std::string_view FormatParser::Unescape(std::string_view Field, size_t LineSize) {
  const char *F = Field.data();
  const size_t N = Field.size();
  const bool Hex = Generic->HexEscapes();
  auto HexValue = [](char C) {
    return C >= '0' && C <= '9'                     ? C - '0'
           : (C | 0x20) >= 'a' && (C | 0x20) <= 'f' ? (C | 0x20) - 'a' + 10
                                                    : -1;
  };
  auto Escape = [&](size_t I) -> size_t { // the length of the escape at I, 0 for none
    if (F[I] != '\\' || I + 1 >= N)
      return 0;
    const char C = F[I + 1];
    if (C == '"' || C == '\\')
      return 2;
    if (Hex && C == 'x' && I + 3 < N && HexValue(F[I + 2]) >= 0 && HexValue(F[I + 3]) >= 0)
      return 4;
    return 0;
  };
  size_t First = 0;
  for (;;) {
    const void *Bs = std::memchr(F + First, '\\', N - First);
    if (!Bs)
      return Field;
    First = size_t(static_cast<const char *>(Bs) - F);
    if (Escape(First))
      break;
    if (++First >= N)
      return Field;
  }
  char *Out = Reserve(LineSize, 0);
  char *W = Out;
  std::memcpy(W, F, First);
  W += First;
  for (size_t I = First; I < N;) {
    const size_t L = Escape(I);
    if (L == 2)
      *W++ = F[I + 1];
    else if (L == 4)
      *W++ = char(HexValue(F[I + 2]) * 16 + HexValue(F[I + 3]));
    else
      *W++ = F[I];
    I += L ? L : 1;
  }
  const size_t Made = size_t(W - Out);
  Reserve(LineSize, Made);
  return std::string_view(Out, Made);
}

namespace {

/// Matches the text \p T at P, a space matching a run of spaces. Returns the character that was
/// missing, or 0.
inline char MatchText(const std::string &T, const char *&P, const char *E) {
  for (char C : T) {
    if (C == ' ') {
      if (P == E || *P != ' ')
        return ' ';
      while (P < E && *P == ' ')
        ++P;
    } else if (P == E || *P != C) {
      return C;
    } else {
      ++P;
    }
  }
  return 0;
}

std::string Missing(char C, bool AtEnd, const std::string &Before) {
  std::string R = AtEnd      ? "line ends early"
                  : C == ' ' ? "missing space"
                             : "missing \"" + std::string(1, C) + "\"";
  if (AtEnd && C != ' ')
    R += ": missing \"" + std::string(1, C) + "\"";
  return R + (Before.empty() ? " at the end of the entry" : " before " + Before);
}

} // namespace

namespace {

/// Reads a status ("-" is none) into Out; returns nullptr, or the reason it is not one.
inline const char *ReadStatus(std::string_view V, ParsedLine &Out) {
  if (V.size() == 1 && V[0] == '-') {
    Out.Status = V.substr(0, 0);
    return nullptr;
  }
  if (V.empty() || V.size() > 3)
    return V.empty() ? "missing status" : "bad status";
  for (char C : V)
    if (!IsDigit(C))
      return "bad status";
  Out.Status = V;
  return nullptr;
}

/// Reads a byte count ("-" is 0) into Out; returns nullptr, or the reason it is not one.
inline const char *ReadBytes(std::string_view V, ParsedLine &Out) {
  if (V.size() == 1 && V[0] == '-') {
    Out.Bytes = 0;
    return nullptr;
  }
  if (V.empty())
    return "missing byte count";
  const bool Negative = V[0] == '-';
  const long long Max = INT64_MAX;
  long long Count = 0;
  for (size_t I = Negative; I < V.size(); ++I) {
    if (!IsDigit(V[I]))
      return "bad byte count";
    const int Digit = V[I] - '0';
    if (Count > (Max - Digit) / 10)
      return Negative ? "negative byte count" : "byte count too large";
    Count = Count * 10 + Digit;
  }
  if (Negative)
    return V.size() == 1 ? "bad byte count" : "negative byte count";
  Out.Bytes = Count;
  return nullptr;
}

} // namespace

bool FormatParser::ParseGeneric(std::string_view Line, ParsedLine &Out, std::string &Reason) {
  using K = LogFormat;
  ScratchUsed = 0;
  const char *const B = Line.data();
  const char *const E = B + Line.size();
  const std::string_view None(E, 0);
  // Each from None, not one from another: a chain of assignments reads back each field just
  // stored, a stall on every line.
  Out.Host = None;
  Out.Ident = None;
  Out.Auth = None;
  Out.DateText = None;
  Out.Method = None;
  Out.Target = None;
  Out.Protocol = None;
  Out.Status = None;
  Out.Referrer = None;
  Out.Agent = None;
  Out.VHost = None;
  Out.Bytes = 0;
  Out.EpochSeconds = 0;
  Out.OffsetMinutes = 0;
  std::string_view Path = None, Query = None, Uri = None, Method = None, Protocol = None;
  bool HaveRequest = false, HavePath = false, HaveUri = false, QueryMark = true;

  const char *P = B;
  while (P < E && *P == ' ')
    ++P;
  if (P == E) {
    Reason = "empty line";
    return false;
  }
  const std::vector<LogFormat::Item> &Items = Generic->Items();
  const std::vector<LogFormat::Op> &Ops = Generic->Ops();
  if (!Generic->Lead().empty())
    if (char C = MatchText(Generic->Lead(), P, E)) {
      Reason = Missing(C, P == E, Ops.empty() ? std::string() : Items[Ops[0].Piece].Name);
      return false;
    }
  bool CutShort = false;
  using O = LogFormat::Op;
  const O *const First = Ops.data(), *const Last = First + Ops.size();
  for (const O *Step = First; Step != Last; ++Step) {
    const LogFormat::Op &Op = *Step;
    std::string_view V;
    ParsedLine &T = Op.Unused ? Spare : Out;
    // The common shapes first, each straight to its field; then any field.
    switch (Op.How) {
    case O::QuotedText:
    case O::QuotedRequest: {
      if (P == E || *P != '"') {
        Reason = "missing opening quote of " + Items[Op.Piece].Name;
        return false;
      }
      if (const char *After = scan::FindQuoted(P, E, V)) {
        P = After;
      } else if (Op.LastQuoted) {
        V = std::string_view(P + 1, size_t(E - P - 1)); // cut short: runs to the end of the line
        P = E;
        CutShort = true;
      } else {
        Reason = "missing closing quote in " + Items[Op.Piece].Name;
        return false;
      }
      if (Op.How == O::QuotedRequest) {
        V = Unescape(V, Line.size());
        if (const char *Bad = scan::SplitRequestText(V, Out)) {
          Reason = Bad;
          return false;
        }
        HaveRequest = true;
      } else if (Op.Field) { // a skipped field is not even unescaped
        V = Unescape(V, Line.size());
        Out.*Op.Field = Op.Dash ? DashIsEmpty(V) : V;
      }
      break;
    }
    case O::Token: {
      const char *S = P;
      P = static_cast<const char *>(std::memchr(P, Op.Stop, size_t(E - P)));
      if (!P)
        P = E;
      if (Op.Field)
        Out.*Op.Field = Op.Dash ? DashIsEmpty(std::string_view(S, size_t(P - S)))
                                : std::string_view(S, size_t(P - S));
      break;
    }
    case O::ShortToken:
    case O::StatusCode:
    case O::ByteCount: {
      // Short fields: a plain loop beats a call to memchr.
      const char *S = P;
      while (P < E && *P != Op.Stop)
        ++P;
      V = std::string_view(S, size_t(P - S));
      const char *Bad = Op.How == O::StatusCode  ? ReadStatus(V, Out)
                        : Op.How == O::ByteCount ? ReadBytes(V, Out)
                                                 : (Out.*Op.Field = DashIsEmpty(V), nullptr);
      if (Bad) {
        Reason = Bad;
        return false;
      }
      break;
    }
    case O::BracketTime: {
      const char *Bad = nullptr;
      if (!(P = scan::ReadBracketDate(P, E, T, Bad))) {
        Reason = Bad;
        return false;
      }
      break;
    }
    case O::LocalTime: {
      if (E - P < 26) {
        Reason = "bad date: not in the form dd/Mon/yyyy:HH:MM:SS +zzzz";
        return false;
      }
      T.DateText = std::string_view(P, 26);
      if (const char *Bad = scan::ParseDate(T.DateText, T.EpochSeconds, T.OffsetMinutes)) {
        Reason = Bad;
        return false;
      }
      P += 26;
      break;
    }
    case O::General: {
      // Reads the field's text into V: between its quotes, or up to where it stops.
      auto Scan = [&]() -> bool {
        if (Op.Quoted) {
          if (P == E || *P != '"') {
            Reason = "missing opening quote of " + Items[Op.Piece].Name;
            return false;
          }
          const char *After = ScanQuoted(P, E, V);
          if (After) {
            P = After;
          } else if (Op.LastQuoted) {
            V = std::string_view(P + 1,
                                 size_t(E - P - 1)); // cut short: runs to the end of the line
            P = E;
            CutShort = true;
          } else {
            Reason = "missing closing quote in " + Items[Op.Piece].Name;
            return false;
          }
          V = Unescape(V, Line.size());
        } else {
          // Up to the first character of the text after it (a space at the end of the format);
          // a path logged right before its query stops at the "?" too.
          const char Stop = Op.Stop;
          const char *S = P;
          if (Op.AtMark) {
            while (P < E && *P != Stop && *P != '?')
              ++P;
          } else if (Op.What == K::Ident || Op.What == K::Auth || Op.What == K::Status ||
                     Op.What == K::Bytes || Op.What == K::Method || Op.What == K::Protocol) {
            // Short fields: a plain loop beats a call to memchr.
            while (P < E && *P != Stop)
              ++P;
          } else {
            P = static_cast<const char *>(std::memchr(P, Stop, size_t(E - P)));
            if (!P)
              P = E;
          }
          V = std::string_view(S, size_t(P - S));
        }
        return true;
      };
      const bool IsTime = Op.What == K::TimeClf || Op.What == K::TimeLocal ||
                          Op.What == K::TimePattern || Op.What == K::TimeEpoch;
      if (!IsTime && !Scan())
        return false;
      switch (Op.What) {
      case K::TimePattern: {
        const char *S = P;
        WallTime W;
        if (const char *Bad = MatchTime(Items[Op.Piece].Text, P, E, W)) {
          Reason = Bad;
          return false;
        }
        T.DateText = std::string_view(S, size_t(P - S));
        if (W.HaveEpoch) {
          T.EpochSeconds = W.Epoch;
          T.OffsetMinutes = 0;
        } else {
          if (const char *Bad =
                  CivilToEpoch(W.Year, W.Month, W.Day, W.Hour, W.Min, W.Sec, W.Off, T.EpochSeconds);
              Bad && !Op.Unused) {
            Reason = Bad;
            return false;
          }
          T.OffsetMinutes = W.Off;
        }
        break;
      }
      case K::TimeEpoch: {
        const char *S = P;
        long long Whole = 0;
        while (P < E && IsDigit(*P) && P - S < 18)
          Whole = Whole * 10 + (*P++ - '0');
        if (P == S) {
          Reason = "bad date: not a number of seconds";
          return false;
        }
        if (P < E && *P == '.') {
          ++P;
          while (P < E && IsDigit(*P))
            ++P;
        }
        T.DateText = std::string_view(S, size_t(P - S));
        T.EpochSeconds = Whole / Items[Op.Piece].EpochScale;
        T.OffsetMinutes = 0;
        break;
      }
      case K::Host:
        Out.Host = V;
        break;
      case K::Ident:
        Out.Ident = DashIsEmpty(V);
        break;
      case K::Auth:
        Out.Auth = DashIsEmpty(V);
        break;
      case K::Referrer:
        Out.Referrer = DashIsEmpty(V);
        break;
      case K::Agent:
        Out.Agent = DashIsEmpty(V);
        break;
      case K::VHost:
        Out.VHost = DashIsEmpty(V);
        break;
      case K::Request:
        if (const char *Bad = SplitRequest(V, Out)) {
          Reason = Bad;
          return false;
        }
        HaveRequest = true;
        break;
      case K::Method:
        Method = DashIsEmpty(V);
        break;
      case K::Protocol:
        Protocol = DashIsEmpty(V);
        break;
      case K::Path:
        Path = DashIsEmpty(V);
        HavePath = true;
        break;
      case K::Query:
        Query = DashIsEmpty(V);
        QueryMark = Items[Op.Piece].QueryHasMark;
        break;
      case K::Uri:
        Uri = DashIsEmpty(V);
        HaveUri = true;
        break;
      case K::Status:
        if (const char *Bad = ReadStatus(V, Out)) {
          Reason = Bad;
          return false;
        }
        break;
      case K::Bytes:
        if (const char *Bad = ReadBytes(V, Out)) {
          Reason = Bad;
          return false;
        }
        break;
      default: // a field the pages do not use
        break;
      }
    }
    }
    if (CutShort)
      break;
    // The text up to the next field.
    if (Op.Gap == LogFormat::Op::Spaces) {
      if (P == E || *P != ' ') {
        Reason = Missing(' ', P == E, Step + 1 != Last ? Items[Step[1].Piece].Name : std::string());
        return false;
      }
      do
        ++P;
      while (P < E && *P == ' ');
    } else if (Op.Gap == LogFormat::Op::Text) {
      if (char C = MatchText(Generic->GapTexts()[Op.GapText], P, E)) {
        Reason = Missing(C, P == E, Step + 1 != Last ? Items[Step[1].Piece].Name : std::string());
        return false;
      }
    }
  }
  if (!CutShort && P != E && !OnlyExtraFields(P, E)) {
    Reason = "unexpected text after the last field of the format";
    return false;
  }

  if (!HaveRequest) {
    Out.Method = Method;
    Out.Protocol = Protocol;
    if (HaveUri) {
      Out.Target = Uri;
    } else if (HavePath) {
      if (Query.empty() || (QueryMark && Path.data() + Path.size() == Query.data())) {
        Out.Target =
            Query.empty() ? Path : std::string_view(Path.data(), Path.size() + Query.size());
      } else {
        // A path and a query logged apart: one copy of both, with the "?" between them.
        const bool Mark = !QueryMark || Query[0] != '?';
        const size_t Size = Path.size() + Mark + Query.size();
        char *W = Reserve(Line.size(), Size);
        std::memcpy(W, Path.data(), Path.size());
        if (Mark)
          W[Path.size()] = '?';
        std::memcpy(W + Path.size() + Mark, Query.data(), Query.size());
        Out.Target = std::string_view(W, Size);
      }
    }
    if (Out.Target.empty() && !Out.Method.empty()) {
      Reason = "request has no target";
      return false;
    }
  }
  return true;
}

} // namespace breakout
