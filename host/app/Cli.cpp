// Cli: option parsing, the page set-up, the read loop over the logs, the reports and the state
// file.
#include "Cli.h"

#include "LogParser.h"
#include "LogPipeline.h"
#include "ModuleLoader.h"
#include "ReportWriter.h"
#include "StateFile.h"
#include "TextPool.h"

#include "AccessFormatPlugin.h"
#include "PagePlugin.h"
#include "Plugin.h"
#include "Serialize.h"
#include "VarTable.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <getopt.h>
#include <iostream>
#include <memory>
#include <new>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace breakout {

namespace {

constexpr int ExitDone = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr long long BadLinesShown = 10;

const char *const HelpHint = "Try 'breakout --help' for more information.\n";

bool EqualsNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t I = 0; I < A.size(); ++I) {
    char X = A[I], Y = B[I];
    if (X >= 'A' && X <= 'Z')
      X = char(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z')
      Y = char(Y - 'A' + 'a');
    if (X != Y)
      return false;
  }
  return true;
}

int UsageError(std::ostream &Err, const std::string &Message) {
  Err << "breakout: " << Message << "\n" << HelpHint;
  return ExitUsage;
}

enum LongOnly { OptState = 1000, OptUpdateFreq, OptNoQuery, OptModule, OptVersion };

const struct option LongOptions[] = {{"out", required_argument, nullptr, 'o'},
                                     {"set", required_argument, nullptr, 's'},
                                     {"state", required_argument, nullptr, OptState},
                                     {"pages", required_argument, nullptr, 'p'},
                                     {"update-freq", required_argument, nullptr, OptUpdateFreq},
                                     {"no-query", no_argument, nullptr, OptNoQuery},
                                     {"module", required_argument, nullptr, OptModule},
                                     {"quiet", no_argument, nullptr, 'q'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, OptVersion},
                                     {nullptr, 0, nullptr, 0}};

/// The option that getopt_long just complained about, as the user wrote it: a long option from
/// the argument itself (less any "=VALUE"), a short one from optopt.
std::string OffendingOption(int Argc, char **Argv, int Short) {
  int I = optind - 1;
  if (I >= 1 && I < Argc && Argv[I] && std::strncmp(Argv[I], "--", 2) == 0) {
    std::string Arg = Argv[I];
    return Arg.substr(0, Arg.find('='));
  }
  if (Short > 0 && Short < 128)
    return std::string("-") + char(Short);
  return I >= 1 && I < Argc && Argv[I] ? Argv[I] : "?";
}

std::string ShownName(const std::string &Input) { return Input == "-" ? "(stdin)" : Input; }

/// The reader's message with its own name for standard input replaced by ours. \p ReaderName is
/// the name the reader gave the input.
std::string ReadError(const std::string &ReaderName, const std::string &Input,
                      const std::string &Error) {
  std::string Prefix = ReaderName + ": ";
  if (Error.compare(0, Prefix.size(), Prefix) == 0)
    return ShownName(Input) + ": " + Error.substr(Prefix.size());
  return Error;
}

// ---- Messages and progress on standard error ---------------------------------------------------

/// The progress line and every message on standard error. The progress line is drawn only on a
/// terminal (and not with --quiet); a message first erases it, so the two never mix.
class Console {
public:
  explicit Console(bool ShowProgress)
      : ShowProgress(ShowProgress), Start(std::chrono::steady_clock::now()), ReadStart(Start),
        LastDraw(Start) {}

  /// Reading begins: \p Total is the size of all inputs, 0 when it cannot be known.
  void BeginReading(uint64_t Total) {
    TotalBytes = Total;
    ReadStart = LastDraw = std::chrono::steady_clock::now();
  }

  /// Writes one line, at once (standard error is flushed).
  void Say(const std::string &Message) {
    Erase();
    std::string Line = Message + "\n";
    std::fwrite(Line.data(), 1, Line.size(), stderr);
    std::fflush(stderr);
  }

