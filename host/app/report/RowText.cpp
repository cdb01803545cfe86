// RowText: the texts of a table's rows appended to a buffer without an allocation.
#include "report/RowText.h"

#include "report/HostHtml.h"

#include "CivilDate.h"
#include "Date.h"

#include <cstdio>
#include <cstring>

namespace breakout {

namespace {

using Wide = unsigned __int128;

/// The digits of \p N, written backwards ending at \p End; returns where they begin.
char *Digits(char *End, uint64_t N) {
  do {
    *--End = char('0' + N % 10);
    N /= 10;
  } while (N);
  return End;
}

/// Whether the whole number nearest to Q + R / W is certain to be the one printf finds for a
/// double within 2^-53 of that value (relative): the fraction R / W is far enough from 1/2.
bool RoundsSafely(Wide Q, Wide R, Wide W) {
  const Wide Twice = 2 * R, Off = Twice > W ? Twice - W : W - Twice;
  return (Off << 52) > (Q + 1) * W;
}

void Printed(std::string &Out, const char *Format, double V) {
  char Buf[64];
  const int N = std::snprintf(Buf, sizeof Buf, Format, V);
  Out.append(Buf, N > 0 ? size_t(N) : 0);
}

/// Two digits of \p V (0..99) at \p P.
char *Two(char *P, int V) {
  P[0] = char('0' + V / 10);
  P[1] = char('0' + V % 10);
  return P + 2;
}

} // namespace

void PutNumber(std::string &Out, uint64_t N) {
  char Buf[24];
  char *End = Buf + sizeof Buf;
  const char *B = Digits(End, N);
  Out.append(B, size_t(End - B));
}

void PutSigned(std::string &Out, long long N) {
  if (N < 0) {
    Out += '-';
    PutNumber(Out, uint64_t(0) - uint64_t(N));
  } else {
    PutNumber(Out, uint64_t(N));
  }
}

void PutGrouped(std::string &Out, uint64_t N) {
  char Buf[32];
  char *End = Buf + sizeof Buf, *P = End;
  int InGroup = 0;
  do {
    if (InGroup == 3) {
      *--P = ',';
      InGroup = 0;
    }
    *--P = char('0' + N % 10);
    N /= 10;
    ++InGroup;
  } while (N);
  Out.append(P, size_t(End - P));
}

void PutEscaped(std::string &Out, std::string_view Text) {
  size_t Run = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char *Ref;
    switch (Text[I]) {
    case '&': Ref = "&amp;"; break;
    case '<': Ref = "&lt;"; break;
    case '>': Ref = "&gt;"; break;
    case '"': Ref = "&quot;"; break;
    case '\'': Ref = "&#39;"; break;
    default: continue;
    }
    Out.append(Text.data() + Run, I - Run);
    Out.append(Ref);
    Run = I + 1;
  }
  Out.append(Text.data() + Run, Text.size() - Run);
}

void PutShare(std::string &Out, uint64_t Part, uint64_t Whole) {
  if (Part == 0 || Whole == 0) {
    Out += "0%";
    return;
  }
  // printf rounds 10 * (100 * Part / Whole) to a whole number: the tenths. Below 2^46 and 2^53
  // the doubles hold Part * 100 and Whole exactly, so that the quotient is within 2^-53 of the
  // exact one.
  if (Part < (uint64_t(1) << 46) && Whole < (uint64_t(1) << 53)) {
    const Wide Num = Wide(Part) * 1000, Q = Num / Whole, R = Num % Whole;
    if (RoundsSafely(Q, R, Whole)) {
      const uint64_t Tenths = uint64_t(Q) + (2 * R > Whole);
      PutNumber(Out, Tenths / 10);
      Out += '.';
      Out += char('0' + Tenths % 10);
      Out += '%';
      return;
    }
  }
  Printed(Out, "%.1f%%", 100.0 * double(Part) / double(Whole));
}

void PutRatio(std::string &Out, uint64_t Part, uint64_t Whole) {
  if (Part == 0 || Whole == 0) {
    Out += '0';
    return;
  }
  if (Part <= Whole && Whole < (uint64_t(1) << 53)) {
    // Part / Whole lies in [10^-K, 10^(1-K)); its six significant digits are the whole number
    // nearest to Part * 10^(K+5) / Whole.
    int K = 0;
    Wide Scale = 1; // 10^K
    while (Wide(Part) * Scale < Whole && K <= 12) {
      Scale *= 10;
      ++K;
    }
    if (K <= 12) {
      const Wide Num = Wide(Part) * Scale * 100000, Q = Num / Whole, R = Num % Whole;
      if (RoundsSafely(Q, R, Whole)) {
        uint64_t D = uint64_t(Q) + (2 * R > Whole);
        if (D == 1000000) { // rounded up to the next power of ten
          D = 100000;
          --K;
        }
        char Six[6];
        for (int I = 5; I >= 0; --I, D /= 10)
          Six[I] = char('0' + D % 10);
        int Last = 5; // the last digit kept: trailing zeros go, as "%g" drops them
        while (Last > 0 && Six[Last] == '0')
          --Last;
        if (K > 4) { // an exponent below -4: "1.5e-05"
          Out += Six[0];
          if (Last > 0) {
            Out += '.';
            Out.append(Six + 1, size_t(Last));
          }
          Out += "e-";
          if (K < 10)
            Out += '0';
          PutNumber(Out, uint64_t(K));
        } else if (K == 0) { // 1 to 9.99999
          Out += Six[0];
          if (Last > 0) {
            Out += '.';
            Out.append(Six + 1, size_t(Last));
          }
        } else { // "0.", K - 1 zeros, the digits
          Out += "0.";
          Out.append(size_t(K - 1), '0');
          Out.append(Six, size_t(Last + 1));
        }
        return;
      }
    }
  }
  Printed(Out, "%.6g", double(Part) / double(Whole));
}

void PutIsoTime(std::string &Out, long long Seconds, int Offset) {
  // The seconds and the offset within the bounds the host's Date keeps an instant in.
  const Date Kept(Seconds, Offset);
  Seconds = Kept.GetEpochSeconds();
  Offset = Kept.GetOffsetMinutes();
  const long long T = Seconds + Offset * 60LL;
  const long long Days = T >= 0 ? T / 86400 : (T - 86399) / 86400;
  const long long Secs = T - Days * 86400;
  int Y, M, D;
  CivilFromDays(Days, Y, M, D);
  if (Y < 1000 || Y > 9999) { // years of other widths: as IsoTime writes them
    Out += IsoTime(Seconds, Offset);
    return;
  }
  char Buf[32];
  char *P = Two(Buf, Y / 100);
  P = Two(P, Y % 100);
  *P++ = '-';
  P = Two(P, M);
  *P++ = '-';
  P = Two(P, D);
  *P++ = ' ';
  P = Two(P, int(Secs / 3600));
  *P++ = ':';
  P = Two(P, int(Secs / 60 % 60));
  *P++ = ':';
  P = Two(P, int(Secs % 60));
  const int A = Offset < 0 ? -Offset : Offset;
  *P++ = ' ';
  *P++ = Offset < 0 ? '-' : '+';
  P = Two(P, A / 60);
  P = Two(P, A % 60);
  Out.append(Buf, size_t(P - Buf));
}

} // namespace breakout
