// Panels: the overview's panels of what the accesses were (status codes, days, hours, referrers,
// agents, methods, protocols, files), each a table and, where a picture says more, a chart.
#ifndef BREAKOUT_APP_PANELS_H
#define BREAKOUT_APP_PANELS_H

#include "pages/Countries.h"
#include "pages/HostFigures.h"
#include "pages/UserAgents.h"

#include <ostream>
#include <string>
#include <vector>

namespace breakout {

/// A bar chart of one figure: a bar per label, in order.
struct BarChartData {
  std::string What;                ///< Its title ("Visitors per day"), plain text.
  std::vector<std::string> Labels; ///< Each bar's label, plain text.
  std::vector<uint64_t> Values;
  bool Bytes = false; ///< The values are bytes: ticks in round KiB, MiB, ...
  /// Every how many bars a label is written along the bottom (0: chosen so that at most 14
  /// are); each bar's label and value are in its title whatever this says.
  size_t LabelEvery = 0;
};

/// An inline SVG of \p D, drawn as the overview's chart of accesses is (1000 units wide, scaling
/// with the page; round ticks up the left: ChartTicks of the counts, or of the bytes in the
/// largest unit that is at least 1 of the highest bar), or "" when there are no bars.
std::string BarChart(const BarChartData &D);

/// The round ticks of a chart of bytes whose highest bar is \p Max: (bytes, label) pairs, the
/// labels in one unit ("0 B", "512 KiB", "1,024 KiB").
std::vector<std::pair<uint64_t, std::string>> ByteTicks(uint64_t Max);

/// The top entries that the panels show, and report.json lists.
constexpr size_t PanelRows = 10;

/// Writes the panels of \p F, with \p Agents (CountAgents of its agents; the agent panels are
/// left out when it is not Known) and \p Countries (CountCountries; that panel is left out when
/// it is null or not Known), to \p O: a section of headed panels, each a table, those of the
/// days and the hours of the day also a chart that the table says in figures.
void WritePanels(std::ostream &O, const HostFigures &F, const AgentFigures &Agents,
                 const CountryFigures *Countries = nullptr);

/// The style of the panels, for the head of index.html.
const char *PanelStyle();

} // namespace breakout

#endif
