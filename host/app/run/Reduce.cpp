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
#include "report/ListingMap.h"
#include "report/ReportFolder.h"
#include "report/ReportWriter.h"
#include "run/Options.h"
#include "run/RunSteps.h"
#include "scale/Merge.h"
#include "scale/ShardFolders.h"
#include "state/PeriodIndex.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <sys/stat.h>

namespace breakout {

const char *const ReduceLeavesOut = "DetailedBreakout";

namespace {

bool SameNoCase(const std::string &A, const std::string &B) {
  if (A.size() != B.size())
    return false;
  for (size_t I = 0; I < A.size(); ++I)
    if (std::tolower((unsigned char)A[I]) != std::tolower((unsigned char)B[I]))
      return false;
  return true;
}

/// Whether \p Cfg runs the detailed page (every page when --pages is not given).
bool DetailedSelected(const Config &Cfg) {
  if (Cfg.Pages.empty())
    return true;
  for (const std::string &P : Cfg.Pages)
    if (SameNoCase(P, ReduceLeavesOut))
      return true;
  return false;
}

/// The pages of \p Cfg without the detailed one, whose listing the shards drew.
bool MakeSummaryPages(const Config &Cfg, const std::string &ModulePath, PageSet &Pages,
                      std::string &Error) {
  if (!MakePages(Cfg, ModulePath, Pages, Error))
    return false;
  Pages.Pages.erase(std::remove_if(Pages.Pages.begin(), Pages.Pages.end(),
                                   [](const RunningPage &P) {
                                     return std::string(P.Desc->Name) == ReduceLeavesOut;
                                   }),
                    Pages.Pages.end());
  return true;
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

/// The reports of one reduce into Cfg.OutDir, from \p Merged (the shards' states merged into
/// \p Pages, their detailed records left out) and the maps of Cfg.ShardReports.
int ReduceInto(const Config &Cfg, MergedState &Merged, PageSet &Pages, StageClock &Clock,
               FolderPlacer &Placer) {
  Console Con(false);
  std::string Error;
  auto Fail = [&Con](const std::string &Error) {
    return StopRequested() ? ExitStopped : (SayError(Con, Error), ExitFailure);
  };
  ShardListings Listings;
  if (!ReadShardMaps(Cfg, Merged, Listings, Error))
    return Fail(Error);
  Clock.Say("maps");

  ReportWriter Reports(Cfg.OutDir);
  if (!Reports.Prepare(Error))
    return Fail(Error);
  std::vector<PageLink> Links;
  DetailReport Detail;
  Detail.Shards = &Listings;
  if (!StagePageReports(Cfg, Pages, Merged.Figures, Reports, Detail, Links, Error))
    return Fail(Error);
  Clock.Say("page reports");
  if (!StageShardFolders(Cfg, Listings, Placer, Links, Error))
    return Fail(Error);
  Clock.Say("folders linked");
  if (!StageClientIndex(Merged.Figures, Detail, Reports, Links, Error))
    return Fail(Error);
  Clock.Say("client index");
  if (!StageReportIndex(Reports, Links, Merged.Summary, Merged.Figures, Merged.Origin, Detail,
                        Error))
    return Fail(Error);
  Clock.Say("index");
  if (StopRequested())
    return ExitStopped;
  // The parts first, so that the new client index and index.html link to parts in place.
  if (!Placer.Commit(Error) || !Reports.Publish(Error))
    return Fail(Error);
  Clock.Say("publishing");
  return ExitDone;
}

/// The reduce of shards' states made with --period (\p Merged: the merge of their indexes):
/// period by period, each period's files and the shards' report folders of that period
/// (R/KEY) reduced into DIR/KEY; then DIR/index.html lists the periods.
int ReduceByPeriod(const Config &Cfg, const std::string &ModulePath, const MergedState &Merged,
                   StageClock &Clock) {
  Console Con(false);
  std::string Error;
  PeriodKind Kind;
  if (const int Status = OnePeriodSetting(Cfg, Merged, Kind); Status != ExitDone)
    return Status;
  std::set<std::string> Keys;
  for (const PeriodIndex &I : Merged.Periods)
    for (const PeriodEntry &E : I.Periods)
      Keys.insert(E.Key);
  PeriodIndex List;
  List.Kind = Kind;
  uint64_t Linked = 0, Copied = 0;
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
    MergedState M;
    if (!MakeSummaryPages(One, ModulePath, Pages, Error) ||
        !MergeStates(One.Inputs, std::string(), Pages, M, Error, Scope))
      return StopRequested() ? ExitStopped : (SayError(Con, Error), ExitFailure);
    FolderPlacer Placer(One.OutDir);
    if (const int Status = ReduceInto(One, M, Pages, Clock, Placer); Status != ExitDone)
      return Status;
    Linked += Placer.Linked;
    Copied += Placer.Copied;
    PeriodEntry E;
    E.Key = Key;
    E.Totals = TotalsOf(M.Figures.All());
    List.Periods.push_back(E);
    KeepUntilExit(Pages);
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
  if (!DetailedSelected(Cfg))
    return UsageError(std::cerr,
                      "merge: --reports places the shards' detailed reports: --pages must "
                      "name DetailedBreakout",
                      true);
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
  MergedState Merged;
  if (!MergeStates(Cfg.Inputs, std::string(), Pages, Merged, Error, Scope))
    return Fail(Error);
  Clock.Say("states");
  // States made with --period are indexes: reduced period by period.
  for (const PeriodIndex &P : Merged.Periods)
    if (P.Kind != PeriodKind::All)
      return ReduceByPeriod(Cfg, ModulePath, Merged, Clock);
  if (Cfg.Period != PeriodKind::All)
    return UsageError(std::cerr, PeriodMismatch(Cfg.Inputs.front(), PeriodKind::All, Cfg.Period),
                      true);
  FolderPlacer Placer(Cfg.OutDir);
  if (const int Status = ReduceInto(Cfg, Merged, Pages, Clock, Placer); Status != ExitDone)
    return Status;
  SayReduced(Con, Cfg, Merged, Placer);
  KeepUntilExit(Pages);
  return ExitDone;
}

} // namespace breakout
