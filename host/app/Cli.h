// Cli: the breakout command: its options and the run that feeds every log line to every page.
#ifndef BREAKOUT_APP_CLI_H
#define BREAKOUT_APP_CLI_H

#include "AccessFields.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

class AccessFormatPlugin;

namespace breakout {

struct ParsedLine;
class TextPool;

/// One --set: "[PAGE.]KEY=VALUE". Page is empty when the setting goes to every page.
struct PageSetting {
  std::string Page;
  std::string Key;
  std::string Value;
  std::string Given; ///< The argument as given, for messages.
};

/// The command line, as ParseOptions understood it.
struct Options {
  std::string OutDir = "report";
  std::vector<PageSetting> Settings; ///< In the order given.
  std::string StatePath;             ///< Empty: no state file.
  std::vector<std::string> Pages;    ///< Empty: every page.
  int UpdateFreq = 0;
  bool NoQuery = false;
  std::string ModulePath; ///< Empty: the default module.
  bool Quiet = false;
  std::vector<std::string> Inputs; ///< "-" is standard input.
};

/// The text that --help prints.
std::string UsageText();

/// Reads the options and log names of \p Argv into \p Opt. Returns -1 when the run should go
/// ahead; otherwise the exit status: 0 after --help or --version (written to \p Out), 2 after a
/// usage error (a message and a hint to --help written to \p Err). With no log named, standard
/// input is read when \p StdinIsTerminal is false, and it is a usage error otherwise.
int ParseOptions(int Argc, char **Argv, Options &Opt, std::ostream &Out, std::ostream &Err,
                 bool StdinIsTerminal);

/// Fills the access record \p A from one parsed line: texts through \p Pool (so equal texts
/// share one chunk), the URL cut at its first "?" when \p NoQuery, the domain from the host, the
/// date, and the bytes clamped to the int range. Allocates nothing when every text is pooled.
/// The same as PrepareAccess and then FillAccess of the prepared fields (AccessFields.h).
void FillAccess(const ParsedLine &P, bool NoQuery, TextPool &Pool, AccessFormatPlugin &A);

/// The whole command: options, module, pages, state, logs, reports. Returns the exit status:
/// 0 done (bad lines only skipped), 1 an input, the state file, the module or a report could not
/// be read, loaded or written, 2 bad usage.
int RunBreakout(int Argc, char **Argv);

} // namespace breakout

#endif
