// The host's base class of report pages.
#ifndef BREAKOUT_PAGEPLUGIN_H
#define BREAKOUT_PAGEPLUGIN_H

#include "AccessFormatPlugin.h"
#include "Filter.h"
#include "Plugin.h"
#include "Serialize.h"
#include "VarTable.h"

#include <ostream>

/// PagePlugin - a report page: shown every access, writes one HTML report on demand.
class PagePlugin : public Plugin {
public:
  enum FlagBits { FClear = 0, FAutoFilter = 1, FIgnoreErrors = 2, FNoAccesses = 4 };

  explicit PagePlugin(const String &Name);
  ~PagePlugin() override;

  /// The host's type code of page plug-ins.
  static PluginType GetPluginType() { return PAGE_PLUGIN; }

  /// FullName when the host has set it, else the plug-in name.
  String GetPluginFullName() const override;
  virtual void ProcessAccess(AccessFormatPlugin &A) = 0;
  virtual void OutputHTML(ostream &O, VarTable &Params) = 0;
  /// Makes \p Name safe as a file name: every character outside A-Z, a-z, 0-9, ".", "_" and "-"
  /// becomes "_". Returns the number of characters replaced.
  virtual int ValidateName(String &Name);
  virtual void GetFullName(VarTable &Params, String &fullName, int updateFreq) = 0;

  // --- Merging: additions to the page interface --------------------------------------------
  // A page's saved state is a function of what the page was shown, whatever order its tables
  // grew in, so the states of runs over parts of a log merge into the state of one run over the
  // whole of it. LoadState replaces the page's records; these two add to them.

  /// Takes in the saved state in \p I on top of the page's own records, as if the accesses that
  /// made it had been shown to this page after its own: counts add up, records of a key follow
  /// the records the page already holds. Older versions are converted as LoadState converts
  /// them. Returns 1 when the state was taken in; 0 when it cannot be (another page's or an
  /// unknown version, which is said on standard output as LoadState says it, or a damaged or
  /// short stream), and the page's records are then as they were. The base takes in nothing and
  /// returns 0.
  virtual int MergeState(Serialize &I);
  /// Moves every record of \p Other, an instance of the same page class with the same settings,
  /// into this page, with the result MergeState would give for Other's saved state; \p Other is
  /// left reset. Returns 1 when done; 0 when \p Other is not of this page's class (nothing moves).
  /// The base moves nothing and returns 0.
  virtual int TakeRecords(PagePlugin &Other);

  int Flags;
  int NumAccesses;
  FilterHandle DefFilter;
  String FullName;
};

#endif
