// Options: the table of options and the usage text side by side, and the parse into Config.
#include "run/Options.h"

#include "read/GeoIp.h"
#include "read/LogFormat.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

namespace breakout {

namespace {

// Turns the command line into a Config, or into a usage message and the result that ends the
// command. ParseOptions resets the Config and hands "merge" to ParseMergeOptions; both loops read
// one option table and offer each option to ReadSharedOption before their own cases. Small readers
// convert one argument each and report a bad one through Why, which the loop prints with
// UsageError. Checks that involve several options wait until the loop has ended, since options may
// come in any order. The scan lives in getopt's globals (optind, optarg, optopt), so two parses
// must not run at the same time.
const char *const HelpHint = "Try 'breakout --help' for more information.\n";
const char *const MergeHelpHint = "Try 'breakout merge --help' for more information.\n";

// Codes of options without a letter start at 1000, above any character, so getopt_long's result
// cannot be mistaken for a short option. The enums below take ranges of their own (1100, 1200 and
// so on up to 1500) because all the codes meet in the same switches and in LongName: two equal
// ones would be a duplicate case or would name the wrong option.
enum LongOnly {
  OptState = 1000,
  OptUpdateFreq,
  OptNoQuery,
  OptModule,
  OptVersion,
  OptWarnings,
  OptGeoIp
};
/// The options of reports cut into periods.
enum PeriodOption { OptPeriod = 1400, OptKeep };
/// The options of runs from cron.
enum CronOnly { OptReread = 1100, OptWait };

/// The options of what is read and what reaches the pages.
enum ReadingOption {
  // A new code here needs a table row, a case in ReadReadingOption, a place in the list of cases
  // that ParseOptions forwards to it, and one in the list that ParseMergeOptions refuses. Without
  // the last, a merge would answer a valid option with GetoptError's message.
  OptLogFormat = 1200,
  OptVHostPrefix,
  OptSince,
  OptUntil,
  OptExcludeHost,
  OptExcludeUrl,
  OptOnlyStatus,
  OptExcludeCrawlers,
  OptAnonymizeIp
};

// The options of the detailed report's parts.
enum LongOnlyDetail { OptMaxDetailBytes = 1300, OptDetailClients };
/// The options of shards: a shard's run, and the reduce over the shards.
enum ShardOption { OptShard = 1500, OptReports };

/// The options; UsageText below says what each one does, in the same order.
const char *const ShortOptions = ":o:s:p:j:qh";
// The null third field makes getopt_long return the fourth, the code that the switches test. The
// row of nulls ends the table for getopt_long and for LongName alike. Run and merge share the
// table, so an option that only one of them takes has to be refused by name in the other. GNU
// getopt_long also accepts unambiguous beginnings: "--war" is --warnings, while "--wa" could also
// be --wait and is an error, so a new name can make a shortening that worked ambiguous.
const struct option LongOptions[] = {{"out", required_argument, nullptr, 'o'},
                                     {"set", required_argument, nullptr, 's'},
                                     {"state", required_argument, nullptr, OptState},
                                     {"pages", required_argument, nullptr, 'p'},
                                     {"update-freq", required_argument, nullptr, OptUpdateFreq},
                                     {"period", required_argument, nullptr, OptPeriod},
                                     {"keep", required_argument, nullptr, OptKeep},
                                     {"no-query", no_argument, nullptr, OptNoQuery},
                                     {"module", required_argument, nullptr, OptModule},
                                     {"reread", no_argument, nullptr, OptReread},
                                     {"wait", required_argument, nullptr, OptWait},
                                     // What is read and what reaches the pages.
                                     {"log-format", required_argument, nullptr, OptLogFormat},
                                     {"vhost-prefix", no_argument, nullptr, OptVHostPrefix},
                                     {"since", required_argument, nullptr, OptSince},
                                     {"until", required_argument, nullptr, OptUntil},
                                     {"exclude-host", required_argument, nullptr, OptExcludeHost},
                                     {"exclude-url", required_argument, nullptr, OptExcludeUrl},
                                     {"only-status", required_argument, nullptr, OptOnlyStatus},
                                     {"exclude-crawlers", no_argument, nullptr, OptExcludeCrawlers},
                                     {"anonymize-ip", no_argument, nullptr, OptAnonymizeIp},
                                     {"jobs", required_argument, nullptr, 'j'},
                                     {"quiet", no_argument, nullptr, 'q'},
                                     {"warnings", required_argument, nullptr, OptWarnings},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, OptVersion},
                                     {"max-detail-bytes", required_argument, nullptr,
                                      OptMaxDetailBytes},
                                     {"detail-clients", required_argument, nullptr,
                                      OptDetailClients},
                                     {"shard", required_argument, nullptr, OptShard},
                                     {"reports", required_argument, nullptr, OptReports},
                                     {"geoip", required_argument, nullptr, OptGeoIp},
                                     {nullptr, 0, nullptr, 0}};

} // namespace

