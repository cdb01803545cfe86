// LineMatcher: a line read step by step, each kind of field by a step of its own, inline so that
// the pass over a line stays one loop.
#include "read/LineMatcher.h"

#include "read/LineScan.h"
#include "read/LogFormat.h"
#include "read/TimeMatch.h"

#include <cassert>
#include <cstring>
#include <vector>

// The steps of the common fields, kept in the loop over a line's steps.
#if defined(__GNUC__)
#define BREAKOUT_STEP inline __attribute__((always_inline))
#else
#define BREAKOUT_STEP inline
#endif

namespace breakout {

using namespace scan;
using Op = LogFormat::Op;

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

/// The character \p C in quotes, a double quote in single ones.
std::string InQuotes(char C) { return C == '"' ? "'\"'" : "\"" + std::string(1, C) + "\""; }

/// Why the text \p C (a space for spaces) before the field \p Before is not there.
std::string Missing(char C, bool AtEnd, const std::string &Before) {
  std::string R = AtEnd ? "line ends early" : C == ' ' ? "missing space" : "missing " + InQuotes(C);
  if (AtEnd && C != ' ')
    R += ": missing " + InQuotes(C);
  return R + (Before.empty() ? " at the end of the entry" : " before " + Before);
}

/// Every field of \p Out empty, at the end of the line. Each from \p None, not one from another:
/// a chain of assignments reads back each field just stored, a stall on every line.
inline void Clear(ParsedLine &Out, std::string_view None) {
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
}

} // namespace

struct LineMatcher::Cursor {
  LineMatcher &M;
  const std::vector<LogFormat::Item> &Items;
  ParsedLine &Out;
  std::string &Reason;
  const char *P;
  const char *const B, *const E;
  const size_t LineSize;
  bool CutShort = false; ///< The last quoted field ran to the end of the line.
  bool HaveOffset = false; ///< A time read for its offset only gave Offset.
  int Offset = 0;
  // The request by its parts, where the format logs them apart.
  std::string_view Path, Query, Uri, Method, Protocol;
  bool HaveRequest = false, HavePath = false, HaveUri = false, QueryMark = true;

  Cursor(LineMatcher &M, std::string_view Line, ParsedLine &Out, std::string &Reason)
      : M(M), Items(M.Format->Items()), Out(Out), Reason(Reason), P(Line.data()), B(Line.data()),
        E(Line.data() + Line.size()), LineSize(Line.size()), Path(E, 0), Query(E, 0), Uri(E, 0),
        Method(E, 0), Protocol(E, 0) {}

  bool Fail(const char *Why) {
    Reason = Why;
    return false;
  }
  const std::string &NameOf(const Op &S) const { return Items[S.Piece].Name; }
  /// Where a time goes: the line's fields, or aside for a time read for its form only.
  ParsedLine &TimeOf(const Op &S) { return S.Unused ? M.Spare : Out; }

  /// The text between the quotes of a quoted field into V.
  BREAKOUT_STEP bool Quoted(const Op &S, std::string_view &V) {
    if (P == E || *P != '"') {
      Reason = "missing opening quote of " + NameOf(S);
      return false;
    }
    if (const char *After = FindQuoted(P, E, V)) {
      P = After;
    } else if (S.LastQuoted) {
      V = std::string_view(P + 1, size_t(E - P - 1)); // cut short: runs to the end of the line
      P = E;
      CutShort = true;
    } else {
      Reason = "missing closing quote in " + NameOf(S);
      return false;
    }
    return true;
  }

  BREAKOUT_STEP bool QuotedText(const Op &S) {
    std::string_view V;
    if (!Quoted(S, V))
      return false;
    if (S.Field) { // a skipped field is not even unescaped
      V = M.Unescape(V, LineSize);
      Out.*S.Field = S.Dash ? DashIsEmpty(V) : V;
    }
    return true;
  }

  BREAKOUT_STEP bool QuotedRequest(const Op &S) {
    std::string_view V;
    if (!Quoted(S, V))
      return false;
    if (const char *Bad = SplitRequestText(M.Unescape(V, LineSize), Out))
      return Fail(Bad);
    HaveRequest = true;
    return true;
  }

  BREAKOUT_STEP void Token(const Op &S) {
    const char *T = P;
    P = static_cast<const char *>(std::memchr(P, S.Stop, size_t(E - P)));
    if (!P)
      P = E;
    if (S.Field)
      Out.*S.Field = S.Dash ? DashIsEmpty(std::string_view(T, size_t(P - T)))
                            : std::string_view(T, size_t(P - T));
  }

