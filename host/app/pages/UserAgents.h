// UserAgents: browsers, systems and crawlers from user agents, by the shared uap-core regexes.
#ifndef BREAKOUT_APP_USERAGENTS_H
#define BREAKOUT_APP_USERAGENTS_H

#include "pages/TrafficFigures.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace breakout {

/// What one user agent is.
struct AgentClass {
  std::string Browser = "Other"; ///< The family of its user agent parser ("Firefox").
  std::string System = "Other";  ///< The family of its system parser ("Windows").
  bool Crawler = false;          ///< Its device parser calls it a spider.
};

/// UserAgents - classifies user agents by the regular expressions of the uap-core project
/// (regexes.yaml: user agent, system and device parsers, each list tried in order, the first
/// match naming the family). The expressions run on RE2, in time linear in the agent's length
/// whatever the agent holds, so that a hostile agent cannot stall a run. Each distinct agent is
/// classified once and kept. Safe for concurrent use.
class UserAgents {
public:
  UserAgents();
  ~UserAgents();
  UserAgents(const UserAgents &) = delete;
  UserAgents &operator=(const UserAgents &) = delete;

  /// Reads the expressions of \p Path. False with \p Error when the file is absent or cannot be
  /// read as the expressions, or when this program was built without RE2 and libyaml.
  bool Load(const std::string &Path, std::string &Error);
  bool Loaded() const;
  /// The class of \p Agent; Load must have succeeded. Each list's expressions are tried in turn
  /// (about 0.1 ms an agent), or after ExpectMany through a set of them all.
  AgentClass Classify(std::string_view Agent);
  /// Readies the classifier for many agents: builds the sets of expressions (about 60 MB, a
  /// quarter of a second; then a tenth of the time an agent).
  void ExpectMany();

  /// The expressions' file: $BREAKOUT_UA_REGEXES when set, else where Debian's uap-core
  /// package puts it.
  static std::string DefaultPath();
  /// The classifier of DefaultPath(), loaded on first use (about a fifth of a second); null
  /// when it cannot be.
  static UserAgents *Shared();
  /// Starts loading Shared() on a thread of its own, so that a run reads its logs meanwhile;
  /// Shared() then waits for it. Does nothing when there is nothing to load or it is loaded.
  static void LoadAhead();
  /// Whether Shared() has a file to read, and this program the libraries to read it with; cheap.
  static bool Available();

private:
  struct Impl;
  std::unique_ptr<Impl> P;
};

/// Accesses by browser, system and crawler.
struct AgentFigures {
  bool Known = false;            ///< False: no classifier, the panels are left out.
  std::vector<TextHits> Browsers; ///< Of the accesses that are not a crawler's, most first.
  std::vector<TextHits> Systems;  ///< The same, by system.
  uint64_t Crawlers = 0;          ///< Accesses of crawlers.
  uint64_t Unclassified = 0; ///< Accesses of agents past MaxClassified (counted in none above).
};

/// The distinct agents past which CountAgents has the classifier ready for many.
constexpr size_t ManyAgents = 2000;

/// The most distinct agents classified for one report, those with the most accesses first:
/// the rest are counted as unclassified, so a log of endless made-up agents costs a bounded time.
constexpr size_t MaxClassified = 50000;

/// Sums \p Agents by class through \p UA (null: Known is false).
AgentFigures CountAgents(const TextCounter &Agents, UserAgents *UA);
/// CountAgents through Shared(), which is loaded only when there is an agent to classify.
AgentFigures CountAgents(const TextCounter &Agents);

} // namespace breakout

#endif