// One literal, joined from its pieces, so each line carries its own newline. Defaults and limits
// stand here as plain words and are not built from the constants that the code uses: a changed
// default, option or exit status has to be changed here by hand too.
std::string UsageText() {
  return "Usage: breakout [OPTIONS] [LOG...]\n"
         "   or: breakout merge [OPTIONS] --state OUT | -o DIR STATE...\n"
         "   or: breakout split --by-client N [OPTIONS] [LOG...]   (see breakout split --help)\n"
         "Reads web server access logs (Common or Combined Log Format, or the format given with\n"
         "--log-format), shows every access to the report pages of the report module and writes\n"
         "their HTML reports.\n"
         "\n"
         "LOG is an access log, read in the order given. What a file holds decides how it is\n"
         "read, never its name: gzip, bzip2, xz and zstd data are decompressed while they are\n"
         "read, anything else is read as plain text. \"-\" is standard input, which is also read\n"
         "when no LOG is named and standard input is not a terminal.\n"
         "\n"
         "Options:\n"
         "  -o, --out DIR           write the reports into DIR, created if missing\n"
         "                          (default: report)\n"
         "  -s, --set [PAGE.]KEY=VALUE\n"
         "                          a page setting; PAGE is a page name in any letter case, and\n"
         "                          without it the setting goes to every page. A later setting of\n"
         "                          the same key replaces an earlier one. Repeatable.\n"
         "                          Settings: CutoffValue (PathBreakout: a number of hits, or a\n"
         "                          percentage such as 5%), Mode (DetailedBreakout: Outline or\n"
         "                          flat), ShowReferrer (DetailedBreakout: yes or no), ImageURL\n"
         "                          (the folder of the tree images), Filter (part of the report's\n"
         "                          name)\n"
         "      --state FILE        before reading, give the pages the state saved in FILE (when\n"
         "                          it exists); afterwards save their state there. FILE also\n"
         "                          records what was read of each input, and a later run reads\n"
         "                          only what was added since; one run at a time uses FILE\n"
         "      --reread            read every input whole, even what FILE says was counted\n"
         "      --wait SECONDS      wait up to SECONDS for another run that uses FILE to end\n"
         "                          (default: 0, give up at once)\n"
         "  -p, --pages LIST        run only these pages (comma-separated, any letter case);\n"
         "                          default: every page of the module\n"
         "      --update-freq N     the update frequency given to the pages, part of the report\n"
         "                          file names (default: 0, or what --period gives)\n"
         "      --period P          one report and one set of records per day, week (ISO),\n"
         "                          month or year of the log's own time, or all (the default):\n"
         "                          a run reads and writes only the periods its lines fall in.\n"
         "                          A state keeps the period it was made with\n"
         "      --keep N            keep only the newest N periods (default: every one)\n"
         "      --no-query          drop \"?\" and what follows it from every URL\n"
         "      --module PATH       the report module to load (default: the one beside the\n"
         "                          program, else the installed one)\n"
         "      --log-format FORMAT the format of the lines: common, combined (the default),\n"
         "                          vhost_combined, or the server's own format line as it\n"
         "                          stands, an Apache LogFormat string or an nginx log_format\n"
         "                          string; the logs of other servers by name: w3c (IIS),\n"
         "                          cloudfront, alb, elb, s3, squid, haproxy, caddy, traefik;\n"
         "                          or auto: each file's format picked from its first lines\n"
         "      --vhost-prefix      put the virtual host before the URL (one tree per site), for\n"
         "                          formats that log it\n"
         "      --since DATE        leave out accesses before DATE (ISO 8601: 2015-05-17,\n"
         "                          2015-05-17T10:05:03, with or without an offset such\n"
         "                          as +02:00)\n"
         "      --until DATE        leave out accesses after DATE (the whole day for a date\n"
         "                          alone)\n"
         "      --exclude-host LIST leave out these clients: comma-separated addresses, CIDR\n"
         "                          ranges (192.0.2.0/24, 2001:db8::/32) and host names (with\n"
         "                          their subdomains). Repeatable.\n"
         "      --exclude-url PREFIX\n"
         "                          leave out accesses whose URL starts with PREFIX. Repeatable.\n"
         "      --only-status LIST  keep only these statuses: comma-separated codes and classes,\n"
         "                          such as 2xx,304. Repeatable.\n"
         "      --exclude-crawlers  leave out user agents that name themselves a bot, crawler,\n"
         "                          spider or similar\n"
         "      --anonymize-ip      mask every client address before anything records it: the\n"
         "                          last octet of IPv4 and the last 80 bits of IPv6 set to 0\n"
         "                          (192.0.2.0, 2001:db8:1234::); host names stay as they are.\n"
         "                          --exclude-host still matches the address as logged\n"
         "  -j, --jobs N            share the pages' work among N threads, each with the\n"
         "                          accesses of a share of the clients (default: the number of\n"
         "                          cores, at most 8; 1 for one thread); the reports and the\n"
         "                          state are the same whatever N\n"
         "  -q, --quiet             no progress line, no summary and no warning about single\n"
         "                          lines on standard error (errors, and a file with more\n"
         "                          than half of its lines skipped, are still said)\n"
         "      --warnings N        show the first N lines that cannot be read, each as\n"
         "                          FILE:LINE: reason (default: 10, or 0 with -q); 0 for none\n"
         "  -h, --help              show this help and exit\n"
         "      --version           show the version and exit\n"
         "      --max-detail-bytes N\n"
         "                          the most bytes of the detailed report, a cap against logs\n"
         "                          crafted to fill the disk; 0 for no cap (default: what the\n"
         "                          path report and the client index leave of the reports'\n"
         "                          budget, 16 times the bytes of the log lines that the state\n"
         "                          holds plus 64 MiB)\n"
         "      --detail-clients N  draw only the N clients with the most hits in the detailed\n"
         "                          report (default: every client)\n"
         "      --shard K           this run reads shard K of logs split by client: its\n"
         "                          detailed report's folder is named with -K after it, and\n"
         "                          client-listings.map says where each client's listing is,\n"
         "                          so that 'breakout merge --reports' can place the folder\n"
         "                          beside the other shards' and link to it\n"
         "      --geoip FILE        count the accesses by country: each client's address\n"
         "                          looked up in FILE, a MaxMind DB file (GeoLite2-Country,\n"
         "                          GeoIP2-City or the like); index.html and report.json\n"
         "                          then show the countries. Host names, and addresses that\n"
         "                          FILE places in no country, count as unknown\n"
         "\n"
         "The report folder gets index.html (an overview), a report per page (the detailed\n"
         "page's a folder of parts), clients.html (every client, ranked by hits) and images/.\n"
         "Lines that cannot be read as an access are skipped; the first 10 (--warnings) are\n"
         "shown on standard error as FILE:LINE: reason. A file in which no line can be read is\n"
         "an error.\n"
         "\n"
         "Exit status: 0 when the reports were written (also when bad lines were skipped);\n"
         "1 when an input cannot be read (also a damaged compressed file, or a file in which no\n"
         "line can be read), the state file is damaged or not a state file, the module cannot\n"
         "be loaded or a file cannot be written, or another run uses the state file; 2 for bad\n"
         "usage; 130, 143 or 129 when SIGINT, SIGTERM or SIGHUP stopped the run (the state and\n"
         "the reports are then as they were).\n"
         "\n"
         "Examples:\n"
         "  breakout -o report access.log.1.gz access.log\n"
         "      both pages over two logs, read in the order named; the reports go to report/\n"
         "  breakout -q --state /var/lib/breakout/site.state -o /var/www/stats \\\n"
         "           /var/log/nginx/access.log*\n"
         "      a run from cron over the live log and every rotated file, each read once: the\n"
         "      state carries the pages' counts, and a run reads only what was added since\n"
         "  zcat old.log.gz | breakout -p PathBreakout -s CutoffValue=5% -o paths\n"
         "      the path page alone, from standard input, showing paths with 5% of the hits\n"
         "  breakout --log-format vhost_combined --vhost-prefix --exclude-crawlers \\\n"
         "           --since 2015-05-17 -o report other_vhosts_access.log\n"
         "      a log of several sites, one tree per site, crawlers and earlier days left out\n"
         "  breakout merge --state site.state -o report web1.state web2.state\n"
         "      the states of two servers joined, and their reports (see 'breakout merge\n"
         "      --help')\n"
         "\n"
         "See breakout(1) (man breakout) for cron with logrotate, merging and splitting, and\n"
         "every option with examples.\n";
}

