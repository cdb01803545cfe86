// The host's state stream: fixed-width little-endian ints, texts written once and then referred
// back to, and a failed state that sticks.
#include "Serialize.h"
#include "TextHash.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

/// An open-addressed map from a 64-bit key to a text number, for keys that are never 0. Grows
/// to keep at most half of its slots used; a look-up probes a few neighbouring slots.
class NumberMap {
public:
  /// The slot of \p Key: holds Key when it is in the map, else 0 (where it would go).
  struct Slot {
    uint64_t Key;
    int Number;
  };
  Slot *Find(uint64_t Key) {
    if (Slots.empty())
      Grow();
    const size_t Mask = Slots.size() - 1;
    for (size_t P = MixHashBits(Key) & Mask;; P = (P + 1) & Mask)
      if (Slots[P].Key == Key || Slots[P].Key == 0)
        return &Slots[P];
  }
  /// Fills the empty slot \p At (from Find) with \p Key; may move every slot.
  void Fill(Slot *At, uint64_t Key, int Number) {
    At->Key = Key;
    At->Number = Number;
    if (++Used * 2 > Slots.size())
      Grow();
  }

private:
  void Grow() {
    std::vector<Slot> Old;
    Old.swap(Slots);
    Slots.assign(Old.empty() ? 1024 : Old.size() * 2, Slot{0, 0});
    const size_t Mask = Slots.size() - 1;
    for (const Slot &S : Old)
      if (S.Key) {
        size_t P = MixHashBits(S.Key) & Mask;
        while (Slots[P].Key)
          P = (P + 1) & Mask;
        Slots[P] = S;
      }
  }
  std::vector<Slot> Slots;
  size_t Used = 0;
};

} // namespace

/// What the writer knows of the texts written so far: for each text number, where its characters
/// stand in the stream's own bytes, and the numbers by content. Content keys are hashes: a hit is
/// confirmed by comparing the characters with the stream's copy, and texts whose hashes collide
/// are found by probing on (a collision with a different text gets a key of its own further
/// along). The writer keeps no String of what it was given and never touches a text's reference
/// count, so a page's state can be written on one thread while another thread reads (and copies)
/// the same texts; and a text that dies after it was written cannot be mistaken for another.
struct Serialize::TextIndex {
  NumberMap ByContent;
  /// Where the characters of each text number stand: an offset in Buffer, or in Kept once the
  /// stream hands its bytes to a sink.
  std::vector<size_t> At;
  std::vector<uint32_t> Length; ///< The length of each text number.
  std::string Kept;
};

Serialize::Serialize() : ReadPos(0), Failed(false) {}
Serialize::Serialize(std::string Bytes) : Buffer(std::move(Bytes)), ReadPos(0), Failed(false) {}
Serialize::~Serialize() { delete Index; }

void Serialize::Fail() { Failed = true; }

bool Serialize::Take(void *Out, size_t N) {
  if (Failed || Buffer.size() - ReadPos < N) {
    Failed = true;
    std::memset(Out, 0, N);
    return false;
  }
  std::memcpy(Out, Buffer.data() + ReadPos, N);
  ReadPos += N;
  return true;
}

static inline void PutLE32(std::string &B, uint32_t V) {
  char C[4] = {char(V), char(V >> 8), char(V >> 16), char(V >> 24)};
  B.append(C, 4);
}
static inline uint32_t GetLE32(const unsigned char *P) {
  return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24;
}

Serialize &Serialize::operator<<(int V) {
  PutLE32(Buffer, static_cast<uint32_t>(V));
  Wrote();
  return *this;
}
Serialize &Serialize::operator<<(unsigned int V) {
  PutLE32(Buffer, V);
  Wrote();
  return *this;
}
Serialize &Serialize::operator>>(int &V) {
  unsigned char B[4];
  Take(B, 4);
  V = static_cast<int>(GetLE32(B));
  return *this;
}
Serialize &Serialize::operator>>(unsigned int &V) {
  unsigned char B[4];
  Take(B, 4);
  V = GetLE32(B);
  return *this;
}

