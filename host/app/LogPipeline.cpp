// LogPipeline: a ring of line batches passed from the reader thread to the parsing threads and on
// to the caller.
#include "LogPipeline.h"
#include "UrlBudget.h"

#include "LineReader.h"
#include "LogFormat.h"
#include "LogParser.h"
#include "TextPool.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace breakout {

namespace {

/// The bytes of a batch's lines: a buffer that only grows, filled by a Streamer.
class LineBuffer {
public:
  const char *data() const { return Data.get(); }
  size_t size() const { return Size; }
  size_t capacity() const { return Capacity; }
  void clear() { Size = 0; }
  /// Lets go of the memory (after a batch that grew for a very long line).
  void Release() {
    Data.reset();
    Size = Capacity = 0;
  }

private:
  friend class Streamer;
  struct Free {
    void operator()(char *P) const { std::free(P); }
  };
  std::unique_ptr<char, Free> Data; ///< Aligned to a cache line.
  size_t Size = 0, Capacity = 0;
};

/// Appends lines to a LineBuffer with stores that bypass the cache: the buffer was read last by
/// other threads, and ordinary stores would first fetch every cache line of it back. The lines
/// gather in a small buffer of the writing thread's own and go out a block at a time; Finish
/// writes the rest and orders the stores before the buffer is handed on.
class Streamer {
public:
  static constexpr size_t Block = 4096;
  void Start(LineBuffer &B) {
    Into = &B;
    Staged = 0;
  }
  /// The bytes appended so far, staged ones included.
  size_t Size() const { return Into->Size + Staged; }
  void Append(const char *P, size_t N) {
    while (N) {
      const size_t Take = std::min(N, Block - Staged);
      std::memcpy(Stage + Staged, P, Take);
      Staged += Take;
      P += Take;
      N -= Take;
      if (Staged == Block)
        Flush();
    }
  }
  void Finish() {
    if (Staged) {
      Reserve(Into->Size + Staged);
      std::memcpy(Into->Data.get() + Into->Size, Stage, Staged);
      Into->Size += Staged;
      Staged = 0;
    }
#if defined(__SSE2__)
    _mm_sfence();
#endif
  }

private:
  void Reserve(size_t N) {
    LineBuffer &B = *Into;
    if (N <= B.Capacity)
      return;
    size_t Cap = std::max(N, std::max<size_t>(2 * B.Capacity, size_t(1) << 20));
    Cap = (Cap + 63) & ~size_t(63);
    std::unique_ptr<char, LineBuffer::Free> D(static_cast<char *>(std::aligned_alloc(64, Cap)));
    if (!D)
      throw std::bad_alloc();
    if (B.Size)
      std::memcpy(D.get(), B.Data.get(), B.Size);
    B.Data = std::move(D);
    B.Capacity = Cap;
  }
  void Flush() {
    Reserve(Into->Size + Block);
    char *Out = Into->Data.get() + Into->Size;
#if defined(__SSE2__)
    if ((reinterpret_cast<uintptr_t>(Out) & 15) == 0) {
      for (size_t I = 0; I < Block; I += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(Out + I),
                         _mm_load_si128(reinterpret_cast<const __m128i *>(Stage + I)));
    } else
#endif
      std::memcpy(Out, Stage, Block);
    Into->Size += Block;
    Staged = 0;
  }
  LineBuffer *Into = nullptr;
  size_t Staged = 0;
  alignas(64) char Stage[Block];
};

} // namespace

/// One batch of consecutive lines of the input, and what became of each.
struct LogPipeline::Batch {
  enum State { Free, Filled, Parsing, Parsed };
  State St = Free;

