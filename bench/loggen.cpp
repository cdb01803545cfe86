// loggen: writes a synthetic Combined Log Format access log that is byte-for-byte the same for the same arguments.
//
// Usage: loggen [--lines N] [--seed S] [--hosts H] [--day YYYY-MM-DD] [--out FILE]
//
// Every choice comes from one integer generator (splitmix64) and integer
// arithmetic only, so the output depends on the arguments and nothing else: not
// on the standard library, the compiler, the word size or the machine.
//
// What the log holds:
//   - H client hosts, mostly IPv4 texts clustered in a few hundred /16 blocks,
//     some host names (crawlers, dial-up and cable lines); host popularity is
//     Zipf-like, so a few hosts make a large share of the requests;
//   - one site of about 18,000 paths: directories 1 to 6 levels deep, their
//     "/"-terminated index URLs, "/" itself and files ending in .html, .png,
//     .gif, .css or .js; popularity is Zipf-like and favours shallow paths;
//     a few query strings ("?page=3", "/search.html?q=..."), a few proxy-style
//     "http://www.example.org/..." targets and a pool of missing paths;
//   - bursts: a page is often followed by more requests from the same client
//     for files of the same directory, with the page as referrer;
//   - referrers: "-", same-site pages, or long search-result URLs drawn from a
//     pool of a few thousand; user agents from a pool of about thirty;
//   - times from 17/May/2015:00:00:00 +0000 on, a few accesses per second,
//     a small share written in -0700 local time (the instants never go back).
//     With --day the same pattern of accesses and pauses is squeezed or
//     stretched into 07:00:00 to 23:59:59 +0000 of that date, so that every
//     line, the -0700 ones too, reads as that date. The site and the hosts
//     depend on --seed alone and the requests on --seed and --day: logs made
//     for consecutive days are one site's traffic, day after day.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// splitmix64: a small, well-mixed 64-bit generator whose sequence is fixed by
// its seed alone. Every draw is constant time.
class Rng {
public:
  explicit Rng(uint64_t Seed) : State(Seed) {}

  uint64_t next() {
    uint64_t Z = (State += 0x9E3779B97F4A7C15ULL);
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
    return Z ^ (Z >> 31);
  }

  /// A value in [0, N); N must be positive. The modulo bias is below 2^-40
  /// for every N this program uses.
  uint64_t below(uint64_t N) { return next() % N; }

  /// A value in [Lo, Hi], both included.
  uint64_t range(uint64_t Lo, uint64_t Hi) { return Lo + below(Hi - Lo + 1); }

  /// True with probability PerMille / 1000.
  bool chance(unsigned PerMille) { return below(1000) < PerMille; }

private:
  uint64_t State;
};

/// Draws ranks 0..N-1 with weight proportional to 1 / (rank + Offset)
/// (a Zipf-Mandelbrot law with exponent 1), in integers only. Building costs
/// O(N); a draw is a binary search, O(log N).
class ZipfTable {
public:
  ZipfTable(size_t N, uint64_t Offset) : Cumulative(N) {
    uint64_t Sum = 0;
    for (size_t K = 0; K < N; ++K) {
      Sum += (uint64_t(1) << 40) / (K + Offset);
      Cumulative[K] = Sum;
    }
  }

  size_t draw(Rng &R) const {
    uint64_t X = R.below(Cumulative.back());
    return size_t(std::upper_bound(Cumulative.begin(), Cumulative.end(), X) - Cumulative.begin());
  }

private:
  std::vector<uint64_t> Cumulative;
};

const char *const Words[] = {
    "about",    "access",   "account",  "admin",   "alpha",   "analysis", "api",      "archive",  "article", "audio",
    "backup",   "banner",   "basic",    "beta",    "blog",    "board",    "book",     "build",    "button",  "cache",
    "calendar", "camera",   "cart",     "chapter", "chart",   "class",    "client",   "cloud",    "cluster", "code",
    "color",    "column",   "comment",  "common",  "config",  "contact",  "content",  "course",   "daily",   "data",
    "debug",    "default",  "demo",     "design",  "detail",  "device",   "diagram",  "docs",     "draft",   "editor",
    "event",    "example",  "export",   "feature", "feed",    "field",    "figure",   "filter",   "final",   "folder",
    "font",     "footer",   "form",     "forum",   "frame",   "gallery",  "garden",   "guide",    "header",  "help",
    "history",  "home",     "icon",     "image",   "import",  "index",    "info",     "input",    "install", "intro",
    "issue",    "item",     "journal",  "kernel",  "label",   "layout",   "lesson",   "library",  "link",    "list",
    "local",    "logo",     "lookup",   "main",    "manual",  "map",      "media",    "member",   "menu",    "message",
    "meta",     "mobile",   "model",    "module",  "monitor", "network",  "news",     "note",     "notes",   "office",
    "online",   "output",   "overview", "package", "page",    "panel",    "paper",    "parser",   "photo",   "picture",
    "plugin",   "poster",   "preview",  "print",   "profile", "project",  "public",   "query",    "quick",   "recipe",
    "record",   "release",  "report",   "review",  "river",   "router",   "sample",   "schedule", "schema",  "screen",
    "script",   "search",   "server",   "service", "session", "setup",    "share",    "shell",    "sidebar", "sketch",
    "slide",    "slides",   "source",   "sprite",  "stack",   "start",    "static",   "status",   "storage", "story",
    "style",    "summary",  "support",  "system",  "table",   "talk",     "task",     "template", "theme",   "thumb",
    "ticket",   "timeline", "tool",     "tools",   "topic",   "travel",   "tutorial", "update",   "upload",  "user",
    "video",    "view",     "viewer",   "weather", "widget",  "window",   "workshop", "writer",   "yearly",  "zoom",
    "pipeline", "logging",
};
constexpr size_t NumWords = sizeof(Words) / sizeof(Words[0]);

