// AtomicFile: the steps that replace a file so that a crash leaves the old one or the new one:
// a fresh temporary file beside it, written and synced, renamed over it, the folder synced.
// Shared by the state writer and the report writer; each says its own messages.
#ifndef BREAKOUT_APP_ATOMICFILE_H
#define BREAKOUT_APP_ATOMICFILE_H

#include <string>

namespace breakout {

/// Where a new version of \p Final is written before it is renamed into place, in the same
/// folder: "FINAL.tmp.PID", or with \p Hidden "FOLDER/.NAME.tmp.PID".
std::string TemporaryName(const std::string &Final, bool Hidden);

/// Creates \p Temp afresh for writing (mode 0666 less the umask). A leftover from an earlier
/// process with our pid, or anything planted at the name, is removed first, so that O_EXCL then
/// guarantees a fresh file of our own, and O_NOFOLLOW that nothing is written through a link.
/// Returns the descriptor, or -1 with errno set.
int CreateFresh(const std::string &Temp);

/// The folder that holds \p Path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string &Path);

/// Syncs the entries of \p Folder (the renames into it) to the disk. Returns 0 when they reached
/// it or the file system cannot sync a folder (EINVAL, EROFS, ENOTSUP), else errno; \p Opened
/// says whether the failure was in opening the folder rather than in syncing it.
int SyncFolder(const std::string &Folder, bool &Opened);

} // namespace breakout

#endif
