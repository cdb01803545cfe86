// PageWorkers: the plan of the pages' threads, the batches of plain bytes they are given, their
// loop, and the merge of their records into the run's pages.
#include "pages/PageWorkers.h"

#include "pages/ClientShard.h"
#include "common/Config.h"
#include "pages/Pages.h"
#include "read/TextPool.h"

#include "AccessFormatPlugin.h"
#include "PagePlugin.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sched.h>
#include <stdexcept>
#include <system_error>

namespace breakout {

unsigned DefaultJobs() {
  unsigned N = 0;
  cpu_set_t Set;
  if (::sched_getaffinity(0, sizeof Set, &Set) == 0)
    N = unsigned(CPU_COUNT(&Set));
  if (N == 0)
    N = std::thread::hardware_concurrency();
  return std::max(1u, std::min(8u, N));
}

// ---- The plan ----------------------------------------------------------------------------------

namespace {

/// What a page needs of the share its instance sees.
enum class KeyNeed {
  Any,   ///< Its records merge whatever accesses each instance saw.
  Field, ///< Every access of one value of a field must reach one instance.
  Unknown
};

/// What the host knows of the pages of the module: \p Field receives the key field of a page
/// that needs one. The path page counts hits and bytes per URL, which add up. The detailed page
/// keeps each key's records in the order they came; its key field is its DominateKey, 1 (the
/// client host): the constructor sets it and no setting or saved state changes it, so whatever
/// \p Cfg sets, the key is the same.
KeyNeed KeyOfPage(const PluginDesc &D, const Config &Cfg, int &Field) {
  (void)Cfg;
  const std::string Name = D.Name;
  if (Name == "PathBreakout")
    return KeyNeed::Any;
  if (Name == "DetailedBreakout") {
    Field = AccessFormatPlugin::FHost;
    return KeyNeed::Field;
  }
  return KeyNeed::Unknown;
}

/// The access text of field \p Field, as FillAccess fills it; false for a field that is no
/// text of the access as parsed (the date, which the record prints on request).
bool TextOfField(int Field, AccessFields::Text &Text) {
  switch (Field) {
  case AccessFormatPlugin::FHost: Text = AccessFields::Host; return true;
  case AccessFormatPlugin::FAuth: Text = AccessFields::Auth; return true;
  case AccessFormatPlugin::FRetType: Text = AccessFields::RetType; return true;
  case AccessFormatPlugin::FURL: Text = AccessFields::URL; return true;
  case AccessFormatPlugin::FProtocol: Text = AccessFields::Protocol; return true;
  case AccessFormatPlugin::FDomain: Text = AccessFields::Domain; return true;
  case AccessFormatPlugin::FReferrer: Text = AccessFields::Referrer; return true;
  case AccessFormatPlugin::FBrowser: Text = AccessFields::Browser; return true;
  case AccessFormatPlugin::FVHost: Text = AccessFields::VHost; return true;
  default: return false;
  }
}

/// Whether an instance of the page \p D takes in another's records: tried on two new ones.
bool TakesRecords(PluginDesc &D) {
  std::unique_ptr<Plugin> A(D.CreateInstance ? D.CreateInstance() : nullptr);
  std::unique_ptr<Plugin> B(D.CreateInstance ? D.CreateInstance() : nullptr);
  PagePlugin *PA = dynamic_cast<PagePlugin *>(A.get());
  PagePlugin *PB = dynamic_cast<PagePlugin *>(B.get());
  return PA && PB && PA->TakeRecords(*PB) == 1;
}

} // namespace

WorkerPlan PlanWorkers(const Config &Cfg, const PageSet &Pages) {
  WorkerPlan Plan;
  const unsigned Wanted = Cfg.Jobs ? Cfg.Jobs : DefaultJobs();
  if (Wanted <= 1)
    return Plan;
  bool Keyed = false;
  for (const RunningPage &P : Pages.Pages) {
    int Field = 0;
    AccessFields::Text Text = AccessFields::Host;
    switch (KeyOfPage(*P.Desc, Cfg, Field)) {
    case KeyNeed::Any:
      break;
    case KeyNeed::Unknown:
      Plan.Why = std::string("the page ") + P.Desc->Name + " is not one whose records can be shared";
      return Plan;
    case KeyNeed::Field:
      if (!TextOfField(Field, Text)) {
        Plan.Why = std::string("the page ") + P.Desc->Name + " keeps its records by field " +
                   std::to_string(Field) + ", which is not a text of the log";
        return Plan;
      }
      if (Keyed && Text != Plan.Key) {
        Plan.Why = "the pages keep their records by different fields";
        return Plan;
      }
      Keyed = true;
      Plan.Key = Text;
      break;
    }
    if (!TakesRecords(*P.Desc)) {
      Plan.Why = std::string("the page ") + P.Desc->Name + " cannot take another's records";
      return Plan;
    }
  }
  Plan.Workers = Wanted;
  return Plan;
}

// ---- The batches -------------------------------------------------------------------------------

void AccessBatch::Writer::Start(AccessBatch &B) {
  Into = &B;
  Texts.Start(B.Texts);
  Records.Start(B.Records);
}

void AccessBatch::Writer::Add(const AccessFields &F, uint32_t Period) {
  Access A;
  A.Period = Period;
  A.At = uint32_t(Texts.Size());
  for (int I = 0; I < AccessFields::NumTexts; ++I) {
    A.Lengths[I] = uint32_t(F.Texts[I].size());
    A.Hashes[I] = F.Hashes[I];
    Texts.Append(F.Texts[I].data(), F.Texts[I].size());
  }
  A.URLPrefixBytes = F.URLPrefixBytes;
  A.OffsetMinutes = F.OffsetMinutes;
  A.EpochSeconds = F.EpochSeconds;
  A.Length = F.Length;
  Records.Append(&A, sizeof A);
  ++Into->Count;
}

void AccessBatch::Writer::Finish() {
  Texts.Finish();
  Records.Finish();
}

void AccessBatch::DropLast() {
  if (!Count)
    return;
  Access A;
  std::memcpy(&A, Records.Data() + (Count - 1) * sizeof(Access), sizeof A);
  Texts.Cut(A.At);
  Records.Cut((Count - 1) * sizeof(Access));
  --Count;
}

void AccessBatch::Clear() {
  Count = 0;
  Texts.Clear();
  Records.Clear();
  // A batch that grew for very long lines gives that memory back.
  if (Texts.Capacity() > (size_t(4) << 20))
    Texts.Release();
}

void AccessBatch::Get(size_t I, AccessFields &F) const {
  Access A;
  std::memcpy(&A, Records.Data() + I * sizeof(Access), sizeof A);
  const char *P = Texts.Data() + A.At;
  for (int T = 0; T < AccessFields::NumTexts; ++T) {
    F.Texts[T] = std::string_view(P, A.Lengths[T]);
    F.Hashes[T] = A.Hashes[T];
    P += A.Lengths[T];
  }
  F.URLPrefixBytes = A.URLPrefixBytes;
  F.OffsetMinutes = A.OffsetMinutes;
  F.EpochSeconds = A.EpochSeconds;
  F.Length = A.Length;
}

void SharedBatch::DropLine(size_t Last, uint64_t Bytes) {
  const uint8_t O = Outcome[Last];
  if (O == Skipped) {
    --Bad;
  } else if (O == Header) {
  } else if (O >= Filtered) {
    --Left.Out[O - Filtered];
  } else {
    Shares[O]->DropLast();
    Figures->DropLast();
    --Kept;
  }
  if (!LineRuns.empty()) {
    LineRuns.back().Bytes -= Bytes;
    if (--LineRuns.back().Lines == 0)
      LineRuns.pop_back();
  }
}

LogPipeline::AfterParsing PageWorkers::Sharer(const AccessFilter &Filter, bool Anonymize) const {
  const unsigned N = Count();
  const AccessFields::Text Key = Plan.Key;
  const AccessFilter *F = &Filter;
  PeriodKeys *Keys = Periods;
  return [N, Key, F, Anonymize, Keys](const LogLine *Lines, size_t Count,
                     std::unique_ptr<LogPipeline::BatchWork> &Slot) {
    if (!Slot) {
      SharedBatch *Made = new SharedBatch;
      Slot.reset(Made);
      for (unsigned W = 0; W < N; ++W) {
        Made->Shares.emplace_back(new AccessBatch);
        Made->Writers.emplace_back(new AccessBatch::Writer);
      }
      Made->Figures.reset(new FigureFeed::Piece);
    }
    SharedBatch &B = static_cast<SharedBatch &>(*Slot);
    B.Outcome.resize(Count);
    B.Kept = B.Bad = 0;
    B.Left = FilterCounts();
    B.Names.clear();
    for (unsigned W = 0; W < N; ++W) {
      B.Shares[W]->Clear();
      B.Writers[W]->Start(*B.Shares[W]);
    }
    B.Figures->Clear();
    B.LineRuns.clear();
    // With periods, each line is counted in the period of the access before it in the batch.
    auto CountLine = [&B](uint32_t Period, uint64_t Bytes) {
      if (B.LineRuns.empty() || B.LineRuns.back().Period != Period)
        B.LineRuns.push_back({Period, 0, 0});
      ++B.LineRuns.back().Lines;
      B.LineRuns.back().Bytes += Bytes;
    };
    uint32_t Current = SharedBatch::NoPeriod;
    for (size_t I = 0; I < Count; ++I) {
      const LogLine &L = Lines[I];
      if (L.What != LogLine::Access) {
        const bool Header = L.What == LogLine::Header;
        B.Outcome[I] = Header ? SharedBatch::Header : SharedBatch::Skipped;
        B.Bad += !Header;
        if (Keys)
          CountLine(Current, L.Bytes);
        continue;
      }
      if (const AccessFilter::Which Out = F->Check(L.Fields); Out != AccessFilter::Kept) {
        B.Outcome[I] = uint8_t(SharedBatch::Filtered + Out);
        B.Left.Add(Out);
        if (Keys)
          CountLine(Current, L.Bytes);
        continue;
      }
      if (Keys) {
        Current = Keys->IndexOf(L.Fields.EpochSeconds, L.Fields.OffsetMinutes, B.Period);
        CountLine(Current, L.Bytes);
      }
      // The filters saw the address as logged; everything after sees it masked, the share
      // too, so that the accesses of one masked client go to one thread.
      AccessFields Masked;
      const AccessFields *Fields = &L.Fields;
      if (Anonymize) {
        Masked = L.Fields;
        Fields = &Masked;
        const uint64_t Hash = Masked.Hashes[AccessFields::Host];
        if (!B.Masker.Mask(Masked) && !Masked.Texts[AccessFields::Host].empty() &&
            (B.Names.empty() || B.Names.back() != Hash))
          B.Names.push_back(Hash);
      }
      const unsigned W = ShardOfKey(Fields->Texts[Key], N);
      B.Outcome[I] = uint8_t(W);
      B.Writers[W]->Add(*Fields, Keys ? Current : 0);
      FigureFeed::Copy(*Fields, *B.Figures, Keys ? Current : 0);
      ++B.Kept;
    }
    for (std::unique_ptr<AccessBatch::Writer> &W : B.Writers)
      W->Finish();
  };
}

// ---- The threads -------------------------------------------------------------------------------

namespace {
/// Batches that may wait for one thread, and the bytes they may hold together (unless one alone
/// is larger): enough to keep the thread busy while the reading thread goes on.
constexpr size_t MaxWaitingBatches = 16;
constexpr size_t MaxWaitingBytes = size_t(32) << 20;

/// Where the threads' pages stay until the process ends: emptied by TakeRecords after a run,
/// they still hold the tables they grew, which take longer to give back than the run has left;
/// after a run that failed, their records are dropped, and giving them back one by one would
/// only delay its end.
void KeepPages(PageSet &Pages) {
  if (Pages.Pages.empty())
    return;
  static std::vector<PageSet> *Kept = new std::vector<PageSet>;
  Kept->push_back(std::move(Pages));
  Pages = PageSet();
}
} // namespace

struct PageWorkers::Worker {
  std::mutex M;
  std::condition_variable Wake, Room;
  std::deque<std::unique_ptr<AccessBatch>> Waiting;
  size_t WaitingBytes = 0;
  bool Done = false;  ///< No more batches come: finish those waiting.
  bool Stop = false;  ///< Drop what waits and end.
  bool Ended = false; ///< The thread has left its loop.
  std::exception_ptr Failure;
  std::string Error; ///< A page could not be made.
  /// Made and used by the thread alone until it is joined.
  PageSet Pages;
  /// With periods: the pages of each period the thread saw, by period number (null: none).
  std::vector<std::unique_ptr<PageSet>> ByPeriod;
  std::thread Thread;
};

PageWorkers::PageWorkers(const Config &C, const std::string &Module, const PageSet &Pages,
                         const WorkerPlan &P)
    : Cfg(C), ModulePath(Module), Plan(P), PageCount(Pages.Pages.size()) {
  for (unsigned I = 0; I < Plan.Workers; ++I)
    Workers.emplace_back(new Worker);
  for (std::unique_ptr<Worker> &W : Workers) {
    Worker *Mine = W.get();
    W->Thread = std::thread([this, Mine] { Run(*Mine); });
  }
}

PageWorkers::~PageWorkers() {
  for (std::unique_ptr<Worker> &W : Workers) {
    {
      std::lock_guard<std::mutex> L(W->M);
      W->Stop = true;
    }
    W->Wake.notify_all();
  }
  for (std::unique_ptr<Worker> &W : Workers) {
    if (W->Thread.joinable())
      W->Thread.join();
    KeepPages(W->Pages);
    for (std::unique_ptr<PageSet> &P : W->ByPeriod)
      if (P)
        KeepPages(*P);
  }
}

void PageWorkers::Run(Worker &W) {
  try {
    // Everything the pages see is made here, on this thread: the pages and their settings from
    // the configuration's bytes, the pool of texts and the access record.
    if (!MakePages(Cfg, ModulePath, W.Pages, W.Error) || W.Pages.Pages.size() != PageCount) {
      // (MakePages picks the same pages in the same order as for the run's own: it cannot
      // differ unless the module's registry did.)
      if (W.Error.empty())
        W.Error = ModulePath + ": the pages could not be made again for a thread";
    } else {
      const size_t Share = std::max<size_t>(Workers.size(), 1);
      TextPool Pool(TextPool::DefaultMaxEntries / Share, TextPool::DefaultMaxBytes / Share);
      AccessFormatPlugin Access;
      AccessFields F;
      std::vector<PagePlugin *> Pages;
      for (RunningPage &P : W.Pages.Pages)
        Pages.push_back(P.Page.get());
      // With periods, the pages of the period of the access shown last.
      uint32_t Shown = SharedBatch::NoPeriod;
      auto PagesOf = [&](uint32_t Period) {
        if (Period >= W.ByPeriod.size())
          W.ByPeriod.resize(size_t(Period) + 1);
        std::unique_ptr<PageSet> &Set = W.ByPeriod[Period];
        if (!Set) {
          Set.reset(new PageSet);
          if (!MakePages(Cfg, ModulePath, *Set, W.Error) || Set->Pages.size() != PageCount)
            throw std::runtime_error(W.Error.empty() ? ModulePath + ": the pages could not be made again for a thread" : W.Error);
        }
        Pages.clear();
        for (RunningPage &P : Set->Pages)
          Pages.push_back(P.Page.get());
        Shown = Period;
      };
      for (;;) {
        std::unique_ptr<AccessBatch> B;
        {
          std::unique_lock<std::mutex> L(W.M);
          W.Wake.wait(L, [&] { return W.Stop || W.Done || !W.Waiting.empty(); });
          if (W.Stop || W.Waiting.empty())
            break;
          B = std::move(W.Waiting.front());
          W.Waiting.pop_front();
          W.WaitingBytes -= B->Bytes();
        }
        W.Room.notify_one();
        for (size_t I = 0, N = B->Size(); I < N; ++I) {
          // The pool's slots for an access a few ahead are asked for now, as on one thread,
          // and the texts in them a few accesses later.
          uint64_t Ahead[AccessFields::NumTexts];
          if (I + 8 < N) {
            B->HashesOf(I + 8, Ahead);
            for (const uint64_t H : Ahead)
              Pool.Prefetch(H);
          }
          if (I + 4 < N) {
            B->HashesOf(I + 4, Ahead);
            for (const uint64_t H : Ahead)
              Pool.PrefetchText(H);
          }
          B->Get(I, F);
          if (Periods && B->PeriodOf(I) != Shown)
            PagesOf(B->PeriodOf(I));
          FillAccess(F, Pool, Access);
          for (PagePlugin *P : Pages) {
            P->ProcessAccess(Access);
            if (P->NumAccesses < INT_MAX)
              ++P->NumAccesses;
          }
        }
        B->Clear();
        std::lock_guard<std::mutex> L(SpareM);
        Spares.push_back(std::move(B));
      }
    }
  } catch (...) {
    std::lock_guard<std::mutex> L(W.M);
    W.Failure = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> L(W.M);
    W.Ended = true;
  }
  W.Room.notify_all();
}

std::unique_ptr<AccessBatch> PageWorkers::Spare() {
  {
    std::lock_guard<std::mutex> L(SpareM);
    if (!Spares.empty()) {
      std::unique_ptr<AccessBatch> B = std::move(Spares.back());
      Spares.pop_back();
      return B;
    }
  }
  return std::unique_ptr<AccessBatch>(new AccessBatch);
}

void PageWorkers::Give(SharedBatch &B) {
  for (size_t I = 0; I < Workers.size(); ++I) {
    std::unique_ptr<AccessBatch> &Share = B.Shares[I];
    if (!Share->Size())
      continue;
    Worker &W = *Workers[I];
    {
      std::unique_lock<std::mutex> L(W.M);
      W.Room.wait(L, [&] {
        return W.Ended || W.Waiting.empty() ||
               (W.Waiting.size() < MaxWaitingBatches &&
                W.WaitingBytes + Share->Bytes() <= MaxWaitingBytes);
      });
      if (W.Failure)
        std::rethrow_exception(W.Failure);
      if (!W.Ended) {
        W.WaitingBytes += Share->Bytes();
        W.Waiting.push_back(std::move(Share));
      }
    }
    W.Wake.notify_one();
    if (Share)
      Share->Clear(); // a thread that ended (it could not make its pages) says so at Finish
    else
      Share = Spare();
  }
}

bool PageWorkers::JoinThreads(std::string &Error) {
  for (std::unique_ptr<Worker> &W : Workers) {
    {
      std::lock_guard<std::mutex> L(W->M);
      W->Done = true;
    }
    W->Wake.notify_all();
  }
  for (std::unique_ptr<Worker> &W : Workers)
    W->Thread.join();
  for (std::unique_ptr<Worker> &W : Workers)
    if (W->Failure)
      std::rethrow_exception(W->Failure);
  for (std::unique_ptr<Worker> &W : Workers)
    if (!W->Error.empty())
      return Error = W->Error, false;
  return true;
}

bool PageWorkers::Finish(const std::function<PageSet *(uint32_t)> &Into, std::string &Error) {
  if (!JoinThreads(Error))
    return false;
  size_t Seen = 0;
  for (std::unique_ptr<Worker> &W : Workers)
    Seen = std::max(Seen, W->ByPeriod.size());
  // Period by period, each thread's records in thread order, as one period's run would join them.
  for (size_t P = 0; P < Seen; ++P) {
    PageSet *To = nullptr;
    for (std::unique_ptr<Worker> &W : Workers) {
      if (P >= W->ByPeriod.size() || !W->ByPeriod[P])
        continue;
      if (!To && !(To = Into(uint32_t(P))))
        return Error = "the pages of a period could not be made", false;
      PageSet &From = *W->ByPeriod[P];
      for (size_t I = 0; I < PageCount; ++I) {
        PagePlugin &Page = *To->Pages[I].Page;
        PagePlugin &Taken = *From.Pages[I].Page;
        if (Page.TakeRecords(Taken) != 1)
          return Error = std::string("the page ") + To->Pages[I].Desc->Name +
                         " could not take the records of its threads",
                 false;
        const long long Sum = (long long)Page.NumAccesses + Taken.NumAccesses;
        Page.NumAccesses = Sum < INT_MAX ? int(Sum) : INT_MAX;
      }
    }
  }
  return true;
}

bool PageWorkers::Finish(PageSet &Pages, std::string &Error) {
  if (!JoinThreads(Error))
    return false;
  // The threads' pages join in pairs, on threads of their own, level by level (thread 0 takes
  // 1, 2 takes 3, ...; then 0 takes 2, 4 takes 6, ...), so thread 0's pages end up with every
  // thread's records in thread order; then the run's pages take those. The records a key had
  // before (the state's) stay first, and each key's accesses came to one thread alone. Each pair
  // touches only the Strings of its own threads, which are done.
  // Each join gives the page that could not take another's records, or -1.
  auto Join = [this](PageSet &Into, PageSet &From) {
    for (size_t I = 0; I < PageCount; ++I) {
      PagePlugin &To = *Into.Pages[I].Page;
      PagePlugin &Taken = *From.Pages[I].Page;
      if (To.TakeRecords(Taken) != 1)
        return long(I);
      const long long Sum = (long long)To.NumAccesses + Taken.NumAccesses;
      To.NumAccesses = Sum < INT_MAX ? int(Sum) : INT_MAX;
    }
    return -1L;
  };
  auto Refused = [&](long Page) {
    Error = std::string("the page ") + Pages.Pages[size_t(Page)].Desc->Name +
            " could not take the records of its threads";
    return false;
  };
  const size_t N = Workers.size();
  for (size_t Step = 1; Step < N; Step *= 2) {
    std::vector<std::thread> Pairs;
    std::vector<std::exception_ptr> Threw(N);
    std::vector<long> Failed(N, -1);
    for (size_t I = 0; I + Step < N; I += 2 * Step) {
      auto Pair = [&, I] {
        try {
          Failed[I] = Join(Workers[I]->Pages, Workers[I + Step]->Pages);
        } catch (...) {
          Threw[I] = std::current_exception();
        }
      };
      try {
        Pairs.emplace_back(Pair);
      } catch (const std::system_error &) {
        Pair(); // no thread to be had: here, then
      }
    }
    for (std::thread &T : Pairs)
      T.join();
    for (size_t I = 0; I < N; ++I) {
      if (Threw[I])
        std::rethrow_exception(Threw[I]);
      if (Failed[I] >= 0)
        return Refused(Failed[I]);
    }
  }
  if (const long Page = Join(Pages, Workers[0]->Pages); Page >= 0)
    return Refused(Page);
  return true;
}

} // namespace breakout
