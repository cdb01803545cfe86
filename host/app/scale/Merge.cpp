// Merge: state files read one after another into the pages, the host's figures and the records
// of what was read of each input file.
#include "scale/Merge.h"

#include "read/InputPositions.h"
#include "pages/Pages.h"
#include "pages/ReadLogs.h"
#include "common/Signals.h"
#include "state/StateFormat.h"
#include "state/StateIn.h"

#include "PagePlugin.h"
#include "Plugin.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace breakout {

namespace {

using stateformat::printable;

/// What one input state tells of the files its runs read, for the summary's rows.
struct InputFacts {
  size_t Files = 0;       ///< Its records of input files.
  uint64_t FileLines = 0; ///< The lines those records hold.
  bool HaveFigures = false;
  uint64_t Lines = 0, Accesses = 0; ///< Its figures' totals.
};

/// Whether \p Name is a page that the module registered.
bool RegisteredPage(const std::string &Name) {
  for (int I = 0; I < PluginDesc::GetNumRegistered(); ++I) {
    const PluginDesc *D = PluginDesc::GetRegistered(I);
    if (D->Type == Plugin::PAGE_PLUGIN && Name == D->Name)
      return true;
  }
  return false;
}

/// What is said of a record that two inputs hold and that cannot be merged.
std::string WhyNotMerged(const StateRecord &R) {
  if (R.Kind != RecordPage)
    return "record " + printable(R.Name) +
           " of the command's own is one this program does not know, and cannot be merged";
  if (RegisteredPage(R.Name))
    return "page " + printable(R.Name) + " is not among --pages, and cannot be merged";
  return "page " + printable(R.Name) + " is not one of the module's, and cannot be merged";
}

/// The lines skipped in a file that the state of \p Facts read, when the state tells it: the
/// lines of its figures that were no access, when the state read that one file or when none of
/// its lines was skipped; -1 otherwise. A state whose figures do not cover its
/// files' lines (an earlier version wrote them, or a file was read twice) tells nothing.
long long SkippedIn(const InputFacts &Facts) {
  if (!Facts.HaveFigures || Facts.FileLines != Facts.Lines || Facts.Lines < Facts.Accesses)
    return -1;
  const uint64_t NotAccesses = Facts.Lines - Facts.Accesses;
  if (Facts.Files == 1 || NotAccesses == 0)
    return (long long)NotAccesses;
  return -1;
}

/// The name of an input file as a state recorded it, fit for a message: printable ASCII as is,
/// other bytes as \xNN, as page names are shown (printable), but cut only past the longest path.
std::string fileName(std::string_view Name) { return printable(Name, 4096); }

/// The message for a later state \p Later whose record \p L counts lines that the record \p E
/// of the earlier state \p Earlier counts too. \p Out: the state merged into, when it is one
/// of the two ("" otherwise).
std::string CountedTwiceMessage(const std::string &Later, const InputPosition &L,
                                const std::string &Earlier, const InputPosition &E,
                                const std::string &Out) {
  std::string M = Later + ": lines of " + fileName(L.Name) + " that " + Earlier +
                  " counted too: " + Later + " holds its first " + std::to_string(L.Lines) +
                  " lines, " + Earlier + " its first " + std::to_string(E.Lines);
  if (E.Name != L.Name)
    M += " (as " + fileName(E.Name) + ")";
  M += "; merged, " + std::to_string(std::min(L.Lines, E.Lines)) + " would count twice";
  if (!Out.empty())
    M += "; " + Out + " is the state merged into: was " + (Out == Earlier ? Later : Earlier) +
         " merged into it before?";
  return M;
}

/// The key under which SameLinesCounted finds the records of one file: its fingerprint.
using Fingerprint = std::pair<uint32_t, uint64_t>;

/// The merge under way: the pages that took a record in, the carried records and where each
/// came from, the records of the input files, the figures.
class Merger {
public:
  /// \p Inputs are the states' paths, \p OutInput the one that is OUT (Inputs.size() for none).
  Merger(PageSet &Pages, MergedState &Out, const std::vector<std::string> &Inputs, size_t OutInput,
         const MergeScope &Scope)
      : Pages(Pages), Out(Out), Inputs(Inputs), OutInput(OutInput), Scope(Scope),
        Loaded(Pages.Pages.size()) {}