  /// A host before its port: "[2001:db8::1]:443" is read up to its "]" first.
  BREAKOUT_STEP void HostPort(const Op &S) {
    const char *T = P;
    if (P < E && *P == '[')
      if (const void *Close = std::memchr(P, ']', size_t(E - P)))
        P = static_cast<const char *>(Close);
    P = static_cast<const char *>(std::memchr(P, S.Stop, size_t(E - P)));
    if (!P)
      P = E;
    Out.*S.Field = DashIsEmpty(std::string_view(T, size_t(P - T)));
  }

  /// Ident, user, status and bytes: short fields, where a plain loop beats a call to memchr.
  BREAKOUT_STEP bool ShortToken(const Op &S) {
    const char *T = P;
    while (P < E && *P != S.Stop)
      ++P;
    const std::string_view V(T, size_t(P - T));
    const char *Bad = S.How == Op::StatusCode  ? ReadStatus(V, Out)
                      : S.How == Op::ByteCount ? ReadBytes(V, Out)
                                               : (Out.*S.Field = DashIsEmpty(V), nullptr);
    return !Bad || Fail(Bad);
  }

  /// The user before a bracketed time: "-", a name, a name with spaces (up to the first " ["),
  /// or nothing at all (the spaces on both sides of it taken by the gap before).
  BREAKOUT_STEP bool User(const Op &S) {
    const char *T = P;
    if (P < E && *P == '[' && P - B >= 2 && P[-1] == ' ' && P[-2] == ' ') {
      Out.Auth = std::string_view(--P, 0); // the gap after it needs its space
      return true;
    }
    while (P < E && *P != S.Stop)
      ++P;
    const char *After = SkipSpaces(P, E);
    if (const char *Q = SpacedUserEnd(T, P, After, E))
      P = Q;
    Out.Auth = DashIsEmpty(std::string_view(T, size_t(P - T)));
    return true;
  }

  BREAKOUT_STEP bool BracketTime(const Op &S) {
    const char *Bad = nullptr;
    if (!(P = ReadBracketDate(P, E, TimeOf(S), Bad)))
      return Fail(Bad);
    return true;
  }

  BREAKOUT_STEP bool LocalTime(const Op &S) {
    if (E - P < 26)
      return Fail("bad date: not in the form dd/Mon/yyyy:HH:MM:SS +zzzz");
    ParsedLine &T = TimeOf(S);
    T.DateText = std::string_view(P, 26);
    if (const char *Bad = ParseDate(T.DateText, T.EpochSeconds, T.OffsetMinutes))
      return Fail(Bad);
    P += 26;
    return true;
  }

  bool PatternTime(const Op &S);
  bool EpochTime(const Op &S);
  bool Scan(const Op &S, std::string_view &V);
  bool Store(const Op &S, std::string_view V);
  bool General(const Op &S);

  /// Reads the field of step \p S.
  BREAKOUT_STEP bool Field(const Op &S) {
    // The common shapes first, each straight to its field; then any field.
    switch (S.How) {
    case Op::QuotedText:
      return QuotedText(S);
    case Op::QuotedRequest:
      return QuotedRequest(S);
    case Op::Token:
      Token(S);
      return true;
    case Op::ShortToken:
    case Op::StatusCode:
    case Op::ByteCount:
      return ShortToken(S);
    case Op::BracketTime:
      return BracketTime(S);
    case Op::LocalTime:
      return LocalTime(S);
    case Op::User:
      return User(S);
    case Op::HostPort:
      HostPort(S);
      return true;
    default:
      return General(S);
    }
  }

  /// The text between step \p S and the next step (\p Next, null after the last).
  BREAKOUT_STEP bool Gap(const Op &S, const Op *Next) {
    if (S.Gap == Op::Spaces) {
      if (P == E || *P != ' ')
        return Missed(' ', Next);
      do
        ++P;
      while (P < E && *P == ' ');
    } else if (S.Gap == Op::Text) {
      if (char C = MatchText(M.Format->GapTexts()[S.GapText], P, E))
        return Missed(C, Next);
    } else if (S.Gap == Op::OneSpace) {
      if (P == E || *P != ' ')
        return Missed(' ', Next);
      ++P;
    }
    return true;
  }
  bool Missed(char C, const Op *Next) {
    Reason = Missing(C, P == E, Next ? NameOf(*Next) : std::string());
    return false;
  }

