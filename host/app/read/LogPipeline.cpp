// LogPipeline: a ring of line batches passed from the reader thread to the parsing threads and on
// to the caller.
#include "read/LogPipeline.h"
#include "read/UrlBudget.h"

#include "read/LineReader.h"
#include "read/LogFormat.h"
#include "read/LogParser.h"
#include "read/StreamedBytes.h"
#include "read/TextPool.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>

namespace breakout {

/// One batch of consecutive lines of the input, and what became of each.
struct LogPipeline::Batch {
  enum State { Free, Filled, Parsing, Parsed };
  State St = Free;

  // Filled by the reader, in as few bytes as it can write: its writes go to memory that other
  // threads read last, every cache line of it fetched back first.
  struct Raw {
    uint32_t Size;    ///< The line's bytes in Bytes (0 for a line past the limit).
    uint8_t EndBytes; ///< The bytes of its line end, in Bytes right after it.
    bool TooLong;
  };
  /// A line whose place in the content does not follow from the line before it and its own
  /// bytes (a line past the limit, whose rest was passed over unread; a line end split across
  /// two reads).
  struct Place {
    size_t Line;
    uint64_t Start, End; ///< Where it starts in the input's content, and the position after it.
  };
  StreamedBytes Bytes; ///< The lines' bytes with their line ends, one line after another.
  std::vector<Raw> Raws;
  std::vector<Place> Places; ///< In line order.
  long long FirstNumber = 0; ///< The number of the first line; the others follow one by one.
  uint64_t FirstStart = 0;   ///< Where the first line starts in the input's content.
  /// The format its lines are read by (a W3C header line ends a batch, and the batch after it
  /// has the columns it names).
  std::shared_ptr<const LogFormat> Format;
  bool End = false;       ///< The input ends after these lines.
  bool Unended = false;   ///< With End: the last line has no line end.
  std::string Error;      ///< With End: the reader's error, if reading failed.
  std::string Warning;    ///< With End: the reader's warning about trailing bytes, if any.
  uint64_t BytesRead = 0; ///< Input consumed by the reader when the batch was complete.
  uint64_t LineBytes = 0; ///< The lines' bytes as read, each line end counted as one byte.
  uint64_t LastBytes = 0; ///< Of them, the last line's.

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
    Bytes.Clear();
    Raws.clear();
    Places.clear();
    Spans.clear();
    End = false;
    Unended = false;
    Error.clear();
    Warning.clear();
    BytesRead = 0;
    LineBytes = 0;
    LastBytes = 0;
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
        L.Text = std::string_view(B.Bytes.Data() + Offset, R.Size);
      L.TooLong = R.TooLong;
      Offset += R.Size + R.EndBytes;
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
  LastLine = 0;
  Err.clear();
  Warn.clear();
  Count = InputCounts();
  S.reset(new Shared(Limit, 2 * size_t(Workers) + 2));
  S->After = After;
  bool Opened = S->Reader.Open(Path, Error);
  DisplayName = S->Reader.Name();
  Kind = S->Reader.Compression();
  Cur = Fmt;
  Detecting = Opened && Fmt && Fmt->IsAuto();
  PickedName.clear();
  if (Detecting) {
    Cur = DetectFormat(S->Reader.Peek(HeadBytes), PickedName);
    if (S->Reader.Failed())
      Opened = false, Error = S->Reader.Error();
  } else if (Opened && Fmt && Fmt->ReadsHeaders()) {
    const std::string_view Head = S->Reader.Peek(HeadBytes);
    for (size_t At = 0; At < Head.size();) {
      size_t End = Head.find('\n', At);
      if (End == std::string_view::npos)
        break;
      if (auto F = Fmt->WithFields(Head.substr(At, End - At))) {
        Cur = std::move(F);
        break;
      }
      At = End + 1;
    }
  }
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
  std::unique_ptr<StreamWriter> Writer(new StreamWriter);
  StreamWriter &Out = *Writer;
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
    B->Format = Cur;
    const bool Headers = Cur && Cur->ReadsHeaders();
    bool NewFields = false;
    Out.Start(B->Bytes);
    // The lines go into the batch a run at a time: as long as the reader's buffer holds them one
    // after another, with their line ends, they are copied together, and the reader says when
    // it is about to refill its buffer.
    const char *RunStart = nullptr, *RunEnd = nullptr;
    auto FlushRun = [&] {
      if (RunStart != RunEnd)
        Out.Append(RunStart, size_t(RunEnd - RunStart));
      RunStart = RunEnd = nullptr;
    };
    auto Pending = [&] { return Out.Size() + size_t(RunEnd - RunStart); };
    struct HookGuard {
      LineReader &R;
      ~HookGuard() { R.SetRefillHook(nullptr); }
    } Guard{Reader};
    Reader.SetRefillHook(FlushRun);
    std::string_view Line;
    bool End = false;
    uint64_t Next = 0; // where the next line starts when it follows the last one
    // Records the line just read: its size and the bytes of its line end copied after it, and
    // its place when that does not follow from the line before and those bytes.
    auto Add = [&](uint32_t Size, uint8_t Copied, bool TooLong) {
      const uint64_t Start = Reader.LineStart(), Stop = Reader.LineEnd();
      if (B->Raws.empty()) {
        B->FirstNumber = Reader.LineNumber();
        B->FirstStart = Next = Start;
      }
      if (TooLong || Start != Next || Stop != Start + Size + Copied)
        B->Places.push_back({B->Raws.size(), Start, Stop});
      B->Raws.push_back({Size, Copied, TooLong});
      Next = Stop;
    };
    while (B->Raws.size() < BatchLines && Pending() < BatchBytes && !NewFields) {
      if (!Reader.Next(Line)) {
        End = true;
        break;
      }
      if (Reader.LineTooLong()) {
        B->LastBytes = Line.size() + 1; // at least the limit: the rest was skipped unread
        B->LineBytes += B->LastBytes;
        Add(0, 0, true);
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
                 Sh.InFlight + Pending() + Line.size() <= MaxInFlightBytes;
        });
        if (Sh.Stopping)
          return;
      }
      // Its line end follows it in the reader's buffer (1 or 2 bytes; none for a last line
      // without one).
      const uint64_t Ends = Reader.LineEnd() - Reader.LineStart() - Line.size();
      const uint8_t Copied = Ends <= 2 ? uint8_t(Ends) : 0;
      if (Line.data() != RunEnd) {
        FlushRun();
        RunStart = Line.data();
      }
      RunEnd = Line.data() + Line.size() + Copied;
      Add(uint32_t(Line.size()), Copied, false);
      // A W3C header that names other columns: the lines after it go into a batch of their own,
      // read by those columns.
      if (Headers && !Line.empty() && Line[0] == '#')
        if (auto F = Cur->WithFields(Line)) {
          Cur = std::move(F);
          NewFields = true;
        }
      B->LastBytes = Line.size() + 1;
      B->LineBytes += B->LastBytes;
      if (!Reader.LineEnded()) {
        End = B->Unended = true;
        break;
      }
    }
    FlushRun();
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
      Sh.InFlight += B->Bytes.Size();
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

