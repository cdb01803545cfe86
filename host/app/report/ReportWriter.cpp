// ReportWriter: buffered, staged file output and the HTML around the pages' reports.
#include "report/ReportWriter.h"
#include "report/Panels.h"

#include "HtmlText.h"
#include "common/AtomicFile.h"
#include "common/Signals.h"
#include "report/FileOut.h"
#include "report/HostHtml.h"
#include "report/Images.h"
#include "state/TempName.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <streambuf>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace breakout {

namespace {

std::string Lower(std::string S) {
  for (char &C : S)
    if (C >= 'A' && C <= 'Z')
      C = char(C - 'A' + 'a');
  return S;
}

void WritePageDocument(std::ostream &O, const std::string &Title, const std::string &Name,
                       const std::function<void(std::ostream &)> &Body) {
  O << HostDocumentHead(Name.empty() ? Title : Title + " (" + Name + ")")
    << HostPageHeader(Title, Name, "<nav><a href=\"index.html\">Index of the reports</a></nav>\n")
    << "<div class=\"listing\">\n";
  Body(O);
  O << "</div>\n" << HostDocumentTail();
}

/// Direct writes go in whole blocks of this many bytes, from memory aligned to it.
constexpr size_t DirectAlign = 4096;

/// Whether the files written in the background try direct I/O.
bool DirectWritesWanted() {
  const char *E = std::getenv("BREAKOUT_BUFFERED_WRITES");
  return !(E && *E && std::strcmp(E, "0") != 0);
}

/// How many written files may wait for their fsync at once, each on a thread of its own.
constexpr size_t MaxPendingSyncs = 16;

/// An output stream buffer that appends to a string.
class StringOutBuf : public std::streambuf {
public:
  explicit StringOutBuf(std::string &S) : S(S) {}

protected:
  int_type overflow(int_type C) override {
    if (!traits_type::eq_int_type(C, traits_type::eof()))
      S.push_back(traits_type::to_char_type(C));
    return traits_type::not_eof(C);
  }
  std::streamsize xsputn(const char *P, std::streamsize N) override {
    S.append(P, size_t(N));
    return N;
  }

private:
  std::string &S;
};

} // namespace

std::string HtmlEscape(std::string_view Text) {
  // The same escaping as every page's: one function for every text that enters HTML.
  String Escaped = HTMLEscape(String(Text.data(), static_cast<int>(Text.size())));
  return std::string(static_cast<const char *>(Escaped), static_cast<size_t>(Escaped.Length()));
}

bool MakeDirectories(const std::string &Dir, std::string &Error) {
  if (Dir.empty()) {
    Error = "(empty folder name): " + std::string(std::strerror(ENOENT));
    return false;
  }
  // Create each prefix that ends before a "/", then the whole path.
  for (size_t I = 1; I <= Dir.size(); ++I) {
    if (I < Dir.size() && Dir[I] != '/')
      continue;
    std::string Prefix = Dir.substr(0, I);
    if (::mkdir(Prefix.c_str(), 0777) == 0 || errno == EEXIST)
      continue;
    Error = Prefix + ": " + std::strerror(errno);
    return false;
  }
  struct stat St;
  if (::stat(Dir.c_str(), &St) != 0) {
    Error = Dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(St.st_mode)) {
    Error = Dir + ": " + std::strerror(ENOTDIR);
    return false;
  }
  return true;
}

std::vector<std::string> PageFileNames(const std::vector<std::string> &SafeNames) {
  constexpr size_t MaxBase = 200;
  std::set<std::string> Taken = {"index.html"};
  std::vector<std::string> Out;
  for (const std::string &Safe : SafeNames) {
    std::string Base = Safe.substr(0, MaxBase);
    if (Base.empty())
      Base = "page";
    std::string Name = Base + ".html";
    for (int N = 2; Taken.count(Lower(Name)); ++N)
      Name = Base + "-" + std::to_string(N) + ".html";
    Taken.insert(Lower(Name));
    Out.push_back(Name);
  }
  return Out;
}

ReportWriter::ReportWriter(std::string D) : Dir(std::move(D)) {
  while (Dir.size() > 1 && Dir.back() == '/')
    Dir.pop_back();
}

