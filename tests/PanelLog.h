// PanelLog.h - a small log of our own that every panel of the overview has something to count
// in: status codes, referrers of several sites and none, browsers, systems and a crawler, two
// days at three UTC offsets, a line that is no access. Its figures, counted by hand, are in the
// tests that use it.
#ifndef BREAKOUT_TESTS_PANELLOG_H
#define BREAKOUT_TESTS_PANELLOG_H

#include <string>

namespace breakout_test {

#define PANEL_FIREFOX "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:109.0) Gecko/20100101 Firefox/115.0"
#define PANEL_CHROME                                                                              \
  "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "     \
  "Safari/537.36"
#define PANEL_BOT "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)"
#define PANEL_IPHONE                                                                              \
  "Mozilla/5.0 (iPhone; CPU iPhone OS 16_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "    \
  "Gecko) Version/16.5 Mobile/15E148 Safari/604.1"

/// Hand counts: 12 lines, 11 accesses, 2,670 bytes. Status 200 x6, 404 x2, 302, 304, 500.
/// Days as logged: 2015-05-17 3 accesses, 1,500 bytes, 2 visitors; 2015-05-18 8, 1,170, 5.
/// Hours: 00 x1, 05 x2, 10 x2, 12 x3, 13 x2, 23 x1. Sites: www.example.org 3,
/// search.example.com 2, com.example.app 1 (6 accesses with a referrer). Agents: Firefox on
/// Windows 3, Chrome on Linux 2, Mobile Safari on iOS 2, curl 1, none 1; the crawler 2.
/// Methods GET 9, POST 1, HEAD 1; protocols HTTP/1.1 8, HTTP/2.0 2, HTTP/1.0 1. Static files
/// 3 hits of 800 bytes, pages 8 of 1,870.
inline const std::string &PanelLogText() {
  static const std::string Text =
      "10.0.0.1 - - [17/May/2015:10:00:00 +0000] \"GET / HTTP/1.1\" 200 1000 \"-\" \"" PANEL_FIREFOX "\"\n"
      "10.0.0.1 - - [17/May/2015:10:30:00 +0000] \"GET /style.css HTTP/1.1\" 200 500 "
      "\"http://www.example.org/\" \"" PANEL_FIREFOX "\"\n"
      "10.0.0.2 - - [17/May/2015:23:59:59 -0700] \"GET /a.html HTTP/1.0\" 404 0 "
      "\"https://Search.Example.COM:8443/q?x=1\" \"" PANEL_CHROME "\"\n"
      "10.0.0.2 - - [18/May/2015:00:00:01 -0700] \"POST /form HTTP/1.1\" 302 - "
      "\"https://search.example.com/q?y\" \"" PANEL_CHROME "\"\n"
      "this line is no access\n"
      "10.0.0.3 - - [18/May/2015:05:30:00 +0530] \"GET /robots.txt HTTP/1.1\" 200 20 \"\" \"" PANEL_BOT "\"\n"
      "10.0.0.3 - - [18/May/2015:05:31:00 +0530] \"GET /img/logo.PNG HTTP/1.1\" 304 - \"-\" \"" PANEL_BOT "\"\n"
      "10.0.0.1 - - [18/May/2015:12:00:00 +0000] \"HEAD / HTTP/1.1\" 200 0 "
      "\"http://user@www.example.org/page\" \"" PANEL_FIREFOX "\"\n"
      "10.0.0.4 - - [18/May/2015:12:00:00 +0000] \"GET /x.js?v=2 HTTP/2.0\" 500 300 "
      "\"android-app://com.example.app/\" \"" PANEL_IPHONE "\"\n"
      "10.0.0.4 - - [18/May/2015:12:59:59 +0000] \"GET /page HTTP/2.0\" 200 700 "
      "\"http://www.example.org/\" \"" PANEL_IPHONE "\"\n"
      "10.0.0.5 - - [18/May/2015:13:00:00 +0000] \"GET / HTTP/1.1\" 200 100 \"-\" \"curl/7.88.1\"\n"
      "10.0.0.5 - - [18/May/2015:13:00:00 +0000] \"GET /missing HTTP/1.1\" 404 50 \"-\" \"-\"\n";
  return Text;
}

} // namespace breakout_test

#endif