// Browsers first, then tools, then crawlers: the host pool indexes these ranges.
const char *const Agents[] = {
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/42.0.2311.135 Safari/537.36",
    "Mozilla/5.0 (Windows NT 6.3; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/42.0.2311.152 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_10_3) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/42.0.2311.135 "
    "Safari/537.36",
    "Mozilla/5.0 (Windows NT 6.1; WOW64; rv:37.0) Gecko/20100101 Firefox/37.0",
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/41.0.2272.118 Safari/537.36",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_10_3) AppleWebKit/600.5.17 (KHTML, like Gecko) Version/8.0.5 "
    "Safari/600.5.17",
    "Mozilla/5.0 (Windows NT 6.3; WOW64; rv:38.0) Gecko/20100101 Firefox/38.0",
    "Mozilla/5.0 (Windows NT 6.1; WOW64; Trident/7.0; rv:11.0) like Gecko",
    "Mozilla/5.0 (X11; Ubuntu; Linux x86_64; rv:37.0) Gecko/20100101 Firefox/37.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 8_3 like Mac OS X) AppleWebKit/600.1.4 (KHTML, like Gecko) Version/8.0 "
    "Mobile/12F70 Safari/600.1.4",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10.10; rv:37.0) Gecko/20100101 Firefox/37.0",
    "Mozilla/5.0 (Linux; Android 5.0.1; Phone Build/LRX22C) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/42.0.2311.111 Mobile Safari/537.36",
    "Mozilla/5.0 (iPad; CPU OS 8_3 like Mac OS X) AppleWebKit/600.1.4 (KHTML, like Gecko) Version/8.0 Mobile/12F69 "
    "Safari/600.1.4",
    "Mozilla/5.0 (compatible; MSIE 10.0; Windows NT 6.1; WOW64; Trident/6.0)",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_9_5) AppleWebKit/600.5.17 (KHTML, like Gecko) Version/7.1.5 "
    "Safari/537.85.14",
    "Mozilla/5.0 (X11; Fedora; Linux x86_64; rv:37.0) Gecko/20100101 Firefox/37.0",
    "Mozilla/5.0 (Windows NT 6.2; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/41.0.2272.101 Safari/537.36",
    "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; Trident/4.0; .NET CLR 2.0.50727)",
    "Mozilla/5.0 (X11; CrOS x86_64 6812.88.0) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/42.0.2311.153 "
    "Safari/537.36",
    "Opera/9.80 (Windows NT 6.1; WOW64) Presto/2.12.388 Version/12.17",
    "Mozilla/5.0 (Windows NT 5.1; rv:31.0) Gecko/20100101 Firefox/31.0",
    "Mozilla/5.0 (Linux; Android 4.4.2; Tablet Build/KOT49H) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/40.0.2214.109 Safari/537.36",
    // Tools.
    "curl/7.38.0",
    "Wget/1.16 (linux-gnu)",
    "Python-urllib/2.7",
    "Java/1.7.0_79",
    // Crawlers.
    "Mozilla/5.0 (compatible; SearchBot/2.1; +http://www.search.example/bot.html)",
    "Mozilla/5.0 (compatible; CrawlerX/1.0; +http://crawler.example.net/info)",
    "Mozilla/5.0 (compatible; IndexSpider/3.2; +http://spider.example.com/help)",
    "Mozilla/5.0 (compatible; FeedFetcher/1.4; +http://feeds.example.net/about)",
};
constexpr unsigned NumBrowsers = 22;
constexpr unsigned NumTools = 4;
constexpr unsigned FirstCrawler = NumBrowsers + NumTools;
constexpr unsigned NumAgents = sizeof(Agents) / sizeof(Agents[0]);
static_assert(NumAgents == FirstCrawler + 4, "the agent ranges must match the table");

const char SiteOrigin[] = "http://www.example.org";

enum class Kind : uint8_t { Dir, Page, Image, Style, Script };

