// ShardFolders: the shards' detailed report folders placed into a reduce's report folder, by
// hard links, each new folder put in place whole.
#ifndef BREAKOUT_APP_SHARDFOLDERS_H
#define BREAKOUT_APP_SHARDFOLDERS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace breakout {

/// FolderPlacer - places folders into the report folder \p Dir so that none is ever half old
/// and half new: each is first built beside its place under a hidden name (Stage), then all are
/// put in place (Commit), each by one rename that exchanges it with the old folder of its name
/// where the file system can (so the name never goes missing), else by two; the old folders are
/// removed after. Owns the folders it builds: those not committed are removed when it goes.
/// The cost of a commit does not grow with the old folders (their removal comes after).
class FolderPlacer {
public:
  explicit FolderPlacer(std::string Dir) : Dir(std::move(Dir)) {}
  ~FolderPlacer();
  FolderPlacer(const FolderPlacer &) = delete;
  FolderPlacer &operator=(const FolderPlacer &) = delete;

  /// Builds the copy of folder \p From that is to become Dir/\p Name (one plain name): its
  /// regular files hard-linked (copied where a link cannot be made: another device), its folders
  /// made anew, symbolic links and other kinds left out. Also removes what a placement of
  /// \p Name that did not finish left. False with \p Error naming the file otherwise.
  bool Stage(const std::string &From, const std::string &Name, std::string &Error);
  /// Stages every folder of \p Folders (From, Name) as Stage does, up to \p Threads of them at
  /// once. False with the \p Error of the first of them that failed.
  bool StageAll(const std::vector<std::pair<std::string, std::string>> &Folders,
                unsigned Threads, std::string &Error);
  /// Puts every staged folder in place, in the order staged, then removes the old ones. False
  /// with \p Error when one cannot be put in place (those before it are in place).
  bool Commit(std::string &Error);

  uint64_t Linked = 0; ///< Files hard-linked.
  uint64_t Copied = 0; ///< Files copied.

private:
  struct Placing {
    std::string Temp, Final;
  };
  /// Files linked and copied.
  struct Counts {
    uint64_t Linked = 0, Copied = 0;
  };
  /// Checks \p From and stages Dir/\p Name to be built: where it is built.
  bool Prepare(const std::string &From, const std::string &Name, std::string &Temp,
               std::string &Error);
  static bool CopyTree(const std::string &From, const std::string &To, Counts &N,
                       std::string &Error);
  std::string Dir;
  std::vector<Placing> Staged;
};

} // namespace breakout

#endif