  /// Redraws the progress line when a quarter of a second has passed since the last time.
  void Tick(uint64_t BytesDone, long long Lines) {
    if (!ShowProgress)
      return;
    auto Now = std::chrono::steady_clock::now();
    if (Now - LastDraw < std::chrono::milliseconds(250))
      return;
    LastDraw = Now;
    double Secs = std::chrono::duration<double>(Now - ReadStart).count();
    char Text[200];
    double Mib = double(BytesDone) / (1024.0 * 1024.0);
    long long Rate = Secs > 0 ? (long long)(double(Lines) / Secs) : 0;
    if (TotalBytes)
      std::snprintf(Text, sizeof Text,
                    "breakout: %.1f of %.1f MiB (%d%%), %lld lines, %lld lines/s", Mib,
                    double(TotalBytes) / (1024.0 * 1024.0),
                    int(BytesDone >= TotalBytes ? 100 : BytesDone * 100 / TotalBytes), Lines, Rate);
    else
      std::snprintf(Text, sizeof Text, "breakout: %.1f MiB, %lld lines, %lld lines/s", Mib, Lines,
                    Rate);
    std::string Line = "\r";
    Line += Text;
    size_t Len = std::strlen(Text);
    if (Len < Shown)
      Line.append(Shown - Len, ' ');
    Shown = Len;
    std::fwrite(Line.data(), 1, Line.size(), stderr);
    std::fflush(stderr);
  }

  /// Removes the progress line, if one is shown.
  void Erase() {
    if (!Shown)
      return;
    std::string Line = "\r" + std::string(Shown, ' ') + "\r";
    std::fwrite(Line.data(), 1, Line.size(), stderr);
    Shown = 0;
  }

  /// Seconds since the command started.
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  }

private:
  bool ShowProgress;
  uint64_t TotalBytes = 0;
  std::chrono::steady_clock::time_point Start, ReadStart, LastDraw;
  size_t Shown = 0;
};

// ---- Pages -------------------------------------------------------------------------------------

/// One page that runs, with its settings table. The table's values are owned by the run.
struct RunningPage {
  PluginDesc *Desc = nullptr;
  std::unique_ptr<PagePlugin> Page;
  std::unique_ptr<VarTable> Settings;
  bool UnreadState = false; ///< It was handed a saved state that it could not read.
};

std::string PageNameList() {
  std::string L;
  for (int I = 0; I < PluginDesc::GetNumRegistered(); ++I) {
    PluginDesc *D = PluginDesc::GetRegistered(I);
    if (D->Type != Plugin::PAGE_PLUGIN)
      continue;
    if (!L.empty())
      L += ", ";
    L += D->Name;
  }
  return L;
}

PluginDesc *FindPage(std::string_view Name) {
  for (int I = 0; I < PluginDesc::GetNumRegistered(); ++I) {
    PluginDesc *D = PluginDesc::GetRegistered(I);
    if (D->Type == Plugin::PAGE_PLUGIN && EqualsNoCase(D->Name, Name))
      return D;
  }
  return nullptr;
}

// ---- Inputs and the state file -----------------------------------------------------------------

/// Checks that every named log can be opened before anything is read, and adds up the sizes
/// of the regular files (0 when a size cannot be known). Pipes and standard input are not opened
/// here, so nothing is taken from them.
bool CheckInputs(const std::vector<std::string> &Inputs, uint64_t &Total, std::string &Error) {
  Total = 0;
  bool Known = true;
  for (const std::string &In : Inputs) {
    if (In == "-") {
      Known = false;
      continue;
    }
    struct stat St;
    if (::stat(In.c_str(), &St) != 0) {
      Error = In + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(St.st_mode)) {
      Error = In + ": " + std::strerror(EISDIR);
      return false;
    }
    if (!S_ISREG(St.st_mode)) {
      Known = false;
      continue;
    }
    int Fd = ::open(In.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0) {
      Error = In + ": " + std::strerror(errno);
      return false;
    }
    ::close(Fd);
    Total += uint64_t(St.st_size);
  }
  if (!Known)
    Total = 0;
  return true;
}

