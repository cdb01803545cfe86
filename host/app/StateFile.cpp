// Reading and atomically replacing the breakout command's state file (format in StateFile.h).
#include "StateFile.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {
namespace {

constexpr char Magic[8] = {'B', 'R', 'K', 'S', 'T', 'A', 'T', 'E'};
constexpr uint32_t FormatVersion = 1;
constexpr uint8_t EncodingRaw = 0;
constexpr uint8_t EncodingZlib = 1;
/// Bytes of a record besides its name and stored bytes.
constexpr uint64_t RecordFixedBytes = 4 + 1 + 8 + 8 + 4;
constexpr uint64_t TrailerBytes = 4;
/// Deflate's largest expansion: one stored byte never stands for more than this many blob bytes.
constexpr uint64_t MaxInflation = 1032;
/// Size of the read buffer and of each chunk of deflate output.
constexpr size_t ChunkBytes = size_t(1) << 20;
/// The write buffer: records are gathered here and leave in write(2) calls of this size.
constexpr size_t WriteBufferBytes = size_t(4) << 20;
/// The most handed to one read(2), write(2) or zlib call (their counts are 32-bit or capped).
constexpr size_t MaxCallBytes = size_t(1) << 30;
/// Blobs at least this large are sampled before a full deflate is tried.
constexpr size_t SampleThreshold = size_t(1) << 20;
constexpr size_t SampleCount = 16;
constexpr size_t SampleBytes = size_t(64) << 10;

static_assert(sizeof(z_off_t) >= 8, "crc32_combine must take 64-bit lengths");

/// Closes a file descriptor when it goes out of scope, unless released.
class FdGuard {
public:
  explicit FdGuard(int Fd) : Fd(Fd) {}
  FdGuard(const FdGuard &) = delete;
  FdGuard &operator=(const FdGuard &) = delete;
  ~FdGuard() {
    if (Fd >= 0)
      ::close(Fd);
  }
  int get() const { return Fd; }
  /// Closes now and reports close's own error (0 on success).
  int close() {
    int R = ::close(Fd);
    Fd = -1;
    return R == 0 ? 0 : errno;
  }

private:
  int Fd;
};

std::string errnoText(int Err) { return Err ? std::strerror(Err) : "short write"; }

/// A page name fit for a message: printable ASCII as is, other bytes as \xNN, long names cut.
std::string printable(std::string_view S) {
  constexpr size_t Shown = 120;
  std::string R;
  for (unsigned char C : S.substr(0, Shown)) {
    if (C >= 0x20 && C < 0x7f) {
      R += char(C);
    } else {
      char Hex[5];
      std::snprintf(Hex, sizeof Hex, "\\x%02X", unsigned(C));
      R += Hex;
    }
  }
  if (S.size() > Shown)
    R += "...";
  return R;
}

void putU8(std::string &S, uint8_t V) { S += char(V); }
void putU32(std::string &S, uint32_t V) {
  for (int I = 0; I < 4; ++I)
    S += char((V >> (8 * I)) & 0xff);
}
void putU64(std::string &S, uint64_t V) {
  for (int I = 0; I < 8; ++I)
    S += char((V >> (8 * I)) & 0xff);
}
uint64_t getLE(const unsigned char *P, int Bytes) {
  uint64_t V = 0;
  for (int I = Bytes - 1; I >= 0; --I)
    V = (V << 8) | P[I];
  return V;
}

uLong crcOf(const void *P, size_t N) { return crc32_z(0, static_cast<const Bytef *>(P), N); }

// --- Reading --------------------------------------------------------------------------------

/// Reads a file of known size front to back through one buffer, keeping the CRC-32 of every
/// byte consumed. A failure is sticky: Errno holds the read error, or 0 when the file ended
/// early (it shrank while being read).
class FileReader {
public:
  FileReader(int Fd, uint64_t Size) : Fd(Fd), Size(Size), Buf(ChunkBytes) {}

  /// Bytes of the file not consumed yet. Constant time.
  uint64_t remaining() const { return Size - Pos; }
  uLong crc() const { return Crc; }
  int error() const { return Errno; }

  /// Consumes exactly \p N bytes into \p Dst.
  bool read(void *Dst, size_t N) {
    unsigned char *Out = static_cast<unsigned char *>(Dst);
    if (!copyOut(Out, N))
      return false;
    Crc = crc32_z(Crc, Out, N);
    return true;
  }

