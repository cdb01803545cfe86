// FigureFeed: the host's figures counted on a thread of their own while the main thread reads.
#ifndef BREAKOUT_APP_FIGUREFEED_H
#define BREAKOUT_APP_FIGUREFEED_H

#include "pages/HostFigures.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace breakout {

struct AccessFields;

/// PeriodFigures - the host's figures of each period of a run, by period number, made on first
/// use; the figures stay where they are while more are made (several threads may ask).
class PeriodFigures {
public:
  HostFigures &Of(uint32_t Period) {
    std::lock_guard<std::mutex> L(M);
    while (Figures.size() <= Period)
      Figures.emplace_back();
    return Figures[Period];
  }
  /// The periods numbered so far (once the counting is done).
  size_t Size() const { return Figures.size(); }
  HostFigures &operator[](size_t Period) { return Figures[Period]; }

private:
  std::mutex M;
  std::deque<HostFigures> Figures;
};

/// FigureFeed - counts accesses into a HostFigures on threads of its own, in the order given,
/// so that the reading thread only copies the few fields the figures need (the client, the URL,
/// the status text, the referrer, the agent, the method, the protocol, the numbers). Three
/// threads share the counting, each seeing every access in order: one counts the totals and
/// the clients, one the URLs and the hours, one the rest (HostFigures::AddClient, AddURL,
/// AddTraffic), so the figures come out as Add would make them. Each access goes to the one
/// HostFigures the feed was made for. What is added goes to the thread a chunk at a time (Flush);
/// a few chunks wait at most, then Flush waits. The figures must not be used until Finish.
/// Those fields may also be copied ahead on other threads into pieces (Copy), which are then
/// added whole, in order (Add of a piece): the reading thread then copies nothing.
class FigureFeed {
  struct Item {
    uint32_t Host, HostLen, URL, URLLen, Ret, RetLen;
    uint32_t Ref, RefLen, Agent, AgentLen, Method, MethodLen, Proto, ProtoLen;
    uint64_t HostHash, URLHash, RefHash, AgentHash;
    long long Seconds, Length;
    int Offset;
    uint32_t Period; ///< Its period's number (PeriodFigures); 0 with one period.
  };

public:
  /// The figures' fields of a run of accesses, as plain bytes: made on any thread, counted once
  /// added. Holds no String.
  class Piece {
  public:
    /// Accesses in the piece.
    size_t Size() const { return Items.size(); }
    /// The bytes it holds.
    size_t Bytes() const;
    /// Drops the access copied last.
    void DropLast();
    /// Empties the piece (its memory is kept for the next use).
    void Clear();

  private:
    friend class FigureFeed;
    /// Where \p Text is in Texts when it was copied for a recent access, else appends it.
    uint32_t Place(std::string_view Text, uint64_t Hash);
    std::string Texts;
    std::vector<Item> Items;
    uint64_t Lines = 0, LineBytes = 0;
    /// With periods: lines and their bytes counted in a period, (period, lines, bytes).
    struct PeriodLines {
      uint32_t Period;
      uint64_t Lines, Bytes;
    };
    std::vector<PeriodLines> ByPeriod;
    /// The referrers and agents copied lately, by their hash: an agent, and often a referrer,
    /// repeats over the accesses of a piece, and is then held once.
    static constexpr size_t Recent = 64;
    struct Copied {
      uint64_t Hash = 0;
      uint32_t At = 0, Len = 0;
    } Seen[Recent];
  };

  /// Copies the figures' fields of the access \p F to the end of \p Into; touches nothing else.
  static void Copy(const AccessFields &F, Piece &Into, uint32_t Period = 0);

  explicit FigureFeed(HostFigures &Figures);
  /// Counts each access into the figures of its period in \p ByPeriod.
  explicit FigureFeed(PeriodFigures &ByPeriod);
  /// Waits for the threads; what they had not counted yet is dropped.
  ~FigureFeed();
  FigureFeed(const FigureFeed &) = delete;
  FigureFeed &operator=(const FigureFeed &) = delete;

  /// Counts the access of \p F (as HostFigures::Add does), once its chunk is flushed.
  void Add(const AccessFields &F);
  /// Counts \p N lines of \p Bytes bytes (as HostFigures::AddLines does), in order.
  void AddLines(uint64_t N, uint64_t Bytes);
  /// Counts \p N lines of \p Bytes bytes in the figures of period \p Period (with periods).
  void AddLines(uint32_t Period, uint64_t N, uint64_t Bytes);
  /// Counts the accesses of \p P after everything added before; \p P gets an empty piece back
  /// (one the thread is done with, when there is one).
  void Add(std::unique_ptr<Piece> &P);
  /// Hands what was added since the last Flush to the thread.
  void Flush();
  /// Flushes and waits until everything is counted; rethrows what the thread threw.
  void Finish();

private:
  typedef Piece Chunk;
  /// Chunks that may wait to be counted: enough to ride out a moment when the threads fall
  /// behind (a chunk is the accesses of one batch of lines, or up to 65,536 added one by one).
  static constexpr size_t MaxWaiting = 16;
  /// The bytes those chunks may hold together (unless one alone holds more).
  static constexpr size_t MaxWaitingBytes = size_t(24) << 20;

  static constexpr int Parts = 3;
  /// The loop of the thread that counts \p Part (0: totals and clients, 1: URLs and hours,
  /// 2: the traffic figures).
  void Loop(int Part);
  void Count(const Chunk &C, int Part);
  void CountByPeriod(const Chunk &C, int Part);
  /// Hands \p C to the thread, waiting while MaxWaiting chunks wait; \p C gets a free chunk
  /// back, or null. False when the thread failed (\p C is then kept, emptied).
  bool Hand(std::unique_ptr<Chunk> &C);

  /// The figures of \p Period, through \p Last: the period each thread counted last.
  HostFigures &Of(uint32_t Period, std::pair<uint32_t, HostFigures *> &Last);

  HostFigures &Figures;
  PeriodFigures *Split = nullptr;
  std::pair<uint32_t, HostFigures *> LastOf[3] = {
      {UINT32_MAX, nullptr}, {UINT32_MAX, nullptr}, {UINT32_MAX, nullptr}};
  std::unique_ptr<Chunk> Filling;
  std::mutex M;
  std::condition_variable Wake, Idle;
  /// The chunks handed and not yet counted by both threads, in order: Waiting[0] is chunk number
  /// Front, and each thread counts chunk number Next[Part] next.
  std::deque<std::unique_ptr<Chunk>> Waiting;
  uint64_t Front = 0, Next[Parts] = {};
  size_t WaitingBytes = 0;
  std::vector<std::unique_ptr<Chunk>> Free;
  bool Stopping = false;
  std::exception_ptr Failure;
  std::vector<HostAccess> Accesses[Parts]; ///< Each thread's: the chunk it counts.
  TrafficFigures::Memo Memo; ///< The third thread's: the texts of the chunk it counts.
  std::thread Threads[Parts];
};

} // namespace breakout

#endif
