// Tests of the record blocks and their arenas: runs that keep a list's records together, slots
// never handed out twice, nodes that move between lists and threads, blocks given back.
#include "DetailedBreakout.h"
#include "RecordStorage.h"
#include "SerializeEx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t NodeBytes = sizeof(LLLink<HitRec>);

/// Record \p I: its date, URL and referrer all tell its number.
HitRec Record(int I) {
  return HitRec(Date(1431820800 + I, 0), HitInfo(String::IntToStr(I), String::IntToStr(-I)));
}
int NumberOf(const HitRec &R) { return static_cast<int>(R.P.GetEpochSeconds() - 1431820800); }
bool Intact(const HitRec &R) {
  const int I = NumberOf(R);
  return R.S.P.Compare(String::IntToStr(I)) == 0 && R.S.S.Compare(String::IntToStr(-I)) == 0;
}

/// Appends record \p I to \p L in a slot of \p A, as the detailed page makes its records.
LLLink<HitRec> *Append(RecordArena &A, KeyRec &L, int I, size_t Want = 16) {
  auto *N = new (A.After(&L, L.GetTail(), NodeBytes, Want)) LLLink<HitRec>(Record(I));
  L.AddToTail(N);
  return N;
}

/// The numbers of \p L's records, head to tail; every record must be whole and the links sound.
std::vector<int> Numbers(const KeyRec &L) {
  std::vector<int> Out;
  const LLLink<HitRec> *Prev = nullptr;
  for (const LLLink<HitRec> *N = L.GetHead(); N; N = N->next) {
    EXPECT_TRUE(Intact(N->Data)) << "record " << NumberOf(N->Data);
    EXPECT_EQ(N->prev, Prev);
    Out.push_back(NumberOf(N->Data));
    Prev = N;
  }
  EXPECT_EQ(L.GetTail(), Prev);
  EXPECT_EQ(static_cast<int>(Out.size()), L.GetLength());
  return Out;
}

/// How many times a walk over \p L jumps from one place to another instead of reading on.
int Jumps(const KeyRec &L) {
  int Count = 0;
  for (const LLLink<HitRec> *N = L.GetHead(); N && N->next; N = N->next)
    Count +=
        reinterpret_cast<const char *>(N->next) != reinterpret_cast<const char *>(N) + NodeBytes;
  return Count;
}

/// Every node of every list lies in a slot of its own: no two nodes share a byte.
void ExpectNoSharedSlot(const std::vector<const KeyRec *> &Lists) {
  std::vector<const char *> Slots;
  for (const KeyRec *L : Lists)
    for (const LLLink<HitRec> *N = L->GetHead(); N; N = N->next)
      Slots.push_back(reinterpret_cast<const char *>(N));
  std::sort(Slots.begin(), Slots.end());
  for (size_t I = 1; I < Slots.size(); ++I)
    ASSERT_GE(static_cast<size_t>(Slots[I] - Slots[I - 1]), NodeBytes) << "slots overlap";
}

TEST(RecordStorage, RunsKeepEachListsRecordsTogether) {
  const size_t Blocks = RecordBlocksInUse();
  {
    RecordArena A;
    KeyRec L[3];
    // Three lists take turns, as the clients of a log do: each still reads on for 16 records.
    for (int I = 0; I < 300; ++I)
      Append(A, L[I % 3], I);
    for (int K = 0; K < 3; ++K) {
      std::vector<int> Want;
      for (int I = K; I < 300; I += 3)
        Want.push_back(I);
      EXPECT_EQ(Numbers(L[K]), Want);
      EXPECT_EQ(Jumps(L[K]), 6) << "100 records in runs of 16";
    }
    // A run sized for the whole list (as a load sizes it) keeps it in one piece.
    KeyRec Loaded;
    for (int I = 0; I < 1000; ++I)
      Append(A, Loaded, I, static_cast<size_t>(1000 - I));
    EXPECT_EQ(Jumps(Loaded), 0);
    EXPECT_EQ(RecordBlocksInUse(), Blocks + 1);
    // Slots of 1,300 records, the runs' reserved slots, the block's head.
    EXPECT_GE(A.Bytes(), 1300 * NodeBytes);
    EXPECT_LE(A.Bytes(), RecordBlock::HeadRoom + 1300 * NodeBytes + 3 * 16 * NodeBytes);
    for (KeyRec &K : L)
      K.ClearList();
  }
  EXPECT_EQ(RecordBlocksInUse(), Blocks);
}

