// The command line read into Config: what each option sets, and the usage errors.
#include "run/Options.h"

#include "read/LogFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>

#include <sstream>
#include <string>
#include <vector>

namespace {

using breakout::Config;
using breakout::ParseResult;

// Holds everything one call of ParseOptions gives back: its return value, the filled Config and
// the text of both streams. A test can so check settings and messages from one value.
struct Parsed {
  ParseResult Result;
  Config Cfg;
  std::string Out, Err;
};

// Calls ParseOptions the way main would, with the program name put in front so that Args holds
// just what follows it. StdinIsTerminal is true by default, so a command line that names no log is
// a usage error; with false it reads standard input as "-".
Parsed Parse(std::vector<std::string> Args, bool StdinIsTerminal = true) {
  // This must come before any pointer is taken: inserting at the front moves the strings, and
  // pointers taken earlier would no longer be valid.
  Args.insert(Args.begin(), "breakout");
  std::vector<char *> Argv;
  // The loop goes by reference because Argv must point into the strings of Args itself, which live
  // until the return; a copy would be gone after its pass. For an empty string &A[0] points at the
  // terminator, so "" still arrives as an argument of its own.
  for (std::string &A : Args)
    Argv.push_back(&A[0]);
  // The argument vector ends with a null pointer, as main's does. The count passed below is
  // Args.size(), which leaves this entry out.
  Argv.push_back(nullptr);
  std::ostringstream Out, Err;
  Parsed P;
  P.Result = breakout::ParseOptions(int(Args.size()), Argv.data(), P.Cfg, Out, Err,
                                    StdinIsTerminal);
  P.Out = Out.str();
  P.Err = Err.str();
  return P;
}

// Writes the settings in the order they are held, so a comparison also checks the order. A setting
// for no particular page shows an empty first part: "Mode=flat" becomes "[|Mode|flat|Mode=flat]".
std::string Settings(const Config &C) {
  std::string S;
  for (const breakout::PageSetting &P : C.Settings)
    S += "[" + P.Page + "|" + P.Key + "|" + P.Value + "|" + P.Given + "]";
  return S;
}

// The comma goes in front of an element once S has text. Empty elements at the start therefore
// leave no trace ({"", "a"} gives "a"), while one in the middle shows as two commas.
std::string Join(const std::vector<std::string> &V) {
  std::string S;
  for (const std::string &E : V)
    S += (S.empty() ? "" : ",") + E;
  return S;
}

// One command line mixes the spellings: short and long names, a value after "=" and a value as the
// next argument. All of them have to work side by side in one parse.
TEST(Options, EachOptionSetsItsMember) {
  // Some values here are chosen for their shape: "-3" starts with a dash and is still the argument
  // of --update-freq, "--set=Filter=" has an empty value, and a lone "-" is an input, not an
  // option.
  Parsed P = Parse({"-o", "out", "--set", "Mode=flat", "-s", "pathbreakout.CutoffValue=5%",
                    "--set=Filter=", "--state", "st", "-p", "PathBreakout,,detailedbreakout",
                    "--update-freq", "-3", "--no-query", "--module", "m.so", "-q", "--reread",
                    "--wait", "2.5", "--max-detail-bytes", "1000000", "--detail-clients=25",
                    "-j", "3", "a.log", "-", "b.log"});
  ASSERT_EQ(P.Result, ParseResult::Run) << P.Err;
  const Config &C = P.Cfg;
  EXPECT_EQ(C.OutDir, "out");
  // The part before the dot becomes the page and the part after "=" the value, so
  // "pathbreakout.CutoffValue=5%" splits into pathbreakout, CutoffValue and 5%. The last field
  // keeps the text as it was given.
  EXPECT_EQ(Settings(C), "[|Mode|flat|Mode=flat][pathbreakout|CutoffValue|5%|pathbreakout."
                         "CutoffValue=5%][|Filter||Filter=]");
  EXPECT_EQ(C.StatePath, "st");
  // The empty name between the two commas is dropped; had it been kept, Join would show ",,".
  EXPECT_EQ(Join(C.Pages), "PathBreakout,detailedbreakout");
  EXPECT_EQ(C.UpdateFreq, -3);
  EXPECT_TRUE(C.NoQuery);
  EXPECT_EQ(C.ModulePath, "m.so");
  EXPECT_TRUE(C.Quiet);
  EXPECT_TRUE(C.Reread);
  // 2.5 has an exact binary form, so comparing for equality is sound here.
  EXPECT_EQ(C.WaitSeconds, 2.5);
  EXPECT_EQ(C.MaxDetailBytes, 1000000);
  EXPECT_EQ(C.DetailClients, 25u);
  EXPECT_EQ(C.Jobs, 3u);
  EXPECT_EQ(Join(C.Inputs), "a.log,-,b.log");
  EXPECT_EQ(P.Out + P.Err, "");
}

// Runs the same checks twice: with no log and standard input not a terminal, then with a named log
// and a terminal. The defaults must not depend on where the input comes from.
TEST(Options, DefaultsAndStandardInput) {
  for (bool Terminal : {false, true}) {
    // Both vector types are spelled out because a bare braced list cannot be an operand of the
    // conditional operator.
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
    EXPECT_FALSE(P.Cfg.Reread);
    EXPECT_EQ(P.Cfg.WaitSeconds, 0);
    // -1 cannot be given on the command line, since --max-detail-bytes takes numbers from 0 up, so
    // it can stand for "not given".
    EXPECT_EQ(P.Cfg.MaxDetailBytes, -1) << "the default cap, from the state's lines";
    EXPECT_EQ(P.Cfg.DetailClients, 0u) << "every client";
    // --jobs takes 1 to 64, so 0 is free to mean that no number was given.
    EXPECT_EQ(P.Cfg.Jobs, 0u) << "the default: the number of cores, at most 8";
    // No log named: standard input when it is not a terminal.
    EXPECT_EQ(Join(P.Cfg.Inputs), Terminal ? "x.log" : "-");
  }
}

// Each case pairs options with a check of the Config they give. The filters are checked by what
// they do: Filter.Check names the filter that leaves an access out, or Kept.
TEST(Options, FormatAndFilterOptionsSetTheirMembers) {
  using breakout::AccessFields;
  using breakout::AccessFilter;
  // An access that each filter below leaves out, field by field.
  auto Access = [](const char *Host, const char *Url, const char *Status, const char *Agent,
                   long long Epoch) {
    // The braces give every field a defined start value, so those not set below do not hold
    // leftovers.
    AccessFields F{};
    F.Texts[AccessFields::Host] = Host;
    F.Texts[AccessFields::URL] = Url;
    F.Texts[AccessFields::RetType] = Status;
    F.Texts[AccessFields::Browser] = Agent;
    F.EpochSeconds = Epoch;
    return F;
  };
  const long long May17 = 1431820800; // 2015-05-17T00:00:00Z
  // One hour into 17 May 2015 (UTC), so --since 2015-05-18 and an --until on 16 May both leave it
  // out, while a range of just 2015-05-17 keeps it.
  const AccessFields Ordinary = Access("198.51.100.7", "/a", "200", "Mozilla/5.0", May17 + 3600);
  // Check is a std::function because some of the lambdas capture Ordinary and Access, which a
  // plain function pointer could not hold.
  struct Case {
    std::vector<std::string> Args;
    std::function<void(const Config &)> Check;
  };
  const Case Cases[] = {
      {{"--log-format", "vhost_combined"},
       [](const Config &C) {
         // Guards the use of Format below. A failed ASSERT in this lambda leaves the lambda alone;
         // the loop over the cases goes on.
         ASSERT_TRUE(C.Format);
         EXPECT_EQ(C.Format->Description(), "vhost_combined");
         EXPECT_TRUE(C.Format->HasVHost());
         // A format with a virtual host field of its own does not turn VHostPrefix on; that takes
         // --vhost-prefix, as in the next case.
         EXPECT_FALSE(C.VHostPrefix);
       }},
      {{"--log-format=$host $remote_addr - $remote_user [$time_local] \"$request\" $status "
        "$body_bytes_sent",
        "--vhost-prefix"},
       [](const Config &C) {
         ASSERT_TRUE(C.Format);
         EXPECT_FALSE(C.Format->IsClf());
         EXPECT_TRUE(C.Format->HasVHost());
         EXPECT_TRUE(C.VHostPrefix);
       }},
      {{"--log-format", "vhost_combined", "--log-format", "common"},
       [](const Config &C) {
         ASSERT_TRUE(C.Format); // the last one given
         EXPECT_TRUE(C.Format->IsClf());
       }},
      {{"--since", "2015-05-18"},
       [&](const Config &C) {
         EXPECT_TRUE(C.Filter.IsSet(AccessFilter::Since));
         EXPECT_EQ(C.Filter.Check(Ordinary), AccessFilter::Since);
       }},
      {{"--until=2015-05-16T23:59:59Z"},
       [&](const Config &C) { EXPECT_EQ(C.Filter.Check(Ordinary), AccessFilter::Until); }},
      {{"--exclude-host", "10.0.0.0/8", "--exclude-host", "198.51.100.0/24"},
       [&](const Config &C) { EXPECT_EQ(C.Filter.Check(Ordinary), AccessFilter::Host); }},
      {{"--exclude-url", "/b", "--exclude-url", "/a"},
       [&](const Config &C) { EXPECT_EQ(C.Filter.Check(Ordinary), AccessFilter::Url); }},
      {{"--only-status", "304", "--only-status", "4xx"},
       [&](const Config &C) { EXPECT_EQ(C.Filter.Check(Ordinary), AccessFilter::Status); }},
      {{"--exclude-crawlers"},
       [&](const Config &C) {
         // The option must do two things: keep an ordinary browser and leave out an agent that
         // names a crawler. Checking one alone would let a filter pass that keeps, or drops,
         // everything.
         EXPECT_TRUE(C.Filter.IsSet(AccessFilter::Crawler));
         EXPECT_EQ(C.Filter.Check(Ordinary), AccessFilter::Kept);
         EXPECT_EQ(C.Filter.Check(Access("h", "/", "200", "Googlebot/2.1", May17)),
                   AccessFilter::Crawler);
       }},
      {{"--since", "2015-05-17", "--until", "2015-05-17", "--exclude-host", "example.com",
        "--exclude-url", "/private/", "--only-status", "2xx,304", "--exclude-crawlers"},
       [&](const Config &C) {
         // Goes through every filter number, so a filter added before NumFilters fails here until
         // this case also gives an option that sets it.
         for (int W = 0; W < AccessFilter::NumFilters; ++W)
           EXPECT_TRUE(C.Filter.IsSet(AccessFilter::Which(W))) << W;
         // With every filter set, the access still passes: 01:00 lies in the day, the address is
         // not example.com, /a is not under /private/, 200 is in 2xx and the agent is no crawler.
         EXPECT_EQ(C.Filter.Check(Ordinary), AccessFilter::Kept);
       }},
  };
  for (const Case &C : Cases) {
    std::vector<std::string> Args = C.Args;
    // A log has to be named because Parse reports a terminal by default; without one the parse
    // would end in a usage error.
    Args.push_back("a.log");
    Parsed P = Parse(Args);
    SCOPED_TRACE(Args.front());
    ASSERT_EQ(P.Result, ParseResult::Run) << P.Err;
    C.Check(P.Cfg);
    EXPECT_EQ(Join(P.Cfg.Inputs), "a.log");
  }
  // Without them: the default format, no virtual host before the URL, no filter.
  Parsed D = Parse({"a.log"});
  EXPECT_FALSE(D.Cfg.Format);
  EXPECT_FALSE(D.Cfg.VHostPrefix);
  EXPECT_FALSE(D.Cfg.Filter.Active());
}

// ParseOptions must reset the Config it is given. Quiet and Inputs hold values that the command
// line does not mention, so any leftover shows: merely adding inputs would give "old.log,new.log".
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

// A period brings its own update frequency (day 1, week 7, month 30), and an explicit
// --update-freq wins over it, as 2 does for the year. The year's own value, 365, is compared in
// the runs of period_run_test.cpp.
TEST(Options, APeriodSetsTheUpdateFrequencyUnlessOneIsGiven) {
  const struct {
    std::vector<std::string> Args;
    breakout::PeriodKind Period;
    int UpdateFreq;
  } Cases[] = {{{"a"}, breakout::PeriodKind::All, 0},
               {{"--period", "day", "a"}, breakout::PeriodKind::Day, 1},
               {{"--period=week", "--keep", "4", "a"}, breakout::PeriodKind::Week, 7},
               {{"--period", "month", "a"}, breakout::PeriodKind::Month, 30},
               {{"--period", "year", "--update-freq", "2", "a"}, breakout::PeriodKind::Year, 2},
               {{"--period", "all", "a"}, breakout::PeriodKind::All, 0}};
  for (const auto &C : Cases) {
    Parsed P = Parse(C.Args);
    ASSERT_EQ(P.Result, ParseResult::Run) << P.Err;
    EXPECT_EQ(P.Cfg.Period, C.Period) << C.Args[0];
    EXPECT_EQ(P.Cfg.UpdateFreq, C.UpdateFreq) << C.Args[0];
  }
}

// Each command line must give Usage, an empty standard output and exactly one message followed by
// the pointer to the help.
TEST(Options, UsageErrorsSayWhatIsWrongAndPointToHelp) {
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  };
  // Where the log "a" is named, a missing log cannot be the error reported. The number cases
  // include forms that the C library's conversions would accept, such as "+3" and "nan", as well
  // as trailing text, empty text and values out of range. For --exclude-host the first range is
  // good and the second is not, so each one given has to be checked.
  const Case Cases[] = {
      {{"--bogus", "a"}, "unknown option '--bogus'"},
      {{"-x", "a"}, "unknown option '-x'"},
      {{"--quiet=yes", "a"}, "option '--quiet' takes no argument"},
      {{"a", "--out"}, "option '--out' needs an argument"},
      {{"a", "-o"}, "option '-o' needs an argument"},
      {{"-o", "", "a"}, "the report folder (--out) must not be empty"},
      {{"--state", "", "a"}, "the state file name (--state) must not be empty"},
      {{"--module=", "a"}, "the module path (--module) must not be empty"},
      {{"--period", "hour", "a"}, "--period needs day, week, month, year or all, not 'hour'"},
      {{"--keep", "3", "a"}, "--keep needs --period: with all there is one period"},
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
      {{"--wait", "-1", "a"}, "--wait needs a number of seconds, not '-1'"},
      {{"--wait", "soon", "a"}, "--wait needs a number of seconds, not 'soon'"},
      {{"--wait", "nan", "a"}, "--wait needs a number of seconds, not 'nan'"},
      {{"--wait", "", "a"}, "--wait needs a number of seconds, not ''"},
      {{"a", "--wait"}, "option '--wait' needs an argument"},
      {{""}, "an empty log name was given"},
      {{}, "no log to read: name one or more LOG files, or pipe a log in"},
      // What is read and what reaches the pages: the option, then what is wrong.
      {{"--log-format", "%h %t %r %{Referer", "a"},
       "--log-format: unclosed { in %{Referer in the log format"},
      {{"--log-format=$remote_addr $time_local $request ${foo", "a"},
       "--log-format: unclosed ${ in ${foo in the log format"},
      {{"--log-format", "%h %Z %r", "a"}, "--log-format: the log format has no time of the request "
                                          "(such as %t, $time_local or $time_iso8601)"},
      {{"--log-format", "apache2", "a"},
       "--log-format: unknown log format \"apache2\": not auto, common, combined, vhost_combined, "
       "w3c, cloudfront, alb, elb, s3, squid, haproxy, caddy, traefik, an Apache LogFormat string "
       "or an nginx log_format string"},
      {{"a", "--log-format"}, "option '--log-format' needs an argument"},
      {{"--since", "17/May/2015", "a"},
       "--since: bad date \"17/May/2015\": not an ISO 8601 date or date-time (YYYY-MM-DD, "
       "YYYY-MM-DDTHH:MM[:SS], then Z or +HH:MM)"},
      {{"--until=2015-02-30", "a"}, "--until: bad date \"2015-02-30\": no such day in that month"},
      {{"--exclude-host", "10.0.0.0/8", "--exclude-host", "192.0.2.0/33", "a"},
       "--exclude-host: bad CIDR range \"192.0.2.0/33\" (such as 192.0.2.0/24 or 2001:db8::/32)"},
      {{"--exclude-url=", "a"}, "--exclude-url: empty URL prefix"},
      {{"--only-status", "2xx,ok", "a"},
       "--only-status: bad status \"ok\" (a code such as 304, or a class such as 2xx)"},
      {{"--exclude-crawlers=yes", "a"}, "option '--exclude-crawlers' takes no argument"},
      {{"--vhost-prefix=1", "a"}, "option '--vhost-prefix' takes no argument"},
      // The threads of the pages.
      {{"-j", "0", "a"}, "--jobs needs a whole number from 1 to 64, not '0'"},
      {{"--jobs=many", "a"}, "--jobs needs a whole number from 1 to 64, not 'many'"},
      {{"-j", "-2", "a"}, "--jobs needs a whole number from 1 to 64, not '-2'"},
      {{"-j", "4x", "a"}, "--jobs needs a whole number from 1 to 64, not '4x'"},
      {{"-j", "", "a"}, "--jobs needs a whole number from 1 to 64, not ''"},
      {{"-j", "65", "a"}, "--jobs needs a whole number from 1 to 64, not '65'"},
      {{"a", "-j"}, "option '-j' needs an argument"},
  };
  for (const Case &C : Cases) {
    Parsed P = Parse(C.Args);
    EXPECT_EQ(P.Result, ParseResult::Usage) << C.Message;
    // The whole text is compared, so a second message or a missing help line fails as well. EXPECT
    // rather than ASSERT lets the other cases run after a failure.
    EXPECT_EQ(P.Err,
              "breakout: " + C.Message + "\nTry 'breakout --help' for more information.\n");
    EXPECT_EQ(P.Out, "");
  }
}

