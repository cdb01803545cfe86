// Runs with --anonymize-ip: no client address as logged is left in the report folder or the
// state, the counts are those of a run without it, the filters still see the addresses as
// logged, and the clients that are host names are said once; with one thread and with several.
#include "ProgramRun.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Lines of three IPv4 clients of one /24, an IPv6 client, an IPv4-mapped one and two host
/// names; the clients repeat and interleave.
std::string Log() {
  const char *Hosts[] = {
      "192.0.2.77",        "192.0.2.78",           "2001:db8:1234:5678::9", "192.0.2.77",
      "host.example.org",  "::ffff:198.51.100.23", "192.0.2.199",           "2001:db8:1234:5678::9",
      "other.example.net", "host.example.org"};
  std::string L;
  int Second = 0;
  for (int Round = 0; Round < 3; ++Round)
    for (const char *H : Hosts) {
      const int S = Second++;
      L += std::string(H) + " - - [17/May/2015:10:" + (S / 60 < 10 ? "0" : "") +
           std::to_string(S / 60) + ":" + (S % 60 < 10 ? "0" : "") + std::to_string(S % 60) +
           " +0000] \"GET /p" + std::to_string(S % 4) + "/x.html HTTP/1.1\" 200 " +
           std::to_string(100 + S) + " \"-\" \"Mozilla/5.0\"\n";
    }
  return L;
}

/// The texts of the addresses as logged, in every form that could give one away.
const char *const Unmasked[] = {"192.0.2.77", "192.0.2.78",    "192.0.2.199",
                                "1234:5678",  "198.51.100.23", "c633:6417"};

/// "breakout: N lines, N accesses, N skipped": the summary without its seconds.
std::string Counts(const std::string &Err) {
  const size_t Lines = Err.find(" lines, ");
  if (Lines == std::string::npos)
    return "";
  const size_t At = Err.rfind("breakout: ", Lines), End = Err.find(" skipped", Lines);
  return At == std::string::npos || End == std::string::npos ? "" : Err.substr(At, End - At);
}

size_t Occurrences(const std::string &Text, const std::string &Of) {
  size_t N = 0;
  for (size_t At = Text.find(Of); At != std::string::npos; At = Text.find(Of, At + 1))
    ++N;
  return N;
}

class AnonymizeRun : public FolderTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(AnonymizeRun, NoAddressAsLoggedIsLeftInTheReportsOrTheState) {
  const std::string Jobs = GetParam();
  Spit(P("access.log"), Log());
  const RunResult Plain =
      RunProgram(Dir, {"-j", Jobs, "--state", P("plain.state"), "-o", P("plain"), P("access.log")});
  ASSERT_EQ(Plain.Status, 0) << Plain;
  const RunResult R = RunProgram(Dir, {"--anonymize-ip", "-j", Jobs, "--state", P("an.state"), "-o",
                                       P("an"), P("access.log")});
  ASSERT_EQ(R.Status, 0) << R;
  // The same lines and accesses; the note said once, counting each name once.
  EXPECT_FALSE(Counts(R.Err).empty()) << R;
  EXPECT_EQ(Counts(R.Err), Counts(Plain.Err));
  EXPECT_EQ(Occurrences(R.Err, "--anonymize-ip"), 1u) << R;
  EXPECT_NE(R.Err.find("breakout: note: --anonymize-ip: 2 clients are host names, not "
                       "addresses: left as they are\n"),
            std::string::npos)
      << R;
  EXPECT_EQ(Plain.Err.find("note:"), std::string::npos) << Plain;

  // The state, read back through a merge into reports of its own.
  const RunResult M = RunProgram(Dir, {"merge", "-o", P("merged"), P("an.state")});
  ASSERT_EQ(M.Status, 0) << M;
  std::map<std::string, std::string> Files = Snapshot(P("an"));
  for (const auto &[Name, Bytes] : Snapshot(P("merged")))
    Files["merged" + Name] = Bytes;
  Files["an.state"] = Slurp(P("an.state"));
  ASSERT_GT(Files.size(), 3u);
  for (const auto &[Name, Bytes] : Files)
    for (const char *A : Unmasked)
      EXPECT_EQ(Bytes.find(A), std::string::npos) << A << " in " << Name;

  // The masked clients are there, one for the three of 192.0.2.0/24, and the names as logged;
  // the reports of the merged state are those of the run.
  const std::string Clients = Slurp(P("an/clients.html"));
  for (const char *Shown : {"192.0.2.0", "2001:db8:1234::", "::ffff:198.51.100.0",
                            "host.example.org", "other.example.net"})
    EXPECT_NE(Clients.find(Shown), std::string::npos) << Shown;
  EXPECT_EQ(Slurp(P("merged/clients.html")), Clients);
  // Without the option the addresses are as logged: the check above can fail.
  EXPECT_NE(Slurp(P("plain/clients.html")).find("192.0.2.77"), std::string::npos);
}

TEST_P(AnonymizeRun, TheFiltersSeeTheAddressesAsLogged) {
  Spit(P("access.log"), Log());
  const RunResult R =
      RunProgram(Dir, {"--anonymize-ip", "-q", "-j", GetParam(), "--exclude-host",
                       "192.0.2.77,host.example.org", "-o", P("an"), P("access.log")});
  ASSERT_EQ(R.Status, 0) << R;
  // Only the named address is left out, not its /24; the note is said under -q too, and
  // counts only the names that were kept.
  const std::string Clients = Slurp(P("an/clients.html"));
  EXPECT_NE(Clients.find("192.0.2.0"), std::string::npos);
  EXPECT_EQ(Clients.find("host.example.org"), std::string::npos);
  EXPECT_EQ(R.Err, "breakout: note: --anonymize-ip: 1 client is a host name, not an address: "
                   "left as it is\n");
  const RunResult Out = RunProgram(Dir, {"--anonymize-ip", "-j", GetParam(), "--exclude-host",
                                         "192.0.2.0/24", "-o", P("out"), P("access.log")});
  ASSERT_EQ(Out.Status, 0) << Out;
  EXPECT_EQ(Slurp(P("out/clients.html")).find("192.0.2.0"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Jobs, AnonymizeRun, ::testing::Values("1", "4"));

// The threads share the clients out by their masked text: the reports are the same whatever
// their number.
class AnonymizeThreads : public FolderTest {};

TEST_F(AnonymizeThreads, TheReportsAreTheSameWhateverTheThreads) {
  Spit(P("access.log"), Log());
  for (const char *J : {"1", "4"}) {
    const RunResult R = RunProgram(
        Dir, {"--anonymize-ip", "-q", "-j", J, "-o", P(std::string("r") + J), P("access.log")});
    ASSERT_EQ(R.Status, 0) << R;
  }
  EXPECT_EQ(Snapshot(P("r1")), Snapshot(P("r4")));
}

} // namespace
