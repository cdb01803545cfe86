// Hostile logs run through breakout: markup, code-running link targets, NULs, bad UTF-8, huge
// lines, deep URLs.
//
// The log is made here, line by line, from tables of cases; each case says whether breakout must
// count it as an access or skip it. Every report the runs write goes through MarkupFaults, a
// checker of its own that knows the few tags and attributes the reports write and nothing else.
#include "report/ClientIndexWriter.h"
#include "state/StateFile.h"
#include "state/StateReader.h"
#include "state/StateWriter.h"
#include "CraftedLogs.h"
#include "ProgramRun.h"
#include "ReportParts.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/// Every run here is killed, and fails, when it passes a minute: nothing may hang.
const RunOptions WithinAMinute{"", 0, 60};

// ---- Files and runs ----------------------------------------------------------------------------

/// A read-only view of a whole file, mapped rather than read: the reports of the deep URL run to
/// hundreds of megabytes.
class MappedFile {
public:
  explicit MappedFile(const std::string &Path) {
    int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat St;
    if (Fd < 0 || ::fstat(Fd, &St) != 0) {
      if (Fd >= 0)
        ::close(Fd);
      return;
    }
    Found = true;
    Size = size_t(St.st_size);
    if (Size) {
      void *P = ::mmap(nullptr, Size, PROT_READ, MAP_PRIVATE, Fd, 0);
      if (P == MAP_FAILED)
        Found = false;
      else
        Data = static_cast<const char *>(P);
    }
    ::close(Fd);
  }
  ~MappedFile() {
    if (Data)
      ::munmap(const_cast<char *>(Data), Size);
  }
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;

  bool Ok() const { return Found; }
  std::string_view Text() const { return Data ? std::string_view(Data, Size) : std::string_view(); }

private:
  bool Found = false;
  const char *Data = nullptr;
  size_t Size = 0;
};

bool Contains(std::string_view Text, std::string_view Part) {
  if (Part.empty())
    return true;
  return ::memmem(Text.data(), Text.size(), Part.data(), Part.size()) != nullptr;
}

// ---- The markup checker ------------------------------------------------------------------------

/// The text as it may be shown in a message: printable ASCII as it is, every other byte as \xNN,
/// cut to \p Max bytes.
std::string Shown(std::string_view S, size_t Max = 80) {
  std::string Out;
  for (size_t I = 0; I < S.size() && I < Max; ++I) {
    unsigned char C = static_cast<unsigned char>(S[I]);
    if (C >= 0x20 && C < 0x7f) {
      Out += char(C);
    } else {
      char Hex[8];
      std::snprintf(Hex, sizeof Hex, "\\x%02x", C);
      Out += Hex;
    }
  }
  if (S.size() > Max)
    Out += "...";
  return Out;
}

inline bool IsHtmlSpace(char C) {
  return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\f';
}
inline bool IsAlnum(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
}
inline char LowerChar(char C) { return C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C; }
std::string Lower(std::string_view S) {
  std::string L(S);
  for (char &C : L)
    C = LowerChar(C);
  return L;
}

/// Every tag the reports write: the document and the index (ReportWriter), the tree tables
/// (BreakoutRenderer), the two pages, and the host's own documents (the overview and its chart,
/// the client index, the frame of the detailed report's parts).
const std::set<std::string> &ReportTags() {
  static const std::set<std::string> Tags = {
      "html",  "head",  "meta",  "title",   "style", "body", "nav", "h1",  "h2",   "ul",
      "li",    "table", "tr",    "th",      "td",    "a",    "img", "b",   "font", "br",
      "p",     "div",   "span",  "section", "h3",    "thead", "tbody", "input", "svg", "rect",
      "line",  "text",  "base",  "header",  "main",  "small", "footer"};
  return Tags;
}

/// The character references that HTMLEscape and the pages write; the length of the one at \p S
/// (which starts with "&"), or 0 when none starts there.
size_t ReferenceLength(std::string_view S) {
  static const char *const Known[] = {"&amp;", "&lt;", "&gt;",    "&quot;",
                                      "&#39;", "&nbsp;", "&ndash;"};
  for (const char *K : Known) {
    size_t N = std::strlen(K);
    if (S.compare(0, N, K) == 0)
      return N;
  }
  return 0;
}

/// \p Value with its character references replaced by their characters (&nbsp; becomes a space,
/// which can only make the scheme test stricter).
std::string Decoded(std::string_view Value) {
  std::string Out;
  for (size_t I = 0; I < Value.size();) {
    if (Value[I] == '&') {
      static const std::pair<const char *, char> Map[] = {{"&amp;", '&'},  {"&lt;", '<'},
                                                          {"&gt;", '>'},   {"&quot;", '"'},
                                                          {"&#39;", '\''}, {"&nbsp;", ' '}};
      bool Done = false;
      for (const auto &[Ref, C] : Map)
        if (Value.compare(I, std::strlen(Ref), Ref) == 0) {
          Out += C;
          I += std::strlen(Ref);
          Done = true;
          break;
        }
      if (Done)
        continue;
    }
    Out += Value[I++];
  }
  return Out;
}

/// Whether a link target would run code when followed: after the leading spaces and control
/// characters that a browser strips, and without the tabs and line ends it drops, in any letter
/// case, it begins with "javascript:", "data:" or "vbscript:".
bool RunsCode(std::string_view Target) {
  std::string T;
  size_t I = 0;
  while (I < Target.size() && static_cast<unsigned char>(Target[I]) <= 0x20)
    ++I;
  for (; I < Target.size() && T.size() < 16; ++I) {
    char C = Target[I];
    if (C == '\t' || C == '\n' || C == '\r')
      continue;
    T += LowerChar(C);
  }
  return T.rfind("javascript:", 0) == 0 || T.rfind("data:", 0) == 0 || T.rfind("vbscript:", 0) == 0;
}

