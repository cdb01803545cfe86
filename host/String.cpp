// The out-of-line half of the string class: chunk allocation, construction, comparison,
// searching, editing, number formatting, hashing and saving.
#include "BString.h"
#include "Serialize.h"
#include "TextHash.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

// --- The empty text ------------------------------------------------------------------------------
//
// Reference counts are plain ints, so the strings that share a chunk must never be copied or
// released by two threads at the same time. Every empty string points at an empty chunk, so if
// there were one for the process every thread that makes or drops an empty string would touch the
// same count. Each thread has an empty chunk of its own instead, made the first time the thread
// makes an empty string: threads that each build their own strings never touch the same count.
// The empty strings of a thread share its chunk like copies of one text: they may go to another
// thread once their thread no longer makes or drops empty strings (after a join, typically), and
// are then released there like any other string.
//
// Every empty chunk holds one reference of the library's own, so its count never reaches 0 (it is
// never released) and no string ever finds it unshared: the copy-on-write paths give a string
// that writes a chunk of its own, as for any shared chunk. A chunk outlives its thread, whose
// strings may still be released elsewhere after a join. When the thread ends with no string left
// on its chunk (the count back at the library's hold), the chunk goes to a free list for the next
// thread; otherwise it stays where it is. Every chunk stays listed, so nothing is lost, and the
// process holds one chunk per thread that runs or still has empty strings somewhere.

/// The calling thread's empty chunk; null until the thread makes its first empty string. The
/// initial-exec model makes the look-up one load from the thread pointer (the host library is
/// loaded with the program, never opened later).
__attribute__((tls_model("initial-exec"))) thread_local String::StringChunk *ThreadEmpty = nullptr;

/// Every empty chunk ever made, and those whose thread ended with no string on them. Guarded by
/// M; touched only when a thread makes its first empty string and when it ends. Never
/// destroyed, so strings released during the process's exit still find their chunk.
struct EmptyChunkLists {
  std::mutex M;
  std::vector<String::StringChunk *> All, Free;
};
EmptyChunkLists &EmptyLists() {
  static EmptyChunkLists *L = new EmptyChunkLists;
  return *L;
}

/// Puts the thread's empty chunk on the free list when the thread ends with no string left on it.
struct EmptyChunkReturn {
  ~EmptyChunkReturn() {
    String::StringChunk *C = ThreadEmpty;
    ThreadEmpty = nullptr; // an empty string made later in the thread's exit gets another chunk
    if (!C || C->RefCount != 1)
      return;
    EmptyChunkLists &L = EmptyLists();
    std::lock_guard<std::mutex> Lock(L.M);
    L.Free.push_back(C);
  }
};

__attribute__((noinline)) String::StringChunk *MakeThreadEmpty() {
  {
    EmptyChunkLists &L = EmptyLists();
    std::lock_guard<std::mutex> Lock(L.M);
    if (!L.Free.empty()) {
      ThreadEmpty = L.Free.back();
      L.Free.pop_back();
    } else {
      L.All.reserve(L.All.size() + 1); // the push below cannot throw after the malloc
      void *P = std::malloc(sizeof(String::StringChunk));
      if (!P)
        throw std::bad_alloc();
      String::StringChunk *C = static_cast<String::StringChunk *>(P);
      C->length = 0;
      C->AllocLength = 0;
      C->RefCount = 1; // the library's own hold
      C->Data[0] = 0;
      L.All.push_back(C);
      ThreadEmpty = C;
    }
  }
  // The first empty string of a thread registers the return of its chunk at the thread's end.
  static thread_local EmptyChunkReturn Return;
  (void)Return;
  return ThreadEmpty;
}

/// The calling thread's empty chunk.
inline String::StringChunk *EmptyChunk() {
  String::StringChunk *C = ThreadEmpty;
  return __builtin_expect(C != nullptr, 1) ? C : MakeThreadEmpty();
}

String::StringChunk *NewChunk(int Alloc) {
  size_t Bytes = offsetof(String::StringChunk, Data) + static_cast<size_t>(Alloc) + 1;
  void *P = std::malloc(Bytes);
  if (!P)
    throw std::bad_alloc();
  String::StringChunk *C = static_cast<String::StringChunk *>(P);
  C->length = 0;
  C->AllocLength = Alloc;
  C->RefCount = 1;
  C->Data[0] = 0;
  return C;
}