  /// What ReadInput read of one state file.
  struct Read {
    StateLoad Load = StateLoad::Missing;
    std::vector<StateRecord> Records;
    std::string Error;
    /// The host's figures of the file's first record of them (Records[FiguresAt]), loaded
    /// where the file was read: Figures, or FiguresError when they could not be.
    size_t FiguresAt = ~size_t(0);
    std::unique_ptr<HostFigures> Figures;
    std::string FiguresError;
  };
  /// Reads the state file at \p Path, leaving out the records \p Scope leaves out. Touches no
  /// merger: several inputs may be read at once.
  static Read ReadInput(const std::string &Path, const MergeScope &Scope);
  /// Takes in every record of the state file at \p Path, as ReadInput read it.
  bool Take(const std::string &Path, Read &&In, std::string &Error);
  /// The figures, the records of the input files and the summary, once every input is in.
  void Finish(bool HaveState);

private:
  bool TakePage(size_t Page, StateRecord &R, const std::string &Path, std::string &Error);
  /// Whether the records of files in \p Records, of the input at \p Path, count no line that an
  /// earlier input counted: checked before any page takes a record of this input in.
  bool CountedOnce(const std::vector<StateRecord> &Records, const std::string &Path,
                   std::string &Error);
  bool TakePositions(const StateRecord &R, const std::string &Path, InputFacts &Facts,
                     std::string &Error);
  bool TakeFigures(const StateRecord &R, Read &In, const std::string &Path, InputFacts &Facts,
                   std::string &Error);
  bool Carry(StateRecord &R, const std::string &Path, std::string &Error);
  /// Keeps the place of the host's record \p Name in the carried records where it first shows.
  void Place(const char *Name);