namespace {

/// The folder of \p Path ("A/B/c.html" gives "A/B").
std::string FolderOfPath(const std::string &Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string(".") : Path.substr(0, Slash);
}

} // namespace

void ReportWriter::Staged::Close() {
  if (Fd >= 0)
    ::close(Fd);
  Fd = -1;
}

struct ReportWriter::PendingSync {
  std::thread Thread;
  /// fsync's or close's errno (or write's, for a file written in the background); read once the
  /// thread has ended, or once the background writer is idle.
  int Err = 0;
  /// For a file written in the background: the text of a failure, when it has one of its own
  /// (the temporary file could not be made) ...
  std::string Error;
  /// ... whether the file in place held these bytes already (nothing was written) ...
  bool Same = false;
  /// ... and otherwise its temporary file, which the writer takes over once the file is written,
  /// and whether that file is written but not yet synced.
  std::string Temp;
  int Fd = -1;
  bool Unsynced = false;
};

/// Writes the \p N bytes at \p P, which start at a multiple of DirectAlign in memory, to \p Fd
/// (at its start) with direct I/O: the whole blocks straight from memory to the disk, past the
/// page cache, then the last partial block through the page cache. 0, the errno of a failure,
/// or -1 when the file system does not take direct writes (nothing is written then).
int WriteDirectTo(int Fd, const char *P, size_t N) {
  const int Flags = ::fcntl(Fd, F_GETFL);
  if (Flags < 0 || ::fcntl(Fd, F_SETFL, Flags | O_DIRECT) != 0)
    return -1;
  const size_t Whole = N & ~(DirectAlign - 1);
  int E = WriteAllTo(Fd, P, Whole);
  const off_t At = ::lseek(Fd, 0, SEEK_CUR);
  if (::fcntl(Fd, F_SETFL, Flags) != 0 && !E)
    E = errno;
  if (E == EINVAL && At <= 0)
    return -1; // refused before any byte was written
  if (!E && At != off_t(Whole))
    E = EINVAL; // a short direct write left the file out of step
  if (!E)
    E = WriteAllTo(Fd, P + Whole, N - Whole);
  return E;
}

/// Memory aligned for direct writes, kept and grown as needed. Mapped apart from the heap, so that
/// letting it go gives it back to the system at once.
class AlignedBuffer {
public:
  ~AlignedBuffer() { Drop(); }
  /// Room for at least \p N bytes; null when there is no memory.
  char *Room(size_t N) {
    if (N > Cap) {
      Drop();
      const size_t NewCap = (N + DirectAlign - 1) & ~(DirectAlign - 1);
      void *P = ::mmap(nullptr, NewCap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (P == MAP_FAILED)
        return nullptr;
      Data = static_cast<char *>(P);
      Cap = NewCap;
    }
    return Data;
  }
  void Drop() {
    if (Data)
      ::munmap(Data, Cap);
    Data = nullptr;
    Cap = 0;
  }

private:
  char *Data = nullptr;
  size_t Cap = 0;
};

/// Threads that write, sync and close the files staged in the background, several files at once
/// (the disk takes parallel writes and their fsyncs far faster than one after another). Files
/// that are large enough go to the disk with direct I/O where the file system takes it: the disk's
/// time, without a copy in the page cache and its memory traffic; elsewhere (or once a file
/// system refused it) through the page cache. Their memory is used again for the next files
/// (fresh memory costs a page fault a page).
struct ReportWriter::Background {
  struct Job {
    std::string Folder, Name; ///< Where the file goes: Folder/Name.
    std::string Bytes;
    PendingSync *Sync;
    std::string Before, After; ///< Written before and after Bytes.
  };
  static constexpr size_t Threads = 8;
  static constexpr size_t MaxQueued = Threads;
  /// Files smaller than this go through the page cache: a direct write is worth it for the large
  /// files only.
  static constexpr size_t DirectMinBytes = size_t(256) << 10;
  /// The temporary files written here that keep their descriptor (and its flock) open until
  /// the rename; the ones after them are closed once written, so that a report of tens of
  /// thousands of parts never runs out of descriptors. (The flock only keeps another run's clean
  /// up away, which the state's lock does too.)
  static constexpr size_t MaxKeptOpen = 256;
  std::atomic<size_t> KeptOpen{0};