// A name the format compiler does not know is a field left unused, with one note.
TEST(Options, NamesOfALogFormatNotKnownAreNotedOnce) {
  // Each case gives the whole expected error text. Two unknown names share one note, joined by
  // "and"; names that are known give no note at all. The parse still ends in Run with a format
  // set.
  const std::pair<std::vector<std::string>, std::string> Cases[] = {
      {{"--log-format", "%h %t \"%r\" %J %{x}J", "a"},
       "breakout: note: --log-format: %J and %{x}J are not known: read as a field of its shape and "
       "left unused\n"},
      {{"--log-format=$remote_addr [$time_local] \"$request\" $new_module_var", "a"},
       "breakout: note: --log-format: $new_module_var is not known: read as a field of its shape "
       "and left unused\n"},
      {{"--log-format=$remote_addr [$time_local] \"$request\" $http2 $upstream_addr", "a"}, ""},
  };
  for (const auto &[Args, Err] : Cases) {
    Parsed P = Parse(Args);
    EXPECT_EQ(P.Result, ParseResult::Run);
    EXPECT_EQ(P.Err, Err);
    ASSERT_TRUE(P.Cfg.Format);
  }
}

// The bounds are compared after both options are read, so their order does not matter. Only a
// range that can hold no access is refused; a range that might hold one is let through.
TEST(Options, ADateRangeThatHoldsNoAccessIsAUsageError) {
  struct Case {
    std::vector<std::string> Args;
    bool Empty;
  };
  // An --until with a date alone runs to the end of that day, while 10:00 ends at 10:00:00, so a
  // --since of 10:00:01 is later. Without an offset a bound is wall time: 10:00 logged at +02:00
  // is 08:00Z, which is before 09:00Z, so that pair is not empty. From 17 May 09:00Z to the start
  // of 19 May is 39 hours, more than an offset can bridge.
  const Case Cases[] = {
      {{"--since", "2016-01-01", "--until", "2015-01-01", "a"}, true},
      {{"--until", "2015-01-01", "--since", "2016-01-01", "a"}, true}, // in either order
      {{"--since", "2015-05-17T10:00:01", "--until", "2015-05-17T10:00", "a"}, true},
      {{"--since", "2015-05-17T10:00Z", "--until", "2015-05-17T09:00Z", "a"}, true},
      {{"--since", "2015-05-17", "--until", "2015-05-17", "a"}, false}, // the whole day
      {{"--since", "2015-05-17T10:00", "--until", "2015-05-17T10:00", "a"}, false},
      {{"--since", "2016-01-01", "a"}, false},
      {{"--until", "2015-01-01", "a"}, false},
      // The wall time as logged against an instant: empty only whatever the offsets.
      {{"--since", "2015-05-17T10:00", "--until", "2015-05-17T09:00Z", "a"}, false},
      {{"--since", "2015-05-17T10:00+02:00", "--until", "2015-05-17T09:00", "a"}, false},
      {{"--since", "2015-05-19", "--until", "2015-05-17T09:00Z", "a"}, true},
  };
  for (const Case &C : Cases) {
    Parsed P = Parse(C.Args);
    EXPECT_EQ(P.Result, C.Empty ? ParseResult::Usage : ParseResult::Run) << Join(C.Args);
    EXPECT_EQ(P.Err, C.Empty ? "breakout: --since is later than --until: no access can be in "
                               "between\nTry 'breakout --help' for more information.\n"
                             : "")
        << Join(C.Args);
  }
}

