// Tests of pairs, the linked list, its merge sort and its iterator.
#include "BString.h"
#include "LinkedList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Builds small lists of int or string pairs, changes them through the list's own operations, and
// compares both the contents and the links with what is expected. MakeList sets up a list,
// Contents reads it forward into a vector, and ExpectWellLinked covers what Contents can't see:
// the backward links, the tail and the length. Where an operation has to move nodes instead of
// copying them, the tests compare node addresses. In the int pairs the second value often marks
// which of several equal keys a node is.
typedef DataPair<int, int> IntPair;
typedef LinkedList<IntPair> IntPairList;

// Checks the list's links: head and tail agree with the node count, prev mirrors next.
template <class T> void ExpectWellLinked(const LinkedList<T> &L) {
  // Trails N by one node. After the loop it is the last node, or null for an empty list, which is
  // just what GetTail has to return.
  const LLLink<T> *Prev = nullptr;
  int Count = 0;
  for (const LLLink<T> *N = L.GetHead(); N; N = N->next) {
    EXPECT_EQ(N->prev, Prev);
    Prev = N;
    ++Count;
  }
  EXPECT_EQ(L.GetTail(), Prev);
  EXPECT_EQ(Count, L.GetLength());
}

// Follows only the next links, so a broken prev or tail goes unnoticed here; pair it with
// ExpectWellLinked after a change to the list.
std::vector<std::pair<int, int>> Contents(const IntPairList &L) {
  std::vector<std::pair<int, int>> Out;
  for (const LLLink<IntPair> *N = L.GetHead(); N; N = N->next)
    Out.emplace_back(N->Data.P, N->Data.S);
  return Out;
}

// Keeps the order of Items and lets keys repeat, which the tests of ties and of matching nodes
// need.
IntPairList MakeList(const std::vector<std::pair<int, int>> &Items) {
  IntPairList L;
  for (auto &I : Items)
    L.AddToTail(IntPair(I.first, I.second));
  return L;
}

TEST(LinkedList, AddToTailOnEmpty) {
  IntPairList L;
  // A node that still carries links from elsewhere: the add overwrites them.
  LLLink<IntPair> Other(IntPair(0, 0));
  auto *Node = new LLLink<IntPair>(IntPair(1, 10));
  Node->next = Node->prev = &Other;
  // Given a pointer, the list links in that very node, as the address checks below show; given a
  // pair, as further down, it makes a node for it.
  L.AddToTail(Node);
  EXPECT_EQ(L.GetHead(), Node);
  EXPECT_EQ(L.GetTail(), Node);
  EXPECT_EQ(L.GetLength(), 1);
  EXPECT_EQ(Node->next, nullptr);
  EXPECT_EQ(Node->prev, nullptr);
  L.AddToTail(IntPair(2, 20));
  L.AddToHead(IntPair(0, 0));
  EXPECT_EQ(Contents(L), (std::vector<std::pair<int, int>>{{0, 0}, {1, 10}, {2, 20}}));
  ExpectWellLinked(L);
}

TEST(LinkedList, RemovalsThatDoNothing) {
  IntPairList Empty;
  // Each of these calls has to leave the list at length 0 with both ends null.
  Empty.RemoveHead();
  Empty.RemoveNode(nullptr);
  Empty.UnlinkNode(nullptr);
  EXPECT_EQ(Empty.GetLength(), 0);
  EXPECT_EQ(Empty.GetHead(), nullptr);
  EXPECT_EQ(Empty.GetTail(), nullptr);

  IntPairList L = MakeList({{1, 1}, {2, 2}});
  L.RemoveNode(nullptr);
  EXPECT_EQ(L.GetLength(), 2);
  ExpectWellLinked(L);
}

TEST(LinkedList, RemoveNodeAtEveryPlace) {
  // Victims 0, 1 and 2 are the head, the middle and the tail, so each kind of relinking is met
  // once, on a fresh list.
  for (int Victim = 0; Victim < 3; ++Victim) {
    IntPairList L = MakeList({{0, 0}, {1, 1}, {2, 2}});
    LLLink<IntPair> *N = L.GetHead();
    for (int i = 0; i < Victim; ++i)
      N = N->next;
    L.RemoveNode(N);
    std::vector<std::pair<int, int>> Want;
    for (int i = 0; i < 3; ++i)
      if (i != Victim)
        Want.emplace_back(i, i);
    EXPECT_EQ(Contents(L), Want);
    ExpectWellLinked(L);
  }
}

