// LogParser: one left-to-right pass over an access line, with the date turned into UTC seconds.
#include "read/LogParser.h"

#include "CivilDate.h"
#include "read/LineScan.h"

#include <cassert>
#include <cstdint>
#include <cstring>

namespace breakout {

// The scans it shares with the parser of a log format.
using namespace scan;

const char *SplitRequest(std::string_view Request, ParsedLine &Out) {
  return SplitRequestText(Request, Out);
}

const char *ParseClfDate(std::string_view Text, long long &Epoch, int &OffsetMinutes) {
  return ParseDate(Text, Epoch, OffsetMinutes);
}

const char *CivilToEpoch(int Year, int Month, int Day, int Hour, int Min, int Sec,
                         int OffsetMinutes, long long &Epoch) {
  if (Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
    return "bad date: no such day in that month";
  if (Hour < 0 || Hour > 23 || Min < 0 || Min > 59 || Sec < 0 || Sec > 60)
    return "bad date: time of day out of range";
  if (OffsetMinutes < -1439 || OffsetMinutes > 1439)
    return "bad date: bad UTC offset";
  Epoch = DaysFromCivil(Year, Month, Day) * 86400 + Hour * 3600 + Min * 60 + Sec -
          (long long)OffsetMinutes * 60;
  return nullptr;
}

bool OnlyExtraFields(const char *P, const char *E) {
  for (;;) {
    P = SkipSpaces(P, E);
    if (P == E)
      return true;
    if (*P == '"') {
      std::string_view Field;
      P = FindQuoted(P, E, Field);
      if (!P)
        return true; // cut short by the end of the line
      continue;
    }
    // A number: digits with at most one point, or "-" for none.
    const char *T = TokenEnd(P, E);
    if (T - P == 1 && *P == '-') {
      P = T;
      continue;
    }
    bool Digit = false, Point = false;
    for (const char *D = P; D < T; ++D) {
      if (IsDigit(*D))
        Digit = true;
      else if (*D == '.' && !Point)
        Point = true;
      else
        return false;
    }
    if (!Digit)
      return false;
    P = T;
  }
}

bool LogParser::IsScratch(std::string_view View) const {
  if (!Scratch || View.data() == nullptr)
    return false;
  const char *B = Scratch.get();
  return View.data() >= B && View.data() + View.size() <= B + ScratchUsed;
}

std::string_view LogParser::Unescape(std::string_view Field, size_t LineSize) {
  // A field with no escape stays a view into the line.
  const size_t First = FirstEscape(Field);
  if (First == Field.size())
    return Field;
  if (ScratchCapacity < LineSize) {
    // Unescaped copies are never longer than their fields, so room for the whole line, made at
    // the line's first copy, keeps every later copy of the same line from moving the earlier ones.
    assert(ScratchUsed == 0 && "The scratch buffer may only grow before a line's first copy");
    ScratchCapacity = LineSize < 256 ? 256 : LineSize;
    Scratch.reset(new char[ScratchCapacity]);
  }
  char *Out = Scratch.get() + ScratchUsed;
  char *const W = Unescaped(Field, First, Out);
  ScratchUsed += size_t(W - Out);
  return std::string_view(Out, size_t(W - Out));
}

bool LogParser::Parse(std::string_view Line, ParsedLine &Out, std::string &Reason) {
  ScratchUsed = 0;
  const char *const B = Line.data();
  const char *const E = B + Line.size();
  const char *P = SkipSpaces(B, E);
  if (P == E) {
    Reason = "empty line";
    return false;
  }

  // host ident authuser; host names vary in length, where memchr is cheaper than a byte loop
  const char *T = static_cast<const char *>(std::memchr(P, ' ', size_t(E - P)));
  if (!T)
    T = E;
  Out.Host = std::string_view(P, size_t(T - P));
  P = SkipSpaces(T, E);
  if (P == E) {
    Reason = "missing ident";
    return false;
  }
  T = TokenEnd(P, E);
  Out.Ident = DashIsEmpty(std::string_view(P, size_t(T - P)));
  P = SkipSpaces(T, E);
  if (P == E) {
    Reason = "missing user name";
    return false;
  }
  if (*P == '[' && P[-2] == ' ') {
    // No user at all, not even "-": the spaces on both sides of it run together.
    Out.Auth = std::string_view(P, 0);
  } else {
    T = TokenEnd(P, E);
    const char *After = SkipSpaces(T, E);
    // A user name with spaces: up to the first " [".
    if (const char *Q = SpacedUserEnd(P, T, After, E))
      After = (T = Q) + 1;
    Out.Auth = DashIsEmpty(std::string_view(P, size_t(T - P)));
    P = After;
  }

  // [date]
  const char *Bad = nullptr;
  if (!(P = ReadBracketDate(P, E, Out, Bad))) {
    Reason = Bad;
    return false;
  }
  P = SkipSpaces(P, E);

  // "request"
  if (P == E || *P != '"') {
    Reason = "missing opening quote of the request";
    return false;
  }
  std::string_view Request;
  P = FindQuoted(P, E, Request);
  if (!P) {
    Reason = "missing closing quote in the request";
    return false;
  }
  Request = Unescape(Request, Line.size());
  if (const char *Bad = SplitRequestText(Request, Out)) {
    Reason = Bad;
    return false;
  }
  P = SkipSpaces(P, E);

  // status, bytes
  if (P == E) {
    Reason = "missing status";
    return false;
  }
  T = TokenEnd(P, E);
  if (const char *Bad = ReadStatus(std::string_view(P, size_t(T - P)), Out)) {
    Reason = Bad;
    return false;
  }
  P = SkipSpaces(T, E);
  if (P == E) {
    Reason = "missing byte count";
    return false;
  }
  T = TokenEnd(P, E);
  if (const char *Bad = ReadBytes(std::string_view(P, size_t(T - P)), Out)) {
    Reason = Bad;
    return false;
  }
  P = SkipSpaces(T, E);

  // "referrer" "agent", both optional
  Out.Referrer = Out.Agent = Out.VHost = std::string_view(E, 0);
  if (P == E)
    return true;
  if (*P != '"') {
    Reason = "unexpected text after the byte count";
    return false;
  }
  std::string_view Field;
  P = FindQuoted(P, E, Field);
  if (!P) {
    Reason = "missing closing quote in the referrer";
    return false;
  }
  Out.Referrer = DashIsEmpty(Unescape(Field, Line.size()));
  P = SkipSpaces(P, E);
  if (P == E)
    return true;
  if (*P != '"') {
    Reason = "unexpected text after the referrer";
    return false;
  }
  const char *AgentEnd = FindQuoted(P, E, Field);
  if (!AgentEnd) {
    // Cut short by the end of the line: the user agent runs to it.
    Field = std::string_view(P + 1, size_t(E - P - 1));
    AgentEnd = E;
  }
  Out.Agent = DashIsEmpty(Unescape(Field, Line.size()));
  if (AgentEnd != E && !OnlyExtraFields(AgentEnd, E)) {
    Reason = "unexpected text after the user agent";
    return false;
  }
  return true;
}

} // namespace breakout
