// TextPool: an open-addressed index over the pooled Strings, with its caps on entries and bytes.
#include "TextPool.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>

namespace breakout {

namespace {
constexpr size_t FirstSlotCount = 1024;

inline size_t HashOf(std::string_view Text) { return std::hash<std::string_view>()(Text); }
// Slot positions come from the low bits of the hash, so the tag takes the high half, which lets a
// probe skip most colliding entries without comparing text.
inline uint32_t TagOf(size_t Hash) { return uint32_t(uint64_t(Hash) >> 32) | 1u; }
} // namespace

// Slots hold an entry's index plus one in 32 bits, with zero meaning free, hence the upper limit
// on entries. A cap of zero is raised to one.
TextPool::TextPool(size_t MaxEntries, size_t MaxBytes)
    : MaxEntries(std::min<size_t>(std::max<size_t>(MaxEntries, 1), UINT32_MAX - 1)),
      MaxBytes(std::max<size_t>(MaxBytes, 1)) {}

TextPool::~TextPool() {}

void TextPool::Clear() {
  Entries.clear();
  Entries.shrink_to_fit();
  Slots.reset();
  SlotMask = 0;
  HeldBytes = 0;
}

void TextPool::Rehash(size_t NewSlotCount) {
  assert((NewSlotCount & (NewSlotCount - 1)) == 0 && "The slot count must be a power of two");
  std::unique_ptr<Slot[]> NewSlots(new Slot[NewSlotCount]());
  size_t Mask = NewSlotCount - 1;
  for (size_t I = 0; I < Entries.size(); ++I) {
    const String &S = Entries[I];
    size_t H = HashOf(std::string_view(S, size_t(S.Length())));
    size_t P = H & Mask;
    // Pooled texts are distinct, so finding a free slot needs no comparison.
    while (NewSlots[P].Index)
      P = (P + 1) & Mask;
    NewSlots[P].Index = uint32_t(I + 1);
    NewSlots[P].Tag = TagOf(H);
  }
  Slots = std::move(NewSlots);
  SlotMask = Mask;
}

void TextPool::Assign(std::string_view Text, String &Out) {
  if (Text.empty()) {
    Out = Empty;
    return;
  }
  if (Text.size() > MaxPooledLength) {
    Out = String(Text.data(), int(Text.size()));
    return;
  }
  size_t H = HashOf(Text);
  uint32_t Tag = TagOf(H);
  if (SlotMask) {
    // The probe ends because at least half the slots are free.
    for (size_t P = H & SlotMask;; P = (P + 1) & SlotMask) {
      const Slot &S = Slots[P];
      if (!S.Index)
        break;
      if (S.Tag != Tag)
        continue;
      const String &Held = Entries[S.Index - 1];
      if (size_t(Held.Length()) == Text.size() &&
          std::memcmp(static_cast<const char *>(Held), Text.data(), Text.size()) == 0) {
        Out = Held;
        return;
      }
    }
  }

  // A new text: start again when keeping it would pass a cap.
  if (Entries.size() + 1 > MaxEntries || HeldBytes + Text.size() > MaxBytes) {
    // This also drops the slots, so the check below allocates a fresh table. A text longer than
    // MaxBytes is still pooled, alone.
    Clear();
    ++ResetCount;
  }
  // Growing before the insert keeps the table at most half full: with 1024 slots, the 513th entry
  // doubles it to 2048.
  if (!SlotMask || (Entries.size() + 1) * 2 > SlotMask + 1)
    Rehash(SlotMask ? (SlotMask + 1) * 2 : FirstSlotCount);

  Entries.emplace_back(Text.data(), int(Text.size()));
  HeldBytes += Text.size();
  // The probe starts over because a reset or rehash may have replaced the slots.
  size_t P = H & SlotMask;
  while (Slots[P].Index)
    P = (P + 1) & SlotMask;
  Slots[P].Index = uint32_t(Entries.size());
  Slots[P].Tag = Tag;
  Out = Entries.back();
}

String TextPool::Get(std::string_view Text) {
  String S;
  Assign(Text, S);
  return S;
}

} // namespace breakout