TEST(LinkedList, UnlinkHandsTheNodeOver) {
  IntPairList A = MakeList({{1, 1}, {2, 2}, {3, 3}}), B;
  // UnlinkNode takes the node out without destroying it, so this pointer stays good and the same
  // node can go into B.
  LLLink<IntPair> *Middle = A.GetHead()->next;
  A.UnlinkNode(Middle);
  B.AddToTail(Middle);
  EXPECT_EQ(Contents(A), (std::vector<std::pair<int, int>>{{1, 1}, {3, 3}}));
  EXPECT_EQ(Contents(B), (std::vector<std::pair<int, int>>{{2, 2}}));
  ExpectWellLinked(A);
  ExpectWellLinked(B);
}

TEST(LinkedList, SearchListFindsFirstEqualKey) {
  LinkedList<DataPair<String, int>> L;
  L.AddToTail(DataPair<String, int>(String("a"), 1));
  L.AddToTail(DataPair<String, int>(String("b"), 2));
  L.AddToTail(DataPair<String, int>(String("a"), 3));
  // No node holds 999, so the match is made by key alone. Of the two "a" nodes the first one is
  // returned, with value 1 and not 3.
  LLLink<DataPair<String, int>> *Found = L.SearchList(DataPair<String, int>(String("a"), 999));
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found, L.GetHead());
  EXPECT_EQ(Found->Data.S, 1);
  EXPECT_EQ(L.SearchList(DataPair<String, int>(String("A"), 0)), nullptr);
  EXPECT_EQ(L.SearchList(DataPair<String, int>(String("c"), 2)), nullptr);

  // CSString keys are found without regard to case.
  LinkedList<DataPair<CSString, int>> CL;
  CL.AddToTail(DataPair<CSString, int>(CSString("Filter"), 7));
  LLLink<DataPair<CSString, int>> *CF =
      CL.SearchList(DataPair<CSString, int>(CSString("FILTER"), 0));
  ASSERT_NE(CF, nullptr);
  EXPECT_EQ(CF->Data.S, 7);
}

TEST(LinkedList, RemoveMatchingNodes) {
  struct Case {
    std::vector<std::pair<int, int>> Before;
    int Key;
    // 0 when at least one node was removed, 1 when none matched, which includes the empty list.
    int Result;
    std::vector<std::pair<int, int>> After;
  } Cases[] = {
      {{{1, 1}, {1, 2}, {2, 3}}, 1, 0, {{2, 3}}}, // the first two match
      {{{1, 1}, {2, 2}}, 9, 1, {{1, 1}, {2, 2}}}, // no match
      {{{2, 1}, {1, 2}, {2, 3}}, 2, 0, {{1, 2}}}, // head and tail
      {{{4, 1}, {4, 2}}, 4, 0, {}},               // all
      {{}, 4, 1, {}},                             // empty
  };
  for (const Case &C : Cases) {
    IntPairList L = MakeList(C.Before);
    // A link that is in no list and only carries the key; no node has -1 as its second value, so
    // that value can't be what matches.
    LLLink<IntPair> Probe(IntPair(C.Key, -1));
    EXPECT_EQ(L.RemoveMatchingNodes(Probe), C.Result) << "key " << C.Key;
    EXPECT_EQ(Contents(L), C.After) << "key " << C.Key;
    ExpectWellLinked(L);
  }
}

TEST(LinkedList, CopiesAreDeep) {
  IntPairList A = MakeList({{1, 1}, {2, 2}});
  IntPairList B(A);
  // Starts with an entry of its own, so the assignment has to drop the old contents: {9, 9} must
  // not show up in the result.
  IntPairList C = MakeList({{9, 9}});
  C = A;
  C.Append(B);
  // Changed only after the copying and appending: A and both halves of C must still hold 1 where B
  // now holds 100.
  B.GetHead()->Data.S = 100;
  EXPECT_EQ(Contents(A), (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}}));
  EXPECT_EQ(Contents(C), (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {1, 1}, {2, 2}}));
  EXPECT_NE(B.GetHead(), A.GetHead());
  ExpectWellLinked(C);
}

