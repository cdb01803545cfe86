// ClientIndexWriter: the client index files and the script that sorts and filters their tables.
#include "report/ClientIndexWriter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace breakout {

std::string ClientIndexFileName(const ClientIndexOptions &Opt, size_t N) {
  return N <= 1 ? Opt.BaseName + ".html" : Opt.BaseName + "-" + std::to_string(N) + ".html";
}

std::string Share(uint64_t Part, uint64_t Whole) {
  if (Part == 0 || Whole == 0)
    return "0%";
  char Buf[32];
  std::snprintf(Buf, sizeof Buf, "%.1f%%", 100.0 * double(Part) / double(Whole));
  return Buf;
}

std::string ClientSortKey(std::string_view Client) {
  static const char Hex[] = "0123456789abcdef";
  char Buf[64];
  unsigned char Bytes[16];
  if (Client.size() < sizeof Buf && Client.find('\0') == std::string_view::npos) {
    std::memcpy(Buf, Client.data(), Client.size());
    Buf[Client.size()] = '\0';
    const bool V4 = inet_pton(AF_INET, Buf, Bytes) == 1;
    if (V4 || (Client.find(':') != std::string_view::npos && inet_pton(AF_INET6, Buf, Bytes) == 1)) {
      std::string Key(1, V4 ? '4' : '6');
      for (int K = 0; K < (V4 ? 4 : 16); ++K) {
        Key += Hex[Bytes[K] >> 4];
        Key += Hex[Bytes[K] & 15];
      }
      return Key;
    }
  }
  std::string Key = "n";
  Key.reserve(Client.size() + 1);
  for (char C : Client)
    Key += C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C;
  return Key;
}

