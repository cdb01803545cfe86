// The path page: hits and bytes for every URL and each directory above it, as a tree report.
#ifndef BREAKOUT_PPPATHBREAKOUT_H
#define BREAKOUT_PPPATHBREAKOUT_H

#include "PagePlugin.h"
#include "Plugin.h"
#include "Serialize.h"
#include "Table.h"

#include <memory>

/// Hits (P) and bytes (S) of one URL or directory.
typedef DataPair<int, int> HitBWRec;

/// PPPathBreakout - registered as "PathBreakout". Counts every access under its URL (less any
/// trailing "/") and under each prefix that ends just before one of the URL's slashes, and
/// reports the entries that reach a cut-off as one tree table.
class PPPathBreakout : public PluginTemplate<PagePlugin, PPPathBreakout> {
public:
  explicit PPPathBreakout(int &CE);
  ~PPPathBreakout() override;

  static char *GetPluginName();
  static unsigned int GetCurrentVersion() { return 100; }

  void LoadState(Serialize &I) override;
  void SaveState(Serialize &O) override;
  void ResetState() override;
  void ProcessAccess(AccessFormatPlugin &A) override;
  void OutputHTML(ostream &O, VarTable &Params) override;
  void GetFullName(VarTable &Params, String &fullName, int updateFreq) override;

  // Read access for tests and tools; the page itself never hands out its table otherwise.
  const Table<String, HitBWRec> &GetCountTable() const { return CountTable; }
  int GetTotalHits() const { return TotalHits; }
  int GetTotalBW() const { return TotalBW; }

private:
  /// The entries that a URL text counts into, by its chunk (see PathMemo in the .cpp file).
  struct PathMemo;

  Table<String, HitBWRec> CountTable;
  int TotalHits;
  int TotalBW;
  std::unique_ptr<PathMemo> Memo;
};

#endif
