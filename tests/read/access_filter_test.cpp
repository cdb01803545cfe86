// Tests for AccessFilter: each filter alone and all together, the edges of CIDR ranges of both
// address families, date bounds with and without an offset, and the errors of bad arguments.
#include "read/AccessFilter.h"

#include "read/LogFormat.h"
#include "read/LogParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using breakout::AccessFields;
using breakout::AccessFilter;
using breakout::FilterCounts;

namespace {

/// An access with the given texts; the rest as an ordinary line has them.
struct Access {
  // These defaults pass every filter the tests set up, apart from the catch-all address ranges, so
  // a case changes only the value it is about. The strings are owned here because the texts made
  // by Fields() are views into them: an Access must outlive the AccessFields taken from it.
  std::string Host = "198.51.100.7", Url = "/index.html", Status = "200";
  std::string Agent = "Mozilla/5.0 (X11; Linux x86_64)";
  long long Epoch = 1431857103; // 2015-05-17T10:05:03Z
  int Offset = 0;
  AccessFields Fields() const {
    // The braces value-initialise the fields that are not set below. No hashes are filled in, so
    // Check has to decide from the texts, the time and the offset alone.
    AccessFields F{};
    F.Texts[AccessFields::Host] = Host;
    F.Texts[AccessFields::URL] = Url;
    F.Texts[AccessFields::RetType] = Status;
    F.Texts[AccessFields::Browser] = Agent;
    F.EpochSeconds = Epoch;
    F.OffsetMinutes = Offset;
    return F;
  }
};

// Only the host differs from the defaults, so a result other than Kept can come only from a host
// entry.
Access WithHost(const std::string &H) {
  Access A;
  A.Host = H;
  return A;
}

// The views made by A.Fields() stay valid through the call, since A is held by the caller until
// Check has returned.
AccessFilter::Which Check(const AccessFilter &F, const Access &A) { return F.Check(A.Fields()); }

TEST(AccessFilterTest, NoFilterKeepsEverything) {
  AccessFilter F;
  EXPECT_FALSE(F.Active());
  EXPECT_EQ(Check(F, Access()), AccessFilter::Kept);
}

TEST(AccessFilterTest, CidrEdgesOfIpv4AndIpv6) {
  AccessFilter F;
  std::string Error;
  ASSERT_TRUE(F.AddExcludeHosts("192.0.2.0/25, 10.0.0.0/8,203.0.113.9", Error)) << Error;
  ASSERT_TRUE(F.AddExcludeHosts("2001:db8::/33,fe80::1,::ffff:198.18.0.0/111", Error)) << Error;
  const std::pair<const char *, bool> Hosts[] = {
      {"192.0.2.0", true},
      {"192.0.2.127", true},
      {"192.0.2.128", false},
      {"192.0.1.255", false},
      {"10.255.255.255", true},
      {"11.0.0.0", false},
      {"9.255.255.255", false},
      {"203.0.113.9", true},
      {"203.0.113.10", false},
      {"::ffff:192.0.2.5", true}, // an IPv4 address written as IPv6
      {"2001:db8::", true},
      {"2001:db8:7fff:ffff:ffff:ffff:ffff:ffff", true},
      {"2001:db8:8000::", false},
      {"2001:db7:ffff::", false},
      {"[2001:db8::1]", true},
      {"fe80::1", true},
      {"fe80::2", false},
      {"fe80::1%eth0", true},
      {"198.19.255.255", true},
      {"198.20.0.0", false},
      {"192.0.2.1.example.com", false},
      {"", false},
      {"not-an-address", false},
  };
  // Brackets and a zone such as %eth0 do not hinder a match. A text that is no address, including
  // the empty one and a name that merely begins like an address, is kept, since this filter holds
  // no names.
  for (const auto &[Host, Out] : Hosts)
    EXPECT_EQ(Check(F, WithHost(Host)), Out ? AccessFilter::Host : AccessFilter::Kept) << Host;

  // A prefix length of 0 and the full lengths of 32 and 128 are the ends of the allowed range.
  // Even with both /0 ranges set, a host name is kept, because it belongs to neither address
  // family.
  AccessFilter All;
  ASSERT_TRUE(All.AddExcludeHosts("0.0.0.0/0,::/0", Error)) << Error;
  EXPECT_EQ(Check(All, WithHost("255.255.255.255")), AccessFilter::Host);
  EXPECT_EQ(Check(All, WithHost("ffff::")), AccessFilter::Host);
  EXPECT_EQ(Check(All, WithHost("host.example")), AccessFilter::Kept);
  AccessFilter One;
  ASSERT_TRUE(One.AddExcludeHosts("192.0.2.7/32,2001:db8::7/128", Error)) << Error;
  EXPECT_EQ(Check(One, WithHost("192.0.2.7")), AccessFilter::Host);
  EXPECT_EQ(Check(One, WithHost("192.0.2.6")), AccessFilter::Kept);
  EXPECT_EQ(Check(One, WithHost("2001:db8::7")), AccessFilter::Host);
  EXPECT_EQ(Check(One, WithHost("2001:db8::6")), AccessFilter::Kept);
}

// An IPv6 range holds IPv4 clients only where it lies within the mapped addresses.
TEST(AccessFilterTest, Ipv6RangesHoldIpv4ClientsOnlyUnderTheMappedPrefix) {
  struct Case {
    const char *Range, *Host;
    bool Out;
  };
  const Case Cases[] = {
      {"::/0", "2001:db8::1", true},
      {"::/0", "192.0.2.1", false},
      {"::/0", "0.0.0.0", false},
      {"::/1", "10.0.0.1", false},
      {"::/95", "10.0.0.1", false},
      {"::ffff:0:0/96", "192.0.2.1", true},
      {"::ffff:0:0/96", "::ffff:192.0.2.1", true},
      {"::ffff:0:0/96", "2001:db8::1", false},
      {"::ffff:192.0.2.0/120", "192.0.2.9", true},
      {"::ffff:192.0.2.0/120", "192.0.3.9", false},
      {"0.0.0.0/0", "192.0.2.1", true},
      {"0.0.0.0/0", "::ffff:192.0.2.1", true},
      {"0.0.0.0/0", "2001:db8::1", false},
  };
  for (const Case &C : Cases) {
    // A new filter for each case, because ranges add up and an earlier one could otherwise decide
    // a later case.
    AccessFilter F;
    std::string Error;
    ASSERT_TRUE(F.AddExcludeHosts(C.Range, Error)) << Error;
    EXPECT_EQ(Check(F, WithHost(C.Host)), C.Out ? AccessFilter::Host : AccessFilter::Kept)
        << C.Range << " " << C.Host;
  }
}

TEST(AccessFilterTest, HostNamesLeaveOutThemselvesAndTheirSubdomains) {
  AccessFilter F;
  std::string Error;
  // A leading "." or "*." changes nothing: each entry takes in the name itself and whatever is
  // below it, so "*.internal" leaves out "internal" too.
  ASSERT_TRUE(F.AddExcludeHosts("example.com,.Crawl.Example.NET,*.internal", Error)) << Error;
  // Names match at a dot and without regard to case, and one final dot is ignored.
  // "badexample.com" is kept because no dot stands before "example.com", and "example.com.au"
  // because the entry must be at the end of the name.
  const std::pair<const char *, bool> Hosts[] = {
      {"example.com", true},     {"www.example.com", true}, {"WWW.EXAMPLE.COM.", true},
      {"badexample.com", false}, {"example.com.au", false}, {"a.crawl.example.net", true},
      {"example.net", false},    {"db.internal", true},     {"internal", true},
      {"192.0.2.1", false},
  };
  for (const auto &[Host, Out] : Hosts)
    EXPECT_EQ(Check(F, WithHost(Host)), Out ? AccessFilter::Host : AccessFilter::Kept) << Host;
}

TEST(AccessFilterTest, DatesWithAndWithoutAnOffset) {
  // Without an offset a bound is the wall time as logged; with one it is an instant.
  struct Case {
    // A null bound is not set on the filter at all.
    const char *Since, *Until;
    long long Epoch;
    int Offset;
    AccessFilter::Which Want;
  };
  const long long Day = 1431820800; // 2015-05-17T00:00:00Z
  // Both bounds are inclusive, and an Until of a date alone runs to its last second, Day + 86399.
  // For the wall time the offset is added: Day - 3600 at +120 minutes is Day + 3600, still the
  // 17th. A bound with an offset is compared as an instant: 00:00+02:00 is Day - 7200, so Day -
  // 3600 is kept and Day - 7201 is not.
  const Case Cases[] = {
      {"2015-05-17", nullptr, Day, 0, AccessFilter::Kept},
      {"2015-05-17", nullptr, Day - 1, 0, AccessFilter::Since},
      {nullptr, "2015-05-17", Day + 86399, 0, AccessFilter::Kept}, // the whole day
      {nullptr, "2015-05-17", Day + 86400, 0, AccessFilter::Until},
      // 2015-05-17T01:00 at +0200 is 2015-05-16T23:00Z: by its own wall time it is the 17th.
      {"2015-05-17", nullptr, Day - 3600, 120, AccessFilter::Kept},
      {"2015-05-17T00:00:00Z", nullptr, Day - 3600, 120, AccessFilter::Since},
      {"2015-05-17T00:00+02:00", nullptr, Day - 3600, 120, AccessFilter::Kept},
      {"2015-05-17T00:00:00.5+0200", nullptr, Day - 7201, 120, AccessFilter::Since},
      {nullptr, "2015-05-17T10:05:03", Day + 36303, 0, AccessFilter::Kept},
      {nullptr, "2015-05-17 10:05:02", Day + 36303, 0, AccessFilter::Until},
      {nullptr, "2015-05-17T10:05:03-01", Day + 36303 + 3600, 0, AccessFilter::Kept},
      {"2015-05-17", "2015-05-17", Day + 43200, 0, AccessFilter::Kept},
      {"2015-05-18", "2015-05-19", Day + 43200, 0, AccessFilter::Since},
  };
  for (const Case &C : Cases) {
    // The trace names the bounds when one of the assertions below fails, as their own messages do
    // not show them.
    SCOPED_TRACE(std::string(C.Since ? C.Since : "-") + " .. " + (C.Until ? C.Until : "-"));
    AccessFilter F;
    std::string Error;
    if (C.Since) {
      ASSERT_TRUE(F.SetSince(C.Since, Error)) << Error;
    }
    if (C.Until) {
      ASSERT_TRUE(F.SetUntil(C.Until, Error)) << Error;
    }
    Access A;
    A.Epoch = C.Epoch;
    A.Offset = C.Offset;
    EXPECT_EQ(Check(F, A), C.Want);
  }
}

TEST(AccessFilterTest, UrlPrefixesStatusesAndCrawlers) {
  AccessFilter F;
  std::string Error;
  // A prefix is compared as plain text, not by path segment: "/admin/" does not take in "/admin",
  // while "/health" does take in "/healthz".
  ASSERT_TRUE(F.AddExcludeUrl("/admin/", Error));
  ASSERT_TRUE(F.AddExcludeUrl("/health", Error));
  // Calls add up, so a status is kept if it fits an entry of either list. An x in either case
  // stands for one digit: "40X" lets 404 through but not 410. An empty or two-digit status fits no
  // entry and is left out.
  ASSERT_TRUE(F.AddOnlyStatus("2xx,304", Error)) << Error;
  ASSERT_TRUE(F.AddOnlyStatus("40X", Error)) << Error;
  F.SetExcludeCrawlers(true);
  struct Case {
    std::string Url, Status, Agent;
    AccessFilter::Which Want;
  };
  const std::string Browser = "Mozilla/5.0 (X11; Linux x86_64)";
  // Crawlers are told by parts of the agent text in upper or lower case, and an empty agent does
  // not count as one. The last case would fail all three filters and is reported as Url, so the
  // order of the checks decides the name.
  const Case Cases[] = {
      {"/", "200", Browser, AccessFilter::Kept},
      {"/admin/login", "200", Browser, AccessFilter::Url},
      {"/admin", "200", Browser, AccessFilter::Kept},
      {"/healthz", "200", Browser, AccessFilter::Url},
      {"/x", "299", Browser, AccessFilter::Kept},
      {"/x", "304", Browser, AccessFilter::Kept},
      {"/x", "301", Browser, AccessFilter::Status},
      {"/x", "404", Browser, AccessFilter::Kept},
      {"/x", "410", Browser, AccessFilter::Status},
      {"/x", "", Browser, AccessFilter::Status},
      {"/x", "20", Browser, AccessFilter::Status},
      {"/x", "200", "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
       AccessFilter::Crawler},
      {"/x", "200", "Mozilla/5.0 (compatible; bingbot/2.0)", AccessFilter::Crawler},
      {"/x", "200", "Baiduspider+(+http://www.baidu.com/search/spider.htm)", AccessFilter::Crawler},
      {"/x", "200", "Mozilla/5.0 (compatible; Yahoo! Slurp)", AccessFilter::Crawler},
      {"/x", "200", "ia_archiver (+http://www.alexa.com/site/help/webmasters)",
       AccessFilter::Crawler},
      {"/x", "200", "SomeCRAWLER/1.0", AccessFilter::Crawler},
      {"/x", "200", "facebookexternalhit/1.1", AccessFilter::Crawler},
      {"/x", "200", "", AccessFilter::Kept},
      // The first filter in order names the access.
      {"/admin/x", "500", "Googlebot", AccessFilter::Url},
  };
  for (const Case &C : Cases) {
    Access A;
    A.Url = C.Url;
    A.Status = C.Status;
    A.Agent = C.Agent;
    EXPECT_EQ(Check(F, A), C.Want) << C.Url << " " << C.Status << " " << C.Agent;
  }
}

TEST(AccessFilterTest, AllFiltersTogetherCountWhatEachLeftOut) {
  AccessFilter F;
  std::string Error;
  ASSERT_TRUE(F.SetSince("2015-05-17", Error));
  ASSERT_TRUE(F.SetUntil("2015-05-18", Error));
  ASSERT_TRUE(F.AddExcludeHosts("192.0.2.0/24,example.org", Error));
  ASSERT_TRUE(F.AddExcludeUrl("/private", Error));
  ASSERT_TRUE(F.AddOnlyStatus("2xx", Error));
  F.SetExcludeCrawlers(true);
  EXPECT_TRUE(F.Active());
  // Entries 7 to 9 keep the defaults, whose time on 17 May lies between the two bounds, so they
  // are the three accesses kept.
  std::vector<Access> Log(10);
  Log[0].Epoch -= 86400 * 10;    // before
  Log[1].Epoch += 86400 * 10;    // after
  Log[2].Host = "192.0.2.200";   // a host
  Log[3].Host = "a.example.org"; // a host by name
  Log[4].Url = "/private/x";
  Log[5].Status = "500";
  Log[6].Agent = "AhrefsBot/7.0";
  FilterCounts Counts;
  long long Kept = 0;
  for (const Access &A : Log) {
    const AccessFilter::Which W = Check(F, A);
    // Kept accesses are handed to Add as well, but Total() covers only those left out: 7 here,
    // which with the 3 kept makes up the 10 of the log. An access is counted under one filter
    // only, so the counts never overlap.
    Counts.Add(W);
    Kept += W == AccessFilter::Kept;
  }
  EXPECT_EQ(Kept, 3);
  EXPECT_EQ(Counts.Out[AccessFilter::Since], 1);
  EXPECT_EQ(Counts.Out[AccessFilter::Until], 1);
  EXPECT_EQ(Counts.Out[AccessFilter::Host], 2);
  EXPECT_EQ(Counts.Out[AccessFilter::Url], 1);
  EXPECT_EQ(Counts.Out[AccessFilter::Status], 1);
  EXPECT_EQ(Counts.Out[AccessFilter::Crawler], 1);
  EXPECT_EQ(Counts.Total(), 7);
  EXPECT_STREQ(AccessFilter::OptionOf(AccessFilter::Crawler), "--exclude-crawlers");
}

TEST(AccessFilterTest, TheUrlAsLoggedIsFilteredBehindItsVirtualHost) {
  AccessFilter F;
  std::string Error;
  ASSERT_TRUE(F.AddExcludeUrl("/admin", Error));
  Access A;
  A.Url = "www.example.com/admin/x";
  // A stays a named variable because Fields views its strings during the check below.
  AccessFields Fields = A.Fields();
  Fields.URLPrefixBytes = 15;
  EXPECT_EQ(F.Check(Fields), AccessFilter::Url);
}

TEST(AccessFilterTest, BadArgumentsAreErrorsThatSayWhy) {
  // Option chooses the method to call, and Want is only a part of the expected message, so the
  // rest of the wording is free to change.
  const struct {
    const char *Option, *Argument, *Want;
  } Bad[] = {
      {"since", "17/May/2015", "not an ISO 8601 date"},
      {"since", "2015-02-30", "no such day"},
      {"since", "2015-13-01", "no such month"},
      {"until", "2015-05-17T25:00", "time of day"},
      {"until", "2015-05-17T10:00+25:00", "not an ISO 8601"},
      {"until", "2015-05-17T10", "not an ISO 8601"},
      {"until", "", "not an ISO 8601"},
      {"host", "192.0.2.0/33", "bad CIDR range \"192.0.2.0/33\""},
      {"host", "2001:db8::/129", "bad CIDR range"},
      {"host", "192.0.2.0/", "bad CIDR range"},
      {"host", "example.com/8", "bad CIDR range"},
      {"host", "300.1.2.3", "bad host \"300.1.2.3\""},
      {"host", "2001:db8:::1", "bad host"},
      {"host", "a b", "bad host"},
      {"host", "a,,b", "empty entry"},
      {"host", "", "empty entry"},
      {"url", "", "empty URL prefix"},
      {"status", "2xxx", "bad status \"2xxx\""},
      {"status", "x00", "bad status"},
      {"status", "200,", "empty entry"},
      {"status", "ok", "bad status"},
  };
  for (const auto &B : Bad) {
    SCOPED_TRACE(std::string(B.Option) + " " + B.Argument);
    AccessFilter F;
    std::string Error;
    const std::string Opt = B.Option;
    // An option that is none of the first four goes to AddOnlyStatus, so a new kind of option in
    // the table needs its own branch here.
    const bool Ok = Opt == "since"   ? F.SetSince(B.Argument, Error)
                    : Opt == "until" ? F.SetUntil(B.Argument, Error)
                    : Opt == "host"  ? F.AddExcludeHosts(B.Argument, Error)
                    : Opt == "url"   ? F.AddExcludeUrl(B.Argument, Error)
                                     : F.AddOnlyStatus(B.Argument, Error);
    EXPECT_FALSE(Ok);
    EXPECT_NE(Error.find(B.Want), std::string::npos) << "error was \"" << Error << "\"";
    // This holds for lists that begin well, too: "200," and "a,,b" have a good first entry, yet
    // nothing of them is kept. A list is taken whole or not at all.
    EXPECT_FALSE(F.Active()) << "a bad argument sets nothing";
  }
}

} // namespace
