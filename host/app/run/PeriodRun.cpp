// PeriodRun: a run cut into periods. The state file is an index: what was read of each input
// and the list of periods, each with the file of its own records in STATE.periods/. A run loads
// only the periods its new lines fall in, writes a new file for each of them (named by the run's
// number, so the state on disk always names complete files), puts the index in place, and then
// publishes those periods' report folders and the list of periods.
#include "run/PeriodRun.h"
#include "run/StreamedState.h"

#include "common/Console.h"
#include "common/RunSummary.h"
#include "common/Signals.h"
#include "pages/HostFigures.h"
#include "pages/Pages.h"
#include "pages/ReadLogs.h"
#include "report/PeriodList.h"
#include "scale/Merge.h"
#include "report/ReportFolder.h"
#include "report/ReportWriter.h"
#include "run/Options.h"
#include "run/RunSteps.h"
#include "state/PeriodIndex.h"
#include "state/StateFile.h"
#include "state/StateIn.h"
#include "state/StateLock.h"
#include "state/StateOut.h"
#include "state/StateReader.h"
#include "state/TempName.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <dirent.h>
#include <iostream>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {

namespace {

/// One period that this run's lines fell in: its pages and figures (its file's records, then
/// this run's added), and what of its file the new one carries over.
struct TouchedPeriod {
  std::string Key;
  PageSet Pages;
  HostFigures Figures;
  std::vector<StateRecord> Carried;
  FiguresOrigin Origin;
  bool Damaged = false;    ///< Its figures could not be read (they start afresh).
  std::string FiguresWhy;  ///< Why.
  /// Pages' records written in place of pages that are not in Pages (a merge's streamed ones).
  std::vector<StandInRecord> StandIns;
};

/// Makes period \p P's pages from the module at \p ModulePath and loads its records from its
/// file (when the index names one) into them.
bool LoadPeriod(const Config &Cfg, const std::string &ModulePath, const std::string &StatePath,
                const PeriodIndex &Index, TouchedPeriod &P, std::string &Error) {
  if (!MakePages(Cfg, ModulePath, P.Pages, Error))
    return false;
  P.Origin.HaveState = !StatePath.empty();
  const PeriodEntry *E = Index.Find(P.Key);
  if (!E)
    return true;
  const std::string Path = PeriodFolder(StatePath) + "/" + E->File;
  if (!LoadState(Path, P.Pages, P.Carried, Error))
    return false;
  const FiguresLoad Got = LoadHostFigures(Path, P.Carried, P.Figures, P.FiguresWhy);
  if (Got == FiguresLoad::Damaged) {
    P.Damaged = true;
    P.Origin.Note = "The figures below start afresh with this run: in the state file, " +
                    P.FiguresWhy + ".";
  }
  return true;
}

/// The index of the state: its records (what was read of each input, the periods) as read.
struct StateIndex {
  std::vector<StateRecord> Records;
  PeriodIndex Periods;
  InputRecords Inputs;
};

/// Writes \p P's new file (\p File in the period folder) while its reports are staged in
/// \p Reports; returns once both are complete under their temporary names and the file is in
/// place under its new name (which no state on disk names yet).
bool SavePeriod(const Config &Cfg, const std::string &StatePath, const std::string &File,
                TouchedPeriod &P, const RunSummary &Summary, ReportWriter *Reports,
                Console &Con, std::string &Error) {
  SetHostRecord(P.Carried, HostFigures::RecordName(), P.Figures.Save());
  StateSaver State(StateDeflateThreads(Cfg));
  if (P.Damaged)
    State.UnreadHostRecord(P.FiguresWhy);
  if (!StatePath.empty())
    State.Start(PeriodFolder(StatePath) + "/" + File, P.Pages, std::move(P.Carried),
                std::move(P.StandIns));
  std::vector<PageLink> Links;
  DetailReport Detail;
  Detail.Cap = DetailCapBytes(Cfg, P.Figures);
  Detail.Top = Cfg.DetailClients;
  if (Reports && (!Reports->Prepare(Error) ||
                  !StagePageReports(Cfg, P.Pages, P.Figures, *Reports, Detail, Links, Error) ||
                  !StageClientIndex(P.Figures, Detail, *Reports, Links, Error)))
    return false;
  if (State.Started() && !State.Ready(Error))
    return false;
  if (Reports && !StageReportIndex(*Reports, Links, Summary, P.Figures, P.Origin, Detail, Error,
                                           Cfg.GeoIp.get()))
    return false;
  if (StopRequested())
    return Error = "stopped by " + SignalName(StopSignal()), false;
  if (State.Started() && !State.Commit(Con, Error))
    return false;
  const std::string CapMessage = DetailCapMessage(Detail);
  if (!CapMessage.empty())
    Con.Say(P.Key + ": " + CapMessage);
  return true;
}

/// The periods that --keep leaves out of \p Index once \p Touched are in it: the oldest.
/// The oldest of the periods \p All beyond the newest \p Keep (0: none).
std::set<std::string> OldestBeyond(const std::set<std::string> &All, unsigned long long Keep) {
  std::set<std::string> Dropped;
  if (Keep)
    for (auto It = All.begin(); All.size() - Dropped.size() > Keep; ++It)
      Dropped.insert(*It);
  return Dropped;
}

std::set<std::string> PeriodsDropped(const Config &Cfg, const PeriodIndex &Index,
                                     const std::deque<TouchedPeriod> &Touched) {
  std::set<std::string> All;
  for (const PeriodEntry &E : Index.Periods)
    All.insert(E.Key);
  for (const TouchedPeriod &P : Touched)
    All.insert(P.Key);
  return OldestBeyond(All, Cfg.Keep);
}

/// Puts the new index in place: the periods of \p Index with \p Saved's entries, without
/// \p Dropped, and what was read of each input.
bool CommitIndex(const std::string &StatePath, StateIndex &State,
                 const std::vector<PeriodEntry> &Saved, const std::set<std::string> &Dropped,
                 Console &Con, std::string &Error) {
  for (const PeriodEntry &E : Saved)
    State.Periods.Set(E);
  State.Periods.Periods.erase(
      std::remove_if(State.Periods.Periods.begin(), State.Periods.Periods.end(),
                     [&](const PeriodEntry &E) { return Dropped.count(E.Key) != 0; }),
      State.Periods.Periods.end());
  SetHostRecord(State.Records, InputPositionsRecordName(),
                EncodePositions(MergePositions(State.Inputs.Old, State.Inputs.ThisRun)));
  SetHostRecord(State.Records, PeriodIndex::RecordName(), State.Periods.Save());
  PageSet NoPages;
  StateSaver Saver(1); // a small index
  Saver.Start(StatePath, NoPages, std::move(State.Records));
  return Saver.Ready(Error) && Saver.Commit(Con, Error);
}

/// After the index is in place: the periods' reports, the folders of the periods dropped, the
/// list of periods; then the period files no state names.
bool PublishPeriods(const Config &Cfg, const std::string &StatePath, const StateIndex &State,
                    std::vector<std::unique_ptr<ReportWriter>> &Reports,
                    const std::set<std::string> &Dropped, Console &Con, std::string &Error) {
  if (!Cfg.WriteReports) {
    Reports.clear();
    return true;
  }
  for (std::unique_ptr<ReportWriter> &R : Reports)
    if (!R->Publish(Error, ReportWriter::OnStop::Finish))
      return Error += " (the new state is in place; the reports are those of an earlier run "
                      "until the next one)",
             false;
  for (const std::string &K : Dropped)
    if (!RemovePeriodFolder(Cfg.OutDir + "/" + K, Error))
      return false;
  if (!Dropped.empty() && !Cfg.Quiet) {
    std::string Line = "breakout: --keep " + std::to_string(Cfg.Keep) + ": removed";
    for (const std::string &K : Dropped)
      Line += " " + K;
    Con.Say(Line);
  }
  // With no period changed, the list stays as it is (a run with nothing new writes no report).
  struct stat St;
  const bool Unchanged = Reports.empty() && Dropped.empty() &&
                         ::stat((Cfg.OutDir + "/index.html").c_str(), &St) == 0;
  if (!Unchanged && !PublishPeriodList(Cfg.OutDir, State.Periods, Error))
    return false;
  if (StatePath.empty())
    return true;
  std::vector<std::string> Named;
  for (const PeriodEntry &E : State.Periods.Periods)
    Named.push_back(E.File);
  RemoveUnnamedPeriodFiles(StatePath, State.Periods.Kind, Named);
  return true;
}

/// Reads the index at \p StatePath into \p State: ExitDone, or the status CheckStatePeriod
/// gives, or ExitFailure.
int LoadIndex(const Config &Cfg, const std::string &StatePath, StateIndex &State,
              std::string &Error) {
  State.Periods.Kind = Cfg.Period;
  if (const int Status = CheckStatePeriod(Cfg, StatePath, State.Records, Error); Status != ExitDone)
    return Status;
  if (const StateRecord *R = FindHostRecord(State.Records, PeriodIndex::RecordName()))
    (void)State.Periods.Load(R->Blob, Error); // CheckStatePeriod read it
  return TakeInputRecords(StatePath, State.Records, State.Inputs, Error) ? ExitDone
                                                                        : ExitFailure;
}

} // namespace

