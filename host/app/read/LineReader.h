// LineReader: hands out the lines of one access log (plain or compressed, a file or standard input)
// read in large blocks.
#ifndef BREAKOUT_APP_LINEREADER_H
#define BREAKOUT_APP_LINEREADER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "read/ByteSource.h"

namespace breakout {

/// Reads one input and splits it into lines without copying them one by one.
///
/// The reader owns one buffer that grows from BlockBytes up to about the line limit plus
/// BlockBytes and never beyond, so memory stays bounded whatever the input holds. Every line is
/// handed out as a view into that buffer with its line end removed: "\n", "\r\n" or a bare "\r"
/// end a line. A view stays valid until the next call to Next, Open or Close. NUL bytes are
/// ordinary bytes. What the input holds decides how it is read (ByteSource): gzip, bzip2, xz and
/// zstd data are decompressed whatever the name. The reader owns the descriptor it opened, except
/// standard input, which it reads but never closes.
class LineReader {
public:
  /// Lines longer than this are cut to it and flagged (see LineTooLong).
  static constexpr size_t MaxLineBytes = size_t(16) << 20;
  /// The size of one read from the input, and the buffer's starting size.
  static constexpr size_t BlockBytes = size_t(1) << 20;

  /// MaxLine is the longest line handed out whole; it must be at least 1.
  explicit LineReader(size_t MaxLine = MaxLineBytes);
  ~LineReader();
  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;

  /// Opens Path ("-" is standard input) and tells from its first bytes whether it is compressed.
  /// Closes whatever was open before and resets every counter. On failure returns false with
  /// Error set to "PATH: reason".
  bool Open(const std::string &Path, std::string &Error);

  /// Releases the input; safe to call more than once.
  void Close();

  /// Sets Line to the next line and returns true; returns false at the end of the input or after
  /// a read error (then Failed() is true). The last line may lack its line end. A line longer
  /// than the limit comes back cut to the limit with LineTooLong() true, and reading resumes
  /// after its line end. Amortised cost: one memchr over the line plus its share of the block
  /// reads (the search for "\r" runs once over each block of a log that holds none).
  bool Next(std::string_view &Line);

  /// Has \p Hook called right before the bytes of the lines handed out so far are moved or
  /// written over (before the buffer is refilled): until then the views of those lines stay
  /// valid, across calls to Next, and their line ends follow them in memory. Null: none.
  void SetRefillHook(std::function<void()> Hook) { BeforeRefill = std::move(Hook); }

  /// The 1-based number of the line last returned by Next; 0 before the first.
  long long LineNumber() const { return LineNo; }
  /// Makes the line last returned number \p Number, so that the lines after it are counted on
  /// from there (reading that goes on from an earlier run's position).
  void SetLineNumber(long long Number) { LineNo = Number; }

  // ---- Content positions: offsets in the bytes as the lines are read from them (decompressed
  // for compressed input), for reading an input on from where an earlier run stopped.