Serialize &Serialize::operator<<(long long V) {
  WriteInt64(V);
  return *this;
}
Serialize &Serialize::operator>>(long long &V) {
  V = ReadInt64();
  return *this;
}

void Serialize::WriteInt64(long long V) {
  const uint64_t U = static_cast<uint64_t>(V);
  char C[8];
  for (int I = 0; I < 8; ++I)
    C[I] = char(U >> (8 * I));
  Buffer.append(C, 8);
  Wrote();
}
long long Serialize::ReadInt64() {
  unsigned char B[8];
  Take(B, 8);
  uint64_t U = uint64_t(GetLE32(B)) | uint64_t(GetLE32(B + 4)) << 32;
  return static_cast<long long>(U);
}

void Serialize::WriteText(const String &S) {
  const int L = S.Length();
  if (L == 0) {
    *this << 0;
    return;
  }
  if (!Index)
    Index = new TextIndex;
  const char *D = S;
  uint64_t Key = HashTextBytes(D, static_cast<size_t>(L)) | 1;
  NumberMap::Slot *ByContent;
  for (;;) {
    ByContent = Index->ByContent.Find(Key);
    if (!ByContent->Key)
      break;
    const int N = ByContent->Number;
    if (Index->Length[static_cast<size_t>(N)] == static_cast<uint32_t>(L) &&
        std::memcmp((Sink ? Index->Kept.data() : Buffer.data()) + Index->At[static_cast<size_t>(N)],
                    D, size_t(L)) == 0) {
      *this << -(N + 1);
      return;
    }
    Key += 2; // a different text under the same hash: the next odd key
  }
  *this << L;
  if (Index->At.size() < static_cast<size_t>(INT_MAX)) { // else no number left: always in full
    Index->ByContent.Fill(ByContent, Key, static_cast<int>(Index->At.size()));
    Index->Length.push_back(static_cast<uint32_t>(L));
    if (Sink) {
      Index->At.push_back(Index->Kept.size());
      Index->Kept.append(D, static_cast<size_t>(L));
    } else {
      Index->At.push_back(Buffer.size());
    }
  }
  Buffer.append(D, static_cast<size_t>(L));
  Wrote();
}

String Serialize::ReadText() {
  int Tag = 0;
  *this >> Tag;
  if (Failed)
    return String();
  if (Tag >= 0) {
    if (static_cast<size_t>(Tag) > Remaining()) {
      Fail();
      return String();
    }
    if (Tag == 0)
      return String();
    String S(Buffer.data() + ReadPos, Tag);
    ReadPos += static_cast<size_t>(Tag);
    if (Texts.size() < static_cast<size_t>(INT_MAX))
      Texts.push_back(S);
    return S;
  }
  long long Ref = -static_cast<long long>(Tag) - 1;
  if (Ref >= static_cast<long long>(Texts.size())) {
    Fail();
    return String();
  }
  return Texts[static_cast<size_t>(Ref)];
}

void Serialize::SetSink(SinkFn To, void *Context, size_t Every) {
  if (Index && !Sink) { // the texts written so far leave with the bytes: copy them
    for (size_t N = 0; N < Index->At.size(); ++N) {
      const size_t From = Index->At[N];
      Index->At[N] = Index->Kept.size();
      Index->Kept.append(Buffer, From, Index->Length[N]);
    }
  }
  Sink = To;
  SinkContext = Context;
  SinkEvery = Every;
}

void Serialize::Drain() {
  if (!Buffer.empty())
    Sink(SinkContext, Buffer.data(), Buffer.size());
  Sunk += Buffer.size();
  Buffer.clear();
}

std::string Serialize::TakeBytes() {
  if (Sink)
    Drain();
  Sunk = 0;
  std::string Out;
  Out.swap(Buffer);
  ReadPos = 0;
  // What is written next starts a stream of its own: no reference back into the bytes taken.
  delete Index;
  Index = nullptr;
  return Out;
}