int CheckStatePeriod(const Config &Cfg, const std::string &StatePath,
                     std::vector<StateRecord> &Records, std::string &Error) {
  struct stat St;
  if (StatePath.empty() || ::stat(StatePath.c_str(), &St) != 0)
    return ExitDone;
  switch (ReadStateFile(StatePath, Records, Error)) {
  case StateLoad::Missing:
    return ExitDone;
  case StateLoad::Damaged:
    return Error += " (the file was left as it is)", ExitFailure;
  case StateLoad::Loaded:
    break;
  }
  PeriodKind Made = PeriodKind::All;
  if (const StateRecord *R = FindHostRecord(Records, PeriodIndex::RecordName())) {
    PeriodIndex Index;
    if (!Index.Load(R->Blob, Error))
      return Error = StatePath + ": " + Error + " (the file was left as it is)", ExitFailure;
    Made = Index.Kind;
  } else if (!HoldsOneReport(Records)) {
    return ExitDone; // a state that holds no report yet takes any period
  }
  if (Made == Cfg.Period)
    return ExitDone;
  Error = PeriodMismatch(StatePath, Made, Cfg.Period);
  return ExitUsage;
}

int RunByPeriod(const Config &Cfg, Console &Con, const StateLock &Lock,
                const std::string &StatePath, PageSet &Pages, uint64_t TotalBytes) {
  std::string Error;
  auto Fail = [&](const std::string &E) {
    return StopRequested() ? ExitStopped : (SayError(Con, E), ExitFailure);
  };
  // Without a state the periods are reported and nothing is kept.
  const bool KeepState = !StatePath.empty();
  StateIndex State;
  if (const int Status = LoadIndex(Cfg, StatePath, State, Error); Status == ExitUsage)
    return UsageError(std::cerr, Error);
  else if (Status != ExitDone)
    return Fail(Error);
  if (KeepState) {
    std::vector<std::string> Named, Removed;
    for (const PeriodEntry &E : State.Periods.Periods)
      Named.push_back(E.File);
    RemoveUnnamedPeriodFiles(StatePath, Cfg.Period, Named);
    if (!RemoveLeftoverTemporaries(Lock, PeriodFolder(StatePath), "", Removed, Error))
      SayError(Con, Error);
  }
  if ((KeepState && !MakeDirectories(PeriodFolder(StatePath), Error)) ||
      !MakeDirectories(Cfg.OutDir, Error))
    return Fail(Error);

  // The logs, each access into the pages of its period, which are loaded once they are read.
  PeriodReading Reading(Cfg.Period);
  std::deque<TouchedPeriod> Touched;
  Reading.PagesOfPeriods = [&](std::vector<PageSet *> &Into, std::string &Why) {
    std::vector<std::string> Keys = Reading.Keys.Keys();
    const size_t Read = Keys.size();
    // A period whose report folder is gone is reported again, from its records.
    for (const PeriodEntry &E : State.Periods.Periods) {
      struct stat St;
      if (std::find(Keys.begin(), Keys.begin() + long(Read), E.Key) == Keys.begin() + long(Read) &&
          ::stat((Cfg.OutDir + "/" + E.Key + "/index.html").c_str(), &St) != 0)
        Keys.push_back(E.Key);
    }
    for (size_t I = 0; I < Keys.size(); ++I) {
      Touched.emplace_back();
      Touched.back().Key = Keys[I];
      if (!LoadPeriod(Cfg, Pages.ModulePath, StatePath, State.Periods, Touched.back(), Why))
        return false;
      if (I < Read)
        Into.push_back(&Touched.back().Pages);
    }
    return true;
  };
  StageClock Clock(Cfg.StageTimes);
  RunSummary Summary;
  HostFigures Unused;
  if (!ReadLogs(Cfg, TotalBytes, Pages, Con, Summary, Unused, Error,
                KeepState ? &State.Inputs : nullptr, &Reading))
    return Fail(Error);
  Clock.Say("reading");
  if (Cfg.StopAfterReading) {
    Summary.NothingWritten = true;
    SaySummary(Con, Cfg.Quiet, Summary);
    return ExitDone;
  }
  for (size_t I = 0; I < Touched.size() && I < Reading.Figures.Size(); ++I)
    Touched[I].Figures.Merge(Reading.Figures[I]);

  // Each period's new file and staged reports, then the index, then the reports.
  const std::set<std::string> Dropped = PeriodsDropped(Cfg, State.Periods, Touched);
  const uint64_t Generation = State.Periods.Generation + 1;
  State.Periods.Generation = Generation;
  std::vector<PeriodEntry> Saved;
  std::vector<std::unique_ptr<ReportWriter>> Reports;
  std::sort(Touched.begin(), Touched.end(),
            [](const TouchedPeriod &A, const TouchedPeriod &B) { return A.Key < B.Key; });
  for (TouchedPeriod &P : Touched) {
    if (Dropped.count(P.Key))
      continue;
    const std::string File = PeriodFileName(P.Key, Generation);
    Reports.emplace_back(new ReportWriter(Cfg.OutDir + "/" + P.Key));
    if (!SavePeriod(Cfg, StatePath, File, P, Summary, Reports.back().get(), Con, Error))
      return Fail(Error);
    Saved.push_back({P.Key, File, TotalsOf(P.Figures.All())});
  }
  Clock.Say("reports");
  if (StopRequested())
    return ExitStopped;
  if (KeepState && !CommitIndex(StatePath, State, Saved, Dropped, Con, Error))
    return SayError(Con, Error), ExitFailure;
  if (!KeepState)
    for (const PeriodEntry &E : Saved)
      State.Periods.Set(E);
  if (!PublishPeriods(Cfg, StatePath, State, Reports, Dropped, Con, Error))
    return SayError(Con, Error), ExitFailure;
  Clock.Say("publishing");
  SaySummary(Con, Cfg.Quiet, Summary);
  for (TouchedPeriod &P : Touched)
    KeepUntilExit(P.Pages);
  KeepUntilExit(Pages);
  return ExitDone;
}

