// Fuzz target: log lines through LogParser, or through a format compiled from a name or from a
// format line; the fields must lie in the line (or the scratch buffer) and make sense.
#include "read/LogFormat.h"
#include "read/LogParser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

using breakout::LogParser;
using breakout::ParsedLine;

namespace {

[[noreturn]] void Violation(const char *What) {
  std::fprintf(stderr, "fuzz_log_parser: %s\n", What);
  std::abort();
}

#define CHECK(Cond)                                                                                \
  do {                                                                                             \
    if (!(Cond))                                                                                   \
      Violation("check failed: " #Cond);                                                           \
  } while (0)

// Copies of every field, so results can be compared after the views have gone stale.
struct Copy {
  std::string Fields[11];
  long long Bytes, Epoch;
  int Offset;
  bool operator==(const Copy &O) const {
    for (int I = 0; I < 11; ++I)
      if (Fields[I] != O.Fields[I])
        return false;
    return Bytes == O.Bytes && Epoch == O.Epoch && Offset == O.Offset;
  }
};

const std::string_view ParsedLine::*const Views[11] = {
    &ParsedLine::Host,     &ParsedLine::Ident,  &ParsedLine::Auth,     &ParsedLine::DateText,
    &ParsedLine::Method,   &ParsedLine::Target, &ParsedLine::Protocol, &ParsedLine::Status,
    &ParsedLine::Referrer, &ParsedLine::Agent,  &ParsedLine::VHost};

Copy Take(const ParsedLine &P) {
  Copy C;
  for (int I = 0; I < 11; ++I)
    C.Fields[I] = std::string(P.*Views[I]);
  C.Bytes = P.Bytes;
  C.Epoch = P.EpochSeconds;
  C.Offset = P.OffsetMinutes;
  return C;
}

bool InLine(std::string_view V, std::string_view Line) {
  const char *B = Line.data(), *E = B + Line.size();
  return V.data() >= B && V.data() <= E && V.size() <= size_t(E - V.data());
}

bool HasSpace(std::string_view V) { return V.find(' ') != std::string_view::npos; }

int Digits2(std::string_view T, size_t At) { return (T[At] - '0') * 10 + (T[At + 1] - '0'); }

// The civil date of a day count since 1970-01-01 (proleptic Gregorian), written independently of
// the parser's own conversion.
void CivilFromDays(long long Z, long long &Y, int &M, int &D) {
  Z += 719468;
  const long long Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const long long Doe = Z - Era * 146097;
  const long long Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  Y = Yoe + Era * 400;
  const long long Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const long long Mp = (5 * Doy + 2) / 153;
  D = int(Doy - (153 * Mp + 2) / 5 + 1);
  M = int(Mp < 10 ? Mp + 3 : Mp - 9);
  if (M <= 2)
    ++Y;
}

long long FloorDiv(long long A, long long B) {
  return A / B - ((A % B != 0) && ((A < 0) != (B < 0)));
}

// The instant and offset must be what the date text says.
void CheckDate(const ParsedLine &P) {
  std::string_view T = P.DateText;
  CHECK(T.size() == 26);
  int Day = Digits2(T, 0), Year = Digits2(T, 7) * 100 + Digits2(T, 9);
  int Hour = Digits2(T, 12), Min = Digits2(T, 15), Sec = Digits2(T, 18);
  CHECK(T[21] == '+' || T[21] == '-');
  int Offset = (T[21] == '-' ? -1 : 1) * (Digits2(T, 22) * 60 + Digits2(T, 24));
  CHECK(P.OffsetMinutes == Offset);
  CHECK(P.OffsetMinutes >= -1439 && P.OffsetMinutes <= 1439);
  CHECK(Hour <= 23 && Min <= 59 && Sec <= 60);
  // A leap second reads as the second before it, one second later.
  long long Local = P.EpochSeconds + (long long)P.OffsetMinutes * 60 - (Sec == 60 ? 1 : 0);
  long long Days = FloorDiv(Local, 86400);
  long long TimeOfDay = Local - Days * 86400;
  CHECK(TimeOfDay == Hour * 3600 + Min * 60 + (Sec == 60 ? 59 : Sec));
  long long Y;
  int M, D;
  CivilFromDays(Days, Y, M, D);
  CHECK(Y == Year && D == Day);
  static const char *const Months = "janfebmaraprmayjunjulaugsepoctnovdec";
  for (int K = 0; K < 3; ++K)
    CHECK((T[3 + K] | 0x20) == Months[(M - 1) * 3 + K]);
}

void CheckFields(const LogParser &Parser, const ParsedLine &P, std::string_view Line) {
  for (const auto View : Views) {
    std::string_view V = P.*View;
    if (V.empty() && V.data() == nullptr)
      continue;
    CHECK(InLine(V, Line) || Parser.IsScratch(V));
  }
  // Only quoted fields may have been unescaped into the scratch buffer.
  CHECK(!Parser.IsScratch(P.Host) || P.Host.empty());
  CHECK(!Parser.IsScratch(P.DateText));
  CHECK(!Parser.IsScratch(P.Status) || P.Status.empty());
  CHECK(!P.Host.empty() && !HasSpace(P.Host));
  // A user name may hold spaces (servers log it as sent); it ends before the " [" of the time.
  CHECK(!HasSpace(P.Ident) && !HasSpace(P.Method));
  CHECK(P.Auth.find(" [") == std::string_view::npos);
  CHECK(P.Ident != "-" && P.Auth != "-" && P.Referrer != "-" && P.Agent != "-");
  CHECK(P.Status.size() <= 3);
  for (char C : P.Status)
    CHECK(C >= '0' && C <= '9');
  CHECK(P.Bytes >= 0);
  CHECK(P.Protocol.empty() || P.Protocol.substr(0, 5) == "HTTP/");
  if (P.Method.empty())
    CHECK(P.Target.empty() && P.Protocol.empty());
  else
    CHECK(!P.Target.empty());
  CheckDate(P);
}

// What must hold of any format's fields: they lie in the line or the scratch buffer, a "-" never
// reaches a text field, and the numbers are in range.
void CheckFormatFields(const breakout::FormatParser &Parser, const ParsedLine &P,
                       std::string_view Line) {
  for (const auto View : Views) {
    std::string_view V = P.*View;
    if (V.empty())
      continue;
    CHECK(InLine(V, Line) || Parser.IsScratch(V));
  }
  CHECK(P.Ident != "-" && P.Auth != "-" && P.Referrer != "-" && P.Agent != "-" && P.VHost != "-");
  CHECK(P.Status.size() <= 3);
  for (char C : P.Status)
    CHECK(C >= '0' && C <= '9');
  CHECK(P.Bytes >= 0); // and at most 2^63 - 1, the largest count a line may give
  CHECK(P.OffsetMinutes >= -1439 && P.OffsetMinutes <= 1439);
  if (!P.Method.empty())
    CHECK(!P.Target.empty());
}

/// Every line of \p Lines through a parser of \p Format, twice, and through a fresh parser:
/// the same answer each time.
void RunFormat(const std::shared_ptr<const breakout::LogFormat> &Format, std::string_view Lines) {
  breakout::FormatParser Parser(Format), Fresh(Format);
  while (!Lines.empty()) {
    const size_t Nl = Lines.find('\n');
    const std::string Line(Lines.substr(0, Nl)); // an exactly-sized buffer of its own
    Lines = Nl == std::string_view::npos ? std::string_view() : Lines.substr(Nl + 1);
    ParsedLine P, Again, Third;
    std::string Reason, AgainReason, ThirdReason;
    const bool Ok = Parser.Parse(Line, P, Reason);
    if (!Ok) {
      CHECK(!Reason.empty());
    } else {
      CheckFormatFields(Parser, P, Line);
    }
    const Copy First = Ok ? Take(P) : Copy();
    CHECK(Parser.Parse(Line, Again, AgainReason) == Ok);
    if (Ok) {
      CheckFormatFields(Parser, Again, Line);
      CHECK(Take(Again) == First);
    } else {
      CHECK(AgainReason == Reason);
    }
    const std::string Other(Line);
    CHECK(Fresh.Parse(Other, Third, ThirdReason) == Ok);
    if (Ok)
      CHECK(Take(Third) == First);
  }
}

/// Formats by name and pasted lines, chosen by the input's first byte after the mode.
const char *const Named[] = {
    "common", "combined", "vhost_combined",
    "%v %h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"",
    "%h %a %l %u [%{%d/%b/%Y:%H:%M:%S %z}t] %{msec}t \"%m %U%q %H\" %s %>s %B %D %T %I %O %p "
    "\"%{X-Forwarded-For}i\" \"%{Referer}i\" \"%{User-agent}i\"",
    "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent "
    "\"$http_referer\" \"$http_user_agent\"",
    "$host $remote_addr [$time_iso8601] \"$request_method $uri?$args $server_protocol\" $status "
    "$bytes_sent $request_time \"$http_x_forwarded_for\" \"$http_user_agent\"",
    // The logs of other servers (7 on).
    "w3c", "cloudfront", "alb", "elb", "s3", "squid", "haproxy", "caddy", "traefik", "auto",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  // Inputs that start with a NUL byte choose a format: "\0" then a byte choosing one of Named
  // and the lines in it, or "\0\xff" then a format line of their own, a line end and the lines.
  if (Size >= 2 && Data[0] == 0) {
    const std::string_view Rest(reinterpret_cast<const char *>(Data) + 2, Size - 2);
    std::string Description;
    std::string_view Lines;
    if (Data[1] == 0xff) {
      const size_t Nl = Rest.find('\n');
      Description = std::string(Rest.substr(0, Nl));
      Lines = Nl == std::string_view::npos ? std::string_view() : Rest.substr(Nl + 1);
    } else {
      Description = Named[Data[1] % (sizeof Named / sizeof *Named)];
      Lines = Rest;
    }
    auto Format = std::make_shared<breakout::LogFormat>();
    std::string Error;
    if (!breakout::LogFormat::Compile(Description, *Format, Error)) {
      CHECK(!Error.empty());
      return 0;
    }
    RunFormat(Format, Lines);
    return 0;
  }

  // The line lives in its own exactly-sized buffer, so a read past its end is caught.
  const std::string Line(reinterpret_cast<const char *>(Data), Size);
  LogParser Parser;
  ParsedLine P;
  std::string Reason;
  const bool Ok = Parser.Parse(Line, P, Reason);
  if (!Ok) {
    CHECK(!Reason.empty());
  } else {
    CheckFields(Parser, P, Line);
  }
  const Copy First = Ok ? Take(P) : Copy();
  const std::string FirstReason = Reason;

  // The same parser again (its scratch buffer now in use) and a fresh one on another copy of the
  // line must give the same answer.
  ParsedLine Again;
  std::string AgainReason;
  const bool AgainOk = Parser.Parse(Line, Again, AgainReason);
  CHECK(AgainOk == Ok);
  if (Ok) {
    CheckFields(Parser, Again, Line);
    CHECK(Take(Again) == First);
  } else {
    CHECK(AgainReason == FirstReason);
  }

  const std::string Other(Line);
  LogParser Fresh;
  ParsedLine Third;
  std::string ThirdReason;
  const bool ThirdOk = Fresh.Parse(Other, Third, ThirdReason);
  CHECK(ThirdOk == Ok);
  if (Ok) {
    CheckFields(Fresh, Third, Other);
    CHECK(Take(Third) == First);
  } else {
    CHECK(ThirdReason == FirstReason);
  }
  return 0;
}
