// The host's base class of report pages.
#ifndef BREAKOUT_PAGEPLUGIN_H
#define BREAKOUT_PAGEPLUGIN_H

#include "AccessFormatPlugin.h"
#include "Filter.h"
#include "Plugin.h"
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

  int Flags;
  int NumAccesses;
  FilterHandle DefFilter;
  String FullName;
};

#endif
