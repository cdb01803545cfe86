// AnonymizeIp: client addresses with their last bits cleared (--anonymize-ip).
#ifndef BREAKOUT_APP_ANONYMIZEIP_H
#define BREAKOUT_APP_ANONYMIZEIP_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace breakout {

struct AccessFields;

/// The most bytes MaskAddress writes.
constexpr size_t MaskedAddressBytes = 48;

/// Writes the masked text of address \p In into \p Out and returns its length, or 0 when \p In
/// is not an address. IPv4 keeps its first three octets ("192.0.2.0"); IPv6 its first 48 bits,
/// written in the compressed lowercase form ("2001:db8:1234::"), and an IPv4-mapped address
/// masks as IPv4 ("::ffff:192.0.2.0"). A zone ("%eth0"), a port after IPv4 ("192.0.2.7:80") or
/// after a bracketed IPv6 ("[2001:db8::1]:443") is dropped. Allocates nothing.
size_t MaskAddress(std::string_view In, char (&Out)[MaskedAddressBytes]);

/// Masks the client of access after access. The masked text lives in the masker until the next
/// call, so what reads the fields copies them before then. The last client's result is kept:
/// the accesses of one client often follow one another.
class AddressMasker {
public:
  /// Puts the masked client into \p F (its text and hash). False when the client is not an
  /// address (a host name, an empty text): \p F is left as it is.
  bool Mask(AccessFields &F);

private:
  char Last[64];
  size_t LastLen = SIZE_MAX; ///< SIZE_MAX: nothing kept yet (or too long to keep).
  char Out[MaskedAddressBytes];
  size_t OutLen = 0;
  uint64_t OutHash = 0;
};

} // namespace breakout

#endif
