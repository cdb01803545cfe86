// ListingMap: writing and reading the map of clients to their listings (format in ListingMap.h).
#include "report/ListingMap.h"

#include "state/StateFormat.h"

#include "TextHash.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace breakout {

namespace {

// Writes a map of client listings as length-prefixed text, parses it back with full checks, and
// merges the maps of several shards into one lookup table. ReadListingMap drives MapParser over
// the bytes and hands each entry to a callback. ShardListings::Add supplies that callback: it
// packs the entry's bytes into memory blocks, appends a record to Clients and enters its place in
// the hash table Slots. Find then goes through Lookup to that record and cuts the href and note
// out of the packed bytes. A writer must put out the head, then the entries, then the end with
// their count, as the parser accepts no other order.
const char *const MapMagic = "breakout client listings 1\n";

void Field(std::ostream &O, std::string_view Bytes) {
  O << Bytes.size() << ':';
  O.write(Bytes.data(), std::streamsize(Bytes.size()));
}

const char *StateWord(ClientState S) {
  switch (S) {
  case ClientState::Drawn:
    return "drawn";
  case ClientState::Cut:
    return "cut";
  case ClientState::NotChosen:
    return "unchosen";
  case ClientState::OverCap:
    return "overcap";
  }
  return "drawn";
}

/// Reads the map's bytes front to back; every failure says where.
class MapParser {
public:
  explicit MapParser(std::string_view Bytes) : B(Bytes) {}

  bool done() const { return P == B.size(); }
  /// Consumes \p Text exactly.
  bool literal(std::string_view Text) {
    // P never passes the end of B, so substr cannot throw; near the end it gives a shorter piece,
    // which compares unequal. P stays put on a mismatch, which lets ReadListingMap try "end " and
    // then "client " at the same place.
    if (B.substr(P, Text.size()) != Text)
      return false;
    P += Text.size();
    return true;
  }
  /// A decimal number of at most 19 digits.
  bool number(uint64_t &V) {
    size_t Digits = 0;
    V = 0;
    // The largest 19-digit number, 9999999999999999999, fits in 64 bits, so V cannot overflow.
    while (P < B.size() && B[P] >= '0' && B[P] <= '9' && Digits < 19) {
      V = V * 10 + uint64_t(B[P++] - '0');
      ++Digits;
    }
    // A 20th digit makes the whole number fail instead of being left for the next read.
    return Digits > 0 && (P == B.size() || B[P] < '0' || B[P] > '9');
  }
  /// LENGTH ":" BYTES, the length checked against what is left.
  bool field(std::string &Out) {
    uint64_t N;
    // Compares N with the bytes left instead of adding it to P, since a huge N could wrap the sum
    // around and pass.
    if (!number(N) || !literal(":") || N > B.size() - P)
      return false;
    Out.assign(B.data() + P, size_t(N));
    P += size_t(N);
    return true;
  }
  bool word(std::string &Out) {
    const size_t S = P;
    while (P < B.size() && B[P] >= 'a' && B[P] <= 'z')
      ++P;
    Out.assign(B.data() + S, P - S);
    return P > S;
  }

private:
  std::string_view B;
  size_t P = 0;
};

// Compares against StateWord, so the words read and the words written cannot drift apart.
bool ParseState(const std::string &W, ClientState &S) {
  for (ClientState C :
       {ClientState::Drawn, ClientState::Cut, ClientState::NotChosen, ClientState::OverCap})
    if (W == StateWord(C))
      return S = C, true;
  return false;
}

/// Whether \p Folder is one plain name that a report folder may hold as the detailed folder.
bool PlainFolder(const std::string &Folder) {
  // Refusing a leading dot also rules out "." and "..", which would lead out of a folder of the
  // report's own.
  return !Folder.empty() && Folder[0] != '.' && Folder != "images" &&
         Folder.find('/') == std::string::npos && Folder.find('\0') == std::string::npos;
}

/// Whether \p Href points into \p Folder ("" too: no listing).
bool IntoFolder(const std::string &Href, const std::string &Folder) {
  // With folder "D0", "D0/a" passes, while "D0/" names nothing inside and "D01/a" lacks the slash
  // at index 2. The size test comes first and keeps that index in range.
  return Href.empty() || (Href.size() > Folder.size() + 1 && Href.compare(0, Folder.size(), Folder) == 0 &&
                          Href[Folder.size()] == '/');
}

} // namespace

void WriteListingHead(std::ostream &O, const ListingHead &Head) {
  O << MapMagic << "folder ";
  Field(O, Head.Folder);
  O << "\nfirst ";
  Field(O, Head.First);
  O << "\nfigures " << Head.Lines << ' ' << Head.Accesses << '\n';
}

void WriteListingEntry(std::ostream &O, std::string_view Client, ClientState State,
                       const ClientListing &Listing) {
  O << "client ";
  Field(O, Client);
  O << ' ' << StateWord(State) << ' ';
  Field(O, Listing.Href);
  O << ' ';
  Field(O, Listing.Note);
  O << '\n';
}