/// The faults in \p Html that a text from a log could have caused, at most \p Max of them, each as
/// "byte N: what: excerpt":
///   - a "<" that does not start one of the report tags (or the doctype), or a tag that does not
///     end as a tag does;
///   - an attribute whose name starts with "on", or whose name is not a plain word;
///   - a quoted attribute value holding a raw "<" or ">", an unquoted one holding anything but
///     letters, digits and "#+%.-";
///   - an href or src whose target runs code (see RunsCode), read with its references decoded;
///   - a "&" that starts none of the references the reports write.
/// Empty for a clean document. Linear in the size of the document.
std::vector<std::string> MarkupFaults(std::string_view H, size_t Max = 10) {
  std::vector<std::string> Faults;
  auto Fault = [&](size_t At, const std::string &What) {
    if (Faults.size() < Max)
      Faults.push_back("byte " + std::to_string(At) + ": " + What + ": " +
                       Shown(H.substr(At > 20 ? At - 20 : 0, 100)));
  };
  const size_t N = H.size();
  size_t I = 0;
  while (I < N && Faults.size() < Max) {
    char C = H[I];
    if (C == '&') {
      if (!ReferenceLength(H.substr(I, 8)))
        Fault(I, "a & that starts no character reference");
      ++I;
      continue;
    }
    if (C != '<') {
      ++I;
      continue;
    }
    const size_t TagStart = I;
    if (H.compare(I, 15, "<!DOCTYPE html>") == 0) {
      I += 15;
      continue;
    }
    // The two comments that mark the page's own bytes in a part of the detailed report.
    bool Marker = false;
    for (std::string_view M : {std::string_view("<!-- page -->"), std::string_view("<!-- /page -->")})
      if (H.compare(I, M.size(), M) == 0) {
        I += M.size();
        Marker = true;
        break;
      }
    if (Marker)
      continue;
    size_t J = I + 1;
    const bool Closing = J < N && H[J] == '/';
    if (Closing)
      ++J;
    size_t NameStart = J;
    while (J < N && IsAlnum(H[J]))
      ++J;
    const std::string Name = Lower(H.substr(NameStart, J - NameStart));
    if (Name.empty() || !ReportTags().count(Name)) {
      Fault(TagStart, "a < that opens no tag of the reports");
      I = TagStart + 1;
      continue;
    }
    if (Closing) {
      while (J < N && IsHtmlSpace(H[J]))
        ++J;
      if (J >= N || H[J] != '>')
        Fault(TagStart, "a closing tag that does not end with >");
      I = J + 1;
      continue;
    }
    // The attributes, up to the ">" that ends the tag.
    bool Ended = false;
    while (J < N && Faults.size() < Max) {
      while (J < N && IsHtmlSpace(H[J]))
        ++J;
      if (J >= N)
        break;
      if (H[J] == '>' || (H[J] == '/' && J + 1 < N && H[J + 1] == '>')) { // "/>": an SVG line
        Ended = true;
        J += H[J] == '/' ? 2 : 1;
        break;
      }
      size_t AttrStart = J;
      while (J < N && (IsAlnum(H[J]) || H[J] == '-'))
        ++J;
      const std::string Attr = Lower(H.substr(AttrStart, J - AttrStart));
      if (Attr.empty()) {
        Fault(AttrStart, "a character in a tag that starts no attribute");
        break;
      }
      if (Attr.rfind("on", 0) == 0)
        Fault(AttrStart, "an event handler attribute");
      while (J < N && IsHtmlSpace(H[J]))
        ++J;
      if (J >= N || H[J] != '=')
        continue; // an attribute without a value
      ++J;
      while (J < N && IsHtmlSpace(H[J]))
        ++J;
      std::string_view Value;
      if (J < N && (H[J] == '\'' || H[J] == '"')) {
        const char Quote = H[J];
        size_t End = H.find(Quote, J + 1);
        if (End == std::string_view::npos) {
          Fault(J, "an attribute value without its closing quote");
          J = N;
          break;
        }
        Value = H.substr(J + 1, End - J - 1);
        if (Value.find_first_of("<>") != std::string_view::npos)
          Fault(J, "a raw < or > inside an attribute value");
        J = End + 1;
      } else {
        size_t VStart = J;
        while (J < N && !IsHtmlSpace(H[J]) && H[J] != '>')
          ++J;
        Value = H.substr(VStart, J - VStart);
        for (char V : Value)
          if (!IsAlnum(V) && !std::strchr("#+%.-", V)) {
            Fault(VStart, "an unquoted attribute value with a character a report never writes");
            break;
          }
      }
      for (size_t K = Value.find('&'); K != std::string_view::npos; K = Value.find('&', K + 1))
        if (!ReferenceLength(Value.substr(K, 8)))
          Fault(size_t(Value.data() - H.data()) + K, "a & in a value that starts no reference");
      if ((Attr == "href" || Attr == "src") && RunsCode(Decoded(Value)))
        Fault(AttrStart, "a link to a target that runs code");
    }
    if (!Ended) {
      Fault(TagStart, "a tag that does not end");
      break;
    }
    I = J;
    if (Name == "style") { // The style sheet is the program's own text; skip to its end.
      size_t End = H.find("</style>", I);
      I = End == std::string_view::npos ? N : End;
    }
  }
  return Faults;
}

std::string Join(const std::vector<std::string> &Lines) {
  std::string S;
  for (const std::string &L : Lines)
    S += "  " + L + "\n";
  return S;
}

// ---- The hostile log ---------------------------------------------------------------------------

/// \p Text as HTMLEscape writes it: the five markup characters replaced, every other byte kept.
std::string Escaped(std::string_view Text) {
  std::string Out;
  for (char C : Text) {
    switch (C) {
    case '&':
      Out += "&amp;";
      break;
    case '<':
      Out += "&lt;";
      break;
    case '>':
      Out += "&gt;";
      break;
    case '"':
      Out += "&quot;";
      break;
    case '\'':
      Out += "&#39;";
      break;
    default:
      Out += C;
    }
  }
  return Out;
}

/// \p Text as a quoted log field: '"' and '\' escaped with a backslash, as servers log them.
std::string Quoted(std::string_view Text) {
  std::string Out = "\"";
  for (char C : Text) {
    if (C == '"' || C == '\\')
      Out += '\\';
    Out += C;
  }
  return Out + "\"";
}

/// One line of the hostile log and what breakout must make of it.
struct Case {
  std::string What;   ///< For messages.
  std::string Line;   ///< Without its line end.
  bool Access = true; ///< Counted as an access (else reported as skipped).
  /// For an access: the client, URL and referrer the flat listing must show, escaped.
  std::string Host, Url, Referrer;
};

struct Fields {
  std::string Host = "192.0.2.1";
  std::string Url = "/index.html";
  std::string Referrer = "http://www.example.com/";
  std::string Agent = "Mozilla/5.0 (X11)";
  std::string Date = "17/May/2015:10:00:00 +0000";
  std::string Status = "200";
  std::string Bytes = "1234";
};

std::string LineOf(const Fields &F) {
  return F.Host + " - - [" + F.Date + "] " + Quoted("GET " + F.Url + " HTTP/1.1") + " " + F.Status +
         " " + F.Bytes + " " + Quoted(F.Referrer) + " " + Quoted(F.Agent);
}

Case AccessCase(const std::string &What, const Fields &F) {
  return {What, LineOf(F), true, F.Host, F.Url, F.Referrer};
}

Case SkippedCase(const std::string &What, const std::string &Line) {
  return {What, Line, false, "", "", ""};
}

/// A deep URL: \p Levels directories "/d", then a file.
std::string DeepUrl(int Levels) {
  std::string U;
  U.reserve(size_t(Levels) * 2 + 32);
  for (int I = 0; I < Levels; ++I)
    U += "/d";
  return U + "/<b>deep</b>.html";
}

