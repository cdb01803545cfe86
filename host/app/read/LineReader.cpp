// LineReader: block reads through a ByteSource, and the split of the buffered bytes into lines.
#include "read/LineReader.h"

#include "read/InputWait.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {

namespace {

constexpr size_t NoCr = size_t(-1);

} // namespace

LineReader::LineReader(size_t MaxLine) : Limit(MaxLine) {
  assert(MaxLine >= 1 && "A line limit of zero would hand out nothing");
}

LineReader::~LineReader() { Close(); }

void LineReader::Close() {
  if (OwnsFd && Fd >= 0)
    ::close(Fd);
  Fd = -1;
  OwnsFd = false;
}

std::string LineReader::TrailingWarning() const {
  if (!Source || !Source->TrailingBytes())
    return std::string();
  return DisplayName + ": " + std::to_string(Source->TrailingBytes()) +
         " bytes after the end of the compressed data ignored";
}

bool LineReader::Open(const std::string &Path, std::string &Error) {
  Close();
  Begin = End = Scanned = 0;
  CrScan = 0;
  CrAt = NoCr;
  AtEof = Skipping = TooLong = DropLf = Cut = false;
  EndedBy = EndNone;
  RestBytes = 0;
  LineNo = 0;
  BufStart = LastStart = 0;
  Ended = true;
  Total = 0;
  Source.reset();
  Err.clear();

  if (Path == "-") {
    Fd = 0;
    OwnsFd = false;
    DisplayName = "standard input";
  } else {
    DisplayName = Path;
    Fd = OpenInput(Path); // a FIFO without a writer is waited for by the reads, not here
    if (Fd < 0) {
      Error = Path + ": " + std::strerror(errno);
      return false;
    }
    OwnsFd = true;
  }

  struct stat St;
  if (::fstat(Fd, &St) == 0) {
    if (S_ISDIR(St.st_mode)) {
      Error = DisplayName + ": " + std::strerror(EISDIR);
      Close();
      return false;
    }
    if (S_ISREG(St.st_mode))
      Total = uint64_t(St.st_size);
  }
#ifdef POSIX_FADV_SEQUENTIAL
  if (Total)
    (void)::posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

  Source.reset(new ByteSource);
  std::string Reason;
  if (!Source->Start(Fd, Reason)) {
    Error = DisplayName + ": " + Reason;
    Close();
    return false;
  }
  return true;
}

void LineReader::SetReadError(const std::string &Reason) { Err = DisplayName + ": " + Reason; }

std::string_view LineReader::Peek(size_t Bytes) {
  if (!Source || !Err.empty())
    return std::string_view();
  while (End - Begin < Bytes && !AtEof) {
    MakeRoom();
    long N = Fill();
    if (N < 0)
      return std::string_view();
    if (N == 0)
      AtEof = true;
  }
  return std::string_view(Buf.get() + Begin, std::min(Bytes, End - Begin));
}

bool LineReader::SkipContent(uint64_t Bytes) {
  if (!Source || !Err.empty())
    return false;
  const size_t Held = size_t(std::min<uint64_t>(Bytes, End - Begin));
  Begin += Held;
  Bytes -= Held;
  Scanned = 0;
  if (Bytes == 0)
    return true;
  BufStart += Begin + Bytes;
  Begin = End = CrScan = 0;
  CrAt = NoCr;
  std::string Reason;
  if (!Source->Skip(Bytes, Reason)) {
    SetReadError(Reason);
    return false;
  }
  return true;
}