  /// Where the line last returned by Next starts.
  uint64_t LineStart() const { return LastStart; }
  /// The position after the line last returned, its line end included.
  uint64_t LineEnd() const { return BufStart + Begin; }
  /// Whether the line last returned ended in a line end; false for a last line that lacks one.
  bool LineEnded() const { return Ended; }
  /// Up to \p Bytes bytes of content from the start, read ahead now and handed out by Next all
  /// the same; only right after Open.
  std::string_view Peek(size_t Bytes);
  /// Passes over the first \p Bytes bytes of content (they are not handed out, and LineStart
  /// goes on from there); only right after Open or Peek. False, with Error() set, when reading
  /// fails.
  bool SkipContent(uint64_t Bytes);
  /// The open descriptor (standard input's is 0); -1 when none is open.
  int Descriptor() const { return Fd; }
  /// Whether the line last returned was longer than the limit and was cut.
  bool LineTooLong() const { return TooLong; }
  /// For a line that Next cut at the limit: hands out the rest of its bytes, a piece at a time.
  /// Each call sets \p Piece to the next bytes of the line and returns true; once the line is
  /// through (its line end passed, or the input ended) it returns false, and LineEndText and
  /// LineEnd then tell the line's own end. A piece is valid until the next call. False at once
  /// for a line that was not cut, and on a read error (then Failed() is true). Without these
  /// calls Next passes over the rest unread, as it always does; memory stays bounded either way.
  bool NextRest(std::string_view &Piece);
  /// The line end of the line last returned as it stood: "\n", "\r\n", "\r", or empty for a
  /// last line that has none. For a cut line, known once NextRest has returned false.
  std::string_view LineEndText() const;
  /// Whether reading stopped on an error (read failure or damaged compressed data).
  bool Failed() const { return !Err.empty(); }
  /// The error that stopped reading, "PATH: reason"; empty if none.
  const std::string &Error() const { return Err; }
  /// Input bytes consumed so far: compressed bytes for a compressed file.
  uint64_t BytesRead() const { return Source ? Source->Consumed() : 0; }
  /// How the input is read: plain or the kind of compression its first bytes show.
  ByteSource::Kind Compression() const { return Source ? Source->What() : ByteSource::Plain; }
  /// Bytes after the end of the compressed data, which are not read as lines; known at the end.
  uint64_t TrailingBytes() const { return Source ? Source->TrailingBytes() : 0; }
  /// The warning about such bytes, "PATH: N bytes after the end of the compressed data
  /// ignored"; empty when there are none (or before the end).
  std::string TrailingWarning() const;
  /// The size of the input file when known (a regular file), else 0.
  uint64_t TotalBytes() const { return Total; }
  /// The name used in messages: the path, or "standard input" for "-".
  const std::string &Name() const { return DisplayName; }
  /// The longest line handed out whole.
  size_t MaxLine() const { return Limit; }

private:
  /// Appends input at the end of the pending bytes; returns the number of bytes added, 0 at the
  /// end of the input, -1 on error (Err is set).
  long Fill();
  /// Makes room after the pending bytes, moving them to the front and growing the buffer.
  void MakeRoom();
  void SetReadError(const std::string &Reason);
  /// The position of the first "\r" at or after Begin among the pending bytes, or End.
  size_t FirstCr();
  /// One step through the rest of a cut line beyond the buffer (Skipping): sets \p Piece to
  /// the next of its bytes and returns 1, 0 once its line end is passed or the input ended
  /// (Skipping is then false), -1 when reading failed.
  int RestPiece(std::string_view &Piece);

  size_t Limit;
  std::unique_ptr<char[]> Buf;
  size_t Capacity = 0;
  size_t Begin = 0;  ///< Start of the pending bytes.
  size_t End = 0;    ///< End of the pending bytes.
  size_t Scanned = 0; ///< Pending bytes from Begin already known to hold no "\n".
  size_t CrScan = 0;            ///< Bytes before this index were searched for "\r" ...
  size_t CrAt = size_t(-1);     ///< ... and this is the first found, or -1 for none.
  int Fd = -1;
  bool OwnsFd = false;
  std::unique_ptr<ByteSource> Source;
  bool AtEof = false;
  bool DropLf = false; ///< The last line ended with a "\r" at the end of the pending bytes.
  bool Skipping = false; ///< Discarding the rest of an over-long line.
  bool TooLong = false;
  /// What ended the line last returned.
  enum EndKind : uint8_t { EndNone, EndLf, EndCrLf, EndCr } EndedBy = EndNone;
  bool Cut = false;     ///< The line last returned was cut and NextRest has not finished it.
  size_t RestAt = 0;    ///< The rest of a cut line still in the buffer: its offset ...
  size_t RestBytes = 0; ///< ... and length; handed out first by NextRest.
  long long LineNo = 0;
  uint64_t BufStart = 0;  ///< The content offset of Buf[0].
  uint64_t LastStart = 0; ///< The content offset where the line last returned starts.
  bool Ended = true;      ///< The line last returned ended in a line end.
  uint64_t Total = 0;
  std::string DisplayName;
  std::string Err;
  std::function<void()> BeforeRefill;
};

} // namespace breakout

#endif