TEST(Options, JobsInEachSpelling) {
  // "-j8" has its value attached to the short option. 1 and 64 are the two ends of the accepted
  // range; the values just outside, 0 and 65, are among the usage errors above.
  const std::pair<std::vector<std::string>, unsigned> Cases[] = {
      {{"-j", "1", "a"}, 1}, {{"-j8", "a"}, 8}, {{"--jobs", "2", "a"}, 2},
      {{"--jobs=64", "a"}, 64}, {{"-j", "3", "-j", "5", "a"}, 5}, // the last one given
  };
  for (const auto &C : Cases) {
    Parsed P = Parse(C.first);
    ASSERT_EQ(P.Result, ParseResult::Run) << P.Err;
    EXPECT_EQ(P.Cfg.Jobs, C.second) << Join(C.first);
  }
}

// Warnings and Quiet are stored as given, and WarningsShown combines them: a given number wins
// even with -q; without one, -q means 0 and the default is 10.
TEST(Options, WarningsAndQuietDecideHowManyBadLinesAreSaid) {
  struct Case {
    std::vector<std::string> Args;
    long long Given; // Config::Warnings, -1 when not given
    bool Quiet;
    long long Shown; // WarningsShown
  };
  // 18446744073709551615 is the largest unsigned 64-bit number and does not fit a long long. It is
  // held at LLONG_MAX; wrapped round it would become -1, which means "not given". The larger
  // number among the bad cases below is refused instead.
  const Case Cases[] = {
      {{"a"}, -1, false, 10},
      {{"-q", "a"}, -1, true, 0},
      {{"--quiet", "a"}, -1, true, 0},
      {{"--warnings", "0", "a"}, 0, false, 0},
      {{"--warnings=1", "a"}, 1, false, 1},
      {{"--warnings", "25", "a"}, 25, false, 25},
      {{"-q", "--warnings", "5", "a"}, 5, true, 5},
      {{"--warnings", "5", "-q", "a"}, 5, true, 5}, // in either order
      {{"-q", "--warnings", "0", "a"}, 0, true, 0},
      {{"--warnings", "3", "--warnings", "7", "a"}, 7, false, 7}, // the last one given
      {{"--warnings", "18446744073709551615", "a"}, LLONG_MAX, false, LLONG_MAX},
  };
  for (const Case &C : Cases) {
    Parsed P = Parse(C.Args);
    SCOPED_TRACE(Join(C.Args));
    ASSERT_EQ(P.Result, ParseResult::Run) << P.Err;
    EXPECT_EQ(P.Cfg.Warnings, C.Given);
    EXPECT_EQ(P.Cfg.Quiet, C.Quiet);
    EXPECT_EQ(breakout::WarningsShown(P.Cfg), C.Shown);
    EXPECT_EQ(Join(P.Cfg.Inputs), "a");
  }
  const std::pair<std::vector<std::string>, std::string> Bad[] = {
      {{"--warnings", "-1", "a"}, "--warnings needs a whole number from 0 up, not '-1'"},
      {{"--warnings", "ten", "a"}, "--warnings needs a whole number from 0 up, not 'ten'"},
      {{"--warnings=", "a"}, "--warnings needs a whole number from 0 up, not ''"},
      {{"--warnings", "99999999999999999999", "a"},
       "--warnings needs a whole number from 0 up, not '99999999999999999999'"},
      {{"a", "--warnings"}, "option '--warnings' needs an argument"},
  };
  for (const auto &B : Bad) {
    Parsed P = Parse(B.first);
    EXPECT_EQ(P.Result, ParseResult::Usage) << B.second;
    EXPECT_EQ(P.Err, "breakout: " + B.second + "\nTry 'breakout --help' for more information.\n");
  }
  // The help text names the option and what -q does to it.
  EXPECT_NE(breakout::UsageText().find("      --warnings N        "), std::string::npos);
}

