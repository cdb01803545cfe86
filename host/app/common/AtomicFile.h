// AtomicFile: the folder steps of replacing a file so that a crash leaves the old one or the new
// one (the temporary file beside it comes from TempName): the folder of a path, and the folder
// synced once the rename is made. Shared by the state writer and the report writer; each says its
// own messages.
#ifndef BREAKOUT_APP_ATOMICFILE_H
#define BREAKOUT_APP_ATOMICFILE_H

#include <string>

namespace breakout {

/// The folder that holds \p Path: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string &Path);

/// Syncs the entries of \p Folder (the renames into it) to the disk. Returns 0 when they reached
/// it or the file system cannot sync a folder (EINVAL, EROFS, ENOTSUP), else errno; \p Opened
/// says whether the failure was in opening the folder rather than in syncing it.
int SyncFolder(const std::string &Folder, bool &Opened);

} // namespace breakout

#endif
