// LogParser: one left-to-right pass over an access line, with the date turned into UTC seconds.
#include "LogParser.h"

#include "CivilDate.h"

#include <cassert>
#include <cstdint>
#include <cstring>

namespace breakout {

namespace {

// Passing E itself is fine and returns E, so callers tell "nothing left" by comparing the result
// with E before they read a character.
inline const char *SkipSpaces(const char *P, const char *E) {
  while (P < E && *P == ' ')
    ++P;
  return P;
}

// The end of the space-free token that starts at P. Tokens before the date are short, so a plain
// loop beats a call to memchr.
inline const char *TokenEnd(const char *P, const char *E) {
  while (P < E && *P != ' ')
    ++P;
  return P;
}

inline bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Reads P[0] and P[1] without a bound, so the caller must have checked the length. V is written
// only on success.
inline bool TwoDigits(const char *P, int &V) {
  if (!IsDigit(P[0]) || !IsDigit(P[1]))
    return false;
  V = (P[0] - '0') * 10 + (P[1] - '0');
  return true;
}

// 1..12 for an English month abbreviation in any letter case, 0 otherwise.
int MonthNumber(const char *P) {
  // Or-ing 0x20 maps exactly the two letter cases onto the lower-case letter.
  uint32_t Key = (uint32_t(uint8_t(P[0]) | 0x20) << 16) | (uint32_t(uint8_t(P[1]) | 0x20) << 8) |
                 uint32_t(uint8_t(P[2]) | 0x20);
  // The three lower-cased letters are packed into one integer, so a single switch compares them
  // all: "Jan", "JAN" and "jan" all give 0x6A616E and return 1.
  switch (Key) {
#define BREAKOUT_MONTH(A, B, C, N)                                                                 \
  case (uint32_t(A) << 16) | (uint32_t(B) << 8) | uint32_t(C):                                     \
    return N;
    BREAKOUT_MONTH('j', 'a', 'n', 1)
    BREAKOUT_MONTH('f', 'e', 'b', 2)
    BREAKOUT_MONTH('m', 'a', 'r', 3)
    BREAKOUT_MONTH('a', 'p', 'r', 4)
    BREAKOUT_MONTH('m', 'a', 'y', 5)
    BREAKOUT_MONTH('j', 'u', 'n', 6)
    BREAKOUT_MONTH('j', 'u', 'l', 7)
    BREAKOUT_MONTH('a', 'u', 'g', 8)
    BREAKOUT_MONTH('s', 'e', 'p', 9)
    BREAKOUT_MONTH('o', 'c', 't', 10)
    BREAKOUT_MONTH('n', 'o', 'v', 11)
    BREAKOUT_MONTH('d', 'e', 'c', 12)
#undef BREAKOUT_MONTH
  default:
    return 0;
  }
}

// Parses "dd/Mon/yyyy:HH:MM:SS +zzzz"; on failure returns the reason.
const char *ParseDate(std::string_view T, long long &Epoch, int &OffsetMinutes) {
  // The exact length is tested first, which makes every fixed index below valid, here and in the
  // TwoDigits and MonthNumber calls.
  if (T.size() != 26 || T[2] != '/' || T[6] != '/' || T[11] != ':' || T[14] != ':' ||
      T[17] != ':' || T[20] != ' ')
    return "bad date: not in the form dd/Mon/yyyy:HH:MM:SS +zzzz";
  const char *P = T.data();
  int Day, Hour, Min, Sec, YearHi, YearLo, OffH, OffM;
  if (!TwoDigits(P, Day) || !TwoDigits(P + 7, YearHi) || !TwoDigits(P + 9, YearLo) ||
      !TwoDigits(P + 12, Hour) || !TwoDigits(P + 15, Min) || !TwoDigits(P + 18, Sec))
    return "bad date: not in the form dd/Mon/yyyy:HH:MM:SS +zzzz";
  int Month = MonthNumber(P + 3);
  if (!Month)
    return "bad date: unknown month";
  int Year = YearHi * 100 + YearLo;
  // Month is already known to be 1 to 12 here. The day limit depends on the year too, so 29/Feb
  // passes only in a leap year.
  if (Day < 1 || Day > DaysInMonth(Year, Month))
    return "bad date: no such day in that month";
  // Second 60 is let through for leap seconds; 23:59:60 gives the same Epoch as 00:00:00 of the
  // next day. Negative values cannot occur, as each number comes from two digits.
  if (Hour > 23 || Min > 59 || Sec > 60)
    return "bad date: time of day out of range";
  char Sign = P[21];
  if ((Sign != '+' && Sign != '-') || !TwoDigits(P + 22, OffH) || !TwoDigits(P + 24, OffM) ||
      OffH > 23 || OffM > 59)
    return "bad date: bad UTC offset";
  // The sign covers hours and minutes alike: "-0730" is -(7 * 60 + 30) = -450. Both outputs are
  // written only after the last check, so a failure leaves them untouched.
  OffsetMinutes = (Sign == '-' ? -1 : 1) * (OffH * 60 + OffM);
  long long Local = DaysFromCivil(Year, Month, Day) * 86400 + Hour * 3600 + Min * 60 + Sec;
  // Local time is UTC plus the offset, so the offset is subtracted: 13:55:36 -0700 has offset
  // -420, which adds 25200 seconds and gives 20:55:36 UTC.
  Epoch = Local - (long long)OffsetMinutes * 60;
  return nullptr;
}

// The closing quote of the quoted field at P; see ScanQuoted.
inline const char *FindQuoted(const char *P, const char *E, std::string_view &Field) {
  const char *Start = P + 1;
  const char *Q = Start;
  for (;;) {
    // When the quote just passed over was the last character, Q equals E here, the search length
    // is 0 and the result is null, meaning the field is not closed.
    Q = static_cast<const char *>(std::memchr(Q, '"', size_t(E - Q)));
    if (!Q)
      return nullptr;
    const char *B = Q;
    // Counts the backslashes right before the quote, stopping at the field's start. An even run
    // consists of escaped backslashes, so the quote closes the field; an odd run escapes the
    // quote. Thus \\" ends the field and \" does not.
    while (B > Start && B[-1] == '\\')
      --B;
    if (((Q - B) & 1) == 0)
      break;
    ++Q;
  }
  // The view leaves out both quotes but still holds its escapes; Unescape removes those.
  Field = std::string_view(Start, size_t(Q - Start));
  return Q + 1;
}

// The method, target and protocol of a request; see SplitRequest.
inline const char *SplitRequestText(std::string_view Request, ParsedLine &Out) {
  const char *RB = Request.data();
  const char *RE = RB + Request.size();
  const char *R = SkipSpaces(RB, RE);
  while (RE > R && RE[-1] == ' ')
    --RE;
  // An empty or "-" request is not an error: the three parts become empty and the line is still
  // accepted.
  if (R == RE || (RE - R == 1 && *R == '-')) {
    Out.Method = Out.Target = Out.Protocol = std::string_view(R, 0);
    return nullptr;
  }
  const char *ME = TokenEnd(R, RE);
  Out.Method = std::string_view(R, size_t(ME - R));
  const char *TB = SkipSpaces(ME, RE);
  // The last token is the protocol when it looks like one.
  const char *LastSpace = RE;
  // Searching backwards for the last token lets the target contain spaces: "GET /a b HTTP/1.1"
  // gives the target "/a b". Stopping at TB keeps the method out of it.
  while (LastSpace > TB && LastSpace[-1] != ' ')
    --LastSpace;
  const char *Last = LastSpace; // start of the last token
  bool HasProtocol = size_t(RE - Last) >= 5 && std::memcmp(Last, "HTTP/", 5) == 0;
  const char *TE = RE;
  if (HasProtocol) {
    Out.Protocol = std::string_view(Last, size_t(RE - Last));
    TE = Last;
    while (TE > TB && TE[-1] == ' ')
      --TE;
  } else {
    Out.Protocol = std::string_view(RE, 0);
  }
  // Reached for "GET" alone and for "GET HTTP/1.0", where the only token after the method was
  // taken as the protocol.
  if (TE == TB)
    return "request has no target";
  Out.Target = std::string_view(TB, size_t(TE - TB));
  return nullptr;
}

// Only a lone dash counts as no value; "-x" is kept. The empty result still points into the field
// and is not a null view.
inline std::string_view DashIsEmpty(std::string_view V) {
  return V.size() == 1 && V[0] == '-' ? V.substr(0, 0) : V;
}

} // namespace

// P must point at the opening quote, which is skipped unchecked. Returns the position after the
// closing quote, or null with Field left as it was.
const char *ScanQuoted(const char *P, const char *E, std::string_view &Field) {
  return FindQuoted(P, E, Field);
}

const char *SplitRequest(std::string_view Request, ParsedLine &Out) {
  return SplitRequestText(Request, Out);
}

const char *ParseClfDate(std::string_view Text, long long &Epoch, int &OffsetMinutes) {
  return ParseDate(Text, Epoch, OffsetMinutes);
}

// Takes plain integers, so it also needs the lower bounds that ParseDate gets from parsing digits.
// Month is checked before DaysInMonth uses it, and 1439 minutes is 23:59, the largest offset
// ParseDate accepts.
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
    // No space is required after a closing quote, so adjacent quoted fields pass too.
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
    // Refuses a lone "."; "0.005" passes, while "1.2.3" and "-5" have already failed in the loop.
    if (!Digit)
      return false;
    P = T;
  }
}

