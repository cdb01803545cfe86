// The breakout command's state file: every report page's saved state, kept in one file across runs.
#ifndef BREAKOUT_STATEFILE_H
#define BREAKOUT_STATEFILE_H

// File format, version 1. Every integer is little-endian and written byte by byte.
//
//   header   8 bytes  magic "BRKSTATE"
//            u32      format version (1)
//            u32      record count
//   record   u32      name length
//   (each)   bytes    page name
//            u8       encoding: 0 raw, 1 zlib stream (RFC 1950) of the blob
//            u64      blob length (uncompressed)
//            u64      stored length (bytes that follow)
//            u32      CRC-32 of the uncompressed blob
//            bytes    stored bytes
//   trailer  u32      CRC-32 of every byte before the trailer
//
// CRC-32 is the ISO-HDLC polynomial as computed by zlib's crc32(). A raw record stores exactly
// its blob (stored length = blob length). A blob is deflated at level 1 when that makes it
// smaller; a sample spread through a large blob decides first whether deflating is worth trying,
// so incompressible blobs are stored raw at little cost. Page names are unique within a file.

#include <string>
#include <vector>

namespace breakout {

/// One page's saved state: the page's name and the opaque bytes its SaveState wrote.
struct StateRecord {
  std::string Name;
  std::string Blob;
};

/// What ReadStateFile found.
enum class StateLoad {
  Missing, ///< No file at the path: a first run.
  Loaded,  ///< The file was read whole and every check passed.
  Damaged  ///< The file is there but cannot be used; it must not be overwritten.
};

/// Reads the whole state file at \p Path into \p Out (replacing its contents), in file order.
/// Missing when the path does not exist. Damaged when the file exists but is not a state file of
/// ours, has an unknown format version, is truncated, has trailing bytes, fails a checksum, has a
/// blob that does not inflate to its stated size or a page name that occurs twice, or cannot be
/// read; \p Error then starts with \p Path and says what is wrong ("state.bin: truncated in the
/// record of page DetailedBreakout"). \p Out is empty unless the result is Loaded, and \p Error
/// is empty unless it is Damaged. Never writes to the file. Never allocates more than the file's
/// size can justify: every length is checked against the bytes that remain before anything is
/// allocated for it (a deflated blob may claim at most deflate's largest expansion of its stored
/// bytes). Memory is the records themselves plus about 1 MiB of buffers.
StateLoad ReadStateFile(const std::string &Path, std::vector<StateRecord> &Out, std::string &Error);

/// Replaces the file at \p Path with \p Records, atomically: writes a temporary file in the same
/// folder (Path + ".tmp." + pid), fsyncs it, renames it over \p Path and fsyncs the folder, so a
/// crash leaves either the old file or the new one, never half a file. A new file gets the old
/// file's permission bits when there was one. On any failure (names that repeat or do not fit,
/// cannot create, short write, no space, fsync, close or rename failure) removes the temporary
/// file, leaves \p Path untouched, returns false and sets \p Error to a message that starts with
/// \p Path and gives the reason (strerror). The one exception is a failure to fsync the folder
/// after the rename: \p Path then already holds the new records, and false says that they may not
/// have reached the disk. Memory is \p Records plus about 6 MiB of buffers: a blob larger than
/// the write buffer goes from its string to write(2) without a copy. The same as
/// StageStateFile and then CommitStateFile.
bool WriteStateFile(const std::string &Path, const std::vector<StateRecord> &Records,
                    std::string &Error);

/// A new state file that is written in full under its temporary name and waits to replace the
/// old one. Destroying it without a commit removes the temporary file.
class StagedStateFile {
public:
  StagedStateFile() = default;
  ~StagedStateFile() { Discard(); }
  StagedStateFile(const StagedStateFile &) = delete;
  StagedStateFile &operator=(const StagedStateFile &) = delete;

  /// Whether a temporary file is waiting.
  bool Ready() const { return !Temp.empty(); }
  /// Removes the temporary file, if one is waiting.
  void Discard();

private:
  friend bool StageStateFile(const std::string &, const std::vector<StateRecord> &,
                             StagedStateFile &, std::string &);
  friend bool CommitStateFile(StagedStateFile &, std::string &);
  std::string Path, Temp;
};

/// The first half of WriteStateFile: everything up to the rename. Writes \p Records to the
/// temporary file, fsyncs and closes it, and leaves it in \p Staged; the old file at \p Path is
/// not touched. On failure nothing is left and \p Error says why, as WriteStateFile does. Uses
/// nothing but its arguments, so it may run on another thread while the caller goes on.
bool StageStateFile(const std::string &Path, const std::vector<StateRecord> &Records,
                    StagedStateFile &Staged, std::string &Error);

/// The second half: renames the staged file over its path and fsyncs the folder. Errors as
/// WriteStateFile gives them; a failed rename removes the temporary file.
bool CommitStateFile(StagedStateFile &Staged, std::string &Error);

} // namespace breakout

#endif // BREAKOUT_STATEFILE_H