// Describes the shared options by what they mean to a merge. --state, for one, only names the
// output here, although ReadSharedOption stores it in the same StatePath as for a run; the states
// to read are the operands. The closing paragraph on the options of reading logs goes with the
// cases that ParseMergeOptions refuses, so the two change together.
std::string MergeUsageText() {
  return "Usage: breakout merge [OPTIONS] --state OUT STATE...\n"
         "   or: breakout merge [OPTIONS] -o DIR [--state OUT] STATE...\n"
         "   or: breakout merge [OPTIONS] -o DIR --reports R1 ... --reports RN [--state OUT]\n"
         "                      S1 ... SN\n"
         "Merges state files into one: the state, and with -o the reports, of one run over the\n"
         "logs of every STATE in the order given, starting from no state. The path page's\n"
         "counts add up, the detailed page's accesses of a client follow one another in that\n"
         "order, the host's own figures add up, and each input file keeps its record of what\n"
         "was read of it. OUT is replaced (written as a run writes its state: a temporary file,\n"
         "synced, renamed over it, one run at a time); it may be one of the STATEs. A STATE\n"
         "that cannot be read, is damaged or not a state file, or holds a page's record that\n"
         "its page cannot take in, is an error: nothing is written. So is a STATE whose\n"
         "records of what was read show lines that another STATE counted too (a state named\n"
         "twice, or one merged into OUT before): every line is counted once. Without -o,\n"
         "when no client is in two STATEs (states of logs cut by 'breakout split'), the\n"
         "detailed page's records go from the STATEs into OUT as a stream, client by client,\n"
         "never all held; otherwise they are loaded.\n"
         "\n"
         "Options:\n"
         "      --state OUT         write the merged state to OUT\n"
         "  -o, --out DIR           write the reports of the merged state into DIR, as a run\n"
         "                          writes them\n"
         "      --wait SECONDS      wait up to SECONDS for another run that uses OUT to end\n"
         "                          (default: 0, give up at once)\n"
         "  -p, --pages LIST        merge and report only these pages (comma-separated, any\n"
         "                          letter case); the record of another page is carried over\n"
         "                          when one STATE holds it, and is an error when several do\n"
         "  -s, --set [PAGE.]KEY=VALUE\n"
         "                          a page setting for the reports, as for a run. Repeatable.\n"
         "      --update-freq N     the update frequency given to the pages (default: 0)\n"
         "      --period P          the period the STATEs were made with (default: theirs);\n"
         "                          they are merged period by period\n"
         "      --keep N            keep only the newest N periods (default: every one)\n"
         "      --module PATH       the report module to load\n"
         "      --max-detail-bytes N\n"
         "                          the most bytes of the detailed report; 0 for no cap\n"
         "                          (default: what the path report and the client index\n"
         "                          leave of the reports' budget, 16 times the bytes of the\n"
         "                          log lines that the merged state holds plus 64 MiB)\n"
         "      --detail-clients N  draw only the N clients with the most hits in the detailed\n"
         "                          report (default: every client)\n"
         "      --reports R         the report folder that the run of the STATE in the same\n"
         "                          place wrote (one --reports per STATE, in order): the merge\n"
         "                          is a reduce over shards split by client (each run with\n"
         "                          --shard K). It reads no detailed record: DIR gets the path\n"
         "                          report, index.html and the client index of the whole, and\n"
         "                          each shard's detailed folder placed as it is (hard links),\n"
         "                          the client index linking every client into its shard's.\n"
         "                          STATEs made with --period are reduced period by period\n"
         "                          (R/KEY for each). With --state, OUT is the state of the\n"
         "                          whole, the detailed records streamed from the STATEs\n"
         "                          client by client (never all held); a client in two\n"
         "                          STATEs is refused\n"
         "      --geoip FILE        the countries of the reports, as for a run: every\n"
         "                          client of the merged states looked up in FILE\n"
         "  -q, --quiet             no summary on standard error\n"
         "  -h, --help              show this help and exit\n"
         "      --version           show the version and exit\n"
         "The options of reading logs (--log-format, --vhost-prefix, --no-query, --reread,\n"
         "--warnings, --anonymize-ip and the filters) belong to the runs that made the STATEs.\n"
         "\n"
         "Exit status: 0 when the merge is written; 1 when a STATE cannot be read or merged, the\n"
         "module cannot be loaded, a file cannot be written, or another run uses OUT; 2 for bad\n"
         "usage; 130, 143 or 129 when SIGINT, SIGTERM or SIGHUP stopped the merge (OUT and the\n"
         "reports are then as they were).\n"
         "\n"
         "Examples:\n"
         "  breakout merge --state site.state web1.state web2.state web3.state\n"
         "      the states of three servers' logs joined into site.state\n"
         "  breakout merge --state site.state -o report site.state today.state\n"
         "      today's state added to site.state, and the reports of the whole\n"
         "\n"
         "See breakout(1) (man breakout) for merging and splitting, and every option with\n"
         "examples.\n";
}

