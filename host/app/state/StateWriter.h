// StateWriter: replaces a state file atomically (format in StateFile.h).
#ifndef BREAKOUT_APP_STATEWRITER_H
#define BREAKOUT_APP_STATEWRITER_H

#include "state/StateFile.h"

#include <memory>
#include <string>
#include <vector>

namespace breakout {

/// Replaces the file at \p Path with \p Records, atomically: writes a temporary file in the same
/// folder (a name of TemporaryName, TempName.h, open and flocked until the rename), fsyncs
/// it, renames it over \p Path and fsyncs the folder, so a crash leaves either the old file or
/// the new one, never half a file. A new file gets the old file's permission bits when there was
/// one. On any failure (names that repeat or do not fit,
/// cannot create, short write, no space, fsync, close or rename failure) removes the temporary
/// file, leaves \p Path untouched, returns false and sets \p Error to a message that starts with
/// \p Path and gives the reason (strerror). The one exception is a failure to fsync the folder
/// after the rename: \p Path then already holds the new records, and false says that they may not
/// have reached the disk. Memory is \p Records plus about 11 MiB of buffers (a write buffer of
/// 4 MiB and the blocks of one deflating thread): a raw blob larger than the write buffer goes
/// from its string to write(2) without a copy. The same as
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
  /// The temporary file's path; empty when none is waiting.
  const std::string &TempPath() const { return Temp; }

private:
  void CloseHold();
  friend class StateFileBuilder;
  friend bool CommitStateFile(StagedStateFile &, std::string &);
  std::string Path, Temp;
  int Hold = -1; ///< Keeps the temporary file's flock until it is renamed or removed.
};

/// The first half of WriteStateFile: everything up to the rename. Writes \p Records to the
/// temporary file, fsyncs and closes it, and leaves it in \p Staged; the old file at \p Path is
/// not touched. On failure nothing is left and \p Error says why, as WriteStateFile does. Uses
/// nothing but its arguments, so it may run on another thread while the caller goes on.
bool StageStateFile(const std::string &Path, const std::vector<StateRecord> &Records,
                    StagedStateFile &Staged, std::string &Error);

/// Builds the file that StageStateFile writes one record at a time, so that a record can be
/// written while its blob is still being made and without the whole blob in memory: the bytes of
/// a streamed record are deflated as they come, in blocks on threads of the builder's
/// (BlockDeflate), as are the blobs added whole. The file does not depend on the number of
/// threads. Every step after a failure does nothing and returns false (or Failed); Error then
/// says what failed, and the temporary file is gone.
class StateFileBuilder {
public:
  /// \p Threads: how many threads deflate (at least 1).
  explicit StateFileBuilder(unsigned Threads = 1);
  ~StateFileBuilder();
  StateFileBuilder(const StateFileBuilder &) = delete;
  StateFileBuilder &operator=(const StateFileBuilder &) = delete;

  /// Checks the kinds and names of \p Records, every record the file will hold in order (the
  /// blobs are not looked at), creates the temporary file beside \p Path and writes the header.
  bool Begin(const std::string &Path, const std::vector<StateRecord> &Records);
  /// Appends a record whose blob is whole: deflated when a sample of a large blob promises a
  /// saving and the whole deflated is smaller, else as it is.
  bool Add(const StateRecord &R);
  /// Starts a record named as \p R whose blob comes through Feed.
  bool BeginStreamed(const StateRecord &R);
  /// The next \p N bytes of the streamed record's blob (copied; waits while the deflating
  /// threads are far behind).
  void Feed(const char *P, size_t N);
  enum class StreamEnd {
    Deflated, ///< The record is in place, deflated.
    AddWhole, ///< Deflating saved nothing: the record was taken back; Add it whole.
    Failed,
  };
  /// Ends the streamed record named as \p R (its blob is not looked at): every byte was fed.
  StreamEnd EndStreamed(const StateRecord &R);
  /// Writes the trailer, fsyncs and closes the file and leaves it in \p Staged.
  bool Finish(StagedStateFile &Staged);
  const std::string &Error() const { return Err; }

private:
  struct Impl;
  bool Fail(const std::string &What, int Errno);
  std::unique_ptr<Impl> I;
  std::string Err;
};

/// The second half: renames the staged file over its path and fsyncs the folder. Errors as
/// WriteStateFile gives them; a failed rename removes the temporary file.
bool CommitStateFile(StagedStateFile &Staged, std::string &Error);

} // namespace breakout

#endif