const char *SortFilterScript() {
  // The rows are taken once, in rank order, and each column's keys are read on its first sort.
  // A sort orders row numbers by key (ties in rank order); then the bodies are taken out, the
  // rows shown put into them in that order, 100 a body (so that the browser lays out only the
  // bodies in view), the hidden ones after them, and the bodies put back at once. The filter
  // compares each row's text, read once, and places the rows again only when one changes.
  return "<script>\n"
         "(function () {\n"
         "  var tables = document.querySelectorAll('table.sortable');\n"
         "  function grouped(n) { return String(n).replace(/\\B(?=(\\d{3})+$)/g, ','); }\n"
         "  Array.prototype.forEach.call(tables, function (t) {\n"
         "    var heads = t.tHead.rows[0].cells, bodies = Array.prototype.slice.call(t.tBodies);\n"
         "    var rows = null, order = null, keys = [], texts = null, applied = '';\n"
         "    function all() {\n"
         "      if (!rows) {\n"
         "        rows = Array.prototype.slice.call(t.querySelectorAll('tbody > tr'));\n"
         "        order = rows.map(function (r, j) { return j; });\n"
         "      }\n"
         "      return rows;\n"
         "    }\n"
         "    function keyOf(i) {\n"
         "      if (keys[i]) return keys[i];\n"
         "      var r = all(), k = new Array(r.length);\n"
         "      for (var j = 0; j < r.length; ++j) {\n"
         "        var c = r[j].cells[i], v = c.getAttribute('data-v');\n"
         "        if (v === null && c.className === 'n') v = c.textContent.replace(/,/g, '');\n"
         "        k[j] = v !== null ? parseFloat(v) : (v = c.getAttribute('data-k')) !== null ? v "
         ": c.textContent.toLowerCase();\n"
         "      }\n"
         "      return (keys[i] = k);\n"
         "    }\n"
         "    function place() {\n"
         "      var r = all(), b = 0, n = 0, j, x, f = document.createDocumentFragment();\n"
         "      for (j = 0; j < bodies.length; ++j)\n"
         "        if (bodies[j].parentNode === t) t.removeChild(bodies[j]);\n"
         "      for (j = 0; j < order.length; ++j) {\n"
         "        x = r[order[j]];\n"
         "        if (x.hidden) continue;\n"
         "        if (n === 100) { ++b; n = 0; }\n"
         "        if (b === bodies.length) bodies.push(bodies[0].cloneNode(false));\n"
         "        bodies[b].appendChild(x);\n"
         "        ++n;\n"
         "      }\n"
         "      for (j = 0; j < order.length; ++j)\n"
         "        if (r[order[j]].hidden) bodies[b].appendChild(r[order[j]]);\n"
         "      for (j = 0; j <= b; ++j) f.appendChild(bodies[j]);\n"
         "      t.appendChild(f);\n"
         "    }\n"
         "    function sortBy(i, up) {\n"
         "      var k = keyOf(i), j;\n"
         "      order.sort(function (a, b) {\n"
         "        var x = k[a], y = k[b];\n"
         "        return x < y ? (up ? -1 : 1) : x > y ? (up ? 1 : -1) : a - b;\n"
         "      });\n"
         "      place();\n"
         "      for (j = 0; j < heads.length; ++j) heads[j].removeAttribute('aria-sort');\n"
         "      heads[i].setAttribute('aria-sort', up ? 'ascending' : 'descending');\n"
         "    }\n"
         "    Array.prototype.forEach.call(heads, function (h, i) {\n"
         "      var b = document.createElement('button');\n"
         "      b.type = 'button';\n"
         "      while (h.firstChild) b.appendChild(h.firstChild);\n"
         "      h.appendChild(b);\n"
         "      b.addEventListener('click', function () {\n"
         "        sortBy(i, h.getAttribute('aria-sort') !== 'ascending');\n"
         "      });\n"
         "    });\n"
         "    heads[0].setAttribute('aria-sort', 'ascending');\n"
         "    var input = t.parentNode.querySelector('input.filter');\n"
         "    var count = t.parentNode.querySelector('.count');\n"
         "    if (!input) return;\n"
         "    function filter(q) {\n"
         "      var r = all(), n = 0, moved = false, low = q.toLowerCase();\n"
         "      if (low !== '' && !texts)\n"
         "        texts = r.map(function (x) { return x.textContent.toLowerCase(); });\n"
         "      for (var j = 0; j < r.length; ++j) {\n"
         "        var hide = low !== '' && texts[j].indexOf(low) < 0;\n"
         "        if (r[j].hidden !== hide) { r[j].hidden = hide; moved = true; }\n"
         "        if (!hide) ++n;\n"
         "      }\n"
         "      if (moved) place();\n"
         "      applied = q;\n"
         "      if (count)\n"
         "        count.textContent = n === 0 ? 'no client matches' : grouped(n) + ' of ' +\n"
         "          grouped(r.length) + (r.length === 1 ? ' client' : ' clients');\n"
         "    }\n"
         "    function keep(q) {\n"
         "      var to = q === '' ? location.pathname + location.search : '#q=' + "
         "encodeURIComponent(q);\n"
         "      try { history.replaceState(history.state, '', to); }\n"
         "      catch (e) { location.replace(q === '' ? '#' : to); }\n"
         "    }\n"
         "    function restore() {\n"
         "      var m = /^#q=(.*)$/.exec(location.hash), q = input.value;\n"
         "      if (m) { try { q = decodeURIComponent(m[1]); } catch (e) { q = m[1]; } }\n"
         "      if (input.value !== q) input.value = q;\n"
         "      if (q !== applied || (count && !count.textContent)) filter(q);\n"
         "    }\n"
         "    input.addEventListener('input', function () { filter(input.value); "
         "keep(input.value); });\n"
         "    window.addEventListener('hashchange', restore);\n"
         "    window.addEventListener('pageshow', restore);\n"
         "    if (location.hash) restore();\n"
         "  });\n"
         "})();\n"
         "</script>\n";
}