int OnePeriodSetting(const Config &Cfg, const MergedState &Merged, PeriodKind &Kind) {
  Kind = Cfg.PeriodGiven ? Cfg.Period : Merged.Periods.front().Kind;
  for (size_t I = 0; I < Merged.Periods.size(); ++I)
    if (Merged.Periods[I].Kind != Kind)
      return UsageError(std::cerr, PeriodMismatch(Cfg.Inputs[I], Merged.Periods[I].Kind, Kind),
                        true);
  return ExitDone;
}

int MergeByPeriod(const Config &Given, Console &Con, const std::string &OutPath,
                  const std::string &ModulePath, MergedState &Merged) {
  std::string Error;
  auto Fail = [&](const std::string &E) {
    return StopRequested() ? ExitStopped : (SayError(Con, E), ExitFailure);
  };
  PeriodKind Kind;
  if (const int Status = OnePeriodSetting(Given, Merged, Kind); Status != ExitDone)
    return Status;
  Config Cfg = Given;
  Cfg.Period = Kind;
  if (!Cfg.UpdateFreqGiven)
    Cfg.UpdateFreq = PeriodUpdateFreq(Kind);
  StateIndex State;
  State.Periods.Kind = Kind;
  if (!OutPath.empty()) {
    std::vector<StateRecord> Old;
    if (const int Status = CheckStatePeriod(Cfg, OutPath, Old, Error); Status == ExitUsage)
      return UsageError(std::cerr, Error, true);
    else if (Status != ExitDone)
      return Fail(Error);
    State.Periods.Generation = PeriodOfRecords(Old) == Kind ? IndexGeneration(Old) : 0;
  }
  std::set<std::string> Keys;
  for (const PeriodIndex &I : Merged.Periods) {
    State.Periods.Generation = std::max(State.Periods.Generation, I.Generation);
    for (const PeriodEntry &E : I.Periods)
      Keys.insert(E.Key);
  }
  const uint64_t Generation = ++State.Periods.Generation;
  // What was read of each input file, as the merge of the indexes holds it.
  for (StateRecord &R : Merged.Carried)
    if (R.Kind == RecordHost && R.Name == InputPositionsRecordName() &&
        !DecodePositions(R.Blob, State.Inputs.Old, Error))
      return Fail(Error);
  const std::set<std::string> Dropped = OldestBeyond(Keys, Cfg.Keep);
  if (!OutPath.empty() && !MakeDirectories(PeriodFolder(OutPath), Error))
    return Fail(Error);
  if (Cfg.WriteReports && !MakeDirectories(Cfg.OutDir, Error))
    return Fail(Error);
  std::vector<PeriodEntry> Saved;
  std::vector<std::unique_ptr<ReportWriter>> Reports;
  for (const std::string &Key : Keys) {
    if (Dropped.count(Key))
      continue;
    // Every input's file of the period, merged as states are.
    std::vector<std::string> Files;
    for (size_t I = 0; I < Merged.Periods.size(); ++I)
      if (const PeriodEntry *E = Merged.Periods[I].Find(Key))
        Files.push_back(PeriodFolder(Given.Inputs[I]) + "/" + E->File);
    // Without reports, the detailed records go from the period's files into its new one as a
    // stream (when their clients are apart; else that period's records are loaded).
    const bool Stream = !OutPath.empty() && !Cfg.WriteReports && PageSelected(Cfg, StreamedPage);
    const std::string File = PeriodFileName(Key, Generation);
    if (Cfg.WriteReports)
      Reports.emplace_back(new ReportWriter(Cfg.OutDir + "/" + Key));
    TouchedPeriod P;
    for (const bool Load : {!Stream, true}) {
      P = TouchedPeriod();
      P.Key = Key;
      MergedState M;
      MergeScope Scope;
      auto Streamed = std::make_shared<DetailStreamEnd>(DetailStreamEnd::Written);
      if (!Load) {
        Scope.LeaveOut.push_back(StreamedPage);
        P.StandIns.push_back(StreamedDetailRecord(Files, Streamed));
      }
      if (!(Load ? MakePages(Cfg, ModulePath, P.Pages, Error)
                 : MakePagesWithout(Cfg, ModulePath, StreamedPage, P.Pages, Error)) ||
          !MergeStates(Files, "", P.Pages, M, Error, Scope))
        return Fail(Error);
      for (StateRecord &R : M.Carried)
        if (!(R.Kind == RecordHost && R.Name == InputPositionsRecordName()))
          P.Carried.push_back(std::move(R));
      P.Figures = std::move(M.Figures);
      P.Origin = M.Origin;
      P.Origin.HaveState = !OutPath.empty();
      if (SavePeriod(Cfg, OutPath, File, P, Merged.Summary,
                     Cfg.WriteReports ? Reports.back().get() : nullptr, Con, Error))
        break;
      if (Load || *Streamed != DetailStreamEnd::NotStreamed || StopRequested())
        return Fail(Error + (!Load ? " (no state and no report written)" : ""));
    }
    Saved.push_back({Key, File, TotalsOf(P.Figures.All())});
    KeepUntilExit(P.Pages);
  }
  if (StopRequested())
    return ExitStopped;
  for (const PeriodEntry &E : Saved)
    State.Periods.Set(E);
  if (!OutPath.empty() && !CommitIndex(OutPath, State, {}, {}, Con, Error))
    return SayError(Con, Error), ExitFailure;
  if (!PublishPeriods(Cfg, OutPath, State, Reports, Dropped, Con, Error))
    return SayError(Con, Error), ExitFailure;
  if (!Cfg.Quiet) {
    uint64_t Lines = 0, Accesses = 0;
    for (const PeriodEntry &E : State.Periods.Periods)
      Lines += E.Totals.Lines, Accesses += E.Totals.Accesses;
    const size_t N = Cfg.Inputs.size();
    Con.Say("breakout: merged " + std::to_string(N) + (N == 1 ? " state" : " states") + " by " +
            PeriodName(Kind) + ": " + std::to_string(State.Periods.Periods.size()) +
            " periods, " + std::to_string(Lines) + " lines, " + std::to_string(Accesses) +
            " accesses");
  }
  return ExitDone;
}