/// Every hostile line, in the order they are written.
std::vector<Case> HostileCases() {
  using namespace std::string_literals;
  std::vector<Case> Cases;

  // Markup, quotes of both kinds and "&" in each field that a page shows or reads.
  const std::vector<std::string> Markup = {
      "<script>alert('x')</script>",
      "<img src=x onerror=alert(1)>",
      "\"><script>alert(document.cookie)</script>",
      "'><svg onload=alert(1)>",
      "<a href=\"javascript:alert(1)\">click</a>",
      "</td></tr></table><b onmouseover=alert(1)>x</b>",
      "<iframe src=data:text/html,<script>alert(1)</script>></iframe>",
      "<style>body{background:url(javascript:alert(1))}</style>",
      "<!-- x --><![CDATA[ y ]]><?xml version='1.0'?>",
      "&amp;&lt;script&gt;&#60;&#x3c;&#106;avascript:x&colon;&",
      "a=1&b=2&c='3'&d=\"4\"&e=\\\\",
      "<scr<script>ipt>alert(1)</scr</script>ipt>",
  };
  for (size_t I = 0; I < Markup.size(); ++I) {
    const std::string N = std::to_string(I);
    const std::string &M = Markup[I];
    std::string NoSpaces = M; // a host is one token; tabs keep the attributes apart
    std::replace(NoSpaces.begin(), NoSpaces.end(), ' ', '\t');
    Fields F;
    F.Host = NoSpaces;
    Cases.push_back(AccessCase("markup " + N + " as the host", F));
    F = Fields();
    F.Url = "/m" + N + "/" + M + "/page.html?q=" + M;
    Cases.push_back(AccessCase("markup " + N + " in the URL", F));
    F = Fields();
    F.Url = "http://www.example.com/" + M;
    Cases.push_back(AccessCase("markup " + N + " in a full URL", F));
    F = Fields();
    F.Referrer = "http://www.example.com/?q=" + M;
    Cases.push_back(AccessCase("markup " + N + " in the referrer", F));
    F = Fields();
    F.Referrer = M;
    Cases.push_back(AccessCase("markup " + N + " as the referrer", F));
    F = Fields();
    F.Agent = M;
    Cases.push_back(AccessCase("markup " + N + " as the user agent", F));
  }

  // Link targets that run code, as the URL (alone and with directories) and as the referrer.
  const std::vector<std::string> Targets = {
      "javascript:alert(1)",
      "JaVaScRiPt:alert(1)",
      "\t\t  javascript:alert(1)",
      "\x01\x02\x1f javascript:alert(1)",
      "java\tscript:alert(1)",
      "java\rscript:alert(1)",
      "\tjav\ta\tscr\ript:alert(1)",
      "javascript:alert(1)//x/y/z",
      "javascript://%0aalert(1)/dir/",
      "data:text/html,<script>alert(1)</script>",
      "DaTa:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==",
      "\tdata:,x/y/",
      "vbscript:msgbox(1)",
      "VBScript:msgbox(1)/a/b",
  };
  for (size_t I = 0; I < Targets.size(); ++I) {
    const std::string N = std::to_string(I);
    Fields F;
    F.Url = Targets[I];
    Cases.push_back(AccessCase("target " + N + " as the URL", F));
    F = Fields();
    F.Url = Targets[I] + "/under/it/page.html";
    Cases.push_back(AccessCase("target " + N + " with directories", F));
    F = Fields();
    F.Referrer = Targets[I];
    Cases.push_back(AccessCase("target " + N + " as the referrer", F));
    F = Fields();
    F.Referrer = "  " + Targets[I];
    Cases.push_back(AccessCase("target " + N + " after spaces as the referrer", F));
  }

  // NUL bytes and invalid UTF-8 (overlong "<" and ">", lone continuation bytes, surrogates, a
  // sequence cut short at the end of the field).
  const std::vector<std::string> Bytes = {
      "\0"s,
      "nul\0<script>alert(1)</script>\0end"s,
      "\0javascript:alert(1)"s,
      "\xff\xfe\xfd"s,
      "\xc0\xbcscript\xc0\xbe"s,
      "\xe0\x80\xbcimg src=x onerror=alert(1)\xe0\x80\xbe"s,
      "\x80\x81\xbf\xed\xa0\x80\xf4\x90\x80\x80"s,
      "cut\xe2\x82"s,
  };
  for (size_t I = 0; I < Bytes.size(); ++I) {
    const std::string N = std::to_string(I);
    std::string NoSpaces = Bytes[I];
    std::replace(NoSpaces.begin(), NoSpaces.end(), ' ', '\t');
    Fields F;
    F.Host = "h" + NoSpaces;
    Cases.push_back(AccessCase("bytes " + N + " in the host", F));
    F = Fields();
    F.Url = "/b" + N + "/" + Bytes[I] + "/x.html";
    Cases.push_back(AccessCase("bytes " + N + " in the URL", F));
    F = Fields();
    F.Referrer = Bytes[I];
    Cases.push_back(AccessCase("bytes " + N + " as the referrer", F));
    F = Fields();
    F.Agent = Bytes[I];
    Cases.push_back(AccessCase("bytes " + N + " as the user agent", F));
  }

  // Byte counts: beyond 32 bits, at and past the largest 64-bit count, negative, not numbers.
  const std::pair<const char *, bool> Counts[] = {
      {"2147483647", true},
      {"2147483648", true},
      {"4294967295", true},
      {"4294967296", true},
      {"99999999999", true},
      {"4611686018427387904", true},
      {"4611686018427387905", true},
      {"9223372036854775807", true},
      {"9223372036854775808", false},
      {"18446744073709551616", false},
      {"999999999999999999999999999999", false},
      {"-1", false},
      {"-0", false},
      {"-4294967296", false},
      {"-9223372036854775808", false},
      {"-", true},
      {"0", true},
      {"007", true},
      {"1e5", false},
      {"0x10", false},
      {"+5", false},
      {"12<script>", false},
      {"--1", false},
  };
  for (const auto &[Count, Ok] : Counts) {
    Fields F;
    F.Bytes = Count;
    Case C = AccessCase(std::string("byte count ") + Count, F);
    C.Access = Ok;
    Cases.push_back(C);
  }

  // Dates: impossible ones, malformed ones, and the extremes that do parse.
  const std::pair<std::string, bool> Dates[] = {
      {"32/May/2015:10:00:00 +0000", false},
      {"00/May/2015:10:00:00 +0000", false},
      {"29/Feb/2015:10:00:00 +0000", false},
      {"29/Feb/1900:10:00:00 +0000", false},
      {"29/Feb/2000:10:00:00 +0000", true},
      {"17/Foo/2015:10:00:00 +0000", false},
      {"17/may/2015:10:00:00 +0000", true},
      {"17/May/2015:24:00:00 +0000", false},
      {"17/May/2015:10:60:00 +0000", false},
      {"17/May/2015:10:00:61 +0000", false},
      {"17/May/2015:23:59:60 +0000", true},
      {"17/May/2015:10:00:00 +2400", false},
      {"17/May/2015:10:00:00 +0060", false},
      {"17/May/2015:10:00:00 *0000", false},
      {"17/May/2015:10:00:00", false},
      {"17/May/2015 10:00:00 +0000", false},
      {"1/May/2015:10:00:00 +0000", false},
      {"17/May/15:10:00:00 +0000", false},
      {"", false},
      {"<script>alert(1)</script>", false},
      {"17/May/2015:10:00:00 +0000\0"s, false},
      {"1"s + '\0' + "7/May/2015:10:00:00 +000", false},
      {"31/Dec/9999:23:59:59 -2359", true},
      {"01/Jan/0000:00:00:00 +2359", true},
      {"-1/Jan/2015:00:00:00 +0000", false},
  };
  for (const auto &[D, Ok] : Dates) {
    Fields F;
    F.Date = D;
    Case C = AccessCase("date " + Shown(D), F);
    C.Access = Ok;
    Cases.push_back(C);
  }

  // Lines that are not access lines, or only just are.
  const std::string Date = "[17/May/2015:10:00:00 +0000]";
  Cases.push_back(SkippedCase("an empty line", ""));
  Cases.push_back(SkippedCase("only spaces", "      "));
  Cases.push_back(SkippedCase("a lone carriage return", "\r"));
  Cases.push_back(SkippedCase("only NUL bytes", std::string(300, '\0')));
  Cases.push_back(SkippedCase("only a quote", "\""));
  Cases.push_back(SkippedCase("only a host", "<script>alert(1)</script>"));
  Cases.push_back(SkippedCase("tabs between the fields",
                              "192.0.2.1\t-\t-\t" + Date + "\t\"GET / HTTP/1.1\"\t200\t5"));
  Cases.push_back(SkippedCase("no closing bracket", "h - - [17/May/2015:10:00:00 +0000 \"GET /\""));
  Cases.push_back(SkippedCase("an unclosed request", "h - - " + Date + " \"GET /<script> 200 5"));
  Cases.push_back(SkippedCase("a request that ends in an escaped quote",
                              "h - - " + Date + " \"GET /a\\\" 200 5 \"-\" \"-\\\""));
  Cases.push_back(
      SkippedCase("an unescaped quote in the request",
                  "h - - " + Date + " \"GET /\"><script>alert(1)</script> HTTP/1.1\" 200 5"));
  Cases.push_back(SkippedCase("an unclosed referrer",
                              "h - - " + Date + " \"GET / HTTP/1.1\" 200 5 \"<script>alert(1)"));
  // A user agent cut short by the end of the line runs to it.
  Cases.push_back({"an unclosed user agent",
                   "h - - " + Date + " \"GET /cut HTTP/1.1\" 200 5 \"-\" \"<img src=x", true, "h",
                   "/cut", ""});
  Cases.push_back(SkippedCase("text after the byte count",
                              "h - - " + Date + " \"GET / HTTP/1.1\" 200 5 <script>alert(1)"));
  Cases.push_back(SkippedCase("a request without a target", "h - - " + Date + " \"GET\" 200 5"));
  Cases.push_back(
      SkippedCase("a status that is no number", "h - - " + Date + " \"GET / HTTP/1.1\" <b> 5"));
  Cases.push_back(SkippedCase("a status of four digits", "h - - " + Date + " \"GET /\" 2000 5"));
  Cases.push_back(SkippedCase("no byte count", "h - - " + Date + " \"GET /\" 200"));
  // A request with no URL is no access: the path rows add up to the accesses.
  Cases.push_back(SkippedCase("the request \"-\"", "h - - " + Date + " \"-\" 400 0"));
  Cases.push_back(SkippedCase("an empty request", "h - - " + Date + " \"\" 400 0"));
  Cases.push_back(SkippedCase("a request of spaces",
                              "h - - " + Date + " \"" + std::string(1000, ' ') + "\" 400 0"));
  Cases.push_back(
      {"a status of \"-\"", "h - - " + Date + " \"GET /s HTTP/1.1\" - 5", true, "h", "/s", ""});
  Cases.push_back({"the Common Log Format", "h - - " + Date + " \"GET /common HTTP/1.0\" 200 5",
                   true, "h", "/common", ""});
  // After the user agent only quoted fields and numbers, as servers add them; anything else
  // (a second entry run onto the line) makes the line a bad one.
  Cases.push_back(SkippedCase(
      "text after the user agent",
      "h - - " + Date + " \"GET /after HTTP/1.1\" 200 5 \"http://r/\" \"UA\" <script>x</script>"));
  Cases.push_back(SkippedCase("a second entry after the user agent",
                              "h - - " + Date + " \"GET /one HTTP/1.1\" 200 5 \"-\" \"UA\" h2 - - " +
                                  Date + " \"GET /two HTTP/1.1\" 200 5 \"-\" \"UA\""));
  Cases.push_back({"numbers and quoted fields after the user agent",
                   "h - - " + Date +
                       " \"GET /extra HTTP/1.1\" 200 5 \"http://r/\" \"UA\" 0.005 \"<b>\" 1234 -",
                   true, "h", "/extra", "http://r/"});
  Cases.push_back({"a backslash before the closing quote",
                   "h - - " + Date + " \"GET /bs\\\\ HTTP/1.1\" 200 5 \"r\\\\\" \"a\\\\\"", true,
                   "h", "/bs\\", "r\\"});
  Cases.push_back({"a URL with spaces and a protocol look-alike",
                   "h - - " + Date + " \"GET /a b HTTP/x c HTTP/1.1\" 200 5", true, "h",
                   "/a b HTTP/x c", ""});

  // Lines of a megabyte: each field that a page keeps, and one that is no access at all.
  const size_t MiB = size_t(1) << 20;
  {
    Fields F;
    F.Url = "/big/" + std::string(MiB, 'a');
    Cases.push_back(AccessCase("a URL of 1 MiB", F));
    F = Fields();
    std::string Scripts;
    while (Scripts.size() < MiB)
      Scripts += "<script>alert(1)</script>";
    F.Referrer = "http://x/?" + Scripts;
    Cases.push_back(AccessCase("a referrer of 1 MiB of markup", F));
    F = Fields();
    F.Host = std::string(MiB, '<');
    Cases.push_back(AccessCase("a host of 1 MiB of \"<\"", F));
    F = Fields();
    std::string Quotes;
    while (Quotes.size() < MiB)
      Quotes += "\"'\\&";
    F.Agent = Quotes;
    Cases.push_back(AccessCase("a user agent of 1 MiB of quotes", F));
    Cases.push_back(SkippedCase("1 MiB of \"<\" and nothing else", std::string(MiB, '<')));
    Cases.push_back(SkippedCase("1 MiB of NUL bytes", std::string(MiB, '\0')));
  }

  // Deep URLs: one of 31 directories counts whatever its length (the path page counts its 31
  // prefixes and the outline opens 31 levels); one 250 deep would cost the pages some 300 KB for
  // a line of 600 bytes, and one 5,000 deep 30 MB, and both are skipped as too deep.
  {
    Fields F;
    F.Url = DeepUrl(30);
    Cases.push_back(AccessCase("a URL of 31 directories", F));
    F.Url = "/" + std::string(100000, 'l') + DeepUrl(29);
    Cases.push_back(AccessCase("a URL of 100 KB and 31 directories", F));
    F.Url = DeepUrl(250);
    Cases.push_back(SkippedCase("a URL 250 directories deep", LineOf(F)));
    F.Url = DeepUrl(5000);
    Cases.push_back(SkippedCase("a URL 5,000 directories deep", LineOf(F)));
  }
  return Cases;
}