  PageSet &Pages;
  MergedState &Out;
  const std::vector<std::string> &Inputs;
  const size_t OutInput;
  const MergeScope &Scope;
  std::vector<bool> Loaded;         ///< Per page: a record was loaded into it.
  std::vector<std::string> From;    ///< Per carried record: the input it came from.
  std::vector<InputFacts> Facts;    ///< Per input.
  std::vector<InputPosition> Files; ///< Every input's records of files, in input order.
  std::vector<size_t> FileInput;    ///< Per record of Files: its input.
  /// The first record of Files with lines of each file, by its fingerprint.
  std::map<Fingerprint, size_t> Counted;
  bool AnyFigures = false;
  std::string NoFigures; ///< The first input without the host's figures.
};

Merger::Read Merger::ReadInput(const std::string &Path, const MergeScope &Scope) {
  Read R;
  RecordSkip Skip;
  if (!Scope.LeaveOut.empty())
    Skip = [&Scope](uint8_t Kind, const std::string &Name) {
      return Kind == RecordPage &&
             std::find(Scope.LeaveOut.begin(), Scope.LeaveOut.end(), Name) != Scope.LeaveOut.end();
    };
  R.Load = ReadStateFile(Path, R.Records, R.Error, Skip);
  // The figures are loaded here too, off the thread that takes the inputs in one by one.
  if (R.Load == StateLoad::Loaded)
    for (size_t I = 0; I < R.Records.size(); ++I)
      if (R.Records[I].Kind == RecordHost && R.Records[I].Name == HostFigures::RecordName()) {
        R.FiguresAt = I;
        R.Figures = std::make_unique<HostFigures>();
        if (!R.Figures->Load(R.Records[I].Blob, R.FiguresError))
          R.Figures.reset();
        break;
      }
  return R;
}

bool Merger::Take(const std::string &Path, Read &&In, std::string &Error) {
  std::vector<StateRecord> &Records = In.Records;
  Error = std::move(In.Error);
  switch (In.Load) {
  case StateLoad::Missing:
    return Error = Path + ": cannot open: " + std::strerror(ENOENT), false;
  case StateLoad::Damaged:
    return false;
  case StateLoad::Loaded:
    break;
  }
  if (!CountedOnce(Records, Path, Error))
    return false;
  InputFacts Fact;
  Out.Periods.emplace_back();
  for (StateRecord &R : Records) {
    if (R.Kind == RecordHost && R.Name == PeriodIndex::RecordName()) {
      if (!Out.Periods.back().Load(R.Blob, Error))
        return Error = Path + ": " + Error, false;
      continue;
    }
    bool Ok = true;
    size_t Page = Pages.Pages.size();
    if (R.Kind == RecordPage)
      for (size_t I = 0; I < Pages.Pages.size(); ++I)
        if (R.Name == Pages.Pages[I].Desc->Name)
          Page = I;
    if (Page < Pages.Pages.size())
      Ok = TakePage(Page, R, Path, Error);
    else if (R.Kind == RecordHost && R.Name == InputPositionsRecordName())
      Ok = TakePositions(R, Path, Fact, Error);
    else if (R.Kind == RecordHost && R.Name == HostFigures::RecordName())
      Ok = TakeFigures(R, In, Path, Fact, Error);
    else
      Ok = Carry(R, Path, Error);
    if (!Ok)
      return false;
  }
  if (!Fact.HaveFigures && NoFigures.empty())
    NoFigures = Path;
  if (Fact.Files == 0 && Fact.HaveFigures && Fact.Lines > 0)
    Out.Notes.push_back(Path +
                        ": holds no record of the files it read (a run over standard input "
                        "keeps none), so whether another state counted its " +
                        std::to_string(Fact.Lines) + " lines too cannot be checked");
  Facts.push_back(Fact);
  Out.InputTotals.emplace_back(Fact.Lines, Fact.Accesses);
  return true;
}

bool Merger::TakePage(size_t Page, StateRecord &R, const std::string &Path, std::string &Error) {
  // The first record of a page replaces the new page's empty state, as a run's load does; every
  // later one goes on top of it.
  const bool Merge = Loaded[Page];
  Loaded[Page] = true;
  std::string Said;
  if (GiveSavedState(*Pages.Pages[Page].Page, std::move(R.Blob), Merge, Said))
    return true;
  Error = Path + ": the saved state of page " + printable(R.Name) +
          (Said.empty() ? " is damaged" : " is of a version that the page does not read") +
          ", and cannot be " + (Merge ? "merged" : "read");
  return false;
}

bool Merger::CountedOnce(const std::vector<StateRecord> &Records, const std::string &Path,
                         std::string &Error) {
  std::vector<InputPosition> Read;
  std::string Damaged; // said when the record is taken in, in the order of the records
  if (const StateRecord *R = FindHostRecord(Records, InputPositionsRecordName()))
    DecodePositions(R->Blob, Read, Damaged);
  // Every line once: no record of this state's may count lines that an earlier state counted.
  // Its own records may share a file (a rotated copy it went on reading): it counted those once.
  const size_t Input = Facts.size();
  for (const InputPosition &P : Read) {
    auto It = Counted.find({P.HeadLength, P.HeadHash});
    if (It == Counted.end() || !SameLinesCounted(Files[It->second], P))
      continue;
    const size_t Earlier = FileInput[It->second];
    const bool OutIsOne = Earlier == OutInput || Input == OutInput;
    Error = CountedTwiceMessage(Path, P, Inputs[Earlier], Files[It->second],
                                OutIsOne ? Inputs[OutInput] : std::string());
    return false;
  }
  return true;
}

bool Merger::TakePositions(const StateRecord &R, const std::string &Path, InputFacts &Fact,
                           std::string &Error) {
  std::vector<InputPosition> Read;
  if (!DecodePositions(R.Blob, Read, Error))
    return Error = Path + ": " + Error, false;
  const size_t Input = Facts.size();
  Place(InputPositionsRecordName());
  for (InputPosition &P : Read) {
    if (P.Lines > 0)
      Counted.emplace(Fingerprint{P.HeadLength, P.HeadHash}, Files.size());
    ++Fact.Files;
    Fact.FileLines += P.Lines;
    Files.push_back(std::move(P));
    FileInput.push_back(Input);
  }
  return true;
}

bool Merger::TakeFigures(const StateRecord &R, Read &In, const std::string &Path,
                         InputFacts &Fact, std::string &Error) {
  HostFigures Figures;
  const bool Ahead = In.FiguresAt < In.Records.size() && &R == &In.Records[In.FiguresAt];
  if (Ahead && In.Figures) { // loaded where the file was read
    Figures = std::move(*In.Figures);
    In.Figures.reset();
  } else if (Ahead) {
    return Error = Path + ": " + In.FiguresError, false;
  } else if (!Figures.Load(R.Blob, Error)) {
    return Error = Path + ": " + Error, false;
  }
  Place(HostFigures::RecordName());
  Fact.HaveFigures = true;
  Fact.Lines = Figures.All().Lines;
  Fact.Accesses = Figures.All().Accesses;
  if (AnyFigures)
    Out.Figures.Merge(Figures);
  else
    Out.Figures = std::move(Figures);
  AnyFigures = true;
  return true;
}

bool Merger::Carry(StateRecord &R, const std::string &Path, std::string &Error) {
  for (size_t I = 0; I < Out.Carried.size(); ++I)
    if (Out.Carried[I].Kind == R.Kind && Out.Carried[I].Name == R.Name)
      return Error = Path + ": " + WhyNotMerged(R) + " (" + From[I] + " holds it too)", false;
  Out.Carried.push_back(std::move(R));
  From.push_back(Path);
  return true;
}

void Merger::Place(const char *Name) {
  if (!FindHostRecord(Out.Carried, Name)) {
    Out.Carried.push_back(StateRecord{Name, std::string(), RecordHost});
    From.push_back(std::string());
  }
}

void Merger::Finish(bool HaveState) {
  // Every record of every input is kept, in input order: as a run that read the files in this
  // order holds them. No two inputs counted lines of one file (Take refused them), so records of
  // two inputs with one device and inode are of two files: another host's, or one that took the
  // inode of a file removed in between (a piece of the last split, say), and both stay.
  RunSummary &S = Out.Summary;
  for (size_t I = 0; I < Files.size(); ++I)
    S.Inputs.push_back(
        {Files[I].Name, (long long)Files[I].Lines, SkippedIn(Facts[FileInput[I]]), 0});
  SetHostRecord(Out.Carried, InputPositionsRecordName(), EncodePositions(Files));
  // A merge that writes no state does not save its figures (MergeScope).
  if (!Scope.NoState)
    SetHostRecord(Out.Carried, HostFigures::RecordName(), Out.Figures.Save());

  // A merge stands for one run over every log from no state: all of it is this run's.
  Out.Figures.CountAllAsThisRun();
  const FigureTotals &All = Out.Figures.All();
  S.Lines = (long long)All.Lines;
  S.Accesses = (long long)All.Accesses;
  S.Skipped = All.Lines >= All.Accesses ? (long long)(All.Lines - All.Accesses) : 0;
  SummaryDates(Out.Figures.ThisRun(), S);

  Out.Origin.HaveState = HaveState;
  if (!NoFigures.empty())
    Out.Origin.Note = "The state file " + NoFigures +
                      " holds no figures of the host's own (an earlier version wrote it), nor "
                      "may others: the figures below leave them out, the page reports hold "
                      "all that the states hold.";
}

/// The identity of the file at \p Path ({0, 0} when it cannot be stat'ed).
std::pair<uint64_t, uint64_t> FileIdentity(const std::string &Path) {
  struct stat St;
  if (Path.empty() || ::stat(Path.c_str(), &St) != 0)
    return {0, 0};
  return {uint64_t(St.st_dev), uint64_t(St.st_ino)};
}

} // namespace

