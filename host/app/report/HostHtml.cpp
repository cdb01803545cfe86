// HostHtml: the style sheet and the small texts shared by the host's own documents.
#include "report/HostHtml.h"
#include "Date.h"
#include "HtmlText.h"

#include <cstdio>
#include <sstream>

namespace breakout {

const char *HostStyleSheet() {
  // Figures (class n) never wrap, but for the totals on narrow screens, whose two columns of
  // dates and byte counts then break at their spaces; labels (class t) wrap anywhere, or on
  // narrow screens are cut with an ellipsis (their whole text is in their title). Wide listings scroll on their own, so
  // the page around them keeps its width.
  return ":root { color-scheme: light dark; }\n"
         "body { font-family: sans-serif; font-size: 13px; margin: 1em 2em; color: #222; "
         "background: #fff; max-width: 80em; }\n"
         "a { color: #14c; }\n"
         "header { margin-bottom: 1em; }\n"
         "nav { margin: 0.5em 0 1em; }\n"
         "nav a, nav span { margin-right: 1.2em; white-space: nowrap; }\n"
         "nav ul { padding-left: 1.5em; } nav li { margin: 0.2em 0; }\n"
         "h1 { font-size: 1.5em; margin: 0.3em 0; } h2 { font-size: 1.2em; margin-top: 1.5em; }\n"
         ".name { font-size: 0.8rem; font-weight: normal; color: #666; margin-left: 0.5em; }\n"
         "table.fig { border-collapse: collapse; margin-bottom: 1em; max-width: 100%; }\n"
         "table.fig th, table.fig td { border: 1px solid #ccc; padding: 2px 8px; "
         "text-align: left; vertical-align: top; }\n"
         "table.fig th { background: #f2f2f2; }\n"
         "table.fig td.n, table.fig th.n { text-align: right; white-space: nowrap; "
         "font-variant-numeric: tabular-nums; }\n"
         "table.fig td.t { overflow-wrap: anywhere; word-break: break-all; min-width: 8em; }\n"
         "table.sortable th { cursor: pointer; user-select: none; }\n"
         "table.sortable th[aria-sort=ascending]::after { content: ' \\25B2'; }\n"
         "table.sortable th[aria-sort=descending]::after { content: ' \\25BC'; }\n"
         ".listing, .sorting { overflow-x: auto; }\n"
         ".listing td { line-height: 16px; }\n"
         ".listing td:first-child { white-space: nowrap; }\n"
         ".listing td img { vertical-align: top; }\n"
         ".note { color: #a40; }\n"
         // The chart is drawn in units of a 1000-wide box that scales with the page; its text
         // sizes are in those units, chosen so that it reads at 11 px or more from 390 px up.
         "svg.chart { width: 100%; max-width: 60em; height: auto; display: block; }\n"
         "svg.chart text { font-size: 19px; fill: #444; }\n"
         "svg.chart rect.bar { fill: #4a7fd0; }\n"
         "svg.chart line { stroke: #888; }\n"
         "svg.chart line.grid { stroke: #ddd; }\n"
         "p.chart-note { margin-top: 0.3em; color: #555; }\n"
         "input.filter { margin: 0.5em 0; padding: 3px; width: 20em; max-width: 100%; }\n"
         "@media (max-width: 600px) {\n"
         "  body { margin: 0.5em; }\n"
         "  table.fig td.t { max-width: 12em; overflow: hidden; text-overflow: ellipsis; "
         "white-space: nowrap; word-break: normal; }\n"
         "  table.fig th, table.fig td { padding: 2px 4px; }\n"
         "  table.totals td.n { white-space: normal; }\n"
         "  svg.chart text { font-size: 31px; }\n"
         "}\n"
         // Dark: the host's own parts turn dark; a page's listing keeps its light ground, for
         // the pages colour their own rows and text.
         "@media (prefers-color-scheme: dark) {\n"
         "  body { color: #ddd; background: #16181b; }\n"
         "  a { color: #8ab4f8; }\n"
         "  .name { color: #999; }\n"
         "  table.fig th, table.fig td { border-color: #444; }\n"
         "  table.fig th { background: #25282c; }\n"
         "  .note { color: #f0a35e; }\n"
         "  svg.chart text { fill: #ccc; }\n"
         "  svg.chart rect.bar { fill: #6f9fe6; }\n"
         "  svg.chart line.grid { stroke: #333; }\n"
         "  p.chart-note { color: #aaa; }\n"
         "  .listing { color: #222; background: #fff; color-scheme: light; padding: 4px; }\n"
         "  .listing a { color: #14c; }\n"
         "}\n";
}

std::string HostDocumentHead(std::string_view Title, std::string_view ExtraHead) {
  std::string H = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                  "<title>";
  H += Escaped(Title);
  H += "</title>\n<style>\n";
  H += HostStyleSheet();
  H += "</style>\n";
  H += ExtraHead;
  H += "</head>\n<body>\n";
  return H;
}

std::string HostPageHeader(std::string_view Heading, std::string_view Name,
                           std::string_view NavHtml) {
  std::string H = "<header>\n<h1>";
  H += Escaped(Heading);
  if (!Name.empty())
    H += " <small class=\"name\">" + Escaped(Name) + "</small>";
  H += "</h1>\n";
  H += NavHtml;
  H += "</header>\n<main>\n";
  return H;
}

const char *HostDocumentTail() { return "</main>\n</body>\n</html>\n"; }

std::string Escaped(std::string_view Text) {
  String E = HTMLEscape(String(Text.data(), static_cast<int>(Text.size())));
  return std::string(static_cast<const char *>(E), static_cast<size_t>(E.Length()));
}

std::string LinkFragment(std::string_view Raw) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string F;
  F.reserve(Raw.size());
  for (unsigned char C : Raw) {
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' ||
        C == '.' || C == '_' || C == '~') {
      F.push_back(char(C));
    } else {
      F.push_back('%');
      F.push_back(Hex[C >> 4]);
      F.push_back(Hex[C & 15]);
    }
  }
  return F;
}

std::string Grouped(uint64_t N) {
  std::string D = std::to_string(N), G;
  for (size_t I = 0; I < D.size(); ++I) {
    if (I && (D.size() - I) % 3 == 0)
      G.push_back(',');
    G.push_back(D[I]);
  }
  return G;
}

std::string ByteSize(uint64_t N) {
  static const char *const Units[] = {"KiB", "MiB", "GiB", "TiB"};
  if (N < 1024)
    return std::to_string(N) + " B";
  double V = double(N) / 1024;
  int U = 0;
  while (U < 3 && V >= 1024) {
    V /= 1024;
    ++U;
  }
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.1f %s", V, Units[U]);
  return Buf;
}

std::string IsoTime(long long Seconds, int Offset) {
  const Date D(Seconds, Offset);
  String T;
  D.strftime(T, "%Y-%m-%d %H:%M:%S");
  const int Off = D.GetOffsetMinutes(), A = Off < 0 ? -Off : Off;
  char Zone[16];
  std::snprintf(Zone, sizeof Zone, " %c%02d%02d", Off < 0 ? '-' : '+', A / 60, A % 60);
  return std::string(static_cast<const char *>(T), static_cast<size_t>(T.Length())) + Zone;
}

std::string LogTime(long long Seconds, int Offset) {
  std::ostringstream O;
  Date(Seconds, Offset).print(O);
  return O.str();
}

} // namespace breakout