/// An ordinary access; one follows every hostile line, so that a hostile line that swallowed its
/// neighbour would show in the counts.
Case OrdinaryCase(int I) {
  Fields F;
  F.Host = "10.0." + std::to_string(I / 250 % 250) + "." + std::to_string(I % 250 + 1);
  F.Url = "/site/section" + std::to_string(I % 5) + "/page" + std::to_string(I % 17) + ".html";
  F.Referrer = I % 3 ? "http://www.example.com/site/" : "-";
  char Date[40];
  std::snprintf(Date, sizeof Date, "17/May/2015:%02d:%02d:%02d +0200", 11 + I / 3600 % 12,
                I / 60 % 60, I % 60);
  F.Date = Date;
  F.Bytes = std::to_string(1000 + I * 37 % 9000);
  Case C = AccessCase("ordinary line " + std::to_string(I), F);
  if (F.Referrer == "-")
    C.Referrer.clear();
  return C;
}

/// The log: every hostile case, each followed by an ordinary line.
struct HostileLog {
  std::vector<Case> Lines; ///< In file order; line number = index + 1.
  std::string Text;
  long long Hostile = 0, Accesses = 0, Skipped = 0;
};

HostileLog MakeHostileLog() {
  HostileLog L;
  int Ordinary = 0;
  for (Case &C : HostileCases()) {
    ++L.Hostile;
    if (C.Line.find('\r') != std::string::npos && C.Line != "\r") {
      // A carriage return ends a line: the text before it and the text after it are lines of
      // their own, neither of them an access (the first ends inside a quoted field that is not
      // the last, the second starts in the middle of one).
      size_t From = 0, Piece = 0;
      for (size_t Cr; (Cr = C.Line.find('\r', From)) != std::string::npos; From = Cr + 1)
        L.Lines.push_back(SkippedCase(C.What + ", piece " + std::to_string(Piece++),
                                      C.Line.substr(From, Cr - From)));
      L.Lines.push_back(SkippedCase(C.What + ", piece " + std::to_string(Piece), C.Line.substr(From)));
    } else {
      L.Lines.push_back(std::move(C));
    }
    L.Lines.push_back(OrdinaryCase(Ordinary++));
  }
  for (const Case &C : L.Lines) {
    L.Text += C.Line;
    L.Text += '\n';
    (C.Access ? L.Accesses : L.Skipped) += 1;
  }
  return L;
}

