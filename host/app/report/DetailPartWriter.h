// DetailPartWriter: the detailed page's report as it is written, cut into parts of at most 1 MiB
// at places that the content chooses.
#ifndef BREAKOUT_APP_DETAILPARTWRITER_H
#define BREAKOUT_APP_DETAILPARTWRITER_H

#include "report/HostHtml.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace breakout {

/// What the parts are and where they go.
struct DetailPartOptions {
  std::string Folder = "DetailedBreakout0"; ///< The parts' folder, relative to the report folder.
  std::string Title; ///< What the page shows, in words: the parts' heading (plain text).
  std::string Name;  ///< The page's full name, shown small beside the heading; empty: none.
  size_t PartBytes = size_t(1) << 20; ///< The size a part file keeps to (see DetailPartWriter).
  /// A part ends at a place that the content chooses only once it holds this many of the page's
  /// bytes ...
  size_t MinPartBytes = size_t(16) << 10;
  /// ... and past that, such places come every SpreadBytes of the page's bytes on average.
  size_t SpreadBytes = size_t(64) << 10;
  /// The most bytes that all parts together may hold; 0 for no cap. Once the next client or row
  /// would pass it, the listing stops (see ClientState).
  uint64_t CapBytes = 0;
  /// Whether to draw the client whose key, escaped as the page writes it, is given; null draws
  /// every client. A client not drawn costs nothing in the parts.
  std::function<bool(std::string_view EscapedKey)> Draw;
  std::string IndexHref = "../index.html"; ///< Link from every part to the report's index.
  std::string ClientIndexHref;             ///< Link to the client index; empty for none.
  /// When not empty, each part's head holds <base href="BaseHref">, so that the page's relative
  /// links (its tree images, relative URLs of the log) resolve from there, as they do from a
  /// single report file in the report folder ("../" for parts one folder down). The links to the
  /// other parts are then written relative to that base too (FOLDER/part-NAME.html), and
  /// IndexHref and ClientIndexHref must be.
  std::string BaseHref;
  /// When set, each part goes here instead of to the ReportFileSink, as three pieces: the
  /// document is \p Before, \p Body (the page's bytes of the part) and \p After. The sink may
  /// take Body's memory by swapping it with another string, which the writer then goes on in, so
  /// the page's bytes are never copied again. False with \p Error when the part cannot be written.
  std::function<bool(const std::string &Name, std::string &&Before, std::string &Body,
                     std::string &&After, std::string &Error)>
      PieceSink;
  /// The page's bytes are cut on a thread of the writer's own: the thread that writes to the
  /// stream copies them into blocks of this many bytes and hands each full block over, so it
  /// never waits for the cutting (nor for the sinks, which are then called on that thread). 0
  /// cuts on the thread that writes, as each write comes. The parts are the same either way.
  size_t HandBytes = size_t(1) << 20;
};

/// What became of one client of the listing.
enum class ClientState {
  Drawn,     ///< Its whole listing is in the parts.
  Cut,       ///< Its listing begins in the parts but stops where the cap was reached.
  NotChosen, ///< Left out by DetailPartOptions::Draw.
  OverCap,   ///< Left out because the cap was reached before it.
};

/// Where one client's listing is.
struct ClientPlacement {
  std::string Key; ///< The key escaped, as the page writes it (its anchor's name).
  size_t Part = 0; ///< The part (from 1, in order) in which its listing begins; 0 when not drawn.
  ClientState State = ClientState::Drawn;
};

