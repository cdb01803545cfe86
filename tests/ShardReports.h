// Reading a report folder back in the tests of shards: each client's trail from the detailed
// parts (whatever their layout), the overview's figures, and where the client index links go.
#ifndef BREAKOUT_TESTS_SHARDREPORTS_H
#define BREAKOUT_TESTS_SHARDREPORTS_H

#include "ProgramRun.h"
#include "ReportParts.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace shardreports {

inline bool Exists(const std::string &Path) {
  struct stat St;
  return ::stat(Path.c_str(), &St) == 0;
}

/// The value of every attribute href="..." in \p Html after \p Prefix, in order.
inline std::vector<std::string> Hrefs(const std::string &Html, const std::string &Prefix) {
  std::vector<std::string> Out;
  for (size_t P = Html.find(Prefix); P != std::string::npos; P = Html.find(Prefix, P + 1)) {
    const size_t H = Html.find("href=\"", P);
    if (H == std::string::npos)
      break;
    const size_t E = Html.find('"', H + 6);
    Out.push_back(Html.substr(H + 6, E - H - 6));
  }
  return Out;
}

/// The first parts of the detailed reports that index.html of \p Out links to, relative to Out.
inline std::vector<std::string> DetailedReports(const std::string &Out) {
  std::vector<std::string> Firsts;
  const std::string Index = Slurp(Out + "/index.html");
  static const std::regex Link("<li><a href=\"([^\"]+)\">What each client did</a>");
  for (std::sregex_iterator I(Index.begin(), Index.end(), Link), E; I != E; ++I)
    Firsts.push_back((*I)[1]);
  return Firsts;
}

/// The parts of one detailed report in order, from its first part \p First (relative to the
/// report folder \p Out) by each part's "next" link (the links resolve from the report folder,
/// the parts' base). Stops at a link to a missing part or back to one seen, and says so in
/// \p Broken.
inline std::vector<std::string> PartsInOrder(const std::string &Out, const std::string &First,
                                             std::string &Broken) {
  std::vector<std::string> Parts;
  std::set<std::string> Seen;
  for (std::string Href = First; !Href.empty();) {
    if (!Exists(Out + "/" + Href) || !Seen.insert(Href).second) {
      Broken += " " + Href;
      break;
    }
    Parts.push_back(Href);
    const std::string Doc = Slurp(Out + "/" + Href);
    const size_t Next = Doc.find("\" rel=\"next\">");
    const size_t Start = Next == std::string::npos ? Next : Doc.rfind("href=\"", Next);
    Href = Start == std::string::npos ? std::string() : Doc.substr(Start + 6, Next - Start - 6);
  }
  return Parts;
}

/// Every client's trail in the detailed reports of \p Out: its key (as the page writes its
/// anchor) to its bytes of the page, from its anchor up to the end of its table or the next
/// client. \p Problems receives what does not hold (a key twice, a broken part link).
inline std::map<std::string, std::string> ClientTrails(const std::string &Out,
                                                       std::string &Problems) {
  std::map<std::string, std::string> Trails;
  for (const std::string &First : DetailedReports(Out)) {
    std::string Page;
    for (const std::string &Part : PartsInOrder(Out, First, Problems))
      Page += PageBytesOf(Slurp(Out + "/" + Part));
    static const std::string Anchor = "<a name='", FlatStart = "<TR><TD colspan=3><br>";
    for (size_t P = Page.find(Anchor); P != std::string::npos;) {
      const size_t KeyEnd = Page.find('\'', P + Anchor.size());
      const std::string Key = Page.substr(P + Anchor.size(), KeyEnd - P - Anchor.size());
      const size_t Next = Page.find(Anchor, KeyEnd);
      size_t End = std::min(Next, Page.find("</table>", KeyEnd));
      std::string Trail = Page.substr(P, End == std::string::npos ? std::string::npos : End - P);
      if (Trail.size() >= FlatStart.size() &&
          Trail.compare(Trail.size() - FlatStart.size(), FlatStart.size(), FlatStart) == 0)
        Trail.resize(Trail.size() - FlatStart.size());
      if (!Trails.emplace(Key, Trail).second)
        Problems += " client " + Key + " twice;";
      P = Next;
    }
  }
  return Trails;
}

