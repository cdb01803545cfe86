// The command line read into Config: what each option sets, and the usage errors.
#include "Options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using breakout::Config;
using breakout::ParseResult;

// What one parse leaves behind: its result, the filled Config and the text written to each of the
// two streams.
struct Parsed {
  ParseResult Result;
  Config Cfg;
  std::string Out, Err;
};

// Parses the way main would. A terminal is the default, so a call without a log is an error unless
// the test says otherwise.
Parsed Parse(std::vector<std::string> Args, bool StdinIsTerminal = true) {
  // The program name must go in before the pointers are taken, because Argv points into the
  // strings of Args and an insertion moves them.
  Args.insert(Args.begin(), "breakout");
  std::vector<char *> Argv;
  for (std::string &A : Args)
    Argv.push_back(&A[0]);
  // Ends the array with a null pointer as main's argv does. The count passed on comes from Args
  // and leaves it out.
  Argv.push_back(nullptr);
  std::ostringstream Out, Err;
  Parsed P;
  P.Result = breakout::ParseOptions(int(Args.size()), Argv.data(), P.Cfg, Out, Err,
                                    StdinIsTerminal);
  P.Out = Out.str();
  P.Err = Err.str();
  return P;
}

// Puts all settings into one text, in their order, so that a single comparison covers page, key,
// value and the text as given.
std::string Settings(const Config &C) {
  std::string S;
  for (const breakout::PageSetting &P : C.Settings)
    S += "[" + P.Page + "|" + P.Key + "|" + P.Value + "|" + P.Given + "]";
  return S;
}

std::string Join(const std::vector<std::string> &V) {
  std::string S;
  for (const std::string &E : V)
    S += (S.empty() ? "" : ",") + E;
  return S;
}

// Mixes long and short forms, arguments after a space and after "=", and logs around "-", which is
// kept as a log name. "-3" is taken as the argument of --update-freq, not as an option. In
// "--set=Filter=" the first "=" ends the option name and the second ends the key, so the value is
// empty. The empty name between the commas of -p is dropped.
TEST(Options, EachOptionSetsItsMember) {
  Parsed P = Parse({"-o", "out", "--set", "Mode=flat", "-s", "pathbreakout.CutoffValue=5%",
                    "--set=Filter=", "--state", "st", "-p", "PathBreakout,,detailedbreakout",
                    "--update-freq", "-3", "--no-query", "--module", "m.so", "-q",
                    "--max-detail-bytes", "1000000", "--detail-clients=25", "a.log", "-",
                    "b.log"});
  ASSERT_EQ(P.Result, ParseResult::Run) << P.Err;
  const Config &C = P.Cfg;
  EXPECT_EQ(C.OutDir, "out");
  EXPECT_EQ(Settings(C), "[|Mode|flat|Mode=flat][pathbreakout|CutoffValue|5%|pathbreakout."
                         "CutoffValue=5%][|Filter||Filter=]");
  EXPECT_EQ(C.StatePath, "st");
  EXPECT_EQ(Join(C.Pages), "PathBreakout,detailedbreakout");
  EXPECT_EQ(C.UpdateFreq, -3);
  EXPECT_TRUE(C.NoQuery);
  EXPECT_EQ(C.ModulePath, "m.so");
  EXPECT_TRUE(C.Quiet);
  EXPECT_EQ(C.MaxDetailBytes, 1000000);
  EXPECT_EQ(C.DetailClients, 25u);
  EXPECT_EQ(Join(C.Inputs), "a.log,-,b.log");
  EXPECT_EQ(P.Out + P.Err, "");
}

TEST(Options, DefaultsAndStandardInput) {
  // The two rounds are a terminal with a log named and a non-terminal without one. The other
  // members must have the same defaults in both.
  for (bool Terminal : {false, true}) {
    Parsed P = Parse(Terminal ? std::vector<std::string>{"x.log"} : std::vector<std::string>{},
                     Terminal);
    ASSERT_EQ(P.Result, ParseResult::Run) << P.Err;
    EXPECT_EQ(P.Cfg.OutDir, "report");
    EXPECT_TRUE(P.Cfg.Settings.empty());
    EXPECT_EQ(P.Cfg.StatePath, "");
    EXPECT_TRUE(P.Cfg.Pages.empty());
    EXPECT_EQ(P.Cfg.UpdateFreq, 0);
    EXPECT_FALSE(P.Cfg.NoQuery);
    EXPECT_EQ(P.Cfg.ModulePath, "");
    EXPECT_FALSE(P.Cfg.Quiet);
    EXPECT_FALSE(P.Cfg.StopAfterReading);
    EXPECT_EQ(P.Cfg.MaxDetailBytes, -1) << "the default cap, from the state's lines";
    EXPECT_EQ(P.Cfg.DetailClients, 0u) << "every client";
    // No log named: standard input when it is not a terminal.
    EXPECT_EQ(Join(P.Cfg.Inputs), Terminal ? "x.log" : "-");
  }
}

