// Tests of the string class: copy on write, the bounds assertion, and the host's text operations.
#include "BString.h"
#include "Date.h"
#include "LinkedList.h"
#include "VarTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads a string's chunk without widening the class: a pointer to the protected member, taken
// through a derived class, may be applied to any String.
struct ChunkPeek : String {
  static String::StringChunk *Of(const String &S) {
    static String::StringChunk *String::*const Member = &ChunkPeek::Chunk;
    return S.*Member;
  }
};
int RefCountOf(const String &S) { return ChunkPeek::Of(S)->RefCount; }

std::string Text(const String &S) { return std::string((const char *)S, S.Length()); }

// Escapes the characters that are special in an extended regular expression.
std::string EscapeRegex(const std::string &Literal) {
  std::string Out;
  for (char C : Literal) {
    if (std::string(".[]{}()\\*+?^$|").find(C) != std::string::npos)
      Out += '\\';
    Out += C;
  }
  return Out;
}

String PassThrough(String S) { return S; }

// --- Copy on write ------------------------------------------------------------------------------

TEST(StringCopyOnWrite, CopiesShareTheChunk) {
  String A("shared text");
  String B(A);
  String C;
  C = A;
  EXPECT_EQ((const char *)A, (const char *)B);
  EXPECT_EQ((const char *)A, (const char *)C);
  EXPECT_EQ(RefCountOf(A), 3);
  String D = PassThrough(A);
  EXPECT_EQ((const char *)A, (const char *)D);
  EXPECT_EQ(RefCountOf(A), 4);
}

TEST(StringCopyOnWrite, WriteThroughCopyLeavesOriginal) {
  String A("hello");
  String B(A);
  B[0] = 'j';
  EXPECT_EQ(Text(A), "hello");
  EXPECT_EQ(Text(B), "jello");
  EXPECT_NE((const char *)A, (const char *)B);
  EXPECT_EQ(RefCountOf(A), 1);
  EXPECT_EQ(RefCountOf(B), 1);

  // The other way round: a write through the original leaves the copy.
  String C(A);
  A[4] = '!';
  EXPECT_EQ(Text(A), "hell!");
  EXPECT_EQ(Text(C), "hello");
}

TEST(StringCopyOnWrite, WriteToUnsharedChunkDoesNotCopy) {
  String A("solo");
  const char *Before = A;
  A[1] = 'i';
  EXPECT_EQ((const char *)A, Before);
  EXPECT_EQ(Text(A), "silo");
}

TEST(StringCopyOnWrite, ReadingNeverCopies) {
  String A("read only");
  String B(A);
  const String &CB = B;
  EXPECT_EQ(CB[0], 'r');
  EXPECT_EQ(B.Length(), 9);
  std::ostringstream O;
  B.print(O);
  EXPECT_EQ((const char *)A, (const char *)B);
  EXPECT_EQ(RefCountOf(A), 2);
}

// The last string out frees the chunk: the count falls back as copies go, and the chunk stays
// readable while one holder is left. Run under the sanitizers, a missing free shows as a leak at
// exit and a second free, or a read after the free, stops the run.
TEST(StringCopyOnWrite, LastStringOutFreesTheChunk) {
  auto Original = std::make_unique<String>("outlives its origin");
  std::vector<String> Copies(5, *Original);
  EXPECT_EQ(RefCountOf(*Original), 6);
  Copies.resize(2);
  EXPECT_EQ(RefCountOf(*Original), 3);
  String Survivor(Copies[0]);
  Original.reset();
  Copies.clear();
  EXPECT_EQ(RefCountOf(Survivor), 1);
  EXPECT_EQ(Text(Survivor), "outlives its origin");
  Survivor[0] = 'O'; // unshared now: written in place
  EXPECT_EQ(Text(Survivor), "Outlives its origin");
}

TEST(StringCopyOnWrite, EmptyStringsCanBeWritten) {
  String A, B;
  A[0] = 0;
  EXPECT_EQ(A.Length(), 0);
  EXPECT_EQ(B.Length(), 0);
  EXPECT_EQ(((const String &)B)[0], '\0');
  A += String("x");
  EXPECT_EQ(Text(A), "x");
  EXPECT_EQ(Text(B), "");
}