/// One path of the site, with its fixed response: the same path always has the
/// same size and is always present or always missing.
struct Url {
  std::string Path;
  uint32_t DirIndex; ///< The directory that holds it (a directory's own index is itself).
  uint32_t Size;
  Kind K;
  uint8_t Depth; ///< Directories above it: "/" and "/a.html" are 0, "/a/" and "/a/b.png" are 1.
  bool Missing;  ///< Always answered with 404 (a stale link).
};

struct Directory {
  uint32_t UrlIndex; ///< Its own "/"-terminated URL.
  uint32_t Parent;   ///< The directory above it; "/" is its own parent.
  uint8_t Depth;
  uint8_t Flavour;             ///< 0 mixed, 1 images, 2 style sheets, 3 scripts.
  std::vector<uint32_t> Files; ///< URL indices of the files directly inside it.
};

/// The site: its paths in popularity order (rank 0 is the most requested),
/// its directories, and the pages that take query strings.
struct Site {
  std::vector<Url> Urls;
  std::vector<Directory> Dirs;
  std::vector<std::string> MissingPaths; ///< Paths that were never there (typos, old links).
  std::vector<std::string> SearchTerms;  ///< "word+word" texts for "/search.html?q=".
};

/// What a directory mostly holds, from its name; unknown names inherit the parent's.
uint8_t flavourOf(const std::string &Name, uint8_t Parent) {
  static const char *const Images[] = {"images", "image", "icon", "photo", "picture", "thumb", "sprite", "gallery"};
  for (const char *I : Images)
    if (Name == I)
      return 1;
  if (Name == "css" || Name == "style" || Name == "theme")
    return 2;
  if (Name == "js" || Name == "script")
    return 3;
  return Parent;
}

/// A file extension for a file in a directory of the given flavour, with the
/// kind of content it names.
Kind pickExtension(Rng &R, uint8_t Flavour, const char *&Ext) {
  unsigned X = unsigned(R.below(100));
  switch (Flavour) {
  case 1:
    Ext = X < 60 ? ".png" : ".gif";
    return Kind::Image;
  case 2:
    if (X < 85) {
      Ext = ".css";
      return Kind::Style;
    }
    Ext = ".png";
    return Kind::Image;
  case 3:
    Ext = ".js";
    return Kind::Script;
  default:
    if (X < 55) {
      Ext = ".html";
      return Kind::Page;
    }
    if (X < 73) {
      Ext = ".png";
      return Kind::Image;
    }
    if (X < 83) {
      Ext = ".gif";
      return Kind::Image;
    }
    if (X < 92) {
      Ext = ".js";
      return Kind::Script;
    }
    Ext = ".css";
    return Kind::Style;
  }
}

/// A response size in bytes, heavy-tailed: Lo times a power of two up to
/// about Hi, plus a uniform share of that step.
uint32_t pickSize(Rng &R, Kind K) {
  uint64_t Lo = 1500, Steps = 5; // pages and directory indexes: 1.5 kB .. 96 kB
  switch (K) {
  case Kind::Image:
    Lo = 300, Steps = 10; // 300 B .. 600 kB
    break;
  case Kind::Style:
    Lo = 800, Steps = 5;
    break;
  case Kind::Script:
    Lo = 1000, Steps = 7;
    break;
  default:
    break;
  }
  uint64_t Base = Lo << R.below(Steps + 1);
  return uint32_t(Base + R.below(Base));
}

/// A name made of one or two words, sometimes with a number, never empty.
std::string pickName(Rng &R) {
  std::string Name = Words[R.below(NumWords)];
  unsigned X = unsigned(R.below(10));
  if (X < 3) {
    Name += R.chance(500) ? '-' : '_';
    Name += Words[R.below(NumWords)];
  } else if (X < 5) {
    Name += '-';
    Name += std::to_string(R.range(1, 40));
  }
  return Name;
}

/// A directory name; a year never sits directly inside another year.
std::string pickDirName(Rng &R, unsigned Depth, const std::string &ParentPath) {
  bool ParentIsYear = ParentPath.size() >= 6 && ParentPath[ParentPath.size() - 6] == '/' &&
                      ParentPath.compare(ParentPath.size() - 5, 2, "20") == 0;
  if (Depth >= 2 && !ParentIsYear && R.chance(150))
    return std::to_string(R.range(2009, 2015));
  if (Depth >= 3 && R.chance(80))
    return "v" + std::to_string(R.range(1, 4));
  return pickName(R);
}

const char *const TopDirs[] = {"images", "css",           "js",   "blog",    "docs",      "projects", "articles",
                               "files",  "presentations", "news", "gallery", "tutorials", "papers",   "talks"};