TEST(Options, HelpAndVersionEndTheParse) {
  // --help ends the parse where it stands, so the unknown option after it is not reported.
  Parsed H = Parse({"a.log", "--help", "--bogus"});
  EXPECT_EQ(H.Result, ParseResult::Exit);
  EXPECT_EQ(H.Out, breakout::UsageText());
  EXPECT_EQ(H.Err, "");
  // The usage text ends with examples, then the pointer to the manual page, which has the rest.
  const size_t Examples = H.Out.find("\nExamples:\n  breakout ");
  const size_t Manual = H.Out.find("\n\nSee breakout(1) (man breakout) for cron with logrotate");
  EXPECT_NE(Examples, std::string::npos);
  EXPECT_NE(Manual, std::string::npos);
  // npos is the largest size_t, so this comparison alone would pass if the manual line were
  // absent; the two checks before it rule that out.
  EXPECT_LT(Examples, Manual);
  const std::string Last = "every option with examples.\n";
  // Without this the subtraction below could wrap round on a short text, and substr would throw
  // instead of the test failing cleanly.
  ASSERT_GE(H.Out.size(), Last.size());
  EXPECT_EQ(H.Out.substr(H.Out.size() - Last.size()), Last);
  Parsed V = Parse({"--version"});
  EXPECT_EQ(V.Result, ParseResult::Exit);
  EXPECT_EQ(V.Out, std::string("breakout ") + BREAKOUT_VERSION + "\n");
}

