// HostHtml: the style sheet, document frame and number and time texts of the host's own documents.
#ifndef BREAKOUT_APP_HOSTHTML_H
#define BREAKOUT_APP_HOSTHTML_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace breakout {

/// Where the host's report files go: writes the file \p Name (relative to the report folder; at
/// most one folder deep, "DetailedBreakout0/part-0001.html") with what \p Write puts on the
/// stream it is given. False with \p Error ("FILE: reason") when the file cannot be written. The
/// report folder's staged writer is one such sink; tests use a map of texts.
using ReportFileSink = std::function<bool(
    const std::string &Name, const std::function<void(std::ostream &)> &Write, std::string &Error)>;

/// The style sheet of the host's documents (index, client index, detailed parts): readable from
/// 390 to 1280 pixels wide and more; long labels wrap, or are cut with the whole text in their
/// title; columns of figures never wrap and stay in view.
const char *HostStyleSheet();

/// "<!DOCTYPE html>" to "<body>\n" for a document titled \p Title (plain text, escaped here),
/// with the host's style sheet and \p ExtraHead (HTML, written as it is) in its head.
std::string HostDocumentHead(std::string_view Title, std::string_view ExtraHead = {});
/// The top of a document's body: a header with \p Heading (plain text) as its h1, \p Name (plain
/// text, the page's own name; empty for none) small beside it, and \p NavHtml (HTML, written as
/// it is: the document's links); then the start of its main part, which HostDocumentTail ends.
std::string HostPageHeader(std::string_view Heading, std::string_view Name,
                           std::string_view NavHtml = {});
/// "</main>\n</body>\n</html>\n".
const char *HostDocumentTail();

/// \p Text escaped by the project's one escaping function (HTMLEscape).
std::string Escaped(std::string_view Text);

/// \p Raw as the fragment of a link: every byte outside A-Z a-z 0-9 - . _ ~ as %XX. A browser
/// decodes it back to \p Raw and finds the anchor whose name is \p Raw.
std::string LinkFragment(std::string_view Raw);

/// \p N with a comma between each group of three digits: "1,234,567".
std::string Grouped(uint64_t N);

/// \p N bytes in the largest of KiB, MiB, GiB (and TiB) that is at least 1, one decimal:
/// "1.5 MiB"; below 1 KiB "N B".
std::string ByteSize(uint64_t N);

/// The instant \p Seconds with UTC offset \p Offset (minutes) at that offset, as the host's
/// documents write times: "2015-05-17 10:05:03 +0000".
std::string IsoTime(long long Seconds, int Offset);

/// The instant \p Seconds with UTC offset \p Offset (minutes) as the log writes it:
/// "17/May/2015:10:05:03 +0000".
std::string LogTime(long long Seconds, int Offset);

} // namespace breakout

#endif