/// The ways a list can stop being the list whose tail its run follows.
enum class Change { Cleared, NodesMovedAway, TookANodeFromElsewhere, TailRemoved, HeadRemoved };

class RecordStorageChange : public ::testing::TestWithParam<Change> {};

TEST_P(RecordStorageChange, AListThatMovedOnNeverGetsASlotTwice) {
  RecordArena A;
  KeyRec L, Other, Moved;
  std::vector<int> WantL, WantOther, WantMoved;
  for (int I = 0; I < 5; ++I) {
    Append(A, L, I);
    WantL.push_back(I);
    Append(A, Other, 100 + I);
    WantOther.push_back(100 + I);
  }
  switch (GetParam()) {
  case Change::Cleared:
    L.ClearList();
    WantL.clear();
    break;
  case Change::NodesMovedAway:
    while (LLLink<HitRec> *N = L.GetHead()) {
      L.UnlinkNode(N);
      Moved.AddToTail(N);
    }
    WantMoved = WantL;
    WantL.clear();
    break;
  case Change::TookANodeFromElsewhere: {
    LLLink<HitRec> *N = Other.GetTail();
    Other.UnlinkNode(N);
    L.AddToTail(N);
    WantL.push_back(WantOther.back());
    WantOther.pop_back();
    break;
  }
  case Change::TailRemoved:
    L.RemoveTail();
    WantL.pop_back();
    break;
  case Change::HeadRemoved:
    L.RemoveHead();
    WantL.erase(WantL.begin());
    break;
  }
  // Every list goes on; the slots reserved after the old tails must not be handed out twice.
  for (int I = 10; I < 60; ++I) {
    Append(A, L, I);
    WantL.push_back(I);
    Append(A, Other, 100 + I);
    WantOther.push_back(100 + I);
    Append(A, Moved, 200 + I);
    WantMoved.push_back(200 + I);
  }
  EXPECT_EQ(Numbers(L), WantL);
  EXPECT_EQ(Numbers(Other), WantOther);
  EXPECT_EQ(Numbers(Moved), WantMoved);
  ExpectNoSharedSlot({&L, &Other, &Moved});
}

INSTANTIATE_TEST_SUITE_P(Changes, RecordStorageChange,
                         ::testing::Values(Change::Cleared, Change::NodesMovedAway,
                                           Change::TookANodeFromElsewhere, Change::TailRemoved,
                                           Change::HeadRemoved));

TEST(RecordStorage, ManyListsComingAndGoing) {
  // The arena's table of runs grows, and runs leave it in every order: thousands of lists, some
  // emptied or handed a record of another list now and then, all checked against a model.
  RecordArena A;
  std::vector<KeyRec> Lists(3000);
  std::vector<std::vector<int>> Want(Lists.size());
  std::mt19937 Rng(7);
  for (int I = 0; I < 200000; ++I) {
    // Most of the work goes to a few lists, the rest to any.
    const bool Any = Rng() % 8 == 0;
    const size_t K = Rng() % (Any ? Lists.size() : 50);
    switch (Rng() % 100) {
    case 0:
      Lists[K].ClearList();
      Want[K].clear();
      break;
    case 1:
      if (LLLink<HitRec> *N = Lists[(K + 1) % Lists.size()].GetTail()) {
        Lists[(K + 1) % Lists.size()].UnlinkNode(N);
        Lists[K].AddToTail(N);
        Want[K].push_back(Want[(K + 1) % Lists.size()].back());
        Want[(K + 1) % Lists.size()].pop_back();
      }
      break;
    default:
      Append(A, Lists[K], I, 1 + static_cast<size_t>(Lists[K].GetLength()) / 2);
      Want[K].push_back(I);
    }
  }
  std::vector<const KeyRec *> All;
  for (size_t K = 0; K < Lists.size(); ++K) {
    ASSERT_EQ(Numbers(Lists[K]), Want[K]) << "list " << K;
    All.push_back(&Lists[K]);
  }
  ExpectNoSharedSlot(All);
}

enum class Order { Forward, Backward, Shuffled };

class RecordStorageRelease : public ::testing::TestWithParam<Order> {};

