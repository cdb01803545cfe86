// Console: the progress line and the messages of the run on standard error.
#include "common/Console.h"

#include "common/RunSummary.h"
#include "common/Signals.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace breakout {

// Draws a progress line that rewrites itself in place on standard error, and composes the messages
// that share that stream with it. Tick draws the line and keeps its width in Shown; Erase blanks
// that many columns, and Say erases before it writes, so a message starts on an empty line.
// BeginReading restarts the clock behind the rate, while Seconds counts from construction. Nothing
// here takes a lock.
Console::Console(bool ShowProgress)
    : ShowProgress(ShowProgress), Start(std::chrono::steady_clock::now()), ReadStart(Start),
      LastDraw(Start) {}

// Resetting ReadStart keeps the time spent before reading out of the lines per second, and
// resetting LastDraw puts the first draw at least 250 ms after reading begins.
void Console::BeginReading(uint64_t Total) {
  TotalBytes = Total;
  ReadStart = LastDraw = std::chrono::steady_clock::now();
}

void Console::Say(const std::string &Message) {
  Erase();
  std::string Line = Message + "\n";
  std::fwrite(Line.data(), 1, Line.size(), stderr);
  std::fflush(stderr);
}

void Console::Tick(uint64_t BytesDone, long long Lines) {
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
  // The percentage needs a known total, which also keeps the division from meeting zero. An input
  // that grew while being read stays at 100%.
  if (TotalBytes)
    std::snprintf(Text, sizeof Text, "breakout: %.1f of %.1f MiB (%d%%), %lld lines, %lld lines/s",
                  Mib, double(TotalBytes) / (1024.0 * 1024.0),
                  int(BytesDone >= TotalBytes ? 100 : BytesDone * 100 / TotalBytes), Lines, Rate);
  else
    std::snprintf(Text, sizeof Text, "breakout: %.1f MiB, %lld lines, %lld lines/s", Mib, Lines,
                  Rate);
  std::string Line = "\r";
  Line += Text;
  size_t Len = std::strlen(Text);
  // The carriage return only moves the cursor, so a shorter text would leave the old tail visible:
  // 55 characters after 60 get 5 spaces.
  if (Len < Shown)
    Line.append(Shown - Len, ' ');
  Shown = Len;
  std::fwrite(Line.data(), 1, Line.size(), stderr);
  std::fflush(stderr);
}

void Console::Erase() {
  if (!Shown)
    return;
  std::string Line = "\r" + std::string(Shown, ' ') + "\r";
  std::fwrite(Line.data(), 1, Line.size(), stderr);
  Shown = 0;
}

double Console::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// A filter that was set is named even when it left out nothing. SaySummary calls this only when
// Filtering is true, since otherwise the parentheses would be empty.
std::string FilterSummary(const RunSummary &Summary) {
  std::string Text = ", " + std::to_string(Summary.Filtered.Total()) + " filtered (";
  const char *Sep = "";
  for (int W = 0; W < AccessFilter::NumFilters; ++W)
    if (Summary.FilterSet[W]) {
      Text += Sep + std::to_string(Summary.Filtered.Out[W]) + " by " +
              AccessFilter::OptionOf(AccessFilter::Which(W));
      Sep = ", ";
    }
  return Text + ")";
}

bool WroteStandardOutput() {
  // errno is still that of the write that failed, if one did.
  const int Failed = errno;
  // Both layers are flushed because a full disk or closed pipe may show only now; ferror also
  // catches an earlier failed write that left nothing to flush.
  std::cout.flush();
  if (std::cout && std::fflush(stdout) == 0 && !std::ferror(stdout))
    return true;
  // Falls back to the error saved before flushing, and the message to EIO when neither is known.
  errno = errno ? errno : Failed;
  SayDroppable(std::string("breakout: cannot write to standard output: ") +
               std::strerror(errno ? errno : EIO) + "\n");
  return false;
}

void SayError(Console &Con, const std::string &Error) { Con.Say("breakout: " + Error); }

void SaySummary(Console &Con, bool Quiet, const RunSummary &Summary) {
  if (Quiet)
    return;
  char Text[200];
  std::snprintf(Text, sizeof Text, "breakout: %lld lines, %lld accesses, %lld skipped",
                Summary.Lines, Summary.Accesses, Summary.Skipped);
  // Input names are appended to the string, not formatted into Text, so a long path is not cut at
  // its 200 bytes.
  std::string Line = Text;
  if (Summary.Filtering)
    Line += FilterSummary(Summary);
  std::snprintf(Text, sizeof Text, ", %.1f s", Con.Seconds());
  Line += Text;
  // What earlier runs had read already, per input, and a run that wrote nothing.
  if (Summary.AlreadyCounted > 0) {
    Line += "; " + std::to_string(Summary.AlreadyCounted) + " lines already counted (";
    bool First = true;
    for (const InputSummary &In : Summary.Inputs)
      if (In.AlreadyCounted > 0) {
        Line += (First ? "" : ", ") + (In.Name == "-" ? std::string("(stdin)") : In.Name) + ": " +
                std::to_string(In.AlreadyCounted);
        First = false;
      }
    Line += ")";
  }
  if (Summary.NothingWritten)
    Line += "; no report and no state written (BREAKOUT_NO_REPORTS)";
  Con.Say(Line);
}

} // namespace breakout
