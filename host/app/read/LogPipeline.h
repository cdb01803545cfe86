// LogPipeline: reads one access log on a reader thread, parses it on worker threads, and hands the
// lines out in log order.
#ifndef BREAKOUT_APP_LOGPIPELINE_H
#define BREAKOUT_APP_LOGPIPELINE_H

#include "read/AccessFields.h"
#include "read/ByteSource.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace breakout {

class LineReader;
class LogFormat;

/// The outcome of one line of a log.
struct LogLine {
  enum Kind : uint8_t {
    Access,  ///< An access: Fields holds it.
    Bad,     ///< A line that does not parse: Reason says why.
    TooLong, ///< A line longer than the reader's limit (cut, not parsed).
    Header   ///< A line of the log about itself ("#Fields: ..."): neither an access nor skipped.
  };
  Kind What = Access;
  long long Number = 0;                ///< 1-based line number within its input.
  uint64_t Bytes = 0;                  ///< Its bytes as LineBytes counts them (its end as one).
  const std::string *Reason = nullptr; ///< For Bad: the parser's reason.
  AccessFields Fields;                 ///< For Access.
};

/// What became of the lines of one input so far: the caller's checks of a whole file ("no line
/// parses", "more than half skipped") are made from these.
struct InputCounts {
  long long Lines = 0; ///< Lines handed out.
  long long Bad = 0;   ///< Of them, lines that did not parse (or were too long); not headers.
  long long FirstBadLine = 0; ///< The number of the first such line; 0 for none.
  std::string FirstBadReason; ///< Why it did not parse.
  /// Every line of a file that has lines was bad.
  bool NoneParsed() const { return Lines > 0 && Bad == Lines; }
  /// More than half of the lines were bad.
  bool MostlyBad() const { return Bad * 2 > Lines; }
};

/// Reads one input (plain or compressed, or standard input, as LineReader does) and parses its
/// lines ahead of the caller: a reader thread cuts the input into batches of lines, worker
/// threads parse the batches (by the log format, then PrepareAccess), and Next hands the
/// batches out whole and
/// in input order, so the caller sees exactly the lines, outcomes and numbers that reading and
/// parsing one line after another would give.
///
/// The caller is one thread; it alone makes Strings (the pipeline makes none). Views in a batch
/// stay valid until the next call to Next, Open or Close. Memory is bounded: a few batches of
/// about BatchBytes each are in flight, and lines of a megabyte or more travel alone and wait
/// until no more than MaxInFlightBytes are pending, beside the reader's own buffer (see
/// LineReader). A line longer than the reader's limit is flagged, never copied.
class LogPipeline {
public:
  /// Bytes of lines gathered into one batch (a longer line makes a batch of its own).
  static constexpr size_t BatchBytes = size_t(1) << 20;
  /// Lines gathered into one batch at most.
  static constexpr size_t BatchLines = 4096;
  /// The bytes of an input's start looked at for its format ("auto", a W3C header).
  static constexpr size_t HeadBytes = 16384;
  /// The line bytes the batches in flight may hold together, unless one line alone is larger.
  static constexpr size_t MaxInFlightBytes = size_t(32) << 20;

  /// The number of parsing threads used when none is given: a few, fewer on a small machine.
  static unsigned DefaultWorkers();

  /// \p NoQuery is handed to PrepareAccess; \p Workers parse (at least 1); \p MaxLine is the
  /// reader's line limit (at most 4 GiB - 1).
  explicit LogPipeline(bool NoQuery, unsigned Workers = DefaultWorkers(),
                       size_t MaxLine = size_t(16) << 20);
  ~LogPipeline();
  LogPipeline(const LogPipeline &) = delete;
  LogPipeline &operator=(const LogPipeline &) = delete;

  /// The format the parsing threads read lines by (null: the default, "combined"); takes effect
  /// at the next Open. The format is shared, never copied. With "auto" each input is read by
  /// the format DetectFormat picks from its first lines (see Picked); a format that reads
  /// headers (W3C) takes its columns from the first "#Fields:" line of the input's start, and
  /// from each one after it as the reader meets it.
  void SetFormat(std::shared_ptr<const LogFormat> Format) { Fmt = std::move(Format); }
  /// With "auto": whether the format of the input opened last was picked, and its name ("" when
  /// no known format read its first lines, so that the default reads it).
  bool Detected() const { return Detecting; }
  const std::string &Picked() const { return PickedName; }
  /// Whether the URL handed on is the virtual host followed by the URL ("www.example.com/a"),
  /// for lines that have a virtual host; takes effect at the next Open.
  void SetVHostPrefix(bool On) { VHostPrefix = On; }