bool SameLinesCounted(const InputPosition &A, const InputPosition &B) {
  return A.Lines > 0 && B.Lines > 0 && A.HeadLength > 0 && A.HeadLength == B.HeadLength &&
         A.HeadHash == B.HeadHash;
}

bool CheckMergeTarget(const std::string &OutPath, const std::vector<std::string> &Inputs,
                      std::string &Error) {
  struct stat Target;
  if (::stat(OutPath.c_str(), &Target) != 0)
    return true; // a new file; a folder that cannot take it fails when it is written
  for (const std::string &In : Inputs) {
    struct stat St;
    if (::stat(In.c_str(), &St) == 0 && St.st_dev == Target.st_dev && St.st_ino == Target.st_ino)
      return true; // read as an input, and checked there
  }
  // Read through its checksums, no record kept: the old file's records are not needed, and a
  // merge that streams its largest record must not hold the old one's.
  std::vector<StateRecord> Records;
  if (ReadStateFile(OutPath, Records, Error, [](uint8_t, const std::string &) { return true; }) !=
      StateLoad::Damaged)
    return true;
  Error += " (the file was left as it is; name it among the states to merge, or remove it)";
  return false;
}

bool MergeStates(const std::vector<std::string> &Inputs, const std::string &OutPath, PageSet &Pages,
                 MergedState &Out, std::string &Error) {
  return MergeStates(Inputs, OutPath, Pages, Out, Error, MergeScope());
}

