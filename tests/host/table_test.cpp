// Tests of the keyed table: find or create through the default, replacement, printing, and the
// settings table the way the pages read it.
#include "BString.h"
#include "LinkedList.h"
#include "Table.h"
#include "VarTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Test-only view of the tables' private state.
struct ChainedHashTableTestAccess {
  // Gives the current bucket count, so a test can tell a rebuild (17 to 53 or back) from a plain
  // insertion, which the element count alone would not show.
  template <class K, class V> static int Size(const Table<K, V> &T) { return T.HTable.TableSize; }
};

namespace {

typedef DataPair<int, int> HitBW;
using Access = ChainedHashTableTestAccess;

// Distinct keys in bulk: Key(3) is "/k/3". The tests that grow or shrink a table use i both to
// build the key and to check its value.
String Key(int i) { return String(("/k/" + std::to_string(i)).c_str()); }
std::string Text(const String &S) { return std::string((const char *)S, S.Length()); }

// A hash with a known result, so that walk and print orders can be written down: "1a", "1b" and
// "1c" all give '1' - '0' = 1 and share bucket 1 of 17, while "2a" goes to bucket 2. Keys must
// start with a digit.
unsigned ByFirstDigit(const String &K, int Size) {
  return static_cast<unsigned>(K[0] - '0') % static_cast<unsigned>(Size);
}

// Collects the keys in the iterator's own order, which is by ascending bucket and, within a
// bucket, from the head of the chain on. With ByFirstDigit that order is fixed, so it can be
// compared with a literal list.
template <class K, class V> std::vector<std::string> WalkKeys(const Table<K, V> &T) {
  std::vector<std::string> Out;
  for (ChainedHashTableIterator<K, V> I = T.GetStart(); I; I++)
    Out.push_back(Text(I.GetKey()));
  return Out;
}

template <class T> std::string Printed(const T &O) {
  std::ostringstream S;
  O.print(S);
  return S.str();
}

TEST(Table, WritableLookupStoresOneCopyOfTheDefault) {
  Table<String, HitBW> T(nullptr, 17);
  T.SetDefault(HitBW(0, 0));
  HitBW &First = T[String("/a")];
  EXPECT_EQ(T.GetNumElements(), 1);
  EXPECT_EQ(First.P, 0);
  EXPECT_EQ(First.S, 0);
  First.P += 1;
  First.S += 512;
  HitBW &Again = T[String("/a")];
  EXPECT_EQ(&Again, &First);
  EXPECT_EQ(T.GetNumElements(), 1);
  T[String("/a")].P += 1;
  EXPECT_EQ(T[String("/a")].P, 2);
  EXPECT_EQ(T[String("/a")].S, 512);
  // The default itself is untouched by writes to the stored copy.
  int Set = 0;
  // Starts at -1 so that the zeros checked below can only have come from GetDefaultState.
  HitBW D(-1, -1);
  T.GetDefaultState(Set, D);
  EXPECT_EQ(Set, 1);
  EXPECT_EQ(D.P, 0);
  EXPECT_EQ(D.S, 0);
}

TEST(Table, WritableLookupWithoutADefault) {
  Table<String, int> T(nullptr, 17);
  EXPECT_EQ(T[String("x")], 0); // the value-initialised default
  EXPECT_EQ(T.GetNumElements(), 1);
}

TEST(Table, LookupThatGrowsTheTableReturnsTheStoredValue) {
  Table<String, HitBW> T(nullptr, 17);
  T.SetDefault(HitBW(0, 0));
  // 25 entries still leave the table at 17 buckets, so the next new key is exactly the one that
  // triggers the rebuild.
  for (int i = 0; i < 25; ++i)
    T[Key(i)].P = i;
  ASSERT_EQ(Access::Size(T), 17);
  HitBW &Grown = T[Key(25)]; // the 26th entry rebuilds the buckets
  EXPECT_EQ(Access::Size(T), 53);
  // Writing through the reference and then finding 25 by a fresh look-up shows that the reference
  // names the element in the rebuilt table, not one left behind by the old buckets.
  Grown.P = 25;
  for (int i = 0; i < 26; ++i)
    EXPECT_EQ(T[Key(i)].P, i);
  EXPECT_EQ(T.GetNumElements(), 26);
}

TEST(Table, SetDefaultLaterLeavesOldEntries) {
  Table<String, HitBW> T(nullptr, 17);
  T.SetDefault(HitBW(1, 1));
  // The look-up is made for its side effect: it stores a copy of the default in force now, (1, 1),
  // which the later SetDefault must not alter.
  T[String("old")];
  T.SetDefault(HitBW(2, 2));
  T[String("new")];
  EXPECT_EQ(T[String("old")].P, 1);
  EXPECT_EQ(T[String("new")].P, 2);
}

TEST(Table, ClearKeepsTheDefault) {
  Table<String, HitBW> T(nullptr, 17);
  T.SetDefault(HitBW(3, 4));
  // 30 entries pass the growth point at 26, giving the 53 buckets that Clear must keep. The value
  // 100 differs from the default's 3, so an entry surviving Clear would show.
  for (int i = 0; i < 30; ++i)
    T[Key(i)].P = 100;
  T.Clear();
  EXPECT_EQ(T.GetNumElements(), 0);
  EXPECT_EQ(T.InTable(Key(0)), 0);
  EXPECT_EQ(Access::Size(T), 53);
  EXPECT_EQ(T[Key(0)].P, 3);
  EXPECT_EQ(T[Key(0)].S, 4);
  int Set = 0;
  HitBW D;
  T.GetDefaultState(Set, D);
  EXPECT_EQ(Set, 1);
}

TEST(Table, GetDefaultState) {
  Table<String, int> T(nullptr, 17);
  int Set = -1, D = -1;
  T.GetDefaultState(Set, D);
  EXPECT_EQ(Set, 0);
  EXPECT_EQ(D, 0);
  T.SetDefault(42);
  T.GetDefaultState(Set, D);
  EXPECT_EQ(Set, 1);
  EXPECT_EQ(D, 42);
  LinkedList<String> Empty;
  Table<String, LinkedList<String>> Lists(nullptr, 17);
  Lists.SetDefault(Empty);
  LinkedList<String> Out;
  // The output list is not empty beforehand, so a length of 0 afterwards shows that its old
  // content is replaced and not appended to.
  Out.AddToTail(String("stale"));
  Lists.GetDefaultState(Set, Out);
  EXPECT_EQ(Set, 1);
  EXPECT_EQ(Out.GetLength(), 0);
}

TEST(Table, SetElementToReplacesAndMovesToTheHead) {
  Table<String, int> T(ByFirstDigit, 17);
  for (const char *K : {"1a", "1b", "1c", "2a"})
    T.SetElementTo(String(K), 1);
  // Each new entry goes to the head of its chain, so bucket 1 reads in reverse order of insertion,
  // followed by bucket 2.
  EXPECT_EQ(WalkKeys(T), (std::vector<std::string>{"1c", "1b", "1a", "2a"}));
  T.SetElementTo(String("1a"), 9);
  EXPECT_EQ(T.GetNumElements(), 4);
  EXPECT_EQ(T[String("1a")], 9);
  EXPECT_EQ(WalkKeys(T), (std::vector<std::string>{"1a", "1c", "1b", "2a"}));
  T.SetElementTo(String("3a"), 5); // an absent key is simply added
  EXPECT_EQ(T.GetNumElements(), 5);
  EXPECT_EQ(T[String("3a")], 5);
}

TEST(Table, SetElementToMayShrinkFirst) {
  Table<String, int> T(nullptr, 17);
  for (int i = 0; i < 26; ++i)
    T.SetElementTo(Key(i), i);
  ASSERT_EQ(Access::Size(T), 53);
  // Bring the count to 17 in 53 buckets: a cleared table keeps its bucket count.
  T.Clear();
  for (int i = 0; i < 17; ++i)
    T.SetElementTo(Key(i), i);
  ASSERT_EQ(Access::Size(T), 53);
  ASSERT_EQ(T.GetNumElements(), 17);
  T.SetElementTo(Key(5), 500); // the removal leaves 16 and shrinks; the insertion cannot grow
  EXPECT_EQ(Access::Size(T), 17);
  EXPECT_EQ(T.GetNumElements(), 17);
  EXPECT_EQ(T[Key(5)], 500);
  // The shrink moves the other 16 entries to new buckets, so each is looked up again to show that
  // none was lost or changed.
  for (int i = 0; i < 17; ++i) {
    if (i != 5) {
      EXPECT_EQ(T[Key(i)], i);
    }
  }
}

TEST(Table, Print) {
  Table<String, int> Empty(nullptr, 17);
  EXPECT_EQ(Printed(Empty), "\n");

  Table<String, int> One(nullptr, 17);
  One[String("k")] = 5;
  EXPECT_EQ(Printed(One), "(k,5) \n");

  Table<String, int> Two(ByFirstDigit, 17);
  Two[String("2b")] = 2;
  Two[String("1a")] = 1;
  // "2b" was stored first but prints second, because printing follows the buckets and not the
  // order of insertion.
  EXPECT_EQ(Printed(Two), "(1a,1) (2b,2) \n");

  std::ostringstream Streamed;
  Streamed << Two;
  EXPECT_EQ(Streamed.str(), "(1a,1) (2b,2) \n");

  // Pair values print with their own line end.
  Table<String, HitBW> Pairs(nullptr, 17);
  Pairs.SetElementTo(String("/"), HitBW(3, 300));
  EXPECT_EQ(Printed(Pairs), "(/,3:300\n) \n");
}

TEST(Table, PrintOfSettings) {
  VTExp Flat(String("flat"));
  VarTable T(nullptr, 17);
  T.SetDefault(nullptr);
  T[CSString("Mode")] = &Flat;
  EXPECT_EQ(Printed(T), "(Mode,flat) \n");
  VarTable U(nullptr, 17);
  U.SetDefault(nullptr);
  U[CSString("Filter")];
  EXPECT_EQ(Printed(U), "(Filter,(null VTExp)) \n");
}

// The const lookup of an absent key returns a copy of the default and stores nothing, whether
// or not a default was set.
TEST(Table, ConstLookupOfAnAbsentKey) {
  Table<String, HitBW> T(nullptr, 17);
  // Only access through a const reference picks the const look-up. T itself is not const, so
  // T[...] would store the absent key.
  const Table<String, HitBW> &C = T;
  EXPECT_EQ(C.InTable(String("nothing")), 0);
  T.SetDefault(HitBW(7, 8));
  HitBW Got = C[String("nothing")];
  EXPECT_EQ(Got.P, 7);
  EXPECT_EQ(Got.S, 8);
  EXPECT_EQ(T.GetNumElements(), 0);
  EXPECT_EQ(T.InTable(String("nothing")), 0);

  T[String("there")].P = 1;
  HitBW Present = C[String("there")];
  EXPECT_EQ(Present.P, 1);
  Present.P = 50; // a copy
  EXPECT_EQ(C[String("there")].P, 1);

  Table<String, int> I(nullptr, 17);
  const Table<String, int> &CI = I;
  EXPECT_EQ(CI[String("x")], 0);
  EXPECT_EQ(I.GetNumElements(), 0);
}

TEST(Table, FilterReadFromSettingsWithoutIt) {
  std::vector<std::unique_ptr<VTExp>> Values;
  Values.push_back(std::make_unique<VTExp>(String("yes")));
  VarTable Params(nullptr, 17);
  Params.SetDefault(nullptr);
  Params[CSString("ShowReferrer")] = Values.back().get();
  EXPECT_EQ(Params.InTable(CSString("Filter")), 0);
  // The writable look-up of an absent setting stores it with the null default, so from here on
  // InTable says 1 although the value is null. Setting names ignore letter case, hence "FILTER"
  // finds the same entry and adds none.
  VTExp *F = Params[CSString("Filter")];
  EXPECT_EQ(F, nullptr);
  EXPECT_EQ(Params.InTable(CSString("Filter")), 1);
  EXPECT_EQ(Params.InTable(CSString("FILTER")), 1);
  EXPECT_EQ(Params.GetNumElements(), 2);
  EXPECT_EQ(Params[CSString("filter")], nullptr);
  EXPECT_EQ(Params.GetNumElements(), 2);
  EXPECT_EQ(Params[CSString("showreferrer")], Values.back().get());
}

TEST(Table, ConvertToListAndCompare) {
  Table<String, int> T(ByFirstDigit, 17);
  T[String("2")] = 2;
  T[String("1")] = 1;
  LinkedList<DataPair<String, int>> L;
  // An entry already in the list shows that ConvertToList appends: "0" stays in front and the
  // table's entries follow in bucket order.
  L.AddToTail(DataPair<String, int>(String("0"), 0));
  T.ConvertToList(L);
  ASSERT_EQ(L.GetLength(), 3);
  EXPECT_EQ(Text(L.GetHead()->Data.P), "0");
  EXPECT_EQ(Text(L.GetHead()->next->Data.P), "1");
  EXPECT_EQ(Text(L.GetTail()->Data.P), "2");
  Table<String, int> Other(nullptr, 17);
  EXPECT_EQ(T.Compare(Other), 0);
}

} // namespace