  /// Consumes exactly \p N bytes into \p Dst and sets \p SegmentCrc to their CRC-32, computing
  /// it once for both the caller and the file's running CRC.
  bool readWithCrc(void *Dst, size_t N, uLong &SegmentCrc) {
    unsigned char *Out = static_cast<unsigned char *>(Dst);
    if (!copyOut(Out, N))
      return false;
    SegmentCrc = crcOf(Out, N);
    Crc = crc32_combine(Crc, SegmentCrc, z_off_t(N));
    return true;
  }

  /// Consumes between 1 and \p Max bytes (Max > 0) and points \p P at them; they stay valid until
  /// the next call. Never copies.
  bool next(size_t Max, const unsigned char *&P, size_t &N) {
    if (Begin == End && !fill())
      return false;
    N = std::min(Max, End - Begin);
    P = Buf.data() + Begin;
    Begin += N;
    Pos += N;
    Crc = crc32_z(Crc, P, N);
    return true;
  }

private:
  bool copyOut(unsigned char *Out, size_t N) {
    if (N > remaining())
      return fail(0);
    size_t FromBuf = std::min(N, End - Begin);
    std::memcpy(Out, Buf.data() + Begin, FromBuf);
    Begin += FromBuf;
    Pos += FromBuf;
    Out += FromBuf;
    N -= FromBuf;
    if (N >= Buf.size()) { // Large blobs go straight from the file into their string.
      if (!readFully(Out, N))
        return false;
      Pos += N;
      return true;
    }
    if (N == 0)
      return true;
    if (!fill())
      return false;
    std::memcpy(Out, Buf.data(), N);
    Begin = N;
    Pos += N;
    return true;
  }

  /// Refills the (empty) buffer with as much of the rest of the file as fits.
  bool fill() {
    uint64_t Unbuffered = Size - Pos; // The buffer is empty, so nothing else is held.
    size_t Want = size_t(std::min<uint64_t>(Unbuffered, Buf.size()));
    if (Want == 0)
      return fail(0);
    if (!readFully(Buf.data(), Want))
      return false;
    Begin = 0;
    End = Want;
    return true;
  }

  bool readFully(unsigned char *Out, size_t N) {
    if (Failed)
      return false;
    while (N > 0) {
      ssize_t Got = ::read(Fd, Out, std::min(N, MaxCallBytes));
      if (Got < 0 && errno == EINTR)
        continue;
      if (Got < 0)
        return fail(errno);
      if (Got == 0)
        return fail(0);
      Out += Got;
      N -= size_t(Got);
    }
    return true;
  }

  bool fail(int Err) {
    if (!Failed)
      Errno = Err;
    Failed = true;
    return false;
  }

  int Fd;
  uint64_t Size;
  uint64_t Pos = 0; ///< Bytes consumed by the caller.
  std::vector<unsigned char> Buf;
  size_t Begin = 0, End = 0; ///< Buffered, unconsumed bytes are Buf[Begin, End).
  uLong Crc = crc32_z(0, nullptr, 0);
  bool Failed = false;
  int Errno = 0;
};

/// Reads one state file; every failure becomes Damaged with a message that starts with the path.
class StateParser {
public:
  StateParser(const std::string &Path, FileReader &In, std::string &Error)
      : Path(Path), In(In), Error(Error) {}

  StateLoad parse(std::vector<StateRecord> &Out);

private:
  StateLoad damaged(const std::string &What) {
    Error = Path + ": " + What;
    return StateLoad::Damaged;
  }
  /// For a read that failed although the length checks passed: an I/O error or a file that
  /// shrank under us.
  StateLoad readFailed(const std::string &Where) {
    if (In.error())
      return damaged(std::string("cannot be read: ") + std::strerror(In.error()));
    return damaged("truncated in " + Where);
  }
  StateLoad parseRecord(uint32_t Index, StateRecord &R);
  StateLoad inflateBlob(const std::string &Where, uint64_t StoredLen, std::string &Blob);

