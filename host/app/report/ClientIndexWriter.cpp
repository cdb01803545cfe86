// ClientIndexWriter: the client index files and the script that sorts and filters their tables.
#include "report/ClientIndexWriter.h"

#include "pages/PageWorkers.h"
#include "report/RowText.h"
#include "report/WorkInOrder.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace breakout {

std::string ClientIndexFileName(const ClientIndexOptions &Opt, size_t N) {
  return N <= 1 ? Opt.BaseName + ".html" : Opt.BaseName + "-" + std::to_string(N) + ".html";
}

std::string Share(uint64_t Part, uint64_t Whole) {
  std::string S;
  PutShare(S, Part, Whole);
  return S;
}

namespace {

/// Appends the key of ClientSortKey(\p Client) to \p Out, escaped when \p Escape.
void PutSortKey(std::string &Out, std::string_view Client, bool Escape) {
  static const char Hex[] = "0123456789abcdef";
  char Buf[64];
  unsigned char Bytes[16];
  if (Client.size() < sizeof Buf && Client.find('\0') == std::string_view::npos) {
    std::memcpy(Buf, Client.data(), Client.size());
    Buf[Client.size()] = '\0';
    const bool V4 = inet_pton(AF_INET, Buf, Bytes) == 1;
    if (V4 || (Client.find(':') != std::string_view::npos && inet_pton(AF_INET6, Buf, Bytes) == 1)) {
      Out += V4 ? '4' : '6';
      for (int K = 0; K < (V4 ? 4 : 16); ++K) {
        Out += Hex[Bytes[K] >> 4];
        Out += Hex[Bytes[K] & 15];
      }
      return;
    }
  }
  Out += 'n';
  for (char C : Client) {
    const char Low = C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C;
    if (Escape)
      PutEscaped(Out, std::string_view(&Low, 1));
    else
      Out += Low;
  }
}

} // namespace

