// Tests of the chained hash table: its growth and shrink rules, rehashing, and its walk order.
#include "BString.h"
#include "ChainedHashTable.h"
#include "Table.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Test-only view of the tables' private state.
struct ChainedHashTableTestAccess {
  template <class K, class V> static int Size(const ChainedHashTable<K, V> &H) {
    return H.TableSize;
  }
  template <class K, class V> static int Size(const Table<K, V> &T) { return T.HTable.TableSize; }
  /// Every entry sits in the bucket its key hashes to, and the count matches the buckets.
  template <class K, class V> static bool WellFormed(const ChainedHashTable<K, V> &H) {
    int Count = 0;
    for (int i = 0; i < H.TableSize; ++i)
      for (LLLink<DataPair<K, V>> *N = H.Table[i].GetHead(); N; N = N->next) {
        if (H.Hash(N->Data.P, H.TableSize) != static_cast<unsigned>(i))
          return false;
        ++Count;
      }
    return Count == H.NumElements;
  }
};

namespace {

typedef ChainedHashTable<String, int> StrTable;
using Access = ChainedHashTableTestAccess;

String Key(int i) { return String(("key" + std::to_string(i)).c_str()); }
std::string Text(const String &S) { return std::string((const char *)S, S.Length()); }

template <class K, class V> std::vector<std::string> WalkKeys(const ChainedHashTable<K, V> &H) {
  std::vector<std::string> Out;
  for (ChainedHashTableIterator<K, V> I = H.GetStartItr(); I; I++)
    Out.push_back(Text(I.GetKey()));
  return Out;
}

// Buckets chosen by the first character's digit value, to force collisions where a test wants.
unsigned ByFirstDigit(const String &K, int Size) {
  return static_cast<unsigned>(K[0] - '0') % static_cast<unsigned>(Size);
}

TEST(ChainedHashTable, SeventeenBucketsHoldTwentyFive) {
  StrTable H(nullptr, 17);
  EXPECT_EQ(Access::Size(H), 17);
  for (int i = 0; i < 25; ++i)
    H.Set(Key(i), i);
  EXPECT_EQ(H.GetNumElements(), 25);
  EXPECT_EQ(Access::Size(H), 17);
  H.Set(Key(25), 25);
  EXPECT_EQ(Access::Size(H), 53);
  EXPECT_EQ(H.GetNumElements(), 26);
  for (int i = 0; i < 26; ++i) {
    ASSERT_NE(H.GetEntry(Key(i)), nullptr) << i;
    EXPECT_EQ(*H.GetEntry(Key(i)), i);
  }
  EXPECT_TRUE(Access::WellFormed(H));
}

TEST(ChainedHashTable, GrowthStepsFromSeventeen) {
  // The entry that takes the count above 1.5 per bucket grows the table to 2 * count + 1.
  struct Step {
    int Entry, Before, After;
  } Steps[] = {{26, 17, 53}, {80, 53, 161}, {242, 161, 485}, {728, 485, 1457}};
  StrTable H(nullptr, 17);
  int Next = 0;
  for (const Step &S : Steps) {
    while (Next < S.Entry - 1)
      H.Set(Key(Next++), 0);
    EXPECT_EQ(Access::Size(H), S.Before) << "before entry " << S.Entry;
    H.Set(Key(Next++), 0);
    EXPECT_EQ(Access::Size(H), S.After) << "after entry " << S.Entry;
  }
  EXPECT_TRUE(Access::WellFormed(H));
}

TEST(ChainedHashTable, SetOfPresentKeyChangesNothing) {
  StrTable H(nullptr, 17);
  H.Set(String("a"), 1);
  H.Set(String("b"), 2);
  std::vector<std::string> Order = WalkKeys(H);
  H.Set(String("a"), 100);
  EXPECT_EQ(*H.GetEntry(String("a")), 1);
  EXPECT_EQ(H.GetNumElements(), 2);
  EXPECT_EQ(WalkKeys(H), Order);
}

TEST(ChainedHashTable, RemoveResults) {
  StrTable H(nullptr, 17);
  for (int i = 0; i < 26; ++i)
    H.Set(Key(i), i);
  ASSERT_EQ(Access::Size(H), 53);
  for (int i = 0; i < 9; ++i)
    ASSERT_EQ(H.Remove(Key(i)), 0);
  ASSERT_EQ(H.GetNumElements(), 17);
  EXPECT_EQ(H.Remove(String("absent")), 1);
  EXPECT_EQ(H.Remove(Key(0)), 1); // already gone
  EXPECT_EQ(H.GetNumElements(), 17);
  EXPECT_EQ(Access::Size(H), 53);
  EXPECT_EQ(H.Remove(Key(20)), 0);
  EXPECT_EQ(H.InTable(Key(20)), 0);
}

TEST(ChainedHashTable, ShrinkStepsAndTheirLimits) {
  // A removal that leaves fewer entries than a third of the buckets (and more than 15) shrinks
  // the table to that count (plus one when even).
  struct Step {
    int Grown, Keep, Before, After;
  } Steps[] = {{26, 16, 53, 17}, {80, 52, 161, 53}, {242, 160, 485, 161}};
  for (const Step &S : Steps) {
    StrTable H(nullptr, 17);
    for (int i = 0; i < S.Grown; ++i)
      H.Set(Key(i), i);
    ASSERT_EQ(Access::Size(H), S.Before);
    int Count = S.Grown;
    while (Count > S.Keep + 1)
      H.Remove(Key(--Count));
    EXPECT_EQ(Access::Size(H), S.Before) << "at " << Count;
    H.Remove(Key(--Count));
    EXPECT_EQ(Access::Size(H), S.After) << "at " << Count;
    for (int i = 0; i < Count; ++i)
      EXPECT_EQ(*H.GetEntry(Key(i)), i);
    EXPECT_TRUE(Access::WellFormed(H));
  }
}

TEST(ChainedHashTable, FifteenOrFewerNeverShrink) {
  StrTable H(nullptr, 17);
  for (int i = 0; i < 26; ++i)
    H.Set(Key(i), i);
  H.Clear();
  EXPECT_EQ(Access::Size(H), 53);
  EXPECT_EQ(H.GetNumElements(), 0);
  for (int i = 0; i < 15; ++i)
    H.Set(Key(i), i);
  EXPECT_EQ(H.Remove(Key(3)), 0);
  EXPECT_EQ(Access::Size(H), 53);
  while (H.GetNumElements() > 0) {
    ChainedHashTableIterator<String, int> I = H.GetStartItr();
    String K = I.GetKey();
    H.Remove(K);
  }
  EXPECT_EQ(Access::Size(H), 53);
}

TEST(ChainedHashTable, ChangeTableSizeMakesItOdd) {
  StrTable H(nullptr, 17);
  for (int i = 0; i < 20; ++i)
    H.Set(Key(i), i);
  for (int Asked : {16, 0, 17, 100, 3}) {
    H.ChangeTableSize(Asked);
    EXPECT_EQ(Access::Size(H), Asked % 2 ? Asked : Asked + 1);
    EXPECT_EQ(H.GetNumElements(), 20);
    for (int i = 0; i < 20; ++i) {
      ASSERT_NE(H.GetEntry(Key(i)), nullptr) << "size " << Asked << " key " << i;
      EXPECT_EQ(*H.GetEntry(Key(i)), i);
    }
    EXPECT_TRUE(Access::WellFormed(H));
  }
  StrTable Even(nullptr, 16);
  EXPECT_EQ(Access::Size(Even), 17);
}

TEST(ChainedHashTable, ClearKeepsABigTable) {
  StrTable H(nullptr, 17);
  for (int i = 0; i < 242; ++i)
    H.Set(Key(i), i);
  ASSERT_EQ(Access::Size(H), 485);
  H.Clear();
  EXPECT_EQ(Access::Size(H), 485);
  EXPECT_EQ(H.GetNumElements(), 0);
  EXPECT_FALSE(H.GetStartItr());
  // New entries are walked in the 485-bucket order.
  std::vector<String> Keys;
  for (int i = 0; i < 40; ++i) {
    Keys.push_back(String(("/new/" + std::to_string(i)).c_str()));
    H.Set(Keys.back(), i);
  }
  unsigned Last = 0;
  for (ChainedHashTableIterator<String, int> I = H.GetStartItr(); I; I++) {
    unsigned Bucket = String::Hash(I.GetKey(), 485);
    EXPECT_GE(Bucket, Last);
    Last = Bucket;
  }
  EXPECT_EQ(Access::Size(H), 485);
}

TEST(ChainedHashTable, WalkOrderIsBucketOrderNewestFirst) {
  StrTable H(ByFirstDigit, 17);
  for (const char *K : {"1a", "0a", "1b", "2a", "0b", "9z"})
    H.Set(String(K), 0);
  EXPECT_EQ(WalkKeys(H), (std::vector<std::string>{"0b", "0a", "1b", "1a", "2a", "9z"}));

  // A rehash walks the old order and puts each entry at the head of its new bucket, so entries
  // that share a new bucket come out reversed.
  H.ChangeTableSize(1);
  EXPECT_EQ(WalkKeys(H), (std::vector<std::string>{"9z", "2a", "1a", "1b", "0a", "0b"}));
  H.ChangeTableSize(3); // buckets 0: "0?" and "9z"; 1: "1?"; 2: "2a"
  EXPECT_EQ(WalkKeys(H), (std::vector<std::string>{"0b", "0a", "9z", "1b", "1a", "2a"}));

  // print follows the same order: each bucket list in turn.
  std::ostringstream O;
  H.print(O);
  EXPECT_EQ(O.str(), "0b:0\n0a:0\n9z:0\n1b:0\n1a:0\n2a:0\n");
}

TEST(ChainedHashTable, EmptyWalkAndPastTheEnd) {
  StrTable Empty(nullptr, 17);
  ChainedHashTableIterator<String, int> E = Empty.GetStartItr();
  EXPECT_FALSE(E);
  E++;
  EXPECT_FALSE(E);

  StrTable H(nullptr, 17);
  H.Set(String("only"), 1);
  ChainedHashTableIterator<String, int> I = H.GetStartItr();
  ASSERT_TRUE(I);
  EXPECT_EQ(Text(I.GetKey()), "only");
  EXPECT_EQ((*I).S, 1);
  I.GetValue() = 5; // writable in place
  EXPECT_EQ(*H.GetEntry(String("only")), 5);
  ChainedHashTableIterator<String, int> After = I++;
  EXPECT_FALSE(I);
  EXPECT_FALSE(After);
  for (int i = 0; i < 3; ++i) {
    I++;
    EXPECT_FALSE(I);
  }
  // A table of one bucket walks too.
  StrTable One(nullptr, 1);
  One.Set(String("x"), 1);
  One.Set(String("y"), 2);
  EXPECT_EQ(WalkKeys(One), (std::vector<std::string>{"y", "x"}));
}

TEST(ChainedHashTable, KeyTypeDecidesSameness) {
  ChainedHashTable<CSString, int> CS(nullptr, 17);
  CS.Set(CSString("Filter"), 1);
  CS.Set(CSString("FILTER"), 2);
  CS.Set(CSString("filter"), 3);
  EXPECT_EQ(CS.GetNumElements(), 1);
  ASSERT_NE(CS.GetEntry(CSString("fIlTeR")), nullptr);
  EXPECT_EQ(*CS.GetEntry(CSString("fIlTeR")), 1);
  EXPECT_EQ(CS.Remove(CSString("FiLtEr")), 0);
  EXPECT_EQ(CS.GetNumElements(), 0);

  StrTable S(nullptr, 17);
  S.Set(String("Filter"), 1);
  S.Set(String("FILTER"), 2);
  EXPECT_EQ(S.GetNumElements(), 2);
  EXPECT_EQ(*S.GetEntry(String("FILTER")), 2);
  EXPECT_EQ(S.InTable(String("filter")), 0);
}

TEST(ChainedHashTable, ConvertToListAppends) {
  StrTable H(ByFirstDigit, 17);
  H.Set(String("1b"), 2);
  H.Set(String("0a"), 1);
  LinkedList<DataPair<String, int>> L;
  L.AddToTail(DataPair<String, int>(String("kept"), 0));
  H.ConvertToList(L);
  std::vector<std::string> Keys;
  for (LinkedListIterator<DataPair<String, int>> I = L.GetIterator(); I; I++)
    Keys.push_back(Text(I->P));
  EXPECT_EQ(Keys, (std::vector<std::string>{"kept", "0a", "1b"}));
  EXPECT_EQ(H.GetNumElements(), 2); // copies: the table is unchanged
  L.GetTail()->Data.S = 99;
  EXPECT_EQ(*H.GetEntry(String("1b")), 2);
}

// Random insertions and removals against a model of the contents and of the bucket count.
TEST(ChainedHashTable, AgreesWithAModel) {
  std::mt19937 Rng(7);
  StrTable H(nullptr, 17);
  std::map<std::string, int> Model;
  int ModelSize = 17;
  for (int Step = 0; Step < 20000; ++Step) {
    // Grow for a while, then shrink, then mix.
    int Phase = Step / 5000;
    int InsertPercent = Phase == 0 ? 80 : (Phase == 1 ? 20 : 50);
    std::string K = "k" + std::to_string(Rng() % 1500);
    if (static_cast<int>(Rng() % 100) < InsertPercent) {
      int V = static_cast<int>(Rng() % 1000);
      H.Set(String(K.c_str()), V);
      if (Model.emplace(K, V).second) {
        int N = static_cast<int>(Model.size());
        if (N > 3 * ModelSize / 2)
          ModelSize = 2 * N + 1;
      }
    } else {
      int Got = H.Remove(String(K.c_str()));
      EXPECT_EQ(Got, Model.erase(K) ? 0 : 1);
      int N = static_cast<int>(Model.size());
      if (Got == 0 && N < ModelSize / 3 && N > 15)
        ModelSize = N % 2 ? N : N + 1;
    }
    ASSERT_EQ(H.GetNumElements(), static_cast<int>(Model.size()));
    ASSERT_EQ(Access::Size(H), ModelSize) << "step " << Step;
  }
  EXPECT_TRUE(Access::WellFormed(H));
  for (auto &E : Model) {
    ASSERT_NE(H.GetEntry(String(E.first.c_str())), nullptr);
    EXPECT_EQ(*H.GetEntry(String(E.first.c_str())), E.second);
  }
  EXPECT_EQ(WalkKeys(H).size(), Model.size());
}

TEST(ChainedHashTable, TakenEntriesEndAsSettingCopiesInWalkOrderWould) {
  // Two tables of overlapping keys, sizes that make the taking table grow on the way.
  struct Case {
    int Into, From, Overlap;
  } Cases[] = {{0, 0, 0}, {0, 40, 0}, {40, 0, 0}, {30, 30, 10}, {5, 200, 5}, {200, 5, 5}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(std::to_string(C.Into) + " " + std::to_string(C.From));
    StrTable A(nullptr, 17), B(nullptr, 17), Copy(nullptr, 17);
    for (int I = 0; I < C.Into; ++I) {
      A.Set(Key(I), I);
      Copy.Set(Key(I), I);
    }
    for (int I = C.Into - C.Overlap; I < C.Into - C.Overlap + C.From; ++I)
      B.Set(Key(I), 1000 + I);
    // What adding copies, in B's walk order, makes: sums for keys held, new entries otherwise.
    for (ChainedHashTableIterator<String, int> I = B.GetStartItr(); I; I++) {
      if (int *Have = Copy.GetEntry(I.GetKey()))
        *Have += I.GetValue();
      else
        Copy.Set(I.GetKey(), I.GetValue());
    }
    A.TakeEntries(B, [](int &Have, const int &More) { Have += More; });
    EXPECT_EQ(B.GetNumElements(), 0);
    EXPECT_TRUE(WalkKeys(B).empty());
    EXPECT_EQ(A.GetNumElements(), Copy.GetNumElements());
    EXPECT_EQ(Access::Size(A), Access::Size(Copy));
    EXPECT_TRUE(Access::WellFormed(A));
    EXPECT_EQ(WalkKeys(A), WalkKeys(Copy));
    std::ostringstream PA, PC;
    A.print(PA);
    Copy.print(PC);
    EXPECT_EQ(PA.str(), PC.str()) << "the same values, in the same order";
    // B is left as an empty table that takes entries again.
    B.Set(Key(1), 1);
    EXPECT_EQ(B.GetNumElements(), 1);
  }
}

} // namespace
