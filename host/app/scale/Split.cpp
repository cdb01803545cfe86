// Split: the options of `breakout split`, the pieces written under temporary names, and the loop
// that sends every line to the piece of its client.
#include "scale/Split.h"

#include "common/AtomicFile.h"
#include "pages/ClientShard.h"
#include "common/Console.h"
#include "read/LineReader.h"
#include "read/LogFormat.h"
#include "read/LogPipeline.h"
#include "pages/ReadLogs.h"
#include "common/Signals.h"
#include "state/TempName.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {

namespace {

const char *const SplitHelpHint = "Try 'breakout split --help' for more information.\n";

enum SplitOption { OptByClient = 1400, OptPrefix, OptSplitLogFormat, OptSplitAnonymize };

const char *const SplitShortOptions = ":qh";
const struct option SplitLongOptions[] = {
    {"by-client", required_argument, nullptr, OptByClient},
    {"prefix", required_argument, nullptr, OptPrefix},
    {"log-format", required_argument, nullptr, OptSplitLogFormat},
    // Known only to be refused by name: the pieces hold the lines as logged.
    {"anonymize-ip", no_argument, nullptr, OptSplitAnonymize},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0}};

ParseResult SplitUsage(std::ostream &Err, const std::string &Message) {
  Err << "breakout split: " << Message << "\n" << SplitHelpHint;
  return ParseResult::Usage;
}

/// The option getopt_long just complained about, as written.
std::string Offending(int Argc, char **Argv, int Short) {
  const int I = optind - 1;
  if (I >= 1 && I < Argc && Argv[I] && std::strncmp(Argv[I], "--", 2) == 0) {
    const std::string Arg = Argv[I];
    return Arg.substr(0, Arg.find('='));
  }
  if (Short > 0 && Short < 128)
    return std::string("-") + char(Short);
  return I >= 1 && I < Argc && Argv[I] ? Argv[I] : "?";
}

} // namespace

std::string SplitUsageText() {
  return "Usage: breakout split --by-client N [--prefix PREFIX] [--log-format FORMAT] [LOG...]\n"
         "Cuts access logs into N pieces by client, for runs on several machines whose states\n"
         "'breakout merge' joins: every line of a client goes to one piece (the same piece for\n"
         "the same client and N in every split), and each piece keeps its lines in log order.\n"
         "\n"
         "LOG is read as a run reads it: in the order given, plain or compressed (gzip, bzip2,\n"
         "xz, zstd: what a file holds decides, never its name). \"-\" is standard input, which is\n"
         "also read when no LOG is named and standard input is not a terminal.\n"
         "\n"
         "Options:\n"
         "      --by-client N       the number of pieces, 1 to " +
         std::to_string(SplitConfig::MaxPieces) +
         " (needed)\n"
         "      --prefix PREFIX     write the pieces PREFIX-1.log ... PREFIX-N.log (default:\n"
         "                          " +
         SplitConfig::DefaultPrefix +
         ", so shard-1.log ... shard-N.log in the working folder); PREFIX\n"
         "                          may start with a folder, which must exist\n"
         "      --log-format FORMAT the format of the lines, as for a run: common, combined\n"
         "                          (the default), vhost_combined, or the server's own Apache\n"
         "                          LogFormat or nginx log_format string\n"
         "  -q, --quiet             no progress line and no summary on standard error\n"
         "  -h, --help              show this help and exit\n"
         "\n"
         "Every line goes to its piece byte for byte with its own line end (a last line without\n"
         "one gets \"\\n\"). A line that cannot be read as an access has no client: it goes with\n"
         "the access before it in the logs (lines before the first access go with the first\n"
         "access), and a run over that piece reports it as a run over the log would. The pieces\n"
         "are written under temporary names and renamed into place once all are complete; after\n"
         "an error none is touched. A file in which no line can be read is an error, as for a\n"
         "run.\n"
         "\n"
         "Exit status: 0 when the pieces were written; 1 when an input cannot be read (also a\n"
         "file in which no line can be read) or a piece cannot be written; 2 for bad usage;\n"
         "130, 143 or 129 when SIGINT, SIGTERM or SIGHUP stopped it (no piece is then touched).\n"
         "\n"
         "Examples:\n"
         "  breakout split --by-client 4 access.log.1.gz access.log\n"
         "      shard-1.log ... shard-4.log in the working folder, for four runs\n"
         "  breakout split --by-client 8 --prefix pieces/web1 --log-format vhost_combined \\\n"
         "           other_vhosts_access.log\n"
         "      pieces/web1-1.log ... pieces/web1-8.log; every server split with the same N\n"
         "      sends a client's lines to the same piece number\n"
         "  tools/shard-run.sh in the source tree runs the whole chain: split, a run per piece\n"
         "  (on this machine or on others through GNU parallel), merge.\n"
         "\n"
         "See breakout(1) (man breakout) for splitting and scaling out, with examples.\n";
}

