// Signals: what a run does with SIGPIPE, SIGXFSZ, SIGINT, SIGTERM and SIGHUP, and the registry
// of the temporary files a stopping run removes.
#ifndef BREAKOUT_APP_SIGNALS_H
#define BREAKOUT_APP_SIGNALS_H

#include <string>
#include <vector>

namespace breakout {

/// Sets up the run's signal handling, once, before any file is opened:
///  - SIGPIPE and SIGXFSZ are ignored, so a write to a closed pipe fails with EPIPE and a write
///    past `ulimit -f` fails with EFBIG, and both are handled as any failed write;
///  - SIGINT, SIGTERM and SIGHUP only note that the run must stop (the first signal wins); the
///    run looks at StopRequested() at its safe points. Interrupted system calls are restarted,
///    so no read or write fails with EINTR on their account; a wait for input (a FIFO with no
///    writer, a pipe or terminal that delivers nothing) looks at StopRequested() every few
///    tenths of a second and ends (read/InputWait.h), so a stop is never stuck behind it. A
///    second signal of the same kind while the first is being honoured ends the process at
///    once (the default action), for an operator who does not want to wait; what that leaves
///    behind the next run removes.
/// Safe to call again (tests do).
void InstallSignalHandlers();

/// Whether SIGINT, SIGTERM or SIGHUP has arrived. Cheap (one atomic load); safe from any thread.
bool StopRequested();

/// The signal that asked the run to stop, 0 if none.
int StopSignal();

/// The exit status for a run stopped by \p Signal: 128 + the signal number (130 for SIGINT, 143
/// for SIGTERM, 129 for SIGHUP), the status a shell gives a process the signal killed.
int StopExitStatus(int Signal);

/// The signal's name as operators know it ("SIGTERM"); "signal N" for others.
std::string SignalName(int Signal);

/// Forgets a noted stop and re-arms the handlers; for the tests, which raise signals at will.
void ResetStopForTesting();

/// Writes \p Text to standard error with one write(2) and ignores every failure: a closed or
/// full standard error drops the message and never stops the run. Async-signal-safe.
void SayDroppable(const std::string &Text);

// ---- Temporary files a run has open -----------------------------------------------------------

/// Notes \p Path as a temporary file of this run that must go if the run stops. Thread-safe.
void RegisterTemporary(const std::string &Path);

/// Forgets \p Path (it was renamed into place or removed). Thread-safe; unknown paths are fine.
void UnregisterTemporary(const std::string &Path);

/// The temporary files noted now, in the order they were noted.
std::vector<std::string> RegisteredTemporaries();

/// Removes every noted temporary file and forgets them; returns how many were removed. Called
/// by a stopping run from its main thread, after the threads that write have finished.
size_t RemoveRegisteredTemporaries();

/// Notes a temporary path for its lifetime: registered on construction, forgotten on
/// destruction or Release (when the file was renamed into place or removed by its owner).
class TemporaryGuard {
public:
  explicit TemporaryGuard(std::string Path) : Path(std::move(Path)) { RegisterTemporary(this->Path); }
  ~TemporaryGuard() { Release(); }
  TemporaryGuard(const TemporaryGuard &) = delete;
  TemporaryGuard &operator=(const TemporaryGuard &) = delete;
  void Release() {
    if (!Path.empty())
      UnregisterTemporary(Path);
    Path.clear();
  }

private:
  std::string Path;
};

} // namespace breakout

#endif
