// Reduce: the shards' summaries merged, their listings' map read, their detailed folders placed.
#include "run/Reduce.h"
#include "run/PeriodRun.h"
#include <ctime>
#include <set>
#include "report/PeriodList.h"

#include "common/Console.h"
#include "pages/PageWorkers.h"
#include "pages/Pages.h"
#include "pages/UserAgents.h"
#include "read/InputPositions.h"
#include "report/ListingMap.h"
#include "report/ReportFolder.h"
#include "report/ReportWriter.h"
#include "run/Options.h"
#include "run/RunSteps.h"
#include "run/StreamedState.h"
#include "state/StateLock.h"
#include "state/StateOut.h"
#include "scale/Merge.h"
#include "scale/ShardFolders.h"
#include "state/PeriodIndex.h"

#include <algorithm>
#include <memory>
#include <cstdio>
#include <iostream>
#include <sys/stat.h>

namespace breakout {

const char *const ReduceLeavesOut = "DetailedBreakout";

namespace {

/// The pages of \p Cfg without the detailed one, whose listing the shards drew.
bool MakeSummaryPages(const Config &Cfg, const std::string &ModulePath, PageSet &Pages,
                      std::string &Error) {
  return MakePagesWithout(Cfg, ModulePath, ReduceLeavesOut, Pages, Error);
}

/// Reads every shard's map of listings into \p Listings and checks it against the figures of
/// the state in the same place.
bool ReadShardMaps(const Config &Cfg, const MergedState &Merged, ShardListings &Listings,
                   std::string &Error) {
  Listings.Reserve(Merged.Figures.ClientList().size());
  for (size_t K = 0; K < Cfg.ShardReports.size(); ++K) {
    if (StopRequested())
      return Error = "stopped by " + SignalName(StopSignal()), false;
    if (!Listings.Add(Cfg.ShardReports[K], Error))
      return false;
    const ListingHead &H = Listings.Shards().back().Head;
    struct stat St;
    const std::string Folder = Cfg.ShardReports[K] + "/" + H.Folder;
    if (::stat(Folder.c_str(), &St) != 0 || !S_ISDIR(St.st_mode))
      return Error = Folder + ": no such folder, though " + Cfg.ShardReports[K] + "/" +
                     ListingMapName + " names it (the shard's report folder is not whole)",
             false;
    const auto &Totals = Merged.InputTotals[K];
    if (H.Lines != Totals.first || H.Accesses != Totals.second)
      return Error = Cfg.ShardReports[K] + "/" + ListingMapName + ": its run counted " +
                     std::to_string(H.Lines) + " lines and " + std::to_string(H.Accesses) +
                     " accesses, " + Cfg.Inputs[K] + " holds " + std::to_string(Totals.first) +
                     " and " + std::to_string(Totals.second) +
                     ": --reports " + Cfg.ShardReports[K] +
                     " is not the report folder of the run that made " + Cfg.Inputs[K] +
                     " (give one --reports per STATE, in the same order)",
             false;
  }
  return true;
}

/// Stages every shard's detailed folder in \p Placer and adds a link to each to \p Links.
bool StageShardFolders(const Config &Cfg, const ShardListings &Listings, FolderPlacer &Placer,
                       std::vector<PageLink> &Links, std::string &Error) {
  if (StopRequested())
    return Error = "stopped by " + SignalName(StopSignal()), false;
  std::vector<std::pair<std::string, std::string>> Folders;
  for (const ShardListings::Shard &S : Listings.Shards())
    Folders.emplace_back(S.Dir + "/" + S.Head.Folder, S.Head.Folder);
  if (!Placer.StageAll(Folders, Cfg.Jobs ? Cfg.Jobs : DefaultJobs(), Error))
    return false;
  for (const ShardListings::Shard &S : Listings.Shards())
    if (!S.Head.First.empty())
      Links.push_back({S.Head.First, "What each client did", S.Head.Folder});
  return true;
}

/// The line a reduce ends with on standard error, unless --quiet.
void SayReduced(Console &Con, const Config &Cfg, const MergedState &Merged,
                const FolderPlacer &Placer) {
  SayJoined(Con, Cfg, Merged, "reduced", "shard", "shards",
            "; their detailed reports placed (" + std::to_string(Placer.Linked) +
                " files linked, " + std::to_string(Placer.Copied) + " copied)");
}

/// One reduce staged: its reports and the shards' folders, not yet in place.
struct StagedReduce {
  explicit StagedReduce(const std::string &Dir) : Reports(Dir), Placer(Dir) {}
  ReportWriter Reports;
  FolderPlacer Placer;
};

/// Stages the reports of one reduce into Cfg.OutDir in \p Staged, from \p Merged (the shards'
/// states merged into \p Pages, their detailed records left out) and the maps of
/// Cfg.ShardReports. With \p StatePath, writes the state of the whole there meanwhile (the
/// detailed records streamed from the shards' states; a period's file, \p PeriodFile, without
/// the record of what was read) and puts it in place once the reports are staged: no report
/// may claim what the state on disk does not hold.
int StageReduce(const Config &Cfg, MergedState &Merged, PageSet &Pages, StageClock &Clock,
                StagedReduce &Staged, const std::string &StatePath, bool PeriodFile) {
  Console Con(false);
  std::string Error;
  auto Fail = [&Con](const std::string &Error) {
    return StopRequested() ? ExitStopped : (SayError(Con, Error), ExitFailure);
  };
  ShardListings Listings;
  if (!ReadShardMaps(Cfg, Merged, Listings, Error))
    return Fail(Error);
  Clock.Say("maps");
  // The state of the whole, with --state, is written meanwhile: the detailed records streamed
  // from the shards' states, client by client.
  StateSaver State(StateDeflateThreads(Cfg));
  auto Streamed = std::make_shared<DetailStreamEnd>(DetailStreamEnd::Written);
  if (!StatePath.empty()) {
    if (PeriodFile)
      Merged.Carried.erase(std::remove_if(Merged.Carried.begin(), Merged.Carried.end(),
                                          [](const StateRecord &R) {
                                            return R.Kind == RecordHost &&
                                                   R.Name == InputPositionsRecordName();
                                          }),
                           Merged.Carried.end());
    State.Start(StatePath, Pages, std::move(Merged.Carried),
                {StreamedDetailRecord(Cfg.Inputs, Streamed)});
  }
  ReportWriter &Reports = Staged.Reports;
  if (!Reports.Prepare(Error))
    return Fail(Error);
  std::vector<PageLink> Links;
  DetailReport Detail;
  Detail.Shards = &Listings;
  if (!StagePageReports(Cfg, Pages, Merged.Figures, Reports, Detail, Links, Error))
    return Fail(Error);
  Clock.Say("page reports");
  if (!StageShardFolders(Cfg, Listings, Staged.Placer, Links, Error))
    return Fail(Error);
  Clock.Say("folders linked");
  if (!StageClientIndex(Merged.Figures, Detail, Reports, Links, Error))
    return Fail(Error);
  Clock.Say("client index");
  if (!StageReportIndex(Reports, Links, Merged.Summary, Merged.Figures, Merged.Origin, Detail,
                        Error, Cfg.GeoIp.get()))
    return Fail(Error);
  Clock.Say("index");
  if (!State.Started())
    return StopRequested() ? ExitStopped : ExitDone;
  if (!State.Ready(Error))
    return Fail(Error + (*Streamed == DetailStreamEnd::NotStreamed
                             ? " (no state and no report written: the reduce streams the "
                               "shards' detailed records into the state; make the state of "
                               "these with a merge without --reports)"
                             : " (no state and no report written)"));
  Clock.Say("state");
  if (StopRequested())
    return ExitStopped;
  if (!State.Commit(Con, Error))
    return Fail(Error);
  return ExitDone;
}

/// Puts a staged reduce in place: the parts first, so that the new client index and index.html
/// link to parts in place.
int PublishReduce(StagedReduce &Staged, StageClock &Clock) {
  Console Con(false);
  std::string Error;
  if (!Staged.Placer.Commit(Error) || !Staged.Reports.Publish(Error))
    return StopRequested() ? ExitStopped : (SayError(Con, Error), ExitFailure);
  Clock.Say("publishing");
  return ExitDone;
}

/// The reduce of shards' states made with --period (\p Merged: the merge of their indexes):
/// period by period, each period's files and the shards' report folders of that period
/// (R/KEY) reduced into DIR/KEY, and with \p StatePath each period's file of the state of the
/// whole written under a new name; once every period is staged, the index of the state (when
/// there is one), then the periods' reports, then DIR/index.html, the list of periods.
int ReduceByPeriod(const Config &Cfg, const std::string &ModulePath, const MergedState &Merged,
                   StageClock &Clock, const std::string &StatePath) {
  Console Con(false);
  std::string Error;
  auto Fail = [&Con](const std::string &Error) {
    return StopRequested() ? ExitStopped : (SayError(Con, Error), ExitFailure);
  };
  PeriodKind Kind;
  if (const int Status = OnePeriodSetting(Cfg, Merged, Kind); Status != ExitDone)
    return Status;
  uint64_t Generation = 0;
  if (!StatePath.empty()) {
    Config Periodic = Cfg;
    Periodic.Period = Kind;
    const int Status = MergedGeneration(Periodic, StatePath, Merged, Kind, Generation, Error);
    if (Status == ExitUsage)
      return UsageError(std::cerr, Error, true);
    if (Status != ExitDone || !MakeDirectories(PeriodFolder(StatePath), Error))
      return Fail(Error);
  }
  std::set<std::string> Keys;
  for (const PeriodIndex &I : Merged.Periods)
    for (const PeriodEntry &E : I.Periods)
      Keys.insert(E.Key);
  PeriodIndex List;
  List.Kind = Kind;
  std::vector<PeriodEntry> Saved;
  std::vector<std::unique_ptr<StagedReduce>> Staged;
  for (const std::string &Key : Keys) {
    Config One = Cfg;
    One.Period = Kind;
    if (!Cfg.UpdateFreqGiven)
      One.UpdateFreq = PeriodUpdateFreq(Kind);
    One.Inputs.clear();
    One.ShardReports.clear();
    One.OutDir = Cfg.OutDir + "/" + Key;
    for (size_t I = 0; I < Merged.Periods.size(); ++I)
      if (const PeriodEntry *E = Merged.Periods[I].Find(Key)) {
        One.Inputs.push_back(PeriodFolder(Cfg.Inputs[I]) + "/" + E->File);
        One.ShardReports.push_back(Cfg.ShardReports[I] + "/" + Key);
      }
    PageSet Pages;
    MergeScope Scope;
    Scope.LeaveOut.push_back(ReduceLeavesOut);
    Scope.NoState = StatePath.empty();
    MergedState M;
    if (!MakeSummaryPages(One, ModulePath, Pages, Error) ||
        !MergeStates(One.Inputs, std::string(), Pages, M, Error, Scope))
      return Fail(Error);
    M.Origin.HaveState = !StatePath.empty();
    PeriodEntry E;
    E.Key = Key;
    E.File = PeriodFileName(Key, Generation);
    E.Totals = TotalsOf(M.Figures.All());
    Staged.emplace_back(new StagedReduce(One.OutDir));
    const std::string File = StatePath.empty() ? "" : PeriodFolder(StatePath) + "/" + E.File;
    if (const int Status = StageReduce(One, M, Pages, Clock, *Staged.back(), File, true);
        Status != ExitDone)
      return Status;
    Saved.push_back(E);
    List.Periods.push_back(E);
    KeepUntilExit(Pages);
  }
  if (StopRequested())
    return ExitStopped;
  if (!StatePath.empty() &&
      !CommitMergedIndex(StatePath, Kind, Generation, Saved, Merged, Con, Error))
    return SayError(Con, Error), ExitFailure;
  uint64_t Linked = 0, Copied = 0;
  for (std::unique_ptr<StagedReduce> &S : Staged) {
    if (const int Status = PublishReduce(*S, Clock); Status != ExitDone)
      return Status;
    Linked += S->Placer.Linked;
    Copied += S->Placer.Copied;
  }
  if (!PublishPeriodList(Cfg.OutDir, List, Error))
    return SayError(Con, Error), ExitFailure;
  if (!Cfg.Quiet)
    Con.Say("breakout: reduced " + std::to_string(Cfg.Inputs.size()) + " shards by " +
            PeriodName(Kind) + ": " + std::to_string(List.Periods.size()) +
            " periods; their detailed reports placed (" + std::to_string(Linked) +
            " files linked, " + std::to_string(Copied) + " copied)");
  return ExitDone;
}

} // namespace

int RunReduce(const Config &Cfg) {
  Console Con(false);
  auto Fail = [&Con](const std::string &Error) {
    return StopRequested() ? ExitStopped : (SayError(Con, Error), ExitFailure);
  };
  std::string Error, ModulePath;
  if (!LoadReportModule(Cfg, ModulePath, Error))
    return Fail(Error);
  if (!CheckPageNames(Cfg, Error))
    return UsageError(std::cerr, Error, true);
  if (!PageSelected(Cfg, ReduceLeavesOut))
    return UsageError(std::cerr,
                      "merge: --reports places the shards' detailed reports: --pages must "
                      "name DetailedBreakout",
                      true);
  // The lock of OUT, with --state, is held from before the first state is read until OUT is
  // replaced, as a merge holds it.
  std::string StatePath;
  StateLock Lock;
  if (!Cfg.StatePath.empty()) {
    if (const int Status = LockState(Cfg, Con, Lock, StatePath); Status != ExitDone)
      return Status;
    if (!CheckMergeTarget(StatePath, Cfg.Inputs, Error))
      return Fail(Error);
  }
  PageSet Pages;
  if (!MakeSummaryPages(Cfg, ModulePath, Pages, Error))
    return Fail(Error);
  Config Env = Cfg;
  ReadEnvironment(Env);
  StageClock Clock(Env.StageTimes); // BREAKOUT_STAGE_TIMES: what each step takes
  UserAgents::LoadAhead(); // for report.json and index.html, while the states are read

  // Every state and every map is read before anything is written; no detailed record is.
  MergeScope Scope;
  Scope.LeaveOut.push_back(ReduceLeavesOut);
  Scope.NoState = StatePath.empty();
  MergedState Merged;
  if (!MergeStates(Cfg.Inputs, StatePath, Pages, Merged, Error, Scope))
    return Fail(Error);
  Clock.Say("states");
  // States made with --period are indexes: reduced period by period.
  for (const PeriodIndex &P : Merged.Periods)
    if (P.Kind != PeriodKind::All)
      return ReduceByPeriod(Cfg, ModulePath, Merged, Clock, StatePath);
  if (Cfg.Period != PeriodKind::All)
    return UsageError(std::cerr, PeriodMismatch(Cfg.Inputs.front(), PeriodKind::All, Cfg.Period),
                      true);
  StagedReduce Staged(Cfg.OutDir);
  if (const int Status = StageReduce(Cfg, Merged, Pages, Clock, Staged, StatePath, false);
      Status != ExitDone)
    return Status;
  if (const int Status = PublishReduce(Staged, Clock); Status != ExitDone)
    return Status;
  SayReduced(Con, Cfg, Merged, Staged.Placer);
  KeepUntilExit(Pages);
  return ExitDone;
}

} // namespace breakout
