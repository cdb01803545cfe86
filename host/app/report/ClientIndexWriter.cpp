// ClientIndexWriter: the client index files and the script that sorts and filters their tables.
#include "report/ClientIndexWriter.h"

#include <algorithm>
#include <cstdio>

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

const char *SortFilterScript() {
  // Sorts on the numbers in data-v where a cell has one, else on the text; a second click on
  // the same heading reverses the order. Keys are read once per sort, not once per comparison.
  return "<script>\n"
         "(function () {\n"
         "  var tables = document.querySelectorAll('table.sortable');\n"
         "  Array.prototype.forEach.call(tables, function (t) {\n"
         "    var body = t.tBodies[0], heads = t.tHead.rows[0].cells;\n"
         "    Array.prototype.forEach.call(heads, function (h, i) {\n"
         "      h.addEventListener('click', function () {\n"
         "        var asc = h.getAttribute('aria-sort') !== 'ascending';\n"
         "        Array.prototype.forEach.call(heads, function (o) { "
         "o.removeAttribute('aria-sort'); });\n"
         "        h.setAttribute('aria-sort', asc ? 'ascending' : 'descending');\n"
         "        var rows = Array.prototype.map.call(body.rows, function (r) {\n"
         "          var c = r.cells[i], v = c.getAttribute('data-v');\n"
         "          return { r: r, k: v === null ? c.textContent.toLowerCase() : parseFloat(v) };\n"
         "        });\n"
         "        rows.sort(function (a, b) {\n"
         "          return (a.k < b.k ? -1 : a.k > b.k ? 1 : 0) * (asc ? 1 : -1);\n"
         "        });\n"
         "        var f = document.createDocumentFragment();\n"
         "        rows.forEach(function (x) { f.appendChild(x.r); });\n"
         "        body.appendChild(f);\n"
         "      });\n"
         "    });\n"
         "    var input = t.parentNode.querySelector('input.filter');\n"
         "    if (input) input.addEventListener('input', function () {\n"
         "      var q = input.value.toLowerCase();\n"
         "      Array.prototype.forEach.call(body.rows, function (r) {\n"
         "        r.hidden = q !== '' && r.textContent.toLowerCase().indexOf(q) < 0;\n"
         "      });\n"
         "    });\n"
         "  });\n"
         "})();\n"
         "</script>\n";
}

namespace {

std::string Files(const ClientIndexOptions &Opt, size_t N, size_t Count) {
  std::string Nav = "<nav><a href=\"" + Escaped(Opt.IndexHref) + "\">Index of the reports</a>";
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

/// The row of client \p C, ranked \p Rank (from 0).
std::string ClientRow(const ClientFigures &C, size_t Rank, const ClientIndexOptions &Opt) {
  const std::string Text = Escaped(C.Text);
  ClientListing L;
  if (Opt.Listing)
    L = Opt.Listing(C);
  std::string Row = "<tr><td class=\"n\">" + std::to_string(Rank + 1) +
                    "</td><td class=\"t\" title=\"" + Text + "\">";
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
  Row += "<td data-v=\"" + std::to_string(C.FirstSeconds) + "\">" +
         Escaped(LogTime(C.FirstSeconds, C.FirstOffset)) + "</td><td data-v=\"" +
         std::to_string(C.LastSeconds) + "\">" + Escaped(LogTime(C.LastSeconds, C.LastOffset)) +
         "</td></tr>\n";
  return Row;
}

/// The document of file \p N of \p Count around its rows, less the rows: what comes before them
/// and what after. \p Listed of \p Total clients are listed in all.
std::pair<std::string, std::string> ClientFrame(const ClientIndexOptions &Opt, size_t N,
                                                size_t Count, size_t From, size_t To,
                                                size_t Listed, size_t Total) {
  std::string Title = "Clients";
  if (Count > 1)
    Title += " " + Grouped(From + 1) + " to " + Grouped(To) + " of " + Grouped(Total);
  std::string Before = HostDocumentHead(Title) + HostPageHeader(Title, "", Files(Opt, N, Count));
  if (!Opt.Note.empty())
    Before += "<p class=\"note\">" + Escaped(Opt.Note) + "</p>\n";
  Before += "<div class=\"sorting\">\n<input class=\"filter\" type=\"search\" "
            "placeholder=\"Filter the rows\" aria-label=\"Filter the rows\">\n"
            "<table class=\"fig sortable\" id=\"clients\">\n<thead><tr><th class=\"n\">#</th>"
            "<th>Client</th><th class=\"n\">Hits</th><th class=\"n\">Bytes</th>"
            "<th class=\"n\">4xx</th><th class=\"n\">5xx</th><th>First access</th>"
            "<th>Last access</th></tr></thead>\n<tbody>\n";
  std::string After = "</tbody>\n</table>\n</div>\n";
  if (N == Count && Listed < Total)
    After += "<p class=\"note\">The client index stopped at its size cap of " +
             Grouped(Opt.CapBytes) + " bytes: the " + Grouped(Total - Listed) +
             (Total - Listed == 1 ? " client" : " clients") + " ranked below " + Grouped(Listed) +
             " are not listed.</p>\n";
  After += SortFilterScript() + Files(Opt, N, Count) + HostDocumentTail();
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

} // namespace breakout