  const std::string &Path;
  FileReader &In;
  std::string &Error;
  std::unordered_set<std::string> Seen;
};

StateLoad StateParser::parse(std::vector<StateRecord> &Out) {
  unsigned char Header[16];
  size_t MagicGot = size_t(std::min<uint64_t>(In.remaining(), sizeof Magic));
  if (MagicGot == 0)
    return damaged("empty file, not a breakout state file");
  if (!In.read(Header, MagicGot))
    return readFailed("the header");
  if (std::memcmp(Header, Magic, MagicGot) != 0)
    return damaged("not a breakout state file");
  if (MagicGot < sizeof Magic || In.remaining() < 8)
    return damaged("truncated in the header");
  if (!In.read(Header + 8, 8))
    return readFailed("the header");
  uint32_t Version = uint32_t(getLE(Header + 8, 4));
  uint32_t Count = uint32_t(getLE(Header + 12, 4));
  if (Version != FormatVersion)
    return damaged("format version " + std::to_string(Version) +
                   " is not one this program reads (it reads version " +
                   std::to_string(FormatVersion) + ")");
  // Every record takes at least RecordFixedBytes, so the count is checked before reserving.
  uint64_t Room = In.remaining() >= TrailerBytes ? In.remaining() - TrailerBytes : 0;
  if (Count > Room / RecordFixedBytes)
    return damaged("truncated: the header announces " + std::to_string(Count) +
                   " records but only " + std::to_string(In.remaining()) + " bytes follow it");

  std::vector<StateRecord> Records;
  Records.reserve(Count);
  for (uint32_t I = 0; I < Count; ++I) {
    Records.emplace_back();
    StateLoad L = parseRecord(I + 1, Records.back());
    if (L != StateLoad::Loaded)
      return L;
  }

  if (In.remaining() < TrailerBytes)
    return damaged("truncated in the trailer");
  if (In.remaining() > TrailerBytes)
    return damaged(std::to_string(In.remaining() - TrailerBytes) + " unexpected byte" +
                   (In.remaining() - TrailerBytes == 1 ? "" : "s") + " after the last record");
  uLong Expected = In.crc();
  unsigned char Trailer[4];
  if (!In.read(Trailer, sizeof Trailer))
    return readFailed("the trailer");
  if (getLE(Trailer, 4) != Expected)
    return damaged("checksum mismatch, the file is damaged");
  Out.swap(Records);
  return StateLoad::Loaded;
}

StateLoad StateParser::parseRecord(uint32_t Index, StateRecord &R) {
  std::string Where = "record " + std::to_string(Index);
  unsigned char Buf[RecordFixedBytes];
  if (In.remaining() < 4)
    return damaged("truncated in " + Where);
  if (!In.read(Buf, 4))
    return readFailed(Where);
  uint64_t NameLen = getLE(Buf, 4);
  if (NameLen > In.remaining())
    return damaged("truncated in " + Where + " (its name)");
  R.Name.resize(size_t(NameLen));
  if (!In.read(&R.Name[0], R.Name.size()))
    return readFailed(Where);
  Where = "the record of page " + printable(R.Name);
  if (!Seen.insert(R.Name).second)
    return damaged("page " + printable(R.Name) + " appears twice");

  constexpr size_t Rest = RecordFixedBytes - 4;
  if (In.remaining() < Rest)
    return damaged("truncated in " + Where);
  if (!In.read(Buf, Rest))
    return readFailed(Where);
  uint8_t Encoding = Buf[0];
  uint64_t BlobLen = getLE(Buf + 1, 8);
  uint64_t StoredLen = getLE(Buf + 9, 8);
  uint32_t BlobCrc = uint32_t(getLE(Buf + 17, 4));
  if (Encoding != EncodingRaw && Encoding != EncodingZlib)
    return damaged("unknown encoding " + std::to_string(Encoding) + " in " + Where);
  if (StoredLen > In.remaining())
    return damaged("truncated in " + Where);
  if (Encoding == EncodingRaw && BlobLen != StoredLen)
    return damaged(Where + " stores " + std::to_string(StoredLen) + " bytes for a raw blob of " +
                   std::to_string(BlobLen) + " bytes");
  if (Encoding == EncodingZlib && BlobLen / MaxInflation > StoredLen)
    return damaged(Where + " claims a blob of " + std::to_string(BlobLen) +
                   " bytes, more than its " + std::to_string(StoredLen) +
                   " compressed bytes can hold");
  if (BlobLen > R.Blob.max_size())
    return damaged("the blob of page " + printable(R.Name) + " is too large for this machine");
  try {
    R.Blob.resize(size_t(BlobLen));
  } catch (const std::bad_alloc &) {
    return damaged("not enough memory for the blob of page " + printable(R.Name) + " (" +
                   std::to_string(BlobLen) + " bytes)");
  }

  uLong Crc;
  if (Encoding == EncodingRaw) {
    if (!In.readWithCrc(&R.Blob[0], R.Blob.size(), Crc))
      return readFailed(Where);
  } else {
    StateLoad L = inflateBlob(Where, StoredLen, R.Blob);
    if (L != StateLoad::Loaded)
      return L;
    Crc = crcOf(R.Blob.data(), R.Blob.size());
  }
  if (Crc != BlobCrc)
    return damaged("checksum mismatch in the blob of page " + printable(R.Name));
  return StateLoad::Loaded;
}

/// Inflates exactly \p StoredLen bytes of the file into \p Blob, which has its stated size.
StateLoad StateParser::inflateBlob(const std::string &Where, uint64_t StoredLen,
                                   std::string &Blob) {
  z_stream Z{};
  if (inflateInit(&Z) != Z_OK)
    return damaged("not enough memory to inflate " + Where);
  struct End {
    z_stream &Z;
    ~End() { inflateEnd(&Z); }
  } Ender{Z};

  unsigned char *OutP = reinterpret_cast<unsigned char *>(&Blob[0]);
  uint64_t OutLeft = Blob.size();
  uint64_t InLeft = StoredLen;
  for (;;) {
    if (Z.avail_in == 0 && InLeft > 0) {
      const unsigned char *P;
      size_t N;
      if (!In.next(size_t(std::min<uint64_t>(InLeft, ChunkBytes)), P, N))
        return readFailed(Where);
      Z.next_in = const_cast<Bytef *>(P);
      Z.avail_in = uInt(N);
      InLeft -= N;
    }
    uInt Room = uInt(std::min<uint64_t>(OutLeft, MaxCallBytes));
    Z.next_out = OutP;
    Z.avail_out = Room;
    int R = inflate(&Z, Z_NO_FLUSH);
    size_t Produced = Room - Z.avail_out;
    OutP += Produced;
    OutLeft -= Produced;
    if (R == Z_STREAM_END)
      break;
    if (R == Z_DATA_ERROR || R == Z_NEED_DICT)
      return damaged("the compressed blob in " + Where + " is damaged (" +
                     (Z.msg ? Z.msg : "bad data") + ")");
    if (R == Z_MEM_ERROR)
      return damaged("not enough memory to inflate " + Where);
    if (R == Z_BUF_ERROR) { // No progress: out of input or out of room.
      if (OutLeft == 0)
        return damaged("the blob in " + Where + " inflates to more than its stated " +
                       std::to_string(Blob.size()) + " bytes");
      return damaged("the blob in " + Where + " does not inflate to its stated " +
                     std::to_string(Blob.size()) + " bytes");
    }
  }
  if (OutLeft != 0)
    return damaged("the blob in " + Where + " does not inflate to its stated " +
                   std::to_string(Blob.size()) + " bytes");
  if (Z.avail_in != 0 || InLeft != 0)
    return damaged(Where + " has " + std::to_string(Z.avail_in + InLeft) +
                   " stray bytes after its compressed blob");
  return StateLoad::Loaded;
}

// --- Writing --------------------------------------------------------------------------------

/// Writes a new file front to back through one large buffer, keeping the CRC-32 of the bytes
/// that are counted. A failure is sticky and keeps its errno (0 for a write that wrote nothing).
class FileWriter {
public:
  explicit FileWriter(int Fd) : Fd(Fd) { Buf.reserve(WriteBufferBytes); }