  bool JoinRequest();
  void Wide(const Op &S);
};

bool LineMatcher::Cursor::PatternTime(const Op &S) {
  ParsedLine &T = TimeOf(S);
  const char *Start = P;
  WallTime W;
  if (const char *Bad = MatchTime(Items[S.Piece].Text, P, E, W))
    return Fail(Bad);
  T.DateText = std::string_view(Start, size_t(P - Start));
  if (W.HaveEpoch) {
    T.EpochSeconds = W.Epoch;
    T.OffsetMinutes = 0;
    return true;
  }
  if (const char *Bad =
          CivilToEpoch(W.Year, W.Month, W.Day, W.Hour, W.Min, W.Sec, W.Off, T.EpochSeconds);
      Bad && !S.Unused)
    return Fail(Bad);
  T.OffsetMinutes = W.Off;
  if (S.OffsetOnly) {
    HaveOffset = true;
    Offset = W.Off;
  }
  return true;
}

bool LineMatcher::Cursor::EpochTime(const Op &S) {
  ParsedLine &T = TimeOf(S);
  const char *Start = P;
  long long Whole = 0;
  while (P < E && IsDigit(*P) && P - Start < 18)
    Whole = Whole * 10 + (*P++ - '0');
  if (P == Start)
    return Fail("bad date: not a number of seconds");
  if (P < E && *P == '.') {
    ++P;
    while (P < E && IsDigit(*P))
      ++P;
  }
  T.DateText = std::string_view(Start, size_t(P - Start));
  T.EpochSeconds = Whole / Items[S.Piece].EpochScale;
  T.OffsetMinutes = 0;
  return true;
}

bool LineMatcher::Cursor::Scan(const Op &S, std::string_view &V) {
  if (S.Quoted) {
    if (!Quoted(S, V))
      return false;
    V = M.Unescape(V, LineSize);
    return true;
  }
  // Up to the first character of the text after it (a space at the end of the format); a path
  // logged right before its query stops at the "?" too.
  using K = LogFormat;
  const char Stop = S.Stop;
  const char *T = P;
  if (S.ToLastSpace || S.List) {
    Wide(S);
  } else if (S.AtMark) {
    while (P < E && *P != Stop && *P != '?')
      ++P;
  } else if (S.What == K::Ident || S.What == K::Auth || S.What == K::Status || S.What == K::Bytes ||
             S.What == K::Method || S.What == K::Protocol) {
    // Short fields: a plain loop beats a call to memchr.
    while (P < E && *P != Stop)
      ++P;
  } else {
    P = static_cast<const char *>(std::memchr(P, Stop, size_t(E - P)));
    if (!P)
      P = E;
  }
  V = std::string_view(T, size_t(P - T));
  if (S.What == K::Path || S.What == K::Query || S.What == K::Uri)
    V = M.Unescape(V, LineSize); // as the request line is
  return true;
}

void LineMatcher::Cursor::Wide(const Op &S) {
  const char *const T = P;
  if (S.ToLastSpace) {
    // Up to the last space before the closing quote of the request's parts; a path before its
    // query stops at its "?" too.
    const char *Q = P;
    while (Q < E && !(*Q == '"' && (Q == B || Q[-1] != '\\')))
      ++Q;
    const char *End = Q;
    while (End > T && End[-1] != ' ')
      --End;
    End = End > T ? End - 1 : Q;
    while (P < End && !(S.AtMark && *P == '?'))
      ++P;
    return;
  }
  for (;;) {
    while (P < E && *P != S.Stop)
      ++P;
    // A list goes on after ", " and " : ".
    if (!S.List || P == E || *P != ' ')
      return;
    if (P > T && P[-1] == ',' && P + 1 < E && P[1] != ' ')
      ++P;
    else if (E - P > 3 && P[1] == ':' && P[2] == ' ' && P[3] != ' ')
      P += 3;
    else
      return;
  }
}