TEST(StringCopyOnWrite, EditsOfACopyLeaveTheOriginal) {
  String A("abcdef");
  String L(A), R(A), Rep(A), Cat(A);
  L.Left(2);
  R.Right(2);
  Rep.ReplaceSubString(String("cd"), String("--"));
  Cat += String("!");
  EXPECT_EQ(Text(A), "abcdef");
  EXPECT_EQ(Text(L), "ab");
  EXPECT_EQ(Text(R), "ef");
  EXPECT_EQ(Text(Rep), "ab--ef");
  EXPECT_EQ(Text(Cat), "abcdef!");
}

// --- Threads ------------------------------------------------------------------------------------
// Counts are plain ints: threads that build their own strings must never touch the same count,
// and the empty strings, which all share a chunk, are where that could go wrong unnoticed.

// Each thread makes and drops empty strings as fast as it can while the others do the same. With
// one empty chunk for the process the threads' increments and decrements would lose one another
// and the counts would drift; each thread's chunk must come out at exactly what it holds.
TEST(StringThreads, EmptyStringsOfThreadsNeverShareACount) {
  constexpr int Threads = 4, Rounds = 200000;
  std::vector<int> Counts(Threads), Expected(Threads);
  std::vector<const char *> Chunks(Threads);
  std::atomic<int> Looked{0};
  std::vector<std::thread> Running;
  for (int T = 0; T < Threads; ++T)
    Running.emplace_back([&, T] {
      std::vector<String> Kept(3);
      for (int R = 0; R < Rounds; ++R) {
        String A, B(A), C("");
        Kept[size_t(R % 3)] = B;
        String D = Kept[size_t((R + 1) % 3)];
      }
      Chunks[size_t(T)] = Kept[0];
      Counts[size_t(T)] = RefCountOf(Kept[0]);
      Expected[size_t(T)] = 1 + int(Kept.size()); // the library's hold and the kept strings
      // Every thread holds on until all have looked: a thread that ends with no string on its
      // chunk hands the chunk to the next thread, which may then show the same address.
      Looked.fetch_add(1);
      while (Looked.load() < Threads)
        std::this_thread::yield();
    });
  for (std::thread &T : Running)
    T.join();
  for (int T = 0; T < Threads; ++T) {
    EXPECT_EQ(Counts[size_t(T)], Expected[size_t(T)]) << "thread " << T;
    for (int U = 0; U < T; ++U)
      EXPECT_NE(Chunks[size_t(T)], Chunks[size_t(U)]) << "threads " << U << " and " << T;
  }
}

// Strings made on a thread, empty ones among them, are used and released on another thread once
// the first has been joined; their chunks stay valid, and a write gives the writer its own chunk.
TEST(StringThreads, StringsOutliveTheThreadThatMadeThem) {
  std::vector<String> Made;
  std::thread Maker([&] {
    Made.push_back(String());
    Made.push_back(String("text"));
    String Empty;
    Made.push_back(Empty);
    Made.push_back(String("text") + String());
  });
  Maker.join();
  String Copy(Made[0]);
  EXPECT_EQ(RefCountOf(Made[0]), 4); // the hold, two empty strings made there and the copy
  EXPECT_NE((const char *)Made[0], (const char *)String());
  Copy += String("x");
  Made[2][0] = 'y';
  EXPECT_EQ(Text(Copy), "x");
  EXPECT_EQ(Made[2].Length(), 0);
  EXPECT_EQ(Text(Made[3]), "text");
  Made.clear();
  EXPECT_EQ(Copy.Length(), 1);
}

// A thread that ends with no empty string left anywhere gives its chunk to the next thread; one
// whose empty strings live on keeps its chunk out of use for as long as they do.
TEST(StringThreads, AThreadsEmptyChunkIsUsedAgainOnlyWhenNothingHoldsIt) {
  const String OfThisThread; // this thread's chunk is taken before the others come and go
  auto ChunkOfNewThread = [](String *Keep) {
    const char *Seen = nullptr;
    std::thread([&] {
      String E;
      Seen = E;
      if (Keep)
        *Keep = E;
    }).join();
    return Seen;
  };
  const char *First = ChunkOfNewThread(nullptr);
  EXPECT_EQ(ChunkOfNewThread(nullptr), First);
  String Kept;
  EXPECT_EQ(ChunkOfNewThread(&Kept), First);
  EXPECT_EQ((const char *)Kept, First);
  const char *Next = ChunkOfNewThread(nullptr);
  EXPECT_NE(Next, First); // Kept still holds the first chunk
  EXPECT_NE(Next, (const char *)OfThisThread);
  Kept = OfThisThread;
  EXPECT_EQ(ChunkOfNewThread(nullptr), Next);
}

