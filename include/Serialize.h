// The host's state stream: a binary buffer that pages write their saved state to and read it from.
#ifndef BREAKOUT_SERIALIZE_H
#define BREAKOUT_SERIALIZE_H

#include "BString.h"

#include <cstdint>
#include <string>
#include <vector>

/// Serialize - an in-memory binary stream. Ints are little-endian and fixed-width; a text is
/// written once as its length and bytes and, when the same text is written again, as a reference
/// back to it (a negative number), so repeated texts cost four bytes. Reads come back in the
/// order of the writes. A read past the end, or of a value that cannot be right (a negative
/// length that refers to no earlier text, a length beyond the bytes left), puts the stream into a
/// failed state that sticks: from then on every read yields 0 or the empty text. Reading never
/// touches memory outside the buffer and never allocates more than the bytes that remain.
class Serialize {
public:
  /// An empty stream for writing.
  Serialize();
  /// A stream that reads \p Bytes (taken over, not copied).
  explicit Serialize(std::string Bytes);
  ~Serialize();

  Serialize &operator<<(int V);
  Serialize &operator<<(unsigned int V);
  Serialize &operator>>(int &V);
  Serialize &operator>>(unsigned int &V);
  /// A 64-bit int, as WriteInt64 and ReadInt64 give it.
  Serialize &operator<<(long long V);
  Serialize &operator>>(long long &V);

  void WriteInt64(long long V);
  long long ReadInt64();
  void WriteText(const String &S);
  String ReadText();

  /// 1 while every read so far has succeeded.
  int Good() const { return Failed ? 0 : 1; }
  /// Bytes not yet read.
  size_t Remaining() const { return Buffer.size() - ReadPos; }
  /// Everything written (or given to read).
  const std::string &Bytes() const { return Buffer; }
  /// Hands the written bytes over, leaving the stream empty; what is written next refers back to
  /// nothing written before.
  std::string TakeBytes();

  /// A receiver of the bytes of a stream as they are written.
  typedef void (*SinkFn)(void *Context, const char *Bytes, size_t N);
  /// Hands every byte of the stream, those already written too, to \p Sink in order and once: in
  /// pieces of at least \p Every bytes while writing goes on, and what is left when TakeBytes is
  /// called. The stream
  /// keeps nothing it has handed over (Bytes and TakeBytes give only what has not gone yet), only
  /// the characters of each different text it wrote, to find the texts written again.
  void SetSink(SinkFn Sink, void *Context, size_t Every);
  /// Bytes written in all, those handed to the sink among them.
  size_t Written() const { return Sunk + Buffer.size(); }

private:
  Serialize(const Serialize &);
  Serialize &operator=(const Serialize &);

  bool Take(void *Out, size_t N);
  void Fail();
  /// Hands what was written since the last piece to the sink when it is enough.
  void Wrote() {
    if (Sink && Buffer.size() >= SinkEvery)
      Drain();
  }
  void Drain();

  std::string Buffer;
  size_t ReadPos;
  bool Failed;
  // Texts written so far, by content (writing keeps no String of them and never touches a
  // text's reference count), and the texts read so far (reading shares their chunks, so repeated
  // texts cost memory once).
  struct TextIndex;
  std::vector<String> Texts;
  TextIndex *Index = nullptr;
  SinkFn Sink = nullptr;
  void *SinkContext = nullptr;
  size_t SinkEvery = 0;
  size_t Sunk = 0; ///< Bytes already handed to the sink (and gone from Buffer).
};

#endif