  // Filled by the reader, in as few bytes as it can write: its writes go to memory that other
  // threads read last, every cache line of it fetched back first.
  struct Raw {
    uint32_t Size;    ///< The line's bytes in Bytes, one line after another (0 past the limit).
    uint8_t EndBytes; ///< The content bytes from the end of its text to the next line's start.
    bool TooLong;
  };
  /// A line whose place in the content does not follow from the line before it and its own
  /// bytes (a line past the limit, whose rest was passed over unread).
  struct Place {
    size_t Line;
    uint64_t Start, End; ///< Where it starts in the input's content, and the position after it.
  };
  LineBuffer Bytes; ///< The lines' bytes, one after another, without their line ends.
  std::vector<Raw> Raws;
  std::vector<Place> Places; ///< In line order.
  long long FirstNumber = 0; ///< The number of the first line; the others follow one by one.
  uint64_t FirstStart = 0;   ///< Where the first line starts in the input's content.
  bool End = false;       ///< The input ends after these lines.
  bool Unended = false;   ///< With End: the last line has no line end.
  std::string Error;      ///< With End: the reader's error, if reading failed.
  std::string Warning;    ///< With End: the reader's warning about trailing bytes, if any.
  uint64_t BytesRead = 0; ///< Input consumed by the reader when the batch was complete.
  uint64_t LineBytes = 0; ///< The lines' bytes as read, each line end counted as one byte.

  // Filled by a parsing thread.
  std::vector<LogLine> Lines;
  std::deque<std::string> Reasons; ///< The reasons of the bad lines (a deque never moves them).
  std::string Escaped; ///< Unescaped copies of quoted fields; never grows beyond twice Bytes' size.
  std::string Prefixed; ///< URLs behind their virtual host; never grows beyond Bytes' size.
  long long BadLines = 0; ///< Lines that are not accesses.
  size_t FirstBad = 0;    ///< The index of the first of them, when there is one.
  std::unique_ptr<BatchWork> Work; ///< The caller's, filled by its AfterParsing function.

  // Made for the caller on its first Span of the batch.
  std::vector<LineSpan> Spans;

  void Reset() {
    Bytes.clear();
    Raws.clear();
    Places.clear();
    Spans.clear();
    End = false;
    Unended = false;
    Error.clear();
    Warning.clear();
    BytesRead = 0;
    LineBytes = 0;
  }
};

/// What the threads share. Everything but the reader is guarded by M.
struct LogPipeline::Shared {
  explicit Shared(size_t MaxLine, size_t Slots) : Reader(MaxLine) {
    for (size_t I = 0; I < Slots; ++I)
      Ring.emplace_back(new Batch);
  }
  std::mutex M;
  std::condition_variable ToReader, ToWorkers, ToCaller;
  std::vector<std::unique_ptr<Batch>> Ring;
  uint64_t FillSeq = 0;  ///< Batches the reader has completed.
  uint64_t ParseSeq = 0; ///< Batches a parsing thread has taken.
  uint64_t TakeSeq = 0;  ///< Batches the caller has taken.
  size_t InFlight = 0;   ///< Line bytes of the completed batches the caller has not returned.
  bool Stopping = false;
  std::exception_ptr Failure; ///< What a thread threw (it then stopped); the caller rethrows it.
  bool Ended = false;         ///< The caller has taken the last batch.
  LineReader Reader;          ///< Used by the reader thread alone once it runs.
  AfterParsing After;         ///< The caller's work on each parsed batch (read-only here).

  Batch &Slot(uint64_t Seq) { return *Ring[size_t(Seq % Ring.size())]; }
};

unsigned LogPipeline::DefaultWorkers() {
  unsigned N = std::thread::hardware_concurrency();
  // The caller and the reader have a thread each; parsing takes a fraction of the caller's
  // time per line, so a few threads keep ahead of it.
  return N <= 2 ? 1 : std::min(4u, N - 2);
}

LogPipeline::LogPipeline(bool NoQuery, unsigned Workers, size_t MaxLine)
    : NoQuery(NoQuery), Workers(std::max(1u, Workers)),
      Limit(std::min<size_t>(MaxLine, UINT32_MAX)) {}

LogPipeline::~LogPipeline() { Close(); }

void LogPipeline::Stop() {
  if (!S)
    return;
  {
    std::lock_guard<std::mutex> L(S->M);
    S->Stopping = true;
  }
  S->ToReader.notify_all();
  S->ToWorkers.notify_all();
  for (std::thread &T : Threads)
    T.join();
  Threads.clear();
}

void LogPipeline::Close() {
  Stop();
  if (S)
    S->Reader.Close();
  S.reset();
  Current = nullptr;
}

bool LogPipeline::Open(const std::string &Path, std::string &Error) {
  return Open(Path, Error, BeforeReading());
}

