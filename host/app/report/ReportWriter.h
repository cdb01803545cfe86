// ReportWriter: the report folder: index.html, one HTML document per page and the tree images.
#ifndef BREAKOUT_APP_REPORTWRITER_H
#define BREAKOUT_APP_REPORTWRITER_H

#include "common/RunSummary.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace breakout {

/// \p Text with "&", "<", ">", "\"" and "'" replaced by their character references, for the
/// texts the program itself puts into HTML (input names, titles); the pages escape their own.
std::string HtmlEscape(std::string_view Text);

/// Creates \p Dir and every missing folder above it (mode 0777 less the umask). True when \p Dir
/// is a folder afterwards; otherwise false with \p Error "DIR: reason".
bool MakeDirectories(const std::string &Dir, std::string &Error);

/// Report file names for pages whose full names, made safe as file names, are \p SafeNames, in
/// the same order: each name cut to at most 200 characters, then ".html"; a name that a page
/// before it already took, or that is "index.html", in any letter case (some file systems do
/// not tell case apart), gets "-2", "-3", ... before ".html".
std::vector<std::string> PageFileNames(const std::vector<std::string> &SafeNames);

/// One link of index.html.
struct PageLink {
  std::string FileName; ///< The page file, relative to the report folder.
  std::string Title;    ///< What the page shows, in words (plain text; escaped when written).
  std::string Name;     ///< The page's full name, shown small beside the title; empty: none.
};

/// Writes the report folder so that it never holds half a file: every file is first written
/// to a hidden temporary name in its own folder (TemporaryName, TempName.h), flushed and synced;
/// Publish then renames them all into place, in the order they were staged (the images first,
/// the files a document links before it, index.html last) unless a stop signal came first and
/// OnStop::Discard is given: then nothing is renamed. Only what changed is written: a staged
/// file whose bytes are those of the file in place is compared, not written, and Publish leaves
/// that file as it is (its bytes and its modification time); so what a run costs to publish
/// follows what changed, not the size of the folder. A writer
/// destroyed before Publish, or after a failure, removes the temporary files it made, so a
/// failed run leaves the reports of the last good run as they were. Files are written through
/// two 1 MiB buffers straight to the descriptor (a thread of their own writes one while the
/// other fills), so a page's report may be far larger than memory. A Stage call returns once
/// its file is written; the file's fsync goes on beside the caller's next work, and Publish
/// waits for every one of them before the first rename (a failed fsync is reported there,
/// naming its file).
class ReportWriter {
public:
  explicit ReportWriter(std::string Dir);
  ~ReportWriter();
  ReportWriter(const ReportWriter &) = delete;
  ReportWriter &operator=(const ReportWriter &) = delete;

