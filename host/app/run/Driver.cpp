// Driver: runs the stages of the command in order and turns their failures into exit statuses.
#include "run/Driver.h"
#include "run/PeriodRun.h"
#include "run/Reduce.h"
#include "run/RunSteps.h"
#include "run/StreamedState.h"

#include "common/AtomicFile.h"
#include "common/Console.h"
#include "pages/HostFigures.h"
#include "read/InputPositions.h"
#include "scale/Merge.h"
#include "run/Options.h"
#include "pages/Pages.h"
#include "pages/ReadLogs.h"
#include "report/ReportFolder.h"
#include "report/ReportWriter.h"
#include "common/Signals.h"
#include "scale/Split.h"
#include "state/StateIn.h"
#include "state/StateLock.h"
#include "state/StateOut.h"
#include "state/PeriodIndex.h"
#include "state/TempName.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {

namespace {

// ---- Runs from cron: one run at a time per state, each line read once, stopping cleanly -----


/// The folders where killed runs may have left temporary files of the reports: the report
/// folder and every folder in it (the images, and any other part of the reports), two deep.
std::vector<std::string> ReportFolders(const std::string &OutDir, int Depth = 0) {
  std::vector<std::string> Folders = {OutDir};
  if (DIR *D = ::opendir(OutDir.c_str())) {
    while (const dirent *E = ::readdir(D)) {
      const std::string Name = E->d_name;
      struct stat St;
      const std::string Path = OutDir + "/" + Name;
      if (Name != "." && Name != ".." && ::lstat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode))
        Folders.push_back(Path);
      // A report cut into periods has a folder for each, with folders of its own.
      if (Depth == 0 && !Folders.empty() && Folders.back() == Path)
        for (std::string &Inner : ReportFolders(Path, 1))
          if (Inner != Path)
            Folders.push_back(std::move(Inner));
    }
    ::closedir(D);
  }
  return Folders;
}

} // namespace

void SayJoined(Console &Con, const Config &Cfg, const MergedState &Merged, const char *Verb,
               const char *One, const char *Many, const std::string &Tail) {
  if (Cfg.Quiet)
    return;
  for (const std::string &Note : Merged.Notes)
    Con.Say("breakout: " + Note);
  const FigureTotals &All = Merged.Figures.All();
  char Seconds[32];
  std::snprintf(Seconds, sizeof Seconds, ", %.1f s", Con.Seconds());
  const size_t N = Cfg.Inputs.size();
  Con.Say("breakout: " + std::string(Verb) + " " + std::to_string(N) + " " + (N == 1 ? One : Many) +
          ": " + std::to_string(All.Lines) + " lines, " + std::to_string(All.Accesses) +
          " accesses, " + std::to_string(All.Clients) + " clients" + Tail + Seconds);
}

int LockState(const Config &Cfg, Console &Con, StateLock &Lock, std::string &StatePath) {
  std::string Error;
  if (!ResolveStatePath(Cfg.StatePath, StatePath, Error))
    return SayError(Con, Error), ExitFailure;
  // A state is a regular file that each run replaces: a folder, a device or a FIFO at the path
  // is a mistake on the command line, refused before anything (a lock file) is made beside it.
  struct stat Found;
  if (::stat(StatePath.c_str(), &Found) == 0 && !S_ISREG(Found.st_mode)) {
    const char *What = S_ISDIR(Found.st_mode)                             ? "a folder"
                       : S_ISCHR(Found.st_mode) || S_ISBLK(Found.st_mode) ? "a device"
                       : S_ISFIFO(Found.st_mode)                          ? "a FIFO"
                                                                          : "no regular file";
    return UsageError(std::cerr,
                      "--state " + Cfg.StatePath + ": " + What +
                          ", not a state file (name a file that the run may replace)",
                      Cfg.Merge);
  }
  // A state kept in the report folder or above it gets its folder when the report folder is
  // made, as it always did; that is done now. Any other missing folder fails the lock below.
  struct stat St;
  const std::string Folder = FolderOf(StatePath);
  const bool AboveReports =
      Cfg.WriteReports && (Cfg.OutDir == Folder || Cfg.OutDir.rfind(Folder + "/", 0) == 0);
  if (AboveReports && ::stat(Folder.c_str(), &St) != 0) {
    std::string Ignored;
    ReportWriter(Cfg.OutDir).Prepare(Ignored);
  }
  switch (Lock.Acquire(StatePath, Cfg.WaitSeconds, Error)) {
  case StateLock::Outcome::Locked:
    break;
  case StateLock::Outcome::Stopped:
    return ExitStopped;
  case StateLock::Outcome::Busy:
  case StateLock::Outcome::Failed:
    return SayError(Con, Error), ExitFailure;
  }
  std::vector<std::string> Removed;
  const size_t Slash = StatePath.rfind('/');
  const std::string StateName =
      Slash == std::string::npos ? StatePath : StatePath.substr(Slash + 1);
  if (!RemoveLeftoverTemporaries(Lock, FolderOf(StatePath), StateName, Removed, Error))
    SayError(Con, Error);
  if (Cfg.WriteReports)
    for (const std::string &Folder : ReportFolders(Cfg.OutDir))
      if (!RemoveLeftoverTemporaries(Lock, Folder, "", Removed, Error))
        SayError(Con, Error);
  if (!Removed.empty()) {
    std::string Line = "breakout: removed what runs that did not finish left behind:";
    for (const std::string &R : Removed)
      Line += " " + R;
    Con.Say(Line);
  }
  return ExitDone;
}