Site buildSite(Rng &R) {
  constexpr size_t TargetPaths = 18000;
  constexpr unsigned MaxDepth = 6;
  // Subdirectories of a directory at depth D: uniform in [0, Fanout[D]].
  constexpr unsigned Fanout[MaxDepth + 1] = {0, 6, 4, 3, 3, 2, 0};

  Site S;
  std::unordered_set<std::string> Taken;
  auto addUrl = [&](std::string Path, uint32_t Dir, Kind K, uint8_t Depth) {
    Taken.insert(Path);
    S.Urls.push_back(Url{std::move(Path), Dir, pickSize(R, K), K, Depth, false});
    return uint32_t(S.Urls.size() - 1);
  };
  auto addDir = [&](std::string Path, uint32_t Parent, uint8_t Depth, uint8_t Flavour) {
    uint32_t Index = uint32_t(S.Dirs.size());
    S.Dirs.push_back(Directory{0, Parent, Depth, Flavour, {}});
    S.Dirs.back().UrlIndex = addUrl(std::move(Path), Index, Kind::Dir, Depth);
    return Index;
  };

  addDir("/", 0, 0, 0);
  for (const char *Name : TopDirs)
    addDir(std::string("/") + Name + "/", 0, 1, flavourOf(Name, 0));
  // Grow the tree breadth first; Dirs grows while we walk it.
  for (size_t D = 1; D < S.Dirs.size(); ++D) {
    unsigned Depth = S.Dirs[D].Depth;
    if (Depth >= MaxDepth)
      continue;
    const std::string Parent = S.Urls[S.Dirs[D].UrlIndex].Path; // a copy: addDir grows Urls
    uint64_t Children = R.below(Fanout[Depth] + 1);
    for (uint64_t C = 0; C < Children; ++C) {
      std::string Name = pickDirName(R, Depth + 1, Parent);
      std::string Path = Parent + Name + "/";
      if (Taken.count(Path))
        continue;
      addDir(std::move(Path), uint32_t(D), uint8_t(Depth + 1), flavourOf(Name, S.Dirs[D].Flavour));
    }
  }

  auto addFile = [&](uint32_t Dir, const std::string &Stem, const char *Ext, Kind K) {
    std::string Path = S.Urls[S.Dirs[Dir].UrlIndex].Path + Stem + Ext;
    if (Taken.count(Path))
      return;
    uint32_t U = addUrl(std::move(Path), Dir, K, S.Dirs[Dir].Depth);
    S.Dirs[Dir].Files.push_back(U);
  };
  addFile(0, "search", ".html", Kind::Page);
  // Every tenth directory of mixed content has an explicit index page.
  for (uint32_t D = 0; D < S.Dirs.size(); ++D)
    if (S.Dirs[D].Flavour == 0 && R.chance(100))
      addFile(D, "index", ".html", Kind::Page);
  // Files gather in the upper levels: a random directory, then up one level at a time with odds 2 in 5.
  while (S.Urls.size() < TargetPaths) {
    uint32_t D = uint32_t(R.below(S.Dirs.size()));
    while (D != 0 && R.chance(400))
      D = S.Dirs[D].Parent;
    const char *Ext = nullptr;
    Kind K = pickExtension(R, S.Dirs[D].Flavour, Ext);
    addFile(D, pickName(R), Ext, K);
  }

  // Popularity order: shallow paths tend to come first, with much overlap
  // between depths; "/" is always the most requested.
  std::vector<std::pair<uint64_t, uint32_t>> Order;
  Order.reserve(S.Urls.size());
  for (uint32_t U = 0; U < S.Urls.size(); ++U) {
    uint64_t Key = U == 0 ? 0 : 1 + uint64_t(S.Urls[U].Depth) * 250000 + R.below(1000000);
    Order.emplace_back(Key, U);
  }
  std::sort(Order.begin(), Order.end());
  std::vector<uint32_t> NewIndex(S.Urls.size());
  std::vector<Url> Sorted;
  Sorted.reserve(S.Urls.size());
  for (const auto &KeyAndUrl : Order) {
    NewIndex[KeyAndUrl.second] = uint32_t(Sorted.size());
    Sorted.push_back(std::move(S.Urls[KeyAndUrl.second]));
  }
  S.Urls = std::move(Sorted);
  for (Directory &Dir : S.Dirs) {
    Dir.UrlIndex = NewIndex[Dir.UrlIndex];
    for (uint32_t &F : Dir.Files)
      F = NewIndex[F];
  }
  // A few files below the top ranks are gone but still linked to.
  for (size_t U = 50; U < S.Urls.size(); ++U)
    if (S.Urls[U].K != Kind::Dir && R.chance(30))
      S.Urls[U].Missing = true;

  while (S.MissingPaths.size() < 300) {
    const Directory &Dir = S.Dirs[R.below(S.Dirs.size())];
    const char *Ext = nullptr;
    pickExtension(R, Dir.Flavour, Ext);
    std::string Path = S.Urls[Dir.UrlIndex].Path + pickName(R);
    if (R.chance(500))
      Path += "-old";
    Path += Ext;
    if (Taken.insert(Path).second)
      S.MissingPaths.push_back(std::move(Path));
  }
  for (unsigned T = 0; T < 400; ++T) {
    std::string Term = Words[R.below(NumWords)];
    for (uint64_t More = R.below(3); More > 0; --More)
      Term += std::string("+") + Words[R.below(NumWords)];
    S.SearchTerms.push_back(std::move(Term));
  }
  return S;
}