ParseResult ParseSplitOptions(int Argc, char **Argv, SplitConfig &Cfg, std::ostream &Out,
                              std::ostream &Err, bool StdinIsTerminal) {
  Cfg = SplitConfig();
  optind = 0; // a full restart of getopt's scan
  opterr = 0;
  bool HavePieces = false;
  for (int C; (C = getopt_long(Argc, Argv, SplitShortOptions, SplitLongOptions, nullptr)) != -1;) {
    switch (C) {
    case OptByClient: {
      errno = 0;
      char *End = nullptr;
      const unsigned long long V = std::strtoull(optarg, &End, 10);
      if (!*optarg || *optarg == '-' || *optarg == '+' || *End || errno == ERANGE || V < 1 ||
          V > SplitConfig::MaxPieces)
        return SplitUsage(Err, "--by-client needs a whole number from 1 to " +
                                   std::to_string(SplitConfig::MaxPieces) + ", not '" + optarg +
                                   "'");
      Cfg.Pieces = unsigned(V);
      HavePieces = true;
      break;
    }
    case OptPrefix: {
      const std::string Prefix = optarg;
      if (Prefix.empty() || Prefix.back() == '/')
        return SplitUsage(Err, "--prefix needs a name to put before -1.log, not '" + Prefix + "'");
      Cfg.Prefix = Prefix;
      break;
    }
    case OptSplitLogFormat: {
      auto Format = std::make_shared<LogFormat>();
      std::string Error;
      if (!LogFormat::Compile(optarg, *Format, Error))
        return SplitUsage(Err, "--log-format: " + Error);
      // A W3C file names its columns in header lines, which one piece alone would keep.
      if (Format->IsAuto() || Format->ReadsHeaders())
        return SplitUsage(Err, "--log-format " + Format->Name() +
                                   ": split needs the format itself (not auto, nor a log that "
                                   "names its fields in #Fields lines)");
      if (!Format->UnknownNote().empty())
        Err << "breakout split: note: --log-format: " << Format->UnknownNote() << "\n";
      Cfg.Format = std::move(Format);
      break;
    }
    case OptSplitAnonymize:
      return SplitUsage(Err, "--anonymize-ip is an option of the runs over the pieces, which "
                             "hold the lines as logged; give it to them");
    case 'q':
      Cfg.Quiet = true;
      break;
    case 'h':
      Out << SplitUsageText();
      Out.flush();
      return ParseResult::Exit;
    case ':':
      return SplitUsage(Err, "option '" + Offending(Argc, Argv, optopt) + "' needs an argument");
    default: {
      const std::string Name = Offending(Argc, Argv, optopt);
      return SplitUsage(Err, optopt && Name.rfind("--", 0) == 0
                                 ? "option '" + Name + "' takes no argument"
                                 : "unknown option '" + Name + "'");
    }
    }
  }
  if (!HavePieces)
    return SplitUsage(Err, "--by-client N is needed: the number of pieces");
  for (int I = optind; I < Argc; ++I) {
    if (!*Argv[I])
      return SplitUsage(Err, "an empty log name was given");
    Cfg.Inputs.push_back(Argv[I]);
  }
  if (Cfg.Inputs.empty()) {
    if (StdinIsTerminal)
      return SplitUsage(Err, "no log to read: name one or more LOG files, or pipe a log in");
    Cfg.Inputs.push_back("-");
  }
  return ParseResult::Run;
}

