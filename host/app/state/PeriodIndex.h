// PeriodIndex: what a state cut into periods records of them: the period setting, and for each
// period the file that holds its records and the totals that the list of periods shows.
#ifndef BREAKOUT_APP_PERIODINDEX_H
#define BREAKOUT_APP_PERIODINDEX_H

#include "common/Period.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace breakout {

struct StateRecord;

/// The totals of one period, as the list of periods shows them.
struct PeriodTotals {
  uint64_t Lines = 0, LineBytes = 0, Accesses = 0, Clients = 0, Bytes = 0;
  bool HaveDates = false;
  long long FirstSeconds = 0, LastSeconds = 0;
  int FirstOffset = 0, LastOffset = 0;
};

/// The totals of \p T, as the list of periods keeps them.
PeriodTotals TotalsOf(const struct FigureTotals &T);

/// One period of a state.
struct PeriodEntry {
  std::string Key;  ///< Its name ("2015-05-17").
  std::string File; ///< The file of its records, a name in the state's period folder.
  PeriodTotals Totals;
};

/// The state's record of its periods (kept as the command's own record "Periods" in the state
/// file, beside what was read of each input). A state without it was made with --period all.
struct PeriodIndex {
  PeriodKind Kind = PeriodKind::All;
  /// Counts the runs that wrote the state: the files a run writes carry its number, so that a
  /// new period file never replaces the one the state on disk names.
  uint64_t Generation = 0;
  std::vector<PeriodEntry> Periods; ///< In key order, the oldest first.

  /// The entry of \p Key, or null.
  const PeriodEntry *Find(std::string_view Key) const;
  /// Puts \p E in its place by key (replacing the entry of that key).
  void Set(PeriodEntry E);

  /// The record's blob: version, kind, generation, then each period; little-endian.
  std::string Save() const;
  /// Reads \p Blob; false with \p Error (a short reason) for a damaged one or one of a version
  /// this program does not know.
  bool Load(std::string_view Blob, std::string &Error);

  static constexpr uint32_t Version = 1;
  static const char *RecordName() { return "Periods"; }
};

/// The folder of the period files of the state at \p StatePath: "STATE.periods".
std::string PeriodFolder(const std::string &StatePath);
/// The name of the file of period \p Key written by run \p Generation: "KEY.GEN.state".
std::string PeriodFileName(const std::string &Key, uint64_t Generation);
/// Whether \p Name is one PeriodFileName makes (for a key of kind \p K).
bool IsPeriodFileName(PeriodKind K, std::string_view Name);

/// The period setting that the records \p Records of a state file were made with: their
/// index's, or All when they hold none (or an index that cannot be read: loading it says so).
PeriodKind PeriodOfRecords(const std::vector<StateRecord> &Records);

/// The generation of the index among \p Records (0 for none).
uint64_t IndexGeneration(const std::vector<StateRecord> &Records);

/// The message for a state at \p StatePath made with \p Made used with \p Asked.
std::string PeriodMismatch(const std::string &StatePath, PeriodKind Made, PeriodKind Asked);

/// Whether the records \p Records of a state file hold page records or figures of their own,
/// as a state made with --period all does.
bool HoldsOneReport(const std::vector<StateRecord> &Records);

} // namespace breakout

#endif