/// A search-result URL of 100 to 200 characters with no space or quote.
std::string makeSearchReferrer(Rng &R) {
  static const char *const Engines[] = {"http://www.search.example/search?q=", "http://search.example.net/results?p=",
                                        "http://www.find.example.com/web?query="};
  static const char *const Params[] = {"&hl=en",
                                       "&ie=UTF-8",
                                       "&oe=UTF-8",
                                       "&source=hp",
                                       "&client=desktop",
                                       "&sa=N",
                                       "&start=10",
                                       "&num=20",
                                       "&safe=off",
                                       "&lr=lang_en",
                                       "&tbm=isch",
                                       "&aqs=chrome..69i57",
                                       "&sourceid=navclient",
                                       "&rls=en-us",
                                       "&fr=home"};
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  const size_t Target = size_t(R.range(100, 200));
  std::string Text = Engines[R.below(3)];
  for (uint64_t W = R.range(1, 4); W > 0; --W) {
    if (Text.back() != '=')
      Text += '+';
    Text += Words[R.below(NumWords)];
  }
  for (unsigned Tries = 0; Tries < 8; ++Tries) {
    const char *P = Params[R.below(sizeof(Params) / sizeof(Params[0]))];
    if (Text.size() + std::strlen(P) + 8 > Target)
      break;
    if (Text.find(P) == std::string::npos)
      Text += P;
  }
  if (Text.size() + 5 <= Target) {
    Text += "&ei=";
    while (Text.size() < Target)
      Text += Alphabet[R.below(64)];
  }
  return Text;
}

/// The clock of the accesses: a few a second, now and then a pause of up to
/// two minutes. It draws from the generator it is given.
class Clock {
public:
  Clock(Rng &R, int64_t Start) : R(&R), Time(Start) {}

  /// Moves on to the next line's time.
  void tick() {
    if (R->chance(300))
      Time += 1;
    if (R->chance(1))
      Time += int64_t(R->range(5, 120));
  }
  int64_t now() const { return Time; }

private:
  Rng *R;
  int64_t Time;
};

/// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (Y >= 1).
int64_t daysFromCivil(int64_t Y, unsigned M, unsigned D) {
  Y -= M <= 2;
  const int64_t Era = Y / 400;
  const int64_t Yoe = Y - Era * 400;
  const int64_t Doy = (153 * (M > 2 ? M - 3 : M + 9) + 2) / 5 + D - 1;
  const int64_t Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + Doe - 719468;
}

/// Reads "YYYY-MM-DD" (years 1970 to 9999) as days from 1970-01-01.
bool parseDay(const char *Text, int64_t &Days) {
  unsigned Y = 0, M = 0, D = 0;
  int Used = 0;
  if (std::strlen(Text) != 10 || Text[4] != '-' || Text[7] != '-')
    return false;
  for (int I : {0, 1, 2, 3, 5, 6, 8, 9})
    if (Text[I] < '0' || Text[I] > '9')
      return false;
  if (std::sscanf(Text, "%4u-%2u-%2u%n", &Y, &M, &D, &Used) != 3 || Used != 10)
    return false;
  static const unsigned Lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool Leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  if (Y < 1970 || M < 1 || M > 12 || D < 1 || D > Lengths[M - 1] + (M == 2 && Leap))
    return false;
  Days = daysFromCivil(Y, M, D);
  return true;
}

struct Host {
  std::string Text;
  uint8_t Agent;      ///< Its usual user agent.
  uint8_t OtherAgent; ///< A second browser behind the same address.
  bool Crawler;
};

std::vector<Host> buildHosts(Rng &R, size_t Count) {
  // Clients cluster in address blocks, as they do behind providers.
  std::vector<uint32_t> Blocks;
  while (Blocks.size() < 300) {
    uint32_t A = uint32_t(R.range(1, 223)), B = uint32_t(R.below(256));
    if (A == 10 || A == 127 || (A == 172 && B >= 16 && B < 32) || (A == 192 && B == 168) || (A == 169 && B == 254))
      continue;
    Blocks.push_back(A << 8 | B);
  }
  ZipfTable BrowserPick(NumBrowsers, 3);
  std::unordered_set<std::string> Taken;
  std::vector<Host> Hosts;
  Hosts.reserve(Count);
  while (Hosts.size() < Count) {
    uint32_t Block = Blocks[R.below(Blocks.size())];
    unsigned A = Block >> 8, B = Block & 255, C = unsigned(R.below(256)), D = unsigned(R.range(1, 254));
    char Dotted[24], Dashed[24];
    std::snprintf(Dotted, sizeof Dotted, "%u.%u.%u.%u", A, B, C, D);
    std::snprintf(Dashed, sizeof Dashed, "%u-%u-%u-%u", A, B, C, D);
    // Rank 1 is always a crawler and rank 3 a named line, so that even a
    // handful of hosts shows both.
    size_t Rank = Hosts.size();
    unsigned X = Rank == 1 ? 0 : Rank == 3 ? 50 : unsigned(R.below(1000));
    Host H;
    H.Crawler = X < 50;
    H.OtherAgent = uint8_t(BrowserPick.draw(R));
    if (X < 30) {
      H.Text = std::string("crawl-") + Dashed + ".search.example";
      H.Agent = FirstCrawler;
    } else if (X < 50) {
      H.Text = Dotted;
      H.Agent = uint8_t(FirstCrawler + 1 + R.below(NumAgents - FirstCrawler - 1));
    } else if (X < 80) {
      static const char *const Lines[] = {".dsl.provider.example", ".cable.example.net", ".dyn.isp.example.com",
                                          ".static.hosting.example"};
      // One draw per statement: the order of operands of + is unspecified.
      const char *Prefix = R.chance(500) ? "cpe-" : "host-";
      H.Text = std::string(Prefix) + Dashed + Lines[R.below(4)];
      H.Agent = uint8_t(BrowserPick.draw(R));
    } else {
      H.Text = Dotted;
      H.Agent = X < 100 ? uint8_t(NumBrowsers + R.below(NumTools)) : uint8_t(BrowserPick.draw(R));
    }
    if (Taken.insert(H.Text).second)
      Hosts.push_back(std::move(H));
  }
  return Hosts;
}

