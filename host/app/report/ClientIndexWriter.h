// ClientIndexWriter: the client index: one row per client, ranked by hits, in files of 5,000 rows.
#ifndef BREAKOUT_APP_CLIENTINDEXWRITER_H
#define BREAKOUT_APP_CLIENTINDEXWRITER_H

#include "pages/HostFigures.h"
#include "report/HostHtml.h"

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace breakout {

/// Where a client's listing is, as the index links to it.
struct ClientListing {
  std::string Href; ///< Relative to the report folder; empty when the listing is not drawn.
  std::string
      Note; ///< Plain text after the client ("listing cut short at the size cap"), or empty.
};

/// What the client index is made of.
struct ClientIndexOptions {
  size_t RowsPerFile = 5000;
  std::string BaseName = "clients"; ///< "clients.html", "clients-2.html", ... in the report folder.
  std::string IndexHref = "index.html";
  /// The listing of a client; null: no client has one. Called from several threads at once.
  std::function<ClientListing(const ClientFigures &)> Listing;
  /// The same, written into \p L (given empty, and the same object row after row, so that its
  /// memory is reused); when set, it is called instead of Listing.
  std::function<void(const ClientFigures &, ClientListing &L)> ListingInto;
  std::string Note; ///< Plain text shown above each file's table (why some have no link), or empty.
  /// The most bytes that all files together may hold; 0 for no cap. The rows that would pass it
  /// are left out, from the first that does on, and the last file says so below its table.
  uint64_t CapBytes = 0;
  /// When set: at least the bytes of the href and the note of a client's listing together,
  /// known without looking the listing up. The rows' sizes are then measured only when the
  /// index could pass CapBytes by this bound (ClientRowBound), so that most often no row is
  /// made twice.
  std::function<uint64_t(const ClientFigures &)> ListingBound;
  /// The threads that make the rows; 0 for DefaultJobs(). The files are the same whatever it is.
  unsigned Threads = 0;
};

/// What the client index came to.
struct ClientIndexOutcome {
  size_t Files = 0;     ///< Files written.
  size_t Listed = 0;    ///< Clients listed: the first Listed by rank.
  uint64_t Bytes = 0;   ///< Bytes of all files.
  bool CapReached = false;
};

/// The file name of index file \p N (from 1): "clients.html", then "clients-2.html", ...
std::string ClientIndexFileName(const ClientIndexOptions &Opt, size_t N);
/// The file that holds the client ranked \p Rank (from 0).
inline size_t ClientIndexFileOf(const ClientIndexOptions &Opt, size_t Rank) {
  return Rank / Opt.RowsPerFile + 1;
}

/// Writes the client index of \p Clients (ranked, most hits first: HostFigures::ClientsByHits)
/// through \p Sink: at least one file, each a whole document of at most RowsPerFile rows with
/// links to every other file and to the index. Each row: rank, client (linked to its listing),
/// hits, bytes, shares of 4xx and 5xx responses, the three status codes the client was answered
/// most (linked to its listing too), first and last access. Every column sorts when
/// its heading is clicked and a typed text filters the rows, by a small script inside the page
/// (nothing is fetched, so the folder works when opened from disk); without the script the table
/// reads as it is, in rank order. Every client text is escaped. Within Opt.CapBytes: the rows
/// that fit are found first (each row's size measured, unless Opt.ListingBound shows that all
/// fit), and only the files that hold them are written. The files are made on Opt.Threads
/// threads, a few at a time, each whole in memory, and given to \p Sink in order on the calling
/// thread. Returns the number of files written, 0 with \p Error when one could not be;
/// \p Outcome, when given, receives what was written.
size_t WriteClientIndex(const std::vector<const ClientFigures *> &Clients,
                        const ClientIndexOptions &Opt, const ReportFileSink &Sink,
                        std::string &Error, ClientIndexOutcome *Outcome = nullptr);

/// The most bytes that the row of \p C in the client index can take when its listing's href and
/// note together are at most \p ListingBytes long.
uint64_t ClientRowBound(const ClientFigures &C, uint64_t ListingBytes);

/// clients.csv of \p Clients (ranked, as for WriteClientIndex): a heading line
/// "client,hits,bytes,status_4xx,status_5xx,statuses,first,last", then a line per client: its top three status codes as "404:3 200:1", its first and last access as
/// "2015-05-17 10:05:03 +0000" (at the offset logged). Fields are quoted as RFC 4180 says when
/// they hold a comma, a quote or a line end; a client text that a spreadsheet would take for a
/// formula (it starts with "=", "+", "-", "@", a tab or a carriage return) gets a "'" before it.
/// Lines end with CR LF. With \p CapBytes above 0 the lines stop before the first that would
/// pass that many bytes. The lines are made on \p Threads threads (0: DefaultJobs()) and written
/// in order. Returns the clients written; \p Bytes, when given, receives the bytes written.
size_t WriteClientCsv(std::ostream &O, const std::vector<const ClientFigures *> &Clients,
                      uint64_t CapBytes = 0, unsigned Threads = 0, uint64_t *Bytes = nullptr);

/// The share \p Part of \p Whole as a percentage text with one decimal ("12.5%"); "0%" for 0.
std::string Share(uint64_t Part, uint64_t Whole);

/// The key the client column sorts by, as text compared byte by byte: addresses before names,
/// IPv4 ("4" and the address in 8 hex digits, so by number) before IPv6 ("6" and the 16 bytes
/// in 32 hex digits, so group by group; "::" and a dotted tail written out), then names ("n" and
/// the name in lower case, so alphabetically whatever the case). A text that is not exactly an
/// address (a zone "%eth0", a port, leading zeros in IPv4) sorts as a name.
std::string ClientSortKey(std::string_view Client);

/// The inline script that sorts and filters a table of class "sortable" (its body rows; a cell's
/// data-v attribute, when present, is its number, else its data-k its text key, else its text)
/// by the text typed into an input of class "filter" before it. The headings become buttons
/// (aria-sort on the heading sorted by); the filter says how many rows match in the element of
/// class "count" after it and is kept in the address as "#q=TEXT", which it is read from on
/// opening and on coming back.
const char *SortFilterScript();

} // namespace breakout

#endif
