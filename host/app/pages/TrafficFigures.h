// TrafficFigures: what the accesses say besides their client and URL: status codes, referrers,
// user agents, methods and protocols.
#ifndef BREAKOUT_APP_TRAFFICFIGURES_H
#define BREAKOUT_APP_TRAFFICFIGURES_H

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
  bool Add(std::string_view Text, uint64_t Hash = 0, uint64_t N = 1);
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

/// TrafficFigures - the counts of every access by status code, referring site, referring URL,
/// user agent, method and protocol. Texts are kept as logged (the site lower-cased); the agents
/// are classified only when the report is written, once per distinct agent. Not safe for
/// concurrent use.
class TrafficFigures {
public:
  /// Counts one access.
  void Add(const HostAccess &A);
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
  uint64_t StatusHits[Codes] = {};
  TextCounter SiteHits, RefHits, AgentHits, MethodHits, ProtocolHits;
  /// The site of the referrer that Add counted last (a referrer often repeats over a run of
  /// accesses); valid only while RefHits was added to by Add alone.
  std::string LastSite;
  bool LastSiteValid = false;
};

/// Whether \p URL names a static file (an image, style sheet, script, font, media file, archive
/// or document) by the extension of its path's last segment; everything else is a page.
bool IsStaticURL(std::string_view URL);

} // namespace breakout

#endif