  /// Creates the report folder (with its parents) and its images folder.
  bool Prepare(std::string &Error);
  /// Stages images/T.gif, L.gif, B.gif, E.gif and clear.gif.
  bool StageImages(std::string &Error);
  /// Stages the page file \p FileName: a complete HTML document headed \p Title (the page's own
  /// name \p Name small beside it, when given), with a link back to index.html, around what
  /// \p Body writes to the stream it is given (written unchanged).
  bool StagePage(const std::string &FileName, const std::string &Title,
                 const std::function<void(std::ostream &)> &Body, std::string &Error,
                 const std::string &Name = std::string());
  /// Stages the file \p RelPath of the report folder ("NAME" or "FOLDER/NAME", one folder deep
  /// at most, the folder made when missing) with what \p Write puts on the stream it is given.
  bool StageFile(const std::string &RelPath, const std::function<void(std::ostream &)> &Write,
                 std::string &Error);
  /// Stages \p RelPath as StageFile does, but only makes the file's bytes here, in memory (so
  /// for files of a few MiB: the detailed report's parts), and leaves writing and syncing them
  /// to threads of the writer's own, a few files at once, the large ones with direct I/O where
  /// the file system takes it (past the page cache; BREAKOUT_BUFFERED_WRITES=1 in the
  /// environment writes them through it, to compare); the caller waits only when a few files
  /// are queued already. A write that fails there is reported by the next Stage call or by
  /// Publish, naming its file. These files are synced together, by one syncfs(2) of their
  /// folder's file system when WaitStaged (or Publish) comes, each with fsync where that fails.
  bool StageInBackground(const std::string &RelPath,
                         const std::function<void(std::ostream &)> &Write, std::string &Error);
  /// The same for a file given as three pieces, \p Before, \p Body and \p After: \p Body's memory
  /// is taken (it is given memory of a file written before, emptied, to go on in).
  bool StageInBackground(const std::string &RelPath, std::string Before, std::string &Body,
                         std::string After, std::string &Error);
  /// No more files are staged in the background: the memory kept for them goes back as soon as
  /// the files queued are written (a file staged in the background later still works, in fresh
  /// memory).
  void ReleaseBackgroundMemory();
  /// Stages index.html: links to \p Pages, what \p Overview writes (null: nothing) and the
  /// summary of the run. With \p Always it is written even when its bytes stay: a run that saves
  /// a state marks its report complete for that state by an index.html newer than the state
  /// (NothingToPublish, ReportFolder.h).
  bool StageIndex(const std::vector<PageLink> &Pages, const RunSummary &Run,
                  const std::function<void(std::ostream &)> &Overview, std::string &Error,
                  bool Always = false);
  /// Once the staged files are in place, Publish removes every file of \p Folder (relative to
  /// the report folder; "" for the folder itself) whose name \p Ours tells is one the writer
  /// makes and that this run did not stage: the parts and client index files of an earlier,
  /// larger report, or a report of an earlier layout. Nothing else is touched.
  void RemoveStale(const std::string &Folder, std::function<bool(const std::string &)> Ours);
  /// Waits until every staged file is written and synced under its temporary name. False, with
  /// \p Error naming the first file that failed, when one did; everything staged is then
  /// discarded. Publish does it first too.
  bool WaitStaged(std::string &Error);
  /// What Publish does when a stop signal has come: discard the staged files (the old reports
  /// stay), or go on (the state was put in place already, and the reports follow it).
  enum class OnStop { Discard, Finish };
  /// Renames every staged file into place, syncs the folders, then removes the stale files.
  bool Publish(std::string &Error, OnStop Stop = OnStop::Discard);

  const std::string &Directory() const { return Dir; }

  /// A whole document as StagePage writes it, for a page body \p Body (for tests and tools).
  static std::string PageDocument(const std::string &Title, const std::string &Body,
                                  const std::string &Name = std::string());

private:
  /// The fsync and close of one written file, on a thread of its own.
  struct PendingSync;
  struct Staged {
    std::string Temp;                  ///< Where it was written.
    std::string Final;                 ///< Where Publish puts it.
    std::shared_ptr<PendingSync> Sync; ///< Its fsync; waited for before any rename.
    int Fd = -1; ///< Open until the rename: its flock says that the file is not a leftover.
    void Close();
  };
  /// Writes one file to its temporary name through the buffered stream, unless the file in place
  /// holds the same bytes (and \p Always is false).
  bool Stage(const std::string &Folder, const std::string &Name,
             const std::function<void(std::ostream &)> &Write, std::string &Error,
             bool Always = false);
  /// Waits for every pending fsync; the first failure in staging order, or null.
  const Staged *WaitForSyncs();
  /// Syncs the files written in the background and not synced yet; the first that failed, or
  /// null.
  const Staged *SyncWritten();
  /// Splits \p RelPath into its folder (made when missing) and name.
  bool FolderOf(const std::string &RelPath, std::string &Folder, std::string &Name,
                std::string &Error);
  /// Waits for the oldest pending syncs until only a few are left; false with \p Error (and
  /// everything discarded) when a file written in the background failed.
  bool KeepFewPending(std::string &Error);
  /// The thread that writes the files staged in the background.
  struct Background;
  void Discard();
  /// What \p F failed with: "FILE: reason".
  static std::string FailureText(const Staged &F);

  std::string Dir;
  std::vector<Staged> Files;
  std::set<std::string> Kept;          ///< Files staged whose bytes the file in place held already.
  std::vector<std::string> SubFolders; ///< Made or used by StageFile, synced by Publish.
  struct Stale {
    std::string Folder;
    std::function<bool(const std::string &)> Ours;
  };
  std::vector<Stale> StaleFiles;
  size_t Joined = 0; ///< Files before this one have had their fsync waited for.
  std::unique_ptr<Background> Bg; ///< Started by the first StageInBackground.
};

} // namespace breakout

#endif