/// DetailPartWriter - an output stream for DetailedBreakout::OutputHTML that writes the page's
/// report as parts in a folder of their own, through a ReportFileSink. Each part is a whole HTML
/// document with links to the previous part, the next one and the index; it is PartBytes at most,
/// unless one row (or one heading) alone is larger. Holds one part in memory, never the report.
///
/// Where it cuts. A part ends where a client's listing begins or, inside a client's listing,
/// between two of its rows; a part that goes on with a client opens with that client's heading
/// again (its outline caption and separator rows, or its flat heading row), and the table that a
/// cut leaves open is closed. Those are the host's additions; between the markers PageBegin and
/// PageEnd each part holds the page's own bytes, and those of all parts joined are exactly what
/// OutputHTML wrote (when every client is drawn and no cap is reached).
///
/// Which of those places, chosen by the content as content-defined chunking does, so that new
/// accesses of a few clients change the parts that hold them and not every part after them:
///  - after a client, once the part holds MinPartBytes of the page's bytes, when the hash of the
///    client's key, as a fraction of 2^32, is below the client's bytes / SpreadBytes (so past the
///    minimum a cut comes every SpreadBytes on average, whatever the clients' sizes, and a client
///    of SpreadBytes or more always ends its part);
///  - after a row of a client whose listing holds SpreadBytes before that row's end, once the part
///    holds MinPartBytes, when the hash of the row's bytes is below its bytes / SpreadBytes;
///  - and wherever the next bytes would take the part past PartBytes: at the last client start in
///    the part, or, when the part holds one client only, after its last row that fits (when its
///    first row alone does not fit, after that row: the one case of a part over PartBytes).
/// A place depends on the bytes since the part began and on the client or row before it, so a
/// change moves the cuts after it only until the next place that both contents share.
///
/// Names. The first part is "part-0001.html" (index.html links to it); every other part is named
/// from where it begins: "part-HHHHHHHHHHHHHHHH.html", the hash of the key of the client that
/// begins it in 16 hex digits, or "part-HHHHHHHHHHHHHHHH-N.html" for the N-th part of a client
/// that goes on from the part before (a name that another part took already gets "-xN" besides).
/// So a part whose bytes stay keeps its name, and the links to it stay; the headings and links
/// of a part hold no part number.
///
/// How it finds the places. The page writes (flat listing, outline listing):
///   a client begins   "<TR><TD colspan=3><br><a name='"     "<table cellspacing=0 cellpadding=0
///   border=0>\n" its key           up to the next "'" after "<a name='" its heading ends  at the
///   first "</tr>"                   at the second "</tr>\n" a row ends        "</tr>\n" "</tr>\n"
///   a client ends     at "</table>\n" or the next client     after "</table>\n<p>\n"
/// Every text from the log reaches the page's HTML through HTMLEscape or HTMLLink, which write
/// "<" as "&lt;" and "'" as "&#39;"; dates are strftime texts of digits, letters, ":", "/" and
/// spaces. So no log text holds "<" or "'": each of these patterns starts with "<", every "<" in
/// the output is one of the page's own tags, and an escaped key ends at the first "'". The
/// patterns depend neither on row depths nor on any figure.
///
/// How it works. The thread that writes to the stream only copies the bytes into blocks (see
/// DetailPartOptions::HandBytes). A thread of the writer's own finds the row ends in each block
/// and hashes the rows that may be a place; a second one takes the blocks in order with those,
/// cuts the parts and hands them to the sinks. Finish waits for it; so does the destructor, which
/// drops what was not cut. A few blocks at most are in flight: the writing waits for the cutting
/// when it runs that far ahead. When no thread can be started, the writing thread cuts.
///
/// Not safe for concurrent use (but for that one thread of its own, which it keeps apart). A sink
/// failure sticks: the stream goes bad at the next write or flush after it is known (a flush
/// waits for the bytes written so far to be cut), and Finish reports it.
class DetailPartWriter : private std::streambuf {
public:
  DetailPartWriter(DetailPartOptions Options, ReportFileSink Sink);
  ~DetailPartWriter() override;
  DetailPartWriter(const DetailPartWriter &) = delete;
  DetailPartWriter &operator=(const DetailPartWriter &) = delete;

  /// The stream to hand to OutputHTML.
  std::ostream &Stream() { return Out; }
  /// Writes the last part. Call once, after OutputHTML. False with \p Error when a part could
  /// not be written.
  bool Finish(std::string &Error);