TEST_P(RecordStorageRelease, BlocksGoBackWithTheirLastNodeInAnyOrder) {
  const size_t Blocks = RecordBlocksInUse();
  std::vector<KeyRec> Lists(40);
  {
    RecordArena A;
    // More records than one block holds, spread over several blocks.
    for (int I = 0; I < 60000; ++I)
      Append(A, Lists[static_cast<size_t>(I) % Lists.size()], I);
    EXPECT_GE(RecordBlocksInUse(), Blocks + 3);
  } // the arena lets go; the records live on
  std::vector<LLLink<HitRec> *> Nodes;
  for (KeyRec &L : Lists)
    for (LLLink<HitRec> *N = L.GetHead(); N; N = N->next)
      Nodes.push_back(N);
  if (GetParam() == Order::Backward)
    std::reverse(Nodes.begin(), Nodes.end());
  if (GetParam() == Order::Shuffled)
    std::shuffle(Nodes.begin(), Nodes.end(), std::mt19937(3));
  for (size_t I = 0; I < Nodes.size(); ++I) {
    ASSERT_TRUE(Intact(Nodes[I]->Data));
    if (I + 1 == Nodes.size()) {
      EXPECT_GT(RecordBlocksInUse(), Blocks) << "the last node's block is still there";
    }
    Lists[static_cast<size_t>(NumberOf(Nodes[I]->Data)) % Lists.size()].RemoveNode(Nodes[I]);
  }
  EXPECT_EQ(RecordBlocksInUse(), Blocks);
}

INSTANTIATE_TEST_SUITE_P(Orders, RecordStorageRelease,
                         ::testing::Values(Order::Forward, Order::Backward, Order::Shuffled));

TEST(RecordStorage, AResetArenaCarvesAfreshAndKeepsWhatLives) {
  const size_t Blocks = RecordBlocksInUse();
  RecordArena A;
  KeyRec Old, New;
  for (int I = 0; I < 3; ++I)
    Append(A, Old, I);
  A.Reset();
  EXPECT_EQ(A.Bytes(), 0u);
  EXPECT_EQ(RecordBlocksInUse(), Blocks + 1) << "the block with live records stays";
  // The slots reserved after Old's tail are not handed out again, to Old or to anyone.
  for (int I = 3; I < 40; ++I) {
    Append(A, Old, I);
    Append(A, New, 100 + I);
  }
  EXPECT_EQ(Numbers(Old).size(), 40u);
  ExpectNoSharedSlot({&Old, &New});
  EXPECT_EQ(RecordBlocksInUse(), Blocks + 2);
  Old.ClearList();
  EXPECT_EQ(RecordBlocksInUse(), Blocks + 1) << "the first block's last record went";
  New.ClearList();
  A.Reset();
  EXPECT_EQ(RecordBlocksInUse(), Blocks);
}

TEST(RecordStorage, NodesMadeOnOneThreadGoOnAnother) {
  const size_t Blocks = RecordBlocksInUse();
  constexpr int Threads = 4, Each = 30000, ListsEach = 16;
  std::vector<std::vector<KeyRec>> Made(Threads, std::vector<KeyRec>(ListsEach));
  {
    std::vector<std::thread> Workers;
    for (int T = 0; T < Threads; ++T)
      Workers.emplace_back([&Made, T] {
        // Each worker with an arena of its own, as page instances on worker threads have, and
        // nodes made with new from the thread's own arena.
        RecordArena A;
        for (int I = 0; I < Each; ++I) {
          KeyRec &L = Made[static_cast<size_t>(T)][static_cast<size_t>(I % ListsEach)];
          if (I % 10 == 0)
            L.AddToTail(Record(T * Each + I));
          else
            Append(A, L, T * Each + I);
        }
      });
    for (std::thread &W : Workers)
      W.join();
  }
  // The main thread takes every record, in order, into lists of its own and makes more.
  RecordArena Main;
  std::vector<KeyRec> Taken(ListsEach);
  for (int K = 0; K < ListsEach; ++K) {
    for (int T = 0; T < Threads; ++T) {
      KeyRec &From = Made[static_cast<size_t>(T)][static_cast<size_t>(K)];
      while (LLLink<HitRec> *N = From.GetHead()) {
        From.UnlinkNode(N);
        Taken[static_cast<size_t>(K)].AddToTail(N);
      }
    }
    Append(Main, Taken[static_cast<size_t>(K)], Threads * Each + K);
  }
  for (int K = 0; K < ListsEach; ++K) {
    std::vector<int> Want;
    for (int T = 0; T < Threads; ++T)
      for (int I = K; I < Each; I += ListsEach)
        Want.push_back(T * Each + I);
    Want.push_back(Threads * Each + K);
    EXPECT_EQ(Numbers(Taken[static_cast<size_t>(K)]), Want);
  }
  // Half of them are destroyed here, the rest on yet another thread.
  for (int K = 0; K < ListsEach / 2; ++K)
    Taken[static_cast<size_t>(K)].ClearList();
  std::thread([&Taken] {
    for (size_t K = ListsEach / 2; K < Taken.size(); ++K)
      Taken[K].ClearList();
  }).join();
  Main.Reset();
  EXPECT_EQ(RecordBlocksInUse(), Blocks);
}

