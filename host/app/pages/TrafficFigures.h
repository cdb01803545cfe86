// TrafficFigures: what the accesses say besides their client and URL: status codes, referrers,
// user agents, methods and protocols.
#ifndef BREAKOUT_APP_TRAFFICFIGURES_H
#define BREAKOUT_APP_TRAFFICFIGURES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace breakout {

/// Doubles an open-addressing index of hashes (0: a free slot) and the entries they point to,
/// each hash put again at its place in the larger table.
void GrowOpenIndex(std::vector<uint64_t> &Hash, std::vector<uint32_t> &Entry);

class BlobIn;
class BlobOut;
struct HostAccess;

/// One counted text and its accesses.
struct TextHits {
  std::string Text;
  uint64_t Hits = 0;
};

/// TextCounter - accesses per distinct text, kept in proportion to the distinct texts (each is
/// copied once, on first sight). Add costs one hash probe, none when the text is the one added
/// last; it allocates only for a text not seen before.
class TextCounter {
public:
  TextCounter() { Clear(); }
  /// Counts \p N accesses of \p Text, whose HashTextBytes is \p Hash (0: Add computes it).
  /// True when \p Text is the text added last.
  bool Add(std::string_view Text, uint64_t Hash = 0, uint64_t N = 1) {
    bool WasLast = false;
    Put(Text, Hash, N, &WasLast);
    return WasLast;
  }
  /// The same; returns the text's entry (its place in Entries()) and, in \p WasLast, whether it
  /// is the text added last.
  size_t Put(std::string_view Text, uint64_t Hash = 0, uint64_t N = 1, bool *WasLast = nullptr);
  /// Counts \p N accesses more of entry \p Entry.
  void AddTo(size_t Entry, uint64_t N = 1) {
    E[Entry].Hits += N;
    Last = Entry;
    LastHash = 0; // unknown here: the next Add looks the text up unless it has no hash either
  }
  /// Adds every count of \p O.
  void Merge(const TextCounter &O);
  /// Every text, in the order first seen.
  const std::vector<TextHits> &Entries() const { return E; }
  /// The \p N texts with the most accesses (ties by text, in byte order); all for SIZE_MAX.
  std::vector<const TextHits *> Top(size_t N) const;
  void Clear();
  /// Writes the texts in byte order with their counts; the same counts give the same bytes.
  void Save(BlobOut &O) const;
  /// Reads what Save wrote; false, with \p I failed, on a text twice or a count of 0.
  bool Load(BlobIn &I, const char *What);

private:
  size_t Slot(std::string_view Text, uint64_t Hash) const;
  void Grow();
  std::vector<TextHits> E;
  std::vector<uint64_t> Hash;  ///< Per slot; 0: free (a hash of 0 is kept as 1).
  std::vector<uint32_t> Entry; ///< Per slot: the position in E.
  size_t Last = SIZE_MAX;      ///< The entry added to last.
  uint64_t LastHash = 0;       ///< Its hash.
};

/// TextMemo - the entries in which the texts of one piece of accesses were counted, by where
/// each text lies in the piece's memory. Within a piece that does not change, texts at the same
/// place and of the same length are the same bytes (FigureFeed::Piece keeps a text repeated
/// nearby once), so a text found there before is counted without being looked up again. Cleared
/// for each piece: its memory may hold other texts afterwards.
class TextMemo {
public:
  TextMemo() { Clear(); }
  void Clear();
  /// The entry kept for the \p Len bytes at \p P, or SIZE_MAX.
  size_t Find(const char *P, size_t Len) const {
    const Slot &S = Slots[SlotOf(P)];
    return S.P == P && S.Len == Len ? S.Entry : SIZE_MAX;
  }
  void Keep(const char *P, size_t Len, size_t Entry) { Slots[SlotOf(P)] = {P, Len, Entry}; }

private:
  static constexpr size_t Size = 256;
  static size_t SlotOf(const char *P) {
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(P)) * 0x9e3779b97f4a7c15ull) >> 56);
  }
  struct Slot {
    const char *P;
    size_t Len, Entry;
  };
  Slot Slots[Size];
};

/// TrafficFigures - the counts of every access by status code, referring site, referring URL,
/// user agent, method and protocol. Texts are kept as logged (the site lower-cased); the agents
/// are classified only when the report is written, once per distinct agent. Not safe for
/// concurrent use.
class TrafficFigures {
public:
  /// Counts one access.
  void Add(const HostAccess &A) { Add(A, nullptr); }
  /// The memos of the referrers and agents of one piece of accesses (see TextMemo).
  struct Memo {
    TextMemo Referrers, Agents;
    void Clear() {
      Referrers.Clear();
      Agents.Clear();
    }
  };
  /// Counts one access of a piece whose texts stay where they are, with \p M cleared at the
  /// piece's start and used for these figures alone (null: none).
  void Add(const HostAccess &A, Memo *M);
  /// Adds every count of \p O, as if its accesses had been added here.
  void Merge(const TrafficFigures &O);
  void Clear();

  /// Accesses by status code (the code 0: a status that was no three-digit number).
  static constexpr int Codes = 1000;
  uint64_t Status(int Code) const { return Code >= 0 && Code < Codes ? StatusHits[Code] : 0; }
  /// The referring sites (the host of the referrer, without its port), the referrers whole,
  /// the user agents, the methods and the protocols. An access without a referrer (empty or
  /// "-") counts in none of the first two; an empty agent, method or protocol counts as "-".
  const TextCounter &Sites() const { return SiteHits; }
  const TextCounter &Referrers() const { return RefHits; }
  const TextCounter &Agents() const { return AgentHits; }
  const TextCounter &Methods() const { return MethodHits; }
  const TextCounter &Protocols() const { return ProtocolHits; }

  void Save(BlobOut &O) const;
  bool Load(BlobIn &I);

  /// The site of referrer \p Ref: the host between "//" (or the start when there is none) and
  /// the first "/", "?", "#" or ":", without a user part, lower-cased; empty for no referrer.
  static std::string SiteOf(std::string_view Ref);

private:
  /// Counts an access of referrer \p Ref (an entry of RefHits) in its site.
  void AddSite(size_t Ref);
  /// Counts \p Text in \p C, through \p M when given; returns its entry.
  static size_t Count(TextCounter &C, std::string_view Text, uint64_t Hash, TextMemo *M);

  uint64_t StatusHits[Codes] = {};
  TextCounter SiteHits, RefHits, AgentHits, MethodHits, ProtocolHits;
  /// Per entry of RefHits, the entry of its site in SiteHits, found the first time an access of
  /// that referrer was added (a referrer repeats, and its site is the same each time): NoSite for
  /// a referrer without one, and Unknown (or past the end) before.
  static constexpr uint32_t Unknown = UINT32_MAX, NoSite = UINT32_MAX - 1;
  std::vector<uint32_t> RefSite;
};

/// Whether \p URL names a static file (an image, style sheet, script, font, media file, archive
/// or document) by the extension of its path's last segment; everything else is a page.
bool IsStaticURL(std::string_view URL);

} // namespace breakout

#endif