String::StringChunk *ChunkOf(const char *Text, int N) {
  if (N <= 0) {
    String::StringChunk *E = EmptyChunk();
    ++E->RefCount;
    return E;
  }
  String::StringChunk *C = NewChunk(N);
  std::memcpy(C->Data, Text, static_cast<size_t>(N));
  C->Data[N] = 0;
  C->length = N;
  return C;
}

inline unsigned char Lower(unsigned char C) { return (C >= 'A' && C <= 'Z') ? C + ('a' - 'A') : C; }

int Sign(int V) { return V < 0 ? -1 : (V > 0 ? 1 : 0); }

// A fast, well-mixed 64-bit hash of bytes, eight at a time.
inline uint64_t Mix(uint64_t H) {
  H ^= H >> 33;
  H *= 0xff51afd7ed558ccdULL;
  H ^= H >> 33;
  H *= 0xc4ceb9fe1a85ec53ULL;
  H ^= H >> 33;
  return H;
}
template <bool Fold> uint64_t HashBytes(const unsigned char *P, size_t N) {
  const uint64_t K = 0x9e3779b97f4a7c15ULL;
  uint64_t H = N * K;
  while (N >= 8) {
    uint64_t W;
    std::memcpy(&W, P, 8);
    if (Fold)
      W |= (W & 0x4040404040404040ULL) >> 1; // sets bit 5 of letters: folds ASCII case
    H = (H ^ W) * K;
    H ^= H >> 29;
    P += 8;
    N -= 8;
  }
  uint64_t W = 0;
  for (size_t i = 0; i < N; ++i)
    W |= static_cast<uint64_t>(Fold ? Lower(P[i]) : P[i]) << (8 * i);
  H = (H ^ W) * K;
  return Mix(H);
}
inline unsigned Reduce(uint64_t H, int Size) {
  return static_cast<unsigned>(((H >> 32) * static_cast<uint64_t>(Size)) >> 32);
}

} // namespace

uint64_t HashTextBytes(const char *P, size_t N) {
  return HashBytes<false>(reinterpret_cast<const unsigned char *>(P), N);
}

uint64_t MixHashBits(uint64_t H) { return Mix(H); }

void String::ReleaseChunk(StringChunk *C) {
  // Only chunks that a string made reach a count of 0: an empty chunk keeps the library's hold.
  std::free(C);
}

String::String() : Chunk(EmptyChunk()) { ++Chunk->RefCount; }
String::String(char c) : Chunk(ChunkOf(&c, 1)) {}
String::String(const char *s) : Chunk(ChunkOf(s, s ? static_cast<int>(std::strlen(s)) : 0)) {}
String::String(const char *s, int n) : Chunk(ChunkOf(s, s ? n : 0)) {}
String::String(const String &S) : Object(), Chunk(S.Chunk) { ++Chunk->RefCount; }

int String::Compare(const String &S) const {
  if (Chunk == S.Chunk)
    return 0;
  int La = Chunk->length, Lb = S.Chunk->length;
  int R = std::memcmp(Chunk->Data, S.Chunk->Data, static_cast<size_t>(La < Lb ? La : Lb));
  if (R)
    return Sign(R);
  return La < Lb ? -1 : (La > Lb ? 1 : 0);
}

int String::iCompare(const String &S) const {
  int La = Chunk->length, Lb = S.Chunk->length, N = La < Lb ? La : Lb;
  const unsigned char *A = reinterpret_cast<const unsigned char *>(Chunk->Data);
  const unsigned char *B = reinterpret_cast<const unsigned char *>(S.Chunk->Data);
  for (int i = 0; i < N; ++i) {
    unsigned char X = Lower(A[i]), Y = Lower(B[i]);
    if (X != Y)
      return X < Y ? -1 : 1;
  }
  return La < Lb ? -1 : (La > Lb ? 1 : 0);
}

int String::nCompare(const String &S, int n) const {
  if (n < 0) {
    int Lb = S.Chunk->length;
    if (Chunk->length < Lb)
      return Compare(S) ? Compare(S) : -1;
    return Sign(std::memcmp(Chunk->Data, S.Chunk->Data, static_cast<size_t>(Lb)));
  }
  int La = Chunk->length < n ? Chunk->length : n;
  int Lb = S.Chunk->length < n ? S.Chunk->length : n;
  int R = std::memcmp(Chunk->Data, S.Chunk->Data, static_cast<size_t>(La < Lb ? La : Lb));
  if (R)
    return Sign(R);
  return La < Lb ? -1 : (La > Lb ? 1 : 0);
}