std::string ClientSortKey(std::string_view Client) {
  std::string Key;
  Key.reserve(Client.size() + 1);
  PutSortKey(Key, Client, false);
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

/// The three status codes \p C was answered most, most first (the lower code first on a tie),
/// into \p Top; returns how many there are (up to 3). As C.TopStatuses(3), without its vector.
int TopThree(const ClientFigures &C, std::pair<int, uint64_t> (&Top)[3]) {
  int N = 0;
  auto Before = [](const std::pair<int, uint64_t> &A, const std::pair<int, uint64_t> &B) {
    return A.second != B.second ? A.second > B.second : A.first < B.first;
  };
  C.ForEachStatus([&](int Code, uint64_t Count) {
    const std::pair<int, uint64_t> P(Code, Count);
    if (N < 3)
      Top[N++] = P;
    else if (Before(P, Top[2]))
      Top[2] = P;
    else
      return;
    for (int K = N - 1; K > 0 && Before(Top[K], Top[K - 1]); --K)
      std::swap(Top[K], Top[K - 1]);
  });
  return N;
}

/// Appends the code \p Code as the index and clients.csv write it: "-" for a status that was no
/// number.
void PutCode(std::string &Out, int Code) {
  if (Code == ClientFigures::NoStatus)
    Out += '-';
  else
    PutNumber(Out, uint64_t(Code));
}

/// Appends the cell of the three status codes \p C was answered most, linked to \p Href when
/// there is one: "404 ×120, 200 ×3"; after them "(12 of 30 hits)" when figures from a state of
/// the layout without codes leave some hits uncounted, or only "none counted".
void PutStatusCell(std::string &Out, const ClientFigures &C, const std::string &Href) {
  std::pair<int, uint64_t> Top[3];
  const int N = TopThree(C, Top);
  if (N == 0) {
    Out += "<td class=\"s\"><span class=\"note\">none counted</span></td>";
    return;
  }
  Out += "<td class=\"s\">";
  if (!Href.empty()) {
    Out += "<a href=\"";
    PutEscaped(Out, Href);
    Out += "\">";
  }
  for (int K = 0; K < N; ++K) {
    if (K)
      Out += ", ";
    PutCode(Out, Top[K].first);
    Out += "&nbsp;\xC3\x97"; // a no-break space and a multiplication sign
    PutGrouped(Out, Top[K].second);
  }
  if (!Href.empty())
    Out += "</a>";
  const uint64_t Counted = C.StatusCounted();
  if (Counted < C.Hits) {
    Out += " <span class=\"note\">(";
    PutGrouped(Out, Counted);
    Out += " of ";
    PutGrouped(Out, C.Hits);
    Out += " hits)</span>";
  }
  Out += "</td>";
}

/// The rows of a table body: a browser lays out only the bodies in view.
constexpr size_t RowsPerBody = 100;

/// Appends the row of client \p C, ranked \p Rank (from 0), whose listing is \p L, opening a new
/// body where one begins.
void PutRow(std::string &Out, const ClientFigures &C, size_t Rank, const ClientListing &L,
            const ClientIndexOptions &Opt) {
  // A new body every RowsPerBody rows of a file (the file's first row is in the frame's body).
  const size_t InFile = Rank % Opt.RowsPerFile;
  if (InFile && InFile % RowsPerBody == 0)
    Out += "</tbody>\n<tbody>\n";
  Out += "<tr><td class=\"n\">";
  PutGrouped(Out, Rank + 1);
  Out += "</td><td class=\"t\" title=\"";
  PutEscaped(Out, C.Text);
  Out += "\" data-k=\"";
  PutSortKey(Out, C.Text, true);
  Out += "\">";
  if (!L.Href.empty()) {
    Out += "<a href=\"";
    PutEscaped(Out, L.Href);
    Out += "\">";
    PutEscaped(Out, C.Text);
    Out += "</a>";
  } else {
    PutEscaped(Out, C.Text);
  }
  if (!L.Note.empty()) {
    Out += " <span class=\"note\">(";
    PutEscaped(Out, L.Note);
    Out += ")</span>";
  }
  Out += "</td><td class=\"n\" data-v=\"";
  PutNumber(Out, C.Hits);
  Out += "\">";
  PutGrouped(Out, C.Hits);
  Out += "</td><td class=\"n\" data-v=\"";
  PutNumber(Out, C.Bytes);
  Out += "\">";
  PutGrouped(Out, C.Bytes);
  Out += "</td>";
  for (uint64_t Part : {C.Status4xx, C.Status5xx}) {
    Out += "<td class=\"n\" data-v=\"";
    PutRatio(Out, Part, C.Hits);
    Out += "\">";
    PutShare(Out, Part, C.Hits);
    Out += "</td>";
  }
  PutStatusCell(Out, C, L.Href);
  Out += "<td data-v=\"";
  PutSigned(Out, C.FirstSeconds);
  Out += "\">";
  PutIsoTime(Out, C.FirstSeconds, C.FirstOffset);
  Out += "</td><td data-v=\"";
  PutSigned(Out, C.LastSeconds);
  Out += "\">";
  PutIsoTime(Out, C.LastSeconds, C.LastOffset);
  Out += "</td></tr>\n";
}

/// The most bytes of PutRow's output but for the texts in it: every literal, a new body's tags
/// and the longest numbers and times it can write (each number at most 26 bytes grouped, a
/// share at most 28, a time at most 40), generously rounded up.
constexpr uint64_t RowFrameBytes = 1024;

/// Appends the rows of clients From to To - 1 (by rank) of \p Clients to \p Out, telling
/// \p Row(Rank, Bytes) the size of each (which may empty \p Out).
template <typename RowFn>
void MakeRows(const std::vector<const ClientFigures *> &Clients, size_t From, size_t To,
              const ClientIndexOptions &Opt, std::string &Out, RowFn Row) {
  ClientListing L;
  for (size_t R = From; R < To; ++R) {
    const ClientFigures &C = *Clients[R];
    L.Href.clear();
    L.Note.clear();
    if (Opt.ListingInto)
      Opt.ListingInto(C, L);
    else if (Opt.Listing)
      L = Opt.Listing(C);
    const size_t Before = Out.size();
    PutRow(Out, C, R, L, Opt);
    Row(R, Out.size() - Before);
  }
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

/// The threads of \p Asked (0: DefaultJobs()).
unsigned ThreadsOf(unsigned Asked) { return Asked ? Asked : DefaultJobs(); }

/// Whether the rows of all \p Clients, each at its ClientRowBound, and \p Files frames of
/// \p FrameBytes stay within Opt.CapBytes: then no row needs measuring.
bool BoundWithinCap(const std::vector<const ClientFigures *> &Clients,
                    const ClientIndexOptions &Opt, uint64_t Files, uint64_t FrameBytes) {
  constexpr size_t PerPiece = 8192;
  uint64_t Sum = Files * FrameBytes;
  WorkInOrder<uint64_t>(
      (Clients.size() + PerPiece - 1) / PerPiece, ThreadsOf(Opt.Threads),
      [&](size_t K, uint64_t &Bytes) {
        Bytes = 0;
        for (size_t I = K * PerPiece; I < Clients.size() && I < (K + 1) * PerPiece; ++I)
          Bytes += ClientRowBound(*Clients[I], Opt.ListingBound(*Clients[I]));
      },
      [&](size_t, uint64_t &Bytes) {
        Sum += Bytes;
        return Sum <= Opt.CapBytes;
      });
  return Sum <= Opt.CapBytes;
}

/// How many of \p Clients, by rank, the files can list within Opt.CapBytes (all without a cap).
/// The rows' sizes are measured on Opt.Threads threads, a file's rows at a time.
size_t ClientsWithinCap(const std::vector<const ClientFigures *> &Clients,
                        const ClientIndexOptions &Opt) {
  if (!Opt.CapBytes)
    return Clients.size();
  // Every file's frame as large as any can be: the most files, the longest labels, the note.
  const size_t PerFile = Opt.RowsPerFile, Most = Clients.empty() ? 1 : (Clients.size() + PerFile - 1) / PerFile;
  const auto Frame = ClientFrame(Opt, Most, Most, Clients.size(), Clients.size(), 0,
                                 Clients.size() + 1);
  const uint64_t FrameBytes = Frame.first.size() + Frame.second.size();
  if (Opt.ListingBound && BoundWithinCap(Clients, Opt, Most, FrameBytes))
    return Clients.size();
  // Each file's rows in turn: the rows' sizes, then whether the cap falls among them.
  struct Sizes {
    std::string Scratch;
    std::vector<uint64_t> Row;
  };
  uint64_t Rows = 0;
  size_t Listed = Clients.size();
  WorkInOrder<Sizes>(
      Most, ThreadsOf(Opt.Threads),
      [&](size_t N, Sizes &S) {
        S.Row.clear();
        const size_t From = N * PerFile, To = std::min(Clients.size(), From + PerFile);
        MakeRows(Clients, From, To, Opt, S.Scratch, [&S](size_t, size_t Bytes) {
          S.Row.push_back(Bytes);
          S.Scratch.clear();
        });
      },
      [&](size_t N, Sizes &S) {
        for (size_t K = 0; K < S.Row.size(); ++K) {
          const size_t R = N * PerFile + K;
          Rows += S.Row[K];
          if (Rows + (R / PerFile + 1) * FrameBytes > Opt.CapBytes) {
            Listed = R;
            return false;
          }
        }
        return true;
      });
  return Listed;
}

} // namespace

uint64_t ClientRowBound(const ClientFigures &C, uint64_t ListingBytes) {
  // The text three times escaped (the title, the link and the sort key), each byte at most 6;
  // the href twice and the note once, escaped.
  const uint64_t Text = C.Text.size();
  return RowFrameBytes + 18 * Text + 12 * ListingBytes;
}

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
  // Each file whole in memory (a few MB), a few at a time, made on the threads; written here.
  const bool Written = WorkInOrder<std::string>(
      Count, ThreadsOf(O.Threads),
      [&](size_t K, std::string &Text) {
        const size_t N = K + 1, From = K * PerFile, To = std::min(Listed, From + PerFile);
        const auto Frame = ClientFrame(O, N, Count, From, To, Listed, Clients.size());
        Text.clear();
        Text += Frame.first;
        MakeRows(Clients, From, To, O, Text, [](size_t, size_t) {});
        Text += Frame.second;
      },
      [&](size_t K, std::string &Text) {
        auto Write = [&](std::ostream &S) {
          S.write(Text.data(), std::streamsize(Text.size()));
          Done.Bytes += Text.size();
        };
        if (!Sink(ClientIndexFileName(O, K + 1), Write, Error))
          return false;
        Done.Files = K + 1;
        return true;
      });
  if (!Written)
    return 0;
  if (Outcome)
    *Outcome = Done;
  return Count;
}