/// Points the URL of \p F at its virtual host followed by the URL (the path of one in absolute
/// form; the URL filters see what follows the site), copied to the end of \p Into
/// (room for \p Room bytes made before the first copy; the copies of a batch's lines, with the
/// "/" that may come between, are never longer than the lines), and hashes it again.
void PrefixVHost(AccessFields &F, std::string &Into, size_t Room) {
  const std::string_view Host = F.Texts[AccessFields::VHost];
  if (Host.empty())
    return;
  if (Into.empty() && Into.capacity() < Room)
    Into.reserve(Room);
  std::string_view Url = F.Texts[AccessFields::URL];
  // A target in absolute form ("http://a.test/x") goes under the site by its path; one that is
  // no path ("*") is kept apart from the site by a "/".
  const size_t Scheme = Url.find("://");
  if (Scheme != std::string_view::npos && Scheme > 0 && Url.find('/') == Scheme + 1) {
    const size_t Path = Url.find('/', Scheme + 3);
    Url = Path == std::string_view::npos ? Url.substr(Url.size()) : Url.substr(Path);
  }
  const bool Slash = Url.empty() || Url[0] != '/';
  const size_t At = Into.size();
  Into.append(Host.data(), Host.size());
  if (Slash)
    Into += '/';
  Into.append(Url.data(), Url.size());
  F.Texts[AccessFields::URL] =
      std::string_view(Into.data() + At, Host.size() + Slash + Url.size());
  F.URLPrefixBytes = uint32_t(Host.size() + Slash);
  F.Hashes[AccessFields::URL] = TextPool::HashOf(F.Texts[AccessFields::URL]);
}

} // namespace

std::string LogPipeline::TooLongReason() const {
  return "line longer than " + std::to_string(Limit) + " bytes";
}

void LogPipeline::ParseLoop() {
  Shared &Sh = *S;
  std::unique_ptr<FormatParser> Parser;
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
    if (!Parser || Parser->Format() != B->Format.get())
      Parser.reset(new FormatParser(B->Format));
    const bool Headers = B->Format && B->Format->ReadsHeaders();
    B->Lines.resize(B->Raws.size());
    B->Reasons.clear();
    B->Escaped.clear();
    B->Prefixed.clear();
    size_t Offset = 0;
    for (size_t I = 0; I < B->Raws.size(); ++I) {
      const Batch::Raw &R = B->Raws[I];
      LogLine &Out = B->Lines[I];
      Out.Number = B->FirstNumber + (long long)I;
      Out.Bytes = R.TooLong ? uint64_t(LineReader::MaxLineBytes) + 1 : uint64_t(R.Size) + 1;
      Out.Reason = nullptr;
      const std::string_view Text(B->Bytes.Data() + Offset, R.Size);
      Offset += R.Size + R.EndBytes;
      if (R.TooLong) {
        Out.What = LogLine::TooLong;
        continue;
      }
      if (Headers && !Text.empty() && Text[0] == '#') {
        Out.What = LogLine::Header;
        continue;
      }
      if (!Parser->Parse(Text, P, Reason)) {
        Out.What = LogLine::Bad;
        B->Reasons.push_back(Reason);
        Out.Reason = &B->Reasons.back();
        continue;
      }
      KeepScratchViews(*Parser, P, B->Escaped, 2 * B->Bytes.Size());
      PrepareAccess(P, NoQuery, Out.Fields);
      if (Prefix)
        PrefixVHost(Out.Fields, B->Prefixed, B->Bytes.Size() + B->Raws.size());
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
      if (B->Lines[I].What != LogLine::Access && B->Lines[I].What != LogLine::Header &&
          B->BadLines++ == 0)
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
    const size_t Held = B->Bytes.Size();
    if (B->Bytes.Capacity() > 4 * BatchBytes) {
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
    LastLine = B->LastBytes;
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
      Sh.InFlight -= B->Bytes.Size();
      ++Sh.TakeSeq;
    }
    Sh.ToReader.notify_one();
  }
}

} // namespace breakout
