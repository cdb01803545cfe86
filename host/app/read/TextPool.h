// TextPool: interns the texts of log fields so that repeated texts share one String chunk.
#ifndef BREAKOUT_APP_TEXTPOOL_H
#define BREAKOUT_APP_TEXTPOOL_H

#include "BString.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace breakout {

/// Hands out Strings for texts seen in a log, sharing one chunk between all copies of the same
/// text: a page that keeps a field then keeps a reference-counted copy, not its own characters.
///
/// The pool owns one reference to each text it holds. Memory is bounded: when holding one more
/// text would pass the entry cap or the byte cap, the pool first lets go of everything it holds
/// (the chunks live on in whatever Strings still share them) and starts again; texts longer than
/// MaxPooledLength are never pooled. A hit costs one hash of the text (none when the caller
/// brings it, see HashOf), one probe sequence over slots that hold the Strings themselves and
/// one comparison, and never allocates. Not safe for concurrent use, except HashOf.
class TextPool {
public:
  static constexpr size_t DefaultMaxEntries = size_t(1) << 22; ///< 4,194,304 texts.
  static constexpr size_t DefaultMaxBytes = size_t(256) << 20; ///< Characters held, in all.
  static constexpr size_t MaxPooledLength = size_t(64) << 10;  ///< Longer texts are not pooled.

  explicit TextPool(size_t MaxEntries = DefaultMaxEntries, size_t MaxBytes = DefaultMaxBytes);
  ~TextPool();
  TextPool(const TextPool &) = delete;
  TextPool &operator=(const TextPool &) = delete;

  /// The hash under which the pool files \p Text; never 0. Depends on the bytes alone and may be
  /// computed on any thread, ahead of Assign. About one multiplication per 8 bytes.
  static uint64_t HashOf(std::string_view Text);

  /// Makes \p Out hold \p Text. When the text is pooled, \p Out shares the pooled chunk (a
  /// reference-count change, no allocation); otherwise the text is copied into a new chunk, which
  /// the pool keeps unless the text is too long. The empty text is the shared empty String.
  void Assign(std::string_view Text, String &Out) { Assign(Text, HashOf(Text), Out); }
  /// As above, with \p Hash == HashOf(Text) already computed.
  void Assign(std::string_view Text, uint64_t Hash, String &Out);

  /// Asks for the slot where a text of hash \p Hash would be looked up, ahead of the Assign that
  /// looks: a hint that changes nothing.
  void Prefetch(uint64_t Hash) const {
    if (SlotMask)
      __builtin_prefetch(&Slots[Hash & SlotMask]);
  }

  /// Asks for the characters of the pooled text of hash \p Hash, found through its slot (asked
  /// for before with Prefetch): the second step ahead of an Assign. A hint that changes nothing.
  void PrefetchText(uint64_t Hash) const {
    if (!SlotMask)
      return;
    for (size_t P = Hash & SlotMask; Slots[P].Hash; P = (P + 1) & SlotMask)
      if (Slots[P].Hash == Hash) {
        __builtin_prefetch(static_cast<const char *>(Slots[P].Text));
        return;
      }
  }

  /// A String holding \p Text, as Assign gives it.
  String Get(std::string_view Text);

  /// Texts held now.
  size_t Size() const { return Count; }
  /// Characters held now.
  size_t Bytes() const { return HeldBytes; }
  /// How many times the pool let go of everything to stay within its caps.
  size_t Resets() const { return ResetCount; }
  /// Lets go of every text held.
  void Clear();

private:
  struct Slot {
    uint64_t Hash = 0; ///< HashOf the text; 0 marks an empty slot.
    String Text;
  };

  void Rehash(size_t NewSlotCount);

  size_t MaxEntries;
  size_t MaxBytes;
  std::unique_ptr<Slot[]> Slots;
  size_t SlotMask = 0; ///< Slot count - 1 (a power of two), or 0 before the first insert.
  size_t Count = 0;
  size_t HeldBytes = 0;
  size_t ResetCount = 0;
  String Empty;
};

} // namespace breakout

#endif
