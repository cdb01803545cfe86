// ReportFolder: the pages' reports, the images and index.html staged in the report folder and
// published together.
#ifndef BREAKOUT_APP_REPORTFOLDER_H
#define BREAKOUT_APP_REPORTFOLDER_H

#include "common/Config.h"
#include "report/ReportWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace breakout {

class DetailPartWriter;
class GeoIpDatabase;
class HostFigures;
struct InputRecords;
class ShardListings;
struct PageSet;
struct StateRecord;

/// The detailed page's report in parts, and what the client index and the overview say of it.
struct DetailReport {
  DetailReport();
  ~DetailReport();
  DetailReport(DetailReport &&) noexcept;
  DetailReport &operator=(DetailReport &&) noexcept;

  /// The parts, once written; null when no detailed page runs.
  std::unique_ptr<DetailPartWriter> Parts;
  /// The parts' folder, relative to the report folder, once written; empty for none.
  std::string Folder;
  /// A shard's run (--shard K): the client index stages the map of its clients to their
  /// listings too, for the reduce (ListingMap.h).
  bool ListingMap = false;
  /// A reduce's: the listings that the shards' own runs drew, in folders of their own placed in
  /// the report folder (Parts is then null); the client index and the overview link into them.
  /// Null otherwise. Not owned.
  const ShardListings *Shards = nullptr;
  uint64_t Cap = 0;           ///< The cap on the bytes of all parts; 0 for none.
  unsigned Jobs = 0;          ///< -j: the threads that make the client index; 0 for the default.
  unsigned long long Top = 0; ///< --detail-clients: only the busiest Top are drawn; 0 for all.
  size_t NotLinked = 0;       ///< Clients of the client index listed without a link.
  size_t CutShort = 0;        ///< Clients whose listing stops at the cap.
  size_t ClientIndexFiles = 0;

  /// The bytes that the page reports and the client index share (ReportBudgetBytes); 0 for no
  /// cap. Each other page's report may take a quarter of it, the client index keeps a quarter,
  /// and the detailed report (unless --max-detail-bytes says otherwise) has what is left.
  uint64_t Budget = 0;
  uint64_t Used = 0; ///< Bytes of the reports staged so far.
  /// A page report other than the detailed one that stopped at its cap.
  struct CappedFile {
    std::string Name;     ///< Its file, in the report folder.
    uint64_t Cap = 0;     ///< Its cap.
    uint64_t Written = 0; ///< The bytes written of it.
  };
  std::vector<CappedFile> CappedPages;
  uint64_t ClientIndexCap = 0;    ///< The client index's cap; 0 for none.
  uint64_t ClientIndexBytes = 0;  ///< The bytes of its files.
  size_t ClientsNotListed = 0;    ///< Clients that its cap left out.
};

/// The figures that index.html and the client index tell, and what is known of their origin.
struct FiguresOrigin {
  bool HaveState = false; ///< A state file is in use.
  /// A remark on what the figures cover (an old state without them, a damaged record), or empty.
  std::string Note;
};

/// The bytes that the reports of a run share: 16 times the bytes of all log lines that \p F covers
/// plus 64 MiB (0, no cap, past any disk). Figures that do not cover the whole state (a state
/// written without them) cover this run's lines at least, and those are taken.
uint64_t ReportBudgetBytes(const HostFigures &F);

/// The cap on the detailed report's bytes: --max-detail-bytes when given; else three quarters of
/// ReportBudgetBytes(\p F) (the last quarter is the client index's), which StagePageReports lowers
/// by what the page reports staged before the detailed one took. Figures that do not cover the
/// whole state give a cap all the same (see ReportBudgetBytes).
uint64_t DetailCapBytes(const Config &Cfg, const HostFigures &F);

/// The average size of the detailed report's parts, from the bytes of the log lines that
/// \p Figures hold (into \p Opt's SpreadBytes and MinPartBytes): 256 KiB below about 2.5 * 10^5
/// lines, 64 KiB from there to about 10^6 lines, then doubling with the log, at most 512 KiB.
void PartSpread(const HostFigures &Figures, struct DetailPartOptions &Opt);

/// Gives every page of \p Pages its full name (from its settings and \p Cfg's update frequency)
/// and stages, in \p Reports, the tree images and one report file per page, named from the full
/// name made safe. \p Links receives the page files for index.html, in page order.
/// The detailed page's report goes into a folder of that name in parts, within \p Detail's cap
/// and drawing only its Top clients by hits in \p Figures; \p Detail receives the parts.
bool StagePageReports(const Config &Cfg, PageSet &Pages, const HostFigures &Figures,
                      ReportWriter &Reports, DetailReport &Detail, std::vector<PageLink> &Links,
                      std::string &Error);

/// Stages the client index ("clients.html", "clients-2.html", ...) of \p Figures, each client
/// linked to its listing in \p Detail's parts (or its shards'), and adds it to \p Links. With
/// parts and Detail.ListingMap, stages the map of each client to its listing too
/// (ListingMapName, ListingMap.h), the first part's link taken from \p Links.
bool StageClientIndex(const HostFigures &Figures, DetailReport &Detail, ReportWriter &Reports,
                      std::vector<PageLink> &Links, std::string &Error);

/// Stages index.html with \p Links, the overview of \p Figures and \p Summary, then waits until
/// every staged file is written and synced under its temporary name (ReportWriter::WaitStaged);
/// nothing is renamed into place yet (ReportWriter::Publish does it). With \p GeoIp the overview
/// and report.json also give the accesses by country (CountCountries).
bool StageReportIndex(ReportWriter &Reports, const std::vector<PageLink> &Links,
                      const RunSummary &Summary, const HostFigures &Figures,
                      const FiguresOrigin &Origin, const DetailReport &Detail, std::string &Error,
                      const GeoIpDatabase *GeoIp = nullptr);

/// Whether a run that keeps its state in \p StatePath has nothing to publish, so that it may leave
/// both the state and the report folder \p OutDir as they are (and write nothing): it read no
/// line (\p Summary); the host's records of the new state would be those that the state holds
/// (\p Carried): what it found of each input (\p Records) is what the state recorded, and the
/// host's figures (\p Figures) are the state's, byte for byte (figures that did not load whole
/// are written anew); and the report folder is complete for that state: its index.html, which the
/// run that published it put in place last and after the state, is no older than the state file. A
/// run that put the state in place and then failed (or was killed) before its index.html left an
/// older index.html, so the run after it writes the reports, though nothing new came. The report
/// options of a run that has nothing to publish change nothing: they take effect with the next
/// run that reads a line, or when index.html is removed.
bool NothingToPublish(const RunSummary &Summary, const std::vector<StateRecord> &Carried,
                      const InputRecords &Records, const HostFigures &Figures,
                      const std::string &OutDir, const std::string &StatePath);

/// The time the figures are made at: now, or $SOURCE_DATE_EPOCH when it is a number (so that a
/// report can be made again byte for byte).
long long GeneratedAt();

/// The lines for standard error, one for each report that stopped at its cap (the page reports,
/// the detailed one, the client index), or empty.
std::string DetailCapMessage(const DetailReport &Detail);

} // namespace breakout

#endif
