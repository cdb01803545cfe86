// StateLock: one run at a time per state file, by an exclusive flock on a lock file beside it.
#ifndef BREAKOUT_APP_STATELOCK_H
#define BREAKOUT_APP_STATELOCK_H

#include <string>

namespace breakout {

/// The path a state path names in the end: a symbolic link is followed (again and again, a
/// relative target taken from the link's folder) to the file it points at, which need not exist
/// yet. A path that is no link comes back as it is. Fails only on a loop of links (or more than
/// 40 of them) or a link that cannot be read; \p Error then starts with \p Path.
bool ResolveStatePath(const std::string &Path, std::string &Resolved, std::string &Error);

/// An exclusive lock on a state file, held from before the state is read until the new state is
/// in place. The lock is an flock(2) on STATE.lock beside the state; it belongs to the open file,
/// so it holds across process-id namespaces and goes with the process, however it ends. The lock
/// file is never removed (removing it would let two runs lock two different files); while the
/// lock is held it says who holds it: "PID HOST\n".
class StateLock {
public:
  enum class Outcome {
    Locked,  ///< The lock is ours.
    Busy,    ///< Another process held it for the whole wait.
    Stopped, ///< A stop signal arrived while waiting.
    Failed   ///< The lock file cannot be made or opened (a missing or read-only folder).
  };

  StateLock() = default;
  ~StateLock() { Release(); }
  StateLock(const StateLock &) = delete;
  StateLock &operator=(const StateLock &) = delete;

  /// The lock file of the state at \p StatePath.
  static std::string LockPathFor(const std::string &StatePath) { return StatePath + ".lock"; }

  /// Takes the lock of the state at \p StatePath (a path already resolved), trying again every
  /// few milliseconds for up to \p WaitSeconds (0: one try). Creating the lock file is also the
  /// check that the state's folder exists and takes new files. Busy sets \p Error to a message
  /// that names the state and the holder: "state.bin: in use by another run (process 4242 on
  /// host web1, holding state.bin.lock); waited 0 seconds". Failed and Stopped set it too; every
  /// message starts with \p StatePath.
  Outcome Acquire(const std::string &StatePath, double WaitSeconds, std::string &Error);

  /// Whether the lock is held.
  bool Held() const { return Fd >= 0; }
  /// The state the lock is for; empty when none is held.
  const std::string &StatePath() const { return State; }
  /// Gives the lock up (closing the lock file); safe to call when none is held.
  void Release();

private:
  int Fd = -1;
  std::string State;
};

/// Who holds a lock file, as its holder wrote it: "process PID on host HOST"; when the file
/// says nothing usable (a holder that has not written yet, or one of an older program), as the
/// system's lock table tells it (the process id as this machine sees it, and this host); ""
/// when neither tells.
std::string DescribeLockHolder(const std::string &LockPath);

} // namespace breakout

#endif