/// The figures of the summary line "breakout: L lines, A accesses, S skipped, ..." on standard
/// error; false when there is none.
bool SummaryOf(const std::string &Err, long long &Lines, long long &Accesses, long long &Skipped) {
  size_t At = Err.rfind("breakout: ");
  while (At != std::string::npos) {
    if (std::sscanf(Err.c_str() + At, "breakout: %lld lines, %lld accesses, %lld skipped", &Lines,
                    &Accesses, &Skipped) == 3)
      return true;
    At = At ? Err.rfind("breakout: ", At - 1) : std::string::npos;
  }
  return false;
}

/// A fresh folder per test, removed afterwards.
class HostileLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string Template = ::testing::TempDir() + "breakout_hostile_XXXXXX";
    ASSERT_NE(::mkdtemp(Template.data()), nullptr) << std::strerror(errno);
    Dir = Template;
  }
  void TearDown() override {
    std::error_code Ec;
    fs::remove_all(Dir, Ec);
  }
  std::string P(const std::string &Name) const { return Dir + "/" + Name; }

  /// The markup faults of every HTML file of the report folder \p Out, as one message; empty
  /// when all are clean. Fails the test when a file is missing. The one script that the host
  /// writes (the client index's sorting, a constant) is taken out first: no other may be there.
  std::string FaultsOfReports(const std::string &Out, const std::vector<std::string> &Files) {
    std::string Message;
    const std::string Script = breakout::SortFilterScript();
    for (const std::string &Name : Files) {
      MappedFile F(Out + "/" + Name);
      EXPECT_TRUE(F.Ok()) << Out << "/" << Name << " is missing";
      std::string_view Text = F.Text();
      std::string WithoutScript;
      if (Name.rfind("clients", 0) == 0) {
        const size_t At = Text.find(Script);
        EXPECT_NE(At, std::string::npos) << Name;
        if (At != std::string::npos) {
          WithoutScript = std::string(Text.substr(0, At)) + std::string(Text.substr(At + Script.size()));
          Text = WithoutScript;
        }
      }
      std::vector<std::string> Faults = MarkupFaults(Text);
      if (!Faults.empty())
        Message += Name + ":\n" + Join(Faults);
    }
    return Message;
  }

  std::string Dir;
};

/// Every HTML file of the report folder \p Out and of its folders, relative to it, in order.
std::vector<std::string> ReportFiles(const std::string &Out) {
  std::vector<std::string> Files;
  for (const auto &E : fs::recursive_directory_iterator(Out))
    if (E.is_regular_file() && E.path().extension() == ".html")
      Files.push_back(E.path().string().substr(Out.size() + 1));
  std::sort(Files.begin(), Files.end());
  return Files;
}

/// Whether \p Files holds the files that every run writes.
bool HasEveryReport(const std::vector<std::string> &Files, const std::string &Detailed) {
  for (const std::string &F : {std::string("index.html"), std::string("clients.html"),
                               std::string("PathBreakout0.html"), Detailed + "/part-0001.html"})
    if (std::find(Files.begin(), Files.end(), F) == Files.end())
      return false;
  return true;
}

// ---- The checker itself ------------------------------------------------------------------------