  uint64_t offset() const { return Flushed + Buf.size(); }
  uLong crc() const { return Crc; }
  /// Adds a segment of \p Len bytes whose CRC-32 is \p SegmentCrc to the running CRC.
  void addCrc(uLong SegmentCrc, uint64_t Len) {
    Crc = crc32_combine(Crc, SegmentCrc, z_off_t(Len));
  }
  int error() const { return Errno; }

  /// Appends bytes and counts them in the CRC.
  bool put(const void *P, size_t N) {
    Crc = crc32_z(Crc, static_cast<const Bytef *>(P), N);
    return putUncounted(P, N);
  }

  /// Appends bytes without counting them; large ones are written straight from \p P.
  bool putUncounted(const void *P, size_t N) {
    if (Failed)
      return false;
    const unsigned char *In = static_cast<const unsigned char *>(P);
    if (Buf.size() + N <= WriteBufferBytes) {
      Buf.insert(Buf.end(), In, In + N);
      return true;
    }
    if (!flush())
      return false;
    if (N >= WriteBufferBytes) {
      if (!writeFully(In, N))
        return false;
      Flushed += N;
      return true;
    }
    Buf.insert(Buf.end(), In, In + N);
    return true;
  }

  bool flush() {
    if (Failed)
      return false;
    if (!writeFully(Buf.data(), Buf.size()))
      return false;
    Flushed += Buf.size();
    Buf.clear();
    return true;
  }

