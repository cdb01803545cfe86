// Tests for the masking of client addresses (--anonymize-ip): a table of texts and what each
// masks to, and the masker's handling of an access's fields (the text, its hash, repeats).
#include "read/AnonymizeIp.h"

#include "read/AccessFields.h"
#include "read/TextPool.h"

#include <gtest/gtest.h>

#include <string>

using breakout::AccessFields;
using breakout::AddressMasker;
using breakout::MaskAddress;
using breakout::MaskedAddressBytes;

namespace {

std::string Masked(const std::string &In) {
  char Out[MaskedAddressBytes];
  const size_t N = MaskAddress(In, Out);
  return std::string(Out, N);
}

struct Case {
  const char *In;
  const char *Out; ///< "" when it is not an address.
};

const Case Cases[] = {
    // IPv4: the last octet cleared, written without leading zeros.
    {"192.0.2.77", "192.0.2.0"},
    {"192.0.2.0", "192.0.2.0"},
    {"255.255.255.255", "255.255.255.0"},
    {"0.0.0.0", "0.0.0.0"},
    {"010.001.002.003", "10.1.2.0"},
    {"198.51.100.7:8080", "198.51.100.0"}, // a port after it
    // Not IPv4.
    {"256.1.1.1", ""},
    {"1.2.3", ""},
    {"1.2.3.4.5", ""},
    {"1.2.3.4.", ""},
    {"1.2.3.1234", ""},
    {"1.2.3.4:", ""},
    {"1.2.3.4:http", ""},
    {" 1.2.3.4", ""},
    // IPv6: the first 48 bits kept, compressed and lowercase.
    {"2001:db8:1234:5678:9abc:def0:1234:5678", "2001:db8:1234::"},
    {"2001:0DB8:1234:5678:9ABC:DEF0:1234:5678", "2001:db8:1234::"},
    {"2001:db8:1234::1", "2001:db8:1234::"},
    {"2001:db8::1", "2001:db8::"},
    {"2001:db8:0:1::", "2001:db8::"},
    {"0:0:1:2:3:4:5:6", "0:0:1::"},
    {"::1", "::"},
    {"::", "::"},
    {"fe80::1%eth0", "fe80::"},
    {"[2001:db8:aa:bb::1]", "2001:db8:aa::"},
    {"[2001:db8:aa:bb::1]:443", "2001:db8:aa::"},
    {"[fe80::1%25eth0]:443", "fe80::"},
    {"2001:db8:1:2:3:4:192.0.2.1", "2001:db8:1::"},
    // IPv4-mapped: masked as IPv4.
    {"::ffff:198.51.100.23", "::ffff:198.51.100.0"},
    {"::FFFF:198.51.100.23", "::ffff:198.51.100.0"},
    {"::ffff:c633:6417", "::ffff:198.51.100.0"},
    {"0:0:0:0:0:ffff:198.51.100.23", "::ffff:198.51.100.0"},
    // Not IPv6.
    {"2001:db8::1::2", ""},
    {"1:2:3:4:5:6:7:8:9", ""},
    {"1:2:3:4:5:6:7", ""},
    {"1:2:3:4:5:6:7::8", ""},
    {"12345::", ""},
    {":1::", ""},
    {"1::2:", ""},
    {"2001:db8::g", ""},
    {"fe80::1%", ""},
    {"[2001:db8::1", ""},
    {"[2001:db8::1]x", ""},
    {"[2001:db8::1]:", ""},
    {"::ffff:1.2.3", ""},
    {"1:2:3:4:5:6:7:1.2.3.4", ""},
    // Names and the empty text stay as they are.
    {"host.example.org", ""},
    {"localhost", ""},
    {"cafe", ""},
    {"beef:cafe", ""},
    {"-", ""},
    {"", ""},
};

TEST(MaskAddress, EveryCaseOfTheTable) {
  for (const Case &C : Cases)
    EXPECT_EQ(Masked(C.In), C.Out) << "in: '" << C.In << "'";
}

TEST(MaskAddress, TheMaskedTextIsAnAddressThatMasksToItself) {
  for (const Case &C : Cases)
    if (*C.Out) {
      EXPECT_EQ(Masked(C.Out), C.Out) << "in: '" << C.In << "'";
    }
}

TEST(MaskAddress, TheLongestAddressFitsItsBuffer) {
  EXPECT_EQ(Masked("ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255"), "ffff:ffff:ffff::");
  EXPECT_EQ(Masked("[0000:0000:0000:0000:0000:ffff:255.255.255.255%abcdefgh]:65535"),
            "::ffff:255.255.255.0");
  EXPECT_EQ(Masked(std::string(200, '1')), "");
}

AccessFields WithHost(const std::string &Host) {
  AccessFields F{};
  F.Texts[AccessFields::Host] = Host;
  F.Hashes[AccessFields::Host] = breakout::TextPool::HashOf(Host);
  return F;
}

TEST(AddressMasker, PutsTheMaskedTextAndItsHashIntoTheFields) {
  AddressMasker M;
  // A repeat, a change, a name between two addresses, a repeat of the name, an empty text.
  const char *Hosts[] = {"192.0.2.7",   "192.0.2.7", "192.0.2.8", "2001:db8:1:2::3", "example.org",
                         "example.org", "192.0.2.7", "",          "::ffff:1.2.3.4"};
  for (const char *H : Hosts) {
    const std::string Host = H;
    AccessFields F = WithHost(Host);
    const std::string Want = Masked(Host);
    EXPECT_EQ(M.Mask(F), !Want.empty()) << Host;
    const std::string Now(F.Texts[AccessFields::Host]);
    EXPECT_EQ(Now, Want.empty() ? Host : Want) << Host;
    EXPECT_EQ(F.Hashes[AccessFields::Host], breakout::TextPool::HashOf(Now)) << Host;
  }
}

TEST(AddressMasker, ALongNameIsComparedWholeEachTime) {
  AddressMasker M;
  const std::string Long(100, 'a');
  const std::string Other = std::string(99, 'a') + "b";
  for (const std::string *H : {&Long, &Other, &Long}) {
    AccessFields F = WithHost(*H);
    EXPECT_FALSE(M.Mask(F));
    EXPECT_EQ(F.Texts[AccessFields::Host], *H);
  }
  const std::string Address = "10.0.0.9";
  AccessFields F = WithHost(Address);
  EXPECT_TRUE(M.Mask(F));
  EXPECT_EQ(F.Texts[AccessFields::Host], "10.0.0.0");
}

} // namespace
