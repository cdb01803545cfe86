// StateWriter: writes a state file under a temporary name, deflating the blobs that shrink, and
// renames it over the old one (format in StateFile.h).
#include "state/StateWriter.h"

#include "common/AtomicFile.h"
#include "common/Signals.h"
#include "state/BlockDeflate.h"
#include "state/StateFormat.h"
#include "state/TempName.h"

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

/// Deflates \p Blob through \p D into \p W, counted in \p StoredCrc and \p StoredLen. Gives up
/// with NotSmaller as soon as the output reaches the blob's own size.
DeflateResult deflateBlob(BlockDeflate &D, FileWriter &W, const std::string &Blob,
                          uLong &StoredCrc, uint64_t &StoredLen) {
  if (Blob.size() >= SampleThreshold) {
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
  }
  D.Begin([&W](const unsigned char *P, size_t N) { return W.putUncounted(P, N); },
          Blob.size());
  D.Feed(Blob.data(), Blob.size());
  const BlockDeflate::Result R = D.End();
  StoredCrc = R.StoredCrc;
  StoredLen = R.StoredLen;
  switch (R.State) {
  case BlockDeflate::Status::Written:
    return DeflateResult::Written;
  case BlockDeflate::Status::NotSmaller:
    return DeflateResult::NotSmaller;
  case BlockDeflate::Status::WriteFailed:
    return DeflateResult::Failed;
  case BlockDeflate::Status::ZlibFailed:
    break;
  }
  return DeflateResult::ZlibFailed;
}

/// The fixed part of a record, from its kind to its blob CRC.
std::string recordHeader(const StateRecord &R, uint8_t Encoding, uint64_t StoredLen,
                         uint32_t BlobCrc, uint64_t BlobLen) {
  std::string H;
  H.reserve(1 + RecordFixedBytes + R.Name.size());
  putU8(H, R.Kind);
  putU32(H, uint32_t(R.Name.size()));
  H += R.Name;
  putU8(H, Encoding);
  putU64(H, BlobLen);
  putU64(H, StoredLen);
  putU32(H, BlobCrc);
  return H;
}

/// Appends one record with its blob as it is.
bool writeRaw(FileWriter &W, const StateRecord &R, uint32_t BlobCrc) {
  std::string H = recordHeader(R, EncodingRaw, R.Blob.size(), BlobCrc, R.Blob.size());
  if (!W.put(H.data(), H.size()) || !W.putUncounted(R.Blob.data(), R.Blob.size()))
    return false;
  W.addCrc(BlobCrc, R.Blob.size());
  return true;
}

/// Puts the real header of a deflated record, written from \p Start with a placeholder, in
/// place and counts the record in the file's CRC.
bool sealDeflated(FileWriter &W, uint64_t Start, const StateRecord &R, uint64_t BlobLen,
                  uint32_t BlobCrc, uLong StoredCrc, uint64_t StoredLen) {
  std::string H = recordHeader(R, EncodingZlib, StoredLen, BlobCrc, BlobLen);
  if (!W.patch(Start, H.data(), H.size()))
    return false;
  W.addCrc(crcOf(H.data(), H.size()), H.size());
  W.addCrc(StoredCrc, StoredLen);
  return true;
}