TEST(MarkupChecker, FindsEveryKindOfFaultAndPassesTheReportsOwnMarkup) {
  const char *const Clean[] = {
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>a &amp; "
      "b</title>\n<style>\nbody { x: y; }\n</style>\n</head>\n<body>\n",
      "<nav><a href=\"index.html\">Index</a></nav><h1>x</h1><h2>y</h2><ul><li>z</li></ul>",
      "<table cellspacing=0 cellpadding=0 border=0>\n<tr>\n  <TD valign=center ><b>URL:</b></TD>"
      "  <TD widht=5></TD><TD align=right><b>Hits:</b></td></tr>",
      "<td colspan=7 bgcolor=#000000><img src='images/clear.gif' width=1 height=1 alt='---'>",
      "<img src='images/B.gif' align=top alt='|&nbsp;'><a href='/a?b=1&amp;c=&#39;d&#39;'>&lt;"
      "script&gt;</a>",
      "<TR><TD colspan=3><br><a name='h&quot;'><font size=+1><b>h</b></font></td></tr><p>\n"
      "<H1>No hits yet...</H1>",
      "<a href='java&amp;#x09;script:x'>label</a><a href='/javascript:x'>y</a>",
      "<div class=\"listing\">\n<!-- page -->\n<p>\n<!-- /page -->\n</div>",
      "<svg class=\"chart\" viewBox=\"0 0 10 10\"><rect x=\"1\"><title>a</title></rect>"
      "<line x1=\"70\" y2=\"220\"/><text x=\"1\">2015</text></svg>",
  };
  for (const char *C : Clean)
    EXPECT_TRUE(MarkupFaults(C).empty()) << C << "\n" << Join(MarkupFaults(C));

  const std::pair<std::string, const char *> Dirty[] = {
      {"<script>alert(1)</script>", "opens no tag"},
      {"x <img src=x onerror=alert(1)>", "event handler"},
      {"<b onmouseover=alert(1)>x</b>", "event handler"},
      {"<td OnClick='x'>", "event handler"},
      {"<a href='javascript:alert(1)'>x</a>", "runs code"},
      {"<a href=' \t JaVaScRiPt:alert(1)'>x</a>", "runs code"},
      {"<a href='java&#9;script:x'>x</a>", "starts no reference"},
      {"<a href='jav\tascript:alert(1)'>x</a>", "runs code"},
      {std::string("<a href='") + '\0' + "\x01vbscript:x'>x</a>", "runs code"},
      {"<img src='DATA:text/html,x'>", "runs code"},
      {"<a href='&#32;javascript:x'>x</a>", "starts no reference"},
      {"<a href=\"x\" title='<b>'>", "raw < or >"},
      {"<a href=javascript:x>", "unquoted"},
      {"<a name='x' '>", "starts no attribute"},
      {"<a href='x", "closing quote"},
      {"<b", "does not end"},
      {"</td x>", "closing tag"},
      {"<!-- comment -->", "opens no tag"},
      {"<svg/onload=alert(1)>", "starts no attribute"},
      {"<svg><script>alert(1)</script>", "opens no tag"},
      {"<!-- page --><!-- other -->", "opens no tag"},
      {"Tom & Jerry", "starts no character reference"},
      {"&#60;script&#62;", "starts no character reference"},
  };
  for (const auto &[Html, Says] : Dirty) {
    std::vector<std::string> Faults = MarkupFaults(Html);
    ASSERT_FALSE(Faults.empty()) << Shown(Html);
    EXPECT_NE(Faults[0].find(Says), std::string::npos) << Shown(Html) << "\n" << Join(Faults);
  }
}

// ---- The runs ----------------------------------------------------------------------------------

TEST_F(HostileLogTest, EveryLineCountsOrIsSkippedAndNoReportHoldsMarkupFromIt) {
  const HostileLog L = MakeHostileLog();
  std::cout << "hostile log: " << L.Hostile << " hostile lines and " << L.Lines.size() - L.Hostile
            << " ordinary ones; " << L.Accesses << " accesses, " << L.Skipped << " skipped, "
            << L.Text.size() << " bytes\n";
  // The log's own name is hostile too: index.html shows it.
  const std::string Log = P("<img src=x onerror=alert(1)>'&\".log");
  Spit(Log, L.Text);
  std::set<long long> SkippedAt;
  for (size_t I = 0; I < L.Lines.size(); ++I)
    if (!L.Lines[I].Access)
      SkippedAt.insert((long long)I + 1);

  for (const char *Mode : {"Outline", "flat"}) {
    SCOPED_TRACE(Mode);
    const std::string Out = P(std::string("out-") + Mode);
    RunResult R = RunProgram(Dir,
                             {"-o", Out, "-s", "PathBreakout.CutoffValue=0", "-s",
                              std::string("DetailedBreakout.Mode=") + Mode, Log},
                             WithinAMinute);
    ASSERT_FALSE(R.TimedOut) << R;
    ASSERT_EQ(R.Status, 0) << R;
    std::cout << "mode " << Mode << ": " << R.Seconds << " s\n";

    // Every line is an access or a skipped line, and the right one.
    long long Lines = -1, Accesses = -1, Skipped = -1;
    ASSERT_TRUE(SummaryOf(R.Err, Lines, Accesses, Skipped)) << R;
    EXPECT_EQ(Lines, (long long)L.Lines.size());
    EXPECT_EQ(Accesses + Skipped, Lines);
    EXPECT_EQ(Accesses, L.Accesses);
    EXPECT_EQ(Skipped, L.Skipped);
    int Listed = 0;
    std::istringstream ErrLines(R.Err);
    for (std::string E; std::getline(ErrLines, E);) {
      if (E.compare(0, Log.size() + 1, Log + ":") != 0)
        continue;
      long long At = std::atoll(E.c_str() + Log.size() + 1);
      EXPECT_TRUE(SkippedAt.count(At)) << "line " << At << " was skipped: " << Shown(E) << "\n"
                                       << Shown(L.Lines[size_t(At > 0 ? At - 1 : 0)].Line);
      ++Listed;
    }
    EXPECT_EQ(Listed, std::min<long long>(10, L.Skipped)) << R;
    const std::string Index = Slurp(Out + "/index.html");
    EXPECT_TRUE(Contains(Index, "<th>Lines read</th><td class=\"n\">" +
                                    std::to_string(L.Lines.size()) + "</td>"));
    EXPECT_TRUE(Contains(Index, "<th>Accesses</th><td class=\"n\">" + std::to_string(L.Accesses) +
                                    "</td>"));
    EXPECT_TRUE(Contains(Index, "<th>Lines skipped</th><td class=\"n\">" +
                                    std::to_string(L.Skipped) + "</td>"));
    EXPECT_TRUE(Contains(Index, Escaped(fs::path(Log).filename().string())));

    // No report holds markup or a code-running link from the log.
    const std::vector<std::string> Files = ReportFiles(Out);
    EXPECT_TRUE(HasEveryReport(Files, "DetailedBreakout0"));
    std::string Faults = FaultsOfReports(Out, Files);
    EXPECT_EQ(Faults, "") << "markup from the log reached a report";

    // The hostile texts did reach the reports, escaped.
    MappedFile Path(Out + "/PathBreakout0.html");
    const std::string DetailedText = DetailedPage(Out);
    const std::string Clients = Slurp(Out + "/clients.html");
    EXPECT_TRUE(Contains(Path.Text(), "&gt;&lt;script&gt;alert(document.cookie)&lt;/script&gt;"));
    EXPECT_TRUE(Contains(Path.Text(), "&lt;b&gt;deep&lt;/b&gt;.html"));
    EXPECT_TRUE(Contains(Path.Text(), "JaVaScRiPt:alert(1)"));
    for (const Case &C : L.Lines) {
      if (!C.Access)
        continue;
      EXPECT_TRUE(Contains(DetailedText, Escaped(C.Host))) << C.What;
      EXPECT_TRUE(Contains(Clients, Escaped(C.Host))) << C.What;
      if (std::string(Mode) == "flat") {
        // The flat listing shows every URL and referrer whole.
        EXPECT_TRUE(Contains(DetailedText, Escaped(C.Url))) << C.What;
        EXPECT_TRUE(Contains(DetailedText, Escaped(C.Referrer))) << C.What;
      }
    }
  }
}

