// Escaping of log texts for HTML and the check of link targets.
#include "HtmlText.h"

#include <cstring>
#include <string>

String HTMLEscape(const String &Text) {
  const char *S = Text;
  int L = Text.Length();
  int i = 0;
  while (i < L && !std::strchr("&<>\"'", S[i] ? S[i] : 'x'))
    ++i;
  if (i == L)
    return Text;
  std::string Out;
  Out.reserve(static_cast<size_t>(L) + 16);
  Out.append(S, static_cast<size_t>(i));
  for (; i < L; ++i) {
    switch (S[i]) {
    case '&': Out += "&amp;"; break;
    case '<': Out += "&lt;"; break;
    case '>': Out += "&gt;"; break;
    case '"': Out += "&quot;"; break;
    case '\'': Out += "&#39;"; break;
    default: Out += S[i];
    }
  }
  return String(Out.data(), static_cast<int>(Out.size()));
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
  return String("<a href='") + HTMLEscape(Target) + String("'>") + HTMLEscape(Label) + String("</a>");
}
