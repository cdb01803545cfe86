// Tests of AccessFields: the texts and hashes prepared ahead of the pages, and the record filled
// from them.
#include "read/AccessFields.h"

#include "read/LogParser.h"
#include "read/TextPool.h"

#include "AccessFormatPlugin.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using breakout::AccessFields;

const char *ChunkOf(const String &S) { return static_cast<const char *>(S); }

/// The fields of \p Line, prepared; the views point into \p Line, which must outlive them.
AccessFields Prepare(const std::string &Line, bool NoQuery) {
  breakout::LogParser Parser;
  breakout::ParsedLine P;
  std::string Reason;
  EXPECT_TRUE(Parser.Parse(Line, P, Reason)) << Reason << ": " << Line;
  AccessFields F;
  breakout::PrepareAccess(P, NoQuery, F);
  return F;
}

TEST(AccessFields, PreparedTextsAreTheRecordsTextsWithTheirHashes) {
  const std::string Line = "gw.example.net - bob [10/Oct/2000:13:55:36 -0700] \"GET /a/b.html?x=1 "
                           "HTTP/1.0\" 404 99999999999 \"http://r/\" \"Agent/1\"";
  for (bool NoQuery : {false, true}) {
    const AccessFields F = Prepare(Line, NoQuery);
    const char *const Want[] = {
        "gw.example.net", "bob", "404",       NoQuery ? "/a/b.html" : "/a/b.html?x=1",
        "HTTP/1.0",       "net", "http://r/", "Agent/1", ""};
    for (int I = 0; I < AccessFields::NumTexts; ++I) {
      EXPECT_EQ(F.Texts[I], Want[I]) << I;
      EXPECT_EQ(F.Hashes[I], breakout::TextPool::HashOf(F.Texts[I])) << I;
    }
    EXPECT_EQ(F.Length, 99999999999LL) << "the byte count as logged";
    EXPECT_EQ(F.EpochSeconds, 971211336LL);
    EXPECT_EQ(F.OffsetMinutes, -420);
  }
}

TEST(AccessFields, FillingKeepsWhatTheRecordHoldsAndSharesTheRest) {
  // A text equal to the one the record holds is kept (even a chunk the pool never gave out);
  // every other text comes from the pool, shared with every record that holds it.
  breakout::TextPool Pool;
  const std::string First =
      "h1 - - [17/May/2015:10:05:03 +0000] \"GET /x HTTP/1.1\" 200 5 \"-\" \"A\"";
  const std::string Second =
      "h2 - - [17/May/2015:10:05:04 +0000] \"GET /x HTTP/1.1\" 200 - \"r\" \"A\"";
  const AccessFields F1 = Prepare(First, false), F2 = Prepare(Second, false);

  AccessFormatPlugin A, Other;
  A.URL = String("/x"); // equal, but not the pool's
  const char *OwnURL = ChunkOf(A.URL);
  breakout::PrefetchAccess(F1, Pool); // a hint only
  breakout::FillAccess(F1, Pool, A);
  EXPECT_EQ(ChunkOf(A.URL), OwnURL);
  EXPECT_STREQ(A.Host, "h1");
  EXPECT_EQ(A.Referrer.Length(), 0);
  EXPECT_EQ(A.Length, 5);
  const char *Protocol = ChunkOf(A.Protocol), *Agent = ChunkOf(A.Browser);

  breakout::FillAccess(F2, Pool, A);
  EXPECT_STREQ(A.Host, "h2");
  EXPECT_STREQ(A.Referrer, "r");
  EXPECT_EQ(A.Length, 0);
  EXPECT_EQ(A.When.GetEpochSeconds(), F2.EpochSeconds);
  EXPECT_EQ(ChunkOf(A.Protocol), Protocol) << "kept: the same text";
  EXPECT_EQ(ChunkOf(A.Browser), Agent);

  breakout::FillAccess(F2, Pool, Other);
  EXPECT_EQ(ChunkOf(Other.Host), ChunkOf(A.Host)) << "shared through the pool";
  EXPECT_EQ(ChunkOf(Other.Protocol), Protocol);
  EXPECT_NE(ChunkOf(Other.URL), OwnURL);
  EXPECT_STREQ(Other.URL, "/x");
}

} // namespace
