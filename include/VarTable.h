// The host's settings values and the page settings table keyed by case-blind names.
#ifndef BREAKOUT_VARTABLE_H
#define BREAKOUT_VARTABLE_H

#include "BString.h"
#include "Table.h"

/// VTExp - one settings value, held by pointer in a VarTable; the host owns it.
class VTExp {
public:
  explicit VTExp(const String &Text);
  virtual ~VTExp();
  /// The value's text.
  virtual String GetStringValue() const;
  /// Writes the value's text.
  virtual void Print(ostream &O) const;
  /// 1 for "1", "true", "yes" and "on" in any letter case; 0 otherwise and for null.
  static int IsTrue(const VTExp *E);

private:
  String Text;
};

/// The page settings table. The host gives its tables a null default, so a writable lookup of an
/// absent key yields (and stores) null.
typedef Table<CSString, VTExp *> VarTable;

#endif
