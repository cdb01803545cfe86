// StateReader: reads a whole state file and checks every length and checksum before it trusts
// it (format in StateFile.h).
#include "state/StateReader.h"

#include "state/StateFormat.h"

#include <algorithm>
#include <new>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace breakout {

using namespace stateformat;

namespace {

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
  StateParser(const std::string &Path, FileReader &In, std::string &Error,
              const RecordSkip &Skip)
      : Path(Path), In(In), Error(Error), Skip(Skip) {}

  StateLoad parse(std::vector<StateRecord> &Out);

  // The steps below are StateRecordStream's too.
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
  /// The fixed fields of a record after its name.
  struct RecordHead {
    uint8_t Encoding = 0;
    uint64_t BlobLen = 0, StoredLen = 0;
    uint32_t BlobCrc = 0;
  };
  /// The header, up to the first record: the record count into \p Count.
  StateLoad header(uint32_t &Count);
  /// After the last record: the trailer and the file's checksum.
  StateLoad trailer();
  /// One record: its name, its head, its blob; each read and checked in one place below.
  StateLoad parseRecord(uint32_t Index, StateRecord &R);
  /// The kind, the name and the head of record number \p Index (from 1), checked; \p Where
  /// names it for messages.
  StateLoad recordHead(uint32_t Index, StateRecord &R, RecordHead &H, std::string &Where);
  StateLoad readKind(const std::string &Where, uint8_t &Kind);
  StateLoad readName(const std::string &Where, std::string &Name);
  StateLoad readHead(const std::string &Where, RecordHead &H);
  StateLoad checkHead(const std::string &Where, const std::string &Name, const RecordHead &H);
  StateLoad readBlob(const std::string &Where, const std::string &Name, const RecordHead &H,
                     std::string &Blob);
  StateLoad inflateBlob(const std::string &Where, uint64_t StoredLen, std::string &Blob);
  /// Consumes a skipped record's \p StoredLen bytes through the file's checksum only.
  StateLoad passOver(const std::string &Where, uint64_t StoredLen);

private:
  const std::string &Path;
  FileReader &In;
  std::string &Error;
  const RecordSkip &Skip;
  uint32_t Version = 0;
  std::unordered_set<std::string> Seen[2];
  bool Skipped = false; ///< The record just parsed was passed over (Skip).
};

StateLoad StateParser::parse(std::vector<StateRecord> &Out) {
  uint32_t Count = 0;
  StateLoad L = header(Count);
  if (L != StateLoad::Loaded)
    return L;
  std::vector<StateRecord> Records;
  Records.reserve(Count);
  for (uint32_t I = 0; I < Count; ++I) {
    Records.emplace_back();
    L = parseRecord(I + 1, Records.back());
    if (L != StateLoad::Loaded)
      return L;
    if (Skipped) {
      Records.pop_back();
      Skipped = false;
    }
  }
  if ((L = trailer()) != StateLoad::Loaded)
    return L;
  Out.swap(Records);
  return StateLoad::Loaded;
}

StateLoad StateParser::header(uint32_t &Count) {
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
  Version = uint32_t(getLE(Header + 8, 4));
  Count = uint32_t(getLE(Header + 12, 4));
  if (Version < OldestFormatVersion || Version > FormatVersion)
    return damaged("format version " + std::to_string(Version) +
                   " is not one this program reads (it reads versions " +
                   std::to_string(OldestFormatVersion) + " to " + std::to_string(FormatVersion) +
                   ")");
  // Every record takes at least its fixed bytes, so the count is checked before reserving.
  const uint64_t Fixed = RecordFixedBytes + (Version >= 2 ? 1 : 0);
  uint64_t Room = In.remaining() >= TrailerBytes ? In.remaining() - TrailerBytes : 0;
  if (Count > Room / Fixed)
    return damaged("truncated: the header announces " + std::to_string(Count) +
                   " records but only " + std::to_string(In.remaining()) + " bytes follow it");
  return StateLoad::Loaded;
}

StateLoad StateParser::trailer() {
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
  return StateLoad::Loaded;
}

StateLoad StateParser::recordHead(uint32_t Index, StateRecord &R, RecordHead &H,
                                  std::string &Where) {
  StateLoad L = readKind("record " + std::to_string(Index), R.Kind);
  if (L != StateLoad::Loaded)
    return L;
  L = readName("record " + std::to_string(Index), R.Name);
  if (L != StateLoad::Loaded)
    return L;
  const std::string What = (R.Kind == RecordPage ? "page " : "record ") + printable(R.Name);
  Where = "the record of " + What;
  if (!Seen[R.Kind].insert(R.Name).second)
    return damaged(What + " appears twice");
  if ((L = readHead(Where, H)) != StateLoad::Loaded ||
      (L = checkHead(Where, R.Name, H)) != StateLoad::Loaded)
    return L;
  return StateLoad::Loaded;
}