/// The figures of index.html in \p Out: its overview and its table of the run's totals, each
/// link to a client's listing cut to its fragment (the part it lands in is the layout's affair:
/// BrokenLinks checks that it lands).
inline std::string Figures(const std::string &Out) {
  const std::string Index = Slurp(Out + "/index.html");
  const size_t B = Index.find("<section class=\"overview\">"), E = Index.find("</section>");
  const size_t T = Index.find("<tr><th>Lines read</th>");
  if (B == std::string::npos || E == std::string::npos || T == std::string::npos)
    return "(no figures in " + Out + "/index.html)";
  const std::string Text =
      Index.substr(B, E - B) + Index.substr(T, Index.find("</table>", T) - T);
  static const std::regex Listing("href=\"[^\"#]*#");
  return std::regex_replace(Text, Listing, "href=\"#");
}

/// What is wrong with the links of the client index files of \p Out: every client link must
/// land on an existing part that holds that client's anchor, and every part's own links
/// (previous, next, the index, the client index) on an existing file. Empty when all hold.
inline std::string BrokenLinks(const std::string &Out, size_t &Checked) {
  std::string Broken;
  Checked = 0;
  std::vector<std::string> Index = {"clients.html"};
  for (const std::string &H : Hrefs(Slurp(Out + "/clients.html"), "<a href=\"clients-"))
    Index.push_back(H);
  std::set<std::string> Parts;
  std::map<std::string, std::string> Docs;
  for (const std::string &File : Index) {
    const std::string Html = Slurp(Out + "/" + File);
    // Each row: <td class="t" title="TITLE" ...><a href="PART#FRAGMENT">.
    static const std::string Cell = "<td class=\"t\" title=\"";
    for (size_t At = Html.find(Cell); At != std::string::npos; At = Html.find(Cell, At + 1)) {
      const size_t T = At + Cell.size(), TEnd = Html.find('"', T);
      const size_t Close = Html.find('>', TEnd);
      static const std::string Link = "<a href=\"";
      if (Html.compare(Close + 1, Link.size(), Link) != 0)
        continue; // a client without a listing
      const size_t H = Close + 1 + Link.size(), HEnd = Html.find('"', H);
      const std::string Title = Html.substr(T, TEnd - T), Href = Html.substr(H, HEnd - H);
      const std::string Part = Href.substr(0, Href.find('#'));
      ++Checked;
      Parts.insert(Part);
      auto Doc = Docs.find(Part);
      if (Doc == Docs.end())
        Doc = Docs.emplace(Part, Slurp(Out + "/" + Part)).first;
      if (Doc->second.empty())
        Broken += " " + Part + " (missing);";
      else if (Doc->second.find("<a name='" + Title + "'") == std::string::npos)
        Broken += " " + Title + " not in " + Part + ";";
    }
  }
  for (const std::string &Part : Parts) {
    const std::string Doc = Docs[Part];
    const size_t N = Doc.find("<nav aria-label=\"Parts\">");
    if (N == std::string::npos)
      continue;
    for (const std::string &H : Hrefs(Doc.substr(N, Doc.find("</nav>", N) - N), "<a "))
      if (!Exists(Out + "/" + H))
        Broken += " " + Part + " links to " + H + ", missing;";
  }
  return Broken;
}

/// Splits \p Log into \p N pieces by client in \p Dir and runs each as shard K (with \p Extra
/// options), its state sN-K.state and its report sN-K: appends the states to \p States, the
/// --reports arguments of a reduce over them to \p Reports and, with \p Pieces, the pieces.
inline void RunShards(const std::string &Dir, const std::string &Log, int N,
                      std::vector<std::string> &States, std::vector<std::string> &Reports,
                      const std::vector<std::string> &Extra = {},
                      std::vector<std::string> *Pieces = nullptr) {
  const std::string Tag = Dir + "/s" + std::to_string(N);
  RunResult Split =
      RunProgram(Dir, {"split", "-q", "--by-client", std::to_string(N), "--prefix", Tag + "-piece", Log});
  ASSERT_EQ(Split.Status, 0) << Split;
  for (int K = 1; K <= N; ++K) {
    const std::string Id = Tag + "-" + std::to_string(K);
    const std::string Piece = Tag + "-piece-" + std::to_string(K) + ".log";
    std::vector<std::string> Args = {"-q", "--shard", std::to_string(K), "--state", Id + ".state",
                                     "-o", Id};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    Args.push_back(Piece);
    RunResult Shard = RunProgram(Dir, Args);
    ASSERT_EQ(Shard.Status, 0) << Shard;
    if (Pieces)
      Pieces->push_back(Piece);
    States.push_back(Id + ".state");
    Reports.push_back("--reports");
    Reports.push_back(Id);
  }
}

} // namespace shardreports

#endif
