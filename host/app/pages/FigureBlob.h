// FigureBlob: the little-endian writer and the checked reader of the host's figures' blob.
#ifndef BREAKOUT_APP_FIGUREBLOB_H
#define BREAKOUT_APP_FIGUREBLOB_H

#include <cstdint>
#include <string>
#include <string_view>

namespace breakout {

/// Appends fixed-width little-endian numbers and length-prefixed texts to S.
class BlobOut {
public:
  void U8(uint8_t V) { S.push_back(char(V)); }
  void U32(uint32_t V) {
    for (int I = 0; I < 4; ++I)
      S.push_back(char((V >> (8 * I)) & 0xff));
  }
  void U64(uint64_t V) {
    for (int I = 0; I < 8; ++I)
      S.push_back(char((V >> (8 * I)) & 0xff));
  }
  void I64(long long V) { U64(uint64_t(V)); }
  void I32(int V) { U32(uint32_t(V)); }
  void Text(const std::string &T) {
    U32(uint32_t(T.size()));
    S += T;
  }
  std::string S;
};

/// Reads a blob; the first failure sticks and names what was being read.
class BlobIn {
public:
  explicit BlobIn(std::string_view B) : B(B) {}
  bool Good() const { return Err.empty(); }
  size_t Remaining() const { return B.size() - Pos; }
  const std::string &Error() const { return Err; }
  void Fail(const std::string &What) {
    if (Err.empty())
      Err = What;
  }
  uint64_t Bytes(int N, const char *What) {
    if (!Good() || Remaining() < size_t(N)) {
      Fail(std::string("cut short in ") + What);
      return 0;
    }
    uint64_t V = 0;
    for (int I = 0; I < N; ++I)
      V |= uint64_t(uint8_t(B[Pos + size_t(I)])) << (8 * I);
    Pos += size_t(N);
    return V;
  }
  uint8_t U8(const char *W) { return uint8_t(Bytes(1, W)); }
  uint32_t U32(const char *W) { return uint32_t(Bytes(4, W)); }
  uint64_t U64(const char *W) { return Bytes(8, W); }
  long long I64(const char *W) { return static_cast<long long>(Bytes(8, W)); }
  int I32(const char *W) { return static_cast<int>(static_cast<int32_t>(U32(W))); }
  std::string Text(const char *What) {
    uint32_t L = U32(What);
    if (!Good())
      return std::string();
    if (L > Remaining()) {
      Fail(std::string("text longer than the blob in ") + What);
      return std::string();
    }
    std::string T(B.substr(Pos, L));
    Pos += L;
    return T;
  }
  /// A count of entries of at least \p MinBytes each, checked against the bytes that remain.
  uint64_t Count(size_t MinBytes, const char *What) {
    uint64_t N = U64(What);
    if (Good() && N > Remaining() / MinBytes) {
      Fail(std::string("more ") + What + " than the blob can hold");
      return 0;
    }
    return N;
  }

private:
  std::string_view B;
  size_t Pos = 0;
  std::string Err;
};

} // namespace breakout

#endif
