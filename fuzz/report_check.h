// Checks that a page report holds only markup the pages write themselves, none from a log.
#ifndef BREAKOUT_FUZZ_REPORT_CHECK_H
#define BREAKOUT_FUZZ_REPORT_CHECK_H

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace breakout_check {

namespace detail {

inline char Lower(char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; }
inline bool IsLetter(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
inline bool IsAlnum(char C) { return IsLetter(C) || (C >= '0' && C <= '9'); }
// The characters HTML takes as white space between a tag's name and its attributes.
inline bool IsTagSpace(char C) {
  return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f';
}

inline bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (Lower(A[I]) != Lower(B[I]))
      return false;
  return true;
}

inline bool OneOf(std::string_view Name, std::initializer_list<std::string_view> Set) {
  for (std::string_view S : Set)
    if (EqualsNoCase(Name, S))
      return true;
  return false;
}

// The tags the pages and the tree renderer write (letter case is free, as in HTML).
inline bool IsPageTag(std::string_view Name) {
  return OneOf(Name, {"table", "tr", "td", "a", "img", "b", "font", "br", "p", "h1"});
}

// The attributes they write. Anything else inside a tag came from somewhere else.
inline bool IsPageAttribute(std::string_view Name) {
  return OneOf(Name, {"border", "cellspacing", "cellpadding", "width", "widht", "height", "valign",
                      "align", "colspan", "bgcolor", "size", "name", "href", "src", "alt"});
}

// The character references an escaped report may hold: the five that escaping makes and the
// renderer's non-breaking space. Returns their length at Text[I] (which is '&'), or 0.
inline size_t KnownEntityAt(std::string_view Text, size_t I) {
  for (std::string_view E : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;", "&nbsp;"})
    if (Text.substr(I, E.size()) == E)
      return E.size();
  return 0;
}

// Whether following Value as a link could run code. Browsers drop leading spaces and control
// characters, and tabs and line ends anywhere, before they read the scheme, whose case they ignore.
inline bool IsScriptTarget(std::string_view Value) {
  size_t I = 0;
  while (I < Value.size() && static_cast<unsigned char>(Value[I]) <= ' ')
    ++I;
  std::string Scheme;
  for (; I < Value.size() && Scheme.size() < 16; ++I) {
    char C = Value[I];
    if (C == '\t' || C == '\n' || C == '\r')
      continue;
    Scheme += Lower(C);
    if (C == ':')
      break;
  }
  return Scheme == "javascript:" || Scheme == "data:" || Scheme == "vbscript:";
}

struct Failure {
  std::string *Why;
  size_t *At;
  bool operator()(size_t Where, const std::string &What) const {
    if (Why)
      *Why = "at byte " + std::to_string(Where) + ": " + What;
    if (At)
      *At = Where;
    return false;
  }
};

} // namespace detail

/// True when \p Html is free of markup that the pages do not write themselves:
///  - every "<" opens or closes one of the pages' tags (table, tr, td, a, img, b, font, br, p,
///    h1, in any letter case) and every tag is closed by ">";
///  - an opening tag holds only the pages' attributes (none of them starts with "on"), each with
///    no value, a quoted value whose closing quote is there, or an unquoted value free of quotes,
///    "<", "=" and "`"; a closing tag holds no attribute at all;
///  - no href or src value leads, after leading spaces and control characters and ignoring tabs,
///    line ends and letter case, to a "javascript:", "data:" or "vbscript:" target;
///  - outside tags there is no ">", and everywhere every "&" begins "&amp;", "&lt;", "&gt;",
///    "&quot;", "&#39;" or "&nbsp;" (what escaping and the renderer write), so no character
///    reference can spell a tag or a scheme.
/// Since the pages escape every log text, a log byte among < > & " ' can only reach the report
/// unescaped where one of these rules breaks. On false, \p Why (when given) says where and what,
/// and \p At (when given) is set to the offending byte's offset. Linear in the report's length;
/// allocates only for the message.
inline bool ReportMarkupIsSafe(std::string_view Html, std::string *Why = nullptr,
                               size_t *At = nullptr) {
  using namespace detail;
  const Failure Fail{Why, At};
  const size_t N = Html.size();
  size_t I = 0;
  while (I < N) {
    const char C = Html[I];
    if (C == '&') {
      size_t L = KnownEntityAt(Html, I);
      if (!L)
        return Fail(I, "'&' that begins no known character reference");
      I += L;
      continue;
    }
    if (C == '>')
      return Fail(I, "'>' outside a tag");
    if (C != '<') {
      ++I;
      continue;
    }

    // A tag.
    const size_t TagStart = I++;
    const bool Closing = I < N && Html[I] == '/';
    if (Closing)
      ++I;
    size_t NameStart = I;
    while (I < N && IsAlnum(Html[I]))
      ++I;
    std::string_view Name = Html.substr(NameStart, I - NameStart);
    if (Name.empty())
      return Fail(TagStart, "'<' that starts no tag");
    if (!IsPageTag(Name))
      return Fail(TagStart, "tag <" + std::string(Name) + "> that the pages never write");
    if (I < N && Html[I] != '>' && !IsTagSpace(Html[I]))
      return Fail(TagStart, "tag name <" + std::string(Name) + "> runs into other text");

    // Attributes up to the closing ">".
    for (;;) {
      while (I < N && IsTagSpace(Html[I]))
        ++I;
      if (I == N)
        return Fail(TagStart, "tag <" + std::string(Name) + "> is never closed");
      if (Html[I] == '>') {
        ++I;
        break;
      }
      if (Closing)
        return Fail(I, "closing tag </" + std::string(Name) + "> holds more than its name");
      size_t AttrStart = I;
      while (I < N && IsLetter(Html[I]))
        ++I;
      std::string_view Attr = Html.substr(AttrStart, I - AttrStart);
      if (Attr.empty())
        return Fail(AttrStart, "stray character inside tag <" + std::string(Name) + ">");
      if (Attr.size() >= 2 && Lower(Attr[0]) == 'o' && Lower(Attr[1]) == 'n')
        return Fail(AttrStart, "event handler attribute " + std::string(Attr));
      if (!IsPageAttribute(Attr))
        return Fail(AttrStart, "attribute " + std::string(Attr) + " that the pages never write");
      if (I < N && Html[I] != '=' && Html[I] != '>' && !IsTagSpace(Html[I]))
        return Fail(I, "attribute " + std::string(Attr) + " runs into other text");
      if (I == N || Html[I] != '=')
        continue; // an attribute without a value
      ++I;
      std::string_view Value;
      size_t ValueStart = I;
      if (I < N && (Html[I] == '\'' || Html[I] == '"')) {
        const char Quote = Html[I++];
        ValueStart = I;
        while (I < N && Html[I] != Quote)
          ++I;
        if (I == N)
          return Fail(ValueStart - 1, "value of " + std::string(Attr) + " is never closed");
        Value = Html.substr(ValueStart, I - ValueStart);
        ++I;
        if (I < N && Html[I] != '>' && !IsTagSpace(Html[I]))
          return Fail(I, "text right after the quoted value of " + std::string(Attr));
      } else {
        while (I < N && Html[I] != '>' && !IsTagSpace(Html[I]))
          ++I;
        Value = Html.substr(ValueStart, I - ValueStart);
        if (Value.empty())
          return Fail(ValueStart,
                      "attribute " + std::string(Attr) + " has an empty unquoted value");
        for (char V : Value)
          if (V == '\'' || V == '"' || V == '<' || V == '=' || V == '`')
            return Fail(ValueStart, "unquoted value of " + std::string(Attr) +
                                        " holds a quote, '<', '=' or '`'");
      }
      for (size_t K = 0; K < Value.size(); ++K)
        if (Value[K] == '&' && !KnownEntityAt(Value, K))
          return Fail(ValueStart + K, "'&' in the value of " + std::string(Attr) +
                                          " begins no known character reference");
      if ((EqualsNoCase(Attr, "href") || EqualsNoCase(Attr, "src")) && IsScriptTarget(Value))
        return Fail(ValueStart, "link to a script target: " + std::string(Value.substr(0, 40)));
    }
  }
  return true;
}

} // namespace breakout_check

#endif // BREAKOUT_FUZZ_REPORT_CHECK_H
