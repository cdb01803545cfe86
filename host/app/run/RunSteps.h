// RunSteps: the steps that a run, a run by period and a merge share.
#ifndef BREAKOUT_APP_RUNSTEPS_H
#define BREAKOUT_APP_RUNSTEPS_H

#include "common/Config.h"
#include "common/Signals.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace breakout {

class Console;
class StateLock;
struct StateRecord;
struct InputRecords;

/// Run's status for a run that a stop signal ended; RunBreakout says so and exits 128 + signal
/// once every writer has finished and the temporary files are gone.
constexpr int ExitStopped = -1;

/// The line a merge (\p Verb "merged", of \p One "state" or \p Many "states") or a reduce ends
/// with on standard error, unless --quiet: the notes of \p Merged, then its counts, \p Tail and
/// the seconds.
void SayJoined(Console &Con, const Config &Cfg, const struct MergedState &Merged, const char *Verb,
               const char *One, const char *Many, const std::string &Tail);

/// Takes the lock of the state \p Cfg names (its path, links followed, into \p StatePath),
/// waiting as --wait says, then removes what killed runs left beside the state and in the report
/// folder (when reports are written). ExitDone once the lock is held.
int LockState(const Config &Cfg, Console &Con, StateLock &Lock, std::string &StatePath);

/// Takes the state's record of what was read of each input out of \p Carried (it is written
/// anew after the run) into \p Records. False, with \p Error naming the state, for a record
/// this program cannot read: reading the inputs whole would count their lines twice.
bool TakeInputRecords(const std::string &StatePath, std::vector<StateRecord> &Carried,
                      InputRecords &Records, std::string &Error);

/// The wall and processor time of the stages of a run, said on standard error when asked for
/// (BREAKOUT_STAGE_TIMES): "breakout: reports 4.512 s, 30.108 s of CPU, 6.67 cores".
class StageClock {
public:
  explicit StageClock(bool On) : On(On) { Start(); }
  /// The stage that began at the last call (or at the start) ends now.
  void Say(const char *Stage) {
    if (!On)
      return;
    const double Wall = WallNow() - Wall0, Cpu = CpuNow() - Cpu0;
    char Line[160];
    std::snprintf(Line, sizeof Line, "breakout: %s %.3f s, %.3f s of CPU, %.2f cores\n", Stage,
                  Wall, Cpu, Wall > 0 ? Cpu / Wall : 0.0);
    SayDroppable(Line);
    Start();
  }

private:
  void Start() {
    if (On) {
      Wall0 = WallNow();
      Cpu0 = CpuNow();
    }
  }
  static double WallNow() {
    timespec T;
    ::clock_gettime(CLOCK_MONOTONIC, &T);
    return double(T.tv_sec) + double(T.tv_nsec) / 1e9;
  }
  /// User and system time of every thread of the process.
  static double CpuNow() {
    rusage U;
    ::getrusage(RUSAGE_SELF, &U);
    return double(U.ru_utime.tv_sec + U.ru_stime.tv_sec) +
           double(U.ru_utime.tv_usec + U.ru_stime.tv_usec) / 1e6;
  }
  const bool On;
  double Wall0 = 0, Cpu0 = 0;
};

} // namespace breakout

#endif
