// Tests of the escaping of log texts for HTML, the check of link targets and the link helper.
#include "HtmlText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs fixed inputs through the escaping, the check of link targets and the link helper, and
// compares each result exactly. Std copies a String by its length, so a result with a NUL byte
// inside is compared to its end. The link cases rest on the other two functions: an accepted
// target is escaped into the href beside the escaped label, a refused one leaves the escaped label
// alone.
std::string Std(const String &S) { return std::string(static_cast<const char *>(S), S.Length()); }

TEST(HTMLEscape, TheFiveCharactersAndNothingElse) {
  struct Case {
    std::string In, Out;
  } const Cases[] = {
      {"&<>\"'", "&amp;&lt;&gt;&quot;&#39;"},
      {"/q?a=1&b=<i>", "/q?a=1&amp;b=&lt;i&gt;"},
      {"it's", "it&#39;s"},
      {std::string("a\0<", 3),
       std::string("a\0&lt;", 6)}, // a NUL byte passes, and so does what follows
      {"caf\xc3\xa9 %20 #x;", "caf\xc3\xa9 %20 #x;"},
      {"", ""},
  };
  // Each String is built from a pointer and a length. From a plain C string the "a\0<" input would
  // end at the NUL and the "<" after it would go untested.
  for (const Case &C : Cases)
    EXPECT_EQ(Std(HTMLEscape(String(C.In.data(), static_cast<int>(C.In.size())))), C.Out) << C.In;
}

TEST(HTMLEscape, TextWithoutThemSharesItsCharacters) {
  String Plain("/docs/guide/intro.html");
  String Out = HTMLEscape(Plain);
  // Compares the two addresses, not the texts: a copy with equal characters would fail here.
  EXPECT_EQ(static_cast<const char *>(Out), static_cast<const char *>(Plain));
}

TEST(IsSafeLinkTarget, Schemes) {
  struct Case {
    std::string Target;
    // Compared with the returned int itself, so a yes has to be exactly 1, not just nonzero.
    int Safe;
  } const Cases[] = {
      {"javascript:alert(1)", 0},
      {"JavaScript:alert(1)", 0},
      {"  javascript:alert(1)", 0},
      {"\x01javascript:alert(1)", 0},
      {"java\tscript:alert(1)", 0},
      {"java\nscript:x", 0},
      {"data:text/html,<b>", 0},
      {"DATA:x", 0},
      {"vbscript:msgbox", 0},
      {"http://x", 1},
      {"https://x", 1},
      {"/a", 1},
      {"docs/a.html", 1},
      {"javascript", 1}, // no scheme: a relative name
      {"/javascript:x", 1},
      {"", 1},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(IsSafeLinkTarget(String(C.Target.data(), static_cast<int>(C.Target.size()))), C.Safe)
        << '"' << C.Target << '"';
}

TEST(HTMLLink, SafeTargetsAreLinkedAndOthersShowTheLabelOnly) {
  // The href stands in single quotes, so an unescaped ' in the target would end the attribute
  // early.
  EXPECT_EQ(Std(HTMLLink(String("/a?x=1&y='2'"), String("a<b>"))),
            "<a href='/a?x=1&amp;y=&#39;2&#39;'>a&lt;b&gt;</a>");
  EXPECT_EQ(Std(HTMLLink(String("http://example.com"), String("example.com"))),
            "<a href='http://example.com'>example.com</a>");
  EXPECT_EQ(Std(HTMLLink(String("javascript:alert('x')"), String("javascript:alert('x')"))),
            "javascript:alert(&#39;x&#39;)");
  EXPECT_EQ(Std(HTMLLink(String(" data:text/html,x"), String("x<"))), "x&lt;");
}

} // namespace
