// WorkInOrder: pieces of a file made on several threads and taken on the caller's, in order.
#ifndef BREAKOUT_APP_WORKINORDER_H
#define BREAKOUT_APP_WORKINORDER_H

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace breakout {

/// Makes pieces 0 to \p Count - 1 with \p Make(I, Piece) on \p Threads threads and gives each,
/// in order, to \p Take(I, Piece) on the calling thread. A few pieces more than the threads are
/// in memory at a time, each Piece reused (Make gets one that held an earlier piece: it empties
/// it first). Take returning false stops the work: no piece after it is taken, and WorkInOrder
/// returns false. An exception of Make or Take stops the work too, and is thrown again here
/// once every thread is done. With 1 thread (or 0) everything runs on the caller's.
/// Make is called for several pieces at once, so it may only read what they share.
template <typename Piece, typename MakeFn, typename TakeFn>
bool WorkInOrder(size_t Count, unsigned Threads, MakeFn Make, TakeFn Take) {
  if (Threads <= 1 || Count <= 1) {
    Piece P;
    for (size_t I = 0; I < Count; ++I) {
      Make(I, P);
      if (!Take(I, P))
        return false;
    }
    return true;
  }
  if (Threads > Count)
    Threads = unsigned(Count);
  struct Slot {
    Piece P;
    bool Ready = false;
  };
  const size_t Window = size_t(Threads) + 2;
  std::vector<Slot> Slots(Window);
  std::mutex M;
  std::condition_variable Changed;
  size_t Next = 0, Taken = 0; // the next piece to make; the pieces taken
  bool Stop = false;
  std::exception_ptr Failure;
  auto Fail = [&](std::exception_ptr E) { // with M held
    if (!Failure)
      Failure = E;
    Stop = true;
    Changed.notify_all();
  };
  auto Work = [&] {
    std::unique_lock<std::mutex> L(M);
    for (;;) {
      // Piece I goes into the slot of piece I - Window, which must have been taken.
      Changed.wait(L, [&] { return Stop || Next >= Count || Next < Taken + Window; });
      if (Stop || Next >= Count)
        return;
      const size_t I = Next++;
      Slot &S = Slots[I % Window];
      L.unlock();
      try {
        Make(I, S.P);
      } catch (...) {
        L.lock();
        Fail(std::current_exception());
        return;
      }
      L.lock();
      S.Ready = true;
      Changed.notify_all();
    }
  };
  std::vector<std::thread> Workers;
  Workers.reserve(Threads);
  for (unsigned T = 0; T < Threads; ++T)
    Workers.emplace_back(Work);
  bool Done = true;
  for (size_t I = 0; I < Count; ++I) {
    Slot &S = Slots[I % Window];
    std::unique_lock<std::mutex> L(M);
    Changed.wait(L, [&] { return Stop || S.Ready; });
    if (Stop)
      break;
    L.unlock();
    bool Ok = false;
    try {
      Ok = Take(I, S.P);
    } catch (...) {
      L.lock();
      Fail(std::current_exception());
      break;
    }
    L.lock();
    S.Ready = false;
    ++Taken;
    if (!Ok) {
      Done = false;
      Stop = true;
    }
    Changed.notify_all();
    if (!Ok)
      break;
  }
  {
    std::lock_guard<std::mutex> L(M);
    Stop = true;
    Changed.notify_all();
  }
  for (std::thread &T : Workers)
    T.join();
  if (Failure)
    std::rethrow_exception(Failure);
  return Done;
}

} // namespace breakout

#endif