TEST(Options, BothHelpsNameEveryExitStatus) {
  // A run and a merge end with the same statuses: each help names all of them.
  for (const std::string &Help : {breakout::UsageText(), breakout::MergeUsageText()}) {
    const size_t At = Help.find("Exit status: 0 ");
    ASSERT_NE(At, std::string::npos) << Help;
    // Cuts out the paragraph on exit statuses, up to the next blank line. If no blank line
    // follows, the length is larger than what is left and substr stops at the end of the text.
    std::string Statuses = Help.substr(At, Help.find("\n\n", At) - At);
    // The help is wrapped, so a phrase searched for below may run over a line end. One newline
    // becomes one space, which matches as long as the wrapped lines of this paragraph are not
    // indented.
    std::replace(Statuses.begin(), Statuses.end(), '\n', ' ');
    for (const char *S :
         {" 1 when", "; 2 for bad", "130, 143 or 129 when SIGINT, SIGTERM or SIGHUP"})
      EXPECT_NE(Statuses.find(S), std::string::npos) << S << "\n" << Statuses;
  }
}

// A variable counts as set unless it is absent, empty or "0"; any other text, such as "yes", turns
// its member on.
TEST(Options, TheEnvironmentAsksForReadingOnlyAndForStageTimes) {
  const std::pair<const char *, bool> Cases[] = {
      {nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
  for (const char *Name : {"BREAKOUT_NO_REPORTS", "BREAKOUT_STAGE_TIMES"})
    for (const auto &C : Cases) {
      if (C.first)
        ::setenv(Name, C.first, 1);
      else
        ::unsetenv(Name);
      // A new Config for each case, so a member turned on by one value cannot carry over to the
      // next.
      Config Cfg;
      breakout::ReadEnvironment(Cfg);
      const bool Reading = std::string(Name) == "BREAKOUT_NO_REPORTS";
      const std::string Case = std::string(Name) + "=" + (C.first ? C.first : "(unset)");
      // Each variable may turn on its own member and no other: with BREAKOUT_STAGE_TIMES=1 Reading
      // is false, so StopAfterReading must stay false while StageTimes is true.
      EXPECT_EQ(Cfg.StopAfterReading, Reading && C.second) << Case;
      EXPECT_EQ(Cfg.StageTimes, !Reading && C.second) << Case;
      ::unsetenv(Name);
    }
}

} // namespace