  /// The part files written so far.
  size_t NumParts() const { return Parts; }
  /// The name of the first part: "part-0001.html".
  static std::string FirstPartName();
  /// The file name of part \p N (from 1, up to NumParts()).
  const std::string &PartName(size_t N) const { return Names[N - 1]; }
  /// Whether \p Name is a part's name as the writer makes them (or as earlier versions did:
  /// "part-" and digits).
  static bool IsPartName(const std::string &Name);
  /// The link to client \p P's listing from the report folder: "FOLDER/part-NAME.html#KEY",
  /// the fragment encoded from \p RawKey (the key as logged); empty when it is not drawn.
  std::string LinkTo(const ClientPlacement &P, std::string_view RawKey) const;
  /// Every client in the page's order.
  const std::vector<ClientPlacement> &Clients() const { return Placements; }
  /// The client whose escaped key is \p EscapedKey, or null.
  const ClientPlacement *Find(std::string_view EscapedKey) const;
  /// Whether the cap stopped the listing.
  bool CapReached() const { return Capped; }
  /// Bytes of all part files, and of the largest one.
  uint64_t TotalBytes() const { return Total; }
  uint64_t LargestPart() const { return Largest; }

  /// The comments around the page's own bytes in each part.
  static constexpr const char *PageBegin = "<!-- page -->\n";
  static constexpr const char *PageEnd = "<!-- /page -->\n";

private:
  int_type overflow(int_type C) override;
  std::streamsize xsputn(const char *S, std::streamsize N) override;
  int sync() override;

  struct Handoff;
  struct HandoffEnd {
    void operator()(Handoff *H) const;
  };
  /// One row end found ahead of the cutting: its place in the page's bytes as written, and the
  /// hash of the row from the row end before it (From; NoRow when not hashed).
  struct IndexedRow {
    uint64_t End, From, Hash;
  };
  static constexpr uint64_t NoRow = UINT64_MAX;
  /// Starts the threads of the pipe (none when they cannot be had).
  void StartPipe();
  /// Waits for every byte written to be cut, then ends the threads; \p Abandon: what was not cut
  /// yet is dropped instead.
  void StopPipe(bool Abandon);
  /// Hands the block being filled on and makes room for the next one; false once the cutting
  /// has failed.
  bool HandOver();
  /// Hands on what is left and waits for every block to be cut; \p Stop: the blocks not yet
  /// cut are dropped, and the threads end.
  void Drain(bool Stop);
  /// The thread that finds the row ends of the blocks, in order, and hashes the rows that may
  /// need it (see IndexBlock in DetailPartPipe.cpp).
  void IndexLoop();
  /// A thread that hashes the rows found in a block (Handoff::Hash), whichever block is next.
  void HashLoop();
  /// The cutting thread: takes the blocks in order and cuts them (Take).
  void CutLoop();
  /// The cutting of \p N more of the page's bytes at \p S; false once a part failed.
  bool Take(const char *S, size_t N);
  /// Puts in RowEnds (and RowAt) the rows of Idx that end within Cur[\p From, \p Upto).
  void IndexedRowEnds(size_t From, size_t Upto);

  enum class Listing { Unknown, Flat, Outline };
  enum class CutKind { AtClient, AtRow };
  /// Finds the clients that begin in the bytes not yet searched and keeps the part within its
  /// size and the cap; \p Final: no more bytes will come.
  void Process(bool Final);
  /// Ends the part after the rows of the current client that end before \p Upto where the
  /// content says so (see the class comment). Returns the bytes cut off the front.
  size_t ScanRows(size_t Upto, bool Final);
  /// The hash of the bytes Cur[\p RowStart, \p E) of row \p K of RowEnds.
  uint64_t RowHash(size_t K, size_t RowStart, size_t E);
  /// Whether a unit of \p Bytes bytes whose hash is \p Hash, ending at \p C, ends the part
  /// (past the minimum).
  bool ChosenCut(uint64_t Hash, size_t Bytes, size_t C) const;
  /// The name of the part that begins with client \p Key (\p Continued: its N-th part), made
  /// unique among the names taken.
  std::string NameFor(const std::string &Key, size_t Continued);
  /// The next client start at or after \p From in Cur, or npos.
  size_t FindStart(size_t From) const;
  /// A client begins at \p S with key Cur[\p KeyStart, \p KeyEnd) and heading up to \p HeadEnd.
  /// Returns where it begins once the bytes before it are dealt with.
  size_t ClientBegins(size_t S, size_t KeyStart, size_t KeyEnd, size_t HeadEnd);
  /// Keeps Cur[0, \p Upto) within the cap and the part's size, cutting parts off its front; a
  /// client begins at \p Upto when \p AtStart. Returns the bytes cut off the front.
  size_t Fit(size_t Upto, bool AtStart, bool Final);
  /// The end of the last row of the current client that ends at or before \p Limit, after its
  /// heading and with more of its rows after it; npos when none. With \p Forward, the first such
  /// row end after \p Limit instead (before \p Upto).
  size_t RowEnd(size_t Limit, size_t Upto, bool Forward, bool Final) const;
  bool MoreRowsAfter(size_t E, bool Final) const;
  void StopAtCap(size_t Upto, bool Final);
  void Cut(size_t C, CutKind Kind);
  /// Erases the bytes of a client left out, from DropFrom up to \p P; returns the bytes erased.
  size_t EndDrop(size_t P);
  /// Writes the next part: its first \p Length bytes of Cur, closed by \p Close, and takes them
  /// off the front of Cur.
  void Emit(size_t Length, const std::string &Close, bool Last);
  /// The links of a part between \p Prev and \p Next (null: none).
  std::string Nav(const std::string *Prev, const std::string *Next) const;
  std::string Head(const std::string *Prev, const std::string *Next) const;
  std::string PartHref(const std::string &Name) const;