/// Appends one record, deflated through \p D when that makes it smaller. Sets \p ZlibFailed when
/// deflate itself failed (it can only lack memory); the writer has not failed then.
bool writeRecord(BlockDeflate &D, FileWriter &W, const StateRecord &R, bool &ZlibFailed) {
  uint32_t BlobCrc = uint32_t(crcOf(R.Blob.data(), R.Blob.size()));
  if (!R.Blob.empty()) {
    uint64_t Start = W.offset();
    std::string H = recordHeader(R, EncodingZlib, 0, BlobCrc, R.Blob.size());
    if (!W.putUncounted(H.data(), H.size()))
      return false;
    uLong StoredCrc = 0;
    uint64_t StoredLen = 0;
    switch (deflateBlob(D, W, R.Blob, StoredCrc, StoredLen)) {
    case DeflateResult::Written:
      return sealDeflated(W, Start, R, R.Blob.size(), BlobCrc, StoredCrc, StoredLen);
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
  return writeRaw(W, R, BlobCrc);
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

struct StateFileBuilder::Impl {
  std::string Path, Tmp;
  int Fd = -1;
  int Hold = -1; ///< Keeps the temporary file's flock until it is renamed or removed.
  std::unique_ptr<FileWriter> W;
  unsigned Threads = 1;
  std::unique_ptr<BlockDeflate> Deflate; ///< Made at the first blob to deflate.
  bool Streaming = false;                ///< Between BeginStreamed and EndStreamed.
  uint64_t StreamStart = 0;              ///< Where the streamed record's header is.
  bool Failed = false;

  BlockDeflate &Deflater() {
    if (!Deflate)
      Deflate.reset(new BlockDeflate(Threads));
    return *Deflate;
  }

  /// Removes the temporary file and lets go of it.
  void Drop() {
    Deflate.reset(); // First: its threads may still be writing.
    Streaming = false;
    W.reset();
    if (!Tmp.empty()) {
      ::unlink(Tmp.c_str());
      UnregisterTemporary(Tmp);
      Tmp.clear();
    }
    if (Fd >= 0)
      ::close(Fd);
    if (Hold >= 0)
      ::close(Hold);
    Fd = Hold = -1;
  }
};

StateFileBuilder::StateFileBuilder(unsigned Threads) : I(new Impl) {
  I->Threads = std::max(1u, Threads);
}
StateFileBuilder::~StateFileBuilder() { I->Drop(); }

bool StateFileBuilder::Fail(const std::string &What, int Errno) {
  if (!I->Failed) {
    Err = I->Path + ": " + What + ": " + errnoText(Errno);
    I->Failed = true;
  }
  I->Drop();
  return false;
}

bool StateFileBuilder::Begin(const std::string &Path, const std::vector<StateRecord> &Records) {
  I->Path = Path;
  Err.clear();
  auto Refuse = [&](const std::string &Why) {
    Err = Path + ": " + Why;
    I->Failed = true;
    return false;
  };
  // Refuse what the reader would reject, before touching the disk.
  if (Records.size() > UINT32_MAX)
    return Refuse("too many records (" + std::to_string(Records.size()) + ")");
  std::unordered_set<std::string_view> Names[2];
  for (const StateRecord &R : Records) {
    if (R.Kind != RecordPage && R.Kind != RecordHost)
      return Refuse("record " + printable(R.Name) + " is of no known kind");
    if (R.Name.size() > UINT32_MAX)
      return Refuse("a page name of " + std::to_string(R.Name.size()) + " bytes is too long");
    if (!Names[R.Kind].insert(R.Name).second)
      return Refuse("two records are named " + printable(R.Name));
  }

  // A name no other process picks, here or on another machine; the file's flock, held by the
  // descriptor kept until the rename, tells a run that cleans the folder that it is alive.
  const size_t Slash = Path.rfind('/');
  const std::string Base = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
  std::string Why;
  I->Fd = CreateTemporaryFile(FolderOf(Path), Base, I->Tmp, Why);
  if (I->Fd < 0) {
    Err = Why;
    I->Failed = true;
    return false;
  }
  RegisterTemporary(I->Tmp);
  I->Hold = ::fcntl(I->Fd, F_DUPFD_CLOEXEC, 0);
  if (I->Hold < 0)
    return Fail("cannot keep the temporary file " + I->Tmp + " open", errno);
  struct stat Old;
  if (::stat(Path.c_str(), &Old) == 0 && S_ISREG(Old.st_mode))
    (void)::fchmod(I->Fd, Old.st_mode & 0777); // Best effort: the data matters more than the mode.

  I->W.reset(new FileWriter(I->Fd));
  std::string Header(Magic, sizeof Magic);
  putU32(Header, FormatVersion);
  putU32(Header, uint32_t(Records.size()));
  if (!I->W->put(Header.data(), Header.size()))
    return Fail("cannot write the temporary file " + I->Tmp, I->W->error());
  return true;
}

bool StateFileBuilder::Add(const StateRecord &R) {
  if (I->Failed)
    return false;
  bool ZlibFailed = false;
  if (writeRecord(I->Deflater(), *I->W, R, ZlibFailed))
    return true;
  if (ZlibFailed)
    return Fail("cannot compress the blob of page " + printable(R.Name), ENOMEM);
  return Fail("cannot write the temporary file " + I->Tmp, I->W->error());
}

bool StateFileBuilder::BeginStreamed(const StateRecord &R) {
  if (I->Failed)
    return false;
  const uint64_t Start = I->W->offset();
  std::string H = recordHeader(R, EncodingZlib, 0, 0, 0);
  if (!I->W->putUncounted(H.data(), H.size()))
    return Fail("cannot write the temporary file " + I->Tmp, I->W->error());
  I->StreamStart = Start;
  I->Streaming = true;
  FileWriter &W = *I->W;
  I->Deflater().Begin([&W](const unsigned char *P, size_t N) { return W.putUncounted(P, N); });
  return true;
}

void StateFileBuilder::Feed(const char *P, size_t N) {
  if (!I->Failed && I->Streaming)
    I->Deflate->Feed(P, N);
}

StateFileBuilder::StreamEnd StateFileBuilder::EndStreamed(const StateRecord &R) {
  if (I->Failed || !I->Streaming)
    return StreamEnd::Failed;
  I->Streaming = false;
  const BlockDeflate::Result S = I->Deflate->End();
  FileWriter &W = *I->W;
  if (S.State == BlockDeflate::Status::ZlibFailed)
    return Fail("cannot compress the blob of page " + printable(R.Name), ENOMEM),
           StreamEnd::Failed;
  if (S.State != BlockDeflate::Status::Written)
    return Fail("cannot write the temporary file " + I->Tmp, W.error()), StreamEnd::Failed;
  // Kept deflated when that made it smaller; else taken back, to be written as it is.
  const bool Deflated = S.InLen > 0 && S.StoredLen < S.InLen;
  if (Deflated ? sealDeflated(W, I->StreamStart, R, S.InLen, S.InCrc, S.StoredCrc, S.StoredLen)
               : W.truncate(I->StreamStart))
    return Deflated ? StreamEnd::Deflated : StreamEnd::AddWhole;
  return Fail("cannot write the temporary file " + I->Tmp, W.error()), StreamEnd::Failed;
}

bool StateFileBuilder::Finish(StagedStateFile &Staged) {
  if (I->Failed)
    return false;
  FileWriter &W = *I->W;
  std::string Trailer;
  putU32(Trailer, uint32_t(W.crc()));
  if (!W.put(Trailer.data(), Trailer.size()) || !W.flush())
    return Fail("cannot write the temporary file " + I->Tmp, W.error());
  if (::fsync(I->Fd) != 0)
    return Fail("cannot flush the temporary file " + I->Tmp + " to disk", errno);
  const int Fd = I->Fd;
  I->Fd = -1;
  if (::close(Fd) != 0)
    return Fail("cannot close the temporary file " + I->Tmp, errno);
  Staged.Discard();
  Staged.Path = I->Path;
  Staged.Temp = I->Tmp;
  Staged.Hold = I->Hold;
  I->Tmp.clear();
  I->Hold = -1;
  I->W.reset();
  return true;
}

bool StageStateFile(const std::string &Path, const std::vector<StateRecord> &Records,
                    StagedStateFile &Staged, std::string &Error) {
  Staged.Discard();
  StateFileBuilder B;
  bool Ok = B.Begin(Path, Records);
  for (size_t K = 0; Ok && K < Records.size(); ++K)
    Ok = B.Add(Records[K]);
  Ok = Ok && B.Finish(Staged);
  Error = Ok ? std::string() : B.Error();
  return Ok;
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