TEST(LinkedList, AppendListMovesTheNodesAndEmptiesTheOther) {
  struct Case {
    std::vector<std::pair<int, int>> Mine, Other, After;
  } Cases[] = {
      {{}, {}, {}},
      {{}, {{1, 1}}, {{1, 1}}},
      {{{1, 1}}, {}, {{1, 1}}},
      {{{1, 1}, {2, 2}}, {{3, 3}, {1, 4}, {5, 5}}, {{1, 1}, {2, 2}, {3, 3}, {1, 4}, {5, 5}}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.After.size());
    IntPairList A = MakeList(C.Mine), B = MakeList(C.Other);
    // The addresses of A's nodes and then B's, taken before the move. Comparing vectors and not
    // sets checks the order too.
    std::vector<const LLLink<IntPair> *> Nodes;
    for (const IntPairList *L : {&A, &B})
      for (const LLLink<IntPair> *N = L->GetHead(); N; N = N->next)
        Nodes.push_back(N);
    A.AppendList(B);
    EXPECT_EQ(Contents(A), C.After);
    ExpectWellLinked(A);
    EXPECT_EQ(B.GetLength(), 0);
    EXPECT_EQ(B.GetHead(), nullptr);
    ExpectWellLinked(B);
    std::vector<const LLLink<IntPair> *> After;
    for (const LLLink<IntPair> *N = A.GetHead(); N; N = N->next)
      After.push_back(N);
    EXPECT_EQ(After, Nodes) << "the same nodes, not copies";
    // Both lists go on working: the emptied one takes new nodes, the other grows at its tail.
    B.AddToTail(IntPair(8, 8));
    A.AddToTail(IntPair(9, 9));
    EXPECT_EQ(Contents(B), (std::vector<std::pair<int, int>>{{8, 8}}));
    EXPECT_EQ(A.GetTail()->Data.P, 9);
    ExpectWellLinked(A);
  }
}

// --- Sort ---------------------------------------------------------------------------------------

TEST(LinkedListSort, DefaultCompareTable) {
  struct Case {
    std::vector<std::pair<int, int>> Before, After;
  } Cases[] = {
      {{{5, 0}, {3, 0}, {8, 0}, {1, 0}}, {{1, 0}, {3, 0}, {5, 0}, {8, 0}}},
      {{{7, 1}, {7, 2}, {7, 3}}, {{7, 3}, {7, 2}, {7, 1}}}, // equal keys: reversed
      {{}, {}},
      {{{4, 4}}, {{4, 4}}},
      {{{2, 1}, {1, 1}, {2, 2}, {1, 2}, {2, 3}}, {{1, 2}, {1, 1}, {2, 3}, {2, 2}, {2, 1}}},
  };
  for (const Case &C : Cases) {
    IntPairList L = MakeList(C.Before);
    // A null predicate has to sort as DefaultCompare does; the second list runs the same case with
    // it passed in.
    L.Sort(nullptr);
    EXPECT_EQ(Contents(L), C.After);
    ExpectWellLinked(L);
    IntPairList E = MakeList(C.Before);
    E.Sort(DefaultCompare<IntPair>);
    EXPECT_EQ(Contents(E), C.After);
  }
}

// The reversal of ties holds for String keys as well: values 1, 2, 3 under one key come out as 3,
// 2, 1.
TEST(LinkedListSort, EqualStringKeysReverse) {
  typedef DataPair<String, int> Pair;
  LinkedList<Pair> L;
  for (int i = 1; i <= 3; ++i)
    L.AddToTail(Pair(String("x"), i));
  L.Sort(DefaultCompare<Pair>);
  std::vector<int> Seconds;
  for (LinkedListIterator<Pair> I = L.GetIterator(); I; I++)
    Seconds.push_back(I->S);
  EXPECT_EQ(Seconds, (std::vector<int>{3, 2, 1}));
}

TEST(LinkedListSort, RelinksWithoutCopying) {
  IntPairList L = MakeList({{3, 0}, {1, 0}, {2, 0}});
  // A set, because sorting changes the order of the nodes but must not change which nodes they
  // are.
  std::set<LLLink<IntPair> *> Before;
  for (LLLink<IntPair> *N = L.GetHead(); N; N = N->next)
    Before.insert(N);
  L.Sort(nullptr);
  std::set<LLLink<IntPair> *> After;
  for (LLLink<IntPair> *N = L.GetHead(); N; N = N->next)
    After.insert(N);
  EXPECT_EQ(Before, After);
}

