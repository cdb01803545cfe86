// Driver: runs the stages of the command in order and turns their failures into exit statuses.
#include "Driver.h"

#include "AtomicFile.h"
#include "Console.h"
#include "HostFigures.h"
#include "Options.h"
#include "Pages.h"
#include "ReadLogs.h"
#include "ReportFolder.h"
#include "ReportWriter.h"
#include "Signals.h"
#include "StateIn.h"
#include "StateLock.h"
#include "StateOut.h"
#include "TempName.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <iostream>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {

namespace {

// ---- Runs from cron: one run at a time per state, each line read once, stopping cleanly -----

/// Run's status for a run that a stop signal ended; RunBreakout says so and exits 128 + signal
/// once every writer has finished and the temporary files are gone.
constexpr int ExitStopped = -1;

/// The name of the state's record of what was read of each input.
const char *const InputPositionsRecord = "InputPositions";

/// --help and --version reached standard output; else says why not.
bool WroteStandardOutput() {
  // errno is still that of the write that failed, if one did.
  const int Failed = errno;
  std::cout.flush();
  if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout))
    return true;
  errno = errno ? errno : Failed;
  SayDroppable(std::string("breakout: cannot write to standard output: ") +
               std::strerror(errno ? errno : EIO) + "\n");
  return false;
}

/// The folders where killed runs may have left temporary files of the reports: the report
/// folder and every folder in it (the images, and any other part of the reports).
std::vector<std::string> ReportFolders(const std::string &OutDir) {
  std::vector<std::string> Folders = {OutDir};
  if (DIR *D = ::opendir(OutDir.c_str())) {
    while (const dirent *E = ::readdir(D)) {
      const std::string Name = E->d_name;
      struct stat St;
      const std::string Path = OutDir + "/" + Name;
      if (Name != "." && Name != ".." && ::lstat(Path.c_str(), &St) == 0 && S_ISDIR(St.st_mode))
        Folders.push_back(Path);
    }
    ::closedir(D);
  }
  return Folders;
}

/// Takes the lock of the state \p Cfg names (its path, links followed, into \p StatePath),
/// waiting as --wait says, then removes what killed runs left beside the state and in the report
/// folder. ExitDone once the lock is held.
int LockState(const Config &Cfg, Console &Con, StateLock &Lock, std::string &StatePath) {
  std::string Error;
  if (!ResolveStatePath(Cfg.StatePath, StatePath, Error))
    return SayError(Con, Error), ExitFailure;
  // A state kept in the report folder or above it gets its folder when the report folder is
  // made, as it always did; that is done now. Any other missing folder fails the lock below.
  struct stat St;
  const std::string Folder = FolderOf(StatePath);
  const bool AboveReports = Cfg.OutDir == Folder || Cfg.OutDir.rfind(Folder + "/", 0) == 0;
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

/// Takes the state's record of what was read of each input out of \p Carried (it is written
/// anew after the run) into \p Records. False, with \p Error naming the state, for a record
/// this program cannot read: reading the inputs whole would count their lines twice.
bool TakeInputRecords(const std::string &StatePath, std::vector<StateRecord> &Carried,
                      InputRecords &Records, std::string &Error) {
  const StateRecord *R = FindHostRecord(Carried, InputPositionsRecord);
  if (!R)
    return true;
  if (!DecodePositions(R->Blob, Records.Old, Error))
    return Error = StatePath + ": " + Error + " (the file was left as it is)", false;
  return true;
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
  std::vector<StateRecord> Carried;
  if (KeepState && !LoadState(StatePath, Pages, Carried, Error))
    return Fail(Error);
  InputRecords Records;
  if (KeepState && !TakeInputRecords(StatePath, Carried, Records, Error))
    return Fail(Error);
  if (StopRequested())
    return ExitStopped;
  // The host's own figures: what the state holds of them, then every access read.
  HostFigures Figures;
  FiguresOrigin Origin;
  FiguresLoad Figs = FiguresLoad::NoState;
  std::string FiguresError;
  if (KeepState) {
    Origin.HaveState = true;
    Figs = LoadHostFigures(StatePath, Carried, Figures, FiguresError);
    Origin.CoverState = Figs == FiguresLoad::Loaded || Figs == FiguresLoad::NoState;
    if (Figs == FiguresLoad::Missing)
      Origin.Note = "The state file holds no figures of the host's own (an earlier version wrote "
                    "it): the figures below cover only this run and the runs after it, the page "
                    "reports all that the state holds.";
    else if (Figs == FiguresLoad::Damaged)
      Origin.Note = "The figures below start afresh with this run: in the state file, " +
                    FiguresError + ".";
  }
  ReportWriter Reports(Cfg.OutDir);
  if (!Reports.Prepare(Error))
    return Fail(Error);

  // The logs.
  RunSummary Summary;
  if (!ReadLogs(Cfg, TotalBytes, Pages, Con, Summary, Figures, Error,
                KeepState ? &Records : nullptr))
    return StopRequested() ? ExitStopped : Fail(Error);
  if (Cfg.StopAfterReading) {
    Summary.NothingWritten = true;
    SaySummary(Con, Cfg.Quiet, Summary);
    KeepUntilExit(Pages);
    return ExitDone;
  }

  // The reports are staged; the state goes to its temporary file on another thread while they
  // reach the disk, and replaces the old file only once they are in place.
  std::vector<PageLink> Links;
  DetailReport Detail;
  Detail.Cap = DetailCapBytes(Cfg, Figures, Origin.CoverState);
  Detail.Top = Cfg.DetailClients;
  if (!StagePageReports(Cfg, Pages, Figures, Reports, Detail, Links, Error))
    return StopRequested() ? ExitStopped : Fail(Error);
  if (!StageClientIndex(Figures, Detail, Reports, Links, Error))
    return StopRequested() ? ExitStopped : Fail(Error);
  StateSaver State;
  if (KeepState) {
    SetHostRecord(Carried, InputPositionsRecord,
                  EncodePositions(MergePositions(Records.Old, Records.ThisRun)));
    SetHostRecord(Carried, HostFigures::RecordName(), Figures.Save());
    if (Figs == FiguresLoad::Damaged)
      State.UnreadHostRecord(FiguresError);
    State.Start(StatePath, Pages, std::move(Carried));
  }
  // A stop signal up to the first rename leaves the old state and reports as they were; once
  // the reports are being renamed into place the run finishes.
  State.Wait();
  if (StopRequested())
    return ExitStopped;
  if (!PublishReports(Reports, Links, Summary, Figures, Origin, Detail, Error))
    return StopRequested() ? ExitStopped : Fail(Error);
  if (State.Started() && !State.Finish(Con, Error))
    return Fail(Error);
  const std::string CapMessage = DetailCapMessage(Detail);
  if (!CapMessage.empty())
    Con.Say(CapMessage);

  SaySummary(Con, Cfg.Quiet, Summary);
  KeepUntilExit(Pages);
  return ExitDone;
}

} // namespace

int RunBreakout(int Argc, char **Argv) {
  try {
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
