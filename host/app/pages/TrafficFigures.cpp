// TrafficFigures: counting texts, the referrer's site, static files by extension, the blob.
#include "pages/TrafficFigures.h"
#include "pages/FigureBlob.h"
#include "pages/HostFigures.h"
#include "TextHash.h"

#include <algorithm>
#include <cstring>

namespace breakout {

namespace {
inline uint64_t NonZero(uint64_t H) { return H ? H : 1; }
// An empty view may carry a null pointer, which memcmp must not be given even for a length of 0.
inline bool Same(const std::string &A, std::string_view B) {
  return A.size() == B.size() && (B.empty() || std::memcmp(A.data(), B.data(), B.size()) == 0);
}
} // namespace

// --- TextCounter -------------------------------------------------------------------------------

void TextCounter::Clear() {
  E.clear();
  // The size must stay a power of two, since Slot and GrowOpenIndex reduce a hash with size - 1 as
  // a mask.
  Hash.assign(16, 0);
  Entry.assign(16, 0);
  Last = SIZE_MAX;
}

// Probes linearly from the hash's low bits and returns either the slot that holds Text or the free
// slot where it belongs. H must already have gone through NonZero. The loop ends because Put keeps
// at least a quarter of the slots free.
size_t TextCounter::Slot(std::string_view Text, uint64_t H) const {
  const size_t Mask = Hash.size() - 1;
  size_t S = size_t(H) & Mask;
  while (Hash[S] && !(Hash[S] == H && Same(E[Entry[S]].Text, Text)))
    S = (S + 1) & Mask;
  return S;
}

// Entry numbers are carried over unchanged, so positions callers hold stay valid. No texts are
// compared: the filed hashes belong to distinct texts, and each only needs the next free slot.
void GrowOpenIndex(std::vector<uint64_t> &Hash, std::vector<uint32_t> &Entry) {
  std::vector<uint64_t> OldHash(Hash.size() * 2, 0);
  std::vector<uint32_t> OldEntry(Entry.size() * 2, 0);
  // After the swaps the Old vectors hold the former contents and the parameters are the empty
  // tables of twice the size.
  OldHash.swap(Hash);
  OldEntry.swap(Entry);
  const size_t Mask = Hash.size() - 1;
  for (size_t I = 0; I < OldHash.size(); ++I)
    if (OldHash[I]) {
      size_t S = size_t(OldHash[I]) & Mask;
      while (Hash[S])
        S = (S + 1) & Mask;
      Hash[S] = OldHash[I];
      Entry[S] = OldEntry[I];
    }
}

void TextCounter::Grow() { GrowOpenIndex(Hash, Entry); }

size_t TextCounter::Put(std::string_view Text, uint64_t H, uint64_t N, bool *WasLast) {
  // The text added last is looked at first: by its hash when the caller gave one.
  if (Last != SIZE_MAX && (!H || NonZero(H) == LastHash) && Same(E[Last].Text, Text)) {
    E[Last].Hits += N;
    if (WasLast)
      *WasLast = true;
    return Last;
  }
  if (WasLast)
    *WasLast = false;
  H = NonZero(H ? H : HashTextBytes(Text.data(), Text.size()));
  const size_t S = Slot(Text, H);
  LastHash = H;
  if (Hash[S]) {
    Last = Entry[S];
    E[Last].Hits += N;
    return Last;
  }
  Hash[S] = H;
  Entry[S] = uint32_t(E.size());
  E.push_back(TextHits{std::string(Text), N});
  Last = E.size() - 1;
  // Grows past three quarters full: with 16 slots, 12 texts stay (48 > 48 is false) and the 13th
  // doubles the table. S is stale after that, but the entry number in Last is not.
  if (E.size() * 4 > Hash.size() * 3)
    Grow();
  return Last;
}

void TextMemo::Clear() {
  // A cleared slot would match a null pointer of length 0, so only non-empty texts may be looked
  // up; TrafficFigures::Add sends the empty ones elsewhere.
  for (Slot &S : Slots)
    S = {nullptr, 0, 0};
}

void TextCounter::Merge(const TextCounter &O) {
  if (&O == this) {
    for (TextHits &T : E)
      T.Hits *= 2;
    return;
  }
  for (const TextHits &T : O.E)
    Add(T.Text, 0, T.Hits);
}

// The pointers lead into E, so they hold only until a new text is added or the counter is cleared.
std::vector<const TextHits *> TextCounter::Top(size_t N) const {
  std::vector<const TextHits *> V;
  V.reserve(E.size());
  for (const TextHits &T : E)
    V.push_back(&T);
  auto Before = [](const TextHits *A, const TextHits *B) {
    return A->Hits != B->Hits ? A->Hits > B->Hits : A->Text < B->Text;
  };
  N = std::min(N, V.size());
  std::partial_sort(V.begin(), V.begin() + long(N), V.end(), Before);
  V.resize(N);
  return V;
}

void TextCounter::Save(BlobOut &O) const {
  std::vector<const TextHits *> V;
  V.reserve(E.size());
  for (const TextHits &T : E)
    V.push_back(&T);
  std::sort(V.begin(), V.end(), [](const TextHits *A, const TextHits *B) { return A->Text < B->Text; });
  O.U64(V.size());
  for (const TextHits *T : V) {
    O.Text(T->Text);
    O.U64(T->Hits);
  }
}

bool TextCounter::Load(BlobIn &I, const char *What) {
  Clear();
  const uint64_t N = I.Count(4 + 8, What);
  for (uint64_t K = 0; K < N && I.Good(); ++K) {
    std::string T = I.Text(What);
    const uint64_t Hits = I.U64(What);
    if (!I.Good())
      break;
    const size_t Before = E.size();
    if (Hits != 0)
      Add(T, 0, Hits);
    // No new entry means that the count was 0 and nothing was added, or that Add found the text
    // already there.
    if (E.size() == Before) {
      I.Fail(std::string("a count of 0 or a text twice in ") + What);
      break;
    }
  }
  Last = SIZE_MAX;
  return I.Good();
}

// --- TrafficFigures ----------------------------------------------------------------------------

std::string TrafficFigures::SiteOf(std::string_view Ref) {
  if (Ref.empty() || Ref == "-")
    return std::string();
  const size_t Slashes = Ref.find("//");
  // "//" only counts as the start of the host when it ends a scheme (or starts the text).
  if (Slashes != std::string_view::npos) {
    const std::string_view Scheme = Ref.substr(0, Slashes);
    const bool IsScheme = Scheme.empty() || (Scheme.back() == ':' &&
                                             Scheme.find_first_of("/?#") == std::string_view::npos);
    if (IsScheme)
      Ref.remove_prefix(Slashes + 2);
  }
  Ref = Ref.substr(0, std::min(Ref.size(), Ref.find_first_of("/?#")));
  const size_t At = Ref.rfind('@');
  if (At != std::string_view::npos)
    Ref.remove_prefix(At + 1);
  if (!Ref.empty() && Ref.front() == '[') { // an IPv6 address keeps its brackets
    const size_t Close = Ref.find(']');
    Ref = Ref.substr(0, Close == std::string_view::npos ? Ref.size() : Close + 1);
  } else {
    Ref = Ref.substr(0, std::min(Ref.size(), Ref.find(':')));
  }
  std::string S(Ref);
  for (char &C : S)
    if (C >= 'A' && C <= 'Z')
      C = char(C - 'A' + 'a');
  return S;
}

// A memo must serve one counter only and be cleared when that counter is, because it keeps bare
// entry numbers.
size_t TrafficFigures::Count(TextCounter &C, std::string_view Text, uint64_t Hash, TextMemo *M) {
  if (!M)
    return C.Put(Text, Hash);
  size_t Entry = M->Find(Text.data(), Text.size());
  if (Entry != SIZE_MAX) {
    C.AddTo(Entry);
    return Entry;
  }
  Entry = C.Put(Text, Hash);
  M->Keep(Text.data(), Text.size(), Entry);
  return Entry;
}

void TrafficFigures::AddSite(size_t Ref) {
  // New referrers, also those that came through Merge or Load, lie past the end of RefSite; they
  // start as Unknown and are resolved at their next access.
  if (Ref >= RefSite.size())
    RefSite.resize(RefHits.Entries().size(), Unknown);
  uint32_t &Site = RefSite[Ref];
  if (Site == Unknown) {
    const std::string S = SiteOf(RefHits.Entries()[Ref].Text);
    Site = S.empty() ? NoSite : uint32_t(SiteHits.Put(S));
    // Put has already counted this access, so going on to AddTo would count it twice.
    return;
  }
  if (Site != NoSite)
    SiteHits.AddTo(Site);
}

void TrafficFigures::Add(const HostAccess &A, Memo *M) {
  ++StatusHits[A.Status >= 0 && A.Status < Codes ? A.Status : 0];
  if (!A.Referrer.empty() && A.Referrer != "-")
    AddSite(Count(RefHits, A.Referrer, A.ReferrerHash, M ? &M->Referrers : nullptr));
  if (A.Agent.empty())
    AgentHits.Add("-");
  else
    Count(AgentHits, A.Agent, A.AgentHash, M ? &M->Agents : nullptr);
  MethodHits.Add(A.Method.empty() ? std::string_view("-") : A.Method);
  ProtocolHits.Add(A.Protocol.empty() ? std::string_view("-") : A.Protocol);
}

// Sites are merged as counts of their own, not derived again from the referrers. RefSite stays
// valid, as merging only appends entries; that of O numbers O's entries and is of no use here.
void TrafficFigures::Merge(const TrafficFigures &O) {
  for (int C = 0; C < Codes; ++C)
    StatusHits[C] += O.StatusHits[C];
  SiteHits.Merge(O.SiteHits);
  RefHits.Merge(O.RefHits);
  AgentHits.Merge(O.AgentHits);
  MethodHits.Merge(O.MethodHits);
  ProtocolHits.Merge(O.ProtocolHits);
}

void TrafficFigures::Clear() {
  // Its numbers point into RefHits and SiteHits, so it must be emptied along with them.
  RefSite.clear();
  std::fill(std::begin(StatusHits), std::end(StatusHits), 0);
  for (TextCounter *T : {&SiteHits, &RefHits, &AgentHits, &MethodHits, &ProtocolHits})
    T->Clear();
}

void TrafficFigures::Save(BlobOut &O) const {
  uint32_t N = 0;
  for (uint64_t H : StatusHits)
    N += H != 0;
  O.U32(N);
  for (int C = 0; C < Codes; ++C)
    if (StatusHits[C]) {
      O.U32(uint32_t(C));
      O.U64(StatusHits[C]);
    }
  SiteHits.Save(O);
  RefHits.Save(O);
  AgentHits.Save(O);
  MethodHits.Save(O);
  ProtocolHits.Save(O);
}

bool TrafficFigures::Load(BlobIn &I) {
  Clear();
  const uint32_t N = I.U32("the status codes");
  int Last = -1;
  for (uint32_t K = 0; K < N && I.Good(); ++K) {
    const uint32_t Code = I.U32("the status codes");
    const uint64_t Hits = I.U64("the status codes");
    if (!I.Good())
      break;
    // Codes must rise strictly, which also rules out repeats; Last starts at -1 so that code 0 can
    // come first. The range test comes first, so the conversion to int cannot overflow.
    if (Code >= uint32_t(Codes) || int(Code) <= Last || Hits == 0) {
      I.Fail("the status codes out of order");
      break;
    }
    StatusHits[Code] = Hits;
    Last = int(Code);
  }
  SiteHits.Load(I, "the referring sites");
  RefHits.Load(I, "the referrers");
  AgentHits.Load(I, "the user agents");
  MethodHits.Load(I, "the methods");
  ProtocolHits.Load(I, "the protocols");
  return I.Good();
}

bool IsStaticURL(std::string_view URL) {
  URL = URL.substr(0, std::min(URL.size(), URL.find_first_of("?#")));
  // Only the last segment counts, so the dot in "/v1.2/page" is no extension.
  const size_t Slash = URL.rfind('/');
  if (Slash != std::string_view::npos)
    URL.remove_prefix(Slash + 1);
  const size_t Dot = URL.rfind('.');
  // The dot and at most five characters pass: "a.woff2" gives 7 - 1 = 6. This keeps Ext within its
  // 8 bytes and zero-terminated for strcmp; a longer extension in the list would never match.
  if (Dot == std::string_view::npos || URL.size() - Dot > 6)
    return false;
  char Ext[8] = {};
  size_t L = 0;
  for (char C : URL.substr(Dot + 1))
    Ext[L++] = C >= 'A' && C <= 'Z' ? char(C - 'A' + 'a') : C;
  static const char *const Static[] = {
      "css",  "js",   "mjs", "map", "png",  "jpg", "jpeg", "gif", "ico", "svg", "svgz", "webp",
      "avif", "bmp",  "tif", "tiff", "woff", "woff2", "ttf", "otf", "eot", "mp3", "mp4", "m4a",
      "m4v",  "ogg",  "oga", "ogv", "wav",  "webm", "flac", "avi", "mov", "mkv", "pdf", "zip",
      "gz",   "tgz",  "bz2", "xz",  "zst",  "7z",  "rar",  "tar", "iso", "dmg", "exe", "msi",
      "deb",  "rpm",  "jar", "swf", "flv"};
  for (const char *S : Static)
    if (std::strcmp(S, Ext) == 0)
      return true;
  return false;
}

} // namespace breakout