// Tests by address whether a view lies in the used part of the scratch buffer, so pieces cut from
// an unescaped field, such as the target of a request, count as well. Such views hold only until
// the next Parse, which reuses the buffer from its start.
bool LogParser::IsScratch(std::string_view View) const {
  if (!Scratch || View.data() == nullptr)
    return false;
  const char *B = Scratch.get();
  return View.data() >= B && View.data() + View.size() <= B + ScratchUsed;
}

std::string_view LogParser::Unescape(std::string_view Field, size_t LineSize) {
  const char *F = Field.data();
  const size_t N = Field.size();
  // Only \" and \\ are unescaped; a field with neither stays a view into the line.
  size_t First = 0;
  // Looks for the first real escape. A backslash before any other character is stepped over and
  // stays in the text, so a field such as a\nb is returned without a copy.
  for (;;) {
    const void *Bs = std::memchr(F + First, '\\', N - First);
    if (!Bs)
      return Field;
    First = size_t(static_cast<const char *>(Bs) - F);
    if (First + 1 < N && (F[First + 1] == '"' || F[First + 1] == '\\'))
      break;
    First += 1;
    if (First >= N)
      return Field;
  }
  if (ScratchCapacity < LineSize) {
    // Unescaped copies are never longer than their fields, so room for the whole line, made at
    // the line's first copy, keeps every later copy of the same line from moving the earlier ones.
    assert(ScratchUsed == 0 && "The scratch buffer may only grow before a line's first copy");
    ScratchCapacity = LineSize < 256 ? 256 : LineSize;
    Scratch.reset(new char[ScratchCapacity]);
  }
  // Each copy goes behind the earlier ones of the same line, so an unescaped request survives the
  // unescaping of the referrer and agent.
  char *Out = Scratch.get() + ScratchUsed;
  char *W = Out;
  std::memcpy(W, F, First);
  W += First;
  for (size_t I = First; I < N; ++I) {
    char C = F[I];
    // Taking the second character of the pair and moving past it keeps an escaped backslash from
    // also escaping what follows: \\\" becomes \".
    if (C == '\\' && I + 1 < N && (F[I + 1] == '"' || F[I + 1] == '\\'))
      C = F[++I];
    *W++ = C;
  }
  ScratchUsed += size_t(W - Out);
  return std::string_view(Out, size_t(W - Out));
}