  /// What the caller keeps with each batch (see SetAfterParsing).
  struct BatchWork {
    virtual ~BatchWork() = default;
  };
  /// Work of the caller's own on the lines of each batch, done on the thread that parsed the
  /// batch, right after it: the function gets the batch's lines (valid during the call) and the
  /// batch's own slot, which keeps what the function or the caller leaves in it from one use of
  /// the batch to the next (memory to use again). It runs on several threads at once, each time
  /// for another batch, so it may only read what it shares. Work() is the slot of the batch
  /// handed out last. What the function throws is thrown by Next. Takes effect at the next Open.
  using AfterParsing =
      std::function<void(const LogLine *Lines, size_t N, std::unique_ptr<BatchWork> &Slot)>;
  void SetAfterParsing(AfterParsing Work) { After = std::move(Work); }
  /// The slot of the batch handed out last (null until the function of SetAfterParsing filled
  /// it); the caller may take from it and put back what it likes until the next Next.
  std::unique_ptr<BatchWork> &Work();

  /// Opens \p Path as LineReader::Open does (on the calling thread, with the same errors) and
  /// starts reading it. Stops whatever was being read before.
  bool Open(const std::string &Path, std::string &Error);

  /// What runs on the reader right after it opened and before the threads start: it may look
  /// at the input's start, skip content and read lines itself (those are not handed out by
  /// Next). False, with Error set, fails the Open.
  using BeforeReading = std::function<bool(LineReader &Reader, std::string &Error)>;
  /// Open, with \p Before run on the reader first.
  bool Open(const std::string &Path, std::string &Error, const BeforeReading &Before);

  /// Where one line of the batch handed out last lies in the input's content.
  struct LineSpan {
    std::string_view Text; ///< Its bytes without the line end; empty for a line past the limit.
    uint64_t Start = 0;    ///< Its content offset.
    uint64_t End = 0;      ///< The content position after it, its line end included.
    bool TooLong = false;  ///< It was past the reader's limit (Text is not its text).
  };
  /// Line \p I of the batch handed out last (valid as long as the batch is).
  LineSpan Span(size_t I) const;
  /// Whether the last line of the batch handed out last is the input's last and has no line end.
  bool LastLineUnended() const;

  /// Points \p Lines at the next batch of \p N lines (N > 0) and returns true; returns false at
  /// the end of the input or after a read error (then Failed() is true), once every line read
  /// before it was handed out. Waits for the threads when the batch is not parsed yet. What a
  /// thread threw (out of memory) is thrown here.
  bool Next(const LogLine *&Lines, size_t &N);

  /// Stops the threads and releases the input; safe to call more than once. A reader blocked in
  /// a read of a pipe that never delivers is waited for.
  void Close();

  /// Input bytes consumed by the reader up to the end of the batch last handed out.
  uint64_t BytesRead() const { return Bytes; }
  /// Bytes of the lines handed out so far, as read (uncompressed), each line end counted as one
  /// byte.
  uint64_t LineBytes() const { return LinesBytes; }
  /// Of them, the bytes of the last line handed out (what LineBytes no longer holds once that
  /// line is left unread for the next run).
  uint64_t LastLineBytes() const { return LastLine; }
  /// Whether reading stopped on an error; known once Next has returned false.
  bool Failed() const { return !Err.empty(); }
  /// The reader's error, "PATH: reason", once Next has returned false; empty if none.
  const std::string &Error() const { return Err; }
  /// The name the reader uses in messages: the path, or "standard input" for "-".
  const std::string &Name() const { return DisplayName; }
  /// The reader's line limit.
  size_t MaxLine() const { return Limit; }
  /// The reason given for a line longer than the limit.
  std::string TooLongReason() const;
  /// The counts of the input's lines handed out so far (reset by Open).
  const InputCounts &Counts() const { return Count; }
  /// How the input is read: plain or the compression its first bytes show; known after Open.
  ByteSource::Kind Compression() const { return Kind; }
  /// The reader's warning about bytes after the end of the compressed data ("PATH: N bytes after
  /// the end of the compressed data ignored"), once Next has returned false; empty if none.
  const std::string &Warning() const { return Warn; }

private:
  struct Batch;
  struct Shared;

  void ReadLoop();
  void ParseLoop();
  /// Runs one thread's loop; what it throws stops that thread and is rethrown by Next.
  void Guarded(void (LogPipeline::*Loop)());
  void Stop();

  bool NoQuery;
  bool VHostPrefix = false;
  AfterParsing After;
  std::shared_ptr<const LogFormat> Fmt;
  std::shared_ptr<const LogFormat> Cur; ///< The input's format; the reader thread's once it runs.
  bool Detecting = false;
  std::string PickedName;
  unsigned Workers;
  size_t Limit;
  std::unique_ptr<Shared> S;
  std::vector<std::thread> Threads;
  Batch *Current = nullptr; ///< The batch handed out last, returned by the next Next.
  uint64_t Bytes = 0;
  uint64_t LinesBytes = 0;
  uint64_t LastLine = 0;
  std::string Err;
  std::string Warn;
  std::string DisplayName;
  InputCounts Count;
  ByteSource::Kind Kind = ByteSource::Plain;
};

} // namespace breakout

#endif
