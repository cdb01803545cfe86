// Driver: runs the stages of the command in order and turns their failures into exit statuses.
#include "Driver.h"

#include "Console.h"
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
  ReportWriter Reports(Cfg.OutDir);
  if (!Reports.Prepare(Error))
    return Fail(Error);

  // The logs.
  RunSummary Summary;
  if (!ReadLogs(Cfg, TotalBytes, Pages, Con, Summary, Error))
    return Fail(Error);
  if (Cfg.StopAfterReading) {
    SaySummary(Con, Cfg.Quiet, Summary);
    KeepUntilExit(Pages);
    return ExitDone;
  }

  // The reports are staged; the state goes to its temporary file on another thread while they
  // reach the disk, and replaces the old file only once they are in place.
  std::vector<PageLink> Links;
  if (!StagePageReports(Cfg, Pages, Reports, Links, Error))
    return Fail(Error);
  StateSaver State;
  if (!Cfg.StatePath.empty())
    State.Start(Cfg.StatePath, Pages, std::move(Carried));
  if (!PublishReports(Reports, Links, Summary, Error))
    return Fail(Error);
  if (State.Started() && !State.Finish(Con, Error))
    return Fail(Error);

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