TEST_F(HostileLogTest, TheStateOfAHostileLogLoadsAndGivesTheReportsOfOneRun) {
  const HostileLog L = MakeHostileLog();
  const std::string Hostile = P("hostile.log"), Plain = P("plain.log");
  Spit(Hostile, L.Text);
  std::string Ordinary;
  for (int I = 1000; I < 1300; ++I)
    Ordinary += OrdinaryCase(I).Line + "\n";
  Spit(Plain, Ordinary);
  const std::vector<std::string> Settings = {"-q", "-s", "PathBreakout.CutoffValue=0", "-s",
                                             "Mode=flat"};
  auto With = [&](std::vector<std::string> More) {
    std::vector<std::string> A = Settings;
    A.insert(A.end(), More.begin(), More.end());
    return A;
  };
  RunResult First =
      RunProgram(Dir, With({"-o", P("inc"), "--state", P("state"), Hostile}), WithinAMinute);
  ASSERT_EQ(First.Status, 0) << First;
  RunResult Second =
      RunProgram(Dir, With({"-o", P("inc"), "--state", P("state"), Plain}), WithinAMinute);
  ASSERT_EQ(Second.Status, 0) << Second;
  EXPECT_EQ(Second.Out, "") << "the saved state loads without a message";
  RunResult Once = RunProgram(Dir, With({"-o", P("once"), Hostile, Plain}), WithinAMinute);
  ASSERT_EQ(Once.Status, 0) << Once;
  for (const std::string Name : {"PathBreakout0.html", "clients.html"}) {
    MappedFile A(P("inc/" + Name)), B(P("once/" + Name));
    ASSERT_TRUE(A.Ok() && B.Ok()) << Name;
    EXPECT_TRUE(A.Text() == B.Text()) << Name << " differs after a round trip through the state";
  }
  EXPECT_TRUE(DetailedPage(P("inc")) == DetailedPage(P("once")))
      << "the detailed report differs after a round trip through the state";
}

TEST_F(HostileLogTest, SettingsWithMarkupOrExtremeValuesAreHarmless) {
  std::string Log;
  for (int I = 0; I < 200; ++I)
    Log += OrdinaryCase(I).Line + "\n";
  const std::string Path = P("a.log");
  Spit(Path, Log);
  const std::vector<std::vector<std::string>> Cases = {
      {"-s", "CutoffValue=99999999999999999999"},
      {"-s", "CutoffValue=-2147483648%"},
      {"-s", "CutoffValue=2147483647%"},
      {"-s", "CutoffValue=%"},
      {"-s", "CutoffValue="},
      {"-s", "CutoffValue=<script>"},
      {"-s", "Mode="},
      {"-s", "ShowReferrer="},
      {"-s", "ShowReferrer=<b>"},
      {"-s", "Filter=<script>alert(1)</script>\"'&"},
      {"--update-freq", "-2147483648"},
      {"--update-freq", "2147483647"},
  };
  for (const std::vector<std::string> &C : Cases) {
    SCOPED_TRACE(C[0] + " " + C[1]);
    fs::remove_all(P("out"));
    std::vector<std::string> Args = C;
    for (const char *A : {"-q", "-o"})
      Args.push_back(A);
    Args.push_back(P("out"));
    Args.push_back(Path);
    RunResult R = RunProgram(Dir, Args, WithinAMinute);
    ASSERT_EQ(R.Status, 0) << R;
    std::vector<std::string> Files = ReportFiles(P("out"));
    // The three files of the report folder itself and the detailed report's parts in a folder
    // of their own, nothing else.
    size_t Top = 0, Parts = 0;
    for (const std::string &F : Files) {
      const size_t Slash = F.find('/');
      Top += Slash == std::string::npos;
      Parts += Slash != std::string::npos && F.compare(Slash + 1, 5, "part-") == 0;
    }
    EXPECT_EQ(Top, 3u);
    EXPECT_GE(Parts, 1u);
    EXPECT_EQ(Top + Parts, Files.size());
    EXPECT_EQ(FaultsOfReports(P("out"), Files), "");
  }
}

/// The peak resident memory of the running process \p Pid in KiB (VmHWM), 0 when it cannot be
/// read (the process has ended). Unlike the rusage of a child, it counts nothing from before the
/// exec.
long PeakKiB(pid_t Pid) {
  std::ifstream F("/proc/" + std::to_string(Pid) + "/status");
  for (std::string Line; std::getline(F, Line);)
    if (Line.rfind("VmHWM:", 0) == 0)
      return std::atol(Line.c_str() + 6);
  return 0;
}

