// Config: everything a run is told (the command line and the environment, read once), and the
// command's exit statuses.
#ifndef BREAKOUT_APP_CONFIG_H
#define BREAKOUT_APP_CONFIG_H

#include "common/Period.h"
#include "read/AccessFilter.h"

#include <memory>
#include <string>
#include <vector>

namespace breakout {

class GeoIpDatabase;
class LogFormat;

/// The exit statuses of the command.
constexpr int ExitDone = 0;    ///< The run is done (bad lines only skipped), or --help, --version.
constexpr int ExitFailure = 1; ///< An input, the state, the module or a report failed.
constexpr int ExitUsage = 2;   ///< Bad usage.

/// The most threads -j may give the pages.
constexpr unsigned MaxJobs = 64;

/// How many lines that cannot be read are said one by one ("FILE:LINE: reason") when
/// --warnings is not given and the run is not quiet.
constexpr long long DefaultWarnings = 10;

/// One --set: "[PAGE.]KEY=VALUE".
struct PageSetting {
  std::string Page;  ///< The page it goes to, as written; empty: every page.
  std::string Key;   ///< Never empty.
  std::string Value; ///< May be empty.
  std::string Given; ///< The argument as given, for messages.
};

/// Everything the run is told: the command line and the environment, read once. No stage reads
/// either of them itself.
struct Config {
  /// -o, --out DIR: the report folder, created if missing. Never empty.
  std::string OutDir = "report";
  /// -s, --set [PAGE.]KEY=VALUE, in the order given; a later one of the same key wins.
  std::vector<PageSetting> Settings;
  /// --state FILE: the state loaded before reading and saved afterwards. Empty: no state file.
  std::string StatePath;
  /// -p, --pages LIST: the pages that run, as written (any letter case). Empty: every page.
  std::vector<std::string> Pages;
  /// --update-freq N: the update frequency handed to the pages (part of report file names).
  int UpdateFreq = 0;
  /// Whether --update-freq was given; else a --period sets the update frequency.
  bool UpdateFreqGiven = false;
  /// --period day|week|month|year|all: each period of the log its own pages, records in the
  /// state and report folder (All: one for everything, as always).
  PeriodKind Period = PeriodKind::All;
  bool PeriodGiven = false; ///< Whether --period was given (a merge takes its STATEs' otherwise).
  /// --keep N: only the newest N periods are kept; 0 keeps every one.
  unsigned long long Keep = 0;
  /// --no-query: drop "?" and what follows it from every URL.
  bool NoQuery = false;
  /// --module PATH: the module to load. Empty: the one beside the program, else the installed one.
  std::string ModulePath;
  /// -q, --quiet: no progress line, no summary and no per-line warning on standard error.
  bool Quiet = false;
  /// --warnings N: how many lines that cannot be read are said one by one; the rest are only
  /// counted. -1, not given: DefaultWarnings, or 0 with --quiet (WarningsShown).
  long long Warnings = -1;
  /// --max-detail-bytes N: the most bytes the detailed report's parts may hold together; 0 for
  /// no cap. Absent (-1): 16 times the bytes of all log lines the state holds, plus 64 MiB.
  long long MaxDetailBytes = -1;
  /// --shard K: this run reads shard K of logs split by client: its detailed report's folder is
  /// named with "-K" after it, so that a reduce (merge --reports) can place the shards' folders
  /// side by side, their own links as they are, and the report folder gets the map of its
  /// clients to their listings that the reduce reads (ListingMap.h). 0: not a shard.
  unsigned long long Shard = 0;
  /// merge --reports DIR, one per STATE in order: the report folder that the run which made that
  /// STATE wrote. Given: the merge is a reduce (it places the shards' detailed reports instead of
  /// loading their records). Empty: a plain merge.
  std::vector<std::string> ShardReports;
  /// --detail-clients N: draw only the N clients with the most hits in the detailed report (the
  /// others are listed without a link). 0: every client.
  unsigned long long DetailClients = 0;
  /// --geoip FILE: the GeoIP database (a MaxMind DB file) that the overview's countries are
  /// looked up in, opened once the command line is read. Null: no countries.
  std::shared_ptr<const GeoIpDatabase> GeoIp;
  /// LOG...: the logs in the order given; "-" is standard input. Never empty after parsing.
  std::vector<std::string> Inputs;
  // Runs from cron: reading each line once, and one run at a time per state.
  /// --reread: read every input whole, whatever the state recorded of it (the record of what
  /// was read is saved all the same).
  bool Reread = false;
  /// --wait SECONDS: how long a run waits for another run that holds the state's lock.
  double WaitSeconds = 0;

  // The merge command, "breakout merge [OPTIONS] STATE...".
  /// "merge" came first: Inputs name state files to merge in the order given, not logs.
  bool Merge = false;
  /// Whether the reports are written into OutDir: always by a run, by a merge only with -o.
  bool WriteReports = true;

  /// -j, --jobs N: the threads that share the pages' work, each with the accesses of a share of
  /// the clients. 0: the default, the number of cores (at most 8).
  unsigned Jobs = 0;

  /// BREAKOUT_NO_REPORTS set (and not "0") in the environment, a benchmarking aid: the run ends
  /// once the logs are read and shown to the pages (and the state loaded), without a report or a
  /// saved state.
  bool StopAfterReading = false;
  /// BREAKOUT_STAGE_TIMES set (and not "0"), a benchmarking aid: each stage of the run from the
  /// reading on says on standard error how long it took and how many cores it kept busy.
  bool StageTimes = false;

  // What is read and what reaches the pages.
  /// --log-format FORMAT: the format the lines are read by, compiled once. Null: the default
  /// ("combined", which reads Common lines too).
  std::shared_ptr<const LogFormat> Format;
  /// --vhost-prefix: the URL handed to the pages is the virtual host followed by the URL, for
  /// lines whose format has a virtual host.
  bool VHostPrefix = false;
  /// --since, --until, --exclude-host, --exclude-url, --only-status, --exclude-crawlers: the
  /// accesses left out before any page sees them. None set: every access is kept.
  AccessFilter Filter;
  /// --anonymize-ip: every client address is masked (IPv4 to its first 24 bits, IPv6 to its
  /// first 48) after the filters and before any page, figure or report sees it.
  bool AnonymizeIp = false;
};

/// How many lines that cannot be read a run of \p Cfg says one by one: --warnings when given,
/// else none with --quiet and DefaultWarnings without.
inline long long WarningsShown(const Config &Cfg) {
  return Cfg.Warnings >= 0 ? Cfg.Warnings : Cfg.Quiet ? 0 : DefaultWarnings;
}

/// What the parse of a command line decided.
enum class ParseResult {
  Run,  ///< \p Cfg holds the run to do.
  Exit, ///< --help or --version was written to Out: exit with ExitDone.
  Usage ///< A usage error was written to Err: exit with ExitUsage.
};

} // namespace breakout

#endif