bool LineMatcher::Cursor::Store(const Op &S, std::string_view V) {
  using K = LogFormat;
  switch (S.What) {
  case K::Host:
    if (S.List) { // the first address: the client, then the proxies
      const size_t Comma = V.find(',');
      V = V.substr(0, Comma);
      while (!V.empty() && V.back() == ' ')
        V.remove_suffix(1);
      while (!V.empty() && V.front() == ' ')
        V.remove_prefix(1);
    }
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
    if (const char *Bad = SplitRequest(V, Out))
      return Fail(Bad);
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
    QueryMark = Items[S.Piece].QueryHasMark;
    break;
  case K::Uri:
    Uri = DashIsEmpty(V);
    HaveUri = true;
    break;
  case K::Status:
    if (const char *Bad = ReadStatus(V, Out))
      return Fail(Bad);
    break;
  case K::Bytes:
    if (const char *Bad = ReadBytes(V, Out))
      return Fail(Bad);
    break;
  default: // a field the pages do not use
    break;
  }
  return true;
}

bool LineMatcher::Cursor::General(const Op &S) {
  using K = LogFormat;
  switch (S.What) {
  case K::TimePattern:
    return PatternTime(S);
  case K::TimeEpoch:
    return EpochTime(S);
  case K::TimeClf:
  case K::TimeLocal:
    return true; // read by steps of their own
  default: {
    std::string_view V;
    return Scan(S, V) && Store(S, V);
  }
  }
}

bool LineMatcher::Cursor::JoinRequest() {
  Out.Method = Method;
  Out.Protocol = Protocol;
  if (HaveUri) {
    Out.Target = Uri;
  } else if (HavePath) {
    if (Query.empty() || (QueryMark && Path.data() + Path.size() == Query.data())) {
      Out.Target = Query.empty() ? Path : std::string_view(Path.data(), Path.size() + Query.size());
    } else {
      // A path and a query logged apart: one copy of both, with the "?" between them.
      const bool Mark = !QueryMark || Query[0] != '?';
      const size_t Size = Path.size() + Mark + Query.size();
      char *W = M.Reserve(LineSize, Size);
      std::memcpy(W, Path.data(), Path.size());
      if (Mark)
        W[Path.size()] = '?';
      std::memcpy(W + Path.size() + Mark, Query.data(), Query.size());
      Out.Target = std::string_view(W, Size);
    }
  }
  if (Out.Target.empty())
    return Fail(Out.Method.empty() ? NoUrlReason : "request has no target");
  return true;
}

bool LineMatcher::Match(std::string_view Line, ParsedLine &Out, std::string &Reason) {
  ScratchUsed = 0;
  Cursor C(*this, Line, Out, Reason);
  Clear(Out, std::string_view(C.E, 0));
  C.P = SkipSpaces(C.P, C.E);
  if (C.P == C.E)
    return C.Fail("empty line");
  const std::vector<Op> &Ops = Format->Ops();
  if (!Format->Lead().empty())
    if (char Missed = MatchText(Format->Lead(), C.P, C.E))
      return C.Missed(Missed, Ops.empty() ? nullptr : &Ops[0]);
  const Op *const First = Ops.data(), *const Last = First + Ops.size();
  for (const Op *Step = First; Step != Last; ++Step) {
    if (!C.Field(*Step))
      return false;
    if (C.CutShort)
      break;
    if (!C.Gap(*Step, Step + 1 != Last ? Step + 1 : nullptr))
      return false;
  }
  if (!C.CutShort && C.P != C.E && !OnlyExtraFields(C.P, C.E))
    return C.Fail("unexpected text after the last field of the format");
  if (Out.Host.empty() || (Out.Host.size() == 1 && Out.Host[0] == '-'))
    return C.Fail("no client address");
  if (C.HaveOffset) { // the request's time was the wall clock of that offset
    Out.EpochSeconds -= (long long)C.Offset * 60;
    Out.OffsetMinutes = C.Offset;
  }
  return C.HaveRequest || C.JoinRequest();
}

bool LineMatcher::IsScratch(std::string_view View) const {
  if (!Scratch || View.data() == nullptr)
    return false;
  const char *B = Scratch.get();
  return View.data() >= B && View.data() + View.size() <= B + ScratchUsed;
}

char *LineMatcher::Reserve(size_t LineSize, size_t N) {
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

std::string_view LineMatcher::Unescape(std::string_view Field, size_t LineSize) {
  const size_t First = FirstEscape(Field);
  if (First == Field.size())
    return Field;
  char *Out = Reserve(LineSize, 0);
  const size_t Made = size_t(Unescaped(Field, First, Out) - Out);
  Reserve(LineSize, Made);
  return std::string_view(Out, Made);
}

} // namespace breakout
