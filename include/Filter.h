// The host's access filters as the pages see them: a filter and a handle that names one.
#ifndef BREAKOUT_FILTER_H
#define BREAKOUT_FILTER_H

#include "BString.h"

/// Filter - an access filter; the pages use only its parameter text.
class Filter {
public:
  explicit Filter(const String &Params);
  virtual ~Filter();
  /// The text that describes the filter.
  virtual String ToParamStr() const;

private:
  String Params;
};

/// FilterHandle - a filter by pointer (not owned) or by its parameter text.
class FilterHandle {
public:
  FilterHandle();
  Filter *F;
  String Paramstr;
  /// F->ToParamStr() when F is set, else a copy of Paramstr.
  String ToParamStr() const;
};

#endif