LogPipeline::LineSpan LogPipeline::Span(size_t I) const {
  Batch &B = *Current;
  if (B.Spans.empty()) {
    // Every line's place, once: the lines follow one another in the content, but for those
    // that have a place of their own.
    B.Spans.resize(B.Raws.size());
    uint64_t Pos = B.FirstStart;
    size_t Offset = 0, P = 0;
    for (size_t K = 0; K < B.Raws.size(); ++K) {
      const Batch::Raw &R = B.Raws[K];
      LineSpan &L = B.Spans[K];
      if (P < B.Places.size() && B.Places[P].Line == K) {
        L.Start = B.Places[P].Start;
        L.End = B.Places[P].End;
        ++P;
      } else {
        L.Start = Pos;
        L.End = Pos + R.Size + R.EndBytes;
      }
      if (!R.TooLong)
        L.Text = std::string_view(B.Bytes.data() + Offset, R.Size);
      L.TooLong = R.TooLong;
      Offset += R.Size;
      Pos = L.End;
    }
  }
  return B.Spans[I];
}

std::unique_ptr<LogPipeline::BatchWork> &LogPipeline::Work() { return Current->Work; }

bool LogPipeline::LastLineUnended() const { return Current && Current->End && Current->Unended; }

bool LogPipeline::Open(const std::string &Path, std::string &Error, const BeforeReading &Before) {
  Close();
  Bytes = 0;
  LinesBytes = 0;
  Err.clear();
  Warn.clear();
  Count = InputCounts();
  S.reset(new Shared(Limit, 2 * size_t(Workers) + 2));
  S->After = After;
  bool Opened = S->Reader.Open(Path, Error);
  DisplayName = S->Reader.Name();
  Kind = S->Reader.Compression();
  if (Opened && Before && !Before(S->Reader, Error))
    Opened = false;
  if (!Opened) {
    S.reset();
    return false;
  }
  Threads.emplace_back([this] { Guarded(&LogPipeline::ReadLoop); });
  for (unsigned I = 0; I < Workers; ++I)
    Threads.emplace_back([this] { Guarded(&LogPipeline::ParseLoop); });
  return true;
}

void LogPipeline::Guarded(void (LogPipeline::*Loop)()) {
  try {
    (this->*Loop)();
  } catch (...) {
    {
      std::lock_guard<std::mutex> L(S->M);
      if (!S->Failure)
        S->Failure = std::current_exception();
    }
    S->ToCaller.notify_all();
  }
}

void LogPipeline::ReadLoop() {
  Shared &Sh = *S;
  LineReader &Reader = Sh.Reader;
  std::unique_ptr<Streamer> Writer(new Streamer);
  Streamer &Out = *Writer;
  for (;;) {
    Batch *B;
    {
      std::unique_lock<std::mutex> L(Sh.M);
      Sh.ToReader.wait(L, [&] { return Sh.Stopping || Sh.Slot(Sh.FillSeq).St == Batch::Free; });
      if (Sh.Stopping)
        return;
      B = &Sh.Slot(Sh.FillSeq);
    }
    B->Reset();
    Out.Start(B->Bytes);
    std::string_view Line;
    bool End = false;
    uint64_t Next = 0; // where the next line starts when it follows the last one
    // Records the line just read: its size and line end, or its place when it does not follow.
    auto Add = [&](uint32_t Size, bool TooLong) {
      const uint64_t Start = Reader.LineStart(), Stop = Reader.LineEnd();
      if (B->Raws.empty()) {
        B->FirstNumber = Reader.LineNumber();
        B->FirstStart = Next = Start;
      }
      const uint64_t After = Stop - Start - Size;
      if (TooLong || Start != Next || Stop < Start + Size || After > 255) {
        B->Places.push_back({B->Raws.size(), Start, Stop});
        B->Raws.push_back({Size, 0, TooLong});
      } else {
        B->Raws.push_back({Size, uint8_t(After), TooLong});
      }
      Next = Stop;
    };
    while (B->Raws.size() < BatchLines && Out.Size() < BatchBytes) {
      if (!Reader.Next(Line)) {
        End = true;
        break;
      }
      if (Reader.LineTooLong()) {
        B->LineBytes += Line.size() + 1; // at least the limit: the rest was skipped unread
        Add(0, true);
        if (!Reader.LineEnded()) {
          // Only the input's last line lacks a line end: the input ends here.
          End = B->Unended = true;
          break;
        }
        continue;
      }
      // A long line waits until the batches ahead of it leave room; the line stays in the
      // reader's buffer meanwhile.
      if (Line.size() >= BatchBytes) {
        std::unique_lock<std::mutex> L(Sh.M);
        Sh.ToReader.wait(L, [&] {
          return Sh.Stopping || Sh.InFlight == 0 ||
                 Sh.InFlight + Out.Size() + Line.size() <= MaxInFlightBytes;
        });
        if (Sh.Stopping)
          return;
      }
      Add(uint32_t(Line.size()), false);
      Out.Append(Line.data(), Line.size());
      B->LineBytes += Line.size() + 1;
      if (!Reader.LineEnded()) {
        End = B->Unended = true;
        break;
      }
    }
    Out.Finish();
    B->End = End;
    if (End && Reader.Failed())
      B->Error = Reader.Error();
    if (End)
      B->Warning = Reader.TrailingWarning();
    B->BytesRead = Reader.BytesRead();
    {
      std::lock_guard<std::mutex> L(Sh.M);
      B->St = Batch::Filled;
      Sh.InFlight += B->Bytes.size();
      ++Sh.FillSeq;
    }
    Sh.ToWorkers.notify_one();
    if (End)
      return;
  }
}

