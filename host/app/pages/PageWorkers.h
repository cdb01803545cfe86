// PageWorkers: the pages' work shared among threads, each with instances of the pages of its own
// and the accesses of a share of the clients, merged into the run's pages once the logs are read.
#ifndef BREAKOUT_APP_PAGEWORKERS_H
#define BREAKOUT_APP_PAGEWORKERS_H

#include "common/Period.h"
#include "read/AccessFields.h"
#include "read/AccessFilter.h"
#include "read/AnonymizeIp.h"
#include "pages/FigureFeed.h"
#include "read/LogPipeline.h"
#include "read/StreamedBytes.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace breakout {

struct Config;
struct PageSet;

/// The default of -j: the cores this process may run on, at most 8.
unsigned DefaultJobs();

/// How the pages' work is shared in a run.
struct WorkerPlan {
  /// The threads that run the pages; 1: the run's own pages on the reading thread, as always.
  unsigned Workers = 1;
  /// The text whose share (ShardOfKey) picks the thread of an access.
  AccessFields::Text Key = AccessFields::Host;
  /// With 1 thread although more were asked for: why.
  std::string Why;
};

/// Decides how the pages of \p Pages share their work: Cfg.Jobs threads (or DefaultJobs()),
/// each with the accesses of a share of one key text. The detailed page keeps the records of a
/// key in the order they came, so all the accesses of one key must go to one thread; its key is
/// field 1, the client host (the page's DominateKey, which its constructor sets and no setting
/// changes). The path page's counts add up whatever share each thread saw. One thread when one
/// was asked for, when a page is not one of those two (the host cannot know what it keeps
/// together), when two pages would need different keys, or when a page cannot take another
/// instance's records (TakeRecords, tried on two new instances).
WorkerPlan PlanWorkers(const Config &Cfg, const PageSet &Pages);

/// The accesses of one thread's share of a batch of lines, as plain bytes: every text of each
/// access and its numbers, copied, so the batch outlives the lines it came from and the thread
/// that gets it shares nothing with the thread that made it. Filled through a Writer.
class AccessBatch {
  struct Access {
    uint32_t At; ///< Where its texts start in Texts, one after another.
    uint32_t Lengths[AccessFields::NumTexts];
    uint32_t URLPrefixBytes;
    int OffsetMinutes;
    long long EpochSeconds, Length;
    uint64_t Hashes[AccessFields::NumTexts];
    uint32_t Period; ///< The number of its period (PeriodKeys); 0 with one period.
  };

public:
  /// Appends accesses to a batch with stores that bypass the cache (StreamedBytes): the batches
  /// go round between the threads. What it appends is in the batch once Finish has run.
  class Writer {
  public:
    Writer() : Texts(size_t(64) << 10), Records(size_t(64) << 10) {}
    /// Appends from now on to the end of \p B.
    void Start(AccessBatch &B);
    /// Copies the access \p F, of the period numbered \p Period, to the end.
    void Add(const AccessFields &F, uint32_t Period = 0);
    /// Writes what is staged into the batch.
    void Finish();

  private:
    AccessBatch *Into = nullptr;
    StreamWriter Texts, Records;
  };

  /// Drops the access added last.
  void DropLast();
  size_t Size() const { return Count; }
  /// The bytes of the texts held.
  size_t Bytes() const { return Texts.Size(); }
  /// Empties the batch; its memory is kept, unless it grew for very long lines.
  void Clear();
  /// Points \p F at access \p I: its texts are views into this batch (valid until it changes),
  /// with their hashes and numbers as they were added.
  void Get(size_t I, AccessFields &F) const;
  /// The number of the period of access \p I.
  uint32_t PeriodOf(size_t I) const {
    uint32_t P;
    std::memcpy(&P, Records.Data() + I * sizeof(Access) + offsetof(Access, Period), sizeof P);
    return P;
  }
  /// The hashes of the texts of access \p I, into \p Out.
  void HashesOf(size_t I, uint64_t (&Out)[AccessFields::NumTexts]) const {
    std::memcpy(Out, Records.Data() + I * sizeof(Access) + offsetof(Access, Hashes), sizeof Out);
  }

private:
  StreamedBytes Texts, Records; ///< Records: one Access after another.
  size_t Count = 0;
};