void WriteListingEnd(std::ostream &O, uint64_t Count) { O << "end " << Count << '\n'; }

// Entries reach Take as they are parsed, before the end line is checked, so a false result can
// follow calls that already succeeded. Head is likewise filled field by field.
bool ReadListingMap(std::string_view Bytes, ListingHead &Head,
                    const std::function<bool(ListingEntry &&, std::string &)> &Take,
                    std::string &Error) {
  MapParser In(Bytes);
  if (!In.literal(MapMagic))
    return Error = "not a map of client listings of this program's", false;
  // Counts records, not text lines, because a client's text may itself hold newlines. The folder
  // is record 1 and the first client line is record 4.
  uint64_t Record = 1;
  auto Bad = [&](const char *Why) {
    Error = "record " + std::to_string(Record) + ": " + Why;
    return false;
  };
  if (!In.literal("folder ") || !In.field(Head.Folder) || !In.literal("\n"))
    return Bad("no folder");
  ++Record;
  if (!In.literal("first ") || !In.field(Head.First) || !In.literal("\n"))
    return Bad("no first part");
  ++Record;
  if (!In.literal("figures ") || !In.number(Head.Lines) || !In.literal(" ") ||
      !In.number(Head.Accesses) || !In.literal("\n"))
    return Bad("no figures");
  // Must come before the href checks, which all use this folder as their prefix.
  if (!PlainFolder(Head.Folder))
    return Error = "the folder " + stateformat::printable(Head.Folder) +
                   " is not one plain name in the report folder",
           false;
  if (!IntoFolder(Head.First, Head.Folder))
    return Error = "the first part is not in the folder " + stateformat::printable(Head.Folder),
           false;
  uint64_t Count = 0;
  for (;;) {
    ++Record;
    if (In.done())
      return Bad("cut short: no end");
    if (In.literal("end ")) {
      uint64_t Said;
      // Bytes after the end line make the map invalid too.
      if (!In.number(Said) || !In.literal("\n") || !In.done())
        return Bad("a damaged end");
      if (Said != Count)
        return Bad("the end counts other clients than the file holds");
      return true;
    }
    ListingEntry E;
    std::string W;
    if (!In.literal("client ") || !In.field(E.Client) || !In.literal(" ") || !In.word(W) ||
        !ParseState(W, E.State) || !In.literal(" ") || !In.field(E.Listing.Href) ||
        !In.literal(" ") || !In.field(E.Listing.Note) || !In.literal("\n"))
      return Bad("a damaged client line");
    if (!IntoFolder(E.Listing.Href, Head.Folder))
      return Bad("a listing outside the folder");
    // Drawn and cut clients must have an href, the other two states must have none.
    if ((E.State == ClientState::Drawn || E.State == ClientState::Cut) != !E.Listing.Href.empty())
      return Bad("a listing that does not match its client's state");
    ++Count;
    if (!Take(std::move(E), Error))
      return false;
  }
}

bool ShardListings::Add(const std::string &Dir, std::string &Error) {
  const std::string Path = Dir + "/" + ListingMapName;
  std::ifstream F(Path, std::ios::binary);
  if (!F)
    return Error = Path + ": cannot open: " + std::strerror(errno) +
                   " (a run with --shard K writes it: name the report folder of the shard's run "
                   "that made the state)",
           false;
  // One shard's map at a time is held whole: a few tens of bytes a client.
  std::string Text;
  F.seekg(0, std::ios::end);
  const std::streamoff Size = F.tellg();
  F.seekg(0, std::ios::beg);
  if (Size < 0)
    return Error = Path + ": cannot be read: " + std::strerror(errno), false;
  Text.resize(size_t(Size));
  if (!F.read(&Text[0], Size))
    return Error = Path + ": cannot be read: " + std::strerror(errno), false;
  Shard S;
  S.Dir = Dir;
  // The place this shard will take in Read once its map is accepted. Entries store it ahead of
  // time, so a match carrying this same number means a repeat within one map.
  const size_t Index = Read.size();
  auto Take = [&](ListingEntry &&E, std::string &Why) {
    const uint64_t Hash = HashTextBytes(E.Client.data(), E.Client.size());
    if (const Kept *Got = Lookup(E.Client, Hash)) {
      if (Got->Shard == Index)
        return Why = "client " + stateformat::printable(E.Client) + " is listed twice", false;
      Why = "client " + stateformat::printable(E.Client) + " is listed in " +
            Read[Got->Shard].Dir + " too: the shards' logs were not split by "
            "client (breakout split --by-client); make the reports with a merge without --reports";
      return false;
    }
    const std::string &Href = E.Listing.Href, &Note = E.Listing.Note;
    // Lengths are kept in 32 bits, and a slot holds a client's place plus 1, so both are bounded
    // before the casts below.
    if (E.Client.size() >= UINT32_MAX || Href.size() >= UINT32_MAX || Note.size() >= UINT32_MAX ||
        Clients.size() >= UINT32_MAX - 1)
      return Why = "more than this program can hold", false;
    // Keeps at least half the slots empty, so that probing stays short and always meets an empty
    // slot. With 64 slots, the 33rd client doubles them to 128.
    if (2 * (Clients.size() + 1) > Slots.size())
      this->Index(std::max<size_t>(64, 2 * Slots.size()));
    Clients.push_back({Hash, Keep({E.Client, Href, Note}), uint32_t(E.Client.size()),
                       uint32_t(Href.size()), uint32_t(Note.size()), uint32_t(Index)});
    // No texts are compared here: Lookup has just shown the client to be new, so the first empty
    // slot will do.
    for (size_t Mask = Slots.size() - 1, I = Hash & Mask;; I = (I + 1) & Mask)
      if (!Slots[I]) {
        Slots[I] = uint32_t(Clients.size());
        break;
      }
    Longest = std::max(Longest, Href.size() + Note.size());
    ++S.Clients;
    S.NotLinked += Href.empty();
    S.CutShort += E.State == ClientState::Cut;
    return true;
  };
  if (!ReadListingMap(Text, S.Head, Take, Error))
    return Error = Path + ": " + Error, false;
  for (const Shard &Other : Read)
    if (Other.Head.Folder == S.Head.Folder)
      return Error = Path + ": its detailed report is in " + S.Head.Folder + ", as is " +
                     Other.Dir + "'s: run each shard with a --shard K of its own so that their "
                     "folders can stand side by side",
             false;
  Read.push_back(std::move(S));
  return true;
}

