// The one place where texts from a log enter HTML: escaping, and links to safe targets only.
#ifndef BREAKOUT_HTMLTEXT_H
#define BREAKOUT_HTMLTEXT_H

#include "BString.h"

/// \p Text with "&", "<", ">", "\"" and "'" replaced by "&amp;", "&lt;", "&gt;", "&quot;" and
/// "&#39;"; every other character passes unchanged. Shares the text when nothing needs escaping.
String HTMLEscape(const String &Text);

/// 0 when following \p Target as a link could run code: its scheme, after leading spaces and
/// control characters and ignoring letter case (and tabs and line ends inside it, which browsers
/// drop), is "javascript:", "data:" or "vbscript:". 1 for everything else (relative targets,
/// "http:", "https:", ...).
int IsSafeLinkTarget(const String &Target);

/// "<a href='" + escaped Target + "'>" + escaped Label + "</a>" when the target is safe, else the
/// escaped label alone.
String HTMLLink(const String &Target, const String &Label);

#endif
