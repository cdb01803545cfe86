// ReportJson: report.json, the overview's figures for programs.
#ifndef BREAKOUT_APP_REPORTJSON_H
#define BREAKOUT_APP_REPORTJSON_H

#include "pages/Countries.h"
#include "pages/HostFigures.h"
#include "pages/UserAgents.h"

#include <string>
#include <string_view>

namespace breakout {

/// The entries of each ranked list of report.json ("urls", "not_found", "referrers", "clients",
/// "browsers", "systems").
constexpr size_t JsonListEntries = 100;

/// report.json of \p F, made at \p Generated (seconds since 1970, UTC):
///   {"generated": "2015-05-20T10:00:00Z", "version": "...",
///    "totals": {"lines","accesses","skipped","bytes","clients","urls"},
///    "status": {"200": n, ...}, "days": [{"date","accesses","bytes","visitors"}],
///    "hours": [24 counts, 00:00 first], "urls": [{"url","hits","bytes"}],
///    "not_found": [{"url","hits"}], "referrers": [{"site","hits"}],
///    "agents": {"browsers": [{"name","hits"}], "systems": [{"name","hits"}], "crawlers": n},
///    "clients": [{"client","hits","bytes"}]}
/// Lists are ranked, most first (ties by text), at most JsonListEntries long; days ascend.
/// "agents" is null when \p Agents is not Known. With \p Countries Known, "countries":
/// [{"country","name","hits","bytes"}] follows "agents": the ISO code and English name of each
/// country ("name" empty when the database gives none), and "-" with an empty name for the
/// clients of no known country, ranked among them, every one (as many as the database has
/// countries, and one); without, there is no "countries" at all.
/// Every text is valid JSON and UTF-8 (a byte that is not UTF-8 is U+FFFD). One line, ending
/// with a newline.
std::string ReportJson(const HostFigures &F, const AgentFigures &Agents, long long Generated,
                       const CountryFigures *Countries = nullptr);

/// \p Text as a JSON string, quotes included.
std::string JsonString(std::string_view Text);

} // namespace breakout

#endif