String String::IntToStr(int i) {
  char Buf[16];
  char *End = Buf + sizeof Buf, *P = End;
  unsigned U = i < 0 ? 0u - static_cast<unsigned>(i) : static_cast<unsigned>(i);
  do {
    *--P = static_cast<char>('0' + U % 10);
    U /= 10;
  } while (U);
  if (i < 0)
    *--P = '-';
  return String(P, static_cast<int>(End - P));
}

String String::Int64ToStr(long long i) {
  char Buf[24];
  char *End = Buf + sizeof Buf, *P = End;
  unsigned long long U = i < 0 ? 0ull - static_cast<unsigned long long>(i)
                               : static_cast<unsigned long long>(i);
  do {
    *--P = static_cast<char>('0' + U % 10);
    U /= 10;
  } while (U);
  if (i < 0)
    *--P = '-';
  return String(P, static_cast<int>(End - P));
}

String String::DoubleToStr(double d, int digits) {
  char Buf[512];
  if (digits < 0)
    digits = 0;
  if (digits > 60)
    digits = 60;
  int N = std::snprintf(Buf, sizeof Buf, "%.*f", digits, d);
  if (N < 0)
    return String();
  return String(Buf, N < static_cast<int>(sizeof Buf) ? N : static_cast<int>(sizeof Buf) - 1);
}

void String::mutate(int NewAlloc) {
  int Need = Chunk->length;
  if (NewAlloc > Need)
    Need = NewAlloc;
  // An empty chunk is never unshared (the library holds it), so it is always copied from.
  if (Chunk->RefCount == 1 && Chunk->AllocLength >= Need)
    return;
  if (Chunk->RefCount == 1) {
    size_t Bytes = offsetof(StringChunk, Data) + static_cast<size_t>(Need) + 1;
    void *P = std::realloc(Chunk, Bytes);
    if (!P)
      throw std::bad_alloc();
    Chunk = static_cast<StringChunk *>(P);
    Chunk->AllocLength = Need;
    return;
  }
  StringChunk *C = NewChunk(Need);
  std::memcpy(C->Data, Chunk->Data, static_cast<size_t>(Chunk->length) + 1);
  C->length = Chunk->length;
  if (--Chunk->RefCount == 0)
    ReleaseChunk(Chunk);
  Chunk = C;
}

int String::Left(int n) {
  if (n < 0)
    n = 0;
  if (n >= Chunk->length)
    return Chunk->length;
  if (n == 0) {
    cpy(String());
    return 0;
  }
  mutate(-1);
  Chunk->length = n;
  Chunk->Data[n] = 0;
  return n;
}

int String::Right(int n) {
  if (n < 0)
    n = 0;
  int L = Chunk->length;
  if (n >= L)
    return L;
  if (n == 0) {
    cpy(String());
    return 0;
  }
  mutate(-1);
  std::memmove(Chunk->Data, Chunk->Data + (L - n), static_cast<size_t>(n));
  Chunk->length = n;
  Chunk->Data[n] = 0;
  return n;
}

int String::ReplaceSubString(const String &From, const String &To) {
  const int Lf = From.Length();
  if (Lf == 0 || Length() < Lf)
    return 0;
  // The operands may be this string itself; these copies keep their chunks alive.
  const String Src(*this), Pat(From), Rep(To);
  const char *S = Src.Chunk->Data;
  const char *F = Pat.Chunk->Data;
  const int L = Src.Length(), Lt = Rep.Length();
  // The matches, left to right and never overlapping: the first byte found with memchr, the
  // rest compared. Counted first, so that the result is made in one chunk of its final size.
  auto NextMatch = [&](int From) {
    for (int i = From; i + Lf <= L;) {
      const void *Hit = std::memchr(S + i, F[0], static_cast<size_t>(L - Lf - i + 1));
      if (!Hit)
        return -1;
      i = static_cast<int>(static_cast<const char *>(Hit) - S);
      if (std::memcmp(S + i, F, static_cast<size_t>(Lf)) == 0)
        return i;
      ++i;
    }
    return -1;
  };
  long long Count = 0;
  for (int i = NextMatch(0); i >= 0; i = NextMatch(i + Lf))
    ++Count;
  if (!Count)
    return 0;
  const long long NewLen = L + Count * (static_cast<long long>(Lt) - Lf);
  if (NewLen > INT_MAX)
    throw std::bad_alloc();
  if (NewLen == 0) {
    cpy(String());
    return static_cast<int>(Count);
  }
  StringChunk *C = NewChunk(static_cast<int>(NewLen));
  char *Out = C->Data;
  int Start = 0;
  for (int i = NextMatch(0); i >= 0; i = NextMatch(i + Lf)) {
    std::memcpy(Out, S + Start, static_cast<size_t>(i - Start));
    Out += i - Start;
    std::memcpy(Out, Rep.Chunk->Data, static_cast<size_t>(Lt));
    Out += Lt;
    Start = i + Lf;
  }
  std::memcpy(Out, S + Start, static_cast<size_t>(L - Start));
  C->length = static_cast<int>(NewLen);
  C->Data[NewLen] = 0;
  if (--Chunk->RefCount == 0)
    ReleaseChunk(Chunk);
  Chunk = C;
  return static_cast<int>(Count);
}

