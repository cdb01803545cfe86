// StateReader: reads and checks a whole state file (format in StateFile.h).
#ifndef BREAKOUT_APP_STATEREADER_H
#define BREAKOUT_APP_STATEREADER_H

#include "state/StateFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace breakout {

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

/// Whether ReadStateFile leaves out the record of kind \p Kind named \p Name.
using RecordSkip = std::function<bool(uint8_t Kind, const std::string &Name)>;

/// ReadStateFile, but the records for which \p Skip is true are left out of \p Out: their
/// stored bytes are read through the file's checksum (so a damaged file is still Damaged) but
/// never inflated nor kept, and their blob's own checksum, which is of the inflated bytes, is not
/// checked. Their names still count for the check that no name occurs twice. Memory is the
/// records kept plus about 1 MiB of buffers, however large the records skipped. A null \p Skip
/// keeps every record.
StateLoad ReadStateFile(const std::string &Path, std::vector<StateRecord> &Out, std::string &Error,
                        const RecordSkip &Skip);

/// One record of a state file read as a stream: its blob comes in pieces as they are asked for,
/// inflated on the way, never whole. The file is read front to back once: the records before it
/// are passed over through the file's checksum only (as a RecordSkip does), its blob's length
/// and checksum are checked once it has all come, and so are the records after it and the
/// file's trailer. So a file that ReadStateFile finds damaged fails here too, at the latest
/// when the blob ends; what was read of it before is then of no use. Memory: about 1 MiB of
/// buffers and inflate's window, however large the blob.
class StateRecordStream {
public:
  StateRecordStream();
  ~StateRecordStream();
  StateRecordStream(const StateRecordStream &) = delete;
  StateRecordStream &operator=(const StateRecordStream &) = delete;

  /// Opens the file at \p Path and reads it up to the record of kind \p Kind named \p Name.
  /// Loaded with \p Found when the record is there; Loaded without \p Found when the file holds
  /// no such record (it was then read to its end and checked); Missing when there is no file;
  /// Damaged with \p Error as ReadStateFile says it.
  StateLoad Open(const std::string &Path, uint8_t Kind, const std::string &Name, bool &Found,
                 std::string &Error);
  /// The length of the blob, as the file states it (after Open found the record).
  uint64_t Length() const;
  /// Gives the next bytes of the blob, at most \p Max, into \p Dst and their number in \p Got;
  /// 0 once the whole blob was given, by which time the blob and the rest of the file were
  /// checked. False, with \p Error naming the file and what is wrong, when the file is damaged
  /// or cannot be read; every later call fails too.
  bool Read(char *Dst, size_t Max, size_t &Got, std::string &Error);

private:
  struct Impl;
  std::unique_ptr<Impl> I;
};

} // namespace breakout

#endif