StateLoad StateParser::parseRecord(uint32_t Index, StateRecord &R) {
  RecordHead H;
  std::string Where;
  StateLoad L = recordHead(Index, R, H, Where);
  if (L != StateLoad::Loaded)
    return L;
  if (Skip && Skip(R.Kind, R.Name)) {
    Skipped = true;
    return passOver(Where, H.StoredLen);
  }
  return readBlob(Where, R.Name, H, R.Blob);
}

StateLoad StateParser::passOver(const std::string &Where, uint64_t StoredLen) {
  while (StoredLen > 0) {
    const unsigned char *P;
    size_t N;
    if (!In.next(size_t(std::min<uint64_t>(StoredLen, ChunkBytes)), P, N))
      return readFailed(Where);
    StoredLen -= N;
  }
  return StateLoad::Loaded;
}

StateLoad StateParser::readKind(const std::string &Where, uint8_t &Kind) {
  Kind = RecordPage; // Version 1 holds nothing but pages' records.
  if (Version < 2)
    return StateLoad::Loaded;
  if (In.remaining() < 1)
    return damaged("truncated in " + Where);
  if (!In.read(&Kind, 1))
    return readFailed(Where);
  if (Kind != RecordPage && Kind != RecordHost)
    return damaged("unknown record kind " + std::to_string(Kind) + " in " + Where);
  return StateLoad::Loaded;
}

StateLoad StateParser::readName(const std::string &Where, std::string &Name) {
  unsigned char Buf[4];
  if (In.remaining() < 4)
    return damaged("truncated in " + Where);
  if (!In.read(Buf, 4))
    return readFailed(Where);
  uint64_t NameLen = getLE(Buf, 4);
  if (NameLen > In.remaining())
    return damaged("truncated in " + Where + " (its name)");
  Name.resize(size_t(NameLen));
  if (!In.read(&Name[0], Name.size()))
    return readFailed(Where);
  return StateLoad::Loaded;
}

StateLoad StateParser::readHead(const std::string &Where, RecordHead &H) {
  constexpr size_t Rest = RecordFixedBytes - 4;
  unsigned char Buf[Rest];
  if (In.remaining() < Rest)
    return damaged("truncated in " + Where);
  if (!In.read(Buf, Rest))
    return readFailed(Where);
  H.Encoding = Buf[0];
  H.BlobLen = getLE(Buf + 1, 8);
  H.StoredLen = getLE(Buf + 9, 8);
  H.BlobCrc = uint32_t(getLE(Buf + 17, 4));
  return StateLoad::Loaded;
}

StateLoad StateParser::checkHead(const std::string &Where, const std::string &Name,
                                 const RecordHead &H) {
  if (H.Encoding != EncodingRaw && H.Encoding != EncodingZlib)
    return damaged("unknown encoding " + std::to_string(H.Encoding) + " in " + Where);
  if (H.StoredLen > In.remaining())
    return damaged("truncated in " + Where);
  if (H.Encoding == EncodingRaw && H.BlobLen != H.StoredLen)
    return damaged(Where + " stores " + std::to_string(H.StoredLen) +
                   " bytes for a raw blob of " + std::to_string(H.BlobLen) + " bytes");
  if (H.Encoding == EncodingZlib && H.BlobLen / MaxInflation > H.StoredLen)
    return damaged(Where + " claims a blob of " + std::to_string(H.BlobLen) +
                   " bytes, more than its " + std::to_string(H.StoredLen) +
                   " compressed bytes can hold");
  if (H.BlobLen > std::string().max_size())
    return damaged("the blob of page " + printable(Name) + " is too large for this machine");
  return StateLoad::Loaded;
}