void LineReader::MakeRoom() {
  if (BeforeRefill)
    BeforeRefill();
  if (Begin > 0) {
    BufStart += Begin;
    std::memmove(Buf.get(), Buf.get() + Begin, End - Begin);
    End -= Begin;
    CrScan = CrScan > Begin ? CrScan - Begin : 0;
    if (CrAt != NoCr)
      CrAt = CrAt >= Begin ? CrAt - Begin : NoCr;
    Begin = 0;
  }
  if (Capacity - End >= BlockBytes)
    return;
  // The pending bytes never exceed Limit + 1 here (a longer line is cut before reading more),
  // so this cap always leaves at least one block free.
  size_t MaxCapacity = Limit + 2 + BlockBytes;
  size_t NewCapacity = std::max(std::max(Capacity * 2, 2 * BlockBytes), End + BlockBytes);
  NewCapacity = std::min(NewCapacity, std::max(MaxCapacity, 2 * BlockBytes));
  if (NewCapacity <= Capacity)
    return;
  std::unique_ptr<char[]> NewBuf(new char[NewCapacity]);
  if (End)
    std::memcpy(NewBuf.get(), Buf.get(), End);
  Buf = std::move(NewBuf);
  Capacity = NewCapacity;
}

long LineReader::Fill() {
  assert(End < Capacity && "Fill needs room after the pending bytes");
  std::string Reason;
  long N = Source->Read(Buf.get() + End, Capacity - End, Reason);
  if (N < 0) {
    SetReadError(Reason);
    return -1;
  }
  End += size_t(N);
  return N;
}

size_t LineReader::FirstCr() {
  if (CrAt != NoCr && CrAt >= Begin)
    return CrAt;
  const size_t From = std::max(Begin, CrScan);
  if (From < End) {
    const char *Cr = static_cast<const char *>(std::memchr(Buf.get() + From, '\r', End - From));
    if (Cr) {
      CrAt = size_t(Cr - Buf.get());
      CrScan = CrAt + 1;
      return CrAt;
    }
  }
  CrAt = NoCr;
  CrScan = End;
  return End;
}

int LineReader::RestPiece(std::string_view &Piece) {
  while (Skipping) {
    if (Begin < End) {
      const char *P = Buf.get() + Begin, *E = Buf.get() + End;
      const char *Nl = static_cast<const char *>(std::memchr(P, '\n', size_t(E - P)));
      const char *Cr = static_cast<const char *>(std::memchr(P, '\r', size_t((Nl ? Nl : E) - P)));
      if (const char *At = Cr ? Cr : Nl) {
        Piece = std::string_view(P, size_t(At - P));
        Begin = size_t(At - Buf.get()) + 1;
        EndedBy = EndLf;
        if (*At == '\r') {
          EndedBy = EndCr;
          if (Begin < End) {
            if (Buf[Begin] == '\n') {
              ++Begin;
              EndedBy = EndCrLf;
            }
          } else {
            DropLf = true;
          }
        }
        Scanned = 0;
        Skipping = false;
        return Piece.empty() ? 0 : 1;
      }
      // The whole buffer is the line's: handed out, then read over by the next call.
      Piece = std::string_view(P, size_t(E - P));
      BufStart += End;
      Begin = End = Scanned = CrScan = 0;
      CrAt = NoCr;
      return 1;
    }
    if (AtEof) {
      Skipping = false;
      Ended = false;
      EndedBy = EndNone;
      return 0;
    }
    MakeRoom();
    long N = Fill();
    if (N < 0)
      return -1;
    if (N == 0)
      AtEof = true;
  }
  return 0;
}

bool LineReader::NextRest(std::string_view &Piece) {
  if (!Cut || !Err.empty() || Fd < 0)
    return false;
  if (RestBytes) {
    Piece = std::string_view(Buf.get() + RestAt, RestBytes);
    RestBytes = 0;
    return true;
  }
  const int Got = RestPiece(Piece);
  if (Got != 0) {
    if (Got < 0)
      Cut = false;
    return Got > 0;
  }
  // The line is through. A "\r" that was the last byte read is a "\r\n" when a "\n" comes next.
  if (DropLf && !AtEof) {
    if (Begin == End) {
      MakeRoom();
      long N = Fill();
      if (N < 0)
        return Cut = false;
      if (N == 0)
        AtEof = true;
    }
    if (Begin < End) {
      if (Buf[Begin] == '\n') {
        ++Begin;
        EndedBy = EndCrLf;
      }
      DropLf = false;
      Scanned = 0;
    }
  }
  Cut = false;
  return false;
}

