// TempName: names for temporary files that no other process, here or on another machine sharing
// the folder, can pick, and the removal of the ones that killed runs left behind.
#ifndef BREAKOUT_APP_TEMPNAME_H
#define BREAKOUT_APP_TEMPNAME_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace breakout {

class StateLock;

/// 64 random bits: from getrandom(2), else /dev/urandom, else a mix of the clock, the process
/// id and a counter (so two calls in one process never give the same bits).
uint64_t RandomBits();

/// The host-name part of a temporary name: the host name with every byte outside A-Z a-z 0-9
/// and '-' replaced by '_', cut to 32 bytes; "host" when there is none.
std::string TemporaryHostPart();

/// The temporary name of the file \p Name in its own folder:
///
///     .NAME.breakout-tmp.HOST.PID.RANDOM   e.g. .state.bin.breakout-tmp.web1.4242.8f3a09c1d2e4b567
///
/// HOST as TemporaryHostPart gives it, PID in decimal, RANDOM 16 lowercase hex digits of
/// RandomBits. A NAME too long for a file name with all that is cut (the name stays within
/// 255 bytes). The leading dot keeps it out of plain `ls` listings; "breakout-tmp" keeps it
/// apart from the temporary files of other programs that share the folder (a web root often is
/// one), which the clean-up must never take for its own.
std::string TemporaryName(const std::string &Name);

/// Whether \p Entry (a file name, no folder) is a temporary name for \p Name as TemporaryName
/// makes them. The names of earlier versions (".NAME.tmp.PID", "NAME.tmp.PID",
/// ".NAME.tmp.HOST.PID.RANDOM") are not: other programs make names of those shapes too, so
/// nothing proves such a file is ours.
bool IsTemporaryNameOf(std::string_view Entry, std::string_view Name);

/// Whether \p Entry is a temporary name, as TemporaryName makes them, for some file whose name
/// holds only A-Z a-z 0-9 . _ - (every report file and image).
/// Sets \p Name to that file's name when it is not null.
bool IsReportTemporaryName(std::string_view Entry, std::string *Name = nullptr);

/// Creates a new temporary file for \p Name in \p Folder ("" or "." for the working folder):
/// O_EXCL and O_NOFOLLOW, mode 0666 less the umask, and holds an exclusive flock on it for as
/// long as the returned descriptor stays open, which tells RemoveLeftoverTemporaries that its
/// writer is alive. A writer keeps that descriptor (or a dup of it) open until the file is
/// renamed into place or removed. Tries new names on a clash. Returns the descriptor and sets
/// \p TempPath, or returns -1 with \p Error "FOLDER/NAME: cannot create a temporary file: why".
int CreateTemporaryFile(const std::string &Folder, const std::string &Name, std::string &TempPath,
                        std::string &Error);

/// Removes from \p Folder what killed runs of this program left: regular files (never links,
/// folders or anything else, and nothing is followed) whose name IsTemporaryNameOf \p Name, or,
/// when \p Name is empty, IsReportTemporaryName; and of those only the ones whose flock can be
/// taken, so a temporary file that a live writer holds stays. Nothing else in the folder is
/// ever removed. Only while holding the state's lock
/// (\p Held must hold it), so no run of the same state writes there meanwhile. Adds the path of
/// every file removed to \p Removed. A missing folder has nothing to remove. Returns false with
/// \p Error set when the folder cannot be listed or a leftover cannot be removed; the others
/// are removed all the same.
bool RemoveLeftoverTemporaries(const StateLock &Held, const std::string &Folder,
                               const std::string &Name, std::vector<std::string> &Removed,
                               std::string &Error);

} // namespace breakout

#endif