// Writes the message and the hint that fits the command, then returns the exit status for a caller
// that ends with it. The parsers here drop that value and return ParseResult::Usage instead.
int UsageError(std::ostream &Err, const std::string &Message, bool Merge) {
  Err << "breakout: " << Message << "\n" << (Merge ? MergeHelpHint : HelpHint);
  return ExitUsage;
}

namespace {

/// The option that getopt_long just complained about, as the user wrote it: a long option from
/// the argument itself (less any "=VALUE"), a short one from optopt.
std::string OffendingOption(int Argc, char **Argv, int Short) {
  // getopt_long has already moved optind past a long option when it returns, so the element before
  // optind is the one it complained about. For "--quiet=yes" that element is cut at the '=' and
  // gives "--quiet"; with no '=' the whole argument is returned.
  int I = optind - 1;
  if (I >= 1 && I < Argc && Argv[I] && std::strncmp(Argv[I], "--", 2) == 0) {
    std::string Arg = Argv[I];
    return Arg.substr(0, Arg.find('='));
  }
  // For a short option optopt holds its letter. The upper bound keeps out the codes from 1000 up,
  // which getopt_long stores there for long options and which would make no sense as a character.
  if (Short > 0 && Short < 128)
    return std::string("-") + char(Short);
  // The last resort is the raw argument, with the bounds checked again because optind may point at
  // the start or past the end of Argv.
  return I >= 1 && I < Argc && Argv[I] ? Argv[I] : "?";
}

/// Each reader below takes one option's argument into \p Cfg; on a usage error it returns false
/// with \p Why set to the message.

bool ReadSetting(const std::string &Given, Config &Cfg, std::string &Why) {
  // The first '=' ends the key, so the value may hold more of them, and the dot is looked for only
  // to the left of it. "PathBreakout.CutoffValue=5%" gives page "PathBreakout", key "CutoffValue"
  // and value "5%"; "ImageURL=a.b=c" gives no page, key "ImageURL" and value "a.b=c". An empty
  // value is accepted.
  size_t Eq = Given.find('=');
  // The comma operator does two things in one return here and in the readers below: it sets the
  // message, then yields false.
  if (Eq == std::string::npos)
    return Why = "a setting must be [PAGE.]KEY=VALUE: '" + Given + "'", false;
  std::string Left = Given.substr(0, Eq);
  PageSetting S;
  S.Given = Given;
  S.Value = Given.substr(Eq + 1);
  size_t Dot = Left.find('.');
  // Only the first dot separates, so a key may contain further dots. Without a dot Page stays
  // empty, which stands for every page; that is why ".Key=V" is refused below rather than quietly
  // read as a setting for all of them.
  if (Dot != std::string::npos) {
    S.Page = Left.substr(0, Dot);
    S.Key = Left.substr(Dot + 1);
    if (S.Page.empty())
      return Why = "a setting names an empty page: '" + Given + "'", false;
  } else {
    S.Key = Left;
  }
  if (S.Key.empty())
    return Why = "a setting has no key: '" + Given + "'", false;
  // Settings are kept in the order given, repeated keys included, because a later one is to
  // replace an earlier one. Whether the page or the key exists is not checked here.
  Cfg.Settings.push_back(S);
  return true;
}

// Adds the names of one comma-separated list to those of earlier --pages options. Empty pieces are
// dropped: for "A,,B" the loop finds "A" at 0, nothing at 2 and "B" at 3, where no comma follows
// and it ends. Names are kept as written, duplicates too.
bool ReadPageList(const std::string &List, Config &Cfg, std::string &Why) {
  size_t Begin = 0;
  for (;;) {
    size_t Comma = List.find(',', Begin);
    std::string Name =
        List.substr(Begin, Comma == std::string::npos ? std::string::npos : Comma - Begin);
    if (!Name.empty())
      Cfg.Pages.push_back(Name);
    if (Comma == std::string::npos)
      break;
    Begin = Comma + 1;
  }
  // The test is on all names gathered so far, so "-p ," alone is an error, while the same list
  // after "-p A" adds nothing and passes.
  if (Cfg.Pages.empty())
    return Why = "--pages names no page", false;
  return true;
}

// Takes any whole number that fits an int, negative ones included. strtol works in long, which can
// be wider than int, so the range is checked before the conversion narrows the value.
bool ReadUpdateFreq(const char *Arg, Config &Cfg, std::string &Why) {
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number. The number readers below do the same.
  errno = 0;
  char *End = nullptr;
  long V = std::strtol(Arg, &End, 10);
  // The empty argument needs its own test: strtol stops at once and leaves End on the terminating
  // null, just as after a complete number. *End catches what follows the digits, as in "5x".
  if (!*Arg || *End || errno == ERANGE || V < INT_MIN || V > INT_MAX)
    return Why = "--update-freq needs a whole number, not '" + std::string(Arg) + "'", false;
  Cfg.UpdateFreq = int(V);
  // 0 is a valid frequency, so the value alone cannot tell whether the option was given.
  // ParseOptions replaces the frequency with the period's own only while this flag is unset.
  Cfg.UpdateFreqGiven = true;
  return true;
}

/// --period P: one of the period names.
bool ReadPeriod(const char *Arg, Config &Cfg, std::string &Why) {
  if (!ParsePeriod(Arg, Cfg.Period))
    return Why = "--period needs day, week, month, year or all, not '" + std::string(Arg) + "'",
           false;
  // Recorded apart from the value so that an explicit "--period all" can be told from no --period.
  Cfg.PeriodGiven = true;
  return true;
}

/// --wait SECONDS: a number of seconds, not negative.
bool ReadWait(const char *Arg, Config &Cfg, std::string &Why) {
  errno = 0;
  char *End = nullptr;
  double V = std::strtod(Arg, &End);
  // Written as !(V >= 0) so that "nan", which strtod accepts, is refused too: every comparison
  // with it is false, and V < 0 would let it pass. "inf" fails the upper limit. Fractions such as
  // 0.5 are fine.
  if (!*Arg || *End || errno == ERANGE || !(V >= 0) || V > 1e9)
    return Why = "--wait needs a number of seconds, not '" + std::string(Arg) + "'", false;
  Cfg.WaitSeconds = V;
  return true;
}

/// A whole number from 0 up for option \p Name (\p Arg as given); false with \p Why otherwise.
bool ReadCount(const char *Arg, const char *Name, unsigned long long &Into, std::string &Why) {
  errno = 0;
  char *End = nullptr;
  unsigned long long V = std::strtoull(Arg, &End, 10);
  // strtoull takes "-1" without an error and returns the largest unsigned value, so an argument
  // that starts with a sign is refused before the number counts. On failure Into keeps its old
  // value.
  if (!*Arg || *Arg == '-' || *Arg == '+' || *End || errno == ERANGE)
    return Why = std::string(Name) + " needs a whole number from 0 up, not '" + Arg + "'", false;
  Into = V;
  return true;
}

/// -j, --jobs N: a whole number of threads from 1 to MaxJobs.
bool ReadJobs(const char *Arg, Config &Cfg, std::string &Why) {
  // ReadCount's own message speaks of "from 0 up", so it is thrown away and one with the real
  // range is given for every failure. The range is tested on the wide value: narrowed first,
  // 4294967297 would pass as 1 thread where unsigned has 32 bits.
  unsigned long long V = 0;
  std::string Ignored;
  if (!ReadCount(Arg, "--jobs", V, Ignored) || V < 1 || V > MaxJobs)
    return Why = "--jobs needs a whole number from 1 to " + std::to_string(MaxJobs) + ", not '" +
                 Arg + "'",
           false;
  Cfg.Jobs = unsigned(V);
  return true;
}

/// A count of \p Name that a long long holds, larger ones taken as the largest.
bool ReadCappedCount(const char *Arg, const char *Name, long long &Into, std::string &Why) {
  // Saturates instead of failing: 9223372036854775808, one more than a long long holds, becomes
  // 9223372036854775807. A number too large even for unsigned long long, such as
  // 20000000000000000000, is still an error from ReadCount. The result is never negative, which
  // leaves negative values free to mean "not given", as ParseMergeOptions reads MaxDetailBytes.
  unsigned long long V = 0;
  if (!ReadCount(Arg, Name, V, Why))
    return false;
  Into = V > uint64_t(LLONG_MAX) ? LLONG_MAX : (long long)V;
  return true;
}

/// A name that must not be empty: \p What says what it names, for the message.
bool ReadName(const char *Arg, const char *What, std::string &Into, std::string &Why) {
  // An empty name can arrive as "--state=" or as an empty quoted shell variable. It must not get
  // through, because an empty StatePath is how ParseMergeOptions sees that no state file was
  // named.
  if (!*Arg)
    return Why = std::string(What) + " must not be empty", false;
  Into = Arg;
  return true;
}

/// --geoip FILE: the database, opened now, so that one that cannot be read stops the command
/// before it reads or writes anything.
bool ReadGeoIp(const char *Arg, Config &Cfg, std::string &Why) {
  if (!*Arg)
    return Why = "the GeoIP database (--geoip) must not be empty", false;
  // The error text comes from Open and gets the option's name in front. The database goes into the
  // Config only once it is open, and a later --geoip replaces an earlier one. A file that does not
  // open ends the parse as a usage error, like any other bad argument.
  std::string Error;
  std::unique_ptr<GeoIpDatabase> Db = GeoIpDatabase::Open(Arg, Error);
  if (!Db)
    return Why = "--geoip: " + Error, false;
  Cfg.GeoIp = std::move(Db);
  return true;
}

/// The options of what is read and what reaches the pages: \p Opt is the option's code, \p Arg
/// its argument (null for a flag). A bad argument is "--OPTION: reason".
bool ReadReadingOption(int Opt, const char *Arg, Config &Cfg, std::string &Why) {
  // Each case that can fail sets Name and Ok, and the shared end builds the message from Name and
  // Error. The flags leave Ok true, so their empty Name is not printed. F refers to the filter
  // inside Cfg, so repeated options work on the same filter object.
  std::string Error;
  AccessFilter &F = Cfg.Filter;
  bool Ok = true;
  const char *Name = "";
  switch (Opt) {
  case OptLogFormat: {
    Name = "--log-format";
    // The format is compiled into a new object that reaches Cfg only when that succeeds, so a bad
    // FORMAT does not leave a half-built one behind. Of several --log-format options the last one
    // stands.
    auto Format = std::make_shared<LogFormat>();
    Ok = LogFormat::Compile(Arg, *Format, Error);
    if (Ok)
      Cfg.Format = std::move(Format);
    break;
  }
  case OptVHostPrefix:
    Cfg.VHostPrefix = true;
    break;
  case OptSince:
    Name = "--since";
    Ok = F.SetSince(Arg, Error);
    break;
  case OptUntil:
    Name = "--until";
    Ok = F.SetUntil(Arg, Error);
    break;
  case OptExcludeHost:
    Name = "--exclude-host";
    Ok = F.AddExcludeHosts(Arg, Error);
    break;
  case OptExcludeUrl:
    Name = "--exclude-url";
    Ok = F.AddExcludeUrl(Arg, Error);
    break;
  case OptOnlyStatus:
    Name = "--only-status";
    Ok = F.AddOnlyStatus(Arg, Error);
    break;
  case OptExcludeCrawlers:
    F.SetExcludeCrawlers(true);
    break;
  case OptAnonymizeIp:
    Cfg.AnonymizeIp = true;
    break;
  }
  if (!Ok)
    Why = std::string(Name) + ": " + Error;
  return Ok;
}

} // namespace

