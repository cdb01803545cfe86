// PeriodRun: a run whose report and records are cut into periods (--period day, week, month or
// year): the index of the state, each period's own file and report folder, the list of periods.
#ifndef BREAKOUT_APP_PERIODRUN_H
#define BREAKOUT_APP_PERIODRUN_H

#include "common/Config.h"
#include "state/PeriodIndex.h"

#include <string>
#include <vector>

namespace breakout {

class Console;
class StateLock;
struct PageSet;
struct StateRecord;

/// What a state file says of its periods, read before anything else is done with it: ExitDone
/// when its setting is \p Cfg's (or there is no state yet), with its records in \p Records;
/// ExitUsage, said on standard error, when it was made with another --period; ExitFailure with
/// \p Error when it cannot be read.
int CheckStatePeriod(const Config &Cfg, const std::string &StatePath,
                     std::vector<StateRecord> &Records, std::string &Error);

/// The run of \p Cfg by period, with the lock of the state at \p StatePath held by \p Lock, the
/// pages of \p Pages made (their settings are each period's) from the module at \p ModulePath,
/// and \p TotalBytes the bytes of the inputs. Returns the exit status (ExitStopped when a stop
/// signal ended it before anything was put in place).
int RunByPeriod(const Config &Cfg, Console &Con, const StateLock &Lock,
                const std::string &StatePath, PageSet &Pages, uint64_t TotalBytes);

/// The one period setting of the STATEs merged into \p Merged (each input's index): the first
/// one's, or the one --period names, into \p Kind. ExitDone, or ExitUsage said on standard
/// error, naming the STATE of another setting.
int OnePeriodSetting(const Config &Cfg, const struct MergedState &Merged, PeriodKind &Kind);

/// "breakout merge" of states made with --period (\p Merged: the merge of their indexes, with
/// what was read of each input file and each input's periods): every period that an input holds,
/// its files merged as states are, saved into the state at \p OutPath ("" for none) and
/// reported as a run reports it. Returns the exit status.
int MergeByPeriod(const Config &Cfg, Console &Con, const std::string &OutPath,
                  const std::string &ModulePath, struct MergedState &Merged);

/// The generation under which a merge of \p Merged's indexes (of kind \p Kind) into the state at
/// \p OutPath writes its period files: one past OUT's own (when made with the same --period)
/// and every input's. ExitDone; ExitUsage with \p Error when OUT was made with another
/// --period; ExitFailure with \p Error when OUT cannot be read.
int MergedGeneration(const Config &Cfg, const std::string &OutPath, const struct MergedState &Merged,
                     PeriodKind Kind, uint64_t &Generation, std::string &Error);

/// Puts in place at \p OutPath the index of a merge of \p Merged's indexes: the periods
/// \p Saved (their files already in place under names of \p Generation), what was read of each
/// input as \p Merged holds it; then removes the period files that it does not name. False,
/// with \p Error naming the file, when the index cannot be written (the old one then stays).
bool CommitMergedIndex(const std::string &OutPath, PeriodKind Kind, uint64_t Generation,
                       const std::vector<PeriodEntry> &Saved, const struct MergedState &Merged,
                       Console &Con, std::string &Error);

/// Removes from the period folder of the state at \p StatePath the period files that the state's
/// index does not name (\p Named, file names): what a run that did not finish wrote, or what
/// the run that replaced them no longer needs. Only names of period files of kind \p K go.
void RemoveUnnamedPeriodFiles(const std::string &StatePath, PeriodKind K,
                              const std::vector<std::string> &Named);

/// Removes the report folder of one period, \p Folder (DIR/KEY), and everything in it that the
/// reports hold (files and the folders of the images and parts); nothing is followed. False
/// with \p Error when something in it cannot be removed.
bool RemovePeriodFolder(const std::string &Folder, std::string &Error);

} // namespace breakout

#endif