namespace {

/// Appends \p T as a field of clients.csv: quoted when it holds a comma, a quote or a line end,
/// with a "'" before a text that a spreadsheet would take for a formula.
void PutCsvField(std::string &Out, const std::string &T) {
  const bool Formula = !T.empty() &&
                       (T[0] == '=' || T[0] == '+' || T[0] == '-' || T[0] == '@' ||
                        T[0] == '\t' || T[0] == '\r') &&
                       T != "-";
  if (T.find_first_of(",\"\r\n") == std::string::npos) {
    if (Formula)
      Out += '\'';
    Out += T;
    return;
  }
  Out += '"';
  if (Formula)
    Out += '\'';
  for (char C : T) {
    if (C == '"')
      Out += '"';
    Out += C;
  }
  Out += '"';
}

/// Appends the line of client \p C to clients.csv's text \p Out.
void PutCsvLine(std::string &Out, const ClientFigures &C) {
  PutCsvField(Out, C.Text);
  for (uint64_t N : {C.Hits, C.Bytes, C.Status4xx, C.Status5xx}) {
    Out += ',';
    PutNumber(Out, N);
  }
  Out += ',';
  std::pair<int, uint64_t> Top[3];
  const int N = TopThree(C, Top);
  for (int K = 0; K < N; ++K) {
    if (K)
      Out += ' ';
    PutCode(Out, Top[K].first);
    Out += ':';
    PutNumber(Out, Top[K].second);
  }
  Out += ',';
  PutIsoTime(Out, C.FirstSeconds, C.FirstOffset);
  Out += ',';
  PutIsoTime(Out, C.LastSeconds, C.LastOffset);
  Out += "\r\n";
}

/// The lines of clients.csv made at a time.
constexpr size_t CsvLinesPerPiece = 4096;

} // namespace

