// LineReader: block reads with read(2) or zlib, and the split of the buffered bytes into lines.
#include "LineReader.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace breakout {

namespace {

// Setting bit 0x20 ignores case, so "a.GZ" matches; a bare ".gz" doesn't, as the name needs more
// than three characters.
bool EndsWithGz(const std::string &Path) {
  size_t N = Path.size();
  return N > 3 && Path[N - 3] == '.' && (Path[N - 2] | 0x20) == 'g' && (Path[N - 1] | 0x20) == 'z';
}

// zlib prefixes its messages with the stream's name ("<fd:3>: "); keep only the reason.
std::string ZlibReason(const char *Msg) {
  std::string Text = Msg ? Msg : "";
  // The search needs the space after the colon, so the colon inside "<fd:3>" is passed over:
  // "<fd:3>: incorrect data check" becomes "incorrect data check".
  size_t Colon = Text.find(": ");
  if (!Text.empty() && Text[0] == '<' && Colon != std::string::npos)
    Text.erase(0, Colon + 2);
  return Text;
}

} // namespace

LineReader::LineReader(size_t MaxLine) : Limit(MaxLine) {
  assert(MaxLine >= 1 && "A line limit of zero would hand out nothing");
}

LineReader::~LineReader() { Close(); }

// At most one of the two branches releases the descriptor, since Open clears OwnsFd once Gz holds
// it. Standard input matches neither and stays open. Buf is kept for the next input.
void LineReader::Close() {
  if (Gz) {
    gzclose(Gz); // also closes Fd
    Gz = nullptr;
  } else if (OwnsFd && Fd >= 0) {
    ::close(Fd);
  }
  Fd = -1;
  OwnsFd = false;
}