  Background() {
    try {
      for (size_t I = 0; I < Threads; ++I)
        Workers.emplace_back([this] { Loop(); });
    } catch (const std::system_error &) {
      if (Workers.empty())
        throw; // not one thread: the caller's failure
    }
  }
  ~Background() {
    {
      std::lock_guard<std::mutex> L(M);
      Stopping = true;
    }
    Wake.notify_all();
    for (std::thread &T : Workers)
      T.join();
  }
  std::string TakeBuffer() {
    std::lock_guard<std::mutex> L(M);
    if (Free.empty())
      return std::string();
    std::string S = std::move(Free.back());
    Free.pop_back();
    return S;
  }
  /// Queues \p J, once fewer than MaxQueued files wait.
  void Push(Job J) {
    std::unique_lock<std::mutex> L(M);
    Idle.wait(L, [&] { return Queue.size() < MaxQueued; });
    Queue.push_back(std::move(J));
    L.unlock();
    Wake.notify_one();
  }
  /// Waits until every queued file is written, synced and closed: none waits, and none is still
  /// being written.
  void Drain() {
    std::unique_lock<std::mutex> L(M);
    Idle.wait(L, [&] { return Queue.empty() && Busy == 0; });
  }
  bool Failed() const { return Failures.load() != 0; }
  void Forget() { Failures.store(0); }
  /// No more large files come: the memory kept for them goes as soon as the files queued are
  /// written.
  void Release() {
    std::lock_guard<std::mutex> L(M);
    Releasing = true;
    std::vector<std::string>().swap(Free);
  }

private:
  /// Writes \p J's file whole to a new temporary file, unless the file in place holds its bytes
  /// already; 0 or the errno of the failure.
  int Write(Job &J, AlignedBuffer &Aligned) {
    if (FileHolds(J.Folder + "/" + J.Name, {J.Before, J.Bytes, J.After})) {
      J.Sync->Same = true;
      return 0;
    }
    std::string Temp, Error;
    const int Fd = CreateTemporaryFile(J.Folder, J.Name, Temp, Error);
    if (Fd < 0) {
      J.Sync->Error = Error;
      return EIO;
    }
    RegisterTemporary(Temp);
    J.Sync->Temp = Temp;
    J.Sync->Fd = Fd;
    // Not synced here: the files written in the background reach the disk together, by one
    // syncfs of their folder's file system before anything is renamed (SyncWritten); a few
    // thousand parts each with an fsync of its own took four times as long as writing them.
    // The descriptor stays open (its owner closes it after the rename or the discard).
    const int E = WriteTo(Fd, J, Aligned);
    J.Sync->Unsynced = !E;
    if (KeptOpen.fetch_add(1) >= MaxKeptOpen) {
      J.Sync->Fd = -1;
      if (::close(Fd) != 0 && !E)
        return errno;
    }
    return E;
  }
  int WriteTo(int Fd, Job &J, AlignedBuffer &Aligned) {
    const size_t N = J.Before.size() + J.Bytes.size() + J.After.size();
    if (N >= DirectMinBytes && Direct.load()) {
      if (char *P = Aligned.Room(N)) {
        std::memcpy(P, J.Before.data(), J.Before.size());
        std::memcpy(P + J.Before.size(), J.Bytes.data(), J.Bytes.size());
        std::memcpy(P + J.Before.size() + J.Bytes.size(), J.After.data(), J.After.size());
        const int E = WriteDirectTo(Fd, P, N);
        if (E >= 0)
          return E;
        Direct.store(false); // the file system does not take it: the page cache from now on
      }
    }
    int E = WriteAllTo(Fd, J.Before.data(), J.Before.size());
    if (!E)
      E = WriteAllTo(Fd, J.Bytes.data(), J.Bytes.size());
    if (!E)
      E = WriteAllTo(Fd, J.After.data(), J.After.size());
    return E;
  }

