// Tests of TextPool: equal texts share one chunk, different texts do not, and the caps hold.
#include "read/TextPool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using breakout::TextPool;

const char *ChunkOf(const String &S) { return static_cast<const char *>(S); }

TEST(TextPool, TheSameTextGivesTheSameChunk) {
  TextPool Pool;
  std::string A = "/docs/guide/intro.html", B = A; // two separate buffers with equal bytes
  String First = Pool.Get(A);
  String Second = Pool.Get(B);
  EXPECT_EQ(ChunkOf(First), ChunkOf(Second));
  EXPECT_STREQ(First, "/docs/guide/intro.html");
  EXPECT_EQ(Pool.Size(), 1u);
  EXPECT_EQ(Pool.Bytes(), A.size());

  // Assign into a String that held something else.
  String Into("old text");
  Pool.Assign(A, Into);
  EXPECT_EQ(ChunkOf(Into), ChunkOf(First));
}

TEST(TextPool, DifferentTextsGetDifferentChunks) {
  TextPool Pool;
  const std::vector<std::string> Texts = {"a",
                                          "b",
                                          "ab",
                                          "ba",
                                          std::string("a\0b", 3),
                                          std::string("a\0c", 3),
                                          "HTTP/1.1",
                                          "http/1.1",
                                          std::string(5000, 'z')};
  std::vector<String> Got;
  for (const std::string &T : Texts)
    Got.push_back(Pool.Get(T));
  for (size_t I = 0; I < Texts.size(); ++I) {
    ASSERT_EQ(size_t(Got[I].Length()), Texts[I].size());
    EXPECT_EQ(std::string(ChunkOf(Got[I]), Texts[I].size()), Texts[I]);
    for (size_t J = 0; J < I; ++J)
      EXPECT_NE(ChunkOf(Got[I]), ChunkOf(Got[J])) << I << " " << J;
  }
  // Each comes back as the one already handed out.
  for (size_t I = 0; I < Texts.size(); ++I)
    EXPECT_EQ(ChunkOf(Pool.Get(Texts[I])), ChunkOf(Got[I])) << I;
}

TEST(TextPool, TheEmptyTextIsTheSharedEmptyString) {
  TextPool Pool;
  String E = Pool.Get("");
  EXPECT_EQ(E.Length(), 0);
  EXPECT_EQ(ChunkOf(E), ChunkOf(String()));
  EXPECT_EQ(Pool.Size(), 0u);
}

TEST(TextPool, ACopyThatIsWrittenLeavesThePooledTextAlone) {
  TextPool Pool;
  String Kept = Pool.Get("/a/b/");
  Kept.Left(2);
  EXPECT_STREQ(Kept, "/a");
  EXPECT_STREQ(Pool.Get("/a/b/"), "/a/b/");
}

TEST(TextPool, TheEntryCapHolds) {
  TextPool Pool(100, size_t(1) << 30);
  std::vector<String> Kept;
  for (int I = 0; I < 1000; ++I) {
    std::string T = "/page" + std::to_string(I);
    Kept.push_back(Pool.Get(T));
    ASSERT_LE(Pool.Size(), 100u);
    EXPECT_EQ(std::string(ChunkOf(Kept.back())), T);
  }
  EXPECT_GE(Pool.Resets(), 9u);
  // Texts handed out before a reset keep their characters.
  for (int I = 0; I < 1000; ++I)
    EXPECT_EQ(std::string(ChunkOf(Kept[size_t(I)])), "/page" + std::to_string(I));
  // Repeated texts are shared again after a reset.
  String A = Pool.Get("/again"), B = Pool.Get("/again");
  EXPECT_EQ(ChunkOf(A), ChunkOf(B));
}

TEST(TextPool, TheByteCapHoldsAndLongTextsAreNotPooled) {
  TextPool Pool(1000000, 1000);
  for (int I = 0; I < 500; ++I) {
    Pool.Get(std::string(90, char('a' + I % 26)) + std::to_string(I));
    ASSERT_LE(Pool.Bytes(), 1000u);
  }
  EXPECT_GT(Pool.Resets(), 0u);

  TextPool Big;
  std::string Long(TextPool::MaxPooledLength + 1, 'q');
  String A = Big.Get(Long), B = Big.Get(Long);
  EXPECT_EQ(size_t(A.Length()), Long.size());
  EXPECT_NE(ChunkOf(A), ChunkOf(B));
  EXPECT_EQ(Big.Size(), 0u);
}

TEST(TextPool, ManyTextsAllStayFindable) {
  // Enough texts to make the index grow several times.
  TextPool Pool;
  std::vector<String> First;
  for (int I = 0; I < 20000; ++I)
    First.push_back(Pool.Get("10.0." + std::to_string(I / 256) + "." + std::to_string(I % 256)));
  EXPECT_EQ(Pool.Size(), 20000u);
  for (int I = 0; I < 20000; ++I)
    ASSERT_EQ(ChunkOf(Pool.Get("10.0." + std::to_string(I / 256) + "." + std::to_string(I % 256))),
              ChunkOf(First[size_t(I)]))
        << I;
}

TEST(TextPool, AHashBroughtAlongFindsTheSameText) {
  // The hash depends on the bytes alone (it is made on other threads, ahead of Assign) and is
  // never 0; assigning with it is assigning without it.
  TextPool Pool;
  const std::vector<std::string> Texts = {
      "", "a", "/docs/", std::string("x\0y", 3), std::string(100, 'q'), "HTTP/1.1"};
  for (const std::string &T : Texts) {
    EXPECT_NE(TextPool::HashOf(T), 0u) << T;
    EXPECT_EQ(TextPool::HashOf(T), TextPool::HashOf(std::string(T))) << T;
    Pool.Prefetch(TextPool::HashOf(T)); // a hint only
    String Without = Pool.Get(T), With;
    Pool.Assign(T, TextPool::HashOf(T), With);
    EXPECT_EQ(ChunkOf(With), ChunkOf(Without)) << T;
    EXPECT_EQ(std::string(ChunkOf(With), T.size()), T);
  }
  EXPECT_NE(TextPool::HashOf("ab"), TextPool::HashOf("ba"));
  EXPECT_NE(TextPool::HashOf("a"), TextPool::HashOf(std::string("a\0", 2)));
}

} // namespace
