// StateOut: taking the pages' state and replacing the state file with it.
#include "state/StateOut.h"

#include "common/Config.h"
#include "common/Console.h"
#include "pages/PageWorkers.h"
#include "pages/Pages.h"

#include "PagePlugin.h"
#include "Plugin.h"
#include "Serialize.h"
#include "state/StateWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace breakout {

namespace {
/// The pieces in which a page's state goes to be deflated while the page writes on.
constexpr size_t FeedBytes = size_t(4) << 20;
/// More deflating threads than this gain nothing: a page writes its state at about the speed of
/// three of them (at 10^7 accesses, 162 MB in 0.9 s, deflated in 2.2 s of processor time), so
/// the page's writing is what the state waits for. Each thread takes up to two blocks of 1 MiB
/// with their output, so the blocks in flight stay within 32 MiB.
constexpr unsigned MaxDeflateThreads = 8;
} // namespace

unsigned StateDeflateThreads(const Config &Cfg) {
  return std::min(MaxDeflateThreads, Cfg.Jobs ? Cfg.Jobs : DefaultJobs());
}

StateSaver::~StateSaver() { Wait(); }

void StateSaver::Start(const std::string &StatePath, PageSet &Pages,
                       std::vector<StateRecord> Carried) {
  Start(StatePath, Pages, std::move(Carried), {});
}

namespace {

/// Where a page's record comes from: the page, or a stand-in.
struct RecordSource {
  PagePlugin *Page = nullptr;
  RecordMaker Make;
  void Save(Serialize &Out, std::string &Error, bool &Ok) const {
    if (Page)
      Page->SaveState(Out);
    else
      Ok = Make(Out, Error);
  }
};

} // namespace

void StateSaver::Start(const std::string &StatePath, PageSet &Pages,
                       std::vector<StateRecord> Carried, std::vector<StandInRecord> StandIns) {
  Path = StatePath;
  Begun = true;
  // The pages' records in the order the module registered its pages; a stand-in takes its
  // page's place.
  std::vector<RecordSource> Saved;
  std::vector<bool> Placed(Pages.Pages.size()), StandInPlaced(StandIns.size());
  auto Add = [&](const std::string &Name) {
    for (size_t I = 0; I < Pages.Pages.size(); ++I)
      if (!Placed[I] && Name == Pages.Pages[I].Desc->Name) {
        Placed[I] = true;
        RunningPage &P = Pages.Pages[I];
        Saved.push_back({P.Page.get(), RecordMaker()});
        Records.push_back({P.Desc->Name, std::string()});
        if (P.UnreadState)
          Unread += (Unread.empty() ? "" : ", ") + std::string(P.Desc->Name);
      }
    for (size_t I = 0; I < StandIns.size(); ++I)
      if (!StandInPlaced[I] && Name == StandIns[I].Name) {
        StandInPlaced[I] = true;
        Saved.push_back({nullptr, std::move(StandIns[I].Make)});
        Records.push_back({StandIns[I].Name, std::string()});
      }
  };
  if (!StandIns.empty())
    for (int I = 0; I < PluginDesc::GetNumRegistered(); ++I)
      if (PluginDesc::GetRegistered(I)->Type == Plugin::PAGE_PLUGIN)
        Add(PluginDesc::GetRegistered(I)->Name);
  for (RunningPage &P : Pages.Pages)
    Add(P.Desc->Name);
  for (StandInRecord &S : StandIns)
    Add(S.Name);
  for (StateRecord &Rec : Carried)
    Records.push_back(std::move(Rec));
  // The pages write their state on the writer's thread while this thread goes on with the
  // reports: both only read the pages, and writing a state never touches a text's reference
  // count (Serialize), so the two share no write. A page's bytes are deflated on threads of
  // the file's as the page writes them.
  Writer = std::thread([this, Saved] {
    try {
      StateFileBuilder File(Threads);
      bool Ok = File.Begin(Path, Records);
      std::string MakeError;
      for (size_t I = 0; Ok && I < Saved.size(); ++I) {
        if (!(Ok = File.BeginStreamed(Records[I])))
          break;
        {
          Serialize Out;
          Out.SetSink([](void *B, const char *P,
                         size_t N) { static_cast<StateFileBuilder *>(B)->Feed(P, N); },
                      &File, FeedBytes);
          Saved[I].Save(Out, MakeError, Ok);
          if (!Ok)
            break;
          Out.TakeBytes(); // hands the last piece on
        }
        switch (File.EndStreamed(Records[I])) {
        case StateFileBuilder::StreamEnd::Deflated:
          break;
        case StateFileBuilder::StreamEnd::AddWhole: { // rare: a state that does not deflate
          Serialize Whole;
          Saved[I].Save(Whole, MakeError, Ok);
          if (!Ok)
            break;
          Records[I].Blob = Whole.TakeBytes();
          Ok = File.Add(Records[I]);
          std::string().swap(Records[I].Blob);
          break;
        }
        case StateFileBuilder::StreamEnd::Failed:
          Ok = false;
          break;
        }
      }
      for (size_t I = Saved.size(); Ok && I < Records.size(); ++I)
        Ok = File.Add(Records[I]);
      StageOk = Ok && File.Finish(Staged);
      if (!StageOk)
        StageError = MakeError.empty() ? File.Error() : MakeError;
    } catch (...) {
      StageFailure = std::current_exception();
    }
  });
}

