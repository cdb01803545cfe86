// Record blocks and the arenas that carve them: blocks mapped aligned to their size, the runs of
// slots that each list has reserved, counts that give a block back when its last node goes.
#include "RecordStorage.h"

#include <sys/mman.h>

#include <cassert>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define BREAKOUT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BREAKOUT_ASAN 1
#endif
#endif
#ifdef BREAKOUT_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define POISON(P, N) ASAN_POISON_MEMORY_REGION((P), (N))
#define UNPOISON(P, N) ASAN_UNPOISON_MEMORY_REGION((P), (N))
// The leak checker looks for pointers in the heap and the roots it knows; blocks are neither, so
// the texts that only records point to would count as lost without this.
#define WATCH(P, N) __lsan_register_root_region((P), (N))
#define UNWATCH(P, N) __lsan_unregister_root_region((P), (N))
#else
#define POISON(P, N) ((void)(P), (void)(N))
#define UNPOISON(P, N) ((void)(P), (void)(N))
#define WATCH(P, N) ((void)(P), (void)(N))
#define UNWATCH(P, N) ((void)(P), (void)(N))
#endif

namespace {

// Under AddressSanitizer every slot that no node holds is poisoned, so that a node used after it
// was destroyed, or a slot reserved and never handed out, is caught.
constexpr size_t HeadBytes = RecordBlock::HeadRoom;
static_assert(sizeof(RecordBlock) <= 64, "A block's head fits one line of its first page");

std::atomic<size_t> BlocksMapped{0};
std::atomic<size_t> BytesCarved{0};

/// A fresh block, mapped at an address aligned to its size; all of it past the head is poisoned.
RecordBlock *MapBlock() {
  const size_t Span = 2 * RecordBlock::Bytes;
  void *P = ::mmap(nullptr, Span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (P == MAP_FAILED)
    throw std::bad_alloc();
  // Keep the aligned block inside the mapping, give back what lies before and after it.
  const uintptr_t Start = reinterpret_cast<uintptr_t>(P);
  const uintptr_t Aligned = (Start + RecordBlock::Bytes - 1) & ~uintptr_t(RecordBlock::Bytes - 1);
  if (Aligned > Start)
    ::munmap(P, Aligned - Start);
  if (Aligned + RecordBlock::Bytes < Start + Span)
    ::munmap(reinterpret_cast<void *>(Aligned + RecordBlock::Bytes),
             Start + Span - Aligned - RecordBlock::Bytes);
  char *Base = reinterpret_cast<char *>(Aligned);
  RecordBlock *B = new (RecordBlock::AtBase(Base)) RecordBlock;
  B->Frontier = Base + HeadBytes;
  B->Carved = 0;
  B->Unused = 0;
  B->OpenRuns = 0;
  B->Index = 0;
  B->Live.store(RecordBlock::Carving, std::memory_order_relaxed);
  POISON(B->Frontier, RecordBlock::Bytes - HeadBytes);
  WATCH(Base, RecordBlock::Bytes);
  BlocksMapped.fetch_add(1, std::memory_order_relaxed);
  BytesCarved.fetch_add(HeadBytes, std::memory_order_relaxed);
  return B;
}

void UnmapBlock(RecordBlock *B) {
  char *Base = RecordBlock::BaseOf(B);
  BlocksMapped.fetch_sub(1, std::memory_order_relaxed);
  BytesCarved.fetch_sub(static_cast<size_t>(B->Frontier - Base), std::memory_order_relaxed);
  UNWATCH(Base, RecordBlock::Bytes);
  // Shadow memory outlives the mapping: what maps here next must not find it poisoned.
  UNPOISON(Base, RecordBlock::Bytes);
  B->~RecordBlock();
  ::munmap(Base, RecordBlock::Bytes);
}

/// Takes \p Delta into the block's count; gives the block back when nothing holds it any more.
inline void Settle(RecordBlock *B, long long Delta) {
  if (B->Live.fetch_add(Delta, std::memory_order_acq_rel) + Delta == 0)
    UnmapBlock(B);
}

} // namespace

RecordArena::RecordArena() {}

RecordArena::~RecordArena() { Reset(); }

size_t RecordArena::Home(const void *List) const {
  const uint64_t H = (reinterpret_cast<uintptr_t>(List) >> 3) * 0x9e3779b97f4a7c15ULL;
  return static_cast<size_t>(H >> 32) & (Runs.size() - 1);
}

size_t RecordArena::Find(const void *List) const {
  const size_t Mask = Runs.size() - 1;
  size_t I = Home(List);
  while (Runs[I].List && Runs[I].List != List)
    I = (I + 1) & Mask;
  return I;
}

void RecordArena::Remove(size_t I) {
  // Backward shift: the entries after I that would be found no more move up into the gap.
  const size_t Mask = Runs.size() - 1;
  for (size_t J = (I + 1) & Mask; Runs[J].List; J = (J + 1) & Mask) {
    const size_t H = Home(Runs[J].List);
    // J's entry may fill the gap at I when its home is not in (I, J].
    if ((J > I && (H <= I || H > J)) || (J < I && H <= I && H > J)) {
      Runs[I] = Runs[J];
      I = J;
    }
  }
  Runs[I] = Run{nullptr, nullptr, 0};
  --OpenRuns;
}

void RecordArena::LetGo(size_t I) {
  RecordBlock *B = RecordBlock::Of(Runs[I].Next);
  B->Unused += static_cast<long long>(Runs[I].Left);
  Close(I, B);
}

void RecordArena::Close(size_t I, RecordBlock *B) {
  Remove(I);
  if (--B->OpenRuns == 0 && B != Current)
    Release(B);
}

void RecordArena::Release(RecordBlock *B) {
  RecordBlock *Last = Blocks.back();
  Blocks[B->Index] = Last;
  Last->Index = B->Index;
  Blocks.pop_back();
  Settle(B, B->Carved - B->Unused - RecordBlock::Carving);
}

void RecordArena::Grow() {
  std::vector<Run> Old(Runs.empty() ? 64 : 2 * Runs.size(), Run{nullptr, nullptr, 0});
  Old.swap(Runs);
  for (const Run &R : Old)
    if (R.List)
      Runs[Find(R.List)] = R;
}

void *RecordArena::After(const void *List, const void *Tail, size_t N, size_t Want) {
  assert(List && "A run is kept for a list: name the list!");
  if (OpenRuns) {
    const size_t I = Find(List);
    Run &R = Runs[I];
    if (R.List) {
      if (Tail && R.Next == static_cast<const char *>(Tail) + N) {
        char *Slot = R.Next;
        UNPOISON(Slot, N);
        if (--R.Left == 0)
          Close(I, RecordBlock::Of(Slot));
        else
          R.Next += N;
        return Slot;
      }
      // The list has moved on from its run (it was emptied, or took nodes from elsewhere).
      LetGo(I);
    }
  }
  return NewRun(List, N, Want);
}

void *RecordArena::NewRun(const void *List, size_t N, size_t Want) {
  const size_t PerBlock = (RecordBlock::Bytes - HeadBytes) / N;
  if (Want < 1)
    Want = 1;
  if (Want > PerBlock)
    Want = PerBlock;
  size_t Length = Want;
  if (Current) {
    const size_t Room =
        static_cast<size_t>(RecordBlock::BaseOf(Current) + RecordBlock::Bytes - Current->Frontier) /
        N;
    // A run cut short by the end of a block keeps its list together all the same when it is not
    // too short; otherwise the rest of the block is left unused.
    if (Room < Length)
      Length = Room >= 16 ? Room : 0;
  }
  if (Length > 1 && 2 * (OpenRuns + 1) > Runs.size())
    Grow();
  if (!Current || Length == 0) {
    Blocks.reserve(Blocks.size() + 1);
    RecordBlock *Left = Current;
    Current = MapBlock();
    Current->Index = Blocks.size();
    Blocks.push_back(Current);
    if (Left && Left->OpenRuns == 0)
      Release(Left);
    Length = Want;
  }
  char *Slot = Current->Frontier;
  Current->Frontier += Length * N;
  BytesCarved.fetch_add(Length * N, std::memory_order_relaxed);
  Current->Carved += static_cast<long long>(Length);
  UNPOISON(Slot, N);
  if (Length > 1) {
    Runs[Find(List)] = Run{List, Slot + N, Length - 1};
    ++OpenRuns;
    ++Current->OpenRuns;
  }
  return Slot;
}

void RecordArena::Reset() {
  for (const Run &R : Runs)
    if (R.List)
      RecordBlock::Of(R.Next)->Unused += static_cast<long long>(R.Left);
  Runs.clear();
  OpenRuns = 0;
  Current = nullptr;
  while (!Blocks.empty())
    Release(Blocks.back());
}

size_t RecordArena::Bytes() const {
  size_t Total = 0;
  for (const RecordBlock *B : Blocks)
    Total += static_cast<size_t>(B->Frontier - RecordBlock::BaseOf(B));
  return Total;
}

void ReleaseRecordSlot(void *P, size_t N) noexcept {
  POISON(P, N);
  Settle(RecordBlock::Of(P), -1);
}

size_t RecordBlocksInUse() { return BlocksMapped.load(std::memory_order_relaxed); }
size_t RecordBytesInUse() { return BytesCarved.load(std::memory_order_relaxed); }

RecordArena &ThreadRecordArena() {
  thread_local RecordArena Arena;
  return Arena;
}