// --- Character access ---------------------------------------------------------------------------

TEST(StringIndex, ConstIndexAtLengthIsNul) {
  for (const char *S : {"", "a", "hello world"}) {
    const String Str(S);
    EXPECT_EQ(Str[Str.Length()], '\0') << S;
  }
}

TEST(StringIndex, OutOfBoundsStopsOnTheAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string Condition =
      EscapeRegex("index <= Chunk->AllocLength && index >= 0 && \"Out of bounds access\"");
  const String C("abc");
  String W("abc");
  EXPECT_DEATH((void)C[-1], Condition);
  EXPECT_DEATH((void)C[C.Length() + 100], Condition);
  EXPECT_DEATH(W[-1] = 'x', Condition);
  EXPECT_DEATH(W[1000] = 'x', Condition);
}

// --- Concatenation ------------------------------------------------------------------------------

TEST(StringConcat, PlusCharLeavesOperand) {
  String S("/a/b");
  String T = S + '/';
  EXPECT_EQ(Text(S), "/a/b");
  EXPECT_EQ(Text(T), "/a/b/");
  String U = S + String("cd");
  EXPECT_EQ(Text(S), "/a/b");
  EXPECT_EQ(Text(U), "/a/bcd");
  EXPECT_EQ(Text(String() + 'x'), "x");
}

TEST(StringConcat, CatOfItself) {
  String S("ab");
  String Keep(S);
  S.cat(S, -1);
  EXPECT_EQ(Text(S), "abab");
  S += S;
  EXPECT_EQ(Text(S), "abababab");
  S.cat(S, 3);
  EXPECT_EQ(Text(S), "abababababa");
  EXPECT_EQ(Text(Keep), "ab");
}

TEST(StringConcat, CatGrowsAcrossManyAppends) {
  String S;
  std::string Want;
  for (int i = 0; i < 500; ++i) {
    S += String::IntToStr(i);
    Want += std::to_string(i);
  }
  EXPECT_EQ(Text(S), Want);
}

TEST(StringConstruct, EmbeddedNulsAreKept) {
  String S("a\0b\0c", 5);
  EXPECT_EQ(S.Length(), 5);
  EXPECT_EQ(Text(S), std::string("a\0b\0c", 5));
  std::ostringstream O;
  S.print(O);
  EXPECT_EQ(O.str(), std::string("a\0b\0c", 5));
  EXPECT_EQ(String((const char *)nullptr).Length(), 0);
  EXPECT_EQ(Text(String('/')), "/");
}

// --- Comparison ---------------------------------------------------------------------------------

struct CompareCase {
  const char *A, *B;
  int Want;
};

TEST(StringCompare, CompareTable) {
  const CompareCase Cases[] = {
      {"abc", "abc", 0}, {"abc", "abd", -1},       {"abd", "abc", 1},
      {"ab", "abc", -1}, {"abc", "ab", 1},         {"", "", 0},
      {"", "a", -1},     {"ABC", "abc", -1},       {"\xff", "a", 1},
      {"a b", "a", 1},   {"Filter", "filter", -1},
  };
  for (const CompareCase &C : Cases)
    EXPECT_EQ(String(C.A).Compare(String(C.B)), C.Want) << C.A << " vs " << C.B;
}

TEST(StringCompare, iCompareTable) {
  const CompareCase Cases[] = {
      {"ABC", "abc", 0},       {"abc", "ABD", -1}, {"Zeta", "alpha", 1},
      {"Filter", "fILTER", 0}, {"ab", "ABC", -1},  {"", "", 0},
  };
  for (const CompareCase &C : Cases)
    EXPECT_EQ(String(C.A).iCompare(String(C.B)), C.Want) << C.A << " vs " << C.B;
}

