// FigureFeed: copying the figures' fields of each access, and counting them on another thread.
#include "FigureFeed.h"

#include "AccessFields.h"
#include "HostFigures.h"

namespace breakout {

// Thread is declared last in the class, so the mutex, the queues and the flags that Loop uses are
// all constructed before the thread starts.
FigureFeed::FigureFeed(HostFigures &F)
    : Figures(F), Filling(new Chunk), Thread([this] { Loop(); }) {}

FigureFeed::~FigureFeed() {
  {
    std::lock_guard<std::mutex> L(M);
    Stopping = true;
    // Loop returns only when it finds Waiting empty, so dropping the queue here limits
    // Thread.join() to the chunk already being counted.
    Waiting.clear();
  }
  Wake.notify_all();
  Thread.join();
}

void FigureFeed::Add(const AccessFields &F) {
  Chunk &C = *Filling;
  auto Text = [&](AccessFields::Text T, uint32_t &At, uint32_t &Len) {
    const std::string_view V = F.Texts[T];
    // Offsets are stored instead of views because a later append may move the storage of Texts;
    // Count turns them back into views.
    At = uint32_t(C.Texts.size());
    Len = uint32_t(V.size());
    C.Texts.append(V.data(), V.size());
  };
  Item I;
  Text(AccessFields::Host, I.Host, I.HostLen);
  Text(AccessFields::URL, I.URL, I.URLLen);
  Text(AccessFields::RetType, I.Ret, I.RetLen);
  I.HostHash = F.Hashes[AccessFields::Host];
  I.URLHash = F.Hashes[AccessFields::URL];
  I.Seconds = F.EpochSeconds;
  I.Length = F.Length;
  I.Offset = F.OffsetMinutes;
  C.Items.push_back(I);
  // A chunk holds a few MiB at most, whatever the lengths of the texts.
  if (C.Texts.size() >= (size_t(4) << 20) || C.Items.size() >= 65536)
    Flush();
}

void FigureFeed::AddLines(uint64_t N, uint64_t Bytes) {
  Filling->Lines += N;
  Filling->LineBytes += Bytes;
}

void FigureFeed::Flush() {
  if (Filling->Items.empty() && !Filling->Lines && !Filling->LineBytes)
    return;
  std::unique_lock<std::mutex> L(M);
  // Failure also ends the wait: the thread has then left Loop and would never shorten a full
  // queue.
  Idle.wait(L, [&] { return Waiting.size() < MaxWaiting || Failure; });
  if (Failure) { // Finish says it; nothing more is kept meanwhile
    Filling->Texts.clear();
    Filling->Items.clear();
    return;
  }
  // The move leaves Filling null. A spare chunk refills it under the lock; otherwise a new one is
  // allocated after the unlock, so the thread isn't held up by that.
  Waiting.push_back(std::move(Filling));
  if (!Free.empty()) {
    Filling = std::move(Free.back());
    Free.pop_back();
  }
  L.unlock();
  Wake.notify_one();
  if (!Filling)
    Filling.reset(new Chunk);
}

void FigureFeed::Finish() {
  Flush();
  std::unique_lock<std::mutex> L(M);
  // An empty queue alone isn't enough: Loop pops a chunk before counting it, and Busy covers that
  // gap.
  Idle.wait(L, [&] { return (Waiting.empty() && !Busy) || Failure; });
  if (Failure)
    std::rethrow_exception(Failure);
}

void FigureFeed::Count(const Chunk &C) {
  AccessFields F;
  for (const Item &I : C.Items) {
    F.Texts[AccessFields::Host] = std::string_view(C.Texts.data() + I.Host, I.HostLen);
    F.Texts[AccessFields::URL] = std::string_view(C.Texts.data() + I.URL, I.URLLen);
    F.Texts[AccessFields::RetType] = std::string_view(C.Texts.data() + I.Ret, I.RetLen);
    F.Hashes[AccessFields::Host] = I.HostHash;
    F.Hashes[AccessFields::URL] = I.URLHash;
    F.EpochSeconds = I.Seconds;
    F.OffsetMinutes = I.Offset;
    F.Length = I.Length;
    Figures.Add(F);
  }
  Figures.AddLines(C.Lines, C.LineBytes);
}

void FigureFeed::Loop() {
  std::unique_lock<std::mutex> L(M);
  for (;;) {
    Wake.wait(L, [&] { return Stopping || !Waiting.empty(); });
    if (Waiting.empty())
      return;
    std::unique_ptr<Chunk> C = std::move(Waiting.front());
    Waiting.pop_front();
    Busy = true;
    // Counting runs unlocked so that Flush can queue further chunks meanwhile.
    L.unlock();
    try {
      Count(*C);
    } catch (...) {
      L.lock();
      Failure = std::current_exception();
      Busy = false;
      Idle.notify_all();
      return;
    }
    C->Texts.clear();
    C->Items.clear();
    C->Lines = C->LineBytes = 0;
    L.lock();
    // At most MaxWaiting spares are kept; a surplus chunk is freed when C goes out of scope.
    if (Free.size() < MaxWaiting)
      Free.push_back(std::move(C));
    Busy = false;
    Idle.notify_all();
  }
}

} // namespace breakout