/// What the parsing thread made of one batch of lines for the page threads (see
/// PageWorkers::Sharer): the outcome of every line, each kept access copied into the share of
/// its thread and its figures' fields into a piece for the FigureFeed, and the counts.
struct SharedBatch : LogPipeline::BatchWork {
  /// A line's outcome: below Filtered the thread that got it; Filtered + W left out by the filter
  /// W; Skipped a line that is not an access; Header a line of the log about itself.
  enum : uint8_t { Filtered = 128, Header = 254, Skipped = 255 };
  std::vector<uint8_t> Outcome;
  std::vector<std::unique_ptr<AccessBatch>> Shares; ///< One per thread.
  std::vector<std::unique_ptr<AccessBatch::Writer>> Writers; ///< The parsing thread's, one a share.
  std::unique_ptr<FigureFeed::Piece> Figures;
  long long Kept = 0, Bad = 0;
  FilterCounts Left;
  /// --anonymize-ip: the parsing thread's masker, and the hashes of the clients of this batch
  /// that are not addresses (each once in a row), for the run's note.
  AddressMasker Masker;
  std::vector<uint64_t> Names;
  /// With periods: the lines of the batch in runs of one period each, with their bytes; the lines
  /// before the batch's first access are in a run of NoPeriod (they go with the period before).
  static constexpr uint32_t NoPeriod = UINT32_MAX;
  struct LineRun {
    uint32_t Period;
    uint64_t Lines, Bytes;
  };
  std::vector<LineRun> LineRuns;
  PeriodKeys::Cache Period; ///< The parsing thread's last period.

  /// Takes the last line of the batch back out of the shares and the counts (a line the read
  /// leaves for the next run). \p Last is its index, \p Bytes its bytes.
  void DropLine(size_t Last, uint64_t Bytes = 0);
};

/// PageWorkers - the threads that run the pages, one instance of each page per thread. Each
/// thread makes its own pages, settings tables, text pool and access record, from the bytes of
/// the configuration alone, and is handed nothing but plain bytes (AccessBatch): none of its
/// Strings is touched by another thread until it has been joined. The batches of one thread are
/// shown to its pages in the order they were given, so the accesses of one key reach one page
/// instance in log order.
class PageWorkers {
public:
  /// Starts \p Plan.Workers threads, each making the pages of \p Pages (as MakePages makes them
  /// from \p Cfg; \p ModulePath for messages).
  PageWorkers(const Config &Cfg, const std::string &ModulePath, const PageSet &Pages,
              const WorkerPlan &Plan);
  /// Stops the threads that are still running and waits for them; records not yet taken by
  /// Finish are dropped (kept in memory until the process ends).
  ~PageWorkers();
  PageWorkers(const PageWorkers &) = delete;
  PageWorkers &operator=(const PageWorkers &) = delete;

  unsigned Count() const { return unsigned(Workers.size()); }

  /// The work the parsing threads do on each batch (LogPipeline::SetAfterParsing): the filter
  /// \p Filter asked about every access, each kept access copied into the share of its thread
  /// (ShardOfKey of the plan's key text) and its figures into a piece. Shares nothing but what
  /// it reads: the filter and the plan.
  LogPipeline::AfterParsing Sharer(const AccessFilter &Filter, bool Anonymize = false) const;

  /// With \p Keys, the pages' work is kept apart by period: each access goes to the instances
  /// of its period's pages (each thread makes them on the first access of the period), and
  /// Sharer numbers the periods in \p Keys. Before the threads are given any batch.
  void SplitByPeriod(PeriodKeys *Keys) { Periods = Keys; }

  /// Hands the shares of \p B that hold accesses to their threads, in order after those given
  /// before, and gives \p B empty ones back. Waits while a thread has much waiting; rethrows what
  /// a thread threw.
  void Give(SharedBatch &B);

  /// Waits until every thread has shown every access to its pages, then moves the records of
  /// every thread's pages, in thread order, into the pages of \p Pages (TakeRecords: a key's
  /// records that \p Pages held already stay first) and adds up NumAccesses: the threads' pages
  /// join in pairs on threads of their own, level by level, then the first thread's into
  /// \p Pages. False, with \p Error naming the page, when a thread could not make a page or a
  /// page could not take the records. Rethrows what a thread threw.
  bool Finish(PageSet &Pages, std::string &Error);
  /// Finish for pages kept apart by period: the records of period P go into \p Into(P), the
  /// threads' in thread order, for every period that a thread saw (the others are not asked).
  bool Finish(const std::function<PageSet *(uint32_t)> &Into, std::string &Error);

private:
  struct Worker;
  void Run(Worker &W);
  std::unique_ptr<AccessBatch> Spare();

  /// Lets every thread finish what it was given and joins it; false with \p Error when a thread
  /// could not make its pages. Rethrows what a thread threw.
  bool JoinThreads(std::string &Error);
  const Config &Cfg;
  PeriodKeys *Periods = nullptr;
  std::string ModulePath;
  WorkerPlan Plan;
  size_t PageCount;
  std::vector<std::unique_ptr<Worker>> Workers;
  std::mutex SpareM;
  std::vector<std::unique_ptr<AccessBatch>> Spares; ///< Emptied batches, to be used again.
};

} // namespace breakout

#endif