bool TakeInputRecords(const std::string &StatePath, std::vector<StateRecord> &Carried,
                      InputRecords &Records, std::string &Error) {
  const StateRecord *R = FindHostRecord(Carried, InputPositionsRecordName());
  if (!R)
    return true;
  if (!DecodePositions(R->Blob, Records.Old, Error))
    return Error = StatePath + ": " + Error + " (the file was left as it is)", false;
  return true;
}

namespace {

/// What the state holds besides what the running pages took from it.
struct HeldState {
  std::vector<StateRecord> Carried; ///< Records written back as they were (or renewed below).
  InputRecords Records;             ///< What was read of each input.
  FiguresLoad Figs = FiguresLoad::NoState;
  std::string FiguresError; ///< Why the host's figures could not be read, when they could not.
  FiguresOrigin Origin;     ///< What the figures on index.html cover.
};

/// Loads the state at \p StatePath: each page's record into its page, the host's figures into
/// \p Figures, the rest into \p Held. False, with \p Error naming the file, when the file or the
/// record of what was read of the inputs cannot be read; figures that cannot be read start
/// afresh, with a note on index.html.
bool LoadHeldState(const std::string &StatePath, PageSet &Pages, HostFigures &Figures,
                   HeldState &Held, std::string &Error) {
  if (!LoadState(StatePath, Pages, Held.Carried, Error) ||
      !TakeInputRecords(StatePath, Held.Carried, Held.Records, Error))
    return false;
  Held.Origin.HaveState = true;
  Held.Figs = LoadHostFigures(StatePath, Held.Carried, Figures, Held.FiguresError);
  if (Held.Figs == FiguresLoad::Missing)
    Held.Origin.Note =
        "The state file holds no figures of the host's own (an earlier version wrote it): the "
        "figures below cover only this run and the runs after it, the page reports all that the "
        "state holds.";
  else if (Held.Figs == FiguresLoad::Damaged)
    Held.Origin.Note = "The figures below start afresh with this run: in the state file, " +
                       Held.FiguresError + ".";
  return true;
}

/// Starts writing the new state: the pages' records, the carried ones, what was read of each
/// input up to now and the host's figures.
void StartSaving(const std::string &StatePath, PageSet &Pages, const HostFigures &Figures,
                 HeldState &Held, StateSaver &State) {
  SetHostRecord(Held.Carried, InputPositionsRecordName(),
                EncodePositions(MergePositions(Held.Records.Old, Held.Records.ThisRun)));
  SetHostRecord(Held.Carried, HostFigures::RecordName(), Figures.Save());
  if (Held.Figs == FiguresLoad::Damaged)
    State.UnreadHostRecord(Held.FiguresError);
  State.Start(StatePath, Pages, std::move(Held.Carried));
}


/// With the new state being written by \p State (when it was started): stages the page reports
/// of \p Pages and the client index into \p Reports (when \p WriteReports), from the host's
/// \p Figures, while the state is written; then waits for the state, stages index.html with
/// \p Summary and \p Origin, puts the state in place, publishes the reports and says the
/// detailed report's cap when it was reached. ExitDone, ExitStopped, or ExitFailure once the
/// failure is said on \p Con.
///
/// No report may claim counts that the state on disk does not hold, so the state goes first:
/// the reports are published only once the new state is complete and synced under its
/// temporary name and renamed into place. A crash between the two renames leaves the new state
/// with the reports of the run before, which claim less than it holds; the next run publishes
/// reports of everything. A state that cannot be written leaves the old state and the old
/// reports. Up to the state's rename a stop signal leaves both as they were; after it the run
/// finishes.
int FinishReportsAndState(const Config &Cfg, PageSet &Pages, const HostFigures &Figures,
                          const RunSummary &Summary, const FiguresOrigin &Origin,
                          bool WriteReports, ReportWriter &Reports, StateSaver &State,
                          Console &Con, StageClock &Clock) {
  std::string Error;
  auto Failed = [&] { return StopRequested() ? ExitStopped : (SayError(Con, Error), ExitFailure); };
  std::vector<PageLink> Links;
  DetailReport Detail;
  if (WriteReports) {
    Detail.Cap = DetailCapBytes(Cfg, Figures);
    Detail.Top = Cfg.DetailClients;
    if (!StagePageReports(Cfg, Pages, Figures, Reports, Detail, Links, Error) ||
        !StageClientIndex(Figures, Detail, Reports, Links, Error))
      return Failed();
  }
  Clock.Say("reports");
  if (State.Started() && !State.Ready(Error))
    return Failed();
  Clock.Say("state");
  if (StopRequested())
    return ExitStopped;
  if (WriteReports &&
      !StageReportIndex(Reports, Links, Summary, Figures, Origin, Detail, Error, Cfg.GeoIp.get()))
    return Failed();
  // The last point at which a stop signal leaves the old state and reports as they were.
  if (StopRequested())
    return ExitStopped;
  if (State.Started() && !State.Commit(Con, Error))
    return SayError(Con, Error), ExitFailure;
  if (WriteReports && !Reports.Publish(Error, ReportWriter::OnStop::Finish)) {
    if (State.Started())
      Error += " (the new state is in place; the reports are those of an earlier run until the "
               "next one)";
    return SayError(Con, Error), ExitFailure;
  }
  Clock.Say("publishing");
  const std::string CapMessage = DetailCapMessage(Detail);
  if (!CapMessage.empty())
    Con.Say(CapMessage);
  return ExitDone;
}


/// "breakout merge --state OUT" without reports, the detailed page's records streamed from the
/// states into OUT (StreamDetailedRecords), never loaded, the other pages merged as usual; with
/// \p StatePath locked. Sets \p Load, saying nothing, when the detailed records cannot be
/// streamed (a client in two states): the caller merges them by loading them. Returns the exit
/// status otherwise.
int MergeStreamed(const Config &Cfg, Console &Con, const std::string &StatePath,
                  const std::string &ModulePath, bool &Load) {
  std::string Error;
  auto Fail = [&Con](const std::string &Error) {
    return StopRequested() ? ExitStopped : (SayError(Con, Error), ExitFailure);
  };
  PageSet Pages;
  if (!MakePagesWithout(Cfg, ModulePath, StreamedPage, Pages, Error))
    return Fail(Error);
  MergeScope Scope;
  Scope.LeaveOut.push_back(StreamedPage);
  MergedState Merged;
  if (!MergeStates(Cfg.Inputs, StatePath, Pages, Merged, Error, Scope))
    return Fail(Error);
  // States made with --period are indexes: merged period by period, each period's loaded.
  for (const PeriodIndex &P : Merged.Periods)
    if (P.Kind != PeriodKind::All)
      return Load = true, ExitDone;
  if (Cfg.Period != PeriodKind::All)
    return UsageError(std::cerr, PeriodMismatch(Cfg.Inputs.front(), PeriodKind::All, Cfg.Period),
                      true);
  StateSaver State(StateDeflateThreads(Cfg));
  auto Streamed = std::make_shared<DetailStreamEnd>(DetailStreamEnd::Written);
  State.Start(StatePath, Pages, std::move(Merged.Carried),
              {StreamedDetailRecord(Cfg.Inputs, Streamed)});
  if (!State.Ready(Error)) {
    if (*Streamed == DetailStreamEnd::NotStreamed && !StopRequested())
      return Load = true, ExitDone;
    return Fail(Error + " (no state and no report written)");
  }
  if (StopRequested())
    return ExitStopped;
  if (!State.Commit(Con, Error))
    return SayError(Con, Error), ExitFailure;
  SayJoined(Con, Cfg, Merged, "merged", "state", "states", "");
  KeepUntilExit(Pages);
  return ExitDone;
}

/// "breakout merge": the state files named merged into the pages, then saved and reported as
/// a run saves and reports its state.
int RunMerge(const Config &Cfg) {
  Console Con(false);
  auto Fail = [&Con](const std::string &Error) { return SayError(Con, Error), ExitFailure; };
  std::string Error, ModulePath;

  // The lock of OUT is held from before the first input is read until OUT is replaced.
  const bool KeepState = !Cfg.StatePath.empty();
  std::string StatePath = Cfg.StatePath;
  StateLock Lock;
  if (KeepState) {
    const int Status = LockState(Cfg, Con, Lock, StatePath);
    if (Status != ExitDone)
      return Status;
    if (!CheckMergeTarget(StatePath, Cfg.Inputs, Error))
      return Fail(Error);
  }
  if (!LoadReportModule(Cfg, ModulePath, Error))
    return Fail(Error);
  if (!CheckPageNames(Cfg, Error))
    return UsageError(std::cerr, Error, true);
  // A state without reports: the detailed records go from the states into OUT as a stream,
  // when their clients are apart (states cut by client); else they are loaded, as below.
  if (KeepState && !Cfg.WriteReports && PageSelected(Cfg, StreamedPage)) {
    bool Loaded = false;
    const int Status = MergeStreamed(Cfg, Con, StatePath, ModulePath, Loaded);
    if (!Loaded)
      return Status;
  }
  PageSet Pages;
  if (!MakePages(Cfg, ModulePath, Pages, Error))
    return Fail(Error);

  // Every input is read and merged before anything is written.
  MergedState Merged;
  if (!MergeStates(Cfg.Inputs, KeepState ? StatePath : std::string(), Pages, Merged, Error))
    return StopRequested() ? ExitStopped : Fail(Error);
  // States made with --period are indexes: merged period by period.
  for (const PeriodIndex &P : Merged.Periods)
    if (P.Kind != PeriodKind::All)
      return MergeByPeriod(Cfg, Con, KeepState ? StatePath : std::string(), ModulePath, Merged);
  if (Cfg.Period != PeriodKind::All)
    return UsageError(std::cerr, PeriodMismatch(Cfg.Inputs.front(), PeriodKind::All, Cfg.Period),
                      true);

  // The reports and the state, staged, saved and published as a run does it.
  StateSaver State(StateDeflateThreads(Cfg));
  if (KeepState)
    State.Start(StatePath, Pages, std::move(Merged.Carried));
  ReportWriter Reports(Cfg.OutDir);
  if (Cfg.WriteReports && !Reports.Prepare(Error))
    return Fail(Error);
  StageClock Clock(false);
  const int Status = FinishReportsAndState(Cfg, Pages, Merged.Figures, Merged.Summary,
                                           Merged.Origin, Cfg.WriteReports, Reports, State, Con,
                                           Clock);
  if (Status != ExitDone)
    return Status;

  SayJoined(Con, Cfg, Merged, "merged", "state", "states", "");
  KeepUntilExit(Pages);
  return ExitDone;
}


/// Every stage below takes what it needs as arguments and reports a failure as false and a
/// message that names the file (and the line) concerned; the driver only says it and picks the
/// exit status.
int Run(int Argc, char **Argv) {
  Config Cfg;
  switch (ParseOptions(Argc, Argv, Cfg, std::cout, std::cerr, ::isatty(0) == 1)) {
  case ParseResult::Exit:
    return WroteStandardOutput() ? ExitDone : ExitFailure;
  case ParseResult::Usage:
    return ExitUsage;
  case ParseResult::Run:
    break;
  }
  if (Cfg.Merge)
    return Cfg.ShardReports.empty() ? RunMerge(Cfg) : RunReduce(Cfg);
  ReadEnvironment(Cfg);
  Console Con(!Cfg.Quiet && ::isatty(2) == 1);
  auto Fail = [&Con](const std::string &Error) { return SayError(Con, Error), ExitFailure; };
  std::string Error, ModulePath;

  // One run at a time per state: its lock is held from before anything is read until the new
  // state is in place. StatePath is the state's own path (a link followed).
  const bool KeepState = !Cfg.StatePath.empty();
  std::string StatePath = Cfg.StatePath;
  StateLock Lock;
  if (KeepState) {
    const int Status = LockState(Cfg, Con, Lock, StatePath);
    if (Status != ExitDone)
      return Status;
  }

  // Everything that can fail before the logs are read is done first.
  if (!LoadReportModule(Cfg, ModulePath, Error))
    return Fail(Error);
  if (!CheckPageNames(Cfg, Error))
    return UsageError(std::cerr, Error);
  PageSet Pages;
  if (!MakePages(Cfg, ModulePath, Pages, Error))
    return Fail(Error);
  uint64_t TotalBytes = 0;
  if (!CheckInputs(Cfg.Inputs, TotalBytes, Error))
    return Fail(Error);
  if (Cfg.Period != PeriodKind::All) {
    return RunByPeriod(Cfg, Con, Lock, StatePath, Pages, TotalBytes);
  }
  // The state: the pages' records, what was read of each input, the host's own figures (to
  // which every access read is added).
  HostFigures Figures;
  HeldState Held;
  if (KeepState && !LoadHeldState(StatePath, Pages, Figures, Held, Error))
    return Fail(Error);
  if (FindHostRecord(Held.Carried, PeriodIndex::RecordName()))
    return UsageError(std::cerr, PeriodMismatch(StatePath, PeriodOfRecords(Held.Carried),
                                                PeriodKind::All));
  if (StopRequested())
    return ExitStopped;
  ReportWriter Reports(Cfg.OutDir);
  if (!Reports.Prepare(Error))
    return Fail(Error);

  // The logs.
  StageClock Clock(Cfg.StageTimes);
  RunSummary Summary;
  if (!ReadLogs(Cfg, TotalBytes, Pages, Con, Summary, Figures, Error,
                KeepState ? &Held.Records : nullptr))
    return StopRequested() ? ExitStopped : Fail(Error);
  Clock.Say("reading");
  if (Cfg.StopAfterReading) {
    Summary.NothingWritten = true;
    SaySummary(Con, Cfg.Quiet, Summary);
    KeepUntilExit(Pages);
    return ExitDone;
  }

  if (KeepState &&
      NothingToPublish(Summary, Held.Carried, Held.Records, Figures, Cfg.OutDir, StatePath)) {
    SaySummary(Con, Cfg.Quiet, Summary);
    if (!Cfg.Quiet)
      Con.Say("breakout: nothing new: the state and the reports in " + Cfg.OutDir +
              " are as they were");
    KeepUntilExit(Pages);
    return ExitDone;
  }

  // The state goes to its temporary file on another thread while the reports are staged; it
  // replaces the old file once it and the reports are complete on disk, and before the reports
  // are published.
  StateSaver State(StateDeflateThreads(Cfg));
  if (KeepState)
    StartSaving(StatePath, Pages, Figures, Held, State);
  const int Status = FinishReportsAndState(Cfg, Pages, Figures, Summary, Held.Origin, true,
                                           Reports, State, Con, Clock);
  if (Status != ExitDone)
    return Status;

  SaySummary(Con, Cfg.Quiet, Summary);
  KeepUntilExit(Pages);
  return ExitDone;
}

} // namespace

int RunBreakout(int Argc, char **Argv) {
  try {
    // The commands beside the run, named by the first argument.
    if (Argc > 1 && std::strcmp(Argv[1], "split") == 0)
      return RunSplit(Argc - 1, Argv + 1);
    int Status = Run(Argc, Argv);
    std::cout.flush();
    if (Status == ExitStopped) {
      // Every writer has finished (the stages' objects are gone); what is still noted goes.
      RemoveRegisteredTemporaries();
      SayDroppable("breakout: stopped by " + SignalName(StopSignal()) +
                   "; the state and the reports are as they were\n");
      return StopExitStatus(StopSignal());
    }
    return Status;
  } catch (const std::bad_alloc &) {
    std::fputs("breakout: out of memory\n", stderr);
  } catch (const std::exception &E) {
    std::fprintf(stderr, "breakout: %s\n", E.what());
  }
  return ExitFailure;
}

} // namespace breakout