// Quiet and the old log are set beforehand; if the parse only added to the Config, both would
// still be there.
TEST(Options, AParseStartsFromAFreshConfig) {
  Config C;
  C.Quiet = true;
  C.Inputs = {"old.log"};
  std::string A0 = "breakout", A1 = "new.log";
  char *Argv[] = {&A0[0], &A1[0], nullptr};
  std::ostringstream Out, Err;
  ASSERT_EQ(breakout::ParseOptions(2, Argv, C, Out, Err, true), ParseResult::Run);
  EXPECT_FALSE(C.Quiet);
  EXPECT_EQ(Join(C.Inputs), "new.log");
}

// Each message is compared in full, with the program name before it and the hint after it, and
// must go to the error stream alone.
TEST(Options, UsageErrorsSayWhatIsWrongAndPointToHelp) {
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  };
  // Apart from the last two cases, each names the log "a", so that the missing log is not what
  // gets reported. Numbers too large for their type, such as 99999999999 for an int, get the same
  // message as text that is no number. The last case depends on Parse's default of a terminal;
  // otherwise standard input would be read.
  const Case Cases[] = {
      {{"--bogus", "a"}, "unknown option '--bogus'"},
      {{"-x", "a"}, "unknown option '-x'"},
      {{"--quiet=yes", "a"}, "option '--quiet' takes no argument"},
      {{"a", "--out"}, "option '--out' needs an argument"},
      {{"a", "-o"}, "option '-o' needs an argument"},
      {{"-o", "", "a"}, "the report folder (--out) must not be empty"},
      {{"--state", "", "a"}, "the state file name (--state) must not be empty"},
      {{"--module=", "a"}, "the module path (--module) must not be empty"},
      {{"--update-freq", "7x", "a"}, "--update-freq needs a whole number, not '7x'"},
      {{"--update-freq", "", "a"}, "--update-freq needs a whole number, not ''"},
      {{"--update-freq", "99999999999", "a"}, "--update-freq needs a whole number, not '99999999999'"},
      {{"--max-detail-bytes", "-1", "a"},
       "--max-detail-bytes needs a whole number from 0 up, not '-1'"},
      {{"--max-detail-bytes", "1e6", "a"},
       "--max-detail-bytes needs a whole number from 0 up, not '1e6'"},
      {{"--max-detail-bytes", "99999999999999999999", "a"},
       "--max-detail-bytes needs a whole number from 0 up, not '99999999999999999999'"},
      {{"--detail-clients", "", "a"}, "--detail-clients needs a whole number from 0 up, not ''"},
      {{"--detail-clients", "+3", "a"}, "--detail-clients needs a whole number from 0 up, not '+3'"},
      {{"-s", "NoValue", "a"}, "a setting must be [PAGE.]KEY=VALUE: 'NoValue'"},
      {{"-s", ".Mode=x", "a"}, "a setting names an empty page: '.Mode=x'"},
      {{"-s", "PathBreakout.=1", "a"}, "a setting has no key: 'PathBreakout.=1'"},
      {{"-s", "=1", "a"}, "a setting has no key: '=1'"},
      {{"-p", ",,", "a"}, "--pages names no page"},
      {{""}, "an empty log name was given"},
      {{}, "no log to read: name one or more LOG files, or pipe a log in"},
  };
  for (const Case &C : Cases) {
    Parsed P = Parse(C.Args);
    EXPECT_EQ(P.Result, ParseResult::Usage) << C.Message;
    EXPECT_EQ(P.Err,
              "breakout: " + C.Message + "\nTry 'breakout --help' for more information.\n");
    EXPECT_EQ(P.Out, "");
  }
}

TEST(Options, HelpAndVersionEndTheParse) {
  // --help ends the parse where it stands, so the unknown option after it is not reported.
  Parsed H = Parse({"a.log", "--help", "--bogus"});
  EXPECT_EQ(H.Result, ParseResult::Exit);
  EXPECT_EQ(H.Out, breakout::UsageText());
  EXPECT_EQ(H.Err, "");
  // The usage text ends with examples.
  EXPECT_NE(H.Out.find("\nExamples:\n  breakout "), std::string::npos);
  Parsed V = Parse({"--version"});
  EXPECT_EQ(V.Result, ParseResult::Exit);
  EXPECT_EQ(V.Out, std::string("breakout ") + BREAKOUT_VERSION + "\n");
}

// Unset, empty and "0" mean no; "1" and "yes" both mean yes.
TEST(Options, TheEnvironmentAsksForReadingOnly) {
  const std::pair<const char *, bool> Cases[] = {
      {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
  // The variable belongs to the whole process, so it is removed after the loop and later tests do
  // not see it.
  for (const auto &C : Cases) {
    if (C.first)
      ::setenv("BREAKOUT_NO_REPORTS", C.first, 1);
    else
      ::unsetenv("BREAKOUT_NO_REPORTS");
    Config Cfg;
    breakout::ReadEnvironment(Cfg);
    EXPECT_EQ(Cfg.StopAfterReading, C.second) << (C.first ? C.first : "(unset)");
  }
  ::unsetenv("BREAKOUT_NO_REPORTS");
}

} // namespace