bool MergeStates(const std::vector<std::string> &Inputs, const std::string &OutPath, PageSet &Pages,
                 MergedState &Out, std::string &Error, const MergeScope &Scope) {
  Out = MergedState();
  // A state named twice counts all of its lines twice, recorded or not (from standard input).
  const auto Target = FileIdentity(OutPath);
  size_t OutInput = Inputs.size();
  std::map<std::pair<uint64_t, uint64_t>, size_t> Named;
  for (size_t I = 0; I < Inputs.size(); ++I) {
    const auto Id = FileIdentity(Inputs[I]);
    if (Id == std::pair<uint64_t, uint64_t>{0, 0})
      continue; // missing: said when it is read
    if (Id == Target && OutInput == Inputs.size())
      OutInput = I;
    auto Seen = Named.emplace(Id, I);
    if (Seen.second)
      continue;
    const std::string &First = Inputs[Seen.first->second];
    Error = Inputs[I] + ": named twice among the states to merge" +
            (First == Inputs[I] ? std::string() : " (as " + First + " too)") +
            ": all of its lines would count twice (no state and no report written)";
    return false;
  }
  Merger M(Pages, Out, Inputs, OutInput, Scope);
  // A merge that leaves the detailed records out reads the other records, which are small, of
  // several states at once, and takes them in in order; a merge that loads every record reads
  // one state at a time, so that it never holds two states' records besides its pages.
  const size_t Ahead = Scope.LeaveOut.empty() ? 0 : 8;
  std::deque<std::future<Merger::Read>> Reads;
  size_t Started = 0;
  for (const std::string &Path : Inputs) {
    while (Started < Inputs.size() && Reads.size() <= Ahead)
      Reads.push_back(std::async(std::launch::async, &Merger::ReadInput, std::cref(Inputs[Started++]),
                                 std::cref(Scope)));
    Merger::Read In = Reads.front().get();
    Reads.pop_front();
    if (StopRequested())
      return Error = "stopped by " + SignalName(StopSignal()), false;
    if (!M.Take(Path, std::move(In), Error)) {
      Error += " (no state and no report written)";
      return false;
    }
  }
  M.Finish(!OutPath.empty());
  return true;
}

} // namespace breakout