namespace {

/// The long name of option \p Code in the table, for messages ("--since").
std::string LongName(int Code) {
  // Also finds letters, since a short option's row holds its letter as the code: 'j' gives
  // "--jobs", so a merge refuses -j under its long name. The scan ends at the row with the null
  // name.
  for (const struct option *O = LongOptions; O->name; ++O)
    if (O->val == Code)
      return std::string("--") + O->name;
  return "?";
}

/// Reads option \p C when it is one that a run and a merge read alike (the report folder, the
/// settings, the state, the pages, the update frequency, the module, the lock's wait, quiet, the
/// detailed report's limits) into \p Cfg, with \p Ok false and \p Why saying so when its
/// argument cannot be read. False when \p C is none of them.
bool ReadSharedOption(int C, const char *Arg, Config &Cfg, bool &Ok, std::string &Why) {
  // There are two answers: the return value says whether the option belongs here, Ok whether its
  // argument was good, so a bad argument still returns true. Cases such as 'q' do not touch Ok, so
  // the caller must pass it in as true; both loops declare it anew for each option.
  switch (C) {
  case 'o':
    Ok = ReadName(Arg, "the report folder (--out)", Cfg.OutDir, Why);
    // This matters to a merge, which starts with WriteReports off: there, naming a folder is what
    // asks for reports.
    Cfg.WriteReports = true;
    return true;
  case 's':
    Ok = ReadSetting(Arg, Cfg, Why);
    return true;
  case OptState:
    Ok = ReadName(Arg, "the state file name (--state)", Cfg.StatePath, Why);
    return true;
  case 'p':
    Ok = ReadPageList(Arg, Cfg, Why);
    return true;
  case OptUpdateFreq:
    Ok = ReadUpdateFreq(Arg, Cfg, Why);
    return true;
  case OptModule:
    Ok = ReadName(Arg, "the module path (--module)", Cfg.ModulePath, Why);
    return true;
  case OptPeriod:
    Ok = ReadPeriod(Arg, Cfg, Why);
    return true;
  case OptKeep:
    // 0 is accepted and acts as if the option had not been given: the check of --keep against
    // --period in ParseOptions looks only at a count other than 0.
    Ok = ReadCount(Arg, "--keep", Cfg.Keep, Why);
    return true;
  case OptWait:
    Ok = ReadWait(Arg, Cfg, Why);
    return true;
  case 'q':
    Cfg.Quiet = true;
    return true;
  case OptMaxDetailBytes:
    // Unlike the two counts that use 0 for "not given", 0 is a real choice here (no cap), so the
    // absence of the option has to show as a negative value.
    Ok = ReadCappedCount(Arg, "--max-detail-bytes", Cfg.MaxDetailBytes, Why);
    return true;
  case OptDetailClients:
    Ok = ReadCount(Arg, "--detail-clients", Cfg.DetailClients, Why);
    return true;
  case OptGeoIp:
    Ok = ReadGeoIp(Arg, Cfg, Why);
    return true;
  default:
    return false;
  }
}

/// What getopt_long's \p C, ':' or an option it does not know, says of the arguments.
std::string GetoptError(int C, int Argc, char **Argv) {
  // Three cases meet here. The ':' that opens ShortOptions makes getopt_long return ':' for a
  // missing argument instead of '?'. For a flag given a value, as in "--quiet=1", optopt holds the
  // flag's code and the name starts with "--", hence "takes no argument". For an unknown "--bogus"
  // optopt is 0, and an unknown letter has only one dash, so both end as "unknown option".
  const std::string Name = OffendingOption(Argc, Argv, optopt);
  if (C == ':')
    return "option '" + Name + "' needs an argument";
  return optopt && Name.rfind("--", 0) == 0 ? "option '" + Name + "' takes no argument"
                                            : "unknown option '" + Name + "'";
}

/// "breakout merge ...": \p Argv[0] is "merge". The options come from the run's table, so that
/// each one is read as a run reads it; those of reading logs are refused by name.
ParseResult ParseMergeOptions(int Argc, char **Argv, Config &Cfg, std::ostream &Out,
                              std::ostream &Err) {
  // Set after ParseOptions has reset the Config. Reports start off, since a merge may write just
  // the state; -o turns them on.
  Cfg.Merge = true;
  Cfg.WriteReports = false;
  // With GNU getopt 0 restarts the scan in full, also after an earlier parse in the same process.
  // The scan then begins at index 1, so "merge" in Argv[0] is passed over like a program name.
  optind = 0;
  // Keeps getopt_long from printing its own messages; GetoptError words them instead, and they go
  // to Err.
  opterr = 0;
  std::string Why;
  // Prints with the hint for the merge's help and yields the result to return, so each refusal
  // below is a single return.
  auto Usage = [&Err](const std::string &Message) {
    UsageError(Err, Message, true);
    return ParseResult::Usage;
  };
  for (int C; (C = getopt_long(Argc, Argv, ShortOptions, LongOptions, nullptr)) != -1;) {
    bool Ok = true;
    if (ReadSharedOption(C, optarg, Cfg, Ok, Why)) {
      if (!Ok)
        return Usage(Why);
      continue;
    }
    switch (C) {
    // Help and version end the parse on the spot: what follows them is not looked at, but a bad
    // option before them is reported first. The text goes to Out, not Err, and is flushed before
    // the command ends.
    case 'h':
      Out << MergeUsageText();
      Out.flush();
      return ParseResult::Exit;
    case OptVersion:
      Out << "breakout " << BREAKOUT_VERSION << "\n";
      Out.flush();
      return ParseResult::Exit;
    case OptReports:
      if (!*optarg)
        return Usage("merge: --reports must not be empty");
      // Kept in the order given, because the folders are matched with the states by position. The
      // counts can be compared only after the loop, when the states are known.
      Cfg.ShardReports.push_back(optarg);
      break;
    case OptShard:
      return Usage("merge: --shard is an option of a shard's run; the merge takes each "
                   "shard's report folder with --reports");
    // These are valid rows of the shared table, so getopt_long returns them without complaint.
    // Without the cases they would fall to the default and be called unknown.
    case OptNoQuery:
    case OptReread:
    case OptWarnings:
    case 'j':
    case OptLogFormat:
    case OptVHostPrefix:
    case OptSince:
    case OptUntil:
    case OptExcludeHost:
    case OptExcludeUrl:
    case OptOnlyStatus:
    case OptExcludeCrawlers:
    case OptAnonymizeIp:
      return Usage("merge: " + LongName(C) +
                   " is an option of reading logs; give it to the runs that made the states");
    default:
      return Usage(GetoptError(C, Argc, Argv));
    }
  }
  // GNU getopt_long moves the operands behind the options as it goes, keeping their order, so
  // options may also follow the state files. From optind on only operands are left, and their
  // order is the order of the merge.
  for (int I = optind; I < Argc; ++I) {
    if (!*Argv[I])
      return Usage("merge: an empty state file name was given");
    Cfg.Inputs.push_back(Argv[I]);
  }
  if (Cfg.Inputs.empty())
    return Usage("merge: name one or more state files to merge");
  // StatePath can be empty only when --state was not given, as ReadName refuses an empty name.
  // Together with WriteReports it shows whether the merge has any output at all.
  if (Cfg.StatePath.empty() && !Cfg.WriteReports)
    return Usage("merge: say where the merge goes: --state OUT, -o DIR, or both");
  if (!Cfg.ShardReports.empty()) {
    // Each folder belongs to the state in the same place, so a count that differs leaves the pairs
    // undefined. Two folders and three states give "merge: 2 --reports for 3 states: give one
    // --reports per STATE, in the same order".
    if (Cfg.ShardReports.size() != Cfg.Inputs.size())
      return Usage("merge: " + std::to_string(Cfg.ShardReports.size()) + " --reports for " +
                   std::to_string(Cfg.Inputs.size()) +
                   (Cfg.Inputs.size() == 1 ? " state" : " states") +
                   ": give one --reports per STATE, in the same order");
    if (!Cfg.WriteReports)
      return Usage("merge: --reports needs -o DIR, the report folder of the whole");
    // ">= 0" also catches an explicit "--max-detail-bytes 0", while "--detail-clients 0" passes
    // because 0 there equals not given.
    if (Cfg.MaxDetailBytes >= 0 || Cfg.DetailClients)
      return Usage("merge: with --reports the shards' runs drew the detailed reports: give "
                   "--max-detail-bytes and --detail-clients to them");
  }
  // Unlike a run, a merge does not refuse --keep without --period, nor does it derive the update
  // frequency from the period here: without --period the period is that of the states, and these
  // have not been read yet.
  return ParseResult::Run;
}

} // namespace