/// Copies the file at \p Path to the first free "Path.unread-N" (N = 1, 2, ...), with the same
/// permission bits, and syncs it. \p Kept receives the copy's name.
bool CopyAside(const std::string &Path, std::string &Kept, std::string &Error) {
  int In = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat St;
  if (In < 0 || ::fstat(In, &St) != 0) {
    Error = Path + ": " + std::strerror(errno);
    if (In >= 0)
      ::close(In);
    return false;
  }
  for (int N = 1; N < 1000000; ++N) {
    std::string Dst = Path + ".unread-" + std::to_string(N);
    int Out = ::open(Dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, St.st_mode & 0777);
    if (Out < 0) {
      if (errno == EEXIST)
        continue;
      Error = Dst + ": " + std::strerror(errno);
      ::close(In);
      return false;
    }
    std::unique_ptr<char[]> Buf(new char[1 << 20]);
    int Err = 0;
    for (;;) {
      ssize_t R = ::read(In, Buf.get(), 1 << 20);
      if (R < 0 && errno == EINTR)
        continue;
      if (R < 0) {
        Err = errno;
        break;
      }
      if (R == 0)
        break;
      for (ssize_t Done = 0; Done < R && !Err;) {
        ssize_t W = ::write(Out, Buf.get() + Done, size_t(R - Done));
        if (W < 0 && errno == EINTR)
          continue;
        if (W <= 0)
          Err = W < 0 ? errno : ENOSPC;
        else
          Done += W;
      }
      if (Err)
        break;
    }
    if (!Err && ::fsync(Out) != 0 && errno != EINVAL)
      Err = errno;
    if (::close(Out) != 0 && !Err)
      Err = errno;
    ::close(In);
    if (Err) {
      ::unlink(Dst.c_str());
      Error = Dst + ": " + std::strerror(Err);
      return false;
    }
    Kept = Dst;
    return true;
  }
  ::close(In);
  Error = Path + ": no free name for a copy of the old state";
  return false;
}

} // namespace

// ---- Options -----------------------------------------------------------------------------------

std::string UsageText() {
  return "Usage: breakout [OPTIONS] [LOG...]\n"
         "Reads web server access logs in Common or Combined Log Format, shows every access to\n"
         "the report pages of the report module and writes their HTML reports.\n"
         "\n"
         "LOG is an access log, read in the order given. A name ending in \".gz\" is\n"
         "decompressed while it is read. \"-\" is standard input, which is also read when no LOG\n"
         "is named and standard input is not a terminal.\n"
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
         "                          it exists); afterwards save their state there\n"
         "  -p, --pages LIST        run only these pages (comma-separated, any letter case);\n"
         "                          default: every page of the module\n"
         "      --update-freq N     the update frequency given to the pages, part of the report\n"
         "                          file names (default: 0)\n"
         "      --no-query          drop \"?\" and what follows it from every URL\n"
         "      --module PATH       the report module to load (default: the one beside the\n"
         "                          program, else the installed one)\n"
         "  -q, --quiet             no progress line and no summary on standard error\n"
         "  -h, --help              show this help and exit\n"
         "      --version           show the version and exit\n"
         "\n"
         "The report folder gets index.html, one HTML file per page (named from the page's full\n"
         "name) and images/ with the tree pictures. Lines that cannot be read as an access are\n"
         "skipped; the first 10 are shown on standard error as FILE:LINE: reason.\n"
         "\n"
         "Exit status: 0 when the reports were written (also when bad lines were skipped);\n"
         "1 when an input cannot be read, the state file is damaged or not a state file, the\n"
         "module cannot be loaded or a file cannot be written; 2 for bad usage.\n";
}