int String::atoi(int base) const {
  const char *P = Chunk->Data, *End = P + Chunk->length;
  while (P < End && (*P == ' ' || *P == '\t' || *P == '\n' || *P == '\r' || *P == '\f' || *P == '\v'))
    ++P;
  bool Neg = false;
  if (P < End && (*P == '+' || *P == '-'))
    Neg = *P++ == '-';
  if (base < 2 || base > 36)
    base = 10;
  long long V = 0;
  for (; P < End; ++P) {
    int D;
    unsigned char C = static_cast<unsigned char>(*P);
    if (C >= '0' && C <= '9')
      D = C - '0';
    else if (Lower(C) >= 'a' && Lower(C) <= 'z')
      D = Lower(C) - 'a' + 10;
    else
      break;
    if (D >= base)
      break;
    if (V <= static_cast<long long>(INT_MAX) + 1)
      V = V * base + D;
  }
  if (Neg)
    V = -V;
  if (V > INT_MAX)
    return INT_MAX;
  if (V < INT_MIN)
    return INT_MIN;
  return static_cast<int>(V);
}

void String::cat(const String &s, int n) {
  String Src(s); // keeps the source alive when it is this string itself
  int Ls = Src.Length();
  if (n < 0 || n > Ls)
    n = Ls;
  if (n == 0)
    return;
  int L = Chunk->length;
  if (L == 0 && n == Ls) {
    cpy(Src);
    return;
  }
  if (L > INT_MAX - n)
    throw std::bad_alloc();
  int Need = L + n;
  if (Chunk->RefCount != 1 || Chunk->AllocLength < Need) {
    long long Grown = Chunk->AllocLength + Chunk->AllocLength / 2LL; // no int overflow
    if (Grown > INT_MAX)
      Grown = INT_MAX;
    mutate(Grown > Need && Chunk->RefCount == 1 ? static_cast<int>(Grown) : Need);
  }
  std::memcpy(Chunk->Data + L, Src.Chunk->Data, static_cast<size_t>(n));
  Chunk->length = Need;
  Chunk->Data[Need] = 0;
}

void String::cpy(const String &s) {
  if (Chunk == s.Chunk)
    return;
  ++s.Chunk->RefCount;
  if (--Chunk->RefCount == 0)
    ReleaseChunk(Chunk);
  Chunk = s.Chunk;
}

int String::strchr(char c, int pos) const {
  if (pos < 0)
    pos = 0;
  if (pos >= Chunk->length)
    return -1;
  const void *P = std::memchr(Chunk->Data + pos, c, static_cast<size_t>(Chunk->length - pos));
  return P ? static_cast<int>(static_cast<const char *>(P) - Chunk->Data) : -1;
}

int String::strrchr(char c, int pos) const {
  if (pos < 0 || pos >= Chunk->length)
    pos = Chunk->length - 1;
  for (int i = pos; i >= 0; --i)
    if (Chunk->Data[i] == c)
      return i;
  return -1;
}

unsigned String::Hash(const String &S, int size) {
  return Reduce(HashBytes<false>(reinterpret_cast<const unsigned char *>(S.Chunk->Data),
                                 static_cast<size_t>(S.Chunk->length)),
                size);
}

unsigned CSString::Hash(const CSString &S, int size) {
  const char *D = S;
  return Reduce(HashBytes<true>(reinterpret_cast<const unsigned char *>(D), static_cast<size_t>(S.Length())),
                size);
}

Serialize &String::SaveState(Serialize &S) const {
  S.WriteText(*this);
  return S;
}

Serialize &String::RestoreState(Serialize &S) {
  cpy(S.ReadText());
  return S;
}
