// The path page: hits and bytes for every URL and each directory above it, as a tree report.
#ifndef BREAKOUT_PPPATHBREAKOUT_H
#define BREAKOUT_PPPATHBREAKOUT_H

#include "PagePlugin.h"
#include "Plugin.h"
#include "Serialize.h"
#include "Table.h"

#include <memory>

/// Hits (P) and bytes (S) of one URL or directory: 64-bit counts, so that a busy site's bytes
/// (and hits) never stop short of their true sum.
typedef DataPair<long long, long long> HitBWRec;

/// PPPathBreakout - registered as "PathBreakout". Counts every access under its URL (less any
/// trailing "/") and under each prefix that ends just before one of the URL's slashes, and
/// reports the entries that reach a cut-off as one tree table.
class PPPathBreakout : public PluginTemplate<PagePlugin, PPPathBreakout> {
public:
  explicit PPPathBreakout(int &CE);
  ~PPPathBreakout() override;

  static char *GetPluginName();
  /// The version of the saved state: 101 with 64-bit counts; 100, read as well, had 32-bit ones.
  static unsigned int GetCurrentVersion() { return 101; }

  void LoadState(Serialize &I) override;
  /// Takes in a saved state (version 101, or 100 with its 32-bit counts) on top of the page's
  /// counts: the totals and every entry's counts add up, saturating as TakeRecords does. The
  /// state is read aside first and taken in only when it was read whole and every count passed
  /// the checks of LoadState, so a damaged or short stream, or another version (said on standard
  /// output as LoadState says it), leaves the page as it was and returns 0; 1 when taken in.
  int MergeState(Serialize &I) override;
  void SaveState(Serialize &O) override;
  void ResetState() override;
  void ProcessAccess(AccessFormatPlugin &A) override;
  void OutputHTML(ostream &O, VarTable &Params) override;
  void GetFullName(VarTable &Params, String &fullName, int updateFreq) override;
  /// Adds the counts of \p Other, another path page, to this one: every entry's hits and bytes
  /// and the totals, each sum stopping at LLONG_MAX as counting does (an entry new to this page
  /// is moved over, never copied). One table look-up per entry of Other. Other is left reset. Returns 0, and nothing
  /// changes, when Other is not a path page or is this page itself.
  int TakeRecords(PagePlugin &Other) override;

  // Read access for tests and tools; the page itself never hands out its table otherwise.
  const Table<String, HitBWRec> &GetCountTable() const { return CountTable; }
  long long GetTotalHits() const { return TotalHits; }
  long long GetTotalBW() const { return TotalBW; }

private:
  /// The entries that a URL text counts into, by its chunk (see PathMemo in the .cpp file).
  struct PathMemo;

  /// Adds \p Hits and \p Bytes to the totals and moves every entry of \p From into this page's
  /// own, adding the counts of a key both hold (\p From is left empty).
  void AddCounts(long long Hits, long long Bytes, Table<String, HitBWRec> &From);

  Table<String, HitBWRec> CountTable;
  long long TotalHits;
  long long TotalBW;
  std::unique_ptr<PathMemo> Memo;
};

#endif
