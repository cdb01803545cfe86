// The host's date: an instant and the UTC offset of the wall time that was logged.
#include "Date.h"
#include "CivilDate.h"
#include "Serialize.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace {
constexpr long long MaxSeconds = (1LL << 50);
// The offset is kept in the low 12 bits as a two's-complement number of minutes.
inline long long Pack(long long Seconds, int Offset) {
  if (Seconds > MaxSeconds)
    Seconds = MaxSeconds;
  if (Seconds < -MaxSeconds)
    Seconds = -MaxSeconds;
  if (Offset > 1440)
    Offset = 1440;
  if (Offset < -1440)
    Offset = -1440;
  return Seconds * 4096 + (Offset & 4095);
}
inline long long SecondsOf(long long Stamp) { return (Stamp - (Stamp & 4095)) / 4096; }
inline int OffsetOf(long long Stamp) { return static_cast<int>(((Stamp & 4095) ^ 2048) - 2048); }

struct Wall {
  int Year, Month, Day, Hour, Minute, Second, WeekDay, YearDay;
};
Wall WallOf(long long Stamp) {
  long long T = SecondsOf(Stamp) + OffsetOf(Stamp) * 60LL;
  long long Days = T >= 0 ? T / 86400 : (T - 86399) / 86400;
  long long Secs = T - Days * 86400;
  Wall W;
  breakout::CivilFromDays(Days, W.Year, W.Month, W.Day);
  W.Hour = static_cast<int>(Secs / 3600);
  W.Minute = static_cast<int>(Secs / 60 % 60);
  W.Second = static_cast<int>(Secs % 60);
  W.WeekDay = static_cast<int>(((Days % 7) + 11) % 7); // 1970-01-01 was a Thursday
  static const int Cum[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  W.YearDay = Cum[W.Month - 1] + W.Day - 1 + (breakout::IsLeapYear(W.Year) && W.Month > 2 ? 1 : 0);
  return W;
}

inline char *Two(char *P, int V) {
  P[0] = static_cast<char>('0' + V / 10 % 10);
  P[1] = static_cast<char>('0' + V % 10);
  return P + 2;
}
// "%r" in the C locale: "hh:MM:SS AM".
char *TimeOfDay(char *P, const Wall &W) {
  int H12 = W.Hour % 12 == 0 ? 12 : W.Hour % 12;
  P = Two(P, H12);
  *P++ = ':';
  P = Two(P, W.Minute);
  *P++ = ':';
  P = Two(P, W.Second);
  *P++ = ' ';
  *P++ = W.Hour < 12 ? 'A' : 'P';
  *P++ = 'M';
  return P;
}
const char *const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

Date::Date() : Stamp(0) {}
Date::Date(const Date &D) : Object(), Stamp(D.Stamp) {}
Date::Date(long long EpochSeconds, int OffsetMinutes) : Stamp(Pack(EpochSeconds, OffsetMinutes)) {}
Date::~Date() {}

long long Date::GetEpochSeconds() const { return SecondsOf(Stamp); }
int Date::GetOffsetMinutes() const { return OffsetOf(Stamp); }

void Date::Save(Serialize &S) const { S.WriteInt64(Stamp); }
void Date::Restore(Serialize &S) {
  long long V = S.ReadInt64();
  Stamp = Pack(SecondsOf(V), OffsetOf(V));
}

void Date::strftime(String &Out, const char *Format) const {
  Wall W = WallOf(Stamp);
  char Buf[256];
  // The two formats of the reports are written directly; anything else goes to the C library.
  if (std::strcmp(Format, "%r") == 0) {
    char *E = TimeOfDay(Buf, W);
    Out = String(Buf, static_cast<int>(E - Buf));
    return;
  }
  // %Y is not padded, so the direct path takes four-digit years only.
  if (std::strcmp(Format, "%r %m/%d/%Y") == 0 && W.Year >= 1000 && W.Year <= 9999) {
    char *P = TimeOfDay(Buf, W);
    *P++ = ' ';
    P = Two(P, W.Month);
    *P++ = '/';
    P = Two(P, W.Day);
    *P++ = '/';
    P = Two(P, W.Year / 100);
    P = Two(P, W.Year % 100);
    Out = String(Buf, static_cast<int>(P - Buf));
    return;
  }
  std::tm T;
  std::memset(&T, 0, sizeof T);
  T.tm_year = W.Year - 1900;
  T.tm_mon = W.Month - 1;
  T.tm_mday = W.Day;
  T.tm_hour = W.Hour;
  T.tm_min = W.Minute;
  T.tm_sec = W.Second;
  T.tm_wday = W.WeekDay;
  T.tm_yday = W.YearDay;
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__)
  // %z writes the offset that was logged; the logged time has no zone name.
  T.tm_gmtoff = static_cast<long>(OffsetOf(Stamp)) * 60;
  T.tm_zone = "";
#endif
  if (!*Format) {
    Out = String();
    return;
  }
  // strftime gives 0 both for output that does not fit and for output that is empty; retry
  // with a larger buffer a few times, up to a bound that any conversion fits.
  size_t Cap = 1024 + 64 * std::strlen(Format);
  std::vector<char> Big;
  for (size_t Room = sizeof Buf;; Room *= 4) {
    char *Into = Buf;
    if (Room > sizeof Buf) {
      Big.resize(Room);
      Into = Big.data();
    }
    size_t N = std::strftime(Into, Room, Format, &T);
    if (N > 0 || Room >= Cap) {
      Out = String(Into, static_cast<int>(N));
      return;
    }
  }
}

int Date::Compare(const Object &O) const {
  const Date &D = static_cast<const Date &>(O);
  long long A = SecondsOf(Stamp), B = SecondsOf(D.Stamp);
  if (A != B)
    return A < B ? -1 : 1;
  int X = OffsetOf(Stamp), Y = OffsetOf(D.Stamp);
  return X < Y ? -1 : (X > Y ? 1 : 0);
}

ostream &Date::print(ostream &O) const {
  Wall W = WallOf(Stamp);
  int Off = OffsetOf(Stamp);
  char Buf[64];
  int N = std::snprintf(Buf, sizeof Buf, "%02d/%s/%04d:%02d:%02d:%02d %c%02d%02d", W.Day,
                        MonthNames[W.Month - 1], W.Year, W.Hour, W.Minute, W.Second,
                        Off < 0 ? '-' : '+', (Off < 0 ? -Off : Off) / 60, (Off < 0 ? -Off : Off) % 60);
  return O.write(Buf, N);
}
