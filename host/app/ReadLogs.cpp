// ReadLogs: checking the inputs, then the read loop that feeds every access to every page.
#include "ReadLogs.h"

#include "Console.h"
#include "FigureFeed.h"
#include "LogPipeline.h"
#include "Pages.h"
#include "ReportWriter.h"
#include "TextPool.h"

#include "AccessFormatPlugin.h"
#include "Date.h"
#include "PagePlugin.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {

namespace {

/// How many bad lines are said one by one; the rest are only counted.
constexpr long long BadLinesShown = 10;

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

/// The earliest and the latest access, with the UTC offsets they were logged with.
struct DateRange {
  long long FirstSec = 0, LastSec = 0;
  int FirstOff = 0, LastOff = 0;

  void Add(const AccessFields &F, bool IsFirst) {
    if (IsFirst || F.EpochSeconds < FirstSec) {
      FirstSec = F.EpochSeconds;
      FirstOff = F.OffsetMinutes;
    }
    if (IsFirst || F.EpochSeconds > LastSec) {
      LastSec = F.EpochSeconds;
      LastOff = F.OffsetMinutes;
    }
  }

  void Into(RunSummary &Summary) const {
    Summary.HaveDates = true;
    std::ostringstream F, L;
    Date(FirstSec, FirstOff).print(F);
    Date(LastSec, LastOff).print(L);
    Summary.FirstDate = F.str();
    Summary.LastDate = L.str();
  }
};

} // namespace

bool CheckInputs(const std::vector<std::string> &Inputs, uint64_t &Total, std::string &Error) {
  Total = 0;
  bool Known = true;
  for (const std::string &In : Inputs) {
    if (In == "-") {
      Known = false;
      continue;
    }
    struct stat St;
    if (::stat(In.c_str(), &St) != 0)
      return Error = In + ": " + std::strerror(errno), false;
    if (S_ISDIR(St.st_mode))
      return Error = In + ": " + std::strerror(EISDIR), false;
    if (!S_ISREG(St.st_mode)) {
      Known = false;
      continue;
    }
    int Fd = ::open(In.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
      return Error = In + ": " + std::strerror(errno), false;
    ::close(Fd);
    Total += uint64_t(St.st_size);
  }
  if (!Known)
    Total = 0;
  return true;
}

bool ReadLogs(const Config &Cfg, uint64_t TotalBytes, PageSet &Pages, Console &Con,
              RunSummary &Summary, HostFigures &Figures, std::string &Error) {
  Con.BeginReading(TotalBytes);
  // The lines are read and parsed ahead on other threads and come back in log order; only this
  // thread makes Strings and calls the pages.
  LogPipeline Lines(Cfg.NoQuery);
  FigureFeed Counted(Figures); // the host's own figures, on a thread of their own
  TextPool Pool;
  AccessFormatPlugin Access;
  DateRange Dates;
  uint64_t BytesBefore = 0;
  const std::string TooLong = "line longer than " + std::to_string(Lines.MaxLine()) + " bytes";
  for (const std::string &Input : Cfg.Inputs) {
    Summary.Inputs.push_back({Input, 0, 0});
    InputSummary &In = Summary.Inputs.back();
    if (!Lines.Open(Input, Error)) {
      Error = ReadError(Lines.Name(), Input, Error);
      return false;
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
        for (RunningPage &P : Pages.Pages) {
          P.Page->ProcessAccess(Access);
          if (P.Page->NumAccesses < INT_MAX)
            ++P.Page->NumAccesses;
        }
        Counted.Add(Fields);
        Dates.Add(Fields, Summary.Accesses == 0);
        ++Summary.Accesses;
      }
      Counted.Flush();
      Con.Tick(BytesBefore + Lines.BytesRead(), Summary.Lines);
    }
    if (Lines.Failed()) {
      Error = ReadError(Lines.Name(), Input, Lines.Error()) + " (no report and no state written)";
      return false;
    }
    BytesBefore += Lines.BytesRead();
    Counted.AddLines(uint64_t(In.Lines), Lines.LineBytes());
    Lines.Close();
  }
  Counted.Finish();
  Con.Erase();
  if (Summary.Skipped > BadLinesShown)
    Con.Say("breakout: " + std::to_string(Summary.Skipped) +
            " lines skipped in all; only the first " + std::to_string(BadLinesShown) +
            " are shown");
  if (Summary.Accesses)
    Dates.Into(Summary);
  return true;
}

void FillAccess(const ParsedLine &P, bool NoQuery, TextPool &Pool, AccessFormatPlugin &A) {
  AccessFields F;
  PrepareAccess(P, NoQuery, F);
  FillAccess(F, Pool, A);
}

} // namespace breakout