std::string PieceName(const std::string &Prefix, unsigned K) {
  return Prefix + "-" + std::to_string(K) + ".log";
}

namespace {

std::string BaseName(const std::string &Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? Path : Path.substr(Slash + 1);
}

std::string ShownName(const std::string &Input) { return Input == "-" ? "(stdin)" : Input; }

/// The reader's message \p Message with its name for the input (\p ReaderName, "standard input"
/// for "-") replaced by the one a run's messages use.
std::string Renamed(const std::string &ReaderName, const std::string &Input,
                    const std::string &Message) {
  const std::string Prefix = ReaderName + ": ";
  if (Message.compare(0, Prefix.size(), Prefix) == 0)
    return ShownName(Input) + ": " + Message.substr(Prefix.size());
  return Message;
}

/// Writes \p N bytes at \p P to \p Fd; 0, or the errno of the write that failed.
int WriteAll(int Fd, const char *P, size_t N) {
  while (N > 0) {
    const ssize_t W = ::write(Fd, P, std::min<size_t>(N, size_t(1) << 30));
    if (W < 0 && errno == EINTR)
      continue;
    if (W <= 0)
      return W < 0 ? errno : ENOSPC;
    P += W;
    N -= size_t(W);
  }
  return 0;
}

/// One piece: a new file under a temporary name beside its own (created afresh and flocked, as
/// every temporary file of the command is), written through a buffer, synced, and renamed into
/// place by Commit. Removed when destroyed without a commit.
class PieceFile {
public:
  explicit PieceFile(std::string Path) : Path(std::move(Path)) {}
  ~PieceFile() { Discard(); }
  PieceFile(const PieceFile &) = delete;
  PieceFile &operator=(const PieceFile &) = delete;

  /// Creates the temporary file; \p BufferBytes are gathered before each write.
  bool Create(size_t BufferBytes, std::string &Error) {
    Fd = CreateTemporaryFile(FolderOf(Path), BaseName(Path), Temp, Error);
    if (Fd < 0)
      return false;
    RegisterTemporary(Temp);
    Capacity = BufferBytes;
    Buf.reserve(Capacity);
    return true;
  }

  /// Appends bytes. A failure is kept and said by Error().
  void Put(std::string_view Bytes) {
    if (Errno)
      return;
    Written += Bytes.size();
    if (Buf.size() + Bytes.size() <= Capacity) {
      Buf.append(Bytes.data(), Bytes.size());
      return;
    }
    if (!Flush())
      return;
    if (Bytes.size() >= Capacity)
      Errno = WriteAll(Fd, Bytes.data(), Bytes.size());
    else
      Buf.append(Bytes.data(), Bytes.size());
  }

  bool Failed() const { return Errno != 0; }
  /// Why the piece could not be written.
  std::string Error() const {
    return Path + ": cannot write the temporary file " + Temp + ": " + std::strerror(Errno);
  }
  uint64_t Bytes() const { return Written; }
  const std::string &Name() const { return Path; }

  /// Writes what is buffered and syncs the file to the disk; the file stays open (and flocked)
  /// until the rename.
  bool Finish(std::string &Message) {
    if (!Flush() || Failed())
      return Message = Error(), false;
    if (::fsync(Fd) != 0)
      return Message = Path + ": cannot flush the temporary file " + Temp + " to disk: " +
                       std::strerror(errno),
             false;
    return true;
  }

  /// Renames the finished file over its name.
  bool Commit(std::string &Message) {
    if (::rename(Temp.c_str(), Path.c_str()) != 0)
      return Message = Path + ": cannot rename " + Temp + " over it: " + std::strerror(errno),
             false;
    UnregisterTemporary(Temp);
    Temp.clear();
    Close();
    return true;
  }