TEST(RecordStorage, NodesMadeAndDestroyedOverAndOverHoldAFewBlocks) {
  // A million nodes come and go on this thread's arena, a few always alive: the blocks they
  // filled go back instead of piling up until the thread ends.
  const size_t Blocks = RecordBlocksInUse();
  KeyRec Window;
  for (int I = 0; I < 1000000; ++I) {
    Window.AddToTail(Record(I));
    if (Window.GetLength() > 100)
      Window.RemoveHead();
  }
  EXPECT_EQ(Numbers(Window).front(), 1000000 - 100);
  EXPECT_LE(RecordBlocksInUse(), Blocks + 3);
  // An arena's runs are let go of as well once they are used up.
  RecordArena A;
  KeyRec Runs[4];
  for (int I = 0; I < 400000; ++I) {
    Append(A, Runs[I % 4], I);
    if (Runs[I % 4].GetLength() > 50)
      Runs[I % 4].RemoveHead();
  }
  EXPECT_LE(RecordBlocksInUse(), Blocks + 6);
}

TEST(RecordStorage, NodesMadeWithNewWorkAsAnyList) {
  // The list's own ways of making nodes (copies of values, GetCopy, Append, copying a list) take
  // the thread's arena; the lists behave as any other.
  KeyRec L;
  for (int I = 0; I < 50; ++I)
    L.AddToTail(Record(I));
  L.AddToHead(Record(-1));
  KeyRec Copy(L), Twice;
  Twice.Append(L);
  Twice.Append(Copy);
  LLLink<HitRec> *Loose = L.GetHead()->GetCopy();
  std::vector<int> Want{-1};
  for (int I = 0; I < 50; ++I)
    Want.push_back(I);
  EXPECT_EQ(Numbers(L), Want);
  EXPECT_EQ(Numbers(Copy), Want);
  EXPECT_EQ(Numbers(Twice).size(), 102u);
  EXPECT_TRUE(Intact(Loose->Data));
  delete Loose;
  L.Sort(nullptr);
  EXPECT_EQ(Numbers(L), Want);
  ExpectNoSharedSlot({&L, &Copy, &Twice});
}

// --- The detailed page's records -----------------------------------------------------------------

struct Access : AccessFormatPlugin {
  Access(const char *Host, int I) {
    this->Host = String(Host);
    URL = String::IntToStr(I);
    Referrer = String::IntToStr(-I);
    When = Date(1431820800 + I, 0);
  }
};

TEST(RecordStorage, ThePagesRecordsLieTogetherAndGoBackWithTheirReset) {
  const size_t Blocks = RecordBlocksInUse();
  int CE = 0;
  DetailedBreakout Page(CE);
  const char *Hosts[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (int I = 0; I < 8000; ++I) {
    Access A(Hosts[(I * 5 + I / 7) % 8], I);
    Page.ProcessAccess(A);
  }
  EXPECT_GT(RecordBlocksInUse(), Blocks);
  int Keys = 0;
  for (ChainedHashTableIterator<String, KeyRec> I = Page.GetDataTable().GetStart(); I; I++, ++Keys)
    EXPECT_LE(Jumps(I.GetValue()), I.GetValue().GetLength() / 16 + 10) << I.GetKey();
  EXPECT_EQ(Keys, 8);

  // Loaded records lie in one run per key.
  Serialize Out;
  Page.SaveState(Out);
  DetailedBreakout Loaded(CE);
  Serialize In(Out.TakeBytes());
  Loaded.LoadState(In);
  for (ChainedHashTableIterator<String, KeyRec> I = Loaded.GetDataTable().GetStart(); I; I++)
    EXPECT_EQ(Jumps(I.GetValue()), 0) << I.GetKey();
  Loaded.ResetState();
  Page.ResetState();
  EXPECT_EQ(RecordBlocksInUse(), Blocks);
}

} // namespace