TEST(StringCompare, nCompareTable) {
  struct Case {
    const char *A, *B;
    int N;
    bool Equal;
  } Cases[] = {
      {"http://host/x", "http://", 7, true},
      {"http:/", "http://", 7, false},
      {"HTTP://host", "http://", 7, false},
      {"ftp://host", "http://", 7, false},
      {"http://", "http://", 7, true},
      {"abc", "ab", -1, true},
      {"ab", "abc", -1, false},
      {"abc", "", -1, true},
      {"", "", -1, true},
      {"abc", "abd", 2, true},
      {"abc", "abd", 3, false},
      {"abc", "xyz", 0, true},
      {"/dir/file", "/dir/", -1, true},
      {"/di", "/dir/", -1, false},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(String(C.A).nCompare(String(C.B), C.N) == 0, C.Equal)
        << C.A << " vs " << C.B << " n=" << C.N;
}

TEST(StringCompare, CSStringIgnoresCase) {
  EXPECT_EQ(CSString("Filter").Compare(CSString("FILTER")), 0);
  EXPECT_EQ(CSString("Filter").Compare(String("fIlTeR")), 0);
  EXPECT_EQ(CSString("alpha").Compare(CSString("BETA")), -1);
  EXPECT_EQ(CSString("Gamma").Compare(CSString("beta")), 1);
  EXPECT_EQ(CSString("ImageURL") == String("imageurl"), 1);
  EXPECT_EQ(CSString("b") > String("A"), 1);
  EXPECT_NE(String("Filter").Compare(String("FILTER")), 0);
  // Through Object, the most derived class decides.
  const Object &CS = CSString("MODE"), &S = String("MODE");
  EXPECT_EQ(CS == CSString("mode"), 1);
  EXPECT_EQ(S == String("mode"), 0);
}

// --- Cutting and searching ----------------------------------------------------------------------

TEST(StringEdit, LeftAndRight) {
  struct Case {
    const char *S;
    int N;
    const char *Left, *Right;
  } Cases[] = {
      {"hello", 0, "", ""},         {"hello", 2, "he", "lo"}, {"hello", 5, "hello", "hello"},
      {"hello", 4, "hell", "ello"}, {"", 0, "", ""},
  };
  for (const Case &C : Cases) {
    String L(C.S), R(C.S);
    EXPECT_EQ(L.Left(C.N), C.N);
    EXPECT_EQ(R.Right(C.N), C.N);
    EXPECT_EQ(Text(L), C.Left) << C.S << " Left " << C.N;
    EXPECT_EQ(Text(R), C.Right) << C.S << " Right " << C.N;
    EXPECT_EQ(((const String &)L)[L.Length()], '\0');
  }
}

TEST(StringSearch, strchrTable) {
  struct Case {
    const char *S;
    char C;
    int Pos, Want;
  } Cases[] = {
      {"/a/b/", '/', 0, 0},  {"/a/b/", '/', 1, 2}, {"/a/b/", '/', 3, 4},
      {"/a/b/", '/', 5, -1}, // the position may equal Length()
      {"/a/b/", 'x', 0, -1}, {"", '/', 0, -1},     {"abc", 'c', 2, 2},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(String(C.S).strchr(C.C, C.Pos), C.Want) << C.S << " from " << C.Pos;
}

TEST(StringSearch, strrchrTable) {
  struct Case {
    const char *S;
    char C;
    int Pos, Want;
  } Cases[] = {
      {"/a/b/", '/', -1, 4}, {"/a/b/", '/', 3, 2}, // 3 is Length() - 2
      {"/a/b/", '/', 4, 4},  {"/a/b/", '/', 1, 0}, {"/a/b/", '/', 0, 0}, {"/a/b/", '/', 5, 4},
      {"abc", '/', -1, -1},  {"", '/', -1, -1},    {"a/", '/', 0, -1},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(String(C.S).strrchr(C.C, C.Pos), C.Want) << C.S << " from " << C.Pos;
}

// --- Numbers ------------------------------------------------------------------------------------

TEST(StringNumber, atoiTable) {
  struct Case {
    const char *S;
    int Base, Want;
  } Cases[] = {
      {"42", 10, 42},
      {"5%", 10, 5},
      {"abc", 10, 0},
      {"", 10, 0},
      {"  -17x", 10, -17},
      {"+8", 10, 8},
      {"007", 10, 7},
      {"2147483647", 10, INT_MAX},
      {"-2147483648", 10, INT_MIN},
      {"2147483648", 10, INT_MAX},
      {"99999999999999999999", 10, INT_MAX},
      {"-99999999999999999999", 10, INT_MIN},
      {"ff", 16, 255},
      {"-", 10, 0},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(String(C.S).atoi(C.Base), C.Want) << '"' << C.S << '"';
}

TEST(StringNumber, IntToStrTable) {
  struct Case {
    int V;
    const char *Want;
  } Cases[] = {
      {0, "0"},
      {-1, "-1"},
      {7, "7"},
      {1234567, "1234567"},
      {INT_MIN, "-2147483648"},
      {INT_MAX, "2147483647"},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(Text(String::IntToStr(C.V)), C.Want);
}

TEST(StringNumber, DoubleToStrTable) {
  struct Case {
    double V;
    int Digits;
    const char *Want;
  } Cases[] = {
      {66.6, 1, "66.6"},      {100.0, 1, "100.0"}, {0.0, 1, "0.0"},
      {33.333333, 1, "33.3"}, {-1.25, 2, "-1.25"}, {7.0, 0, "7"},
  };
  for (const Case &C : Cases)
    EXPECT_EQ(Text(String::DoubleToStr(C.V, C.Digits)), C.Want);
}

TEST(StringEdit, ReplaceSubStringReplacesEveryOccurrence) {
  struct Case {
    const char *S, *From, *To, *Want;
    int Count;
  } Cases[] = {
      {"10:00:00 AM 01/02/2024", " ", "&nbsp;", "10:00:00&nbsp;AM&nbsp;01/02/2024", 2},
      {"a  b", " ", "&nbsp;", "a&nbsp;&nbsp;b", 2},
      {"xx", "x", "xx", "xxxx", 2}, // replaced text is not scanned again
      {"aaa", "aa", "b", "ba", 1},  // left to right
      {"abc", "d", "z", "abc", 0},
      {"abc", "", "z", "abc", 0},
      {"abc", "abc", "", "", 1},
      {"", "a", "b", "", 0},
  };
  for (const Case &C : Cases) {
    String S(C.S);
    EXPECT_EQ(S.ReplaceSubString(String(C.From), String(C.To)), C.Count) << C.S;
    EXPECT_EQ(Text(S), C.Want) << C.S;
  }
}

// --- Hashing ------------------------------------------------------------------------------------

TEST(StringHash, InRangeAndEqualForEqual) {
  const int Sizes[] = {1, 17, 53, 161, 485, 1000003};
  std::vector<std::string> Texts = {"", "a", "/", "/index.html", "exactly8", "a much longer text"};
  for (int i = 0; i < 200; ++i)
    Texts.push_back("/dir" + std::to_string(i) + "/file" + std::to_string(i * 7));
  for (int Size : Sizes)
    for (const std::string &T : Texts) {
      String A(T.c_str()), B(T.c_str()); // two chunks, equal texts
      if (!T.empty()) {
        ASSERT_NE((const char *)A, (const char *)B);
      }
      unsigned H = String::Hash(A, Size);
      EXPECT_LT(H, static_cast<unsigned>(Size)) << T;
      EXPECT_EQ(H, String::Hash(B, Size)) << T;
    }
}

TEST(StringHash, SpreadsKeysOverBuckets) {
  std::vector<int> Count(53, 0);
  for (int i = 0; i < 5300; ++i)
    ++Count[String::Hash(String(("/p/" + std::to_string(i)).c_str()), 53)];
  for (int C : Count) {
    EXPECT_GT(C, 50);
    EXPECT_LT(C, 150);
  }
}

TEST(StringHash, CSStringHashIgnoresCase) {
  const char *Pairs[][2] = {
      {"Filter", "FILTER"},
      {"imageurl", "ImageURL"},
      {"ShowReferrer", "showreferrer"},
      {"A Longer Key With Several Words", "a longer key with SEVERAL words"},
      {"", ""},
  };
  for (int Size : {1, 17, 53, 485})
    for (auto &P : Pairs) {
      unsigned H = CSString::Hash(CSString(P[0]), Size);
      EXPECT_LT(H, static_cast<unsigned>(Size));
      EXPECT_EQ(H, CSString::Hash(CSString(P[1]), Size)) << P[0];
    }
}

// --- Printing -----------------------------------------------------------------------------------

TEST(ObjectPrint, StreamWritesThePrint) {
  String S("plain text, no quotes");
  DataPair<String, int> P(String("key"), 3);
  Date D(0, 0);
  const Object *Objects[] = {&S, &P, &D};
  for (const Object *O : Objects) {
    std::ostringstream ViaStream, ViaPrint;
    ViaStream << *O;
    O->print(ViaPrint);
    EXPECT_EQ(ViaStream.str(), ViaPrint.str());
  }
  std::ostringstream O;
  O << S;
  EXPECT_EQ(O.str(), "plain text, no quotes");
}

TEST(ObjectPrint, SettingsValues) {
  const VTExp *Null = nullptr;
  VTExp Value(String("on"));
  const VTExp *Set = &Value;
  std::ostringstream O;
  O << Null << "|" << Set;
  EXPECT_EQ(O.str(), "(null VTExp)|on");
}

} // namespace