  DetailPartOptions Opt;
  ReportFileSink Sink;
  std::ostream Out;

  std::string Cur;  ///< The page's bytes of the part being filled.
  std::string Spare; ///< Memory the sink gave back, for what follows the next part (Emit).
  std::string Open; ///< What the host puts before them (continuing a table or a client).
  size_t Pos = 0;   ///< Cur before Pos has been searched for client starts.
  Listing Mode = Listing::Unknown;

  // The client whose bytes are being read.
  bool Active = false;
  bool Keep = false;
  size_t StartPos = 0;   ///< Where it begins in Cur; npos when in an earlier part.
  size_t HeadingEnd = 0; ///< Where its heading ends in Cur; 0 when in an earlier part.
  std::string Heading;   ///< Its heading, for a part that goes on with it.
  size_t Current = 0;    ///< Its entry in Placements.
  size_t DropFrom = std::string::npos; ///< Bytes from here on are left out.
  uint64_t ClientAt = 0; ///< Where it begins in the page's bytes kept (Front + its place).
  size_t Continued = 1;  ///< The parts it has been in so far.
  size_t RowScan = 0;    ///< Its rows that end before this in Cur have been looked at ...
  size_t RowFrom = 0;    ///< ... and the next begins here.
  std::string NextKey;   ///< The key of the client about to begin (while it is placed).
  /// While ScanRows goes: the ends of the rows it found (Front and the place in Cur), and the
  /// hashes of rows HashedFrom to HashedTo, the first of them from RowHashStart on.
  std::vector<uint64_t> RowEnds;
  uint64_t RowHashes[64];
  size_t HashedFrom = 0, HashedTo = 0;
  uint64_t RowHashStart = 0;
  uint64_t Front = 0;    ///< The page's bytes kept before Cur, in parts written.

  size_t LastClient = 0;          ///< The last client start in Cur after 0; 0 for none.
  size_t LastClientAt = SIZE_MAX; ///< The Placements entry of the client at LastClient.

  bool Capped = false;
  std::string CapClose; ///< What closes the last part after a stop at the cap.
  size_t Parts = 0;
  uint64_t Total = 0, Largest = 0;
  size_t Frame = 0;
  bool Failed = false;
  std::string Err;

  std::vector<ClientPlacement> Placements;
  std::unordered_map<std::string, size_t> ByKey;
  std::vector<std::string> Names; ///< Of the parts written and the one being filled.
  std::unordered_set<std::string> Taken;

  /// The page's bytes left out of Cur in its middle (clients not drawn, the rest after the cap):
  /// Front + Erased + a place in Cur is its place in the bytes as written, for places after the
  /// last bytes left out.
  uint64_t Erased = 0;
  /// The rows found ahead, from IdxHead on, in order; and for each of RowEnds, its entry here.
  std::vector<IndexedRow> Idx;
  size_t IdxHead = 0;
  std::vector<size_t> RowAt;

  /// The blocks between the writing thread and the cutting one; null when the writing thread
  /// cuts. Every member above, but Out and its put area, belongs to the cutting thread while it
  /// runs.
  std::unique_ptr<Handoff, HandoffEnd> Pipe;
};

} // namespace breakout

#endif
