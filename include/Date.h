// The host's date of an access: the instant and the UTC offset that the log gave.
#ifndef BREAKOUT_DATE_H
#define BREAKOUT_DATE_H

#include "BString.h"

class Serialize;

/// Date - an instant (seconds since 1970-01-01 UTC) and the offset of the wall time that was
/// logged, packed into one 64-bit word. Dates order by instant, then by offset.
class Date : public Object {
public:
  /// The epoch, UTC.
  Date();
  Date(const Date &D);
  /// \p EpochSeconds since 1970-01-01 UTC, logged at \p OffsetMinutes east of UTC (-1440..1440).
  Date(long long EpochSeconds, int OffsetMinutes);
  ~Date() override;
  Date &operator=(const Date &D) {
    Stamp = D.Stamp;
    return *this;
  }

  long long GetEpochSeconds() const;
  int GetOffsetMinutes() const;

  void Save(Serialize &S) const;
  /// Reads a date written by Save; a failed stream yields the epoch.
  void Restore(Serialize &S);
  /// Writes the wall time as logged by a C strftime format into \p Out (C locale).
  void strftime(String &Out, const char *Format) const;

  int Compare(const Object &O) const override;
  /// Writes the wall time as "dd/Mon/yyyy:HH:MM:SS +zzzz".
  ostream &print(ostream &O) const override;

private:
  long long Stamp;
};

inline Serialize &operator<<(Serialize &S, const Date &D) {
  D.Save(S);
  return S;
}
inline Serialize &operator>>(Serialize &S, Date &D) {
  D.Restore(S);
  return S;
}

#endif