int ParseOptions(int Argc, char **Argv, Options &Opt, std::ostream &Out, std::ostream &Err,
                 bool StdinIsTerminal) {
  Opt = Options();
  optind = 0; // a full restart of getopt's scan
  opterr = 0;
  for (;;) {
    int C = getopt_long(Argc, Argv, ":o:s:p:qh", LongOptions, nullptr);
    if (C == -1)
      break;
    switch (C) {
    case 'o':
      if (!*optarg)
        return UsageError(Err, "the report folder (--out) must not be empty");
      Opt.OutDir = optarg;
      break;
    case 's': {
      std::string Given = optarg;
      size_t Eq = Given.find('=');
      if (Eq == std::string::npos)
        return UsageError(Err, "a setting must be [PAGE.]KEY=VALUE: '" + Given + "'");
      std::string Left = Given.substr(0, Eq);
      PageSetting S;
      S.Given = Given;
      S.Value = Given.substr(Eq + 1);
      size_t Dot = Left.find('.');
      if (Dot != std::string::npos) {
        S.Page = Left.substr(0, Dot);
        S.Key = Left.substr(Dot + 1);
        if (S.Page.empty())
          return UsageError(Err, "a setting names an empty page: '" + Given + "'");
      } else {
        S.Key = Left;
      }
      if (S.Key.empty())
        return UsageError(Err, "a setting has no key: '" + Given + "'");
      Opt.Settings.push_back(S);
      break;
    }
    case OptState:
      if (!*optarg)
        return UsageError(Err, "the state file name (--state) must not be empty");
      Opt.StatePath = optarg;
      break;
    case 'p': {
      std::string List = optarg;
      size_t Begin = 0;
      for (;;) {
        size_t Comma = List.find(',', Begin);
        std::string Name =
            List.substr(Begin, Comma == std::string::npos ? std::string::npos : Comma - Begin);
        if (!Name.empty())
          Opt.Pages.push_back(Name);
        if (Comma == std::string::npos)
          break;
        Begin = Comma + 1;
      }
      if (Opt.Pages.empty())
        return UsageError(Err, "--pages names no page");
      break;
    }
    case OptUpdateFreq: {
      errno = 0;
      char *End = nullptr;
      long V = std::strtol(optarg, &End, 10);
      if (!*optarg || *End || errno == ERANGE || V < INT_MIN || V > INT_MAX)
        return UsageError(Err,
                          "--update-freq needs a whole number, not '" + std::string(optarg) + "'");
      Opt.UpdateFreq = int(V);
      break;
    }
    case OptNoQuery:
      Opt.NoQuery = true;
      break;
    case OptModule:
      if (!*optarg)
        return UsageError(Err, "the module path (--module) must not be empty");
      Opt.ModulePath = optarg;
      break;
    case 'q':
      Opt.Quiet = true;
      break;
    case 'h':
      Out << UsageText();
      Out.flush();
      return ExitDone;
    case OptVersion:
      Out << "breakout " << BREAKOUT_VERSION << "\n";
      Out.flush();
      return ExitDone;
    case ':':
      return UsageError(Err,
                        "option '" + OffendingOption(Argc, Argv, optopt) + "' needs an argument");
    default: {
      std::string Name = OffendingOption(Argc, Argv, optopt);
      if (optopt && Name.rfind("--", 0) == 0)
        return UsageError(Err, "option '" + Name + "' takes no argument");
      return UsageError(Err, "unknown option '" + Name + "'");
    }
    }
  }
  for (int I = optind; I < Argc; ++I) {
    if (!*Argv[I])
      return UsageError(Err, "an empty log name was given");
    Opt.Inputs.push_back(Argv[I]);
  }
  if (Opt.Inputs.empty()) {
    if (StdinIsTerminal)
      return UsageError(Err, "no log to read: name one or more LOG files, or pipe a log in");
    Opt.Inputs.push_back("-");
  }
  return -1;
}

// ---- The access record -------------------------------------------------------------------------

void FillAccess(const ParsedLine &P, bool NoQuery, TextPool &Pool, AccessFormatPlugin &A) {
  AccessFields F;
  PrepareAccess(P, NoQuery, F);
  FillAccess(F, Pool, A);
}

// ---- The run -----------------------------------------------------------------------------------

