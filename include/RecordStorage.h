// Storage for the list nodes that are kept by the million (one per access): aligned blocks in
// which the records of one list lie side by side, so that the walks over them read memory in
// order, with no allocator header per node.
#ifndef BREAKOUT_RECORDSTORAGE_H
#define BREAKOUT_RECORDSTORAGE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

/// RecordBlock - the head of one block of node slots. Blocks are aligned to their size, so the
/// block of a slot is found from the slot's address alone; the head lies in the block's first
/// page, at a place that differs from block to block (heads at one offset of blocks aligned alike
/// would all compete for the same few lines of the caches). The block counts the nodes alive in
/// it and is given back when the last of them goes and the arena that carves it has let go of
/// it, whichever thread that happens on and whichever list the node ended up in.
struct alignas(64) RecordBlock {
  /// Bytes of a block, and its alignment.
  static constexpr size_t Bytes = size_t(1) << 21;
  /// Bytes at the start of a block that hold its head; slots follow.
  static constexpr size_t HeadRoom = 4096;
  /// What Live holds beyond the nodes alive while the arena still carves the block.
  static constexpr long long Carving = 1LL << 62;

  /// The start of the block that holds \p P.
  static char *BaseOf(const void *P) {
    return reinterpret_cast<char *>(reinterpret_cast<uintptr_t>(P) & ~uintptr_t(Bytes - 1));
  }
  /// The head of the block that starts at \p Base.
  static RecordBlock *AtBase(char *Base) {
    const size_t Line = (reinterpret_cast<uintptr_t>(Base) / Bytes) % (HeadRoom / 64);
    return reinterpret_cast<RecordBlock *>(Base + Line * 64);
  }
  /// The head of the block that holds the slot at \p P; constant time.
  static RecordBlock *Of(const void *P) { return AtBase(BaseOf(P)); }

  // The carving arena's alone, while it holds the block:
  char *Frontier;   ///< The end of the slots carved so far.
  long long Carved; ///< Slots carved into runs so far.
  long long Unused; ///< Carved slots whose runs were let go of before they were used.
  size_t OpenRuns;  ///< Runs in the block that still have reserved slots.
  size_t Index;     ///< Where the arena keeps the block among those it holds.
  /// While the arena holds the block: Carving + alive - Carved + Unused; then the nodes alive.
  std::atomic<long long> Live;
};

/// RecordArena - carves node slots out of record blocks for one owner: a page instance, or a
/// thread (ThreadRecordArena). It is not safe for concurrent use: every instance and thread has
/// its own, and they share nothing but the blocks' counts, which are atomic. The slots it hands
/// out belong to the nodes made in them: such a node may move to any list and be destroyed
/// there, on any thread, before or after the arena goes (ReleaseRecordSlot gives its slot back).
/// A block is given back once the arena has let go of it and its last node has gone; the arena
/// lets go of a block when it has moved on to another and no run in it has room left (and of all
/// of them on Reset), so nodes made and destroyed over and over never hold more than a block or
/// two beside the live ones.
///
/// Records stay together because each list gets runs of slots of its own: the arena keeps, for
/// every list whose run has room, where the run goes on, and hands out the next slot of the run
/// when the list's tail is still the slot it handed out last. Reserved slots that are never used
/// are the price: the callers size the runs so that they stay a few per cent of the slots.
class RecordArena {
public:
  RecordArena();
  /// Lets go of every block (see Reset).
  ~RecordArena();
  RecordArena(const RecordArena &) = delete;
  RecordArena &operator=(const RecordArena &) = delete;

  /// A slot of \p N bytes for a node that is to follow \p Tail at the end of the list \p List
  /// (\p Tail null when the list is empty): the next slot of the run that this arena reserved
  /// for \p List when \p Tail is the slot it handed out last from that run and the run has room;
  /// else the first slot of a new run reserved for \p Want slots (at least 1, at most a block's
  /// worth). \p N is the same for every slot of a list. Constant time on average; the memory of
  /// \p Tail is not read. Throws std::bad_alloc when no block can be had.
  void *After(const void *List, const void *Tail, size_t N, size_t Want);
  /// A slot of \p N bytes with nothing reserved after it. Constant time.
  void *Take(size_t N) { return NewRun(nullptr, N, 1); }
  /// Lets go of every block: a block whose nodes are all gone is given back now, the others when
  /// their last node goes. No slot reserved before is handed out again. Linear in the blocks and
  /// the runs that have room.
  void Reset();
  /// Bytes carved so far of the blocks the arena holds: heads, slots handed out and reserved.
  size_t Bytes() const;

private:
  /// Where a list's run goes on: its next slot and how many reserved slots are left from there.
  struct Run {
    const void *List;
    char *Next;
    size_t Left;
  };

  void *NewRun(const void *List, size_t N, size_t Want);
  size_t Home(const void *List) const;
  /// The index of \p List's run, or of the empty entry where it would go.
  size_t Find(const void *List) const;
  /// Counts the slots left in the run at \p I as unused and closes it.
  void LetGo(size_t I);
  /// Removes the run at \p I, whose slots lie in \p B; lets go of \p B when that was its last
  /// open run and the arena has moved on from it.
  void Close(size_t I, RecordBlock *B);
  void Remove(size_t I);
  void Grow();
  /// Stops holding \p B: its count then follows its nodes alone.
  void Release(RecordBlock *B);

  RecordBlock *Current = nullptr;
  std::vector<RecordBlock *> Blocks;
  std::vector<Run> Runs; ///< Open addressing, a power of two of entries, at most half in use.
  size_t OpenRuns = 0;
};

/// Gives back the slot of \p N bytes at \p P, which a RecordArena handed out and whose object has
/// been destroyed; safe on any thread. The block goes back when this was its last node and its
/// arena has let go of it.
void ReleaseRecordSlot(void *P, size_t N) noexcept;

/// Record blocks mapped now in the whole process (those that arenas carve and those that still
/// hold a node).
size_t RecordBlocksInUse();
/// Bytes of those blocks carved so far (heads, slots handed out, slots reserved): the memory the
/// records take, as the heap's figures count what malloc handed out.
size_t RecordBytesInUse();

/// The calling thread's own arena, for nodes made without an arena named; its blocks are let go
/// of when the thread ends.
RecordArena &ThreadRecordArena();

#endif