namespace {

/// The links to the other pages, above the table and again below it: \p Label names the landmark,
/// as two alike would not be told apart by a screen reader.
std::string Files(const ClientIndexOptions &Opt, size_t N, size_t Count, const char *Label) {
  std::string Nav = std::string("<nav aria-label=\"") + Label + "\"><a href=\"" +
                    Escaped(Opt.IndexHref) + "\">Index of the reports</a>";
  if (Count > 1) {
    Nav += "<span>Clients by hits:</span>";
    for (size_t K = 1; K <= Count; ++K) {
      const std::string Label = Grouped((K - 1) * Opt.RowsPerFile + 1) + "&ndash;";
      if (K == N)
        Nav += "<span>" + Label + "</span>";
      else
        Nav += "<a href=\"" + Escaped(ClientIndexFileName(Opt, K)) + "\">" + Label + "</a>";
    }
  }
  return Nav + "</nav>\n";
}

/// The cell of the three status codes \p C was answered most, linked to \p Href when there is
/// one: "404 ×120, 200 ×3"; after them "(12 of 30 hits)" when figures from a state of the layout
/// without codes leave some hits uncounted, or only "none counted".
std::string StatusCell(const ClientFigures &C, const std::string &Href) {
  const auto Top = C.TopStatuses(3);
  const uint64_t Counted = C.StatusCounted();
  if (Top.empty())
    return "<td class=\"s\"><span class=\"note\">none counted</span></td>";
  std::string Codes;
  for (const auto &P : Top) {
    if (!Codes.empty())
      Codes += ", ";
    // A no-break space and a multiplication sign.
    Codes += (P.first == ClientFigures::NoStatus ? std::string("-") : std::to_string(P.first)) +
             "&nbsp;\xC3\x97" + Grouped(P.second);
  }
  std::string Cell = "<td class=\"s\">";
  Cell += Href.empty() ? Codes : "<a href=\"" + Escaped(Href) + "\">" + Codes + "</a>";
  if (Counted < C.Hits)
    Cell += " <span class=\"note\">(" + Grouped(Counted) + " of " + Grouped(C.Hits) + " hits)</span>";
  return Cell + "</td>";
}

/// The rows of a table body: a browser lays out only the bodies in view.
constexpr size_t RowsPerBody = 100;

/// The row of client \p C, ranked \p Rank (from 0), opening a new body where one begins.
std::string ClientRow(const ClientFigures &C, size_t Rank, const ClientIndexOptions &Opt) {
  const std::string Text = Escaped(C.Text);
  ClientListing L;
  if (Opt.Listing)
    L = Opt.Listing(C);
  // A new body every RowsPerBody rows of a file (the file's first row is in the frame's body).
  const size_t InFile = Rank % Opt.RowsPerFile;
  std::string Row = InFile && InFile % RowsPerBody == 0 ? "</tbody>\n<tbody>\n" : "";
  Row += "<tr><td class=\"n\">" + std::to_string(Rank + 1) +
                    "</td><td class=\"t\" title=\"" + Text + "\" data-k=\"" +
                    Escaped(ClientSortKey(C.Text)) + "\">";
  if (!L.Href.empty())
    Row += "<a href=\"" + Escaped(L.Href) + "\">" + Text + "</a>";
  else
    Row += Text;
  if (!L.Note.empty())
    Row += " <span class=\"note\">(" + Escaped(L.Note) + ")</span>";
  Row += "</td><td class=\"n\" data-v=\"" + std::to_string(C.Hits) + "\">" + Grouped(C.Hits) +
         "</td><td class=\"n\" data-v=\"" + std::to_string(C.Bytes) + "\">" + Grouped(C.Bytes) +
         "</td>";
  for (uint64_t Part : {C.Status4xx, C.Status5xx}) {
    char V[32];
    std::snprintf(V, sizeof V, "%.6g", C.Hits ? double(Part) / double(C.Hits) : 0.0);
    Row += "<td class=\"n\" data-v=\"" + std::string(V) + "\">" + Share(Part, C.Hits) + "</td>";
  }
  Row += StatusCell(C, L.Href);
  Row += "<td data-v=\"" + std::to_string(C.FirstSeconds) + "\">" +
         Escaped(IsoTime(C.FirstSeconds, C.FirstOffset)) + "</td><td data-v=\"" +
         std::to_string(C.LastSeconds) + "\">" + Escaped(IsoTime(C.LastSeconds, C.LastOffset)) +
         "</td></tr>\n";
  return Row;
}

/// The client index's own style. Each row is a grid of the same fixed columns, so that no cell
/// needs another's width, and the rows are in bodies of 100 (RowsPerBody) of which the browser
/// lays out only those in view (content-visibility): the table reads the same without it.
const char *ClientIndexStyle() {
  return "<style>\n"
         "#clients { display: block; border-collapse: separate; border-spacing: 0; "
         "overflow-x: auto; }\n"
         "#clients thead, #clients tbody { display: block; }\n"
         "#clients tr { display: grid; grid-template-columns: 3.5em minmax(8em, 1fr) 5em 7.5em "
         "4em 4em 13.5em 14.5em 14.5em; }\n"
         "#clients td:nth-child(n+8) { white-space: nowrap; }\n"
         "#clients tbody { content-visibility: auto; contain-intrinsic-size: auto 150em; }\n"
         "#clients tr[hidden] { display: none; }\n"
         "#clients th, #clients td { border-width: 0 1px 1px 0; }\n"
         "#clients tr > :first-child { border-left-width: 1px; }\n"
         "#clients thead th { border-top-width: 1px; }\n"
         "#clients th button { font: inherit; color: inherit; background: none; border: 0; "
         "padding: 0; margin: 0; cursor: pointer; text-align: inherit; }\n"
         "#clients th { white-space: nowrap; }\n"
         "#clients th button:focus-visible { outline: 2px solid; outline-offset: 1px; }\n"
         ".sorting .count { margin-left: 0.5em; }\n"
         "</style>\n";
}

/// The document of file \p N of \p Count around its rows, less the rows: what comes before them
/// and what after. \p Listed of \p Total clients are listed in all.
std::pair<std::string, std::string> ClientFrame(const ClientIndexOptions &Opt, size_t N,
                                                size_t Count, size_t From, size_t To,
                                                size_t Listed, size_t Total) {
  std::string Title = "Clients";
  if (Count > 1)
    Title += " " + Grouped(From + 1) + " to " + Grouped(To) + " of " + Grouped(Total);
  std::string Before = HostDocumentHead(Title, ClientIndexStyle()) +
                       HostPageHeader(Title, "", Files(Opt, N, Count, "Pages"));
  if (!Opt.Note.empty())
    Before += "<p class=\"note\">" + Escaped(Opt.Note) + "</p>\n";
  Before += "<div class=\"sorting\">\n<input class=\"filter\" type=\"search\" "
            "placeholder=\"Filter the rows\" aria-label=\"Filter the rows\">\n"
            "<span class=\"count\" role=\"status\"></span>\n"
            "<table class=\"fig sortable\" id=\"clients\">\n<thead><tr><th class=\"n\">#</th>"
            "<th>Client</th><th class=\"n\">Hits</th><th class=\"n\">Bytes</th>"
            "<th class=\"n\">4xx</th><th class=\"n\">5xx</th><th>Top statuses</th>"
            "<th>First access</th>"
            "<th>Last access</th></tr></thead>\n<tbody>\n";
  std::string After = "</tbody>\n</table>\n</div>\n";
  if (N == Count && Listed < Total)
    After += "<p class=\"note\">The client index stopped at its size cap of " +
             Grouped(Opt.CapBytes) + " bytes: the " + Grouped(Total - Listed) +
             (Total - Listed == 1 ? " client" : " clients") + " ranked below " + Grouped(Listed) +
             " are not listed.</p>\n";
  After += SortFilterScript() + Files(Opt, N, Count, "Pages, after the list") + HostDocumentTail();
  return {std::move(Before), std::move(After)};
}

/// How many of \p Clients, by rank, the files can list within Opt.CapBytes (all without a cap).
size_t ClientsWithinCap(const std::vector<const ClientFigures *> &Clients,
                        const ClientIndexOptions &Opt) {
  if (!Opt.CapBytes)
    return Clients.size();
  // Every file's frame as large as any can be: the most files, the longest labels, the note.
  const size_t PerFile = Opt.RowsPerFile, Most = Clients.empty() ? 1 : (Clients.size() + PerFile - 1) / PerFile;
  const auto Frame = ClientFrame(Opt, Most, Most, Clients.size(), Clients.size(), 0,
                                 Clients.size() + 1);
  const uint64_t FrameBytes = Frame.first.size() + Frame.second.size();
  uint64_t Rows = 0;
  for (size_t R = 0; R < Clients.size(); ++R) {
    Rows += ClientRow(*Clients[R], R, Opt).size();
    if (Rows + (R / PerFile + 1) * FrameBytes > Opt.CapBytes)
      return R;
  }
  return Clients.size();
}

} // namespace