  /// Removes the temporary file, if it is still there.
  void Discard() {
    if (!Temp.empty()) {
      ::unlink(Temp.c_str());
      UnregisterTemporary(Temp);
      Temp.clear();
    }
    Close();
  }

private:
  bool Flush() {
    if (Errno)
      return false;
    if (!Buf.empty())
      Errno = WriteAll(Fd, Buf.data(), Buf.size());
    Buf.clear();
    return Errno == 0;
  }
  void Close() {
    if (Fd >= 0)
      ::close(Fd);
    Fd = -1;
  }

  std::string Path, Temp;
  int Fd = -1;
  std::string Buf;
  size_t Capacity = 0;
  uint64_t Written = 0;
  int Errno = 0;
};

/// The lines before the first access: their piece is known only once an access comes. Held in
/// memory up to a bound, beyond it in an unlinked temporary file beside the pieces.
class HeldLines {
public:
  /// The bytes held in memory before the rest goes to a file.
  static constexpr size_t MemoryBytes = size_t(16) << 20;

  explicit HeldLines(std::string Folder) : Folder(std::move(Folder)) {}
  ~HeldLines() { Close(); }
  HeldLines(const HeldLines &) = delete;
  HeldLines &operator=(const HeldLines &) = delete;

  bool Empty() const { return Held == 0; }
  long long Lines() const { return LineCount; }
  void CountLine() { ++LineCount; }

  /// Holds \p Bytes; false, with \p Error, when the file they spill to cannot be written.
  bool Put(std::string_view Bytes, std::string &Error) {
    Held += Bytes.size();
    Mem.append(Bytes.data(), Bytes.size());
    if (Mem.size() <= MemoryBytes)
      return true;
    if (WriteFd < 0 && !Spill(Error))
      return false;
    return WriteOut(Error);
  }

  /// Appends every byte held to \p To, in order, and holds nothing from then on.
  bool MoveTo(PieceFile &To, std::string &Error) {
    if (WriteFd >= 0) {
      if (!WriteOut(Error))
        return false;
      std::string Chunk(size_t(1) << 20, '\0');
      for (;;) {
        const ssize_t R = ::read(ReadFd, &Chunk[0], Chunk.size());
        if (R < 0 && errno == EINTR)
          continue;
        if (R < 0)
          return Error = Where + ": cannot read the lines held there back: " +
                         std::strerror(errno),
                 false;
        if (R == 0)
          break;
        To.Put(std::string_view(Chunk.data(), size_t(R)));
      }
    } else {
      To.Put(Mem);
    }
    std::string().swap(Mem);
    Held = 0;
    LineCount = 0;
    Close();
    return true;
  }

private:
  bool Spill(std::string &Error) {
    std::string Temp;
    WriteFd = CreateTemporaryFile(Folder, "held-lines", Temp, Error);
    if (WriteFd < 0)
      return false;
    Where = Temp;
    ReadFd = ::open(Temp.c_str(), O_RDONLY | O_CLOEXEC);
    const int Err = errno;
    // Unlinked at once: nothing is left behind, however the split ends.
    ::unlink(Temp.c_str());
    if (ReadFd < 0)
      return Error = Temp + ": cannot open the lines held there: " + std::strerror(Err), false;
    return true;
  }
  bool WriteOut(std::string &Error) {
    if (int Err = WriteAll(WriteFd, Mem.data(), Mem.size()))
      return Error = Where + ": cannot hold the lines before the first access there: " +
                     std::strerror(Err),
             false;
    Mem.clear();
    return true;
  }
  void Close() {
    if (WriteFd >= 0)
      ::close(WriteFd);
    if (ReadFd >= 0)
      ::close(ReadFd);
    WriteFd = ReadFd = -1;
  }

  std::string Folder, Where;
  std::string Mem;
  uint64_t Held = 0;
  long long LineCount = 0;
  int WriteFd = -1, ReadFd = -1;
};

/// False, with \p Error, when a piece would replace one of the inputs (the same file).
bool NoPieceIsAnInput(const std::vector<std::string> &Pieces,
                      const std::vector<std::string> &Inputs, std::string &Error) {
  for (const std::string &Piece : Pieces) {
    struct stat P;
    if (::stat(Piece.c_str(), &P) != 0)
      continue;
    for (const std::string &Input : Inputs) {
      struct stat I;
      if (Input != "-" && ::stat(Input.c_str(), &I) == 0 && I.st_dev == P.st_dev &&
          I.st_ino == P.st_ino)
        return Error = Piece + ": this piece would replace the input " + Input +
                       " (choose another --prefix)",
               false;
    }
  }
  return true;
}

} // namespace

