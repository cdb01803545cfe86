// FigureFeed: the host's figures counted on a thread of their own while the main thread reads.
#ifndef BREAKOUT_APP_FIGUREFEED_H
#define BREAKOUT_APP_FIGUREFEED_H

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
class HostFigures;

/// FigureFeed - counts accesses into a HostFigures on a thread of its own, in the order given,
/// so that the reading thread only copies the few fields the figures need (the client, the URL,
/// the status text, the numbers). What is added goes to the thread a chunk at a time (Flush);
/// a few chunks wait at most, then Flush waits. The figures must not be used until Finish.
class FigureFeed {
public:
  explicit FigureFeed(HostFigures &Figures);
  /// Waits for the thread; what it had not counted yet is dropped.
  ~FigureFeed();
  FigureFeed(const FigureFeed &) = delete;
  FigureFeed &operator=(const FigureFeed &) = delete;

  /// Counts the access of \p F (as HostFigures::Add does), once its chunk is flushed.
  void Add(const AccessFields &F);
  /// Counts \p N lines of \p Bytes bytes (as HostFigures::AddLines does), in order.
  void AddLines(uint64_t N, uint64_t Bytes);
  /// Hands what was added since the last Flush to the thread.
  void Flush();
  /// Flushes and waits until everything is counted; rethrows what the thread threw.
  void Finish();

private:
  struct Item {
    uint32_t Host, HostLen, URL, URLLen, Ret, RetLen;
    uint64_t HostHash, URLHash;
    long long Seconds, Length;
    int Offset;
  };
  struct Chunk {
    std::string Texts;
    std::vector<Item> Items;
    uint64_t Lines = 0, LineBytes = 0;
  };
  static constexpr size_t MaxWaiting = 4;

  void Loop();
  void Count(const Chunk &C);

  HostFigures &Figures;
  std::unique_ptr<Chunk> Filling;
  std::mutex M;
  std::condition_variable Wake, Idle;
  std::deque<std::unique_ptr<Chunk>> Waiting;
  std::vector<std::unique_ptr<Chunk>> Free;
  bool Busy = false, Stopping = false;
  std::exception_ptr Failure;
  std::thread Thread;
};

} // namespace breakout

#endif