size_t WriteClientIndex(const std::vector<const ClientFigures *> &Clients,
                        const ClientIndexOptions &Opt, const ReportFileSink &Sink,
                        std::string &Error, ClientIndexOutcome *Outcome) {
  ClientIndexOptions O = Opt;
  O.RowsPerFile = Opt.RowsPerFile ? Opt.RowsPerFile : 5000;
  const size_t PerFile = O.RowsPerFile;
  const size_t Listed = ClientsWithinCap(Clients, O);
  const size_t Count = Listed == 0 ? 1 : (Listed + PerFile - 1) / PerFile;
  ClientIndexOutcome Done;
  Done.Listed = Listed;
  Done.CapReached = Listed < Clients.size();
  for (size_t N = 1; N <= Count; ++N) {
    const size_t From = (N - 1) * PerFile, To = std::min(Listed, From + PerFile);
    auto Write = [&](std::ostream &S) {
      const auto Frame = ClientFrame(O, N, Count, From, To, Listed, Clients.size());
      S << Frame.first;
      Done.Bytes += Frame.first.size() + Frame.second.size();
      for (size_t R = From; R < To; ++R) {
        const std::string Row = ClientRow(*Clients[R], R, O);
        S << Row;
        Done.Bytes += Row.size();
      }
      S << Frame.second;
    };
    if (!Sink(ClientIndexFileName(O, N), Write, Error))
      return 0;
    Done.Files = N;
  }
  if (Outcome)
    *Outcome = Done;
  return Count;
}

