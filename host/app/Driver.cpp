// Driver: runs the stages of the command in order and turns their failures into exit statuses.
#include "Driver.h"

#include "Console.h"
#include "HostFigures.h"
#include "Options.h"
#include "Pages.h"
#include "ReadLogs.h"
#include "ReportFolder.h"
#include "ReportWriter.h"
#include "StateIn.h"
#include "StateOut.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <unistd.h>

namespace breakout {

namespace {

/// Every stage below takes what it needs as arguments and reports a failure as false and a
/// message that names the file (and the line) concerned; the driver only says it and picks the
/// exit status.
int Run(int Argc, char **Argv) {
  Config Cfg;
  switch (ParseOptions(Argc, Argv, Cfg, std::cout, std::cerr, ::isatty(0) == 1)) {
  case ParseResult::Exit:
    return ExitDone;
  case ParseResult::Usage:
    return ExitUsage;
  case ParseResult::Run:
    break;
  }
  ReadEnvironment(Cfg);
  Console Con(!Cfg.Quiet && ::isatty(2) == 1);
  auto Fail = [&Con](const std::string &Error) { return SayError(Con, Error), ExitFailure; };
  std::string Error, ModulePath;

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
  if (!Cfg.StatePath.empty() && !LoadState(Cfg.StatePath, Pages, Carried, Error))
    return Fail(Error);
  // The host's own figures: what the state holds of them, then every access read.
  HostFigures Figures;
  FiguresOrigin Origin;
  FiguresLoad Figs = FiguresLoad::NoState;
  std::string FiguresError;
  if (!Cfg.StatePath.empty()) {
    Origin.HaveState = true;
    Figs = LoadHostFigures(Cfg.StatePath, Carried, Figures, FiguresError);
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
  if (!ReadLogs(Cfg, TotalBytes, Pages, Con, Summary, Figures, Error))
    return Fail(Error);
  if (Cfg.StopAfterReading) {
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
    return Fail(Error);
  if (!StageClientIndex(Figures, Detail, Reports, Links, Error))
    return Fail(Error);
  StateSaver State;
  if (!Cfg.StatePath.empty()) {
    SetHostRecord(Carried, HostFigures::RecordName(), Figures.Save());
    if (Figs == FiguresLoad::Damaged)
      State.UnreadHostRecord(FiguresError);
    State.Start(Cfg.StatePath, Pages, std::move(Carried));
  }
  if (!PublishReports(Reports, Links, Summary, Figures, Origin, Detail, Error))
    return Fail(Error);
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
    return Status;
  } catch (const std::bad_alloc &) {
    std::fputs("breakout: out of memory\n", stderr);
  } catch (const std::exception &E) {
    std::fprintf(stderr, "breakout: %s\n", E.what());
  }
  return ExitFailure;
}

} // namespace breakout
