// BlockDeflate: the blocks of one zlib stream deflated on threads of their own and put in order.
#include "state/BlockDeflate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace breakout {

namespace {

/// The zlib header of a stream deflated at level 1 with a 32 KiB window and no dictionary.
constexpr unsigned char ZlibHeader[2] = {0x78, 0x01};

/// One block of the stream, from its filling to its output being put.
struct Block {
  enum class Phase { Free, Filling, Queued, Deflated };
  Phase State = Phase::Free;
  uint64_t Index = 0; ///< The block's number in the stream.
  bool Last = false;
  std::vector<unsigned char> In, Dict, Out;
  size_t OutLen = 0;
  uLong InCrc = 0, InAdler = 0, OutCrc = 0;
  bool Skipped = false;      ///< Not deflated: the stream had already stopped.
  bool DeflateFailed = false; ///< zlib failed (it can only lack memory).
};

/// Deflates \p B with \p Z (a raw stream at level 1): primed with its dictionary, ended with a
/// sync flush, or with the end of the stream when it is the last. False when zlib fails.
bool deflateBlock(z_stream &Z, Block &B) {
  if (deflateReset(&Z) != Z_OK)
    return false;
  if (!B.Dict.empty() && deflateSetDictionary(&Z, B.Dict.data(), uInt(B.Dict.size())) != Z_OK)
    return false;
  const size_t Bound = size_t(deflateBound(&Z, uLong(B.In.size()))) + 16;
  if (B.Out.size() < Bound)
    B.Out.resize(Bound);
  Z.next_in = B.In.data();
  Z.avail_in = uInt(B.In.size());
  size_t Have = 0;
  const int Flush = B.Last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    if (Have == B.Out.size())
      B.Out.resize(B.Out.size() * 2);
    Z.next_out = B.Out.data() + Have;
    Z.avail_out = uInt(B.Out.size() - Have);
    const int R = deflate(&Z, Flush);
    Have = B.Out.size() - Z.avail_out;
    if (R == Z_STREAM_END)
      break;
    if (R != Z_OK)
      return false; // Fresh output room always allows progress.
    if (!B.Last && Z.avail_in == 0 && Z.avail_out > 0)
      break; // The flush is complete.
  }
  B.OutLen = Have;
  B.OutCrc = crc32_z(0, B.Out.data(), Have);
  return true;
}

} // namespace

struct BlockDeflate::Impl {
  std::mutex M;
  std::condition_variable Work; ///< A block is queued, or the threads are to end.
  std::condition_variable Room; ///< A block was put and its place freed.
  std::vector<Block> Blocks;    ///< Block N of the stream is Blocks[N % size].
  std::deque<Block *> Queue;
  std::vector<std::thread> Threads;
  bool Quit = false;

  // The feeding side, the caller's thread.
  Block *Filling = nullptr;
  uint64_t Submitted = 0; ///< Blocks handed to the threads.
  std::vector<unsigned char> Tail; ///< The last DictBytes of the block before Filling.
  uint64_t Fed = 0;

  // The putting side: whichever thread holds Putting (under M) puts the deflated blocks in order.
  uint64_t PutCount = 0; ///< Blocks put (or dropped after a stop).
  bool Putting = false;
  BlockDeflate::Put Out;
  uint64_t Limit = UINT64_MAX;
  Status State = Status::Written;
  uint64_t StoredLen = 0;
  uLong StoredCrc = 0, InCrc = 0, InAdler = 0;
  /// Set once the stream cannot come out whole (a failure, or the limit reached): what is still
  /// queued is not deflated.
  std::atomic<bool> Stopped{false};