StateLoad StateParser::readBlob(const std::string &Where, const std::string &Name,
                                const RecordHead &H, std::string &Blob) {
  try {
    Blob.resize(size_t(H.BlobLen));
  } catch (const std::bad_alloc &) {
    return damaged("not enough memory for the blob of page " + printable(Name) + " (" +
                   std::to_string(H.BlobLen) + " bytes)");
  }
  uLong Crc;
  if (H.Encoding == EncodingRaw) {
    if (!In.readWithCrc(&Blob[0], Blob.size(), Crc))
      return readFailed(Where);
  } else {
    StateLoad L = inflateBlob(Where, H.StoredLen, Blob);
    if (L != StateLoad::Loaded)
      return L;
    Crc = crcOf(Blob.data(), Blob.size());
  }
  if (Crc != H.BlobCrc)
    return damaged("checksum mismatch in the blob of page " + printable(Name));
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

/// Opens the state file at \p Path for reading: \p Fd (closed by the caller when not -1) and
/// its \p Size, or Missing, or Damaged with \p Error (it cannot be opened, or is no regular
/// file).
StateLoad OpenStateFile(const std::string &Path, int &Fd, uint64_t &Size, std::string &Error) {
  // O_NONBLOCK: a FIFO at the path opens at once (and is refused below as no regular file)
  // instead of waiting for a writer.
  Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (Fd < 0) {
    if (errno == ENOENT)
      return StateLoad::Missing;
    Error = Path + ": cannot open: " + std::strerror(errno);
    return StateLoad::Damaged;
  }
  struct stat St;
  if (::fstat(Fd, &St) != 0) {
    Error = Path + ": cannot be read: " + std::strerror(errno);
    return StateLoad::Damaged;
  }
  if (!S_ISREG(St.st_mode)) {
    Error = Path + ": not a regular file";
    return StateLoad::Damaged;
  }
  Size = uint64_t(St.st_size);
  return StateLoad::Loaded;
}

} // namespace

StateLoad ReadStateFile(const std::string &Path, std::vector<StateRecord> &Out,
                        std::string &Error) {
  return ReadStateFile(Path, Out, Error, RecordSkip());
}

StateLoad ReadStateFile(const std::string &Path, std::vector<StateRecord> &Out, std::string &Error,
                        const RecordSkip &Skip) {
  Out.clear();
  Error.clear();
  int Fd = -1;
  uint64_t Size = 0;
  const StateLoad Opened = OpenStateFile(Path, Fd, Size, Error);
  FdGuard Guard(Fd);
  if (Opened != StateLoad::Loaded)
    return Opened;
  FileReader In(Fd, Size);
  return StateParser(Path, In, Error, Skip).parse(Out);
}

// ---- One record as a stream ----------------------------------------------------------------

struct StateRecordStream::Impl {
  Impl(const std::string &Path, int Fd, uint64_t Size)
      : Path(Path), Guard(Fd), In(Fd, Size), Parser(this->Path, In, Err, NoSkip) {}
  ~Impl() {
    if (Inflating)
      inflateEnd(&Z);
  }
  bool fail(const std::string &E) {
    Failed = true;
    Err = E;
    return false;
  }
  /// Once the blob has all come: its length and checksum, then the rest of the file.
  bool finish();
  bool readRaw(char *Dst, size_t Max, size_t &Got);
  bool readDeflated(char *Dst, size_t Max, size_t &Got);

  std::string Path;
  FdGuard Guard;
  FileReader In;
  std::string Err;
  RecordSkip NoSkip;
  StateParser Parser;
  uint32_t Count = 0, Index = 0; ///< Records in the file; the streamed one's number (from 1).
  StateParser::RecordHead Head;
  std::string Name;  ///< The streamed record's name.
  std::string Where; ///< The streamed record, for messages.
  uint64_t InLeft = 0;  ///< Stored bytes not yet read.
  uint64_t OutLeft = 0; ///< Blob bytes not yet given.
  uLong Crc = crc32_z(0, nullptr, 0);
  z_stream Z{};
  bool Inflating = false, Ended = false, Failed = false;
};

StateRecordStream::StateRecordStream() = default;
StateRecordStream::~StateRecordStream() = default;

uint64_t StateRecordStream::Length() const { return I ? I->Head.BlobLen : 0; }

StateLoad StateRecordStream::Open(const std::string &Path, uint8_t Kind, const std::string &Name,
                                  bool &Found, std::string &Error) {
  Found = false;
  I.reset();
  Error.clear();
  int Fd = -1;
  uint64_t Size = 0;
  const StateLoad Opened = OpenStateFile(Path, Fd, Size, Error);
  if (Opened != StateLoad::Loaded) {
    FdGuard Guard(Fd);
    return Opened;
  }
  I.reset(new Impl(Path, Fd, Size));
  Impl &S = *I;
  auto Damaged = [&] {
    Error = S.Err;
    I.reset();
    return StateLoad::Damaged;
  };
  if (S.Parser.header(S.Count) != StateLoad::Loaded)
    return Damaged();
  for (uint32_t N = 1; N <= S.Count; ++N) {
    StateRecord R;
    if (S.Parser.recordHead(N, R, S.Head, S.Where) != StateLoad::Loaded)
      return Damaged();
    if (R.Kind == Kind && R.Name == Name) {
      S.Index = N;
      S.Name = R.Name;
      S.InLeft = S.Head.StoredLen;
      S.OutLeft = S.Head.BlobLen;
      if (S.Head.Encoding == EncodingZlib) {
        if (inflateInit(&S.Z) != Z_OK)
          return S.Err = Path + ": not enough memory to inflate " + S.Where, Damaged();
        S.Inflating = true;
      }
      Found = true;
      return StateLoad::Loaded;
    }
    if (S.Parser.passOver(S.Where, S.Head.StoredLen) != StateLoad::Loaded)
      return Damaged();
  }
  if (S.Parser.trailer() != StateLoad::Loaded)
    return Damaged();
  I.reset();
  return StateLoad::Loaded;
}

