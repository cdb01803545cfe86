// ReadLogs: checking the inputs, then the read loop that feeds every access to every page.
#include "pages/ReadLogs.h"

#include "common/Console.h"
#include "read/LineReader.h"
#include "pages/FigureFeed.h"
#include "pages/HostFigures.h"
#include "read/LogPipeline.h"
#include "pages/PageWorkers.h"
#include "pages/UserAgents.h"
#include "common/Signals.h"
#include "pages/Pages.h"
#include "common/RunSummary.h"
#include "read/AnonymizeIp.h"
#include "read/TextPool.h"

#include "AccessFormatPlugin.h"
#include "Date.h"
#include "PagePlugin.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <map>
#include <unordered_set>
#include <unistd.h>

namespace breakout {

namespace {

std::string ShownName(const std::string &Input) { return Input == "-" ? "(stdin)" : Input; }

/// The reader's message with its own name for standard input replaced by ours. \p ReaderName is
/// the name the reader gave the input.
std::string ReadError(const std::string &ReaderName, const std::string &Input,
                      const std::string &Error) {
  std::string Prefix = ReaderName + ": ";
  if (Error.compare(0, Prefix.size(), Prefix) == 0)
    return ShownName(Input) + ": " + Error.substr(Prefix.size());
  return Error;
}

/// What the whole of one input, once read, tells: bytes after the end of its compressed data and
/// a file with more than half of its lines bad are warnings said on \p Con; a file in which no line
/// parses (most likely another format) ends the run: false, with \p Error naming the file, its
/// first bad line and the reason. An empty file is neither.
bool CheckInput(const LogPipeline &Lines, const std::string &Input, bool Resumed, Console &Con,
                std::string &Error) {
  if (!Lines.Warning().empty())
    Con.Say("breakout: " + ReadError(Lines.Name(), Input, Lines.Warning()));
  const InputCounts &C = Lines.Counts();
  // A file read on from where an earlier run stopped had lines that parsed: what was added
  // since can be all bad lines without the file being of another format.
  if (C.NoneParsed() && !Resumed) {
    Error = ShownName(Input) + ": no line parses; line " + std::to_string(C.FirstBadLine) + ": " +
            C.FirstBadReason + " (another log format? see --log-format)";
    return false;
  }
  if (C.MostlyBad())
    Con.Say("breakout: " + ShownName(Input) + ": " + std::to_string(C.Bad) + " of " +
            std::to_string(C.Lines) +
            " lines skipped, more than half (another log format? see "
            "--log-format)");
  return true;
}

} // namespace

void SummaryDates(const FigureTotals &Run, RunSummary &Summary) {
  Summary.HaveDates = Run.HaveDates;
  if (!Run.HaveDates)
    return;
  Summary.FirstSeconds = Run.FirstSeconds;
  Summary.FirstOffset = Run.FirstOffset;
  Summary.LastSeconds = Run.LastSeconds;
  Summary.LastOffset = Run.LastOffset;
}

bool CheckInputs(const std::vector<std::string> &Inputs, uint64_t &Total, std::string &Error) {
  Total = 0;
  bool Known = true;
  for (const std::string &In : Inputs) {
    if (In == "-") {
      Known = false;
      continue;
    }
    struct stat St;
    if (::stat(In.c_str(), &St) != 0)
      return Error = In + ": " + std::strerror(errno), false;
    if (S_ISDIR(St.st_mode))
      return Error = In + ": " + std::strerror(EISDIR), false;
    if (!S_ISREG(St.st_mode)) {
      Known = false;
      continue;
    }
    int Fd = ::open(In.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
      return Error = In + ": " + std::strerror(errno), false;
    ::close(Fd);
    Total += uint64_t(St.st_size);
  }
  if (!Known)
    Total = 0;
  return true;
}

namespace {

/// Fills \p Seen from the regular file \p Input open in \p R: identity, size, time and the
/// first content bytes, read through the decompressor for a compressed file (the start of a
/// compressed file is that of its content). False with \p Error "NAME: why".
bool ObserveReader(LineReader &R, const std::string &Input, ObservedInput &Seen,
                   std::string &Error) {
  if (!ObserveOpenFile(R.Descriptor(), Input, Seen, Error))
    return false;
  if (R.Compression() != ByteSource::Plain) {
    Seen.Compressed = true;
    Seen.Head = std::string(R.Peek(InputHeadBytes));
    if (R.Failed())
      return Error = R.Error(), false;
  }
  return true;
}

/// What a run sees of \p Input before reading any: regular files are opened and looked at
/// (identity, size, time, the first content bytes); standard input and pipes are not touched.
/// False, with \p Error "NAME: why", when a file cannot be opened or its start not read.
bool ObserveInput(const std::string &Input, ObservedInput &Seen, std::string &Error) {
  Seen = ObservedInput();
  Seen.Name = Input;
  struct stat St;
  if (Input == "-" || ::stat(Input.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) {
    Seen.Standard = true;
    return true;
  }
  LineReader R;
  return R.Open(Input, Error) && ObserveReader(R, Input, Seen, Error);
}

void KeepRecords(std::vector<InputPosition> &V, const std::vector<bool> &Drop);

/// Reading one input of a run: how it is opened (what is observed of it, and whether it goes on
/// from a record), and the record of what this run read of it. Records holds the state's records
/// (none without a state) and this run's, which every run keeps so that a file named twice, or
/// a copy of it, is read once.
struct InputReading {
  InputReading(const Config &Cfg, InputRecords &Records, std::vector<bool> &OldSuperseded,
               bool KeepsState, const RunPlan &Run, const ObservedInput &Planned, size_t Index,
               Console &Con)
      : Cfg(Cfg), Records(Records), OldSuperseded(OldSuperseded), KeepsState(KeepsState), Run(Run),
        Index(Index), Input(Planned.Name), Con(Con) {}

  const Config &Cfg;
  InputRecords &Records;
  /// Per record of Records.Old (which stays as it is until the run has read every input, so
  /// that the run's plan indexes it): another record goes on from it.
  std::vector<bool> &OldSuperseded;
  const bool KeepsState;
  const RunPlan &Run;
  const size_t Index;
  const std::string &Input;
  Console &Con;

  bool Track = false;          ///< A regular file: recorded.
  ObservedInput Seen;
  ResumePlan Plan;
  /// The records the plan's Record indexes: this run's, then (unless --reread) the state's.
  std::vector<InputPosition> Known;
  std::unique_ptr<PositionTracker> Tracker;
  long long AlreadyCounted = 0; ///< Lines passed over that earlier runs counted.
  bool HeldBack = false;       ///< An unfinished last line was left for the next run.
  uint64_t HeldBackBytes = 0;  ///< That line's bytes, as LineBytes counted them.
  uint64_t Uncounted = 0;      ///< Lines counted since the tracker was last fed.

  /// The plan for what is seen now, against this run's records and the state's: what the run's
  /// plan said, unless the file changed since it was planned. A change at a record's identity
  /// whose content another input holds is no change (the run's plan tells).
  void PlanNow() {
    Known = Records.ThisRun;
    if (!Cfg.Reread)
      Known.insert(Known.end(), Records.Old.begin(), Records.Old.end());
    Plan = PlanInput(Known, Seen, false);
    if (Cfg.Reread && !Plan.Resume && Plan.Reason != ResumePlan::Why::Contained)
      Plan.Reason = ResumePlan::Why::Reread;
    const size_t Mine = Records.ThisRun.size();
    if (Plan.Record >= 0 && size_t(Plan.Record) >= Mine) {
      ResumePlan AtOld = Plan;
      AtOld.Record -= int(Mine);
      if (IsNewFile(Run, Records.Old, AtOld, Seen))
        Plan = NewFilePlan(Seen);
    }
  }

  /// Opens the input in \p Lines, observes it and goes on from its record when one matches and
  /// the recorded last line is still there. Contained: nothing is read.
  bool Open(LogPipeline &Lines, std::string &Error) {
    bool Verified = true;
    InputPosition Resumed;
    auto Before = [&](bool MayResume, LineReader &R, std::string &Err) {
      Track = false;
      Seen = ObservedInput();
      Seen.Name = Input;
      struct stat St;
      if (Input == "-" || ::fstat(R.Descriptor(), &St) != 0 || !S_ISREG(St.st_mode)) {
        Seen.Standard = true;
        Plan = ResumePlan();
        Plan.Reason = ResumePlan::Why::Standard;
        return true;
      }
      if (!ObserveReader(R, Input, Seen, Err))
        return false;
      Track = true;
      if (!MayResume) {
        Plan = ResumePlan();
        return true;
      }
      PlanNow();
      if (!Plan.Resume)
        return true;
      // Past what was read, up to the recorded last line, which must still be there.
      const InputPosition &Rec = Known[size_t(Plan.Record)];
      std::string_view Line;
      if (!R.SkipContent(Plan.SkipBytes))
        return Err = R.Error(), false;
      const bool Got = R.Next(Line);
      if (R.Failed())
        return Err = R.Error(), false;
      if (Got && !R.LineTooLong() && IsRecordedLastLine(Rec, Line, R.LineEnd())) {
        R.SetLineNumber((long long)Plan.SkipLines);
        Resumed = Rec;
        return true;
      }
      if (!Got && Seen.Compressed && (Rec.Device != Seen.Device || Rec.Inode != Seen.Inode)) {
        // Compressed, it ends before what was read of that file: an older copy of it.
        Plan.Reason = ResumePlan::Why::Contained;
        Plan.Resume = false;
        return true;
      }
      Verified = false;
      return true;
    };
    using namespace std::placeholders;
    if (!Lines.Open(Input, Error, std::bind(Before, true, _1, _2)))
      return false;
    if (!Verified) {
      Con.Say(ShownName(Input) +
              ": does not go on from where it was last read; read from the beginning");
      Plan = ResumePlan();
      if (!Lines.Open(Input, Error, std::bind(Before, false, _1, _2)))
        return false;
    } else if (Track) {
      const bool Mine = Plan.Record >= 0 && size_t(Plan.Record) < Records.ThisRun.size();
      std::string Message =
          PlanMessage(Plan, Seen, Plan.Record >= 0 ? &Known[size_t(Plan.Record)] : nullptr);
      if (Plan.Resume && Mine)
        Message = ShownName(Input) + ": begins with the lines of " + Resumed.Name +
                  ", read before it in this run; read on after its line " +
                  std::to_string(Resumed.Lines);
      if (!Message.empty())
        Con.Say(Message);
    }
    if (Plan.Reason == ResumePlan::Why::Contained) {
      Track = false;
      return true;
    }
    if (Track)
      Tracker.reset(new PositionTracker(Seen, Plan.Resume ? &Resumed : nullptr));
    if (Plan.Resume)
      Superseded.push_back(size_t(Plan.Record));
    // Lines passed over that an earlier input of this run counted are this run's lines.
    const bool FromThisRun = Plan.Record >= 0 && size_t(Plan.Record) < Records.ThisRun.size();
    AlreadyCounted = Plan.Resume && !FromThisRun ? (long long)Plan.SkipLines : 0;
    return true;
  }

  /// The indexes in Known of the records this input goes on from (they are superseded by its
  /// record).
  std::vector<size_t> Superseded;

  /// How many lines of the batch just handed out are read now: all, but with a state a plain
  /// file's last line that has no line end yet (the server is writing it) is left for the next
  /// run, which reads it whole.
  size_t LinesToRead(const LogPipeline &Lines, size_t N) {
    if (!KeepsState || !Track || Seen.Compressed || !Lines.LastLineUnended())
      return N;
    if (!HeldBack)
      Con.Say(ShownName(Input) + ": its last line has no line end yet; left for the next run");
    HeldBack = true;
    HeldBackBytes = Lines.LastLineBytes();
    return N - 1;
  }

  /// The first \p N lines of the batch were read: the record goes on to the last of them that
  /// is whole (a line past the limit has no text to recognise it by).
  void Counted(const LogPipeline &Lines, size_t N) {
    if (!Tracker)
      return;
    size_t Last = N;
    while (Last > 0 && Lines.Span(Last - 1).TooLong)
      --Last;
    if (Last == 0) {
      Uncounted += N;
      return;
    }
    const LogPipeline::LineSpan L = Lines.Span(Last - 1);
    Tracker->Counted(Uncounted + Last, L.Text, L.Start, L.End);
    Uncounted = N - Last;
  }

  /// The input was read to its end: its record joins this run's, in place of the records it
  /// went on from. A plain file that no other input was rotated from may still be written to.
  void Done() {
    if (!Tracker)
      return;
    InputPosition R = Tracker->Record();
    R.Live = KeepsState && !Seen.Compressed && !Run.Inputs[Index].Rotated;
    const size_t Mine = Records.ThisRun.size();
    std::vector<bool> DropMine(Mine, false);
    for (size_t K : Superseded)
      (K < Mine ? DropMine[K] : OldSuperseded[K - Mine]) = true;
    KeepRecords(Records.ThisRun, DropMine);
    Records.ThisRun.push_back(std::move(R));
  }
};

/// Removes from \p V the records that \p Drop marks, keeping the order of the others.
void KeepRecords(std::vector<InputPosition> &V, const std::vector<bool> &Drop) {
  size_t To = 0;
  for (size_t I = 0; I < V.size(); ++I)
    if (!Drop[I] && To++ != I)
      V[To - 1] = std::move(V[I]);
  V.resize(To);
}

/// Says, before anything is read, what the plan of the run found: the files named twice, and
/// (with a state) the records whose file may have had lines that no input holds.
void SayPlan(const RunPlan &Run, const std::vector<ObservedInput> &Seen,
             const std::vector<InputPosition> &Old, Console &Con) {
  for (size_t I = 0; I < Run.Inputs.size(); ++I)
    if (Run.Inputs[I].Plan.Reason == ResumePlan::Why::Duplicate)
      Con.Say(DuplicateMessage(Seen[I], Seen[size_t(Run.Inputs[I].Plan.Record)]));
  for (size_t R : Run.Lost)
    Con.Say(LostMessage(Old[R], NamesRotatedOf(Old[R], Seen)));
}

} // namespace

namespace {

/// Parsing threads for a run whose pages run on \p PageThreads threads of their own: enough to
/// keep them busy, since the parsing threads also filter the accesses and copy each one for its
/// page thread; more than 6 only take cores from the rest (measured on 10^7 lines with 8 page
/// threads: 6 as fast as 7 and faster than 4 or 8).
unsigned ParseThreadsFor(unsigned PageThreads) {
  return std::min(6u, std::max(LogPipeline::DefaultWorkers(), PageThreads * 3 / 4));
}

/// The first \p N of the \p Whole lines of \p Batch (the one after them is left for the next
/// run), which the parsing threads filtered and shared out into \p B for the page threads: they
/// are counted, the bad ones said as the read loop says them (the first \p Shown of the run),
/// the kept accesses handed to their threads and their figures to the feed.
/// --anonymize-ip on one thread: the parsing threads mask the clients of their batch ahead of
/// this one, into fields of the batch's own (the masked texts in the batch's bytes), so that
/// this thread, which calls the pages, does no more than without it.
struct MaskedBatch : LogPipeline::BatchWork {
  std::vector<AccessFields> Fields; ///< One per line; those of an access line hold its client masked.
  std::vector<char> Texts;          ///< MaskedAddressBytes per line.
  AddressMasker Masker;
};

LogPipeline::AfterParsing Masking() {
  return [](const LogLine *Lines, size_t Count, std::unique_ptr<LogPipeline::BatchWork> &Slot) {
    if (!Slot)
      Slot.reset(new MaskedBatch);
    MaskedBatch &B = static_cast<MaskedBatch &>(*Slot);
    B.Fields.resize(Count);
    B.Texts.resize(Count * MaskedAddressBytes);
    for (size_t I = 0; I < Count; ++I) {
      if (Lines[I].What != LogLine::Access)
        continue;
      AccessFields &F = B.Fields[I];
      F = Lines[I].Fields;
      if (B.Masker.Mask(F)) {
        const std::string_view T = F.Texts[AccessFields::Host];
        char *To = B.Texts.data() + I * MaskedAddressBytes;
        std::memcpy(To, T.data(), T.size());
        F.Texts[AccessFields::Host] = std::string_view(To, T.size());
      }
    }
  };
}

/// Whether \p Masked (the fields of \p Line after --anonymize-ip) holds a client that is not an
/// address, left as it is.
bool LeftAsItIs(const AccessFields &Masked, const AccessFields &Line) {
  const std::string_view M = Masked.Texts[AccessFields::Host];
  return !M.empty() && M.data() == Line.Texts[AccessFields::Host].data();
}

/// With periods: the lines of one input counted in the period of the access before them (those
/// before the run's first access in its first period), and their bytes shared out in proportion
/// at the input's end.
struct PeriodLines {
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> ThisInput; ///< Lines and bytes by period.
  uint32_t Last = SharedBatch::NoPeriod;
  uint64_t Pending = 0, PendingBytes = 0; ///< Lines before the run's first access.
  void Take(const SharedBatch &B) {
    for (const SharedBatch::LineRun &R : B.LineRuns) {
      if (R.Period == SharedBatch::NoPeriod && Last == SharedBatch::NoPeriod) {
        Pending += R.Lines;
        PendingBytes += R.Bytes;
        continue;
      }
      if (R.Period != SharedBatch::NoPeriod)
        Last = R.Period;
      std::pair<uint64_t, uint64_t> &To = ThisInput[Last];
      To.first += R.Lines + Pending;
      To.second += R.Bytes + PendingBytes;
      Pending = PendingBytes = 0;
    }
  }
  /// Hands the input's lines and their bytes to \p Counted.
  void EndInput(FigureFeed &Counted) {
    for (const auto &P : ThisInput)
      Counted.AddLines(P.first, P.second.first, P.second.second);
    ThisInput.clear();
  }
};

void TakeShared(SharedBatch &B, const LogLine *Batch, size_t N, size_t Whole,
                const std::string &Input, const std::string &TooLong, long long Shown,
                RunSummary &Summary, InputSummary &In, Console &Con, PageWorkers &Workers,
                FigureFeed &Counted, std::unordered_set<uint64_t> &Names,
                PeriodLines *ByPeriod) {
  if (N < Whole)
    B.DropLine(N, Batch[N].Bytes);
  if (ByPeriod)
    ByPeriod->Take(B);
  Summary.Lines += (long long)N;
  In.Lines += (long long)N;
  In.Skipped += B.Bad;
  if (B.Bad && Summary.Skipped < Shown) {
    for (size_t I = 0; I < N; ++I)
      if (B.Outcome[I] == SharedBatch::Skipped && ++Summary.Skipped <= Shown) {
        const LogLine &Line = Batch[I];
        Con.Say(ShownName(Input) + ":" + std::to_string(Line.Number) + ": " +
                (Line.What == LogLine::TooLong ? TooLong : *Line.Reason));
      }
  } else {
    Summary.Skipped += B.Bad;
  }
  for (int W = 0; W < AccessFilter::NumFilters; ++W)
    Summary.Filtered.Out[W] += B.Left.Out[W];
  Summary.Accesses += B.Kept;
  Names.insert(B.Names.begin(), B.Names.end());
  Workers.Give(B);
  Counted.Add(B.Figures);
}

/// With --log-format auto (and not \p Quiet): the format picked for \p Input, just opened.
void SayFormat(const LogPipeline &Lines, const std::string &Input, bool Quiet, Console &Con) {
  if (!Lines.Detected() || Quiet)
    return;
  Con.Say(Lines.Picked().empty()
              ? ShownName(Input) + ": no known format reads its first lines; "
                                   "read as combined (--log-format auto)"
              : ShownName(Input) + ": read as " + Lines.Picked() + " (--log-format auto)");
}

} // namespace

namespace {

/// The end of a read: every page thread's records into the run's pages, thread by thread (with
/// periods, into the pages of each period, loaded now); the notes on the read; its dates.
bool FinishReading(PageWorkers *Workers, PeriodReading *Periods, PageSet &Pages,
                   const std::unordered_set<uint64_t> &Names, long long Shown,
                   const HostFigures &Figures, Console &Con, RunSummary &Summary,
                   std::string &Error) {
  if (Periods) {
    std::vector<PageSet *> Into;
    if (!Periods->PagesOfPeriods(Into, Error) ||
        !Workers->Finish([&Into](uint32_t P) { return P < Into.size() ? Into[P] : nullptr; },
                         Error))
      return false;
  } else if (Workers && !Workers->Finish(Pages, Error)) {
    return false;
  }
  Con.Erase();
  if (!Names.empty())
    Con.Say("breakout: note: --anonymize-ip: " + std::to_string(Names.size()) +
            (Names.size() == 1 ? " client is a host name, not an address: left as it is"
                               : " clients are host names, not addresses: left as they are"));
  // With none shown (--warnings 0, or --quiet) the count is the summary's, not a warning's.
  if (Shown > 0 && Summary.Skipped > Shown)
    Con.Say("breakout: " + std::to_string(Summary.Skipped) +
            " lines skipped in all; only the first " + std::to_string(Shown) + " are shown");
  if (Periods) {
    FigureTotals Run;
    for (size_t P = 0; P < Periods->Figures.Size(); ++P)
      Run.Merge(Periods->Figures[P].ThisRun());
    SummaryDates(Run, Summary);
  } else {
    SummaryDates(Figures.ThisRun(), Summary);
  }
  return true;
}

} // namespace

bool ReadLogs(const Config &Cfg, uint64_t TotalBytes, PageSet &Pages, Console &Con,
              RunSummary &Summary, HostFigures &Figures, std::string &Error,
              InputRecords *Records, PeriodReading *Periods) {
  Con.BeginReading(TotalBytes);
  // The pages run on this thread, or on threads of their own, each with a share of the keys
  // (PageWorkers); then the parsing threads also filter the accesses and copy each one for the
  // thread of its share, and this thread only hands the copies on. Periods keep the pages'
  // work apart on the page threads, even on one of them.
  const WorkerPlan Plan = PlanWorkers(Cfg, Pages);
  if (Periods && Plan.Workers == 1 && !Plan.Why.empty())
    return Error = "--period: " + Plan.Why, false;
  std::unique_ptr<PageWorkers> Workers(
      Plan.Workers > 1 || Periods ? new PageWorkers(Cfg, Pages.ModulePath, Pages, Plan) : nullptr);
  if (Periods)
    Workers->SplitByPeriod(&Periods->Keys);
  PeriodLines LinesByPeriod;
  // The lines are read and parsed ahead on other threads and come back in log order; only this
  // thread makes Strings and calls the pages (or the page threads, each their own).
  LogPipeline Lines(Cfg.NoQuery,
                    Workers ? ParseThreadsFor(Plan.Workers) : LogPipeline::DefaultWorkers());
  Lines.SetFormat(Cfg.Format);
  Lines.SetVHostPrefix(Cfg.VHostPrefix);
  if (Workers)
    Lines.SetAfterParsing(Workers->Sharer(Cfg.Filter, Cfg.AnonymizeIp));
  else if (Cfg.AnonymizeIp)
    Lines.SetAfterParsing(Masking());
  const AccessFilter &Filter = Cfg.Filter;
  Summary.Filtering = Filter.Active();
  for (int W = 0; W < AccessFilter::NumFilters; ++W)
    Summary.FilterSet[W] = Filter.IsSet(AccessFilter::Which(W));
  // The host's own figures, on a thread of their own.
  std::unique_ptr<FigureFeed> Feed(Periods ? new FigureFeed(Periods->Figures)
                                           : new FigureFeed(Figures));
  FigureFeed &Counted = *Feed;
  TextPool Pool;
  AccessFormatPlugin Access;
  std::unordered_set<uint64_t> Names; // the clients --anonymize-ip left as they are, by hash
  uint64_t BytesBefore = 0;
  const std::string TooLong = Lines.TooLongReason();
  const long long Shown = WarningsShown(Cfg); // the bad lines said one by one
  // The two ways a read ends early: a stop signal, and an input that cannot be read.
  auto Stopped = [&Error] { return Error = "stopped by " + SignalName(StopSignal()), false; };
  auto Unreadable = [&Error](const std::string &Input, const std::string &Reader,
                             const std::string &Why) {
    Error = ReadError(Reader, Input, Why) + " (no report and no state written)";
    return false;
  };
  // The whole run is planned before anything is read: every input is matched against every
  // record of the state, and a file named twice is read once.
  InputRecords NoState;
  InputRecords &Known = Records ? *Records : NoState;
  std::vector<ObservedInput> Seen(Cfg.Inputs.size());
  for (size_t I = 0; I < Cfg.Inputs.size(); ++I)
    if (!ObserveInput(Cfg.Inputs[I], Seen[I], Error))
      return Unreadable(Cfg.Inputs[I], Cfg.Inputs[I], Error);
  const RunPlan Run = PlanRun(Known.Old, Seen, Cfg.Reread);
  SayPlan(Run, Seen, Known.Old, Con);
  std::vector<bool> OldSuperseded(Known.Old.size(), false);
  for (size_t Index = 0; Index < Cfg.Inputs.size(); ++Index) {
    const std::string &Input = Cfg.Inputs[Index];
    Summary.Inputs.push_back({Input, 0, 0});
    InputSummary &In = Summary.Inputs.back();
    if (StopRequested())
      return Stopped();
    if (Run.Inputs[Index].Plan.Reason == ResumePlan::Why::Duplicate)
      continue;
    InputReading Reading(Cfg, Known, OldSuperseded, Records != nullptr, Run, Seen[Index], Index,
                         Con);
    if (!Reading.Open(Lines, Error))
      return Unreadable(Input, Lines.Name(), Error);
    if (Reading.Plan.Reason == ResumePlan::Why::Contained) {
      Lines.Close();
      continue;
    }
    SayFormat(Lines, Input, Cfg.Quiet, Con);
    In.AlreadyCounted = Reading.AlreadyCounted;
    Summary.AlreadyCounted += Reading.AlreadyCounted;
    const LogLine *Batch;
    size_t N;
    while (Lines.Next(Batch, N)) {
      if (StopRequested())
        return Stopped();
      if (Summary.Lines == 0)
        UserAgents::LoadAhead(); // the overview's agents, read while the logs are
      const size_t Whole = N;
      N = Reading.LinesToRead(Lines, N);
      Reading.Counted(Lines, N);
      if (Workers) {
        TakeShared(static_cast<SharedBatch &>(*Lines.Work()), Batch, N, Whole, Input, TooLong,
                   Shown, Summary, In, Con, *Workers, Counted, Names,
                   Periods ? &LinesByPeriod : nullptr);
        Con.Tick(BytesBefore + Lines.BytesRead(), Summary.Lines);
        continue;
      }
      const AccessFields *Masked =
          Cfg.AnonymizeIp ? static_cast<MaskedBatch &>(*Lines.Work()).Fields.data() : nullptr;
      for (const LogLine *Line = Batch; Line != Batch + N; ++Line) {
        // The pool's slots for a line a few ahead are asked for now.
        if (Line + 8 < Batch + N && Line[8].What == LogLine::Access)
          PrefetchAccess(Masked ? Masked[Line + 8 - Batch] : Line[8].Fields, Pool);
        ++Summary.Lines;
        ++In.Lines;
        if (Line->What != LogLine::Access) {
          if (Line->What == LogLine::Header)
            continue;
          ++Summary.Skipped;
          ++In.Skipped;
          if (Summary.Skipped <= Shown)
            Con.Say(ShownName(Input) + ":" + std::to_string(Line->Number) + ": " +
                    (Line->What == LogLine::TooLong ? TooLong : *Line->Reason));
          continue;
        }
        // A filtered access is no access: no page sees it, and it counts for no date.
        if (const AccessFilter::Which Out = Filter.Check(Line->Fields);
            Out != AccessFilter::Kept) {
          Summary.Filtered.Add(Out);
          continue;
        }
        // The filters saw the client as logged; the pages and the figures see it masked.
        const AccessFields &Fields = Masked ? Masked[Line - Batch] : Line->Fields;
        if (Masked && LeftAsItIs(Fields, Line->Fields))
          Names.insert(Fields.Hashes[AccessFields::Host]);
        FillAccess(Fields, Pool, Access);
        for (RunningPage &P : Pages.Pages) {
          P.Page->ProcessAccess(Access);
          if (P.Page->NumAccesses < INT_MAX)
            ++P.Page->NumAccesses;
        }
        Counted.Add(Fields);
        ++Summary.Accesses;
      }
      Counted.Flush();
      Con.Tick(BytesBefore + Lines.BytesRead(), Summary.Lines);
    }
    if (Lines.Failed())
      return Unreadable(Input, Lines.Name(), Lines.Error());
    if (!CheckInput(Lines, Input, Reading.Plan.Resume, Con, Error))
      return false;
    Reading.Done();
    BytesBefore += Lines.BytesRead();
    // A line left for the next run is counted there, its bytes too.
    if (Periods)
      LinesByPeriod.EndInput(Counted);
    else
      Counted.AddLines(uint64_t(In.Lines), Lines.LineBytes() - Reading.HeldBackBytes);
    Lines.Close();
  }
  // The state's records that this run's went on from are theirs now.
  KeepRecords(Known.Old, OldSuperseded);
  Counted.Finish();
  return FinishReading(Workers.get(), Periods, Pages, Names, Shown, Figures, Con, Summary, Error);
}

void FillAccess(const ParsedLine &P, bool NoQuery, TextPool &Pool, AccessFormatPlugin &A) {
  AccessFields F;
  PrepareAccess(P, NoQuery, F);
  FillAccess(F, Pool, A);
}

} // namespace breakout
