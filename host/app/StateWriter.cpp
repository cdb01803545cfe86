// StateWriter: writes a state file under a temporary name, deflating the blobs that shrink, and
// renames it over the old one (format in StateFile.h).
#include "StateWriter.h"

#include "AtomicFile.h"
#include "Signals.h"
#include "TempName.h"
#include "StateFormat.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace breakout {

using namespace stateformat;

namespace {

/// The write buffer: records are gathered here and leave in write(2) calls of this size.
constexpr size_t WriteBufferBytes = size_t(4) << 20;
/// Blobs at least this large are sampled before a full deflate is tried.
constexpr size_t SampleThreshold = size_t(1) << 20;
constexpr size_t SampleCount = 16;
constexpr size_t SampleBytes = size_t(64) << 10;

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

/// The fixed part of a record, from its kind to its blob CRC.
std::string recordHeader(const StateRecord &R, uint8_t Encoding, uint64_t StoredLen,
                         uint32_t BlobCrc) {
  std::string H;
  H.reserve(1 + RecordFixedBytes + R.Name.size());
  putU8(H, R.Kind);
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

} // namespace

void StagedStateFile::Discard() {
  if (!Temp.empty()) {
    ::unlink(Temp.c_str());
    UnregisterTemporary(Temp);
  }
  Temp.clear();
  CloseHold();
}

void StagedStateFile::CloseHold() {
  if (Hold >= 0)
    ::close(Hold);
  Hold = -1;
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
  std::unordered_set<std::string_view> Names[2];
  for (const StateRecord &R : Records) {
    if (R.Kind != RecordPage && R.Kind != RecordHost) {
      Error = Path + ": record " + printable(R.Name) + " is of no known kind";
      return false;
    }
    if (R.Name.size() > UINT32_MAX) {
      Error = Path + ": a page name of " + std::to_string(R.Name.size()) + " bytes is too long";
      return false;
    }
    if (!Names[R.Kind].insert(R.Name).second) {
      Error = Path + ": two records are named " + printable(R.Name);
      return false;
    }
  }

  // A name no other process picks, here or on another machine; the file's flock, held by the
  // descriptor kept until the rename, tells a run that cleans the folder that it is alive.
  std::string Tmp;
  const size_t Slash = Path.rfind('/');
  const std::string Base = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  int Fd = CreateTemporaryFile(FolderOf(Path), Base, Tmp, Error);
  if (Fd < 0)
    return false;
  RegisterTemporary(Tmp);
  FdGuard Guard(Fd);
  int Hold = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
  auto Fail = [&](const std::string &What, int Err) {
    Error = Path + ": " + What + ": " + errnoText(Err);
    ::unlink(Tmp.c_str());
    UnregisterTemporary(Tmp);
    if (Hold >= 0)
      ::close(Hold);
    return false;
  };
  if (Hold < 0)
    return Fail("cannot keep the temporary file " + Tmp + " open", errno);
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
  Staged.Hold = Hold;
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
  UnregisterTemporary(Tmp);
  Staged.Temp.clear();
  Staged.CloseHold();

  // The rename is durable only once the folder's entry is on disk.
  const std::string Folder = FolderOf(Path);
  bool Opened;
  if (int Err = SyncFolder(Folder, Opened)) {
    Error = Opened ? Path + ": written, but flushing its folder " + Folder +
                         " failed: " + std::strerror(Err)
                   : Path + ": written, but its folder " + Folder +
                         " cannot be opened to flush it: " + std::strerror(Err);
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