TEST_F(HostileLogTest, ALineWithoutEndKeepsMemoryBounded) {
  // 256 MiB without a line end, through a pipe, then one ordinary line: the reader holds at most
  // its line limit (16 MiB) plus a block, whatever the line's length.
  const size_t Total = size_t(256) << 20;
  int Pipe[2];
  ASSERT_EQ(::pipe(Pipe), 0);
  const std::string Out = P("out"), ErrPath = P("err");
  pid_t Pid = ::fork();
  if (Pid == 0) {
    ::close(Pipe[1]);
    ::dup2(Pipe[0], 0);
    int E = ::open(ErrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int N = ::open("/dev/null", O_WRONLY);
    if (E < 0 || N < 0)
      ::_exit(127);
    ::dup2(N, 1);
    ::dup2(E, 2);
#ifdef BREAKOUT_SANITIZED
    // Compiling the user agents' expressions frees a great many small blocks, which the address
    // sanitizer holds back (up to 256 MiB) after the line's buffer: not the reader's memory.
    // Without the sanitizers the run classifies its agent as always, within the bound below.
    ::setenv("BREAKOUT_UA_REGEXES", "/nonexistent", 1);
#endif
    ::execl(BREAKOUT_EXE, BREAKOUT_EXE, "-o", Out.c_str(), "-", static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(Pid, 0);
  ::close(Pipe[0]);
  std::signal(SIGPIPE, SIG_IGN);
  long Peak = 0;
  std::string Block(size_t(1) << 20, '<');
  bool Written = true;
  for (size_t Done = 0; Done < Total && Written; Done += Block.size()) {
    Written = ::write(Pipe[1], Block.data(), Block.size()) == ssize_t(Block.size());
    Peak = std::max(Peak, PeakKiB(Pid));
  }
  std::string Tail = "\n" + OrdinaryCase(1).Line + "\n";
  Written = Written && ::write(Pipe[1], Tail.data(), Tail.size()) == ssize_t(Tail.size());
  ::close(Pipe[1]);
  int Status = 0;
  for (;;) {
    Peak = std::max(Peak, PeakKiB(Pid));
    pid_t W = ::waitpid(Pid, &Status, WNOHANG);
    if (W == Pid)
      break;
    ASSERT_EQ(W, 0) << std::strerror(errno);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(Written) << "breakout stopped reading";
  ASSERT_TRUE(WIFEXITED(Status));
  EXPECT_EQ(WEXITSTATUS(Status), 0) << Slurp(ErrPath);
  std::string Err = Slurp(ErrPath);
  EXPECT_NE(Err.find("(stdin):1: line longer than 16777216 bytes"), std::string::npos) << Err;
  EXPECT_NE(Err.find("2 lines, 1 accesses, 1 skipped"), std::string::npos) << Err;
  const long PeakMiB = Peak / 1024;
  std::cout << "peak memory for a line of 256 MiB: " << PeakMiB << " MiB\n";
  EXPECT_GT(Peak, 0) << "the peak could not be read";
#ifdef BREAKOUT_SANITIZED
  EXPECT_LT(PeakMiB, 256) << "the sanitizers' own memory included";
#else
  EXPECT_LT(PeakMiB, 96);
#endif
}

// ---- Crafted logs and the bounds of a run ------------------------------------------------------

TEST_F(HostileLogTest, CraftedLogsKeepMemoryAndTheReportFolderWithinTheirBounds) {
  CheckCraftedLogs(Dir, CraftedLogs(1));
}

TEST_F(HostileLogTest, AReportPastItsCapEndsWithANoteAndAWarningAndTheRunSucceeds) {
  // Names of 10 KB of "&": the client index writes each escaped twice and its link, some 13 times
  // the line; with the detailed report's 10 times, more than the budget leaves it.
  const std::string Amps(10000, '&');
  struct Case {
    const char *What;
    CraftedLog Log;
    std::string File;   ///< The report that stops at its cap.
    std::string Says;   ///< On standard error, after "breakout: FILE stopped at its size cap of ".
    std::string Note;   ///< At the end of the file's last table.
  } Cases[] = {
      {"the path report",
       {"deep", 10000, [](long I) { return CraftedLine(CraftedHost(I), CraftedDeepUrl(I, 29), I); },
        {"-s", "PathBreakout.CutoffValue=1"}},
       "PathBreakout0.html",
       "the rows after are left out",
       "<p class=\"note\">This report stopped at its size cap of "},
      {"the client index",
       {"names", 1500,
        [&Amps](long I) { return CraftedLine("c" + std::to_string(I) + Amps, "/", I); },
        {}},
       "clients.html",
       "clients not listed",
       "<p class=\"note\">The client index stopped at its size cap of "},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    const std::string Log = P(C.File + ".log"), Out = P("out-" + C.File);
    const uint64_t Bytes = WriteCraftedLog(C.Log, Log);
    std::vector<std::string> Args = {"-o", Out};
    Args.insert(Args.end(), C.Log.Args.begin(), C.Log.Args.end());
    Args.push_back(Log);
    RunResult R = RunProgram(Dir, Args, WithinAMinute);
    ASSERT_EQ(R.Status, 0) << R;
    const std::string Budget = breakout::Grouped(16 * Bytes + (uint64_t(64) << 20));
    const size_t At = R.Err.find("breakout: " + C.File + " stopped at its size cap of ");
    ASSERT_NE(At, std::string::npos) << R;
    const std::string Line = R.Err.substr(At, R.Err.find('\n', At) - At);
    EXPECT_NE(Line.find(" bytes written: "), std::string::npos) << Line;
    EXPECT_NE(Line.find(C.Says), std::string::npos) << Line;
    // The file is a whole document, without markup from the log, that says where it stopped.
    MappedFile F(Out + "/" + C.File);
    ASSERT_TRUE(F.Ok());
    const std::string_view Text = F.Text();
    const size_t NoteAt = Text.rfind(C.Note);
    ASSERT_NE(NoteAt, std::string_view::npos);
    EXPECT_EQ(Text.substr(Text.size() - 16), "</body>\n</html>\n");
    EXPECT_LT(Text.rfind("</table>"), NoteAt + C.Note.size() + 200);
    EXPECT_EQ(FaultsOfReports(Out, {C.File}), "");
    EXPECT_LE(FolderBytes(Out), 16 * Bytes + (uint64_t(68) << 20)) << "the budget is " << Budget;
  }
}

TEST_F(HostileLogTest, AStateWithoutFiguresCapsTheReportsByThisRunsLog) {
  // A state as an earlier version wrote it: the pages' records, none of the host's figures.
  const std::string Small = P("small.log"), State = P("state");
  std::string Ordinary;
  for (int I = 0; I < 50; ++I)
    Ordinary += OrdinaryCase(I).Line + "\n";
  Spit(Small, Ordinary);
  ASSERT_EQ(RunProgram(Dir, {"-q", "-o", P("first"), "--state", State, Small}).Status, 0);
  std::vector<breakout::StateRecord> Records, Pages;
  std::string Error;
  ASSERT_EQ(breakout::ReadStateFile(State, Records, Error), breakout::StateLoad::Loaded) << Error;
  for (const breakout::StateRecord &R : Records)
    if (R.Kind == breakout::RecordPage)
      Pages.push_back(R);
  ASSERT_LT(Pages.size(), Records.size()) << "the host's records were there to drop";
  ASSERT_TRUE(breakout::WriteStateFile(State, Pages, Error)) << Error;

  const CraftedLog Deep = CraftedLogs(1)[0];
  const std::string Log = P("deep.log"), Out = P("out");
  const uint64_t Bytes = WriteCraftedLog(Deep, Log);
  std::vector<std::string> Args = {"-o", Out, "--state", State};
  Args.insert(Args.end(), Deep.Args.begin(), Deep.Args.end());
  Args.push_back(Log);
  RunResult R = RunProgram(Dir, Args, WithinAMinute);
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_NE(R.Err.find("breakout: PathBreakout0.html stopped at its size cap of "),
            std::string::npos)
      << R;
  EXPECT_LE(FolderBytes(Out), 16 * Bytes + (uint64_t(68) << 20));
}

} // namespace
