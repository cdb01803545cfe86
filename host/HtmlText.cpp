// Escaping of log texts for HTML and the check of link targets.
#include "HtmlText.h"

#include <cstring>
#include <string>

namespace {

/// For every byte, the length of its character reference, or 0 when it passes unchanged.
struct EscapeTable {
  unsigned char Len[256] = {};
  const char *Ref[256] = {};
  constexpr EscapeTable() {
    Set('&', "&amp;", 5);
    Set('<', "&lt;", 4);
    Set('>', "&gt;", 4);
    Set('"', "&quot;", 6);
    Set('\'', "&#39;", 5);
  }
  constexpr void Set(unsigned char C, const char *R, unsigned char N) {
    Len[C] = N;
    Ref[C] = R;
  }
};
constexpr EscapeTable Escapes;

/// The length of \p N bytes at \p S once escaped, and the position of the first byte that needs
/// escaping (N when none does). One table look-up per byte.
inline size_t EscapedLength(const char *S, size_t N, size_t &First) {
  const unsigned char *U = reinterpret_cast<const unsigned char *>(S);
  size_t I = 0;
  while (I < N && !Escapes.Len[U[I]])
    ++I;
  First = I;
  size_t Extra = 0;
  for (; I < N; ++I)
    if (unsigned char L = Escapes.Len[U[I]])
      Extra += L - 1u;
  return N + Extra;
}

/// Writes the escaped form of \p N bytes at \p S (whose first \p First bytes need no escaping)
/// at \p Out; returns the end of what was written.
inline char *WriteEscaped(char *Out, const char *S, size_t N, size_t First) {
  std::memcpy(Out, S, First);
  Out += First;
  const unsigned char *U = reinterpret_cast<const unsigned char *>(S);
  for (size_t I = First; I < N; ++I) {
    const unsigned char C = U[I];
    if (unsigned char L = Escapes.Len[C]) {
      std::memcpy(Out, Escapes.Ref[C], L);
      Out += L;
    } else {
      *Out++ = static_cast<char>(C);
    }
  }
  return Out;
}

/// Scratch space for building a text before it becomes a String: grows to the longest text
/// built and is then reused, so building costs no allocation but the String's own.
std::string &Scratch(size_t N) {
  thread_local std::string Buf;
  if (Buf.size() < N)
    Buf.resize(N < 256 ? 256 : N);
  return Buf;
}

} // namespace

String HTMLEscape(const String &Text) {
  const char *S = Text;
  const size_t L = static_cast<size_t>(Text.Length());
  size_t First;
  const size_t N = EscapedLength(S, L, First);
  if (First == L)
    return Text;
  std::string &Buf = Scratch(N);
  WriteEscaped(&Buf[0], S, L, First);
  return String(Buf.data(), static_cast<int>(N));
}

int IsSafeLinkTarget(const String &Target) {
  const char *S = Target;
  int L = Target.Length(), i = 0;
  while (i < L && static_cast<unsigned char>(S[i]) <= ' ')
    ++i;
  // Collect the scheme's letters, skipping the tabs and line ends that browsers drop.
  char Scheme[16];
  int N = 0;
  for (; i < L && N < static_cast<int>(sizeof Scheme) - 1; ++i) {
    char C = S[i];
    if (C == '\t' || C == '\n' || C == '\r')
      continue;
    if (C >= 'A' && C <= 'Z')
      C = static_cast<char>(C - 'A' + 'a');
    Scheme[N++] = C;
    if (C == ':')
      break;
  }
  Scheme[N] = 0;
  static const char *const Unsafe[] = {"javascript:", "data:", "vbscript:"};
  for (const char *U : Unsafe)
    if (std::strcmp(Scheme, U) == 0)
      return 0;
  return 1;
}

String HTMLLink(const String &Target, const String &Label) {
  if (!IsSafeLinkTarget(Target))
    return HTMLEscape(Label);
  // Measured first, then written once: one String made, no pieces joined.
  static const char Open[] = "<a href='", Mid[] = "'>", Close[] = "</a>";
  const char *T = Target;
  const char *Lb = Label;
  const size_t TL = static_cast<size_t>(Target.Length()), LL = static_cast<size_t>(Label.Length());
  size_t TFirst, LFirst;
  const size_t TN = EscapedLength(T, TL, TFirst), LN = EscapedLength(Lb, LL, LFirst);
  const size_t N = (sizeof Open - 1) + TN + (sizeof Mid - 1) + LN + (sizeof Close - 1);
  std::string &Buf = Scratch(N);
  char *P = &Buf[0];
  std::memcpy(P, Open, sizeof Open - 1);
  P = WriteEscaped(P + sizeof Open - 1, T, TL, TFirst);
  std::memcpy(P, Mid, sizeof Mid - 1);
  P = WriteEscaped(P + sizeof Mid - 1, Lb, LL, LFirst);
  std::memcpy(P, Close, sizeof Close - 1);
  return String(Buf.data(), static_cast<int>(N));
}