  /// Overwrites bytes already appended at \p Off (not counted in the CRC).
  bool patch(uint64_t Off, const void *P, size_t N) {
    if (!flush())
      return false;
    const char *In = static_cast<const char *>(P);
    while (N > 0) {
      ssize_t W = ::pwrite(Fd, In, N, off_t(Off));
      if (W < 0 && errno == EINTR)
        continue;
      if (W <= 0)
        return fail(W < 0 ? errno : 0);
      In += W;
      Off += uint64_t(W);
      N -= size_t(W);
    }
    return true;
  }

  /// Drops everything appended after \p Off, so that writing goes on from there.
  bool truncate(uint64_t Off) {
    if (Failed)
      return false;
    if (Off >= Flushed) {
      Buf.resize(size_t(Off - Flushed));
      return true;
    }
    Buf.clear();
    if (::ftruncate(Fd, off_t(Off)) != 0 || ::lseek(Fd, off_t(Off), SEEK_SET) < 0)
      return fail(errno);
    Flushed = Off;
    return true;
  }

private:
  bool writeFully(const unsigned char *P, size_t N) {
    while (N > 0) {
      ssize_t W = ::write(Fd, P, std::min(N, MaxCallBytes));
      if (W < 0 && errno == EINTR)
        continue;
      if (W <= 0)
        return fail(W < 0 ? errno : 0);
      P += W;
      N -= size_t(W);
    }
    return true;
  }

  bool fail(int Err) {
    if (!Failed)
      Errno = Err;
    Failed = true;
    return false;
  }

  int Fd;
  std::vector<unsigned char> Buf;
  uint64_t Flushed = 0; ///< Bytes already handed to write(2).
  uLong Crc = crc32_z(0, nullptr, 0);
  bool Failed = false;
  int Errno = 0;
};

enum class DeflateResult { Written, NotSmaller, Failed, ZlibFailed };

/// Whether deflating a large blob looks worth a full try: deflates samples spread evenly through
/// it and asks for a saving of at least 3%. Costs about SampleCount * SampleBytes of deflate.
bool worthDeflating(z_stream &Z, const std::string &Blob, std::vector<unsigned char> &Out) {
  if (Blob.size() < SampleThreshold)
    return true;
  uint64_t In = 0, Produced = 0;
  size_t Stride = (Blob.size() - SampleBytes) / (SampleCount - 1);
  for (size_t I = 0; I < SampleCount; ++I) {
    if (deflateReset(&Z) != Z_OK)
      return true;
    Z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(Blob.data() + I * Stride));
    Z.avail_in = uInt(SampleBytes);
    int R;
    do {
      Z.next_out = Out.data();
      Z.avail_out = uInt(Out.size());
      R = deflate(&Z, Z_FINISH);
      Produced += Out.size() - Z.avail_out;
    } while (R == Z_OK);
    In += SampleBytes;
  }
  deflateReset(&Z);
  return Produced * 100 < In * 97;
}