bool SplitLogs(const SplitConfig &Cfg, Console &Con, SplitSummary &Summary, std::string &Error) {
  Summary = SplitSummary();
  const unsigned N = Cfg.Pieces;
  Summary.PieceLines.assign(N, 0);
  auto Stopped = [&Error] { return Error = "stopped by " + SignalName(StopSignal()), false; };
  uint64_t Total = 0;
  if (!CheckInputs(Cfg.Inputs, Total, Error))
    return false;
  std::vector<std::string> Names;
  for (unsigned K = 1; K <= N; ++K)
    Names.push_back(PieceName(Cfg.Prefix, K));
  if (!NoPieceIsAnInput(Names, Cfg.Inputs, Error))
    return false;

  // Every piece is open until the end; the buffers share about 64 MiB.
  const size_t BufferBytes =
      std::min(size_t(1) << 20, std::max(size_t(64) << 10, (size_t(64) << 20) / N));
  std::vector<std::unique_ptr<PieceFile>> Pieces;
  for (const std::string &Name : Names) {
    Pieces.emplace_back(new PieceFile(Name));
    if (!Pieces.back()->Create(BufferBytes, Error))
      return false;
  }
  HeldLines Held(FolderOf(Names[0]));

  // The lines are read and parsed as a run reads them; only the client of each is used.
  const std::string TooLongReason =
      "line longer than " + std::to_string(LineReader::MaxLineBytes) + " bytes";
  FormatParser Parser(Cfg.Format);
  ParsedLine Fields;
  std::string Reason;
  LineReader Reader;
  int Last = -1; // the piece of the last access line, -1 before the first
  uint64_t BytesBefore = 0;
  Con.BeginReading(Total);
  for (const std::string &Input : Cfg.Inputs) {
    if (StopRequested())
      return Stopped();
    if (!Reader.Open(Input, Error))
      return Error = Renamed(Reader.Name(), Input, Error) + " (no piece written)", false;
    InputCounts Counts;
    std::string_view Line, Rest;
    while (Reader.Next(Line)) {
      ++Counts.Lines;
      if ((++Summary.Lines & 4095) == 0) {
        if (StopRequested())
          return Stopped();
        Con.Tick(BytesBefore + Reader.BytesRead(), Summary.Lines);
      }
      const bool TooLong = Reader.LineTooLong();
      if (!TooLong && Parser.Parse(Line, Fields, Reason)) {
        const unsigned K = ShardOfKey(Fields.Host, N);
        if (Last < 0 && !Held.Empty()) {
          Summary.PieceLines[K] += Held.Lines();
          if (!Held.MoveTo(*Pieces[K], Error))
            return false;
        }
        Last = int(K);
      } else {
        if (Counts.Bad++ == 0) {
          Counts.FirstBadLine = Reader.LineNumber();
          Counts.FirstBadReason = TooLong ? TooLongReason : Reason;
        }
        ++Summary.Bad;
      }
      // Into the piece of the last access, or held until the first access says its piece.
      auto Put = [&](std::string_view Bytes) {
        if (Last >= 0)
          return Pieces[size_t(Last)]->Put(Bytes), true;
        return Held.Put(Bytes, Error);
      };
      bool Ok = Put(Line);
      while (Ok && TooLong && Reader.NextRest(Rest))
        Ok = Put(Rest);
      if (Reader.Failed())
        break;
      const std::string_view End = Reader.LineEndText();
      Ok = Ok && Put(End.empty() ? std::string_view("\n") : End);
      if (!Ok)
        return false;
      if (Last >= 0) {
        if (Pieces[size_t(Last)]->Failed())
          return Error = Pieces[size_t(Last)]->Error(), false;
        ++Summary.PieceLines[size_t(Last)];
      } else {
        Held.CountLine();
      }
    }
    if (Reader.Failed()) {
      Error = Renamed(Reader.Name(), Input, Reader.Error()) + " (after line " +
              std::to_string(Reader.LineNumber()) + "; no piece written)";
      return false;
    }
    const std::string Trailing = Reader.TrailingWarning();
    if (!Trailing.empty())
      Con.Say("breakout split: " + Renamed(Reader.Name(), Input, Trailing));
    // What a run says of the whole file, said here first: a file of another format would
    // otherwise go whole into one piece.
    if (Counts.NoneParsed())
      return Error = ShownName(Input) + ": no line parses; line " +
                     std::to_string(Counts.FirstBadLine) + ": " + Counts.FirstBadReason +
                     " (another log format? see --log-format; no piece written)",
             false;
    if (Counts.MostlyBad())
      Con.Say("breakout split: " + ShownName(Input) + ": " + std::to_string(Counts.Bad) + " of " +
              std::to_string(Counts.Lines) +
              " lines do not parse, more than half (another log format? see --log-format)");
    BytesBefore += Reader.BytesRead();
    Reader.Close();
  }
  if (!Held.Empty()) {
    // Only lines that do not parse, in inputs that were all empty but for them: there is no
    // such input (it fails above), but no line is ever dropped.
    Summary.PieceLines[0] += Held.Lines();
    if (!Held.MoveTo(*Pieces[0], Error))
      return false;
  }
  Con.Erase();

  // Every piece complete and on the disk, then each renamed into place.
  for (auto &P : Pieces)
    if (!P->Finish(Error))
      return false;
  if (StopRequested())
    return Stopped();
  for (size_t K = 0; K < Pieces.size(); ++K) {
    if (!Pieces[K]->Commit(Error)) {
      if (K > 0)
        Error += " (" + (K == 1 ? Names[0] : Names[0] + " to " + Names[K - 1]) +
                 " already replaced, the others as they were)";
      return false;
    }
    Summary.Bytes += Pieces[K]->Bytes();
  }
  bool Opened = false;
  const std::string Folder = FolderOf(Names[0]);
  if (int Err = SyncFolder(Folder, Opened))
    return Error = Names[0] + " ...: written, but flushing their folder " + Folder +
                   " failed: " + std::strerror(Err),
           false;
  return true;
}