namespace {

/// Gives every view of \p P that points into the parser's scratch buffer (which the next line
/// overwrites) a copy of its own at the end of \p Into. The copies of a batch's lines are never
/// longer than twice the lines, so room for \p Room bytes, made before the first copy, keeps every
/// view into \p Into valid until it is cleared.
void KeepScratchViews(const FormatParser &Parser, ParsedLine &P, std::string &Into, size_t Room) {
  std::string_view *Views[] = {&P.Host,   &P.Ident,    &P.Auth,   &P.DateText, &P.Method,
                               &P.Target, &P.Protocol, &P.Status, &P.Referrer, &P.Agent,
                               &P.VHost};
  for (std::string_view *V : Views)
    if (!V->empty() && Parser.IsScratch(*V)) {
      if (Into.empty() && Into.capacity() < Room)
        Into.reserve(Room);
      const size_t At = Into.size();
      Into.append(V->data(), V->size());
      *V = std::string_view(Into.data() + At, V->size());
    }
}

/// Points the URL of \p F at its virtual host followed by the URL, copied to the end of \p Into
/// (room for \p Room bytes made before the first copy; the copies of a batch's lines are never
/// longer than the lines), and hashes it again.
void PrefixVHost(AccessFields &F, std::string &Into, size_t Room) {
  const std::string_view Host = F.Texts[AccessFields::VHost];
  if (Host.empty())
    return;
  if (Into.empty() && Into.capacity() < Room)
    Into.reserve(Room);
  const std::string_view Url = F.Texts[AccessFields::URL];
  const size_t At = Into.size();
  Into.append(Host.data(), Host.size());
  Into.append(Url.data(), Url.size());
  F.Texts[AccessFields::URL] = std::string_view(Into.data() + At, Host.size() + Url.size());
  F.URLPrefixBytes = uint32_t(Host.size());
  F.Hashes[AccessFields::URL] = TextPool::HashOf(F.Texts[AccessFields::URL]);
}

} // namespace

std::string LogPipeline::TooLongReason() const {
  return "line longer than " + std::to_string(Limit) + " bytes";
}

