// AnonymizeIp: addresses read without allocating, masked, and written back in canonical form.
#include "read/AnonymizeIp.h"

#include "read/AccessFields.h"
#include "read/LineScan.h"
#include "read/TextPool.h"

#include <cstring>

namespace breakout {

namespace {

/// Reads a dotted IPv4 address that fills \p S whole into \p Octets.
bool ParseIpv4(std::string_view S, uint8_t (&Octets)[4]) {
  size_t I = 0;
  for (int O = 0; O < 4; ++O) {
    if (O > 0) {
      if (I >= S.size() || S[I] != '.')
        return false;
      ++I;
    }
    unsigned V = 0;
    size_t Digits = 0;
    // Stops after three digits, so in "1234" the "4" stands where a dot or the end is expected and
    // the address fails. Three digits also keep V at 999 or less before the range test.
    while (I < S.size() && S[I] >= '0' && S[I] <= '9' && Digits < 3) {
      V = V * 10 + unsigned(S[I] - '0');
      ++I;
      ++Digits;
    }
    if (!Digits || V > 255)
      return false;
    Octets[O] = uint8_t(V);
  }
  // Anything left after the fourth octet makes the text no address.
  return I == S.size();
}

/// Reads an IPv6 address that fills \p S whole (groups of 1 to 4 hex digits, at most one "::",
/// a dotted IPv4 address as the last 32 bits) into \p Groups.
bool ParseIpv6(std::string_view S, uint16_t (&Groups)[8]) {
  // Groups before "::" go to Head and those after it to Tail, because the width of the gap is
  // known only once the text has been read.
  uint16_t Head[8], Tail[8];
  int NumHead = 0, NumTail = 0;
  bool Gap = false;
  size_t I = 0;
  if (S.size() >= 2 && S[0] == ':' && S[1] == ':') {
    Gap = true;
    I = 2;
  } else if (!S.empty() && S[0] == ':') {
    return false;
  }
  while (I < S.size()) {
    uint16_t *Into = Gap ? Tail : Head;
    int &Count = Gap ? NumTail : NumHead;
    // Checked before each group is stored, which bounds the writes to Head and Tail.
    if (NumHead + NumTail >= 8)
      return false;
    // A dotted IPv4 tail: the last two groups.
    const size_t Colon = S.find(':', I);
    if (Colon == std::string_view::npos && S.find('.', I) != std::string_view::npos) {
      uint8_t O[4];
      // The dotted part takes two groups, so at most six may come before it.
      if (NumHead + NumTail > 6 || !ParseIpv4(S.substr(I), O))
        return false;
      Into[Count++] = uint16_t(O[0] << 8 | O[1]);
      Into[Count++] = uint16_t(O[2] << 8 | O[3]);
      I = S.size();
      break;
    }
    unsigned V = 0;
    size_t Digits = 0;
    for (int H; I < S.size() && (H = scan::HexDigit(S[I])) >= 0; ++I) {
      if (++Digits > 4)
        return false;
      V = V << 4 | unsigned(H);
    }
    if (!Digits)
      return false;
    Into[Count++] = uint16_t(V);
    if (I == S.size())
      break;
    if (S[I] != ':')
      return false;
    ++I;
    // A second colon here opens the gap, and only one gap is allowed, since with two their widths
    // would be ambiguous.
    if (I < S.size() && S[I] == ':') {
      if (Gap)
        return false;
      Gap = true;
      ++I;
    } else if (I == S.size()) {
      return false; // a single ':' at the end
    }
  }
  const int Have = NumHead + NumTail;
  // "::" must stand for at least one group, so seven written groups are the most beside it;
  // without it there must be exactly eight.
  if (Gap ? Have > 7 : Have != 8)
    return false;
  for (int G = 0; G < 8; ++G)
    Groups[G] = 0;
  for (int G = 0; G < NumHead; ++G)
    Groups[G] = Head[G];
  // The tail is set against the right end: "2001:db8::1" has two head groups and one tail group,
  // which lands in Groups[7], with zeros between.
  for (int G = 0; G < NumTail; ++G)
    Groups[8 - NumTail + G] = Tail[G];
  return true;
}

size_t WriteIpv4(const uint8_t (&O)[4], char *Out) {
  char *P = Out;
  for (int I = 0; I < 4; ++I) {
    if (I)
      *P++ = '.';
    unsigned V = O[I];
    if (V >= 100)
      *P++ = char('0' + V / 100);
    if (V >= 10)
      *P++ = char('0' + V / 10 % 10);
    *P++ = char('0' + V % 10);
  }
  return size_t(P - Out);
}

/// The compressed lowercase form: no leading zeros, the longest run of two or more zero groups
/// (the first of equal runs) as "::".
size_t WriteIpv6(const uint16_t (&G)[8], char *Out) {
  // Starting at length 1 means a single zero group is never compressed, and the strict comparison
  // below keeps the first of equal runs.
  int Best = -1, BestLen = 1;
  for (int I = 0; I < 8;) {
    if (G[I]) {
      ++I;
      continue;
    }
    int J = I;
    while (J < 8 && !G[J])
      ++J;
    if (J - I > BestLen)
      Best = I, BestLen = J - I;
    I = J;
  }
  static const char Hex[] = "0123456789abcdef";
  char *P = Out;
  for (int I = 0; I < 8; ++I) {
    if (I == Best) {
      *P++ = ':';
      *P++ = ':';
      // The loop's own increment takes the last step past the run.
      I += BestLen - 1;
      continue;
    }
    // No colon goes before the first group, nor right after the "::", which already ends in one.
    // With no run, Best + BestLen is 0, so the second test changes nothing.
    if (I && I != Best + BestLen)
      *P++ = ':';
    bool Started = false;
    for (int Shift = 12; Shift >= 0; Shift -= 4) {
      const unsigned D = (G[I] >> Shift) & 15;
      // Leading zero digits are skipped, but the last digit is written even when zero: 0x0db8
      // gives "db8" and 0 gives "0".
      if (D || Started || Shift == 0) {
        *P++ = Hex[D];
        Started = true;
      }
    }
  }
  return size_t(P - Out);
}

} // namespace

// The number of colons picks the form: with none or one it is IPv4 with an optional port, with
// more it is IPv6, whose text always has at least two. The longest results stay well below the
// size of Out, which gets no NUL.
size_t MaskAddress(std::string_view In, char (&Out)[MaskedAddressBytes]) {
  if (In.empty() || In.size() > 80)
    return 0;
  uint8_t O[4];
  if (In.find(':') == std::string_view::npos || In.find(':') == In.rfind(':')) {
    // IPv4, perhaps with a port.
    std::string_view A = In;
    if (const size_t Colon = A.find(':'); Colon != std::string_view::npos) {
      const std::string_view Port = A.substr(Colon + 1);
      if (Port.empty() || Port.size() > 5 ||
          Port.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
      A = A.substr(0, Colon);
    }
    if (!ParseIpv4(A, O))
      return 0;
    O[3] = 0;
    return WriteIpv4(O, Out);
  }
  std::string_view A = In;
  if (A.front() == '[') {
    const size_t Close = A.find(']');
    if (Close == std::string_view::npos)
      return 0;
    const std::string_view After = A.substr(Close + 1);
    if (!After.empty() && (After.size() < 2 || After.size() > 6 || After[0] != ':' ||
                           After.find_first_not_of("0123456789", 1) != std::string_view::npos))
      return 0;
    A = A.substr(1, Close - 1);
  }
  if (const size_t Zone = A.find('%'); Zone != std::string_view::npos) {
    if (Zone + 1 == A.size())
      return 0;
    A = A.substr(0, Zone);
  }
  uint16_t G[8];
  if (!ParseIpv6(A, G))
    return 0;
  // The first 80 bits zero and then ffff mark a mapped address. Clearing groups 3 to 7 as for
  // other IPv6 would wipe out the whole client, so its last octet is cleared instead.
  if (!G[0] && !G[1] && !G[2] && !G[3] && !G[4] && G[5] == 0xffff) {
    std::memcpy(Out, "::ffff:", 7);
    O[0] = uint8_t(G[6] >> 8), O[1] = uint8_t(G[6]), O[2] = uint8_t(G[7] >> 8), O[3] = 0;
    return 7 + WriteIpv4(O, Out + 7);
  }
  // Keeps groups 0 to 2, that is 48 bits, and clears the other 80: 2001:db8:1234:5678::1 becomes
  // "2001:db8:1234::".
  for (int I = 3; I < 8; ++I)
    G[I] = 0;
  return WriteIpv6(G, Out);
}

bool AddressMasker::Mask(AccessFields &F) {
  const std::string_view Host = F.Texts[AccessFields::Host];
  // The initial SIZE_MAX equals no real length, so the first call computes even for an empty host.
  // A failed parse is kept too, as OutLen 0, so a repeated host name is not parsed again.
  if (Host.size() != LastLen || (LastLen && std::memcmp(Host.data(), Last, LastLen) != 0)) {
    OutLen = MaskAddress(Host, Out);
    OutHash = OutLen ? TextPool::HashOf(std::string_view(Out, OutLen)) : 0;
    if (Host.size() <= sizeof Last) {
      std::memcpy(Last, Host.data(), Host.size());
      LastLen = Host.size();
    } else {
      // A host too long for Last must drop the old key, because Out now holds this host's result
      // and no longer the one Last describes.
      LastLen = SIZE_MAX;
    }
  }
  if (!OutLen)
    return false;
  // The view points into this masker, and the hash is replaced with it, since the pool looks a
  // text up by the hash that goes with it.
  F.Texts[AccessFields::Host] = std::string_view(Out, OutLen);
  F.Hashes[AccessFields::Host] = OutHash;
  return true;
}

} // namespace breakout
