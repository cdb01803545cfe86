// FileOut: writing one report file: a buffered stream to a descriptor, and one that compares what
// it is given with the file in place and writes only when they differ.
#ifndef BREAKOUT_APP_FILEOUT_H
#define BREAKOUT_APP_FILEOUT_H

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace breakout {

/// Writes all \p N bytes at \p P to \p Fd; 0 or the errno of the failure.
int WriteAllTo(int Fd, const char *P, size_t N);

/// Reads the \p N bytes of \p Fd at \p At into \p To; false on a failure or a short file.
bool ReadAt(int Fd, char *To, size_t N, uint64_t At);

/// Opens the regular file \p Path to read it (never through a link); -1 when there is none.
/// \p Size receives its size.
int OpenOld(const std::string &Path, uint64_t &Size);

/// Whether the regular file \p Path holds exactly the bytes of \p Pieces, one after another.
/// Reads it only when its size is theirs.
bool FileHolds(const std::string &Path, std::initializer_list<std::string_view> Pieces);

/// An output stream buffer that writes to a file descriptor through two fixed buffers: while the
/// caller fills one, a thread of the buffer's own hands the other to write(2), so making a large
/// report and copying it into the kernel overlap. The thread also asks the kernel to start
/// writing each piece out to the disk at once, so that the fsync that follows the last piece
/// waits for little more than that piece: a report of hundreds of megabytes reaches the disk
/// while it is being made, not after. The thread starts when the first buffer is full, so a
/// small file is written by the caller alone, at Flush. The first write error sticks: from then
/// on everything is dropped and the stream goes bad.
class FdOutBuf : public std::streambuf {
public:
  static constexpr size_t BufferBytes = size_t(1) << 20;

  explicit FdOutBuf(int Fd) : Fd(Fd), Filling(new char[BufferBytes]) {
    setp(Filling.get(), Filling.get() + BufferBytes);
  }
  ~FdOutBuf() override {
    if (Writer.joinable()) {
      {
        std::lock_guard<std::mutex> L(M);
        Stopping = true;
      }
      Wake.notify_all();
      Writer.join();
    }
  }
  /// 0 while every write succeeded, else the errno of the first failure. Complete after Flush.
  int Error() const {
    std::lock_guard<std::mutex> L(M);
    return Err;
  }
  /// Writes everything given so far and waits until it is written.
  bool Flush() { return Drain(); }

protected:
  int_type overflow(int_type C) override {
    if (!HandOff())
      return traits_type::eof();
    if (!traits_type::eq_int_type(C, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(C);
      pbump(1);
    }
    return traits_type::not_eof(C);
  }
  std::streamsize xsputn(const char *S, std::streamsize N) override {
    std::streamsize Done = 0;
    while (Done < N) {
      size_t Room = size_t(epptr() - pptr());
      if (Room == 0) {
        if (!HandOff())
          return Done;
        continue;
      }
      size_t Part = std::min(Room, size_t(N - Done));
      std::memcpy(pptr(), S + Done, Part);
      pbump(int(Part));
      Done += std::streamsize(Part);
    }
    return N;
  }
  int sync() override { return Drain() ? 0 : -1; }

private:
  /// Gives the filled buffer to the writer thread (started now if need be) once it has written
  /// the one before, and goes on in the other buffer.
  bool HandOff() {
    if (!Writer.joinable())
      Writer = std::thread([this] { WriteLoop(); });
    std::unique_lock<std::mutex> L(M);
    Idle.wait(L, [&] { return !Pending; });
    if (Err)
      return false;
    Pending = std::move(Filling);
    PendingBytes = size_t(pptr() - pbase());
    Filling = Spare ? std::move(Spare) : std::unique_ptr<char[]>(new char[BufferBytes]);
    L.unlock();
    Wake.notify_one();
    setp(Filling.get(), Filling.get() + BufferBytes);
    return true;
  }
  /// Writes what is buffered and waits until the writer thread has finished too. The rest goes
  /// to the file only after the piece that the thread is writing, or it would land before it.
  bool Drain() {
    std::unique_lock<std::mutex> L(M);
    Idle.wait(L, [&] { return !Pending && !Writing; });
    if (Err)
      return false;
    L.unlock();
    const size_t N = size_t(pptr() - pbase());
    const int E = WriteAllTo(Fd, pbase(), N);
    setp(Filling.get(), Filling.get() + BufferBytes);
    L.lock();
    if (E && !Err)
      Err = E;
    return Err == 0;
  }
  void WriteLoop() {
    std::unique_lock<std::mutex> L(M);
    for (;;) {
      Wake.wait(L, [&] { return Stopping || Pending; });
      if (!Pending)
        return;
      std::unique_ptr<char[]> Data = std::move(Pending);
      const size_t N = PendingBytes;
      const bool Skip = Err != 0;
      Writing = true;
      L.unlock();
      const int E = Skip ? 0 : WriteAllTo(Fd, Data.get(), N);
#ifdef SYNC_FILE_RANGE_WRITE
      if (!Skip && !E)
        (void)::sync_file_range(Fd, off_t(Written), off_t(N), SYNC_FILE_RANGE_WRITE);
#endif
      Written += N;
      L.lock();
      if (E && !Err)
        Err = E;
      Spare = std::move(Data);
      Writing = false;
      Idle.notify_all();
    }
  }

  int Fd;
  std::unique_ptr<char[]> Filling; ///< The buffer the stream writes into.
  mutable std::mutex M;
  std::condition_variable Wake, Idle;
  std::unique_ptr<char[]> Pending; ///< Handed to the writer thread, not yet written.
  size_t PendingBytes = 0;
  std::unique_ptr<char[]> Spare; ///< Written, free to be filled again.
  bool Writing = false;          ///< The writer thread is writing a piece it took.
  bool Stopping = false;
  int Err = 0;
  uint64_t Written = 0; ///< Bytes the writer thread has written (it alone uses this).
  std::thread Writer;
};

/// An output stream buffer that compares what it is given with the bytes of an old file, and
/// writes a new file only from the first difference on: then it asks for the new file (\p Open
/// makes it, or fails with -1), copies the old file's bytes up to there into it, and goes on
/// through an FdOutBuf. Given exactly the old file's bytes, it writes nothing. Holds 64 KiB.
class ChangedOutBuf : public std::streambuf {
public:
  ChangedOutBuf(int OldFd, uint64_t OldSize, std::function<int()> Open)
      : Old(OldFd), OldSize(OldSize), Open(std::move(Open)), Buf(new char[Chunk]),
        Cmp(new char[Chunk]) {
    setp(Buf.get(), Buf.get() + Chunk);
  }
  /// Passes on what is left; then Changed tells whether a new file was written, and Error is 0
  /// or the errno of the first failure (-1: the new file could not be made).
  void Finish() {
    Pass();
    if (!Err && !Out && !(Old >= 0 && At == OldSize))
      Diverge();
    if (Out && !Out->Flush() && !Err)
      Err = Out->Error();
  }
  bool Changed() const { return Out != nullptr; }
  int Error() const { return Err; }

protected:
  int_type overflow(int_type C) override {
    if (!Pass())
      return traits_type::eof();
    if (!traits_type::eq_int_type(C, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(C);
      pbump(1);
    }
    return traits_type::not_eof(C);
  }
  std::streamsize xsputn(const char *S, std::streamsize N) override {
    std::streamsize Done = 0;
    while (Done < N) {
      const size_t Room = size_t(epptr() - pptr());
      if (Room == 0) {
        if (!Pass())
          return Done;
        continue;
      }
      const size_t Part = std::min(Room, size_t(N - Done));
      std::memcpy(pptr(), S + Done, Part);
      pbump(int(Part));
      Done += std::streamsize(Part);
    }
    return N;
  }

private:
  static constexpr size_t Chunk = size_t(64) << 10;

  /// Compares or writes the buffered bytes.
  bool Pass() {
    const size_t N = size_t(pptr() - pbase());
    setp(Buf.get(), Buf.get() + Chunk);
    if (Err)
      return false;
    if (!N)
      return true;
    if (!Out && Old >= 0 && At + N <= OldSize && ReadAt(Old, Cmp.get(), N, At) &&
        std::memcmp(Cmp.get(), Buf.get(), N) == 0) {
      At += N;
      return true;
    }
    if (!Out && !Diverge())
      return false;
    if (Out->sputn(Buf.get(), std::streamsize(N)) != std::streamsize(N)) {
      Err = Out->Error() ? Out->Error() : EIO;
      return false;
    }
    return true;
  }
  /// Starts the new file with the old file's first At bytes (the same as the new ones).
  bool Diverge() {
    const int Fd = Open();
    if (Fd < 0) {
      Err = -1;
      return false;
    }
    Out.reset(new FdOutBuf(Fd));
    for (uint64_t Done = 0; Done < At;) {
      const size_t N = size_t(std::min<uint64_t>(At - Done, Chunk));
      if (!ReadAt(Old, Cmp.get(), N, Done)) {
        Err = errno ? errno : EIO;
        return false;
      }
      if (Out->sputn(Cmp.get(), std::streamsize(N)) != std::streamsize(N)) {
        Err = Out->Error() ? Out->Error() : EIO;
        return false;
      }
      Done += N;
    }
    return true;
  }

  int Old;
  uint64_t OldSize;
  std::function<int()> Open;
  std::unique_ptr<char[]> Buf, Cmp;
  uint64_t At = 0; ///< The old file's bytes before this are the same as the new ones.
  std::unique_ptr<FdOutBuf> Out;
  int Err = 0;
};

} // namespace breakout

#endif
