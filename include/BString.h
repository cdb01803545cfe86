// The library's reference-counted, copy-on-write text and its case-blind variant.
#ifndef BREAKOUT_BSTRING_H
#define BREAKOUT_BSTRING_H

#include "Object.h"

#include <cassert>

class Serialize;

/// String - a text whose characters live in a shared chunk. Copies share the chunk and raise its
/// reference count; the chunk is copied only before a write (copy on write), and the last string
/// that lets go of a chunk releases it with free(). Chunks are always allocated with the C
/// allocator. The inline layer below is complete; construction, searching, editing, number
/// formatting, hashing and saving are supplied out of line by the host library.
class String : public Object {
public:
  /// The shared text: header and characters in one malloc'd block. Data is NUL-terminated.
  struct StringChunk {
    int length;      ///< Characters in the text.
    int AllocLength; ///< Characters the chunk has room for (not counting the final NUL).
    int RefCount;    ///< Strings that point here; the chunk is written only while this is 1.
    char Data[1];    ///< The characters, then a NUL; the block extends past the declared size.
  };

  // --- Out of line (host library) ------------------------------------------------------------
  /// The empty text. The empty strings that one thread makes share that thread's empty chunk,
  /// which is never released (see String.cpp: threads never touch one another's counts).
  String();
  /// A one-character text.
  String(char c);
  /// A copy of a NUL-terminated text; null gives the empty text.
  String(const char *s);
  /// The first \p n characters at \p s (which may hold NUL bytes). Never reads past s + n.
  String(const char *s, int n);
  /// Shares \p S's chunk: a reference-count increment, never a copy of the characters.
  String(const String &S);

  /// Orders by the bytes as unsigned characters, shorter first on a common prefix; 0 exactly for
  /// identical texts. Returns -1, 0 or 1.
  int Compare(const String &S) const;
  /// As Compare, with ASCII letters compared without regard to case.
  int iCompare(const String &S) const;
  /// With n >= 0: 0 exactly when the first n characters of both texts are equal (a text shorter
  /// than n compares in full). With n == -1: 0 exactly when this text begins with all of \p S.
  int nCompare(const String &S, int n) const;

  /// \p i in decimal.
  static String IntToStr(int i);
  /// \p i in decimal, for counts that pass the int range.
  static String Int64ToStr(long long i);
  /// \p d in fixed notation with \p digits digits after the point.
  static String DoubleToStr(double d, int digits);

  /// Cuts this text to its first \p n characters (clamped to 0..Length()); returns the new length.
  int Left(int n);
  /// Cuts this text to its last \p n characters (clamped to 0..Length()); returns the new length.
  int Right(int n);
  /// Replaces every occurrence of \p From by \p To, left to right without rescanning replaced
  /// text; returns the number of replacements. An empty \p From replaces nothing.
  int ReplaceSubString(const String &From, const String &To);
  /// The value of the number at the start of the text (after leading blanks, with an optional
  /// sign) in \p base; 0 when there is none. Values beyond the int range are clamped to it.
  int atoi(int base) const;

  /// Appends the first \p n characters of \p s (all of them when n is -1 or exceeds its length).
  void cat(const String &s, int n);
  /// Makes this text equal to \p s by sharing its chunk.
  void cpy(const String &s);

  /// Position of the first \p c at or after \p pos; -1 when none or when pos is outside the text.
  int strchr(char c, int pos) const;
  /// Position of the last \p c at or before \p pos (-1: search the whole text); -1 when none.
  int strrchr(char c, int pos) const;

  /// A well-mixed hash of the text reduced to 0 .. size-1; equal texts hash equally.
  static unsigned Hash(const String &S, int size);

  /// Writes the text to the state stream; returns the stream.
  Serialize &SaveState(Serialize &S) const;
  /// Reads back a text written by SaveState at the same place; returns the stream. A failed
  /// stream yields the empty text.
  Serialize &RestoreState(Serialize &S);

  // --- Inline layer ----------------------------------------------------------------------------
  ~String() override {
    if (--Chunk->RefCount == 0)
      ReleaseChunk(Chunk);
  }

  /// The NUL-terminated text; never null. Never copies.
  operator const char *() const { return Chunk->Data; }

  char operator[](int index) const {
    assert(index <= Chunk->AllocLength && index >= 0 && "Out of bounds access");
    return Chunk->Data[index];
  }
  /// A writable character: first gives this string a chunk of its own when it is shared.
  char &operator[](int index) {
    assert(index <= Chunk->AllocLength && index >= 0 && "Out of bounds access");
    mutate(-1);
    return Chunk->Data[index];
  }

  /// Number of characters; constant time.
  int Length() const { return Chunk->length; }

  String &operator=(const String &S) {
    cpy(S);
    return *this;
  }
  void operator+=(const String &s) { cat(s, -1); }
  /// A copy of this text with \p c appended; this string is unchanged.
  String operator+(char c) const {
    String R(*this);
    R.cat(String(c), -1);
    return R;
  }

  int Compare(const Object &S) const override { return Compare(static_cast<const String &>(S)); }
  ostream &print(ostream &o) const override { return o.write(Chunk->Data, Chunk->length); }

protected:
  /// Afterwards this string's chunk has RefCount 1 and the same characters. \p NewAlloc, when
  /// larger than the current text, asks for at least that much room; -1 keeps the room as is.
  void mutate(int NewAlloc);

  /// Returns a chunk whose count reached 0 to the C allocator (an empty chunk never gets there).
  static void ReleaseChunk(StringChunk *C);

  StringChunk *Chunk;
};

/// A copy of \p s1 with \p s2 appended; neither operand changes.
inline String operator+(const String &s1, const String &s2) {
  String R(s1);
  R.cat(s2, -1);
  return R;
}

/// Writes \p S to the state stream.
inline Serialize &operator<<(Serialize &I, const String &S) { return S.SaveState(I); }
/// Reads \p S back from the state stream.
inline Serialize &operator>>(Serialize &I, String &S) { return S.RestoreState(I); }

/// CSString - a String that compares without regard to letter case; the settings key type.
class CSString : public String {
public:
  CSString() {}
  CSString(const char *s) : String(s) {}
  CSString(const String &s) : String(s) {}
  CSString(const CSString &s) : String(s) {}
  CSString &operator=(const CSString &s) {
    cpy(s);
    return *this;
  }

  int Compare(const Object &S) const override { return iCompare(static_cast<const String &>(S)); }
  int operator==(const String &O) const { return Compare(O) == 0 ? 1 : 0; }
  int operator!=(const String &O) const { return Compare(O) != 0 ? 1 : 0; }
  int operator>(const String &O) const { return Compare(O) > 0 ? 1 : 0; }

  /// A case-blind hash: texts that differ only in letter case hash equally.
  static unsigned Hash(const CSString &S, int size);
};

#endif
