// ReportFolder: naming the page reports and staging and publishing the report folder.
#include "report/ReportFolder.h"

#include "common/Signals.h"
#include "pages/Countries.h"
#include "pages/HostFigures.h"
#include "pages/PageWorkers.h"
#include "pages/Pages.h"
#include "pages/ReadLogs.h"
#include "read/InputPositions.h"
#include "report/CappedPage.h"
#include "report/ClientIndexWriter.h"
#include "report/DetailPartWriter.h"
#include "report/ListingMap.h"
#include "report/Overview.h"
#include "state/StateFile.h"
#include "report/ReportJson.h"
#include "report/RowText.h"
#include "report/WorkInOrder.h"
#include "pages/UserAgents.h"

#include "PagePlugin.h"
#include "VarTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unordered_set>

namespace breakout {

namespace {

/// The page whose report is written in parts.
const char *const DetailedPageName = "DetailedBreakout";

/// What a page of the module shows, in words, for its heading and its link in index.html;
/// a page the host does not know by its kind is headed by its full name \p FullName.
std::string PageHeading(const char *Kind, const std::string &FullName) {
  if (std::strcmp(Kind, "PathBreakout") == 0)
    return "Paths by hits and bytes";
  if (std::strcmp(Kind, DetailedPageName) == 0)
    return "What each client did";
  return FullName;
}
/// The size a part keeps to: Chromium builds the listing's DOM at about 2 MB a second, so a
/// part opens within half a second.
constexpr size_t DetailPartBytes = size_t(1) << 20;

/// Gives the memory that is free again back to the system. The detailed page builds its report
/// on many threads, whose memory the C library keeps in arenas of their own once they are done
/// with it; the state saved next would come on top of it.
void ReturnFreedMemory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

/// Whether \p Name is \p Prefix, one or more digits, then ".html".
bool NumberedHtml(const std::string &Name, const char *Prefix) {
  const size_t P = std::strlen(Prefix);
  if (Name.size() <= P + 5 || Name.compare(0, P, Prefix) != 0 ||
      Name.compare(Name.size() - 5, 5, ".html") != 0)
    return false;
  for (size_t I = P; I < Name.size() - 5; ++I)
    if (Name[I] < '0' || Name[I] > '9')
      return false;
  return true;
}

const ClientIndexOptions &IndexOptions() {
  static const ClientIndexOptions O;
  return O;
}

/// The placement of client \p C in \p Parts, or null.
const ClientPlacement *PlacementOf(const DetailPartWriter &Parts, const ClientFigures &C) {
  thread_local std::string Key; // the client's text escaped, in memory kept from call to call
  Key.clear();
  PutEscaped(Key, C.Text);
  return Parts.Find(Key);
}

/// Where client \p C's listing is in \p Detail's parts, and a note when it has none, into \p L
/// (given empty). Called for many clients at once by the client index's threads.
void ListingInto(const DetailReport &Detail, const ClientFigures &C, ClientListing &L) {
  if (Detail.Shards) {
    Detail.Shards->Find(C.Text, L);
    return;
  }
  if (!Detail.Parts)
    return;
  const ClientPlacement *P = PlacementOf(*Detail.Parts, C);
  if (!P)
    return;
  switch (P->State) {
  case ClientState::Drawn:
    L.Href = Detail.Parts->LinkTo(*P, C.Text);
    break;
  case ClientState::Cut:
    L.Href = Detail.Parts->LinkTo(*P, C.Text);
    L.Note = "listing cut short at the size cap";
    break;
  case ClientState::NotChosen:
    L.Note = "no listing: not among the ";
    PutGrouped(L.Note, Detail.Top);
    L.Note += " busiest clients";
    break;
  case ClientState::OverCap:
    L.Note = "no listing: the detailed report reached its size cap";
    break;
  }
}

ClientListing ListingOf(const DetailReport &Detail, const ClientFigures &C) {
  ClientListing L;
  ListingInto(Detail, C, L);
  return L;
}

/// What the page reports other than the detailed one and the client index may each take of a
/// budget of \p Budget bytes.
uint64_t PageShare(uint64_t Budget) { return Budget / 4; }
uint64_t ClientIndexShare(uint64_t Budget) { return Budget / 4; }

/// The room left in \p Detail's budget for a report that must leave \p Keep bytes of it to
/// others; at least 1 (a cap of 0 would be none).
uint64_t RoomLeft(const DetailReport &Detail, uint64_t Keep) {
  const uint64_t Taken = Detail.Used + Keep;
  return Detail.Budget > Taken ? Detail.Budget - Taken : 1;
}

/// Stages the report of a page other than the detailed one as file \p Name, within its share of
/// \p Detail's budget.
bool StageCappedPage(ReportWriter &Reports, const std::string &Name, const PageLink &Link,
                     RunningPage &P, DetailReport &Detail, std::string &Error) {
  const uint64_t Cap =
      Detail.Budget
          ? std::min(PageShare(Detail.Budget), RoomLeft(Detail, ClientIndexShare(Detail.Budget)))
          : 0;
  uint64_t Written = 0;
  bool Capped = false;
  const bool Ok = Reports.StagePage(
      Name, Link.Title,
      [&](std::ostream &O) {
        CappedPage Page(O, Cap);
        P.Page->OutputHTML(Page.Stream(), *P.Settings);
        Page.Finish();
        Written = Page.BytesWritten();
        Capped = Page.CapReached();
      },
      Error, Link.Name);
  Detail.Used += Written;
  if (Capped)
    Detail.CappedPages.push_back({Name, Cap, Written});
  return Ok;
}
std::string Clients(size_t N) { return Grouped(N) + (N == 1 ? " client" : " clients"); }

std::string CapText(uint64_t Cap) {
  return Grouped(Cap) + " bytes" + (Cap >= 1024 ? " (" + ByteSize(Cap) + ")" : "");
}

/// What the cap left out: "3 clients are listed without a link, 1 client's listing is cut short".
std::string CapOutcome(const DetailReport &Detail) {
  std::string S = Clients(Detail.NotLinked) + (Detail.NotLinked == 1 ? " is" : " are") +
                  " listed without a link";
  if (Detail.CutShort)
    S += ", " + Grouped(Detail.CutShort) + (Detail.CutShort == 1 ? " client's listing is" : " clients' listings are") +
         " cut short";
  return S;
}

/// Stages the map of every client of \p Figures that \p Detail's parts list to its listing.
bool StageListingMap(const HostFigures &Figures, const DetailReport &Detail, ReportWriter &Reports,
                     const std::vector<PageLink> &Links, std::string &Error) {
  ListingHead Head;
  Head.Folder = Detail.Folder;
  for (const PageLink &L : Links)
    if (L.FileName.compare(0, Detail.Folder.size() + 1, Detail.Folder + "/") == 0) {
      Head.First = L.FileName;
      break;
    }
  Head.Lines = Figures.All().Lines;
  Head.Accesses = Figures.All().Accesses;
  return Reports.StageFile(
      ListingMapName,
      [&](std::ostream &O) {
        WriteListingHead(O, Head);
        uint64_t Count = 0;
        for (const ClientFigures &C : Figures.ClientList()) {
          const ClientPlacement *P = Detail.Parts->Find(Escaped(C.Text));
          if (!P)
            continue;
          WriteListingEntry(O, C.Text, P->State, ListingOf(Detail, C));
          ++Count;
        }
        WriteListingEnd(O, Count);
      },
      Error);
}

} // namespace

DetailReport::DetailReport() = default;
DetailReport::~DetailReport() = default;
DetailReport::DetailReport(DetailReport &&) noexcept = default;
DetailReport &DetailReport::operator=(DetailReport &&) noexcept = default;

uint64_t ReportBudgetBytes(const HostFigures &F) {
  const uint64_t Lines = F.All().LineBytes, Base = uint64_t(64) << 20;
  if (Lines > (UINT64_MAX - Base) / 16)
    return 0; // beyond any disk: no cap
  return 16 * Lines + Base;
}

uint64_t DetailCapBytes(const Config &Cfg, const HostFigures &F) {
  if (Cfg.MaxDetailBytes >= 0)
    return uint64_t(Cfg.MaxDetailBytes);
  const uint64_t Budget = ReportBudgetBytes(F);
  return Budget - ClientIndexShare(Budget);
}

void PartSpread(const HostFigures &Figures, DetailPartOptions &Opt) {
  // The detailed report takes some 2.6 times the bytes of its log lines. From about 2.5 * 10^5
  // to 10^6 lines a part holds 64 KiB on average, so that new accesses of a few clients rewrite
  // a few parts of a report of hundreds of MB; a larger report gets larger parts, doubling with
  // each doubling of the log (so that the cuts move only when the log has doubled) up to 512 KiB,
  // so that it stays near 10,000 files or fewer: each file costs its creation and its rename. A
  // smaller report (a day of a small site) gets parts of 256 KiB: new lines touch most of its
  // parts whatever their size, and rewriting it costs little, so fewer files cost less.
  const uint64_t Report = Figures.All().LineBytes / 10 * 26;
  size_t Spread = size_t(64) << 10;
  if (Report < (uint64_t(160) << 20))
    Spread = size_t(256) << 10;
  while (Spread < (size_t(512) << 10) && Report / 10000 > Spread)
    Spread *= 2;
  Opt.SpreadBytes = Spread;
  Opt.MinPartBytes = Spread / 4;
}

bool StagePageReports(const Config &Cfg, PageSet &Pages, const HostFigures &Figures,
                      ReportWriter &Reports, DetailReport &Detail, std::vector<PageLink> &Links,
                      std::string &Error) {
  std::vector<std::string> FullNames, SafeNames;
  for (RunningPage &P : Pages.Pages) {
    String Full;
    P.Page->GetFullName(*P.Settings, Full, Cfg.UpdateFreq);
    P.Page->FullName = Full;
    String Safe(Full);
    P.Page->ValidateName(Safe);
    FullNames.emplace_back(static_cast<const char *>(Full), size_t(Full.Length()));
    SafeNames.emplace_back(static_cast<const char *>(Safe), size_t(Safe.Length()));
  }
  std::vector<std::string> FileNames = PageFileNames(SafeNames);
  Detail.Budget = ReportBudgetBytes(Figures);
  Detail.Jobs = Cfg.Jobs;
  Detail.Used = 0;
  Detail.CappedPages.clear();
  if (!Reports.StageImages(Error))
    return false;
  for (size_t I = 0; I < Pages.Pages.size(); ++I) {
    RunningPage &P = Pages.Pages[I];
    if (StopRequested())
      return Error = "stopped by " + SignalName(StopSignal()), false;
    if (!Detail.Parts && std::strcmp(P.Desc->Name, DetailedPageName) == 0) {
      // The detailed page's report: a folder named as its file would be (so as safe), of parts.
      DetailPartOptions Opt;
      Opt.Folder = FileNames[I].substr(0, FileNames[I].size() - 5);
      if (Opt.Folder == "." || Opt.Folder == ".." || Opt.Folder == "images")
        Opt.Folder += "-parts"; // never the report folder, its parent or the images
      if (Cfg.Shard) // beside the other shards' folders in a reduce's report folder
        Opt.Folder += "-" + std::to_string(Cfg.Shard);
      Detail.Folder = Opt.Folder;
      Detail.ListingMap = Cfg.Shard != 0;
      Opt.Title = PageHeading(P.Desc->Name, FullNames[I]);
      Opt.Name = FullNames[I];
      Opt.PartBytes = DetailPartBytes;
      PartSpread(Figures, Opt);
      if (Cfg.MaxDetailBytes < 0 && Detail.Budget)
        Detail.Cap = std::min(Detail.Cap ? Detail.Cap : UINT64_MAX,
                              RoomLeft(Detail, ClientIndexShare(Detail.Budget)));
      Opt.CapBytes = Detail.Cap;
      // Each part resolves its links from the report folder, as the single file did: the page's
      // HTML (its images, the log's relative URLs) stays as it is.
      Opt.BaseHref = "../";
      Opt.IndexHref = "index.html";
      Opt.ClientIndexHref = ClientIndexFileName(IndexOptions(), 1);
      std::shared_ptr<std::unordered_set<std::string>> Chosen;
      if (Detail.Top) {
        Chosen = std::make_shared<std::unordered_set<std::string>>();
        const size_t Top = size_t(std::min<unsigned long long>(Detail.Top, SIZE_MAX));
        for (const ClientFigures *C : Figures.ClientsByHits(Top))
          Chosen->insert(Escaped(C->Text));
        Opt.Draw = [Chosen](std::string_view Key) { return Chosen->count(std::string(Key)) > 0; };
      }
      Opt.PieceSink = [&Reports](const std::string &Name, std::string &&Before, std::string &Body,
                                 std::string &&After, std::string &E) {
        return Reports.StageInBackground(Name, std::move(Before), Body, std::move(After), E);
      };
      Detail.Parts = std::make_unique<DetailPartWriter>(
          Opt, [&Reports](const std::string &Name, const std::function<void(std::ostream &)> &W,
                          std::string &E) { return Reports.StageInBackground(Name, W, E); });
      P.Page->OutputHTML(Detail.Parts->Stream(), *P.Settings);
      const bool Finished = Detail.Parts->Finish(Error);
      Detail.Used += Detail.Parts->TotalBytes();
      Reports.ReleaseBackgroundMemory();
      ReturnFreedMemory();
      if (!Finished)
        return false;
      // Parts of an earlier, larger report, and the single file of the layout before the parts.
      Reports.RemoveStale(
          Opt.Folder, [](const std::string &Name) { return DetailPartWriter::IsPartName(Name); });
      const std::string Single = FileNames[I];
      Reports.RemoveStale("", [Single](const std::string &Name) { return Name == Single; });
      Links.push_back({Opt.Folder + "/" + DetailPartWriter::FirstPartName(), Opt.Title, Opt.Name});
      continue;
    }
    const PageLink Link{FileNames[I], PageHeading(P.Desc->Name, FullNames[I]), FullNames[I]};
    if (!StageCappedPage(Reports, FileNames[I], Link, P, Detail, Error))
      return false;
    Links.push_back(Link);
  }
  return true;
}

bool StageClientIndex(const HostFigures &Figures, DetailReport &Detail, ReportWriter &Reports,
                      std::vector<PageLink> &Links, std::string &Error) {
  ClientIndexOptions Opt = IndexOptions();
  Opt.Threads = Detail.Jobs;
  Detail.NotLinked = Detail.CutShort = 0;
  auto Listing = [&Detail](const ClientFigures &C, ClientListing &L) { ListingInto(Detail, C, L); };
  if (Detail.Parts) {
    // Each client's placement looked up, a share of the clients on each thread.
    const std::vector<ClientFigures> &All = Figures.ClientList();
    constexpr size_t PerPiece = 16384;
    WorkInOrder<std::pair<size_t, size_t>>(
        (All.size() + PerPiece - 1) / PerPiece, Detail.Jobs ? Detail.Jobs : DefaultJobs(),
        [&](size_t K, std::pair<size_t, size_t> &Counts) {
          Counts = {0, 0};
          for (size_t I = K * PerPiece; I < All.size() && I < (K + 1) * PerPiece; ++I) {
            const ClientPlacement *P = PlacementOf(*Detail.Parts, All[I]);
            Counts.first += P && P->Part == 0;
            Counts.second += P && P->State == ClientState::Cut;
          }
        },
        [&](size_t, std::pair<size_t, size_t> &Counts) {
          Detail.NotLinked += Counts.first;
          Detail.CutShort += Counts.second;
          return true;
        });
    Opt.ListingInto = Listing;
    // FOLDER/PART#FRAGMENT (the fragment at most 3 bytes a byte of the text), and a note of
    // at most 100 bytes.
    size_t LongestPart = 0;
    for (size_t N = 1; N <= Detail.Parts->NumParts(); ++N)
      LongestPart = std::max(LongestPart, Detail.Parts->PartName(N).size());
    const uint64_t Fixed = Detail.Folder.size() + LongestPart + 2 + 100;
    Opt.ListingBound = [Fixed](const ClientFigures &C) { return Fixed + 3 * C.Text.size(); };
    if (Detail.Parts->CapReached())
      Opt.Note = "The detailed report stopped at its size cap of " + CapText(Detail.Cap) +
                 ": the clients without a link have no listing in it.";
    else if (Detail.Top && Detail.NotLinked)
      Opt.Note = "Only the " + Grouped(Detail.Top) +
                 " clients with the most hits have a listing in the detailed report.";
  } else if (Detail.Shards) {
    Detail.NotLinked = Detail.Shards->NotLinked();
    Detail.CutShort = Detail.Shards->CutShort();
    Opt.ListingInto = Listing;
    Opt.ListingBound = [Most = Detail.Shards->LongestListing()](const ClientFigures &) {
      return uint64_t(Most);
    };
    if (Detail.NotLinked)
      Opt.Note = "The clients without a link have no listing in their shard's detailed report: "
                 "the note beside each says why.";
  }
  std::vector<const ClientFigures *> Ranked =
      Figures.ClientsByHits(SIZE_MAX, Detail.Jobs ? Detail.Jobs : DefaultJobs());
  const size_t Clients = Ranked.size();
  // The client index keeps its share of the budget, and takes what the reports left besides.
  Opt.CapBytes = Detail.ClientIndexCap =
      Detail.Budget ? std::max(ClientIndexShare(Detail.Budget), RoomLeft(Detail, 0)) : 0;
  // clients.csv lists the same clients in the same share: its rows are a fifth of the pages'
  // at most (a client's text is there once, unescaped), so the pages keep four fifths.
  Opt.CapBytes -= Opt.CapBytes / 5;
  ClientIndexOutcome Outcome;
  Detail.ClientIndexFiles = WriteClientIndex(
      Ranked, Opt,
      [&Reports](const std::string &Name, const std::function<void(std::ostream &)> &W,
                 std::string &E) { return Reports.StageFile(Name, W, E); },
      Error, &Outcome);
  Detail.ClientIndexBytes = Outcome.Bytes;
  Detail.ClientsNotListed = Clients - Outcome.Listed;
  Detail.Used += Outcome.Bytes;
  if (!Detail.ClientIndexFiles)
    return false;
  if (Detail.Parts && Detail.ListingMap &&
      !StageListingMap(Figures, Detail, Reports, Links, Error))
    return false;
  Reports.RemoveStale("", [](const std::string &Name) {
    return NumberedHtml(Name, (IndexOptions().BaseName + "-").c_str());
  });
  Links.push_back({ClientIndexFileName(Opt, 1), "Clients", ""});
  Ranked.resize(Outcome.Listed); // clients.csv lists the clients that the index lists
  const uint64_t CsvCap =
      Detail.ClientIndexCap ? std::max<uint64_t>(1, Detail.ClientIndexCap - Outcome.Bytes) : 0;
  size_t CsvRows = 0;
  uint64_t CsvBytes = 0;
  if (!Reports.StageFile(
          "clients.csv",
          [&](std::ostream &O) {
            CsvRows = WriteClientCsv(O, Ranked, CsvCap, Detail.Jobs, &CsvBytes);
          },
          Error))
    return false;
  Detail.ClientsNotListed = std::max(Detail.ClientsNotListed, Clients - CsvRows);
  Detail.Used += CsvBytes;
  return true;
}

long long GeneratedAt() {
  if (const char *E = std::getenv("SOURCE_DATE_EPOCH")) {
    char *End = nullptr;
    const long long V = std::strtoll(E, &End, 10);
    if (*E && End && !*End && V >= 0)
      return V;
  }
  return static_cast<long long>(std::time(nullptr));
}

bool StageReportIndex(ReportWriter &Reports, const std::vector<PageLink> &Links,
                      const RunSummary &Summary, const HostFigures &Figures,
                      const FiguresOrigin &Origin, const DetailReport &Detail, std::string &Error,
                      const GeoIpDatabase *GeoIp) {
  OverviewOptions Opt;
  Opt.ClientIndexHref = ClientIndexFileName(IndexOptions(), 1);
  Opt.HaveState = Origin.HaveState;
  if (Detail.Parts || Detail.Shards)
    Opt.ListingHref = [&Detail](const ClientFigures &C) { return ListingOf(Detail, C).Href; };
  if (Detail.Parts && Detail.Parts->CapReached())
    Opt.Notes.push_back("The detailed report stopped at its size cap of " + CapText(Detail.Cap) +
                        " (--max-detail-bytes): " + CapOutcome(Detail) + ".");
  else if (Detail.Parts && Detail.Top && Detail.NotLinked)
    Opt.Notes.push_back("The detailed report draws only the " + Grouped(Detail.Top) +
                        " clients with the most hits (--detail-clients).");
  if (!Origin.Note.empty())
    Opt.Notes.push_back(Origin.Note);
  const AgentFigures Agents = CountAgents(Figures.Traffic().Agents());
  Opt.Agents = &Agents;
  const CountryFigures Countries = CountCountries(Figures, GeoIp);
  Opt.Countries = &Countries;
  Opt.Generated = GeneratedAt();
  if (!Reports.StageFile(
          "report.json",
          [&](std::ostream &O) { O << ReportJson(Figures, Agents, Opt.Generated, &Countries); },
          Error))
    return false;
  // With a state, index.html is written whatever its bytes: it marks the report as that of the
  // state saved (NothingToPublish).
  return Reports.StageIndex(
             Links, Summary, [&](std::ostream &O) { WriteOverview(O, Figures, Opt); }, Error,
             Origin.HaveState) &&
         Reports.WaitStaged(Error);
}

bool NothingToPublish(const RunSummary &Summary, const std::vector<StateRecord> &Carried,
                      const InputRecords &Records, const HostFigures &Figures,
                      const std::string &OutDir, const std::string &StatePath) {
  if (Summary.Lines != 0 || Summary.Accesses != 0 || Summary.Skipped != 0)
    return false;
  // The host's records of the new state would be those of the old one, byte for byte (the
  // pages' records too: no access came).
  const StateRecord *Positions = FindHostRecord(Carried, InputPositionsRecordName());
  const StateRecord *Figs = FindHostRecord(Carried, HostFigures::RecordName());
  if (!Positions || !Figs || Figs->Blob != Figures.Save() ||
      Positions->Blob != EncodePositions(MergePositions(Records.Old, Records.ThisRun)))
    return false;
  struct stat Index, State;
  if (::stat((OutDir + "/index.html").c_str(), &Index) != 0 || !S_ISREG(Index.st_mode) ||
      ::stat(StatePath.c_str(), &State) != 0)
    return false;
  const auto Ns = [](const struct timespec &T) {
    return int64_t(T.tv_sec) * 1000000000 + int64_t(T.tv_nsec);
  };
  return Ns(Index.st_mtim) >= Ns(State.st_mtim);
}

std::string DetailCapMessage(const DetailReport &Detail) {
  std::vector<std::string> Lines;
  for (const DetailReport::CappedFile &F : Detail.CappedPages)
    Lines.push_back("breakout: " + F.Name + " stopped at its size cap of " + CapText(F.Cap) +
                    " with " + Grouped(F.Written) +
                    " bytes written: the rows after are left out");
  if (Detail.Parts && Detail.Parts->CapReached())
    // The parts may hold more than the cap (each is a whole document), so what they hold is
    // said beside it.
    Lines.push_back("breakout: the detailed report stopped at its size cap of " +
                    CapText(Detail.Cap) + " (--max-detail-bytes; its parts hold " +
                    Grouped(Detail.Parts->TotalBytes()) + " bytes): " + CapOutcome(Detail) +
                    " (see " + ClientIndexFileName(IndexOptions(), 1) + ")");
  if (Detail.ClientsNotListed)
    Lines.push_back("breakout: " + ClientIndexFileName(IndexOptions(), 1) +
                    " stopped at its size cap of " + CapText(Detail.ClientIndexCap) + " with " +
                    Grouped(Detail.ClientIndexBytes) + " bytes written: " +
                    Clients(Detail.ClientsNotListed) + " not listed");
  std::string Message;
  for (const std::string &L : Lines)
    Message += (Message.empty() ? "" : "\n") + L;
  return Message;
}

} // namespace breakout
