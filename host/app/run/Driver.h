// Driver: the breakout command as a sequence of stages.
#ifndef BREAKOUT_APP_DRIVER_H
#define BREAKOUT_APP_DRIVER_H

namespace breakout {

/// The whole command: options, module, pages, state, logs, reports; or, with "split" as the
/// first argument, `breakout split` (Split.h). Returns the exit status:
/// 0 done (bad lines only skipped), 1 an input, the state file, the module or a report could not
/// be read, loaded or written, 2 bad usage.
int RunBreakout(int Argc, char **Argv);

} // namespace breakout

#endif