/// Buffers output and writes it with large fwrite calls; owns nothing but its
/// buffer (the FILE belongs to the caller). Remembers the first write error.
class Output {
public:
  explicit Output(std::FILE *F) : File(F), Buffer(1 << 20) {}

  void put(const char *Text, size_t N) {
    if (Used + N > Buffer.size())
      flush();
    if (N > Buffer.size()) {
      write(Text, N);
      return;
    }
    std::memcpy(Buffer.data() + Used, Text, N);
    Used += N;
  }
  void put(const std::string &Text) { put(Text.data(), Text.size()); }
  void put(const char *Text) { put(Text, std::strlen(Text)); }
  void put(char C) {
    if (Used == Buffer.size())
      flush();
    Buffer[Used++] = C;
  }
  void putNumber(uint64_t V) {
    char Digits[24];
    size_t N = 0;
    do {
      Digits[sizeof Digits - 1 - N++] = char('0' + V % 10);
      V /= 10;
    } while (V);
    put(Digits + sizeof Digits - N, N);
  }

  void flush() {
    write(Buffer.data(), Used);
    Used = 0;
  }
  bool failed() const { return Failed; }

private:
  void write(const char *Text, size_t N) {
    if (N && !Failed && std::fwrite(Text, 1, N, File) != N)
      Failed = true;
  }

  std::FILE *File;
  std::vector<char> Buffer;
  size_t Used = 0;
  bool Failed = false;
};

/// Formats "dd/Mon/yyyy:HH:MM:SS +zzzz" for a Unix time and an offset in
/// minutes; remembers the last result, since consecutive lines mostly share it.
class DateText {
public:
  const std::string &format(int64_t Time, int OffsetMinutes) {
    if (Time == LastTime && OffsetMinutes == LastOffset)
      return Text;
    LastTime = Time;
    LastOffset = OffsetMinutes;
    static const char *const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t Local = Time + int64_t(OffsetMinutes) * 60;
    int64_t Days = Local / 86400, Secs = Local % 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian); times here are never negative.
    int64_t Z = Days + 719468, Era = Z / 146097, Doe = Z - Era * 146097;
    int64_t Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
    int64_t Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100), Mp = (5 * Doy + 2) / 153;
    int64_t Day = Doy - (153 * Mp + 2) / 5 + 1, Month = Mp < 10 ? Mp + 3 : Mp - 9;
    int64_t Year = Yoe + Era * 400 + (Month <= 2);
    int Abs = OffsetMinutes < 0 ? -OffsetMinutes : OffsetMinutes;
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "%02d/%s/%04d:%02d:%02d:%02d %c%02d%02d", int(Day), Months[Month - 1], int(Year),
                  int(Secs / 3600), int(Secs / 60 % 60), int(Secs % 60), OffsetMinutes < 0 ? '-' : '+', Abs / 60,
                  Abs % 60);
    Text = Buf;
    return Text;
  }

private:
  int64_t LastTime = -1;
  int LastOffset = 0;
  std::string Text;
};

struct Options {
  uint64_t Lines = 1000;
  uint64_t Seed = 1;
  uint64_t Hosts = 5000;
  int64_t Day = -1;          // days from 1970-01-01 with --day, else -1
  const char *Out = nullptr; // standard output when null
};

const char Usage[] = "usage: loggen [--lines N] [--seed S] [--hosts H] [--day YYYY-MM-DD] [--out FILE]\n"
                     "  --lines N   lines to write (default 1000)\n"
                     "  --seed S    generator seed, any 64-bit number (default 1)\n"
                     "  --hosts H   client hosts, 1 to 1000000 (default 5000)\n"
                     "  --day DATE  every line within DATE, 07:00:00 to 23:59:59 +0000 (the -0700\n"
                     "              lines read as DATE too); the same site and hosts for every\n"
                     "              DATE, other requests on each (default: from 2015-05-17 on,\n"
                     "              as many days as the lines take)\n"
                     "  --out FILE  write to FILE instead of standard output\n";

