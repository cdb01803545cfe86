// The host's state stream: fixed-width little-endian ints, texts written once and then referred
// back to, and a failed state that sticks.
#include "Serialize.h"

#include <climits>
#include <cstring>
#include <string_view>
#include <unordered_map>

namespace {
// A bounded cache from chunk address to text number; holds only chunks that the stream itself
// keeps alive, so an address can never be reused for another text while it is cached.
constexpr size_t ChunkCacheSize = 1 << 14;
struct ChunkSlot {
  const char *Data;
  int Index;
};
inline size_t SlotOf(const char *P) {
  return (reinterpret_cast<uintptr_t>(P) >> 4) * 0x9e3779b97f4a7c15ULL >> 50;
}
} // namespace

struct Serialize::TextIndex {
  std::vector<ChunkSlot> Cache = std::vector<ChunkSlot>(ChunkCacheSize, ChunkSlot{nullptr, 0});
  std::unordered_map<std::string_view, int> ByContent;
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
  return *this;
}
Serialize &Serialize::operator<<(unsigned int V) {
  PutLE32(Buffer, V);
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

void Serialize::WriteInt64(long long V) {
  uint64_t U = static_cast<uint64_t>(V);
  PutLE32(Buffer, static_cast<uint32_t>(U));
  PutLE32(Buffer, static_cast<uint32_t>(U >> 32));
}
long long Serialize::ReadInt64() {
  unsigned char B[8];
  Take(B, 8);
  uint64_t U = uint64_t(GetLE32(B)) | uint64_t(GetLE32(B + 4)) << 32;
  return static_cast<long long>(U);
}

void Serialize::WriteText(const String &S) {
  int L = S.Length();
  if (L == 0) {
    *this << 0;
    return;
  }
  if (!Index)
    Index = new TextIndex;
  const char *D = S;
  ChunkSlot &Slot = Index->Cache[SlotOf(D)];
  if (Slot.Data == D) {
    *this << -(Slot.Index + 1);
    return;
  }
  auto Found = Index->ByContent.find(std::string_view(D, static_cast<size_t>(L)));
  if (Found != Index->ByContent.end()) {
    *this << -(Found->second + 1);
    return;
  }
  if (Texts.size() >= static_cast<size_t>(INT_MAX)) {
    *this << L;
    Buffer.append(D, static_cast<size_t>(L));
    return;
  }
  int N = static_cast<int>(Texts.size());
  Texts.push_back(S); // keeps the chunk, and so the views and the cached address, alive
  Index->ByContent.emplace(std::string_view(D, static_cast<size_t>(L)), N);
  Slot = ChunkSlot{D, N};
  *this << L;
  Buffer.append(D, static_cast<size_t>(L));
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

std::string Serialize::TakeBytes() {
  std::string Out;
  Out.swap(Buffer);
  ReadPos = 0;
  return Out;
}