void ShardListings::Reserve(size_t Count) {
  Clients.reserve(Count);
  // Slot counts stay powers of two because probing uses size - 1 as a bit mask. A Count of 100
  // gives 256 slots, the first power that holds 200.
  size_t N = 64;
  while (N < 2 * Count)
    N *= 2;
  if (N > Slots.size())
    Index(N);
}

// Rebuilds the table from the stored hashes without reading any text. N must be a power of two
// larger than the number of clients, or the probe would not end.
void ShardListings::Index(size_t N) {
  Slots.assign(N, 0);
  for (size_t K = 0; K < Clients.size(); ++K)
    for (size_t Mask = N - 1, I = Clients[K].Hash & Mask;; I = (I + 1) & Mask)
      if (!Slots[I]) {
        Slots[I] = uint32_t(K + 1);
        break;
      }
}

const char *ShardListings::Keep(std::initializer_list<std::string_view> Parts) {
  size_t Need = 0;
  for (std::string_view P : Parts)
    Need += P.size();
  // A new block leaves the rest of the old one unused, so that the parts stay contiguous. Blocks
  // are never moved or resized, which keeps the pointers in Clients valid as more are added.
  if (Need > FreeBytes) {
    const size_t Size = std::max(size_t(1) << 20, Need);
    Blocks.emplace_back(new char[Size]);
    Free = Blocks.back().get();
    FreeBytes = Size;
  }
  char *At = Free;
  for (std::string_view Part : Parts) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!Part.empty())
      std::memcpy(Free, Part.data(), Part.size());
    Free += Part.size();
  }
  FreeBytes -= Need;
  return At;
}

const ShardListings::Kept *ShardListings::Lookup(std::string_view Text, uint64_t Hash) const {
  // Without slots the mask would wrap to all ones and index outside the table.
  if (Slots.empty())
    return nullptr;
  // Clients are never removed, so an empty slot proves that the text is absent.
  for (size_t Mask = Slots.size() - 1, I = Hash & Mask; Slots[I]; I = (I + 1) & Mask) {
    const Kept &K = Clients[Slots[I] - 1];
    if (K.Hash == Hash && K.Text == Text.size() &&
        std::memcmp(K.Bytes, Text.data(), Text.size()) == 0)
      return &K;
  }
  return nullptr;
}

bool ShardListings::Find(std::string_view Text, ClientListing &L) const {
  const Kept *K = Lookup(Text, HashTextBytes(Text.data(), Text.size()));
  if (!K)
    return false;
  // The lengths give the offsets: for a text of 5 bytes and an href of 20, the href starts at byte
  // 5 and the note at byte 25.
  L.Href.assign(K->Bytes + K->Text, K->Href);
  L.Note.assign(K->Bytes + K->Text + K->Href, K->Note);
  return true;
}

size_t ShardListings::NotLinked() const {
  size_t N = 0;
  for (const Shard &S : Read)
    N += S.NotLinked;
  return N;
}

size_t ShardListings::CutShort() const {
  size_t N = 0;
  for (const Shard &S : Read)
    N += S.CutShort;
  return N;
}

} // namespace breakout