bool parseNumber(const char *Text, uint64_t &Value) {
  if (!*Text || *Text == '-' || *Text == '+')
    return false;
  errno = 0;
  char *End = nullptr;
  unsigned long long V = std::strtoull(Text, &End, 10);
  if (errno || *End)
    return false;
  Value = V;
  return true;
}

/// Reads the command line; on error prints why and returns false with Exit set.
bool parseOptions(int Argc, char **Argv, Options &O, int &Exit) {
  for (int I = 1; I < Argc; ++I) {
    std::string Arg = Argv[I];
    if (Arg == "-h" || Arg == "--help") {
      std::fputs(Usage, stdout);
      Exit = 0;
      return false;
    }
    std::string Value;
    size_t Eq = Arg.find('=');
    if (Arg.compare(0, 2, "--") == 0 && Eq != std::string::npos) {
      Value = Arg.substr(Eq + 1);
      Arg.resize(Eq);
    } else if (I + 1 < Argc) {
      Value = Argv[++I];
    } else {
      std::fprintf(stderr, "loggen: %s needs a value\n%s", Arg.c_str(), Usage);
      Exit = 2;
      return false;
    }
    uint64_t N = 0;
    bool Ok = true;
    if (Arg == "--lines")
      Ok = parseNumber(Value.c_str(), O.Lines);
    else if (Arg == "--seed")
      Ok = parseNumber(Value.c_str(), O.Seed);
    else if (Arg == "--hosts") {
      Ok = parseNumber(Value.c_str(), N) && N >= 1 && N <= 1000000;
      O.Hosts = N;
    } else if (Arg == "--day")
      Ok = parseDay(Value.c_str(), O.Day);
    else if (Arg == "--out")
      O.Out = Eq != std::string::npos ? Argv[I] + Eq + 1 : Argv[I]; // Argv outlives the options
    else {
      std::fprintf(stderr, "loggen: unknown option %s\n%s", Arg.c_str(), Usage);
      Exit = 2;
      return false;
    }
    if (!Ok || (Arg == "--out" && !*O.Out)) {
      std::fprintf(stderr, "loggen: bad value for %s: '%s'\n%s", Arg.c_str(), Value.c_str(), Usage);
      Exit = 2;
      return false;
    }
  }
  return true;
}