std::string_view LineReader::LineEndText() const {
  switch (EndedBy) {
  case EndLf:
    return "\n";
  case EndCrLf:
    return "\r\n";
  case EndCr:
    return "\r";
  case EndNone:
    break;
  }
  return std::string_view();
}

bool LineReader::Next(std::string_view &Line) {
  TooLong = Cut = false;
  RestBytes = 0;
  if (!Err.empty() || Fd < 0)
    return false;

  // Pass over what is left of a line that was cut at the limit, up to its line end.
  while (Skipping) {
    std::string_view Ignored;
    if (RestPiece(Ignored) < 0)
      return false;
  }

  for (;;) {
    if (DropLf && Begin < End) {
      // The "\r" that ended the last line was the last byte read: a "\n" after it is its pair.
      if (Buf[Begin] == '\n')
        ++Begin;
      DropLf = false;
      Scanned = 0;
    }
    size_t Pending = End - Begin;
    const char *Start = Buf.get() + Begin;
    if (Scanned < Pending) {
      const char *Nl = static_cast<const char *>(std::memchr(Start + Scanned, '\n', Pending - Scanned));
      const size_t Stop = Nl ? size_t(Nl - Buf.get()) : End;
      const size_t Cr = FirstCr();
      if (Cr < Stop || Nl) {
        size_t Len;
        if (Cr < Stop && Cr + 1 == End && !AtEof && Cr - Begin <= Limit) {
          // A "\r" that is the last byte read: whether a "\n" follows it, and so belongs to this
          // line's end, is known only after the next read (the pending bytes are within the
          // limit, so there is room for it).
          MakeRoom();
          long N = Fill();
          if (N < 0)
            return false;
          if (N == 0)
            AtEof = true;
          continue;
        }
        LastStart = BufStart + Begin;
        Ended = true;
        if (Cr < Stop) {
          // "\r\n", or a bare "\r", ends the line.
          Len = Cr - Begin;
          EndedBy = Cr + 1 < End && Buf[Cr + 1] == '\n' ? EndCrLf : EndCr;
          if (Cr + 1 < End)
            Begin = Cr + 1 + (Buf[Cr + 1] == '\n');
          else {
            Begin = End;
            DropLf = !AtEof; // only for a line past the limit
          }
        } else {
          Len = size_t(Nl - Start);
          EndedBy = EndLf;
          Begin += Len + 1;
        }
        Scanned = 0;
        if (Len > Limit) {
          // The rest of the line is still in the buffer.
          RestAt = size_t(Start - Buf.get()) + Limit;
          RestBytes = Len - Limit;
          Len = Limit;
          TooLong = Cut = true;
        }
        Line = std::string_view(Start, Len);
        ++LineNo;
        return true;
      }
      Scanned = Pending;
    }
    if (Pending > Limit + 1) {
      // No line end yet and already too long: hand out the first Limit bytes and pass over the
      // rest up to the next line end (or hand it out through NextRest).
      LastStart = BufStart + Begin;
      Ended = true;
      EndedBy = EndNone;
      Line = std::string_view(Start, Limit);
      RestAt = size_t(Start - Buf.get()) + Limit;
      RestBytes = Pending - Limit;
      TooLong = Cut = true;
      Skipping = true;
      Begin = End;
      Scanned = 0;
      ++LineNo;
      return true;
    }
    if (AtEof) {
      if (Pending == 0)
        return false;
      size_t Len = Pending;
      LastStart = BufStart + Begin;
      Ended = false;
      EndedBy = EndNone;
      Begin = End;
      Scanned = 0;
      if (Len > Limit) {
        RestAt = size_t(Start - Buf.get()) + Limit;
        RestBytes = Len - Limit;
        Len = Limit;
        TooLong = Cut = true;
      }
      Line = std::string_view(Start, Len);
      ++LineNo;
      return true;
    }
    MakeRoom();
    long N = Fill();
    if (N < 0)
      return false;
    if (N == 0)
      AtEof = true;
  }
}

} // namespace breakout
