// TextPool: an open-addressed table of the pooled Strings, with its caps on entries and bytes.
#include "read/TextPool.h"
#include "TextHash.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>

namespace breakout {

namespace {
// Interns texts in a linearly probed hash table, so that equal texts share one String. Assign
// drives it: empty and overlong texts bypass the table, others are probed for, and a miss may
// empty or grow the table before the text is stored. SlotMask must match Slots, and Count and
// HeldBytes its contents, as probing and the caps rely on them.
constexpr size_t FirstSlotCount = 1024;

} // namespace

uint64_t TextPool::HashOf(std::string_view Text) {
  const uint64_t H = HashTextBytes(Text.data(), Text.size());
  return H ? H : 1; // 0 marks an empty slot
}

TextPool::TextPool(size_t MaxEntries, size_t MaxBytes)
    : MaxEntries(std::min<size_t>(std::max<size_t>(MaxEntries, 1), UINT32_MAX - 1)),
      MaxBytes(std::max<size_t>(MaxBytes, 1)) {}

TextPool::~TextPool() {}

void TextPool::Clear() {
  Slots.reset();
  SlotMask = 0;
  Count = 0;
  HeldBytes = 0;
}

void TextPool::Rehash(size_t NewSlotCount) {
  assert((NewSlotCount & (NewSlotCount - 1)) == 0 && "The slot count must be a power of two");
  std::unique_ptr<Slot[]> NewSlots(new Slot[NewSlotCount]);
  const size_t Mask = NewSlotCount - 1;
  if (Slots)
    for (size_t I = 0; I <= SlotMask; ++I) {
      Slot &Old = Slots[I];
      if (!Old.Hash)
        continue;
      // The old entries are all distinct texts, so finding an empty slot is enough and no
      // characters are compared.
      size_t P = Old.Hash & Mask;
      while (NewSlots[P].Hash)
        P = (P + 1) & Mask;
      NewSlots[P].Hash = Old.Hash;
      NewSlots[P].Text = Old.Text;
    }
  Slots = std::move(NewSlots);
  SlotMask = Mask;
}

void TextPool::Assign(std::string_view Text, uint64_t Hash, String &Out) {
  if (Text.empty()) {
    Out = Empty;
    return;
  }
  if (Text.size() > MaxPooledLength) {
    Out = String(Text.data(), int(Text.size()));
    return;
  }
  if (SlotMask) {
    for (size_t P = Hash & SlotMask;; P = (P + 1) & SlotMask) {
      const Slot &S = Slots[P];
      if (!S.Hash)
        break;
      if (S.Hash != Hash)
        continue;
      // Different texts can share a hash, so the characters decide; on a mismatch the probe goes
      // on.
      if (size_t(S.Text.Length()) == Text.size() &&
          std::memcmp(static_cast<const char *>(S.Text), Text.data(), Text.size()) == 0) {
        Out = S.Text;
        return;
      }
    }
  }

  // A new text: start again when keeping it would pass a cap.
  if (Count + 1 > MaxEntries || HeldBytes + Text.size() > MaxBytes) {
    // This also zeroes SlotMask, so the next check allocates a fresh first table.
    Clear();
    ++ResetCount;
  }
  // Keeps at least half the slots empty, which is what ends every probe loop: with 1024 slots, the
  // 513th text doubles them to 2048.
  if (!SlotMask || (Count + 1) * 2 > SlotMask + 1)
    Rehash(SlotMask ? (SlotMask + 1) * 2 : FirstSlotCount);

  size_t P = Hash & SlotMask;
  while (Slots[P].Hash)
    P = (P + 1) & SlotMask;
  Slots[P].Hash = Hash;
  Slots[P].Text = String(Text.data(), int(Text.size()));
  ++Count;
  HeldBytes += Text.size();
  Out = Slots[P].Text;
}

String TextPool::Get(std::string_view Text) {
  String S;
  Assign(Text, S);
  return S;
}

} // namespace breakout