/// Writes the log; returns false if the output could not be written.
bool generate(const Options &O, Output &Out) {
  // Separate streams, so that the site and the hosts do not change with the
  // number of lines, and the hosts not with the site.
  // With --day the requests and the clock also depend on the date (the clock on
  // a stream of its own, so that its span can be known before the first line).
  const bool OneDay = O.Day >= 0;
  const uint64_t DayMix = OneDay ? uint64_t(O.Day + 1) * 0xD1B54A32D192ED03ULL : 0;
  Rng SiteRng(O.Seed ^ 0x517E517E517E517EULL), HostRng(O.Seed ^ 0x4057405740574057ULL), R(O.Seed ^ DayMix),
      ClockRng(O.Seed ^ DayMix ^ 0xC10CC10CC10CC10CULL);
  const Site S = buildSite(SiteRng);
  const std::vector<Host> Hosts = buildHosts(HostRng, size_t(O.Hosts));
  std::vector<std::string> SearchReferrers;
  for (unsigned I = 0; I < 3000; ++I)
    SearchReferrers.push_back(makeSearchReferrer(SiteRng));

  const ZipfTable UrlPick(S.Urls.size(), 2), HostPick(Hosts.size(), 3), SearchPick(SearchReferrers.size(), 5),
      TermPick(S.SearchTerms.size(), 2), MissingPick(S.MissingPaths.size(), 4);
  DateText Date;
  Clock Accesses(OneDay ? ClockRng : R, OneDay ? 0 : 1431820800); // 17/May/2015:00:00:00 +0000
  // One day: the clock's span over all the lines, mapped onto the day's window.
  constexpr int64_t WindowStart = 7 * 3600, WindowLength = 17 * 3600;
  int64_t Span = 0;
  if (OneDay) {
    Rng Ahead = ClockRng;
    Clock Dry(Ahead, 0);
    for (uint64_t Line = 0; Line < O.Lines; ++Line)
      Dry.tick();
    Span = Dry.now() > 0 ? Dry.now() : 1;
  }

  // The burst under way: who, which directory, and which page to give as referrer.
  size_t BurstHost = 0;
  uint32_t BurstDir = 0;
  std::string BurstReferrer;
  bool InBurst = false;
  std::string Query;

  for (uint64_t Line = 0; Line < O.Lines; ++Line) {
    Accesses.tick();
    const int64_t Time =
        OneDay ? O.Day * 86400 + WindowStart + Accesses.now() * (WindowLength - 1) / Span : Accesses.now();

    bool FollowUp = InBurst && R.chance(300) && !S.Dirs[BurstDir].Files.empty();
    size_t HostIndex = FollowUp ? BurstHost : HostPick.draw(R);
    const Host &H = Hosts[HostIndex];

    const std::string *Path = nullptr;
    const Url *U = nullptr;
    bool Proxy = false;
    Query.clear();
    if (FollowUp) {
      const std::vector<uint32_t> &Files = S.Dirs[BurstDir].Files;
      U = &S.Urls[Files[R.below(Files.size())]];
    } else {
      unsigned X = unsigned(R.below(1000));
      if (X < 15) {
        U = &S.Urls[S.Dirs[0].Files[0]]; // "/search.html"
        Query = "?q=" + S.SearchTerms[TermPick.draw(R)];
      } else if (X < 30) {
        Path = &S.MissingPaths[MissingPick.draw(R)];
      } else {
        U = &S.Urls[UrlPick.draw(R)];
        if (U->K == Kind::Dir && U->Depth >= 1 && U->Depth <= 2 && R.chance(120))
          Query = "?page=" + std::to_string(R.range(2, 12));
        Proxy = R.chance(3);
      }
    }
    if (U)
      Path = &U->Path;
    bool IsPage = U && (U->K == Kind::Page || U->K == Kind::Dir);

    unsigned M = unsigned(R.below(1000));
    const char *Method = M < 20 && IsPage && !H.Crawler ? "POST" : M >= 975 ? "HEAD" : "GET";
    bool Head = Method[0] == 'H';

    unsigned Status;
    if (!U || U->Missing)
      Status = 404;
    else if (IsPage && R.chance(6))
      Status = 500;
    else if (Method[0] == 'G' && !H.Crawler && R.chance(130))
      Status = 304;
    else
      Status = 200;

    // Referrer: bursts point at their page; crawlers and tools send none.
    const std::string *Referrer = nullptr;
    std::string SiteReferrer;
    bool Browser = H.Agent < NumBrowsers;
    if (FollowUp) {
      if (Browser)
        Referrer = &BurstReferrer;
    } else if (Browser) {
      unsigned X = unsigned(R.below(1000));
      if (X >= 430 && X < 733) {
        const Url &From = S.Urls[UrlPick.draw(R)];
        const Url &FromPage =
            From.K == Kind::Page || From.K == Kind::Dir ? From : S.Urls[S.Dirs[From.DirIndex].UrlIndex];
        SiteReferrer = SiteOrigin + FromPage.Path;
        Referrer = &SiteReferrer;
      } else if (X >= 733) {
        Referrer = &SearchReferrers[SearchPick.draw(R)];
      }
    }

    Out.put(H.Text);
    Out.put(" - - [", 6);
    Out.put(Date.format(Time, R.chance(20) ? -420 : 0));
    Out.put("] \"", 3);
    Out.put(Method);
    Out.put(' ');
    if (Proxy)
      Out.put(SiteOrigin, sizeof SiteOrigin - 1);
    Out.put(*Path);
    Out.put(Query);
    Out.put(R.chance(40) ? " HTTP/1.0\" " : " HTTP/1.1\" ", 11);
    Out.putNumber(Status);
    Out.put(' ');
    if (Status == 304 || Head || (Status == 404 && Path->size() % 3 == 0))
      Out.put('-');
    else if (Status == 404)
      Out.putNumber(209 + Path->size());
    else if (Status == 500)
      Out.putNumber(535 + Path->size() % 97);
    else
      Out.putNumber(U->Size);
    Out.put(" \"", 2);
    if (Referrer)
      Out.put(*Referrer);
    else
      Out.put('-');
    Out.put("\" \"", 3);
    Out.put(Agents[H.Agent < NumBrowsers && R.chance(60) ? H.OtherAgent : H.Agent]);
    Out.put("\"\n", 2);

    // A page that was served starts a burst for the files of its directory.
    if (!FollowUp && IsPage && Status != 404) {
      InBurst = true;
      BurstHost = HostIndex;
      BurstDir = U->DirIndex;
      BurstReferrer = SiteOrigin + *Path + Query;
    } else if (!FollowUp) {
      InBurst = false;
    }
  }
  Out.flush();
  return !Out.failed();
}

} // namespace

int main(int Argc, char **Argv) {
  Options O;
  int Exit = 0;
  if (!parseOptions(Argc, Argv, O, Exit))
    return Exit;
  std::FILE *File = O.Out ? std::fopen(O.Out, "wb") : stdout;
  if (!File) {
    std::fprintf(stderr, "loggen: cannot open %s: %s\n", O.Out, std::strerror(errno));
    return 1;
  }
  Output Out(File);
  bool Ok = generate(O, Out);
  if (std::fflush(File) != 0)
    Ok = false;
  if (O.Out && std::fclose(File) != 0)
    Ok = false;
  if (!Ok) {
    std::fprintf(stderr, "loggen: cannot write %s: %s\n", O.Out ? O.Out : "standard output", std::strerror(errno));
    return 1;
  }
  return 0;
}