// A predicate returns nonzero when A belongs after B, so "greater" gives ascending order: seconds
// 30, 10, 20 become 10, 20, 30.
int GreaterSecond(IntPair *A, IntPair *B) { return A->S > B->S; }
int LessKey(IntPair *A, IntPair *B) { return A->P < B->P; }

TEST(LinkedListSort, CustomPredicate) {
  IntPairList L = MakeList({{1, 30}, {2, 10}, {3, 20}});
  L.Sort(GreaterSecond);
  EXPECT_EQ(Contents(L), (std::vector<std::pair<int, int>>{{2, 10}, {3, 20}, {1, 30}}));
  L.Sort(LessKey); // "orders after" when smaller: descending keys
  EXPECT_EQ(Contents(L), (std::vector<std::pair<int, int>>{{3, 20}, {2, 10}, {1, 30}}));
}

TEST(LinkedListSort, MatchesStableSortReversedForTies) {
  // The fixed seed gives the same engine numbers on every run, so a failure can be repeated.
  std::mt19937 Rng(12345);
  for (int Length : {2, 3, 17, 100, 1000, 4097}) {
    std::vector<std::pair<int, int>> Items;
    // Far fewer keys than items at the larger lengths, so ties are certain: length 100 draws from
    // 0 to 26, 27 keys for 100 items.
    std::uniform_int_distribution<int> Key(0, Length / 4 + 1);
    // The second value records the place before the sort, which makes the order among equal keys
    // visible.
    for (int i = 0; i < Length; ++i)
      Items.emplace_back(Key(Rng), i);
    IntPairList L = MakeList(Items);
    L.Sort(nullptr);
    // Ties come out in the reverse of their order before the sort: a stable sort of the
    // reversed input.
    std::vector<std::pair<int, int>> Want(Items.rbegin(), Items.rend());
    std::stable_sort(Want.begin(), Want.end(),
                     [](const std::pair<int, int> &A, const std::pair<int, int> &B) {
                       return A.first < B.first;
                     });
    EXPECT_EQ(Contents(L), Want) << "length " << Length;
    ExpectWellLinked(L);
  }
}

// --- Iterator -----------------------------------------------------------------------------------

TEST(LinkedListIterator, PastTheTailThenHead) {
  IntPairList L = MakeList({{1, 0}, {2, 0}});
  LinkedListIterator<IntPair> I = L.GetIterator();
  ASSERT_TRUE(I);
  EXPECT_EQ(I->P, 1);
  I++;
  EXPECT_EQ((*I).P, 2);
  I++;
  EXPECT_FALSE(I);
  // One step past the tail the iterator tests false; the next step starts again at the head. A
  // loop therefore has to test before each step, or it goes round again.
  I++;
  ASSERT_TRUE(I);
  EXPECT_EQ(I.GetLink(), L.GetHead());

  IntPairList Empty;
  LinkedListIterator<IntPair> E = Empty.GetIterator();
  EXPECT_FALSE(E);
  // With no head to return to, stepping leaves the iterator off the list.
  E++;
  EXPECT_FALSE(E);
}

TEST(LinkedListIterator, PostIncrementReturnsTheNewPosition) {
  IntPairList L = MakeList({{1, 0}, {2, 0}, {3, 0}});
  LinkedListIterator<IntPair> I = L.GetIterator();
  // Unlike the built-in postfix ++, this returns the position after the step: R is at 2, not at 1.
  // Code that relies on the old position must copy the iterator first.
  LinkedListIterator<IntPair> R = I++;
  EXPECT_EQ(R.GetLink(), I.GetLink());
  EXPECT_EQ(R->P, 2);
  LinkedListIterator<IntPair> Copy(I);
  Copy++;
  EXPECT_EQ(I->P, 2); // copies walk on their own
  EXPECT_EQ(Copy->P, 3);
}

