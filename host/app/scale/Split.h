// Split: `breakout split`, which cuts logs into pieces by client, every line of a client in one
// piece, for runs that share the work between machines.
#ifndef BREAKOUT_APP_SPLIT_H
#define BREAKOUT_APP_SPLIT_H

#include "common/Config.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace breakout {

class Console;
class LogFormat;

/// What `breakout split` is told.
struct SplitConfig {
  /// The most pieces: every piece is a file open until the end.
  static constexpr unsigned MaxPieces = 4096;
  /// The prefix of the pieces' names when none is given.
  static constexpr const char *DefaultPrefix = "shard";

  /// --by-client N: the number of pieces, 1 to MaxPieces.
  unsigned Pieces = 0;
  /// --prefix PREFIX: the pieces are PREFIX-1.log ... PREFIX-N.log (PREFIX may name a folder,
  /// which must exist).
  std::string Prefix = DefaultPrefix;
  /// --log-format FORMAT: the format the lines are read by, as a run reads them. Null: the
  /// default.
  std::shared_ptr<const LogFormat> Format;
  /// -q, --quiet: no progress line and no summary.
  bool Quiet = false;
  /// LOG...: the logs in the order given; "-" is standard input. Never empty after parsing.
  std::vector<std::string> Inputs;
};

/// The text that `breakout split --help` prints.
std::string SplitUsageText();

/// Reads the options and log names of `breakout split` (\p Argv[0] is "split") into \p Cfg. With
/// no log named, standard input is read when \p StdinIsTerminal is false. --help writes to \p Out,
/// usage errors to \p Err.
ParseResult ParseSplitOptions(int Argc, char **Argv, SplitConfig &Cfg, std::ostream &Out,
                              std::ostream &Err, bool StdinIsTerminal);

/// The name of piece \p K (1 to N) for \p Prefix: "PREFIX-K.log".
std::string PieceName(const std::string &Prefix, unsigned K);

/// What a split did.
struct SplitSummary {
  long long Lines = 0;               ///< Lines read from every input.
  long long Bad = 0;                 ///< Of them, lines that do not parse (or are too long).
  std::vector<long long> PieceLines; ///< The lines of each piece, piece 1 first.
  uint64_t Bytes = 0;                ///< The bytes written into the pieces, line ends included.
};

/// Reads the logs of \p Cfg in order, as a run reads them (plain or compressed, by the log
/// format), and writes every line to piece ShardOfKey(client, N) + 1, byte for byte with its own
/// line end (a last line without one gets "\n"), in log order. A line that does not parse has no
/// client: it goes with the access line before it in the logs (lines before the first access go
/// with the first access), so it stays beside the lines it stood with and no piece is made of bad
/// lines alone; a run over the piece reports it as a run over the log would. A line longer than
/// the run's line limit is copied whole all the same, in bounded memory.
///
/// The pieces are written under temporary names beside their final ones, synced, and renamed into
/// place only once every input was read to its end and every piece is complete; on any failure
/// (an input that cannot be read or in which no line parses, as a run fails on it; a piece that
/// cannot be written; a stop signal) every temporary file is removed and no piece is touched.
/// Says on \p Con what a run would say of a whole input (bytes after compressed data, more than
/// half of the lines skipped). False, with \p Error naming the file (and the line), on failure.
bool SplitLogs(const SplitConfig &Cfg, Console &Con, SplitSummary &Summary, std::string &Error);

/// The whole `breakout split` command (\p Argv[0] is "split"); returns the exit status: 0 done,
/// 1 an input could not be read or a piece written, 2 bad usage, 128 + the signal that stopped it.
int RunSplit(int Argc, char **Argv);

} // namespace breakout

#endif
