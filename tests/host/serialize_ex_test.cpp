// Tests of the stream operators for pairs, lists and keyed tables: the item layouts, reading into
// non-empty containers, repeated keys, defaults, and damaged streams.
#include "SerializeEx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

typedef DataPair<int, int> IntPair;
typedef Table<String, IntPair> CountTable;

// Every int of a stream that holds ints only.
std::vector<int> Ints(const std::string &Bytes) {
  // Reads four bytes at a time while a whole int is left. The check after the loop fails if one to
  // three bytes remain, so a stream that is not a whole number of ints is reported and not
  // silently cut.
  Serialize In(Bytes);
  std::vector<int> Out;
  while (In.Remaining() >= 4) {
    int V = 0;
    In >> V;
    Out.push_back(V);
  }
  EXPECT_EQ(In.Remaining(), 0u);
  return Out;
}

// Copies the table into an ordered map, so two tables compare equal by content whatever order
// their iterators visit the entries in. Keys are built from pointer and length, so a zero byte
// inside a key would not shorten it.
std::map<std::string, std::pair<int, int>> Entries(const CountTable &T) {
  std::map<std::string, std::pair<int, int>> M;
  for (ChainedHashTableIterator<String, IntPair> I = T.GetStart(); I; I++)
    M[std::string(static_cast<const char *>(I.GetKey()), I.GetKey().Length())] = {I.GetValue().P,
                                                                                  I.GetValue().S};
  return M;
}

TEST(SerializeList, EmptyListIsTheSingleIntZeroAndReadsBackEmpty) {
  LinkedList<String> Empty;
  Serialize Out;
  Out << Empty;
  EXPECT_EQ(Ints(Out.Bytes()), std::vector<int>{0});

  LinkedList<String> L;
  // The stale element shows that reading a count of zero still empties the target list.
  L.AddToTail(String("stale"));
  Serialize In(Out.TakeBytes());
  In >> L;
  EXPECT_TRUE(In.Good());
  EXPECT_EQ(L.GetLength(), 0);
}

TEST(SerializeList, ElementsComeBackInOrderAndReplaceWhatWasThere) {
  typedef DataPair<Date, DataPair<String, String>> Hit;
  LinkedList<Hit> L;
  L.AddToTail(Hit(Date(1000, 60), DataPair<String, String>(String("/a"), String("ref"))));
  // Covers a negative offset and zero-length strings, which must not shift the reading of the
  // items after them.
  L.AddToTail(Hit(Date(2000, -300), DataPair<String, String>(String(), String()))); // empty texts
  L.AddToTail(Hit(Date(3000, 0), DataPair<String, String>(String("/a"), String("/a"))));
  Serialize Out;
  Out << L;

  LinkedList<Hit> Back;
  Back.AddToTail(Hit(Date(9, 0), DataPair<String, String>(String("old"), String("old"))));
  Serialize In(Out.TakeBytes());
  In >> Back;
  EXPECT_TRUE(In.Good());
  EXPECT_EQ(In.Remaining(), 0u);
  ASSERT_EQ(Back.GetLength(), 3);
  LLLink<Hit> *A = L.GetHead(), *B = Back.GetHead();
  // Only A is tested for the end; the ASSERT on the length above stops the test before B could run
  // out first.
  for (; A; A = A->next, B = B->next) {
    EXPECT_EQ(B->Data.P.GetEpochSeconds(), A->Data.P.GetEpochSeconds());
    EXPECT_EQ(B->Data.P.GetOffsetMinutes(), A->Data.P.GetOffsetMinutes());
    EXPECT_EQ(B->Data.S.P.Compare(A->Data.S.P), 0);
    EXPECT_EQ(B->Data.S.S.Compare(A->Data.S.S), 0);
  }
}

TEST(SerializeTable, LayoutWithAndWithoutDefault) {
  CountTable Without(nullptr, 17);
  Serialize A;
  A << Without;
  EXPECT_EQ(Ints(A.Bytes()), (std::vector<int>{0, 0}));

  CountTable With(nullptr, 17);
  With.SetDefault(IntPair(4, 5));
  Serialize B;
  B << With;
  // With a default the layout is flag 1, the default's two ints 4 and 5, then the entry count 0.
  // Without one, the flag 0 is followed directly by the count.
  EXPECT_EQ(Ints(B.Bytes()), (std::vector<int>{1, 4, 5, 0}));
}