void StateSaver::Wait() {
  if (Writer.joinable())
    Writer.join();
}

void StateSaver::UnreadHostRecord(const std::string &Why) {
  UnreadHost += (UnreadHost.empty() ? "" : "; ") + Why;
}

bool StateSaver::Ready(std::string &Error) {
  Wait();
  if (StageFailure)
    std::rethrow_exception(StageFailure);
  if (!StageOk) {
    Error = StageError;
    return false;
  }
  return true;
}

bool StateSaver::Commit(Console &Con, std::string &Error) {
  if (!Unread.empty() || !UnreadHost.empty()) {
    std::string Kept;
    if (!CopyAside(Path, Kept, Error)) {
      Error += "; the state file " + Path + " was left as it is";
      return false;
    }
    if (!Unread.empty())
      Con.Say("breakout: " + Path + ": the saved state of " + Unread +
              " could not be read; the old file is kept as " + Kept);
    if (!UnreadHost.empty())
      Con.Say("breakout: " + Path + ": " + UnreadHost +
              "; they start afresh with this run; the old file is kept as " + Kept);
  }
  return CommitStateFile(Staged, Error);
}

bool CopyAside(const std::string &Path, std::string &Kept, std::string &Error) {
  int In = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat St;
  if (In < 0 || ::fstat(In, &St) != 0) {
    Error = Path + ": " + std::strerror(errno);
    if (In >= 0)
      ::close(In);
    return false;
  }
  for (int N = 1; N < 1000000; ++N) {
    std::string Dst = Path + ".unread-" + std::to_string(N);
    int Out = ::open(Dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, St.st_mode & 0777);
    if (Out < 0) {
      if (errno == EEXIST)
        continue;
      Error = Dst + ": " + std::strerror(errno);
      ::close(In);
      return false;
    }
    std::unique_ptr<char[]> Buf(new char[1 << 20]);
    int Err = 0;
    for (;;) {
      ssize_t R = ::read(In, Buf.get(), 1 << 20);
      if (R < 0 && errno == EINTR)
        continue;
      if (R < 0) {
        Err = errno;
        break;
      }
      if (R == 0)
        break;
      for (ssize_t Done = 0; Done < R && !Err;) {
        ssize_t W = ::write(Out, Buf.get() + Done, size_t(R - Done));
        if (W < 0 && errno == EINTR)
          continue;
        if (W <= 0)
          Err = W < 0 ? errno : ENOSPC;
        else
          Done += W;
      }
      if (Err)
        break;
    }
    if (!Err && ::fsync(Out) != 0 && errno != EINVAL)
      Err = errno;
    if (::close(Out) != 0 && !Err)
      Err = errno;
    ::close(In);
    if (Err) {
      ::unlink(Dst.c_str());
      Error = Dst + ": " + std::strerror(Err);
      return false;
    }
    Kept = Dst;
    return true;
  }
  ::close(In);
  Error = Path + ": no free name for a copy of the old state";
  return false;
}

} // namespace breakout