int RunSplit(int Argc, char **Argv) {
  SplitConfig Cfg;
  switch (ParseSplitOptions(Argc, Argv, Cfg, std::cout, std::cerr, ::isatty(0) == 1)) {
  case ParseResult::Exit:
    return WroteStandardOutput() ? ExitDone : ExitFailure;
  case ParseResult::Usage:
    return ExitUsage;
  case ParseResult::Run:
    break;
  }
  Console Con(!Cfg.Quiet && ::isatty(2) == 1);
  SplitSummary Summary;
  std::string Error;
  if (!SplitLogs(Cfg, Con, Summary, Error)) {
    if (StopRequested()) {
      Con.Erase();
      SayDroppable("breakout split: stopped by " + SignalName(StopSignal()) +
                   "; no piece was written\n");
      return StopExitStatus(StopSignal());
    }
    Con.Say("breakout split: " + Error);
    return ExitFailure;
  }
  if (!Cfg.Quiet) {
    char Seconds[32];
    std::snprintf(Seconds, sizeof Seconds, "%.1f s", Con.Seconds());
    const std::string Pieces =
        Cfg.Pieces == 1 ? PieceName(Cfg.Prefix, 1)
                        : PieceName(Cfg.Prefix, 1) + " ... " + PieceName(Cfg.Prefix, Cfg.Pieces);
    std::string Line = "breakout split: " + std::to_string(Summary.Lines) + " lines into " +
                       std::to_string(Cfg.Pieces) + (Cfg.Pieces == 1 ? " piece " : " pieces ") +
                       Pieces;
    if (Summary.Bad)
      Line += " (" + std::to_string(Summary.Bad) + " that do not parse, each with the access " +
              "before it)";
    Con.Say(Line + ", " + Seconds);
  }
  return ExitDone;
}

} // namespace breakout
