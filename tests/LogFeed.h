// Feeding a log file to a detailed page (and to the host's figures) as the program does, in tests.
#ifndef BREAKOUT_TESTS_LOGFEED_H
#define BREAKOUT_TESTS_LOGFEED_H

#include "read/AccessFields.h"
#include "AccessFormatPlugin.h"
#include "read/LineReader.h"
#include "read/LogParser.h"
#include "read/TextPool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

/// The sample log, or the empty text when it is absent.
inline std::string SampleLog() {
  const std::string Path = std::string(BREAKOUT_SHARED_DATA) + "/apache_logs";
  return ::access(Path.c_str(), R_OK) == 0 ? Path : std::string();
}

/// A log of \p Lines lines made by loggen in the test's temporary folder (made once per size).
/// Tests run side by side in processes of their own: each makes the log under a name of its own
/// and renames it into place, so none ever reads another's half-written log.
inline std::string GeneratedLog(long Lines) {
  const std::string Path = ::testing::TempDir() + "/generated-" + std::to_string(Lines) + ".log";
  if (::access(Path.c_str(), R_OK) != 0) {
    const std::string Mine = Path + ".part." + std::to_string(::getpid());
    const std::string Cmd = std::string(BREAKOUT_LOGGEN) + " --lines " + std::to_string(Lines) +
                            " --seed 7 --out " + Mine;
    EXPECT_EQ(std::system(Cmd.c_str()), 0) << Cmd;
    EXPECT_EQ(std::rename(Mine.c_str(), Path.c_str()), 0) << Mine;
  }
  return Path;
}

/// Reads every line of \p Path and hands each access to \p Each(const breakout::AccessFields &,
/// AccessFormatPlugin &) after filling the record as the program does; lines that do not parse
/// go to \p Bad(line). Returns the number of lines read.
template <class EachFn, class BadFn> long FeedLog(const std::string &Path, EachFn Each, BadFn Bad) {
  breakout::LineReader R;
  std::string Error;
  EXPECT_TRUE(R.Open(Path, Error)) << Error;
  breakout::LogParser Parser;
  breakout::TextPool Pool;
  AccessFormatPlugin A;
  std::string_view Line;
  std::string Reason;
  long N = 0;
  while (R.Next(Line)) {
    ++N;
    breakout::ParsedLine P;
    if (R.LineTooLong() || !Parser.Parse(Line, P, Reason)) {
      Bad(Line);
      continue;
    }
    breakout::AccessFields F;
    breakout::PrepareAccess(P, false, F);
    breakout::FillAccess(F, Pool, A);
    Each(F, A);
  }
  return N;
}

#endif
