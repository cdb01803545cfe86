// Fuzz target: one log line through LogParser; its fields must lie in the line and make sense.
#include "LogParser.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  std::string Fields[10];
  long long Bytes, Epoch;
  int Offset;
  bool operator==(const Copy &O) const {
    for (int I = 0; I < 10; ++I)
      if (Fields[I] != O.Fields[I])
        return false;
    return Bytes == O.Bytes && Epoch == O.Epoch && Offset == O.Offset;
  }
};

const std::string_view ParsedLine::*const Views[10] = {
    &ParsedLine::Host,     &ParsedLine::Ident,  &ParsedLine::Auth,     &ParsedLine::DateText,
    &ParsedLine::Method,   &ParsedLine::Target, &ParsedLine::Protocol, &ParsedLine::Status,
    &ParsedLine::Referrer, &ParsedLine::Agent};

Copy Take(const ParsedLine &P) {
  Copy C;
  for (int I = 0; I < 10; ++I)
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
  CHECK(!HasSpace(P.Ident) && !HasSpace(P.Auth) && !HasSpace(P.Method));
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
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