// Fills Cfg from the arguments and says how to go on: Run with a complete Config, Exit after help
// or version, Usage after a message on Err. The first error ends the parse, so Cfg is only meant
// to be used after Run. The caller says whether standard input is a terminal, so the parse itself
// does not ask the system.
ParseResult ParseOptions(int Argc, char **Argv, Config &Cfg, std::ostream &Out,
                         std::ostream &Err, bool StdinIsTerminal) {
  // Starts from the defaults, so nothing of an earlier parse remains. It also wipes what
  // ReadEnvironment has set, which is why that one has to be called after this function.
  Cfg = Config();
  // Only the first argument can name the command. In "breakout -q merge" the word is a log's name,
  // and a log called merge can be given first as "./merge".
  if (Argc >= 2 && std::strcmp(Argv[1], "merge") == 0)
    return ParseMergeOptions(Argc - 1, Argv + 1, Cfg, Out, Err);
  optind = 0; // a full restart of getopt's scan
  opterr = 0;
  std::string Why;
  for (int C; (C = getopt_long(Argc, Argv, ShortOptions, LongOptions, nullptr)) != -1;) {
    bool Ok = true;
    // The switch runs only for options that ReadSharedOption does not know. A bad argument to a
    // shared option skips it and is caught by the check of Ok below.
    if (!ReadSharedOption(C, optarg, Cfg, Ok, Why))
      switch (C) {
      case OptNoQuery:
        Cfg.NoQuery = true;
        break;
      case OptReread:
        Cfg.Reread = true;
        break;
      case OptWarnings:
        Ok = ReadCappedCount(optarg, "--warnings", Cfg.Warnings, Why);
        break;
      case 'j':
        Ok = ReadJobs(optarg, Cfg, Why);
        break;
      case OptShard:
        Ok = ReadCount(optarg, "--shard", Cfg.Shard, Why);
        // ReadCount lets 0 and very large numbers through, so the range is checked here. The
        // message is replaced as well, to name the limits.
        if (Ok && (Cfg.Shard == 0 || Cfg.Shard > 1000000))
          Ok = false, Why = "--shard needs a whole number from 1 to 1000000, not '" +
                            std::string(optarg) + "'";
        break;
      // The counterpart of --shard in a merge: the shared table knows the option, so it is refused
      // with a pointer to the command that takes it.
      case OptReports:
        Ok = false;
        Why = "--reports is an option of 'breakout merge' (the reduce over shards)";
        break;
      case OptLogFormat:
      case OptVHostPrefix:
      case OptSince:
      case OptUntil:
      case OptExcludeHost:
      case OptExcludeUrl:
      case OptOnlyStatus:
      case OptExcludeCrawlers:
      case OptAnonymizeIp:
        // optarg is null for the flags among these; ReadReadingOption uses it only in the cases
        // whose table row requires an argument.
        Ok = ReadReadingOption(C, optarg, Cfg, Why);
        break;
      case 'h':
        Out << UsageText();
        Out.flush();
        return ParseResult::Exit;
      case OptVersion:
        Out << "breakout " << BREAKOUT_VERSION << "\n";
        Out.flush();
        return ParseResult::Exit;
      default:
        Ok = false;
        Why = GetoptError(C, Argc, Argv);
      }
    if (!Ok)
      return UsageError(Err, Why), ParseResult::Usage;
  }
  // Must wait for the end of the loop, since --until may stand before --since and each is read
  // without regard to the other.
  if (Cfg.Filter.EmptyDateRange())
    return UsageError(Err, "--since is later than --until: no access can be in between"),
           ParseResult::Usage;
  // A note, not an error: the run goes on. It is printed with -q too, as Quiet is not asked here.
  if (Cfg.Format && !Cfg.Format->UnknownNote().empty())
    Err << "breakout: note: --log-format: " << Cfg.Format->UnknownNote() << "\n";
  for (int I = optind; I < Argc; ++I) {
    if (!*Argv[I])
      return UsageError(Err, "an empty log name was given"), ParseResult::Usage;
    Cfg.Inputs.push_back(Argv[I]);
  }
  // With no operand standard input is read under the name "-". On a terminal that would just wait
  // for typing, so it is refused; an explicit "-" is an operand and is therefore accepted there as
  // well.
  if (Cfg.Inputs.empty()) {
    if (StdinIsTerminal)
      return UsageError(Err, "no log to read: name one or more LOG files, or pipe a log in"),
             ParseResult::Usage;
    Cfg.Inputs.push_back("-");
  }
  // Catches an explicit "--period all" as well as a missing --period. It stands after the loop so
  // that --keep may come before --period.
  if (Cfg.Keep && Cfg.Period == PeriodKind::All)
    return UsageError(Err, "--keep needs --period: with all there is one period"),
           ParseResult::Usage;
  // Derived last, when the period is final. An explicit "--update-freq 0" stays 0 whatever the
  // period, thanks to the flag.
  if (!Cfg.UpdateFreqGiven)
    Cfg.UpdateFreq = PeriodUpdateFreq(Cfg.Period);
  return ParseResult::Run;
}

// Reads two switches from the environment into Cfg, on or off, replacing what was there. Call it
// after ParseOptions, whose reset would undo it.
void ReadEnvironment(Config &Cfg) {
  auto Set = [](const char *Name) {
    const char *V = std::getenv(Name);
    // An unset or empty variable and exactly "0" mean off. Any other text turns the switch on,
    // "no" and "00" included.
    return V && *V && std::strcmp(V, "0") != 0;
  };
  Cfg.StopAfterReading = Set("BREAKOUT_NO_REPORTS");
  Cfg.StageTimes = Set("BREAKOUT_STAGE_TIMES");
}

} // namespace breakout
