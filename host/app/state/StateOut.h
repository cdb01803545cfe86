// StateOut: the pages' state saved, complete on disk before any report on it is published.
#ifndef BREAKOUT_APP_STATEOUT_H
#define BREAKOUT_APP_STATEOUT_H

#include "state/StateFile.h"

#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class Serialize;

namespace breakout {

class Console;
struct Config;
struct PageSet;

/// The saved state of a page whose records are not in the page (not loaded): written into
/// \p Out, byte for byte what the page's SaveState would write. False, with \p Error, when it
/// cannot be made; the new state is then not written. May be called a second time, into a
/// stream without a sink, when the first one's bytes did not deflate.
using RecordMaker = std::function<bool(Serialize &Out, std::string &Error)>;

/// A page's record made by a RecordMaker instead of by the page.
struct StandInRecord {
  std::string Name; ///< The page's name, which places the record among the pages'.
  RecordMaker Make;
};

/// How many threads deflate the state of a run with \p Cfg: its --jobs, else the number of
/// threads the pages share their work among by default (DefaultJobs); at most 8.
unsigned StateDeflateThreads(const Config &Cfg);

/// Saves the state in steps so that its writing overlaps the reports being staged: Start takes
/// the pages' state and writes the new file under its temporary name on a thread of its own;
/// Ready waits until it is complete and synced there; Commit renames it over the old file.
/// A saver destroyed before Commit waits for its thread and removes the temporary file, so the
/// old state stays as it was.
class StateSaver {
public:
  /// \p DeflateThreads: how many threads deflate the pages' records as they are written (the
  /// file is the same whatever their number).
  explicit StateSaver(unsigned DeflateThreads) : Threads(DeflateThreads) {}
  ~StateSaver();
  StateSaver(const StateSaver &) = delete;
  StateSaver &operator=(const StateSaver &) = delete;

  /// Starts writing, on a thread of its own, every page's SaveState, then the records of
  /// \p Carried (pages that did not run, as they were), to the state file at \p Path. The pages
  /// must not change until Ready returns; reading them (their reports) may go on.
  void Start(const std::string &Path, PageSet &Pages, std::vector<StateRecord> Carried);
  /// Start, with the records of \p StandIns written among those of \p Pages, each in the place
  /// of its page (the order the module registered its pages in).
  void Start(const std::string &Path, PageSet &Pages, std::vector<StateRecord> Carried,
             std::vector<StandInRecord> StandIns);

  /// Before Commit: one of the command's own records in the old file could not be read, for the
  /// reason \p Why; Commit keeps the old file aside as for a page's record and says so.
  void UnreadHostRecord(const std::string &Why);

  /// Whether Start was called.
  bool Started() const { return Begun; }

  /// Waits for the writing; true once the new file is complete and synced under its temporary
  /// name, false with \p Error naming the file when it could not be written (the old file is
  /// then left as it is, and nothing that reports on the new state may be published). What the
  /// writing thread threw is thrown here.
  bool Ready(std::string &Error);

  /// After Ready: when a page could not read its saved record, first keeps the old file as
  /// "PATH.unread-N" and says so on \p Con. Then renames the new file into place. False, with
  /// \p Error naming the file, when a step fails; the old file is then left as it is (but for a
  /// failed sync of the folder after the rename, as CommitStateFile says).
  bool Commit(Console &Con, std::string &Error);

private:
  /// Waits until the writing thread has ended, replacing nothing (a run that stops now leaves the
  /// old file as it was).
  void Wait();

  std::string Path;
  std::vector<StateRecord> Records;
  std::string Unread; ///< The pages that could not read their record, for the message.
  std::string UnreadHost; ///< What of the command's own records could not be read, and why.
  StagedStateFile Staged;
  bool StageOk = false;
  std::string StageError;
  std::exception_ptr StageFailure;
  std::thread Writer;
  unsigned Threads;
  bool Begun = false;
};

/// Copies the file at \p Path to the first free "Path.unread-N" (N = 1, 2, ...), with the same
/// permission bits, and syncs it. \p Kept receives the copy's name.
bool CopyAside(const std::string &Path, std::string &Kept, std::string &Error);

} // namespace breakout

#endif