// Works through the line with P as the cursor, and the fields are views into Line or the scratch
// buffer, so both must stay unchanged while Out is used. On failure Reason is set and Out may be
// partly filled.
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
  // The user name ends at the first space, so one containing a space fails at the bracket test
  // below.
  T = TokenEnd(P, E);
  Out.Auth = DashIsEmpty(std::string_view(P, size_t(T - P)));
  P = SkipSpaces(T, E);

  // [date]
  if (P == E || *P != '[') {
    Reason = "missing opening bracket of the date";
    return false;
  }
  const char *Close = static_cast<const char *>(std::memchr(P + 1, ']', size_t(E - P - 1)));
  if (!Close) {
    Reason = "missing closing bracket of the date";
    return false;
  }
  Out.DateText = std::string_view(P + 1, size_t(Close - P - 1));
  if (const char *Bad = ParseDate(Out.DateText, Out.EpochSeconds, Out.OffsetMinutes)) {
    Reason = Bad;
    return false;
  }
  P = SkipSpaces(Close + 1, E);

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
  // Unescaping has to follow FindQuoted, which needs the backslashes to find the closing quote,
  // and come before the split, whose three views then share one piece of storage.
  Request = Unescape(Request, Line.size());
  if (const char *Bad = SplitRequestText(Request, Out)) {
    Reason = Bad;
    return false;
  }
  P = SkipSpaces(P, E);

  // status
  if (P == E) {
    Reason = "missing status";
    return false;
  }
  T = TokenEnd(P, E);
  Out.Status = std::string_view(P, size_t(T - P));
  if (Out.Status.size() == 1 && *P == '-') {
    Out.Status = Out.Status.substr(0, 0);
  } else {
    // The token cannot be empty here, so one to three digits pass, and the status stays text.
    if (Out.Status.size() > 3) {
      Reason = "bad status";
      return false;
    }
    for (char C : Out.Status)
      if (!IsDigit(C)) {
        Reason = "bad status";
        return false;
      }
  }
  P = SkipSpaces(T, E);

  // bytes
  if (P == E) {
    Reason = "missing byte count";
    return false;
  }
  T = TokenEnd(P, E);
  if (T - P == 1 && *P == '-') {
    Out.Bytes = 0;
  } else {
    const char *D = P;
    bool Negative = *D == '-';
    if (Negative)
      ++D;
    if (D == T) {
      Reason = "bad byte count";
      return false;
    }
    const long long Max = INT64_MAX;
    long long V = 0;
    for (; D < T; ++D) {
      if (!IsDigit(*D)) {
        Reason = "bad byte count";
        return false;
      }
      int Digit = *D - '0';
      // Tests for overflow before it can happen. With V at 922337203685477580, a next digit of 7
      // still fits and gives INT64_MAX, while 8 is refused.
      if (V > (Max - Digit) / 10) {
        Reason = Negative ? "negative byte count" : "byte count too large";
        return false;
      }
      V = V * 10 + Digit;
    }
    // Checked after the digits, so "-12x" is reported as a bad count and "-12" as a negative one.
    // "-0" is refused too.
    if (Negative) {
      Reason = "negative byte count";
      return false;
    }
    Out.Bytes = V;
  }
  P = SkipSpaces(T, E);

  // "referrer" "agent", both optional
  Out.Referrer = Out.Agent = Out.VHost = std::string_view(E, 0);
  // A line may end after the byte count; the optional fields were emptied just above, so Out keeps
  // none from a line parsed earlier.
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
  // Unlike the referrer, an agent without a closing quote is accepted.
  const char *AgentEnd = FindQuoted(P, E, Field);
  if (!AgentEnd) {
    // Cut short by the end of the line: the user agent runs to it.
    Field = std::string_view(P + 1, size_t(E - P - 1));
    AgentEnd = E;
  }
  Out.Agent = DashIsEmpty(Unescape(Field, Line.size()));
  // A cut agent has AgentEnd equal to E, so there is nothing behind it to check.
  if (AgentEnd != E && !OnlyExtraFields(AgentEnd, E)) {
    Reason = "unexpected text after the user agent";
    return false;
  }
  return true;
}

} // namespace breakout