namespace {

/// The one-line summary on standard error, unless --quiet.
void SaySummary(Console &Con, const Options &Opt, const RunSummary &Summary) {
  if (Opt.Quiet)
    return;
  char Text[200];
  std::snprintf(Text, sizeof Text, "breakout: %lld lines, %lld accesses, %lld skipped, %.1f s",
                Summary.Lines, Summary.Accesses, Summary.Skipped, Con.Seconds());
  Con.Say(Text);
}

/// Keeps the pages of a finished run until the process ends instead of taking them apart: the
/// process exits right after, and giving back the records of millions of accesses one by one
/// would cost more than the rest of the run's ending. They stay reachable from here, so leak
/// checkers do not count them as lost.
void KeepUntilExit(std::vector<RunningPage> &Pages) {
  typedef std::vector<std::unique_ptr<PagePlugin>> PageList;
  static PageList *Kept = new PageList;
  for (RunningPage &P : Pages)
    Kept->push_back(std::move(P.Page));
}

int Run(int Argc, char **Argv) {
  Options Opt;
  int Parsed = ParseOptions(Argc, Argv, Opt, std::cout, std::cerr, ::isatty(0) == 1);
  if (Parsed >= 0)
    return Parsed;
  Console Con(!Opt.Quiet && ::isatty(2) == 1);

  // The module registers its pages while it loads.
  std::string ModulePath, Error;
  if (!ResolveModulePath(Opt.ModulePath, ModulePath, Error) || !LoadModule(ModulePath, Error)) {
    Con.Say("breakout: " + Error);
    return ExitFailure;
  }
  for (int I = 0; I < PluginDesc::GetNumRegistered(); ++I)
    PluginDesc::GetRegistered(I)->PluginSourceURL = String("images");
  if (PageNameList().empty()) {
    Con.Say("breakout: " + ModulePath + ": the module registered no report pages");
    return ExitFailure;
  }

  // Page names given by the user must be known.
  for (const std::string &Name : Opt.Pages)
    if (!FindPage(Name))
      return UsageError(std::cerr,
                        "unknown page '" + Name + "' in --pages; the pages are: " + PageNameList());
  for (const PageSetting &S : Opt.Settings)
    if (!S.Page.empty() && !FindPage(S.Page))
      return UsageError(std::cerr, "unknown page '" + S.Page + "' in --set " + S.Given +
                                       "; the pages are: " + PageNameList());

  // One instance per registered page, in registration order, each with its own settings.
  std::vector<std::unique_ptr<VTExp>> Values;
  for (const PageSetting &S : Opt.Settings)
    Values.emplace_back(new VTExp(String(S.Value.data(), int(S.Value.size()))));
  std::vector<RunningPage> Pages;
  for (int I = 0; I < PluginDesc::GetNumRegistered(); ++I) {
    PluginDesc *D = PluginDesc::GetRegistered(I);
    if (D->Type != Plugin::PAGE_PLUGIN || !D->CreateInstance)
      continue;
    if (!Opt.Pages.empty()) {
      bool Wanted = false;
      for (const std::string &Name : Opt.Pages)
        Wanted = Wanted || EqualsNoCase(Name, D->Name);
      if (!Wanted)
        continue;
    }
    RunningPage R;
    R.Desc = D;
    Plugin *Made = D->CreateInstance();
    R.Page.reset(dynamic_cast<PagePlugin *>(Made));
    if (!R.Page) {
      delete Made;
      Con.Say("breakout: " + ModulePath + ": the page " + D->Name + " could not be created");
      return ExitFailure;
    }
    R.Settings.reset(new VarTable(nullptr, 17));
    R.Settings->SetDefault(nullptr);
    for (size_t K = 0; K < Opt.Settings.size(); ++K) {
      const PageSetting &S = Opt.Settings[K];
      if (S.Page.empty() || EqualsNoCase(S.Page, D->Name))
        R.Settings->SetElementTo(CSString(String(S.Key.data(), int(S.Key.size()))),
                                 Values[K].get());
    }
    R.Page->UpdateFreq = Opt.UpdateFreq;
    R.Page->LoadSettings(R.Settings.get());
    Pages.push_back(std::move(R));
  }

  // Everything that can fail before the logs are read is checked first.
  uint64_t TotalBytes = 0;
  if (!CheckInputs(Opt.Inputs, TotalBytes, Error)) {
    Con.Say("breakout: " + Error);
    return ExitFailure;
  }

  // Saved state: each page gets its own record; the others are carried over untouched.
  std::vector<StateRecord> Carried;
  if (!Opt.StatePath.empty()) {
    std::vector<StateRecord> Old;
    StateLoad L = ReadStateFile(Opt.StatePath, Old, Error);
    if (L == StateLoad::Damaged) {
      Con.Say("breakout: " + Error + " (the file was left as it is)");
      return ExitFailure;
    }
    for (StateRecord &Rec : Old) {
      RunningPage *Owner = nullptr;
      for (RunningPage &P : Pages)
        if (Rec.Name == P.Desc->Name)
          Owner = &P;
      if (!Owner) {
        Carried.push_back(std::move(Rec));
        continue;
      }
      // A page that cannot read its blob says so on standard output (its version message) or
      // leaves the stream failed or unfinished; the message is caught on the way to tell.
      Serialize In(std::move(Rec.Blob));
      std::ostringstream Said;
      std::streambuf *Stdout = std::cout.rdbuf(Said.rdbuf());
      try {
        Owner->Page->LoadState(In);
      } catch (...) {
        std::cout.rdbuf(Stdout);
        throw;
      }
      std::cout.rdbuf(Stdout);
      std::cout << Said.str();
      if (!In.Good() || In.Remaining() != 0 || !Said.str().empty())
        Owner->UnreadState = true;
    }
  }

  // The report folder is made before reading, so that a folder that cannot be made costs no
  // read of the logs.
  ReportWriter Reports(Opt.OutDir);
  if (!Reports.Prepare(Error)) {
    Con.Say("breakout: " + Error);
    return ExitFailure;
  }

  // The logs, line by line.
  Con.BeginReading(TotalBytes);
  RunSummary Summary;
  // The lines are read and parsed ahead on other threads and come back in log order; only this
  // thread makes Strings and calls the pages.
  LogPipeline Lines(Opt.NoQuery);
  TextPool Pool;
  AccessFormatPlugin Access;
  long long FirstSec = 0, LastSec = 0;
  int FirstOff = 0, LastOff = 0;
  uint64_t BytesBefore = 0;
  const std::string TooLong = "line longer than " + std::to_string(Lines.MaxLine()) + " bytes";
  for (const std::string &Input : Opt.Inputs) {
    Summary.Inputs.push_back({Input, 0, 0});
    InputSummary &In = Summary.Inputs.back();
    if (!Lines.Open(Input, Error)) {
      Con.Say("breakout: " + ReadError(Lines.Name(), Input, Error));
      return ExitFailure;
    }
    const LogLine *Batch;
    size_t N;
    while (Lines.Next(Batch, N)) {
      for (const LogLine *Line = Batch; Line != Batch + N; ++Line) {
        // The pool's slots for a line a few ahead are asked for now.
        if (Line + 8 < Batch + N && Line[8].What == LogLine::Access)
          PrefetchAccess(Line[8].Fields, Pool);
        ++Summary.Lines;
        ++In.Lines;
        if (Line->What != LogLine::Access) {
          ++Summary.Skipped;
          ++In.Skipped;
          if (Summary.Skipped <= BadLinesShown)
            Con.Say(ShownName(Input) + ":" + std::to_string(Line->Number) + ": " +
                    (Line->What == LogLine::TooLong ? TooLong : *Line->Reason));
          continue;
        }
        const AccessFields &Fields = Line->Fields;
        FillAccess(Fields, Pool, Access);
        for (RunningPage &P : Pages) {
          P.Page->ProcessAccess(Access);
          if (P.Page->NumAccesses < INT_MAX)
            ++P.Page->NumAccesses;
        }
        if (Summary.Accesses == 0 || Fields.EpochSeconds < FirstSec) {
          FirstSec = Fields.EpochSeconds;
          FirstOff = Fields.OffsetMinutes;
        }
        if (Summary.Accesses == 0 || Fields.EpochSeconds > LastSec) {
          LastSec = Fields.EpochSeconds;
          LastOff = Fields.OffsetMinutes;
        }
        ++Summary.Accesses;
      }
      Con.Tick(BytesBefore + Lines.BytesRead(), Summary.Lines);
    }
    if (Lines.Failed()) {
      Con.Say("breakout: " + ReadError(Lines.Name(), Input, Lines.Error()) +
              " (no report and no state written)");
      return ExitFailure;
    }
    BytesBefore += Lines.BytesRead();
    Lines.Close();
  }
  Con.Erase();
  if (Summary.Skipped > BadLinesShown)
    Con.Say("breakout: " + std::to_string(Summary.Skipped) +
            " lines skipped in all; only the first " + std::to_string(BadLinesShown) +
            " are shown");
  if (Summary.Accesses) {
    Summary.HaveDates = true;
    std::ostringstream F, L;
    Date(FirstSec, FirstOff).print(F);
    Date(LastSec, LastOff).print(L);
    Summary.FirstDate = F.str();
    Summary.LastDate = L.str();
  }

  // A benchmarking aid: with BREAKOUT_NO_REPORTS set (and not "0") the run ends here, after
  // reading and counting (and loading the state): no report is written and no state saved.
  if (const char *NoReports = std::getenv("BREAKOUT_NO_REPORTS"))
    if (*NoReports && std::strcmp(NoReports, "0") != 0) {
      SaySummary(Con, Opt, Summary);
      KeepUntilExit(Pages);
      return ExitDone;
    }

  // The state, taken once the pages' reports are written, goes to its temporary file on another
  // thread while the reports reach the disk: this run's pages, then the records of pages that did
  // not run, as they were. It replaces the old file only once the reports are in place; on every
  // way out before that, the thread is waited for and its temporary file removed.
  std::vector<StateRecord> Records;
  std::string Unread, StageError;
  StagedStateFile Staged;
  bool StageOk = false;
  std::exception_ptr StageFailure;
  std::thread StateWriter;
  struct Joiner {
    std::thread &T;
    ~Joiner() {
      if (T.joinable())
        T.join();
    }
  } JoinStateWriter{StateWriter};

  // The reports: every file staged first, then all renamed into place.
  std::vector<std::string> FullNames, SafeNames;
  for (RunningPage &P : Pages) {
    String Full;
    P.Page->GetFullName(*P.Settings, Full, Opt.UpdateFreq);
    P.Page->FullName = Full;
    String Safe(Full);
    P.Page->ValidateName(Safe);
    FullNames.emplace_back(static_cast<const char *>(Full), size_t(Full.Length()));
    SafeNames.emplace_back(static_cast<const char *>(Safe), size_t(Safe.Length()));
  }
  std::vector<std::string> FileNames = PageFileNames(SafeNames);
  std::vector<PageLink> Links;
  if (!Reports.StageImages(Error)) {
    Con.Say("breakout: " + Error);
    return ExitFailure;
  }
  for (size_t I = 0; I < Pages.size(); ++I) {
    RunningPage &P = Pages[I];
    if (!Reports.StagePage(
            FileNames[I], FullNames[I],
            [&](std::ostream &O) { P.Page->OutputHTML(O, *P.Settings); }, Error)) {
      Con.Say("breakout: " + Error);
      return ExitFailure;
    }
    Links.push_back({FileNames[I], FullNames[I]});
  }

  // The state.
  if (!Opt.StatePath.empty()) {
    for (RunningPage &P : Pages) {
      Serialize Out;
      P.Page->SaveState(Out);
      Records.push_back({P.Desc->Name, Out.TakeBytes()});
      if (P.UnreadState)
        Unread += (Unread.empty() ? "" : ", ") + std::string(P.Desc->Name);
    }
    for (StateRecord &Rec : Carried)
      Records.push_back(std::move(Rec));
    StateWriter = std::thread([&] {
      try {
        StageOk = StageStateFile(Opt.StatePath, Records, Staged, StageError);
      } catch (...) {
        StageFailure = std::current_exception();
      }
    });
  }

  if (!Reports.StageIndex(Links, Summary, Error) || !Reports.Publish(Error)) {
    Con.Say("breakout: " + Error);
    return ExitFailure;
  }

  // The state, once the reports are in place.
  if (StateWriter.joinable()) {
    StateWriter.join();
    if (StageFailure)
      std::rethrow_exception(StageFailure);
    if (!Unread.empty()) {
      std::string Kept;
      if (!CopyAside(Opt.StatePath, Kept, Error)) {
        Con.Say("breakout: " + Error + "; the state file " + Opt.StatePath + " was left as it is");
        return ExitFailure;
      }
      Con.Say("breakout: " + Opt.StatePath + ": the saved state of " + Unread +
              " could not be read; the old file is kept as " + Kept);
    }
    if (!StageOk) {
      Con.Say("breakout: " + StageError);
      return ExitFailure;
    }
    if (!CommitStateFile(Staged, Error)) {
      Con.Say("breakout: " + Error);
      return ExitFailure;
    }
  }

  SaySummary(Con, Opt, Summary);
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