  void Loop() {
    AlignedBuffer Aligned;
    std::unique_lock<std::mutex> L(M);
    for (;;) {
      Wake.wait(L, [&] { return Stopping || !Queue.empty(); });
      if (Queue.empty())
        return;
      Job J = std::move(Queue.front());
      Queue.pop_front();
      ++Busy;
      L.unlock();
      Idle.notify_all();
      const int E = Write(J, Aligned);
      J.Bytes.clear();
      L.lock();
      J.Sync->Err = E;
      if (E)
        Failures.fetch_add(1);
      if (!Releasing && Free.size() < MaxQueued)
        Free.push_back(std::move(J.Bytes));
      if (Releasing && Queue.empty())
        Aligned.Drop();
      --Busy;
      Idle.notify_all();
    }
  }

  std::mutex M;
  std::condition_variable Wake, Idle;
  std::deque<Job> Queue;
  std::vector<std::string> Free;
  size_t Busy = 0; ///< Files being written now.
  bool Stopping = false;
  bool Releasing = false;
  std::atomic<int> Failures{0};
  std::atomic<bool> Direct{DirectWritesWanted()};
  std::vector<std::thread> Workers;
};

ReportWriter::~ReportWriter() { Discard(); }

const ReportWriter::Staged *ReportWriter::WaitForSyncs() {
  if (Bg)
    Bg->Drain();
  const Staged *Failed = nullptr;
  for (Staged &F : Files)
    if (F.Sync) {
      if (F.Sync->Thread.joinable())
        F.Sync->Thread.join();
      // A file written in the background: its temporary file, if one was made, is ours now.
      if (F.Fd < 0 && !F.Sync->Temp.empty()) {
        F.Temp = std::move(F.Sync->Temp);
        F.Fd = F.Sync->Fd;
        F.Sync->Fd = -1;
      }
      if (F.Sync->Err && !Failed)
        Failed = &F;
    }
  return Failed;
}

std::string ReportWriter::FailureText(const Staged &F) {
  return F.Sync && !F.Sync->Error.empty()
             ? F.Sync->Error
             : F.Final + ": " + std::strerror(F.Sync ? F.Sync->Err : EIO);
}

void ReportWriter::Discard() {
  WaitForSyncs();
  for (Staged &F : Files) {
    if (!F.Temp.empty()) {
      ::unlink(F.Temp.c_str());
      UnregisterTemporary(F.Temp);
    }
    F.Close();
  }
  Files.clear();
  Kept.clear();
  Joined = 0;
  if (Bg)
    Bg->Forget();
}

bool ReportWriter::Prepare(std::string &Error) {
  return MakeDirectories(Dir, Error) && MakeDirectories(Dir + "/images", Error);
}

bool ReportWriter::Stage(const std::string &Folder, const std::string &Name,
                         const std::function<void(std::ostream &)> &Write, std::string &Error,
                         bool Always) {
  std::string Final = Folder + "/" + Name;
  // The new bytes are compared with the file in place as they come; a temporary file is made at
  // the first difference only, so a file whose bytes stay is not written at all. A name no other
  // process picks; the descriptor, and with it the file's flock, stays open until the rename, so
  // a run that cleans the folder leaves the file alone.
  uint64_t OldSize = 0;
  const int Old = Always ? -1 : OpenOld(Final, OldSize);
  int Fd = -1;
  std::string OpenError;
  auto Open = [&]() {
    std::string Temp;
    Fd = CreateTemporaryFile(Folder, Name, Temp, OpenError);
    if (Fd >= 0) {
      RegisterTemporary(Temp);
      Files.push_back({Temp, Final, nullptr, Fd});
    }
    return Fd;
  };
  int Err = 0;
  bool Changed = true;
  {
    ChangedOutBuf Buf(Old, OldSize, Open);
    std::ostream O(&Buf);
    Write(O);
    O.flush();
    Buf.Finish();
    Err = Buf.Error();
    if (!Err && !O.good())
      Err = EIO;
    Changed = Buf.Changed();
  }
  if (Old >= 0)
    ::close(Old);
  if (Err) {
    Error = Err < 0 ? OpenError : Final + ": " + std::strerror(Err);
    Discard();
    return false;
  }
  if (!Changed) {
    Kept.insert(Final);
    return true;
  }
  // The file is written; the wait for the disk goes on beside whatever the caller does next,
  // and Publish waits for it before any file is renamed into place. A report of many files
  // keeps only the last few waits going.
  if (!KeepFewPending(Error))
    return false; // the discard closed the descriptor with the rest
  std::shared_ptr<PendingSync> Sync = std::make_shared<PendingSync>();
  PendingSync *S = Sync.get();
  auto SyncAndClose = [Fd, S] {
    int E = 0;
    if (::fsync(Fd) != 0 && errno != EINVAL && errno != EROFS)
      E = errno;
    S->Err = E;
  };
  try {
    S->Thread = std::thread(SyncAndClose);
  } catch (const std::system_error &) {
    SyncAndClose(); // no thread to be had: wait here
  }
  Files.back().Sync = std::move(Sync);
  return true;
}

bool ReportWriter::KeepFewPending(std::string &Error) {
  for (; Joined + MaxPendingSyncs < Files.size(); ++Joined)
    if (Files[Joined].Sync && Files[Joined].Sync->Thread.joinable())
      Files[Joined].Sync->Thread.join();
  if (!Bg || !Bg->Failed())
    return true;
  const Staged *Failed = WaitForSyncs();
  Error = Failed ? FailureText(*Failed) : Dir + ": write failed";
  Discard();
  return false;
}

bool ReportWriter::StageInBackground(const std::string &RelPath,
                                     const std::function<void(std::ostream &)> &Write,
                                     std::string &Error) {
  if (!Bg)
    Bg.reset(new Background);
  std::string Bytes = Bg->TakeBuffer();
  {
    StringOutBuf Buf(Bytes);
    std::ostream O(&Buf);
    Write(O);
  }
  return StageInBackground(RelPath, std::string(), Bytes, std::string(), Error);
}

bool ReportWriter::StageInBackground(const std::string &RelPath, std::string Before,
                                     std::string &Body, std::string After, std::string &Error) {
  std::string Folder, Name;
  if (!FolderOf(RelPath, Folder, Name, Error))
    return false;
  if (!Bg)
    Bg.reset(new Background);
  std::string Bytes = Bg->TakeBuffer();
  Bytes.swap(Body);
  // The thread that takes it compares it with the file in place and makes a temporary file
  // (as in Stage) only when they differ.
  Files.push_back({std::string(), Folder + "/" + Name, std::make_shared<PendingSync>(), -1});
  if (!KeepFewPending(Error))
    return false;
  Bg->Push({Folder, Name, std::move(Bytes), Files.back().Sync.get(), std::move(Before),
            std::move(After)});
  return true;
}

void ReportWriter::ReleaseBackgroundMemory() {
  if (Bg)
    Bg->Release();
}

bool ReportWriter::StageImages(std::string &Error) {
  for (const TreeImage &Img : TreeImages()) {
    if (!Stage(
            Dir + "/images", Img.FileName,
            [&](std::ostream &O) { O.write(Img.Bytes.data(), std::streamsize(Img.Bytes.size())); },
            Error))
      return false;
  }
  return true;
}

bool ReportWriter::FolderOf(const std::string &RelPath, std::string &Folder, std::string &Name,
                            std::string &Error) {
  const size_t Slash = RelPath.find('/');
  if (Slash == std::string::npos) {
    Folder = Dir;
    Name = RelPath;
    return true;
  }
  Folder = Dir + "/" + RelPath.substr(0, Slash);
  Name = RelPath.substr(Slash + 1);
  if (std::find(SubFolders.begin(), SubFolders.end(), Folder) == SubFolders.end()) {
    if (!MakeDirectories(Folder, Error)) {
      Discard();
      return false;
    }
    SubFolders.push_back(Folder);
  }
  return true;
}

bool ReportWriter::StageFile(const std::string &RelPath,
                             const std::function<void(std::ostream &)> &Write, std::string &Error) {
  std::string Folder, Name;
  return FolderOf(RelPath, Folder, Name, Error) && Stage(Folder, Name, Write, Error);
}

void ReportWriter::RemoveStale(const std::string &Folder,
                               std::function<bool(const std::string &)> Ours) {
  StaleFiles.push_back({Folder.empty() ? Dir : Dir + "/" + Folder, std::move(Ours)});
}

std::string ReportWriter::PageDocument(const std::string &Title, const std::string &Body,
                                       const std::string &Name) {
  std::ostringstream O;
  WritePageDocument(O, Title, Name, [&](std::ostream &S) { S << Body; });
  return O.str();
}

bool ReportWriter::StagePage(const std::string &FileName, const std::string &Title,
                             const std::function<void(std::ostream &)> &Body, std::string &Error,
                             const std::string &Name) {
  return Stage(
      Dir, FileName, [&](std::ostream &O) { WritePageDocument(O, Title, Name, Body); }, Error);
}

namespace {

/// The accesses each filter that was set left out, and their total (index.html).
void WriteFilterTable(std::ostream &O, const RunSummary &Run) {
  O << "<table class=\"summary\">\n";
  for (int W = 0; W < AccessFilter::NumFilters; ++W)
    if (Run.FilterSet[W])
      O << "<tr><th>Left out by " << AccessFilter::OptionOf(AccessFilter::Which(W))
        << "</th><td class=\"n\">" << Grouped(Run.Filtered.Out[W]) << "</td></tr>\n";
  O << "<tr><th>Left out in all</th><td class=\"n\">" << Grouped(Run.Filtered.Total())
    << "</td></tr>\n</table>\n";
}

} // namespace

bool ReportWriter::StageIndex(const std::vector<PageLink> &Pages, const RunSummary &Run,
                              const std::function<void(std::ostream &)> &Overview,
                              std::string &Error, bool Always) {
  return Stage(
      Dir, "index.html",
      [&](std::ostream &O) {
        O << HostDocumentHead("breakout reports", PanelStyle())
          << HostPageHeader("breakout reports", "")
          << "<nav aria-labelledby=\"pages\">\n<h2 id=\"pages\">Pages</h2>\n<ul>\n";
        for (const PageLink &P : Pages) {
          O << "<li><a href=\"" << HtmlEscape(P.FileName) << "\">" << HtmlEscape(P.Title) << "</a>";
          if (!P.Name.empty())
            O << " <small class=\"name\">" << HtmlEscape(P.Name) << "</small>";
          O << "</li>\n";
        }
        O << "</ul>\n</nav>\n";
        if (Overview)
          Overview(O);
        // The column of lines that earlier runs read is there when some input went on from
        // an earlier run.
        const bool Resumed = Run.AlreadyCounted > 0;
        auto Count = [](long long N) { return Grouped(uint64_t(N < 0 ? 0 : N)); };
        O << "<h2>This run</h2>\n<table class=\"fig summary\">\n"
          << "<tr><th>Input</th><th>Lines</th><th>Skipped</th>"
          << (Resumed ? "<th>Already counted</th>" : "") << "</tr>\n";
        for (const InputSummary &In : Run.Inputs) {
          O << "<tr><td>" << HtmlEscape(In.Name == "-" ? "(stdin)" : In.Name)
            << "</td><td class=\"n\">" << Count(In.Lines) << "</td><td class=\"n\">"
            << (In.Skipped < 0 ? std::string("-") : Count(In.Skipped));
          if (Resumed)
            O << "</td><td class=\"n\">" << Count(In.AlreadyCounted);
          O << "</td></tr>\n";
        }
        O << "</table>\n<table class=\"fig summary\">\n"
          << "<tr><th>Lines read</th><td class=\"n\">" << Count(Run.Lines) << "</td></tr>\n"
          << "<tr><th>Accesses</th><td class=\"n\">" << Count(Run.Accesses) << "</td></tr>\n"
          << "<tr><th>Lines skipped</th><td class=\"n\">" << Count(Run.Skipped) << "</td></tr>\n"
          << (Resumed ? "<tr><th>Lines already counted</th><td class=\"n\">" +
                            Count(Run.AlreadyCounted) + "</td></tr>\n"
                      : std::string())
          << "<tr><th>First date</th><td>"
          << (Run.HaveDates ? IsoTime(Run.FirstSeconds, Run.FirstOffset) : std::string("-"))
          << "</td></tr>\n<tr><th>Last date</th><td>"
          << (Run.HaveDates ? IsoTime(Run.LastSeconds, Run.LastOffset) : std::string("-"))
          << "</td></tr>\n</table>\n";
        if (Run.Filtering)
          WriteFilterTable(O, Run);
        O << HostDocumentTail();
      },
      Error, Always);
}

const ReportWriter::Staged *ReportWriter::SyncWritten() {
  std::vector<Staged *> Written;
  std::set<std::string> Folders;
  for (Staged &F : Files)
    if (F.Sync && F.Sync->Unsynced && !F.Temp.empty()) {
      Written.push_back(&F);
      Folders.insert(FolderOfPath(F.Final));
    }
  // One syncfs per folder (a folder may be another file system); where it fails, each file's
  // own fsync, which also names the file that failed.
  bool Whole = true;
  for (const std::string &Folder : Folders) {
    const int D = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Whole = Whole && D >= 0 && ::syncfs(D) == 0;
    if (D >= 0)
      ::close(D);
  }
  const Staged *Failed = nullptr;
  for (Staged *F : Written) {
    F->Sync->Unsynced = false;
    if (Whole)
      continue;
    // A file closed once written is opened again for its fsync.
    const int Fd = F->Fd >= 0 ? F->Fd : ::open(F->Temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const int E = Fd < 0 ? errno : ::fsync(Fd) != 0 ? errno : 0;
    if (Fd >= 0 && Fd != F->Fd)
      ::close(Fd);
    if (E && E != EINVAL && E != EROFS) {
      F->Sync->Err = E;
      if (!Failed)
        Failed = F;
    }
  }
  return Failed;
}

bool ReportWriter::WaitStaged(std::string &Error) {
  const Staged *Failed = WaitForSyncs();
  if (!Failed)
    Failed = SyncWritten();
  if (Failed) {
    Error = FailureText(*Failed);
    Discard();
    return false;
  }
  return true;
}

bool ReportWriter::Publish(std::string &Error, OnStop Stop) {
  if (!WaitStaged(Error))
    return false;
  // The last point at which a stop signal leaves the old reports as they were.
  if (Stop == OnStop::Discard && StopRequested()) {
    Error = "stopped by " + SignalName(StopSignal());
    Discard();
    return false;
  }
  // In staging order: the images, the page reports with the detailed report's parts, the client
  // index, index.html last; so no file is linked before it is in place. A file whose bytes
  // stayed is not touched.
  std::set<std::string> Renamed;
  for (size_t I = 0; I < Files.size(); ++I) {
    if (Files[I].Sync && Files[I].Sync->Same)
      continue;
    Renamed.insert(FolderOfPath(Files[I].Final));
    if (::rename(Files[I].Temp.c_str(), Files[I].Final.c_str()) != 0) {
      Error = Files[I].Final + ": " + std::strerror(errno);
      // What was renamed already is complete; drop the rest.
      for (size_t J = 0; J < I; ++J) {
        UnregisterTemporary(Files[J].Temp);
        Files[J].Close();
      }
      Files.erase(Files.begin(), Files.begin() + long(I));
      Discard();
      return false;
    }
  }
  // The temporary names are in place now; they leave the list of temporaries newest first,
  // which takes constant time each.
  for (size_t I = Files.size(); I-- > 0;)
    if (!Files[I].Temp.empty())
      UnregisterTemporary(Files[I].Temp);
  std::set<std::string> Published;
  Published.swap(Kept);
  for (Staged &F : Files) {
    Published.insert(F.Final);
    F.Close();
  }
  Files.clear();
  Joined = 0;
  bool Opened;
  for (const std::string &Folder : Renamed)
    if (int Err = SyncFolder(Folder, Opened)) {
      Error = Folder + ": " + std::strerror(Err);
      return false;
    }
  // What an earlier run left that this one replaced goes only once the new files are in place.
  for (const Stale &S : StaleFiles) {
    DIR *D = ::opendir(S.Folder.c_str());
    if (!D)
      continue;
    std::vector<std::string> Gone;
    while (const dirent *E = ::readdir(D)) {
      const std::string Name = E->d_name, Path = S.Folder + "/" + Name;
      struct stat St;
      if (S.Ours(Name) && !Published.count(Path) && ::lstat(Path.c_str(), &St) == 0 &&
          S_ISREG(St.st_mode))
        Gone.push_back(Path);
    }
    ::closedir(D);
    for (const std::string &Path : Gone)
      if (::unlink(Path.c_str()) != 0 && errno != ENOENT) {
        Error = Path + ": " + std::strerror(errno);
        return false;
      }
    if (!Gone.empty())
      (void)SyncFolder(S.Folder, Opened);
  }
  return true;
}

} // namespace breakout
