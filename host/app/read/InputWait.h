// InputWait: opening and reading inputs so that no wait for a writer outlasts a stop signal.
#ifndef BREAKOUT_APP_INPUTWAIT_H
#define BREAKOUT_APP_INPUTWAIT_H

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace breakout {

/// The check a wait for input makes at least every WaitSliceMs: whether the run must stop. Set
/// once, before any input is opened, by the run's signal handling (common/Signals); null (the
/// default) waits as long as it takes.
void SetInputStopCheck(bool (*Stopped)());

/// How long one slice of a wait for input lasts, in milliseconds.
constexpr int WaitSliceMs = 100;

/// Opens \p Path for reading without waiting for anything: a FIFO with no writer opens at once
/// (the wait for its writer is in ReadInput), and no terminal becomes the controlling one.
/// Returns the descriptor, or -1 with errno set.
int OpenInput(const std::string &Path);

/// Reads up to \p N bytes of \p Fd into \p Out as read(2) does, restarting on EINTR. For a
/// descriptor that may keep a reader waiting (\p MayWait: a FIFO, pipe, terminal or socket)
/// the wait is made in slices, each looking at the stop check first: a stop ends the wait
/// within a slice and the call returns -1 with errno ECANCELED. A FIFO that no writer has
/// opened yet is waited for, as a blocking open would; the end of the input is when its last
/// writer has gone.
ssize_t ReadInput(int Fd, void *Out, size_t N, bool MayWait);

/// Whether reading \p Fd may keep a reader waiting: anything but a regular file or a folder.
bool InputMayWait(int Fd);

} // namespace breakout

#endif