bool StateRecordStream::Read(char *Dst, size_t Max, size_t &Got, std::string &Error) {
  Got = 0;
  if (!I || I->Failed) {
    Error = I ? I->Err : std::string("no record is open");
    return false;
  }
  Impl &S = *I;
  if (!S.Ended) {
    if (S.OutLeft > 0 || S.Inflating)
      S.Head.Encoding == EncodingZlib ? S.readDeflated(Dst, Max, Got) : S.readRaw(Dst, Max, Got);
    if (!S.Failed && Got == 0)
      S.finish();
  }
  if (S.Failed)
    return Error = S.Err, false;
  return true;
}

bool StateRecordStream::Impl::readRaw(char *Dst, size_t Max, size_t &Got) {
  const size_t N = size_t(std::min<uint64_t>(Max, OutLeft));
  if (N == 0)
    return true;
  uLong Piece;
  if (!In.readWithCrc(Dst, N, Piece)) {
    Parser.readFailed(Where);
    return fail(Err);
  }
  Crc = crc32_combine(Crc, Piece, z_off_t(N));
  OutLeft -= N;
  InLeft -= N;
  Got = N;
  return true;
}

bool StateRecordStream::Impl::readDeflated(char *Dst, size_t Max, size_t &Got) {
  // When the blob's stated bytes have all come, one more byte of room shows a blob that goes on.
  unsigned char Spare;
  for (;;) {
    if (Z.avail_in == 0 && InLeft > 0) {
      const unsigned char *P;
      size_t N;
      if (!In.next(size_t(std::min<uint64_t>(InLeft, ChunkBytes)), P, N)) {
        Parser.readFailed(Where);
        return fail(Err);
      }
      Z.next_in = const_cast<Bytef *>(P);
      Z.avail_in = uInt(N);
      InLeft -= N;
    }
    const bool Over = OutLeft == 0;
    const uInt Room = Over ? 1 : uInt(std::min<uint64_t>({OutLeft, Max, MaxCallBytes}));
    Z.next_out = Over ? &Spare : reinterpret_cast<Bytef *>(Dst);
    Z.avail_out = Room;
    const int R = inflate(&Z, Z_NO_FLUSH);
    const size_t Produced = Room - Z.avail_out;
    if (Over && Produced > 0)
      return fail(Path + ": the blob in " + Where + " inflates to more than its stated " +
                  std::to_string(Head.BlobLen) + " bytes");
    if (!Over) {
      Crc = crc32_z(Crc, reinterpret_cast<const Bytef *>(Dst), Produced);
      OutLeft -= Produced;
      Got = Produced;
    }
    if (R == Z_STREAM_END) {
      if (OutLeft != 0)
        return fail(Path + ": the blob in " + Where + " does not inflate to its stated " +
                    std::to_string(Head.BlobLen) + " bytes");
      if (Z.avail_in != 0 || InLeft != 0)
        return fail(Path + ": " + Where + " has " + std::to_string(Z.avail_in + InLeft) +
                    " stray bytes after its compressed blob");
      inflateEnd(&Z);
      Inflating = false;
      return true;
    }
    if (R == Z_DATA_ERROR || R == Z_NEED_DICT)
      return fail(Path + ": the compressed blob in " + Where + " is damaged (" +
                  (Z.msg ? Z.msg : "bad data") + ")");
    if (R == Z_MEM_ERROR)
      return fail(Path + ": not enough memory to inflate " + Where);
    if (R == Z_BUF_ERROR && Z.avail_in == 0 && InLeft == 0)
      return fail(Path + ": the blob in " + Where + " does not inflate to its stated " +
                  std::to_string(Head.BlobLen) + " bytes");
    if (Got > 0)
      return true;
  }
}

bool StateRecordStream::Impl::finish() {
  if (Crc != Head.BlobCrc)
    return fail(Path + ": checksum mismatch in the blob of page " + printable(Name));
  for (uint32_t N = Index + 1; N <= Count; ++N) {
    StateRecord R;
    StateParser::RecordHead H;
    std::string At;
    if (Parser.recordHead(N, R, H, At) != StateLoad::Loaded ||
        Parser.passOver(At, H.StoredLen) != StateLoad::Loaded)
      return fail(Err);
  }
  if (Parser.trailer() != StateLoad::Loaded)
    return fail(Err);
  Ended = true;
  return true;
}

} // namespace breakout
