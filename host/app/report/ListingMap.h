// ListingMap: the file in a report folder that says where each client's listing is, so that a
// reduce over shards can link its client index into every shard's parts without reading them.
#ifndef BREAKOUT_APP_LISTINGMAP_H
#define BREAKOUT_APP_LISTINGMAP_H

#include "report/ClientIndexWriter.h"
#include "report/DetailPartWriter.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace breakout {

/// The map's file name in the report folder.
constexpr const char *ListingMapName = "client-listings.map";

// The file, format 1. Lines end in "\n"; a FIELD is its length in bytes in decimal, ":", then
// exactly that many bytes, whatever they are (a client text may hold any byte, newlines and
// quotes too: nothing in it is escaped, the length says where it ends).
//
//   breakout client listings 1
//   folder FIELD               the detailed report's folder, relative to the report folder
//   first FIELD                the first part's href, relative to the report folder
//   figures LINES ACCESSES     what the run's figures (those of its whole state) count
//   client FIELD STATE FIELD FIELD     one per client of the client index that the page listed:
//                              its text as logged, drawn|cut|unchosen|overcap, the href of its
//                              listing relative to the report folder ("" for none), the note
//                              the client index shows beside it ("" for none)
//   end COUNT                  the number of client lines: a file cut short is seen
//
// Every href starts with the folder and "/"; the folder is one plain name (no "/", no leading
// ".", not "images").

/// One client line.
struct ListingEntry {
  std::string Client;
  ClientState State = ClientState::Drawn;
  ClientListing Listing;
};

/// What the file's head says.
struct ListingHead {
  std::string Folder, First;
  uint64_t Lines = 0, Accesses = 0;
};

/// Writes the head of a map to \p O.
void WriteListingHead(std::ostream &O, const ListingHead &Head);
/// Writes one client line to \p O.
void WriteListingEntry(std::ostream &O, std::string_view Client, ClientState State,
                       const ClientListing &Listing);
/// Writes the last line of a map of \p Count client lines to \p O.
void WriteListingEnd(std::ostream &O, uint64_t Count);

/// Reads a whole map from \p Bytes, calling \p Take for each client line in order (false from it
/// stops the read, with the error it set). False with \p Error ("record N: reason", without the
/// file's name) when the bytes are not such a map, are cut short, or name a folder or an href
/// that is not as above.
bool ReadListingMap(std::string_view Bytes, ListingHead &Head,
                    const std::function<bool(ListingEntry &&, std::string &)> &Take,
                    std::string &Error);

/// The listings of the shards of a reduce: each shard's map read in turn, every client's
/// listing kept under its text. Holds one entry per client (its text, href and note, packed in
/// blocks of memory of the object's own), never a listing itself.
class ShardListings {
public:
  /// What is kept of a shard besides its clients.
  struct Shard {
    std::string Dir;  ///< Its report folder, as given.
    ListingHead Head; ///< What its map says of it.
    size_t Clients = 0, NotLinked = 0, CutShort = 0;
  };

  /// Reads the map in report folder \p Dir. False with \p Error naming the file when it is
  /// missing or damaged, when its folder is that of a shard read before, or when it lists a
  /// client that a shard read before lists too (the logs were not split by client).
  bool Add(const std::string &Dir, std::string &Error);

  /// Room for \p Clients clients in all, so that the maps go in without growing the index.
  void Reserve(size_t Clients);

  /// The listing of client \p Text copied into \p L (its memory reused); false, \p L as it
  /// was, when no shard lists it. Safe on several threads at once.
  bool Find(std::string_view Text, ClientListing &L) const;
  const std::vector<Shard> &Shards() const { return Read; }
  size_t NotLinked() const;
  size_t CutShort() const;
  /// The most bytes of any client's href and note together.
  size_t LongestListing() const { return Longest; }

private:
  /// One client: its text, href and note one after another at Bytes.
  struct Kept {
    uint64_t Hash;
    const char *Bytes;
    uint32_t Text, Href, Note;
    uint32_t Shard; ///< Its shard in Read.
  };
  /// The client whose text is \p Text (of hash \p Hash), or null.
  const Kept *Lookup(std::string_view Text, uint64_t Hash) const;
  /// Copies \p Parts one after another into the blocks; returns where they begin.
  const char *Keep(std::initializer_list<std::string_view> Parts);
  void Index(size_t Slots);

  std::vector<Shard> Read;
  std::vector<Kept> Clients;
  std::vector<uint32_t> Slots; ///< Open addressing: 1 + a client's place in Clients, 0 for none.
  std::vector<std::unique_ptr<char[]>> Blocks;
  char *Free = nullptr; ///< The free end of the last block,
  size_t FreeBytes = 0; ///< and its size.
  size_t Longest = 0;
};

} // namespace breakout

#endif