size_t WriteClientCsv(std::ostream &O, const std::vector<const ClientFigures *> &Clients,
                      uint64_t CapBytes, unsigned Threads, uint64_t *BytesOut) {
  const char *Heading = "client,hits,bytes,status_4xx,status_5xx,statuses,first,last\r\n";
  O << Heading;
  uint64_t Bytes = std::strlen(Heading);
  size_t Written = 0;
  struct Lines {
    std::string Text;
    std::vector<size_t> Ends; ///< Where each line ends in Text.
  };
  const size_t Pieces = (Clients.size() + CsvLinesPerPiece - 1) / CsvLinesPerPiece;
  WorkInOrder<Lines>(
      Pieces, ThreadsOf(Threads),
      [&](size_t K, Lines &L) {
        L.Text.clear();
        L.Ends.clear();
        const size_t From = K * CsvLinesPerPiece;
        const size_t To = std::min(Clients.size(), From + CsvLinesPerPiece);
        for (size_t I = From; I < To; ++I) {
          PutCsvLine(L.Text, *Clients[I]);
          L.Ends.push_back(L.Text.size());
        }
      },
      [&](size_t, Lines &L) {
        // The lines that fit within the cap, up to the first that does not.
        size_t Fit = L.Ends.size();
        if (CapBytes && Bytes + L.Text.size() > CapBytes)
          for (Fit = 0; Fit < L.Ends.size() && Bytes + L.Ends[Fit] <= CapBytes; ++Fit) {
          }
        const size_t End = Fit ? L.Ends[Fit - 1] : 0;
        O.write(L.Text.data(), std::streamsize(End));
        Bytes += End;
        Written += Fit;
        return Fit == L.Ends.size();
      });
  if (BytesOut)
    *BytesOut = Bytes;
  return Written;
}

} // namespace breakout
