// Overview: the figures at the top of index.html: totals, the chart of accesses, the top tables.
#ifndef BREAKOUT_APP_OVERVIEW_H
#define BREAKOUT_APP_OVERVIEW_H

#include "pages/Countries.h"
#include "pages/HostFigures.h"
#include "pages/UserAgents.h"

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace breakout {

/// What the overview links to and says besides the figures.
struct OverviewOptions {
  std::string ClientIndexHref = "clients.html";
  /// The link to a client's listing, relative to the report folder (empty: none); null: none.
  std::function<std::string(const ClientFigures &)> ListingHref;
  /// Plain-text remarks shown first ("The detailed report stopped at its size cap ...").
  std::vector<std::string> Notes;
  bool HaveState = false; ///< Whether a state file is in use (the "All in the state" column).
  /// The browsers, systems and crawlers of the figures; null or not Known: those panels are
  /// left out.
  const AgentFigures *Agents = nullptr;
  /// The accesses by country; null or not Known: that panel is left out.
  const CountryFigures *Countries = nullptr;
  /// When the figures were made (seconds since 1970, UTC), said at the foot with the version;
  /// negative: no foot.
  long long Generated = -1;
};

/// Writes the overview of \p F as HTML to \p O, for the body of index.html (the host's style
/// sheet styles it): the totals of this run and, with a state, of all that it holds; accesses per
/// day as an SVG bar chart; the panels (WritePanels); the top 10 URLs by hits and by 404
/// responses; the top 20 clients with a link to the client index; when and by which version it
/// was made. Every text from the log is escaped. No script.
void WriteOverview(std::ostream &O, const HostFigures &F, const OverviewOptions &Opt);

/// The chart alone: an inline SVG of accesses per day of the log's clock, one bar per day from
/// the first to the last (per hour when all fall within three days; a bar covers several days
/// when there would be more than MaxBars), with the counts of ChartTicks up the left, every bar's
/// date along the bottom when there are at most 14 bars (else every few, for hours at round
/// hours), and each bar's date and count in its title. It scales with the page (its text sizes
/// are the style sheet's). "<p>No accesses.</p>" when there are none.
std::string AccessChart(const HostFigures &F);
/// A bar chart as the host's documents draw it (texts plain, escaped when written).
struct BarPicture {
  std::string What;         ///< Its title, also its label for screen readers.
  double PlotHeight = 300;  ///< The height of the bars' area, in the drawing's 1000-wide units.
  std::vector<std::pair<uint64_t, std::string>> Ticks; ///< Up the left: (value, label), the
                                                       ///< last the top; at least one.
  std::vector<uint64_t> Values;                        ///< Each bar's height (0: no bar).
  std::vector<std::string> Titles;                     ///< Each bar's title.
  std::vector<std::pair<size_t, std::string>> Marks;   ///< Along the bottom: (bar, label).
};
/// The inline SVG of \p P: 1000 units wide, scaling with the page (its text sizes are the style
/// sheet's), the labels at 45 degrees below their bars. At least one bar.
std::string DrawBarChart(const BarPicture &P);

/// The counts marked up the chart's left for a highest bar of \p Max (at least 1): 0 and on in
/// steps of 1, 2 or 5 times a power of ten, the fewest steps of those that reach \p Max in five
/// at most; the last is at least \p Max and is the top of the chart.
std::vector<uint64_t> ChartTicks(uint64_t Max);
constexpr size_t MaxBars = 1000;

/// The date "2015-05-17" of day \p Day counted from 1970-01-01.
std::string DayText(long long Day);

} // namespace breakout

#endif
