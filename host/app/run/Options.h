// Options: the breakout command line, read into one plain Config, and the usage text.
#ifndef BREAKOUT_APP_OPTIONS_H
#define BREAKOUT_APP_OPTIONS_H

#include "common/Config.h"

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace breakout {

/// The text that --help prints.
std::string UsageText();
/// The text that "breakout merge --help" prints.
std::string MergeUsageText();

/// Writes the one kind of usage message ("breakout: MESSAGE" and a hint to --help, to "breakout
/// merge --help" when \p Merge) to \p Err and returns ExitUsage.
int UsageError(std::ostream &Err, const std::string &Message, bool Merge = false);

/// Reads the options and log names of \p Argv into \p Cfg (from a fresh Config). With no log
/// named, standard input is read when \p StdinIsTerminal is false, and it is a usage error
/// otherwise. --help and --version write to \p Out, usage errors to \p Err.
/// With "merge" as the first argument it reads the merge command instead: Cfg.Merge is set,
/// Inputs are the state files named (at least one), and --state OUT, -o DIR or both must be
/// given; the run's options that are about reading logs (--log-format, the filters, --reread,
/// --no-query, --vhost-prefix) are usage errors there.
ParseResult ParseOptions(int Argc, char **Argv, Config &Cfg, std::ostream &Out,
                         std::ostream &Err, bool StdinIsTerminal);

/// Fills the members of \p Cfg that come from the environment (getenv).
void ReadEnvironment(Config &Cfg);

} // namespace breakout

#endif