void LogPipeline::ParseLoop() {
  Shared &Sh = *S;
  FormatParser Parser(Fmt);
  const bool Prefix = VHostPrefix;
  ParsedLine P;
  std::string Reason;
  for (;;) {
    Batch *B;
    {
      std::unique_lock<std::mutex> L(Sh.M);
      Sh.ToWorkers.wait(L, [&] { return Sh.Stopping || Sh.ParseSeq < Sh.FillSeq; });
      if (Sh.Stopping)
        return;
      B = &Sh.Slot(Sh.ParseSeq++);
      B->St = Batch::Parsing;
    }
    B->Lines.resize(B->Raws.size());
    B->Reasons.clear();
    B->Escaped.clear();
    B->Prefixed.clear();
    size_t Offset = 0;
    for (size_t I = 0; I < B->Raws.size(); ++I) {
      const Batch::Raw &R = B->Raws[I];
      LogLine &Out = B->Lines[I];
      Out.Number = B->FirstNumber + (long long)I;
      Out.Reason = nullptr;
      const std::string_view Text(B->Bytes.data() + Offset, R.Size);
      Offset += R.Size;
      if (R.TooLong) {
        Out.What = LogLine::TooLong;
        continue;
      }
      if (!Parser.Parse(Text, P, Reason)) {
        Out.What = LogLine::Bad;
        B->Reasons.push_back(Reason);
        Out.Reason = &B->Reasons.back();
        continue;
      }
      KeepScratchViews(Parser, P, B->Escaped, 2 * B->Bytes.size());
      PrepareAccess(P, NoQuery, Out.Fields);
      if (Prefix)
        PrefixVHost(Out.Fields, B->Prefixed, B->Bytes.size());
      if (!UrlWithinBudget(Out.Fields.Texts[AccessFields::URL])) {
        // A URL whose directory prefixes would cost the pages far more than its line.
        Out.What = LogLine::Bad;
        B->Reasons.push_back(UrlTooDeepReason);
        Out.Reason = &B->Reasons.back();
        continue;
      }
      Out.What = LogLine::Access;
    }
    B->BadLines = 0;
    for (size_t I = 0; I < B->Lines.size(); ++I)
      if (B->Lines[I].What != LogLine::Access && B->BadLines++ == 0)
        B->FirstBad = I;
    if (Sh.After)
      Sh.After(B->Lines.data(), B->Lines.size(), B->Work);
    {
      std::lock_guard<std::mutex> L(Sh.M);
      B->St = Batch::Parsed;
    }
    Sh.ToCaller.notify_one();
  }
}

bool LogPipeline::Next(const LogLine *&Lines, size_t &N) {
  if (!S)
    return false;
  Shared &Sh = *S;
  if (Current) {
    // The batch handed out last goes back to the reader; one that grew for a long line gives
    // its memory back first.
    Batch *B = Current;
    Current = nullptr;
    const size_t Held = B->Bytes.size();
    if (B->Bytes.capacity() > 4 * BatchBytes) {
      B->Bytes.Release();
      std::string().swap(B->Escaped);
      std::string().swap(B->Prefixed);
    }
    {
      std::lock_guard<std::mutex> L(Sh.M);
      B->St = Batch::Free;
      Sh.InFlight -= Held;
      ++Sh.TakeSeq;
    }
    Sh.ToReader.notify_one();
  }
  for (;;) {
    if (Sh.Ended)
      return false;
    Batch *B;
    {
      std::unique_lock<std::mutex> L(Sh.M);
      Sh.ToCaller.wait(L, [&] { return Sh.Failure || Sh.Slot(Sh.TakeSeq).St == Batch::Parsed; });
      if (Sh.Failure)
        std::rethrow_exception(Sh.Failure);
      B = &Sh.Slot(Sh.TakeSeq);
    }
    Bytes = B->BytesRead;
    LinesBytes += B->LineBytes;
    if (B->End) {
      Sh.Ended = true;
      Err = B->Error;
      Warn = B->Warning;
    }
    Count.Lines += (long long)B->Lines.size();
    if (B->BadLines) {
      if (Count.Bad == 0) {
        const LogLine &First = B->Lines[B->FirstBad];
        Count.FirstBadLine = First.Number;
        Count.FirstBadReason = First.What == LogLine::TooLong ? TooLongReason() : *First.Reason;
      }
      Count.Bad += B->BadLines;
    }
    if (!B->Lines.empty()) {
      Current = B;
      Lines = B->Lines.data();
      N = B->Lines.size();
      return true;
    }
    // An empty batch (the end of the input) goes straight back.
    {
      std::lock_guard<std::mutex> L(Sh.M);
      B->St = Batch::Free;
      Sh.InFlight -= B->Bytes.size();
      ++Sh.TakeSeq;
    }
    Sh.ToReader.notify_one();
  }
}

} // namespace breakout