/// Streams the deflated blob into \p W, counted in \p StoredCrc and \p StoredLen. Gives up with
/// NotSmaller as soon as the output reaches the blob's own size.
DeflateResult deflateBlob(FileWriter &W, const std::string &Blob, uLong &StoredCrc,
                          uint64_t &StoredLen) {
  z_stream Z{};
  if (deflateInit(&Z, 1) != Z_OK)
    return DeflateResult::ZlibFailed;
  struct End {
    z_stream &Z;
    ~End() { deflateEnd(&Z); }
  } Ender{Z};
  std::vector<unsigned char> Out(ChunkBytes);
  if (!worthDeflating(Z, Blob, Out))
    return DeflateResult::NotSmaller;

  const char *InP = Blob.data();
  uint64_t InLeft = Blob.size();
  StoredCrc = crc32_z(0, nullptr, 0);
  StoredLen = 0;
  for (;;) {
    if (Z.avail_in == 0 && InLeft > 0) {
      size_t N = size_t(std::min<uint64_t>(InLeft, MaxCallBytes));
      Z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(InP));
      Z.avail_in = uInt(N);
      InP += N;
      InLeft -= N;
    }
    Z.next_out = Out.data();
    Z.avail_out = uInt(Out.size());
    int R = deflate(&Z, InLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
    size_t N = Out.size() - Z.avail_out;
    StoredLen += N;
    if (StoredLen >= Blob.size())
      return DeflateResult::NotSmaller;
    StoredCrc = crc32_z(StoredCrc, Out.data(), N);
    if (!W.putUncounted(Out.data(), N))
      return DeflateResult::Failed;
    if (R == Z_STREAM_END)
      return DeflateResult::Written;
    if (R != Z_OK) // Fresh output room and input or Z_FINISH always allow progress.
      return DeflateResult::ZlibFailed;
  }
}

/// The fixed part of a record, from its name length to its blob CRC.
std::string recordHeader(const StateRecord &R, uint8_t Encoding, uint64_t StoredLen,
                         uint32_t BlobCrc) {
  std::string H;
  H.reserve(RecordFixedBytes + R.Name.size());
  putU32(H, uint32_t(R.Name.size()));
  H += R.Name;
  putU8(H, Encoding);
  putU64(H, R.Blob.size());
  putU64(H, StoredLen);
  putU32(H, BlobCrc);
  return H;
}

/// Appends one record, deflated when that makes it smaller. Sets \p ZlibFailed when deflate
/// itself failed (it can only lack memory); the writer has not failed then.
bool writeRecord(FileWriter &W, const StateRecord &R, bool &ZlibFailed) {
  uint32_t BlobCrc = uint32_t(crcOf(R.Blob.data(), R.Blob.size()));
  if (!R.Blob.empty()) {
    uint64_t Start = W.offset();
    std::string H = recordHeader(R, EncodingZlib, 0, BlobCrc);
    if (!W.putUncounted(H.data(), H.size()))
      return false;
    uLong StoredCrc = 0;
    uint64_t StoredLen = 0;
    switch (deflateBlob(W, R.Blob, StoredCrc, StoredLen)) {
    case DeflateResult::Written:
      H = recordHeader(R, EncodingZlib, StoredLen, BlobCrc);
      if (!W.patch(Start, H.data(), H.size()))
        return false;
      W.addCrc(crcOf(H.data(), H.size()), H.size());
      W.addCrc(StoredCrc, StoredLen);
      return true;
    case DeflateResult::Failed:
      return false;
    case DeflateResult::ZlibFailed:
      ZlibFailed = true;
      return false;
    case DeflateResult::NotSmaller:
      if (!W.truncate(Start))
        return false;
      break;
    }
  }
  std::string H = recordHeader(R, EncodingRaw, R.Blob.size(), BlobCrc);
  if (!W.put(H.data(), H.size()) || !W.putUncounted(R.Blob.data(), R.Blob.size()))
    return false;
  W.addCrc(BlobCrc, R.Blob.size());
  return true;
}

std::string folderOf(const std::string &Path) {
  size_t Slash = Path.rfind('/');
  if (Slash == std::string::npos)
    return ".";
  if (Slash == 0)
    return "/";
  return Path.substr(0, Slash);
}

} // namespace

StateLoad ReadStateFile(const std::string &Path, std::vector<StateRecord> &Out,
                        std::string &Error) {
  Out.clear();
  Error.clear();
  int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    if (errno == ENOENT)
      return StateLoad::Missing;
    Error = Path + ": cannot open: " + std::strerror(errno);
    return StateLoad::Damaged;
  }
  FdGuard Guard(Fd);
  struct stat St;
  if (::fstat(Fd, &St) != 0) {
    Error = Path + ": cannot be read: " + std::strerror(errno);
    return StateLoad::Damaged;
  }
  if (!S_ISREG(St.st_mode)) {
    Error = Path + ": not a regular file";
    return StateLoad::Damaged;
  }
  FileReader In(Fd, uint64_t(St.st_size));
  return StateParser(Path, In, Error).parse(Out);
}

