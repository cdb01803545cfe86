// Console: the progress line and every message on standard error.
#ifndef BREAKOUT_APP_CONSOLE_H
#define BREAKOUT_APP_CONSOLE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace breakout {

struct RunSummary;

/// The progress line and every message on standard error. The progress line is drawn only on a
/// terminal (and not with --quiet); a message first erases it, so the two never mix.
class Console {
public:
  explicit Console(bool ShowProgress);

  /// Reading begins: \p Total is the size of all inputs, 0 when it cannot be known.
  void BeginReading(uint64_t Total);
  /// Writes one line, at once (standard error is flushed).
  void Say(const std::string &Message);
  /// Redraws the progress line when a quarter of a second has passed since the last time.
  void Tick(uint64_t BytesDone, long long Lines);
  /// Removes the progress line, if one is shown.
  void Erase();
  /// Seconds since the command started.
  double Seconds() const;

private:
  bool ShowProgress;
  uint64_t TotalBytes = 0;
  std::chrono::steady_clock::time_point Start, ReadStart, LastDraw;
  size_t Shown = 0;
};

/// Whether what was written to standard output (--help, --version) reached it; else says why
/// not on standard error.
bool WroteStandardOutput();

/// The one kind of failure message: "breakout: " and \p Error, said on \p Con.
void SayError(Console &Con, const std::string &Error);

/// The one-line summary of a run ("breakout: N lines, N accesses, N skipped, S s", with
/// FilterSummary before the seconds when a filter was set), unless \p Quiet.
void SaySummary(Console &Con, bool Quiet, const RunSummary &Summary);

/// What the filters of a run left out, as the summary line adds it: ", N filtered (N by --since,
/// N by --exclude-crawlers)", naming every filter that was set.
std::string FilterSummary(const RunSummary &Summary);

} // namespace breakout

#endif
