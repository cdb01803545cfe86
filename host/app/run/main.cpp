// The breakout command's entry point; the stages of the run are listed in Driver.cpp.
#include "run/Driver.h"
#include "common/Signals.h"

#include <sys/resource.h>

int main(int argc, char **argv) {
  // Before any file is opened: a closed pipe or a file-size limit is a failed write, and a stop
  // signal is honoured at the run's safe points.
  breakout::InstallSignalHandlers();
  // Every report file stays open from its writing until its rename (its lock tells a later run
  // that it is no leftover): the soft limit of open files is raised to the hard one for that.
  struct rlimit Files;
  if (::getrlimit(RLIMIT_NOFILE, &Files) == 0 && Files.rlim_cur < Files.rlim_max) {
    Files.rlim_cur = Files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &Files);
  }
  return breakout::RunBreakout(argc, argv);
}