int MergedGeneration(const Config &Cfg, const std::string &OutPath, const MergedState &Merged,
                     PeriodKind Kind, uint64_t &Generation, std::string &Error) {
  std::vector<StateRecord> Old;
  if (const int Status = CheckStatePeriod(Cfg, OutPath, Old, Error); Status != ExitDone)
    return Status;
  Generation = PeriodOfRecords(Old) == Kind ? IndexGeneration(Old) : 0;
  for (const PeriodIndex &I : Merged.Periods)
    Generation = std::max(Generation, I.Generation);
  ++Generation;
  return ExitDone;
}

bool CommitMergedIndex(const std::string &OutPath, PeriodKind Kind, uint64_t Generation,
                       const std::vector<PeriodEntry> &Saved, const MergedState &Merged,
                       Console &Con, std::string &Error) {
  StateIndex State;
  State.Periods.Kind = Kind;
  State.Periods.Generation = Generation;
  for (const StateRecord &R : Merged.Carried)
    if (R.Kind == RecordHost && R.Name == InputPositionsRecordName() &&
        !DecodePositions(R.Blob, State.Inputs.Old, Error))
      return false;
  if (!CommitIndex(OutPath, State, Saved, {}, Con, Error))
    return false;
  std::vector<std::string> Named;
  for (const PeriodEntry &E : State.Periods.Periods)
    Named.push_back(E.File);
  RemoveUnnamedPeriodFiles(OutPath, Kind, Named);
  return true;
}

void RemoveUnnamedPeriodFiles(const std::string &StatePath, PeriodKind K,
                              const std::vector<std::string> &Named) {
  const std::string Folder = PeriodFolder(StatePath);
  const std::set<std::string> Keep(Named.begin(), Named.end());
  DIR *D = ::opendir(Folder.c_str());
  if (!D)
    return;
  std::vector<std::string> Gone;
  while (const dirent *E = ::readdir(D)) {
    const std::string Name = E->d_name;
    struct stat St;
    if (IsPeriodFileName(K, Name) && !Keep.count(Name) &&
        ::lstat((Folder + "/" + Name).c_str(), &St) == 0 && S_ISREG(St.st_mode))
      Gone.push_back(Folder + "/" + Name);
  }
  ::closedir(D);
  for (const std::string &Path : Gone)
    (void)::unlink(Path.c_str());
}

bool RemovePeriodFolder(const std::string &Folder, std::string &Error) {
  // Links in it are removed, never followed.
  std::error_code Ec;
  std::filesystem::remove_all(Folder, Ec);
  if (Ec)
    return Error = Folder + ": " + Ec.message(), false;
  return true;
}

} // namespace breakout
