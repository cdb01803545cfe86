// The detailed page: every access of every client, as a flat list or an outline of directories.
#ifndef BREAKOUT_DETAILEDBREAKOUT_H
#define BREAKOUT_DETAILEDBREAKOUT_H

#include "Date.h"
#include "LinkedList.h"
#include "PagePlugin.h"
#include "Plugin.h"
#include "Serialize.h"
#include "Table.h"

/// P: the secondary field of one access (its URL); S: the referrer.
typedef DataPair<String, String> HitInfo;
/// P: the date and time of the access; S: its HitInfo.
typedef DataPair<Date, HitInfo> HitRec;
/// All records of one key, oldest first.
typedef LinkedList<HitRec> KeyRec;
/// The older record layout, read from saved state only: a date and the secondary field.
typedef DataPair<Date, String> OHitRec;
typedef LinkedList<OHitRec> OKeyRec;

/// DetailedBreakout - registered as "DetailedBreakout". Keeps every access under the text of its
/// key field (the client host), with its date, URL and referrer, and reports the keys in
/// ascending order.
class DetailedBreakout : public PluginTemplate<PagePlugin, DetailedBreakout> {
public:
  explicit DetailedBreakout(int &CE);
  ~DetailedBreakout() override;

  static char *GetPluginName();
  static unsigned int GetCurrentVersion() { return 101; }

  void LoadState(Serialize &I) override;
  /// Takes in a saved state (version 101, or 100 converted as LoadState converts it) on top of
  /// the page's records: each key's records follow those the page holds under it, as TakeRecords
  /// of a page loaded from \p I would give. The state is read aside first and taken in only when
  /// it was read whole, so a damaged or short stream, or another version (said on standard
  /// output as LoadState says it), leaves the page as it was and returns 0; 1 when taken in.
  int MergeState(Serialize &I) override;
  void SaveState(Serialize &O) override;
  void ResetState() override;
  void ProcessAccess(AccessFormatPlugin &A) override;
  void OutputHTML(ostream &O, VarTable &Params) override;
  void GetFullName(VarTable &Params, String &fullName, int updateFreq) override;
  /// Moves the records of \p Other, another detailed page, into this one: for every key of
  /// Other its records follow those this page holds under the key (a key new to this page is
  /// added). The list nodes are moved, never copied: one table look-up per key of Other and
  /// nothing per record. Other is left reset. Returns 0, and nothing moves, when Other is not a
  /// detailed page or is this page itself.
  int TakeRecords(PagePlugin &Other) override;

  /// How OutputHTML builds its listing: on \p Threads threads at once (0, the default: one per
  /// core; 1: on the calling thread alone), which take ranges of keys of about \p RangeRecords
  /// records each (0: the default). What it writes is the same whatever they are.
  void SetReportThreads(int Threads, int RangeRecords = 0);

  // Read access for tests and tools.
  const Table<String, KeyRec> &GetDataTable() const { return DataTable; }
  int GetDominateKey() const { return DominateKey; }
  int GetSecondaryKey() const { return SecondaryKey; }

private:
  friend struct DetailedBreakoutTestAccess;

  /// Appends one directory row per segment of \p T (each ending in "/") below \p Path, starting
  /// at \p Depth; afterwards \p T holds what followed its last "/".
  void AddExplodedDirectories(String Path, String &T, int Depth,
                              LinkedList<DataPair<int, LinkedList<String>>> &TheTree);

  /// Appends to \p Rows the outline of one key: for each record, in recorded order, the directory
  /// rows that the records before it have not opened, then its access row (link, date written
  /// with \p DateFormat and spaces as "&nbsp;", and the referrer when \p ShowReferrer is 1).
  /// Reads the records only; one pass, a few searches and copies per record. The report itself
  /// makes the same rows into a flat tree that it reuses from key to key.
  void AddOutlineRows(const KeyRec &Records, int ShowReferrer, const char *DateFormat,
                      LinkedList<DataPair<int, LinkedList<String>>> &Rows);

  /// Adds the records of every key of \p From after this page's own under the key, moving
  /// their nodes; \p From's lists are left empty.
  void AddRecords(Table<String, KeyRec> &From);

  Table<String, KeyRec> DataTable;
  int DominateKey;
  int SecondaryKey;
  /// The key of the access recorded last and its records: a client's accesses come in bursts,
  /// and the next access of the same client (the same chunk) is recorded without a look-up. The
  /// list stays where it is while the table grows; both are forgotten whenever the table is
  /// emptied or loaded.
  String LastKey;
  KeyRec *LastRecords = nullptr;
  /// Where the nodes of the records this page makes come from: every key's records in runs of
  /// their own, so that the report and the saved state walk memory in order. Let go of (and
  /// started afresh) whenever the table is emptied.
  RecordArena Records;
  /// The record being made: filled from the access, then copied into its node in one go, so that
  /// the node's memory (cold, beside the key's last record) is only written, never read first.
  HitRec Scratch;
  int ReportThreads = 0;      ///< See SetReportThreads.
  int ReportRangeRecords = 0; ///< See SetReportThreads.
};

#endif
