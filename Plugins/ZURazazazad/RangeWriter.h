// RangeWriter: a listing cut into ranges that several threads build at once, written to one
// stream in order, with the same writes that one thread building it alone would make.
#ifndef BREAKOUT_RANGEWRITER_H
#define BREAKOUT_RANGEWRITER_H

#include "BString.h"

#include <cstddef>
#include <functional>
#include <ostream>
#include <streambuf>

struct RangeWork;
struct RangeBlock;

/// What becomes of a piece of a range: the pieces of all ranges, in order, make the writes to the
/// stream, as a buffer that is handed to the stream now and then would make them.
enum class PieceKind {
  Hold,   ///< Kept for the next write.
  Gather, ///< Kept; then everything kept is written once it holds RangePieces::GatherBytes.
  Write,  ///< Kept; then everything kept is written.
};

/// The pieces before the first range and after the last one, and the size at which gathered
/// pieces are written.
struct RangePieces {
  size_t GatherBytes = 0;
  /// Gathered pieces before the first range and after the last, made by the calling thread.
  const char *Lead = nullptr;
  size_t LeadBytes = 0;
  const char *Tail = nullptr;
  size_t TailBytes = 0;
};

/// RangeOut - where one thread builds its ranges: each piece is copied into blocks of memory (or
/// made there) that the calling thread of WriteRangesInOrder writes to the stream in order.
/// Belongs to the thread that builds into it.
class RangeOut : private std::streambuf {
public:
  RangeOut(const RangeOut &) = delete;
  RangeOut &operator=(const RangeOut &) = delete;
  ~RangeOut() override;

  /// A stream whose every write (and every put of a character) is one piece of kind Write.
  std::ostream &Stream() { return Out; }
  /// One piece of the \p N bytes at \p S.
  void Put(const char *S, size_t N, PieceKind Kind = PieceKind::Gather);
  template <size_t N> void Put(const char (&Lit)[N]) { Put(Lit, N - 1); }
  void Put(const String &S) { Put(static_cast<const char *>(S), static_cast<size_t>(S.Length())); }
  /// Room for a piece of at most \p N bytes, made in place; Commit ends it.
  char *Room(size_t N);
  /// The piece begun at the last Room ends at \p End.
  void Commit(char *End, PieceKind Kind);
  /// Whether the building is to stop: the stream went bad, or another range failed. A builder
  /// that waits for anything but its own pieces asks this now and then.
  bool Stopping() const;
  /// Leaves the builder when the building is to stop.
  void StopIfAsked() const;

private:
  friend struct RangeWork;
  explicit RangeOut(RangeWork &W);
  int_type overflow(int_type C) override;
  std::streamsize xsputn(const char *S, std::streamsize N) override;
  /// The bytes of range \p Range come next.
  void Begin(size_t Range);
  /// Range's bytes are all there.
  void End();

  std::ostream Out;
  RangeWork &Work;
  RangeBlock *Cur = nullptr;
  size_t Range = 0;
};

/// Makes, on the thread that will build with it, the function that builds one range into
/// \p Out. The function, and every text it holds, lives and goes on that thread.
using RangeBuilderMaker = std::function<std::function<void(size_t Range)>(RangeOut &Out)>;

/// Writes a listing of \p NumRanges ranges to \p O: up to \p Threads threads build the ranges at
/// once, taking them in order, each range into blocks of memory, and the calling thread writes
/// the pieces to \p O in range order as their kinds say, so \p O sees exactly the writes that one
/// thread building every range in order would make. Only a few ranges ahead of the one being
/// written are built at a time, each holding a few blocks of about 1 MiB at most until its turn,
/// so memory stays small whatever the listing's size. A range may wait for ranges before it
/// (never for one after it). Once \p O goes bad nothing more is built. False when no thread
/// could be started (nothing was written then); an exception thrown while building is thrown
/// here, once every thread has stopped.
bool WriteRangesInOrder(std::ostream &O, size_t NumRanges, int Threads, const RangePieces &How,
                        const RangeBuilderMaker &MakeBuilder);

/// Calls \p Each(I) for every I from 0 to \p N - 1, on up to \p Threads threads at once (each
/// taking the next I), and returns once every call has returned; on the calling thread alone
/// when no other thread can be started. An exception thrown by a call is thrown here, once every
/// thread has stopped; the calls not yet begun are then not made.
void ForEachOnThreads(size_t N, int Threads, const std::function<void(size_t I)> &Each);

#endif