  void run() {
    z_stream Z{};
    const bool ZOk = deflateInit2(&Z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    std::unique_lock<std::mutex> L(M);
    for (;;) {
      Work.wait(L, [this] { return Quit || !Queue.empty(); });
      if (Queue.empty())
        break;
      Block &B = *Queue.front();
      Queue.pop_front();
      L.unlock();
      B.Skipped = Stopped.load();
      if (!B.Skipped) {
        B.InCrc = crc32_z(0, B.In.data(), B.In.size());
        B.InAdler = adler32_z(1, B.In.data(), B.In.size());
        try {
          B.DeflateFailed = !ZOk || !deflateBlock(Z, B);
        } catch (const std::bad_alloc &) {
          B.DeflateFailed = true;
        }
      }
      L.lock();
      B.State = Block::Phase::Deflated;
      putInOrder(L);
    }
    if (ZOk)
      deflateEnd(&Z);
  }

  /// With \p L held: unless another thread is at it, puts every deflated block that is next in
  /// order, freeing its place.
  void putInOrder(std::unique_lock<std::mutex> &L) {
    if (Putting)
      return;
    Putting = true;
    for (;;) {
      Block &B = Blocks[PutCount % Blocks.size()];
      if (B.State != Block::Phase::Deflated || B.Index != PutCount)
        break;
      L.unlock();
      putBlock(B);
      L.lock();
      B.State = Block::Phase::Free;
      ++PutCount;
      Room.notify_all();
    }
    Putting = false;
  }

  /// Puts the bytes \p P, counted; false once the stream has stopped.
  bool emit(const unsigned char *P, size_t N, uLong Crc) {
    if (N > 0 && !Out(P, N)) {
      State = Status::WriteFailed;
      Stopped = true;
      return false;
    }
    StoredCrc = crc32_combine(StoredCrc, Crc, z_off_t(N));
    StoredLen += N;
    if (StoredLen >= Limit) {
      State = Status::NotSmaller;
      Stopped = true;
      return false;
    }
    return true;
  }

  void putBlock(const Block &B) {
    if (Stopped.load())
      return;
    if (B.Skipped || B.DeflateFailed) {
      State = Status::ZlibFailed;
      Stopped = true;
      return;
    }
    InCrc = crc32_combine(InCrc, B.InCrc, z_off_t(B.In.size()));
    InAdler = adler32_combine(InAdler, B.InAdler, z_off_t(B.In.size()));
    if (B.Index == 0 && !emit(ZlibHeader, sizeof ZlibHeader, crc32_z(0, ZlibHeader, 2)))
      return;
    if (!emit(B.Out.data(), B.OutLen, B.OutCrc) || !B.Last)
      return;
    const unsigned char Trailer[4] = {
        (unsigned char)(InAdler >> 24), (unsigned char)(InAdler >> 16),
        (unsigned char)(InAdler >> 8), (unsigned char)InAdler};
    emit(Trailer, 4, crc32_z(0, Trailer, 4));
  }

  /// Takes the place of block \p Index, once the block that had it has been put.
  Block *take(uint64_t Index) {
    Block &B = Blocks[Index % Blocks.size()];
    {
      std::unique_lock<std::mutex> L(M);
      Room.wait(L, [&B] { return B.State == Block::Phase::Free; });
      B.State = Block::Phase::Filling;
      B.Index = Index;
    }
    B.Last = false;
    B.In.clear();
    B.Dict.assign(Tail.begin(), Tail.end());
    return &B;
  }

  /// Hands the filled block \p B to the threads.
  void submit(Block *B, bool Last) {
    B->Last = Last;
    if (!Last)
      Tail.assign(B->In.end() - DictBytes, B->In.end());
    {
      std::lock_guard<std::mutex> L(M);
      B->State = Block::Phase::Queued;
      Queue.push_back(B);
      ++Submitted;
    }
    Work.notify_one();
  }
};

BlockDeflate::BlockDeflate(unsigned Threads) : I(new Impl) {
  Threads = std::max(1u, Threads);
  I->Blocks.resize(std::max<size_t>(3, size_t(2) * Threads));
  for (unsigned N = 0; N < Threads; ++N) {
    try {
      I->Threads.emplace_back([this] { I->run(); });
    } catch (const std::system_error &) {
      if (I->Threads.empty())
        throw;
      break; // Fewer threads do the same work, only more slowly.
    }
  }
}

BlockDeflate::~BlockDeflate() {
  {
    std::lock_guard<std::mutex> L(I->M);
    I->Quit = true;
    I->Stopped = true;
  }
  I->Work.notify_all();
  for (std::thread &T : I->Threads)
    T.join();
}

unsigned BlockDeflate::Threads() const { return unsigned(I->Threads.size()); }

void BlockDeflate::Begin(Put Out, uint64_t Limit) {
  I->Out = std::move(Out);
  I->Limit = Limit;
  I->State = Status::Written;
  I->StoredLen = 0;
  I->StoredCrc = I->InCrc = crc32_z(0, nullptr, 0);
  I->InAdler = adler32_z(0, nullptr, 0);
  I->Stopped = false;
  I->Filling = nullptr;
  I->Submitted = I->PutCount = 0;
  I->Tail.clear();
  I->Fed = 0;
}

void BlockDeflate::Feed(const char *P, size_t N) {
  const unsigned char *In = reinterpret_cast<const unsigned char *>(P);
  I->Fed += N;
  while (N > 0) {
    if (!I->Filling)
      I->Filling = I->take(I->Submitted);
    std::vector<unsigned char> &Buf = I->Filling->In;
    if (Buf.size() == BlockBytes) { // Full, and more follows: not the last.
      I->submit(I->Filling, false);
      I->Filling = nullptr;
      continue;
    }
    const size_t Take = std::min(N, BlockBytes - Buf.size());
    Buf.insert(Buf.end(), In, In + Take);
    In += Take;
    N -= Take;
  }
}

BlockDeflate::Result BlockDeflate::End() {
  if (!I->Filling)
    I->Filling = I->take(I->Submitted);
  I->submit(I->Filling, true);
  I->Filling = nullptr;
  {
    std::unique_lock<std::mutex> L(I->M);
    I->Room.wait(L, [this] { return I->PutCount == I->Submitted; });
  }
  Result R;
  R.State = I->State;
  R.InLen = I->Fed;
  R.InCrc = uint32_t(I->InCrc);
  R.StoredLen = I->StoredLen;
  R.StoredCrc = I->StoredCrc;
  I->Out = nullptr;
  return R;
}

} // namespace breakout
