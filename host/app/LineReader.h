// LineReader: hands out the lines of one access log (plain, gzip or standard input) read in large blocks.
#ifndef BREAKOUT_APP_LINEREADER_H
#define BREAKOUT_APP_LINEREADER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct gzFile_s;

namespace breakout {

/// Reads one input and splits it into lines without copying them one by one.
///
/// The reader owns one buffer that grows from BlockBytes up to about the line limit plus
/// BlockBytes and never beyond, so memory stays bounded whatever the input holds. Every line is
/// handed out as a view into that buffer with its line end ("\n", and a "\r" before it) removed;
/// a view stays valid until the next call to Next, Open or Close. NUL bytes are ordinary bytes.
/// The reader owns the descriptor or gzip stream it opened, except standard input, which it
/// reads but never closes.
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

  /// Opens Path: "-" is standard input, a name ending in ".gz" is decompressed, anything else is
  /// read as it is. Closes whatever was open before and resets every counter. On failure returns
  /// false with Error set to "PATH: reason".
  bool Open(const std::string &Path, std::string &Error);

  /// Releases the input; safe to call more than once.
  void Close();

  /// Sets Line to the next line and returns true; returns false at the end of the input or after
  /// a read error (then Failed() is true). The last line may lack its "\n". A line longer than
  /// the limit comes back cut to the limit with LineTooLong() true, and reading resumes after its
  /// "\n". Amortised cost: one memchr over the line plus its share of the block reads.
  bool Next(std::string_view &Line);

  /// The 1-based number of the line last returned by Next; 0 before the first.
  long long LineNumber() const { return LineNo; }
  /// Whether the line last returned was longer than the limit and was cut.
  bool LineTooLong() const { return TooLong; }
  /// Whether reading stopped on an error (read failure or damaged compressed data).
  bool Failed() const { return !Err.empty(); }
  /// The error that stopped reading, "PATH: reason"; empty if none.
  const std::string &Error() const { return Err; }
  /// Input bytes consumed so far: compressed bytes for a gzip file.
  uint64_t BytesRead() const { return Consumed; }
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

  size_t Limit;
  std::unique_ptr<char[]> Buf;
  size_t Capacity = 0;
  size_t Begin = 0;  ///< Start of the pending bytes.
  size_t End = 0;    ///< End of the pending bytes.
  size_t Scanned = 0; ///< Pending bytes from Begin already known to hold no "\n".
  int Fd = -1;
  bool OwnsFd = false;
  gzFile_s *Gz = nullptr;
  bool AtEof = false;
  bool Skipping = false; ///< Discarding the rest of an over-long line.
  bool TooLong = false;
  long long LineNo = 0;
  uint64_t Consumed = 0;
  uint64_t Total = 0;
  std::string DisplayName;
  std::string Err;
};

} // namespace breakout

#endif