bool LineReader::Open(const std::string &Path, std::string &Error) {
  Close();
  Begin = End = Scanned = 0;
  AtEof = Skipping = TooLong = false;
  LineNo = 0;
  Consumed = Total = 0;
  Err.clear();

  if (Path == "-") {
    Fd = 0;
    OwnsFd = false;
    DisplayName = "standard input";
  } else {
    DisplayName = Path;
    Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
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
    // Pipes and other inputs that aren't regular files leave Total at 0, meaning unknown.
    if (S_ISREG(St.st_mode))
      Total = uint64_t(St.st_size);
  }
#ifdef POSIX_FADV_SEQUENTIAL
  if (Total)
    (void)::posix_fadvise(Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

  // Standard input has OwnsFd false, so it is never decompressed.
  if (OwnsFd && EndsWithGz(Path)) {
    Gz = gzdopen(Fd, "rb");
    if (!Gz) {
      Error = DisplayName + ": cannot start decompression (out of memory)";
      Close();
      return false;
    }
    OwnsFd = false; // the gzip stream closes the descriptor
    // zlib accepts a buffer size only before the first read from the stream.
    gzbuffer(Gz, 256u << 10);
  }
  return true;
}

void LineReader::SetReadError(const std::string &Reason) { Err = DisplayName + ": " + Reason; }

// Moving the bytes invalidates views handed out earlier, so Next calls this only when the buffer
// holds no further complete line. Scanned counts from Begin and stays right after the move.
void LineReader::MakeRoom() {
  if (Begin > 0) {
    std::memmove(Buf.get(), Buf.get() + Begin, End - Begin);
    End -= Begin;
    Begin = 0;
  }
  if (Capacity - End >= BlockBytes)
    return;
  // The pending bytes never exceed Limit + 1 here (a longer line is cut before reading more),
  // so this cap always leaves at least one block free.
  size_t MaxCapacity = Limit + 2 + BlockBytes;
  // With the default limit of 16 MiB the capacity goes 2, 4, 8, 16 MiB and then stops at 17 MiB +
  // 2 bytes, where doubling would have given 32 MiB.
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
  size_t Room = Capacity - End;
  if (Gz) {
    // gzread returns an int, so the request is capped at 1 GiB to keep the count in range.
    int N = gzread(Gz, Buf.get() + End, unsigned(std::min<size_t>(Room, size_t(1) << 30)));
    int ErrNum = Z_OK;
    const char *Msg = gzerror(Gz, &ErrNum);
    // An error that comes along with decoded bytes (N > 0) isn't reported yet; those bytes are
    // kept and split into lines first.
    if (N < 0 || (N == 0 && ErrNum != Z_OK)) {
      if (ErrNum == Z_ERRNO)
        SetReadError(std::strerror(errno));
      else if (ErrNum == Z_BUF_ERROR)
        SetReadError("compressed data ends unexpectedly (the file is truncated)");
      else if (ErrNum == Z_MEM_ERROR)
        SetReadError("out of memory while decompressing");
      else
        SetReadError("corrupt compressed data (" + ZlibReason(Msg) + ")");
      return -1;
    }
    End += size_t(N);
    // This is the position in the compressed file, which makes Consumed comparable with Total.
    z_off_t Off = gzoffset(Gz);
    if (Off >= 0)
      Consumed = uint64_t(Off);
    return N;
  }
  ssize_t N;
  do
    N = ::read(Fd, Buf.get() + End, std::min<size_t>(Room, SSIZE_MAX));
  while (N < 0 && errno == EINTR);
  if (N < 0) {
    SetReadError(std::strerror(errno));
    return -1;
  }
  End += size_t(N);
  Consumed += uint64_t(N);
  return long(N);
}

bool LineReader::Next(std::string_view &Line) {
  TooLong = false;
  // Err stays set until the next Open, so after a read error each further call returns false.
  if (!Err.empty() || (Fd < 0 && !Gz))
    return false;

  // Discard what is left of a line that was cut at the limit.
  while (Skipping) {
    if (Begin < End) {
      const char *Nl = static_cast<const char *>(std::memchr(Buf.get() + Begin, '\n', End - Begin));
      if (Nl) {
        Begin = size_t(Nl - Buf.get()) + 1;
        Scanned = 0;
        Skipping = false;
        break;
      }
    }
    // Without a "\n" the whole buffer belongs to the cut line; emptying it keeps memory level
    // however long that line is.
    Begin = End = Scanned = 0;
    if (AtEof)
      return false;
    MakeRoom();
    long N = Fill();
    if (N < 0)
      return false;
    // The cut line was already handed out, so the end of the input yields no further line.
    if (N == 0) {
      AtEof = true;
      Skipping = false;
      return false;
    }
  }

  for (;;) {
    size_t Pending = End - Begin;
    const char *Start = Buf.get() + Begin;
    // Only bytes added since the last search are looked at, so a line spanning many blocks isn't
    // searched again from its start after each read.
    if (Scanned < Pending) {
      const char *Nl = static_cast<const char *>(std::memchr(Start + Scanned, '\n', Pending - Scanned));
      if (Nl) {
        size_t Len = size_t(Nl - Start);
        Begin += Len + 1;
        Scanned = 0;
        // The "\r" goes before the length check: with a limit of 4, "abcd\r\n" comes back whole
        // and isn't flagged.
        if (Len && Start[Len - 1] == '\r')
          --Len;
        // A block can hold an over-long line together with its "\n". Begin is already past it, so
        // Skipping isn't needed.
        if (Len > Limit) {
          Len = Limit;
          TooLong = true;
        }
        Line = std::string_view(Start, Len);
        ++LineNo;
        return true;
      }
      Scanned = Pending;
    }
    // One byte over the limit may still be a "\r": with a limit of 4, five pending bytes can be
    // "abcd\r", but six can't fit.
    if (Pending > Limit + 1) {
      // No line end yet and already too long even without a "\r": hand out the first Limit
      // bytes and drop the rest up to the next "\n".
      Line = std::string_view(Start, Limit);
      TooLong = true;
      Skipping = true;
      // The view stays readable although its bytes are no longer pending; nothing overwrites them
      // before the next call.
      Begin = End;
      Scanned = 0;
      ++LineNo;
      return true;
    }
    if (AtEof) {
      // An input that ends in "\n" leaves nothing pending, so no extra empty line is produced.
      if (Pending == 0)
        return false;
      size_t Len = Pending;
      Begin = End;
      Scanned = 0;
      if (Start[Len - 1] == '\r')
        --Len;
      // Pending is at most Limit + 1 here, so a last line without "\r" can be over by a single
      // byte.
      if (Len > Limit) {
        Len = Limit;
        TooLong = true;
      }
      Line = std::string_view(Start, Len);
      ++LineNo;
      return true;
    }
    MakeRoom();
    long N = Fill();
    // A partial line still pending at a read error isn't handed out.
    if (N < 0)
      return false;
    // The loop goes round once more to hand out a last line that lacks its "\n".
    if (N == 0)
      AtEof = true;
  }
}

} // namespace breakout