void StagedStateFile::Discard() {
  if (!Temp.empty())
    ::unlink(Temp.c_str());
  Temp.clear();
}

bool StageStateFile(const std::string &Path, const std::vector<StateRecord> &Records,
                    StagedStateFile &Staged, std::string &Error) {
  Staged.Discard();
  Error.clear();
  // Refuse what the reader would reject, before touching the disk.
  if (Records.size() > UINT32_MAX) {
    Error = Path + ": too many records (" + std::to_string(Records.size()) + ")";
    return false;
  }
  std::unordered_set<std::string_view> Names;
  for (const StateRecord &R : Records) {
    if (R.Name.size() > UINT32_MAX) {
      Error = Path + ": a page name of " + std::to_string(R.Name.size()) + " bytes is too long";
      return false;
    }
    if (!Names.insert(R.Name).second) {
      Error = Path + ": two records are named " + printable(R.Name);
      return false;
    }
  }

  const std::string Tmp = Path + ".tmp." + std::to_string(::getpid());
  // A leftover from an earlier process with our pid (or anything planted there) goes first, so
  // that O_EXCL then guarantees a fresh file of our own.
  ::unlink(Tmp.c_str());
  int Fd = ::open(Tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (Fd < 0) {
    Error = Path + ": cannot create the temporary file " + Tmp + ": " + std::strerror(errno);
    return false;
  }
  FdGuard Guard(Fd);
  auto Fail = [&](const std::string &What, int Err) {
    Error = Path + ": " + What + ": " + errnoText(Err);
    ::unlink(Tmp.c_str());
    return false;
  };
  struct stat Old;
  if (::stat(Path.c_str(), &Old) == 0 && S_ISREG(Old.st_mode))
    (void)::fchmod(Fd, Old.st_mode & 0777); // Best effort: the data matters more than the mode.

  FileWriter W(Fd);
  std::string Header(Magic, sizeof Magic);
  putU32(Header, FormatVersion);
  putU32(Header, uint32_t(Records.size()));
  bool Ok = W.put(Header.data(), Header.size());
  for (size_t I = 0; Ok && I < Records.size(); ++I) {
    bool ZlibFailed = false;
    Ok = writeRecord(W, Records[I], ZlibFailed);
    if (ZlibFailed)
      return Fail("cannot compress the blob of page " + printable(Records[I].Name), ENOMEM);
  }
  if (Ok) {
    std::string Trailer;
    putU32(Trailer, uint32_t(W.crc()));
    Ok = W.put(Trailer.data(), Trailer.size()) && W.flush();
  }
  if (!Ok)
    return Fail("cannot write the temporary file " + Tmp, W.error());
  if (::fsync(Fd) != 0)
    return Fail("cannot flush the temporary file " + Tmp + " to disk", errno);
  if (int Err = Guard.close())
    return Fail("cannot close the temporary file " + Tmp, Err);
  Staged.Path = Path;
  Staged.Temp = Tmp;
  return true;
}

bool CommitStateFile(StagedStateFile &Staged, std::string &Error) {
  Error.clear();
  const std::string Path = Staged.Path, Tmp = Staged.Temp;
  if (Tmp.empty()) {
    Error = Path + ": no new state file was written";
    return false;
  }
  if (::rename(Tmp.c_str(), Path.c_str()) != 0) {
    Error = Path + ": cannot rename " + Tmp + " over it: " + errnoText(errno);
    Staged.Discard();
    return false;
  }
  Staged.Temp.clear();

  // The rename is durable only once the folder's entry is on disk.
  const std::string Folder = folderOf(Path);
  int DirFd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd < 0) {
    Error = Path + ": written, but its folder " + Folder +
            " cannot be opened to flush it: " + std::strerror(errno);
    return false;
  }
  FdGuard DirGuard(DirFd);
  if (::fsync(DirFd) != 0 && errno != EINVAL && errno != ENOTSUP) {
    Error =
        Path + ": written, but flushing its folder " + Folder + " failed: " + std::strerror(errno);
    return false;
  }
  return true;
}

bool WriteStateFile(const std::string &Path, const std::vector<StateRecord> &Records,
                    std::string &Error) {
  StagedStateFile Staged;
  return StageStateFile(Path, Records, Staged, Error) && CommitStateFile(Staged, Error);
}

} // namespace breakout
