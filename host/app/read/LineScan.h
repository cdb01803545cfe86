// LineScan: the scans of an access line that the default parser and the parser of a log format
// share, inline so that each parser's one pass over a line keeps them in its own loop.
#ifndef BREAKOUT_APP_LINESCAN_H
#define BREAKOUT_APP_LINESCAN_H

#include "CivilDate.h"
#include "read/LogParser.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace breakout {
namespace scan {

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
inline char Lower(char C) { return C >= 'A' && C <= 'Z' ? char(C + 32) : C; }

/// Whether \p A and \p B are the same text in any letter case (ASCII letters only).
inline bool EqualNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (Lower(A[I]) != Lower(B[I]))
      return false;
  return true;
}

inline bool TwoDigits(const char *P, int &V) {
  if (!IsDigit(P[0]) || !IsDigit(P[1]))
    return false;
  V = (P[0] - '0') * 10 + (P[1] - '0');
  return true;
}

// 1..12 for an English month abbreviation in any letter case, 0 otherwise.
inline int MonthNumber(const char *P) {
  // Or-ing 0x20 maps exactly the two letter cases onto the lower-case letter.
  uint32_t Key = (uint32_t(uint8_t(P[0]) | 0x20) << 16) | (uint32_t(uint8_t(P[1]) | 0x20) << 8) |
                 uint32_t(uint8_t(P[2]) | 0x20);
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
inline const char *ParseDate(std::string_view T, long long &Epoch, int &OffsetMinutes) {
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
  if (Day < 1 || Day > DaysInMonth(Year, Month))
    return "bad date: no such day in that month";
  if (Hour > 23 || Min > 59 || Sec > 60)
    return "bad date: time of day out of range";
  char Sign = P[21];
  if ((Sign != '+' && Sign != '-') || !TwoDigits(P + 22, OffH) || !TwoDigits(P + 24, OffM) ||
      OffH > 23 || OffM > 59)
    return "bad date: bad UTC offset";
  OffsetMinutes = (Sign == '-' ? -1 : 1) * (OffH * 60 + OffM);
  long long Local = DaysFromCivil(Year, Month, Day) * 86400 + Hour * 3600 + Min * 60 + Sec;
  Epoch = Local - (long long)OffsetMinutes * 60;
  return nullptr;
}

// Reads "[dd/Mon/yyyy:HH:MM:SS +zzzz]" at P (before E): the text between the brackets into
// Out.DateText, its instant and offset into Out. Returns the position after "]", or null with
// \p Reason set.
inline const char *ReadBracketDate(const char *P, const char *E, ParsedLine &Out,
                                   const char *&Reason) {
  if (P == E || *P != '[') {
    Reason = "missing opening bracket of the date";
    return nullptr;
  }
  const char *Close = static_cast<const char *>(std::memchr(P + 1, ']', size_t(E - P - 1)));
  if (!Close) {
    Reason = "missing closing bracket of the date";
    return nullptr;
  }
  Out.DateText = std::string_view(P + 1, size_t(Close - P - 1));
  if ((Reason = ParseDate(Out.DateText, Out.EpochSeconds, Out.OffsetMinutes)))
    return nullptr;
  return Close + 1;
}

// P points at an opening quote. Finds the closing quote (one not escaped by an odd run of
// backslashes), sets Field to the text between them and returns the position after it, or
// nullptr when the line ends first.
inline const char *FindQuoted(const char *P, const char *E, std::string_view &Field) {
  const char *Start = P + 1;
  const char *Q = Start;
  for (;;) {
    Q = static_cast<const char *>(std::memchr(Q, '"', size_t(E - Q)));
    if (!Q)
      return nullptr;
    const char *B = Q;
    while (B > Start && B[-1] == '\\')
      --B;
    if (((Q - B) & 1) == 0)
      break;
    ++Q;
  }
  Field = std::string_view(Start, size_t(Q - Start));
  return Q + 1;
}

/// Why a line whose request has no URL ("-", as a server logs a request it never read) is
/// not an access, in every format.
constexpr const char *NoUrlReason = "request has no URL (logged as \"-\")";

/// The " [" after a user name that holds spaces (at P, before E), or null.
inline const char *FindSpacedUserEnd(const char *P, const char *E) {
  for (const char *Q = P; Q + 1 < E; ++Q)
    if (Q[0] == ' ' && Q[1] == '[')
      return Q;
  return nullptr;
}

/// The end of a user name with spaces whose first word is [Start, TokEnd) and whose next word
/// begins at After (before E): the first " [" after it, or null when the user is that one word.
/// A user that starts with a "-" of its own is a line of another format ("- 0.25 [",
/// "vhost:80 client - - ["), not a user with spaces.
inline const char *SpacedUserEnd(const char *Start, const char *TokEnd, const char *After,
                                 const char *E) {
  if (After >= E || *After == '[' || (TokEnd - Start == 1 && *Start == '-'))
    return nullptr;
  return FindSpacedUserEnd(After, E);
}

/// The value of the hex digit \p C, or -1.
inline int HexDigit(char C) {
  return C >= '0' && C <= '9'                     ? C - '0'
         : (C | 0x20) >= 'a' && (C | 0x20) <= 'f' ? (C | 0x20) - 'a' + 10
                                                  : -1;
}

/// The length of the escape at F[I] (of a quoted field of N bytes) and the byte it stands for,
/// or 0 where there is none. The one rule of every format: \" and \\, and \xHH for a byte
/// below 0x80 (a quote, a backslash, a control byte, as both servers write them). \xHH of a
/// byte from 0x80 up stays as written: its character set is not known, and the text is safe.
inline size_t EscapeAt(const char *F, size_t I, size_t N, char &Byte) {
  if (F[I] != '\\' || I + 1 >= N)
    return 0;
  const char C = F[I + 1];
  if (C == '"' || C == '\\') {
    Byte = C;
    return 2;
  }
  if (C == 'x' && I + 3 < N) {
    const int Hi = HexDigit(F[I + 2]), Lo = HexDigit(F[I + 3]);
    if (Hi >= 0 && Hi < 8 && Lo >= 0) {
      Byte = char(Hi * 16 + Lo);
      return 4;
    }
  }
  return 0;
}

/// Writes \p Field, its escapes decoded, to \p W (room for its size); returns the end. \p First:
/// where its first escape is.
inline char *Unescaped(std::string_view Field, size_t First, char *W) {
  const char *F = Field.data();
  const size_t N = Field.size();
  std::memcpy(W, F, First);
  W += First;
  for (size_t I = First; I < N;) {
    char Byte;
    const size_t L = EscapeAt(F, I, N, Byte);
    *W++ = L ? Byte : F[I];
    I += L ? L : 1;
  }
  return W;
}

/// Where the first escape of \p Field is, or its size for none.
inline size_t FirstEscape(std::string_view Field) {
  const char *F = Field.data();
  const size_t N = Field.size();
  char Byte;
  for (size_t At = 0; At < N; ++At) {
    const void *Bs = std::memchr(F + At, '\\', N - At);
    if (!Bs)
      return N;
    At = size_t(static_cast<const char *>(Bs) - F);
    if (EscapeAt(F, At, N, Byte))
      return At;
  }
  return N;
}

// The method, target and protocol of a request; see SplitRequest.
inline const char *SplitRequestText(std::string_view Request, ParsedLine &Out) {
  const char *RB = Request.data();
  const char *RE = RB + Request.size();
  const char *R = SkipSpaces(RB, RE);
  while (RE > R && RE[-1] == ' ')
    --RE;
  // A request the server logged as "-" or as nothing (a timeout before the request line, a
  // request too long to read) has no URL to count under: not an access.
  if (R == RE || (RE - R == 1 && *R == '-'))
    return NoUrlReason;
  const char *ME = TokenEnd(R, RE);
  Out.Method = std::string_view(R, size_t(ME - R));
  const char *TB = SkipSpaces(ME, RE);
  // The last token is the protocol when it looks like one.
  const char *LastSpace = RE;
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
  if (TE == TB)
    return "request has no target";
  Out.Target = std::string_view(TB, size_t(TE - TB));
  return nullptr;
}

inline std::string_view DashIsEmpty(std::string_view V) {
  return V.size() == 1 && V[0] == '-' ? V.substr(0, 0) : V;
}

// Reads a status ("-" is none) into Out; returns nullptr, or the reason it is not one.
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

// Reads a byte count ("-" is 0) into Out; returns nullptr, or the reason it is not one.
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

} // namespace scan
} // namespace breakout

#endif