size_t WriteClientCsv(std::ostream &O, const std::vector<const ClientFigures *> &Clients,
                      uint64_t CapBytes) {
  auto Field = [](const std::string &T) {
    std::string F = T;
    if (!F.empty() && (F[0] == '=' || F[0] == '+' || F[0] == '-' || F[0] == '@' || F[0] == '\t' ||
                       F[0] == '\r') && F != "-")
      F = "'" + F;
    if (F.find_first_of(",\"\r\n") == std::string::npos)
      return F;
    std::string Q = "\"";
    for (char C : F)
      Q += C == '"' ? std::string("\"\"") : std::string(1, C);
    return Q + "\"";
  };
  const char *Heading = "client,hits,bytes,status_4xx,status_5xx,statuses,first,last\r\n";
  O << Heading;
  uint64_t Bytes = std::strlen(Heading);
  size_t Written = 0;
  for (const ClientFigures *C : Clients) {
    std::string Codes;
    for (const auto &P : C->TopStatuses(3))
      Codes += (Codes.empty() ? "" : " ") +
               (P.first == ClientFigures::NoStatus ? std::string("-") : std::to_string(P.first)) +
               ":" + std::to_string(P.second);
    const std::string Line = Field(C->Text) + ',' + std::to_string(C->Hits) + ',' +
                             std::to_string(C->Bytes) + ',' + std::to_string(C->Status4xx) + ',' +
                             std::to_string(C->Status5xx) + ',' + Codes + ',' +
                             IsoTime(C->FirstSeconds, C->FirstOffset) + ',' +
                             IsoTime(C->LastSeconds, C->LastOffset) + "\r\n";
    if (CapBytes && Bytes + Line.size() > CapBytes)
      break;
    O << Line;
    Bytes += Line.size();
    ++Written;
  }
  return Written;
}

} // namespace breakout
