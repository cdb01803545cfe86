// The root of the container and string library: ordering and printing through two virtuals.
#ifndef BREAKOUT_OBJECT_H
#define BREAKOUT_OBJECT_H

#include <ostream>

using std::ostream;

/// Object - every library type derives from this. Ordering, equality and printing are all built
/// on the two pure virtuals, so the most derived class decides. Copying an Object copies nothing.
class Object {
public:
  virtual ~Object() {}

  /// Negative, 0 or positive as this object orders before, equal to or after \p O.
  virtual int Compare(const Object &O) const = 0;
  /// Writes the object to \p O and returns \p O.
  virtual ostream &print(ostream &O) const = 0;

  int operator==(const Object &O) const { return Compare(O) == 0 ? 1 : 0; }
  int operator!=(const Object &O) const { return Compare(O) != 0 ? 1 : 0; }
  int operator>(const Object &O) const { return Compare(O) > 0 ? 1 : 0; }
  int operator<(const Object &O) const { return Compare(O) < 0 ? 1 : 0; }
  int operator<=(const Object &O) const { return Compare(O) <= 0 ? 1 : 0; }
  int operator>=(const Object &O) const { return Compare(O) >= 0 ? 1 : 0; }
};

/// Writes \p O with its own print; returns what print returns.
inline ostream &operator<<(ostream &strm, const Object &O) { return O.print(strm); }

class VTExp;
/// Writes a settings value: "(null VTExp)" for null, else the value's own Print.
ostream &operator<<(ostream &strm, const VTExp *E);

#endif