TEST(LinkedListIterator, RemoveDuringAWalkVisitsEveryNodeOnce) {
  IntPairList L;
  for (int i = 0; i < 10; ++i)
    L.AddToTail(IntPair(i, 0));
  std::vector<int> Visited;
  LinkedListIterator<IntPair> I = L.GetIterator();
  // Remove itself moves on to the following node, so a walk calls either Remove or ++, not both.
  // Removing 0 leaves the iterator at 1; a further ++ would skip 1. Removing the tail, 9, leaves
  // it off the list and ends the loop.
  while (I) {
    Visited.push_back(I->P);
    if (I->P % 2 == 0 || I->P == 9) // the head, the tail and every other node go
      I.Remove();
    else
      I++;
  }
  EXPECT_EQ(Visited, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Contents(L), (std::vector<std::pair<int, int>>{{1, 0}, {3, 0}, {5, 0}, {7, 0}}));
  ExpectWellLinked(L);

  // Off the list, Remove steps to the head and removes nothing.
  EXPECT_FALSE(I);
  LinkedListIterator<IntPair> R = I.Remove();
  EXPECT_EQ(R.GetLink(), L.GetHead());
  EXPECT_EQ(L.GetLength(), 4);
}

// --- Pairs, comparison and printing -------------------------------------------------------------

TEST(DataPair, ComparesByPrimaryOnly) {
  // The second values differ widely, yet the result is 0: pairs with equal keys count as equal.
  EXPECT_EQ(IntPair(1, 100).Compare(IntPair(1, -5)), 0);
  EXPECT_EQ(IntPair(2, 0).Compare(IntPair(1, 9)), 1);
  EXPECT_EQ(IntPair(-3, 0).Compare(IntPair(1, 0)), -1);
  typedef DataPair<CSString, int> CPair;
  EXPECT_EQ(CPair(CSString("Key"), 1).Compare(CPair(CSString("KEY"), 2)), 0);
  typedef DataPair<String, int> SPair;
  EXPECT_EQ(SPair(String("b"), 1).Compare(SPair(String("a"), 2)), 1);
  // String compares case, and "e" has a higher code than "E", so "Key" comes after "KEY"; the
  // CSString pair above gives 0 for the same texts.
  EXPECT_EQ(SPair(String("Key"), 1).Compare(SPair(String("KEY"), 2)), 1);
}

TEST(DataPair, PrintsNestedPairs) {
  DataPair<int, DataPair<int, int>> P(7, DataPair<int, int>(2, 3));
  std::ostringstream O;
  O << P;
  // Each pair ends its output with a newline: the inner one prints "2:3\n" and the outer one adds
  // its own, hence two.
  EXPECT_EQ(O.str(), "7:2:3\n\n");

  LinkedList<DataPair<String, int>> L;
  L.AddToTail(DataPair<String, int>(String("a"), 1));
  L.AddToTail(DataPair<String, int>(String("b"), 2));
  std::ostringstream LO;
  LO << L;
  // The list adds nothing between its pairs; the line breaks are the pairs' own.
  EXPECT_EQ(LO.str(), "a:1\nb:2\n");
}

TEST(LinkedList, CompareLooksAtHeadsOnly) {
  IntPairList Empty, A = MakeList({{1, 0}, {9, 0}}), B = MakeList({{2, 0}});
  // An empty list on either side gives 0, so a result of 0 does not mean that the lists are equal.
  EXPECT_EQ(Empty.Compare(A), 0);
  EXPECT_EQ(A.Compare(Empty), 0);
  EXPECT_EQ(Empty.Compare(Empty), 0);
  EXPECT_EQ(A.Compare(B), -1);
  EXPECT_EQ(B.Compare(A), 1);
  // The lengths and second values differ, but both heads have key 1.
  EXPECT_EQ(A.Compare(MakeList({{1, 5}})), 0);
}

TEST(LLLink, CompareAndCopy) {
  LLLink<IntPair> A(IntPair(1, 1)), B(IntPair(2, 2));
  EXPECT_EQ(A.Compare(B), -1);
  EXPECT_EQ(B.Compare(A), 1);
  EXPECT_EQ(A.Compare(LLLink<IntPair>(IntPair(1, 7))), 0);
  // The copy is a separate node in no list, so the test has to delete it.
  LLLink<IntPair> *C = A.GetCopy();
  EXPECT_EQ(C->next, nullptr);
  EXPECT_EQ(C->prev, nullptr);
  EXPECT_EQ(C->Data.S, 1);
  delete C;
}

} // namespace