TEST(SerializeTable, RoundTripGivesTheSameEntries) {
  CountTable T(nullptr, 17);
  T.SetDefault(IntPair(0, 0));
  for (int i = 0; i < 100; ++i)
    T[String("/p") + String::IntToStr(i)] = IntPair(i, 2 * i);
  Serialize Out;
  Out << T;

  // Built with 3 where T has 17, so the entries must come back the same even when the two tables
  // are constructed differently.
  CountTable Back(nullptr, 3);
  Serialize In(Out.TakeBytes());
  In >> Back;
  EXPECT_TRUE(In.Good());
  EXPECT_EQ(In.Remaining(), 0u);
  EXPECT_EQ(Back.GetNumElements(), 100);
  EXPECT_EQ(Entries(Back), Entries(T));
  int Set = 0;
  // Starts at 7, so finding 0 afterwards proves that GetDefaultState filled it in from the default
  // that was read.
  IntPair D(7, 7);
  Back.GetDefaultState(Set, D);
  EXPECT_EQ(Set, 1);
  EXPECT_EQ(D.P, 0);
}

TEST(SerializeTable, KeyTwiceKeepsTheLaterValue) {
  Serialize S;
  // Flag 0 (no default), count 2, then key, P and S for each entry. The second "k" replaces 1, 1
  // with 5, 6, leaving one element.
  S << 0 << 2 << String("k") << 1 << 1 << String("k") << 5 << 6;
  CountTable T(nullptr, 17);
  Serialize In(S.TakeBytes());
  In >> T;
  EXPECT_TRUE(In.Good());
  EXPECT_EQ(T.GetNumElements(), 1);
  EXPECT_EQ(T[String("k")].P, 5);
  EXPECT_EQ(T[String("k")].S, 6);
}

TEST(SerializeTable, ReadingEmptiesTheTableAndKeepsItsOwnDefaultWhenNoneWasWritten) {
  CountTable T(nullptr, 17);
  T.SetDefault(IntPair(9, 9));
  T[String("old")] = IntPair(1, 1);
  Serialize S;
  S << 0 << 1 << String("new") << 2 << 3;
  Serialize In(S.TakeBytes());
  In >> T;
  EXPECT_TRUE(In.Good());
  EXPECT_EQ(Entries(T), (std::map<std::string, std::pair<int, int>>{{"new", {2, 3}}}));
  int Set = 0;
  IntPair D(0, 0);
  T.GetDefaultState(Set, D);
  EXPECT_EQ(Set, 1);
  EXPECT_EQ(D.P, 9);
  EXPECT_EQ(D.S, 9);
}

TEST(SerializeDamaged, NegativeCountsReadNothing) {
  Serialize S;
  // The list takes -5 as its count; the table takes 0 as its default flag and -3 as its count.
  // Both targets are emptied, and a negative count does not fail the stream.
  S << -5 << 0 << -3;
  Serialize In(S.TakeBytes());
  LinkedList<IntPair> L;
  L.AddToTail(IntPair(1, 1));
  In >> L;
  EXPECT_EQ(L.GetLength(), 0);
  CountTable T(nullptr, 17);
  T[String("old")] = IntPair(1, 1);
  In >> T;
  EXPECT_EQ(T.GetNumElements(), 0);
  EXPECT_TRUE(In.Good());
  EXPECT_EQ(In.Remaining(), 0u);
}

TEST(SerializeDamaged, FailedStreamStopsTheReaders) {
  // The extra parentheses keep this from being parsed as the declaration of a function.
  Serialize Empty((std::string()));
  LinkedList<String> L;
  L.AddToTail(String("old"));
  Empty >> L;
  EXPECT_FALSE(Empty.Good());
  EXPECT_EQ(L.GetLength(), 0);

  // A table whose second entry is cut short keeps only what was read whole.
  Serialize S;
  // Entry "b" has its first int but not its second, so it must not appear in the table.
  S << 0 << 2 << String("a") << 1 << 1 << String("b") << 2;
  Serialize In(S.TakeBytes());
  CountTable T(nullptr, 17);
  In >> T;
  EXPECT_FALSE(In.Good());
  EXPECT_EQ(Entries(T), (std::map<std::string, std::pair<int, int>>{{"a", {1, 1}}}));
}

TEST(SerializeDamaged, HugeCountOnAShortStreamReturnsPromptly) {
  const auto Start = std::chrono::steady_clock::now();
  Serialize S;
  // Five ints follow the count: the pairs 1, 2 and 3, 4, then a lone 5. The reader has to stop
  // when the stream fails, not when the count is reached.
  S << INT_MAX << 1 << 2 << 3 << 4 << 5;
  Serialize In(S.TakeBytes());
  LinkedList<IntPair> L;
  In >> L;
  EXPECT_FALSE(In.Good());
  EXPECT_EQ(L.GetLength(), 2); // the third pair is cut short and is not added

  Serialize S2;
  // Flag 1, default 0, 0, a huge count and one whole entry; reading the second key fails, so one
  // element remains.
  S2 << 1 << 0 << 0 << INT_MAX << String("a") << 1 << 1;
  Serialize In2(S2.TakeBytes());
  CountTable T(nullptr, 17);
  In2 >> T;
  EXPECT_FALSE(In2.Good());
  EXPECT_EQ(T.GetNumElements(), 1);
  // One limit covers both reads; looping on through some two billion missing items would risk
  // exceeding it.
  EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(5));
}

} // namespace
