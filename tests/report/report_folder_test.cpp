// End-to-end tests of the report folder's own documents: the detailed report in parts against
// the page's single output, the cap and the choice of clients, the figures of index.html and of
// the client index against counts made here, the figures across runs with a state, and a damaged
// figures record.
#include "run/Options.h"
#include "pages/Pages.h"
#include "state/StateFile.h"
#include "state/StateIn.h"

#include "pages/HostFigures.h"
#include "report/HostHtml.h"

#include "DetailedBreakout.h"
#include "PagePlugin.h"
#include "Plugin.h"

#include "PanelLog.h"
#include "ProgramRun.h"
#include "ReportParts.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

/// Runs loggen into \p Path.
void Generate(const std::string &Path, long Lines, int Seed) {
  const std::string Cmd = std::string(BREAKOUT_LOGGEN) + " --seed " + std::to_string(Seed) +
                          " --lines " + std::to_string(Lines) + " --out '" + Path + "'";
  ASSERT_EQ(std::system(Cmd.c_str()), 0) << Cmd;
}

/// One access of a fixture log, as the test counts it.
struct Line {
  std::string Host, URL;
  int Status;
  long long Bytes; ///< -1 for "-".
  int Day, Hour, Minute;
};

/// A Combined log line of \p L, on day \p L.Day of May 2015 at +0200.
std::string Text(const Line &L) {
  char Buf[512];
  std::snprintf(Buf, sizeof Buf,
                "%s - - [%02d/May/2015:%02d:%02d:00 +0200] \"GET %s HTTP/1.1\" %d %s \"-\" \"UA\"\n",
                L.Host.c_str(), L.Day, L.Hour, L.Minute, L.URL.c_str(), L.Status,
                L.Bytes < 0 ? "-" : std::to_string(L.Bytes).c_str());
  return Buf;
}

/// The fixture: 600 accesses of 30 clients (client K has a share that grows with K, so the
/// ranking is plain) over 25 URLs, days 10 to 14, with 3xx, 404, 5xx answers and "-" bytes, a
/// byte count beyond 32 bits, markup in one host and one URL; and 3 lines that are not accesses.
std::vector<Line> Fixture() {
  std::vector<Line> V;
  for (int I = 0; I < 600; ++I) {
    Line L;
    int K = 0;
    for (int Sum = 0, R = I % 465; K < 30 && (Sum += K + 1) <= R; ++K) {
    }
    L.Host = K == 7 ? "<b>h7</b>.example" : "client" + std::to_string(K) + ".example";
    const int U = (I * 7) % 25;
    L.URL = U == 3 ? "/a<script>&b='c'" : "/dir" + std::to_string(U % 4) + "/page" + std::to_string(U) + ".html";
    L.Status = I % 11 == 0 ? 404 : I % 17 == 0 ? 503 : I % 5 == 0 ? 304 : I % 23 == 0 ? 403 : 200;
    L.Bytes = I % 13 == 0 ? -1 : I == 77 ? 5000000000LL : (I * 37) % 9000;
    L.Day = 10 + (I * 5) / 600;
    L.Hour = (I * 3) % 24;
    L.Minute = I % 60;
    V.push_back(L);
  }
  return V;
}

std::string FixtureText(const std::vector<Line> &V) {
  std::string S;
  for (size_t I = 0; I < V.size(); ++I) {
    S += Text(V[I]);
    if (I == 100 || I == 300 || I == 500)
      S += "this is not an access line\n";
  }
  return S;
}

/// The cell texts of the row whose heading is \p Heading in the first table of \p Html after
/// \p From.
std::vector<std::string> RowCells(const std::string &Html, const std::string &Heading,
                                  const std::string &From = "") {
  std::vector<std::string> Cells;
  size_t At = Html.find(From);
  if (At == std::string::npos)
    return Cells;
  At = Html.find("<tr><th>" + Heading + "</th>", At);
  if (At == std::string::npos)
    return Cells;
  const size_t End = Html.find("</tr>", At);
  for (size_t C = Html.find("<td", At); C < End; C = Html.find("<td", C + 1)) {
    const size_t B = Html.find('>', C) + 1;
    Cells.push_back(Html.substr(B, Html.find("</td>", B) - B));
  }
  return Cells;
}

/// The part of index.html between two headings (or its end).
std::string Section(const std::string &Html, const std::string &From, const std::string &To) {
  const size_t B = Html.find(From);
  if (B == std::string::npos)
    return std::string();
  const size_t E = Html.find(To, B);
  return Html.substr(B, E == std::string::npos ? std::string::npos : E - B);
}

class ReportFolder : public FolderTest {
protected:
  /// Where the program reads the agents' expressions when the environment names none.
  static std::string UserAgentsPath() { return "/usr/share/uap-core/regexes.yaml"; }
  RunResult Run(const std::vector<std::string> &Args) { return RunProgram(Dir, Args); }

  /// What the detailed page's OutputHTML writes, in this process, for the state saved in
  /// \p State and the settings \p Sets ("KEY=VALUE"): the pages made and loaded by the
  /// command's own stages.
  static std::string SingleOutput(const std::string &State, const std::vector<std::string> &Sets) {
    breakout::Config Cfg;
    for (const std::string &S : Sets) {
      const size_t Eq = S.find('=');
      Cfg.Settings.push_back({"", S.substr(0, Eq), S.substr(Eq + 1), S});
    }
    Cfg.Pages = {"DetailedBreakout"};
    // The module is linked: one page made here keeps it loaded, and it registered its pages.
    std::unique_ptr<Plugin> Linked{PluginTemplate<PagePlugin, DetailedBreakout>::CreateInstance()};
    for (int I = 0; I < PluginDesc::GetNumRegistered(); ++I)
      PluginDesc::GetRegistered(I)->PluginSourceURL = String("images");
    breakout::PageSet Pages;
    std::string Error;
    EXPECT_TRUE(breakout::MakePages(Cfg, "", Pages, Error)) << Error;
    std::vector<breakout::StateRecord> Carried;
    EXPECT_TRUE(breakout::LoadState(State, Pages, Carried, Error)) << Error;
    if (Pages.Pages.size() != 1)
      return "no page";
    std::ostringstream O;
    Pages.Pages[0].Page->OutputHTML(O, *Pages.Pages[0].Settings);
    return O.str();
  }

  /// The total bytes of every part in \p Out.
  static uint64_t PartBytes(const std::string &Out) {
    uint64_t N = 0;
    for (const std::string &D : PartDocuments(Out))
      N += D.size();
    return N;
  }

};

// ---- The parts ---------------------------------------------------------------------------------

TEST_F(ReportFolder, PartsJoinedAreThePagesOutputAndNeverCutAClient) {
  // A generated log where two accesses in three come from one client: its listing alone is
  // larger than a part.
  const std::string Gen = P("gen.log"), Log = P("busy.log");
  Generate(Gen, 30000, 3);
  {
    std::istringstream In(Slurp(Gen));
    std::string Out;
    long N = 0;
    for (std::string L; std::getline(In, L); ++N)
      Out += (N % 3 ? "busy.example" + L.substr(L.find(' ')) : L) + "\n";
    Spit(Log, Out);
  }
  const std::string OutlineStart = "<table cellspacing=0 cellpadding=0 border=0>\n";
  const std::string FlatStart = "<TR><TD colspan=3><br><a name='";
  for (const char *Mode : {"Outline", "flat"}) {
    SCOPED_TRACE(Mode);
    const bool Flat = std::string(Mode) == "flat";
    const std::string Out = P(std::string("out-") + Mode), State = P(std::string("st-") + Mode);
    RunResult R = Run({"-q", "-o", Out, "--state", State, "-s", std::string("Mode=") + Mode, Log});
    ASSERT_EQ(R.Status, 0) << R;
    const std::string Single = SingleOutput(State, {std::string("Mode=") + Mode});
    const std::vector<std::string> Docs = PartDocuments(Out);
    ASSERT_GE(Docs.size(), 3u);
    std::string Joined;
    size_t Continued = 0;
    for (size_t I = 0; I < Docs.size(); ++I) {
      SCOPED_TRACE("part " + std::to_string(I + 1));
      const std::string &D = Docs[I];
      EXPECT_LE(D.size(), size_t(1) << 20) << "a part keeps to 1 MiB: no row is that large";
      EXPECT_TRUE(Contains(D, "<base href=\"../\">"));
      EXPECT_EQ(Contains(D, "rel=\"prev\""), I > 0);
      EXPECT_EQ(Contains(D, "rel=\"next\""), I + 1 < Docs.size());
      const std::string Page = PageBytesOf(D);
      // Each part begins where a client begins, or goes on with the client of the part before
      // (one whose listing is long enough to be cut between its rows), opening with its heading
      // again.
      const std::string Open =
          D.substr(D.find("<div class=\"listing\">\n") + 22,
                   D.find("<!-- page -->\n") - D.find("<div class=\"listing\">\n") - 22);
      if (I > 0 && Page.compare(0, Flat ? FlatStart.size() : OutlineStart.size(),
                                Flat ? FlatStart : OutlineStart) != 0) {
        EXPECT_EQ(Joined.substr(Joined.size() - 6), "</tr>\n") << "a cut between two rows";
        // The client that goes on began in an earlier part, and its listing holds at least the
        // bytes past which its rows may end a part.
        const size_t Begin = Joined.rfind(Flat ? FlatStart : OutlineStart);
        ASSERT_NE(Begin, std::string::npos);
        const size_t Key = Joined.find("<a name='", Begin) + 9;
        const std::string Name = Joined.substr(Key, Joined.find('\'', Key) - Key);
        EXPECT_TRUE(Contains(Open, "<a name='" + Name + "'>")) << Open.substr(0, 300);
        Continued += Name == "busy.example";
        size_t End = Single.find(Flat ? FlatStart : OutlineStart, Begin + 1);
        EXPECT_GE((End == std::string::npos ? Single.size() : End) - Begin, size_t(64) << 10);
      } else if (I > 0) {
        EXPECT_EQ(Open, Flat ? "<table border=0>" : "");
      }
      Joined += Page;
    }
    EXPECT_TRUE(Joined == Single) << "the parts joined (" << Joined.size()
                                  << " bytes) differ from the page's output (" << Single.size()
                                  << " bytes)";
    EXPECT_GT(Continued, 0u) << "the busy client's listing outgrows a part";
  }
}

TEST_F(ReportFolder, TheCapStopsACraftedLogAndTheIndexSaysSo) {
  // One client alternating between two folders 30 levels deep (as deep as a URL may go and
  // still count whatever its length): each access's outline repeats a tree 31 rows high.
  // Unbounded, 2,000 lines of it make a report of some 90 MB.
  std::string A, B, Log;
  for (int I = 0; I < 30; ++I) {
    A += "/a" + std::to_string(I);
    B += "/b" + std::to_string(I);
  }
  for (int I = 0; I < 2000; ++I)
    Log += "10.9.9.9 - - [17/May/2015:1" + std::to_string(I / 600) + ":" +
           (I / 10 % 60 < 10 ? "0" : "") + std::to_string(I / 10 % 60) + ":0" +
           std::to_string(I % 10) + " +0000] \"GET " + (I % 2 ? B : A) +
           "/x.html HTTP/1.1\" 200 100 \"-\" \"UA\"\n";
  Spit(P("deep.log"), Log);
  // The reports share 16 times the log plus 64 MiB; the client index keeps a quarter, and the
  // path report took a few KiB of the rest.
  const uint64_t Budget = 16 * uint64_t(Log.size()) + (uint64_t(64) << 20);
  RunResult R = Run({"-o", P("out"), "--state", P("state"), P("deep.log")});
  ASSERT_EQ(R.Status, 0) << R;
  const std::string Says = "breakout: the detailed report stopped at its size cap of ";
  const size_t At = R.Err.find(Says);
  ASSERT_NE(At, std::string::npos) << R;
  std::string Digits;
  for (size_t I = At + Says.size(); I < R.Err.size() && R.Err[I] != ' '; ++I)
    if (R.Err[I] != ',')
      Digits += R.Err[I];
  const uint64_t Cap = std::stoull(Digits);
  EXPECT_LE(Cap, Budget - Budget / 4);
  EXPECT_GE(Cap, Budget - Budget / 4 - Slurp(P("out/PathBreakout0.html")).size());
  const uint64_t Bytes = PartBytes(P("out"));
  EXPECT_LE(Bytes, Cap);
  EXPECT_GT(Bytes, Cap - (uint64_t(8) << 20)) << "the cap, not something else, stopped it";
  EXPECT_TRUE(
      Contains(R.Err, "(--max-detail-bytes; its parts hold " + breakout::Grouped(Bytes) + " bytes"))
      << "the bytes written are named beside the cap\n"
      << R;
  EXPECT_TRUE(Contains(R.Err, "1 client's listing is cut short")) << R;
  EXPECT_TRUE(Contains(Slurp(P("out/index.html")), "stopped at its size cap")) << R;
  const std::string Clients = Slurp(P("out/clients.html"));
  EXPECT_TRUE(Contains(Clients, "href=\"DetailedBreakout0/part-0001.html#10.9.9.9\""));
  EXPECT_TRUE(Contains(Clients, "(listing cut short at the size cap)"));
  // The last part is a whole document all the same.
  const std::vector<std::string> Docs = PartDocuments(P("out"));
  ASSERT_FALSE(Docs.empty());
  EXPECT_EQ(Docs.back().substr(Docs.back().size() - 16), "</body>\n</html>\n");
  EXPECT_EQ(Count(Docs.back(), "<table"), Count(Docs.back(), "</table>"));
}

TEST_F(ReportFolder, ACapOrAChoiceOfClientsLeavesTheOthersListedWithoutALink) {
  const std::vector<Line> V = Fixture();
  Spit(P("a.log"), FixtureText(V));
  ASSERT_EQ(Run({"-q", "-o", P("all"), P("a.log")}).Status, 0);
  const std::string All = DetailedPage(P("all"));
  const uint64_t AllBytes = PartBytes(P("all"));
  ASSERT_GT(AllBytes, 20000u);

  // Hits per client, counted here; the busiest are the last clients of the fixture.
  std::map<std::string, int> Hits;
  for (const Line &L : V)
    ++Hits[L.Host];
  std::vector<std::pair<int, std::string>> Ranked;
  for (const auto &[H, N] : Hits)
    Ranked.push_back({-N, H});
  std::sort(Ranked.begin(), Ranked.end());
  ASSERT_EQ(Ranked.size(), 30u);

  struct Case {
    std::vector<std::string> Args;
    const char *Note; ///< The client index's note on a client without a listing.
  };
  const Case Cases[] = {
      {{"--max-detail-bytes", std::to_string(AllBytes / 2)},
       "no listing: the detailed report reached its size cap"},
      {{"--detail-clients", "5"}, "no listing: not among the 5 busiest clients"},
      {{"--max-detail-bytes", "0"}, nullptr},
      {{"--detail-clients", "0"}, nullptr},
      {{"--detail-clients", "30"}, nullptr},
  };
  int N = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Args[0] + " " + C.Args[1]);
    const std::string Out = P("out" + std::to_string(++N));
    std::vector<std::string> Args = {"-o", Out};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    Args.push_back(P("a.log"));
    RunResult R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R;
    const std::string Page = DetailedPage(Out), Clients = Slurp(Out + "/clients.html");
    const std::string Index = Slurp(Out + "/index.html");
    EXPECT_EQ(Count(Clients, "<tr><td class=\"n\">"), 30u) << "every client is listed";
    if (!C.Note) {
      EXPECT_TRUE(Page == All) << "every client drawn";
      EXPECT_EQ(Count(Clients, "href=\"DetailedBreakout0/part-"), 60u) << "the client and its codes";
      EXPECT_FALSE(Contains(R.Err, "size cap")) << R;
      continue;
    }
    // Those drawn are listed as in the whole report, and linked; the others are not drawn and
    // have the note instead of a link.
    size_t Linked = 0, Noted = 0;
    for (size_t K = 0; K < Ranked.size(); ++K) {
      const std::string Host = breakout::Escaped(Ranked[K].second);
      const std::string Anchor = "<a name='" + Host + "'>";
      const bool Drawn = Contains(Page, Anchor);
      if (C.Args[0] == "--detail-clients") {
        EXPECT_EQ(Drawn, K < 5) << Host;
      }
      const std::string Link = "href=\"DetailedBreakout0/part-";
      const size_t Row = Clients.find("title=\"" + Host + "\" ");
      ASSERT_NE(Row, std::string::npos) << Host;
      const std::string Cell = Clients.substr(Row, Clients.find("</td>", Row) - Row);
      EXPECT_EQ(Contains(Cell, Link), Drawn) << Cell;
      EXPECT_EQ(Contains(Cell, C.Note), !Drawn) << Cell;
      Linked += Drawn;
      Noted += !Drawn;
    }
    EXPECT_GT(Linked, 0u);
    EXPECT_GT(Noted, 0u);
    if (C.Args[0] == "--max-detail-bytes") {
      EXPECT_LE(PartBytes(Out), AllBytes / 2);
      EXPECT_TRUE(Contains(R.Err, breakout::Grouped(Noted) + " clients are listed without a link"))
          << R;
      EXPECT_TRUE(Contains(Index, "stopped at its size cap")) << R;
      // The cap stops at a client: what is drawn is the whole report's beginning.
      EXPECT_EQ(All.compare(0, Page.size(), Page), 0);
    } else {
      EXPECT_TRUE(Contains(Index, "draws only the 5 clients with the most hits"));
      EXPECT_FALSE(Contains(R.Err, "size cap")) << R;
    }
  }
}

// ---- The figures -------------------------------------------------------------------------------

TEST_F(ReportFolder, IndexAndClientIndexShowTheCountsOfTheLog) {
  const std::vector<Line> V = Fixture();
  Spit(P("a.log"), FixtureText(V));
  RunResult R = Run({"-q", "-o", P("out"), P("a.log")});
  ASSERT_EQ(R.Status, 0) << R;
  const std::string Index = Slurp(P("out/index.html"));
  const std::string Clients = Slurp(P("out/clients.html"));

  // Counted here.
  struct Client {
    uint64_t Hits = 0, Bytes = 0, C4 = 0, C5 = 0;
    long First = 1L << 40, Last = -1;
  };
  std::map<std::string, Client> ByClient;
  std::map<std::string, std::pair<uint64_t, uint64_t>> ByURL; // hits, 404s
  uint64_t Bytes = 0, Class[6] = {};
  std::set<int> Days;
  for (const Line &L : V) {
    Client &C = ByClient[L.Host];
    const uint64_t B = L.Bytes < 0 ? 0 : uint64_t(L.Bytes);
    ++C.Hits;
    C.Bytes += B;
    C.C4 += L.Status / 100 == 4;
    C.C5 += L.Status / 100 == 5;
    const long When = (L.Day * 24L + L.Hour) * 60 + L.Minute;
    C.First = std::min(C.First, When);
    C.Last = std::max(C.Last, When);
    ++ByURL[L.URL].first;
    ByURL[L.URL].second += L.Status == 404;
    Bytes += B;
    ++Class[L.Status / 100];
    Days.insert(L.Day);
  }

  using breakout::Grouped;
  EXPECT_EQ(RowCells(Index, "Lines read"), std::vector<std::string>{Grouped(V.size() + 3)});
  EXPECT_EQ(RowCells(Index, "Accesses"), std::vector<std::string>{Grouped(V.size())});
  EXPECT_EQ(RowCells(Index, "Clients"), std::vector<std::string>{Grouped(ByClient.size())});
  EXPECT_EQ(RowCells(Index, "Bytes"),
            std::vector<std::string>{Grouped(Bytes) + " (" + breakout::ByteSize(Bytes) + ")"});
  for (int K = 2; K <= 5; ++K)
    EXPECT_EQ(RowCells(Index, std::to_string(K) + "xx responses"),
              std::vector<std::string>{Grouped(Class[K])})
        << K;
  EXPECT_EQ(RowCells(Index, "First date"), std::vector<std::string>{"2015-05-10 00:00:00 +0200"});
  EXPECT_EQ(RowCells(Index, "Last date"), std::vector<std::string>{"2015-05-14 21:59:00 +0200"});
  // No state: no column for it.
  EXPECT_FALSE(Contains(Index, "All in the state"));
  // One bar per day of the log.
  const std::string Chart = Section(Index, "<svg", "</svg>");
  EXPECT_EQ(Count(Chart, "<rect class=\"bar\""), Days.size());
  EXPECT_TRUE(Contains(Chart, "aria-label=\"Accesses per day\""));

  // The top 10 URLs by hits and by 404s, ties by text.
  std::vector<std::tuple<uint64_t, std::string>> ByHits, By404;
  for (const auto &[U, H] : ByURL) {
    ByHits.push_back({~H.first, U});
    if (H.second)
      By404.push_back({~H.second, U});
  }
  std::sort(ByHits.begin(), ByHits.end());
  std::sort(By404.begin(), By404.end());
  for (auto [List, Heading] : {std::pair{&ByHits, "most hits"}, std::pair{&By404, "most 404"}}) {
    const std::string Table = Section(Index, Heading, "</table>");
    ASSERT_FALSE(Table.empty()) << Heading;
    EXPECT_EQ(Count(Table, "<tr><td class=\"n\">"), std::min<size_t>(10, List->size()));
    size_t At = 0;
    for (size_t K = 0; K < 10 && K < List->size(); ++K) {
      const std::string Want = "<td class=\"t\" title=\"" + breakout::Escaped(std::get<1>((*List)[K])) +
                               "\">" + breakout::Escaped(std::get<1>((*List)[K])) +
                               "</td><td class=\"n\">" + Grouped(~std::get<0>((*List)[K])) + "</td>";
      const size_t F = Table.find(Want, At);
      EXPECT_NE(F, std::string::npos) << Heading << " #" << K + 1 << ": " << Want;
      At = F == std::string::npos ? At : F;
    }
  }
  EXPECT_FALSE(Contains(Index, "<script>")) << "every log text is escaped";

  // The client index: one row per client, ranked by hits (ties by text), with its figures.
  std::vector<std::pair<uint64_t, std::string>> Rank;
  for (const auto &[H, C] : ByClient)
    Rank.push_back({~C.Hits, H});
  std::sort(Rank.begin(), Rank.end());
  EXPECT_EQ(Count(Clients, "<tr><td class=\"n\">"), ByClient.size());
  size_t At = 0;
  for (size_t K = 0; K < Rank.size(); ++K) {
    const Client &C = ByClient[Rank[K].second];
    const std::string Host = breakout::Escaped(Rank[K].second);
    const size_t Row = Clients.find("<tr><td class=\"n\">" + std::to_string(K + 1) + "</td>", At);
    ASSERT_NE(Row, std::string::npos) << K;
    const std::string Text = Clients.substr(Row, Clients.find("</tr>", Row) - Row);
    EXPECT_TRUE(Contains(Text, ">" + Host + "</a>")) << Text;
    EXPECT_TRUE(Contains(Text, "data-v=\"" + std::to_string(C.Hits) + "\">" + Grouped(C.Hits)))
        << Text;
    EXPECT_TRUE(Contains(Text, "data-v=\"" + std::to_string(C.Bytes) + "\">" + Grouped(C.Bytes)))
        << Text;
    char Share[32];
    std::snprintf(Share, sizeof Share, "%.1f%%", 100.0 * double(C.C4) / double(C.Hits));
    EXPECT_TRUE(Contains(Text, C.C4 ? Share : "0%")) << Text;
    auto Time = [](long M) {
      char B[64];
      std::snprintf(B, sizeof B, "2015-05-%02ld %02ld:%02ld:00 +0200", M / 1440, M / 60 % 24,
                    M % 60);
      return std::string(B);
    };
    EXPECT_TRUE(Contains(Text, ">" + Time(C.First) + "</td>")) << Text;
    EXPECT_TRUE(Contains(Text, ">" + Time(C.Last) + "</td>")) << Text;
    // The link lands on the client's own listing.
    const size_t H = Text.find("href=\"DetailedBreakout0/part-");
    ASSERT_NE(H, std::string::npos) << Text;
    const size_t F = Text.find('#', H) + 1;
    const std::string Fragment = Text.substr(F, Text.find('"', F) - F);
    EXPECT_EQ(Fragment, breakout::LinkFragment(Rank[K].second));
    EXPECT_TRUE(Contains(DetailedPage(P("out")), "<a name='" + Host + "'>"));
    // The top 20 on index.html, in the same order.
    if (K < 20) {
      EXPECT_TRUE(Contains(Section(Index, "<h2>Clients</h2>", "</table>"),
                           "<tr><td class=\"n\">" + std::to_string(K + 1) +
                               "</td><td class=\"t\" title=\"" + Host + "\">"))
          << K;
    }
    At = Row;
  }
}

TEST_F(ReportFolder, AStateAcrossTwoRunsGivesTheFiguresOfOneRun) {
  const std::vector<Line> V = Fixture();
  std::vector<Line> First(V.begin(), V.begin() + 250), Second(V.begin() + 250, V.end());
  Spit(P("a.log"), FixtureText(First));
  Spit(P("b.log"), FixtureText(Second));
  Spit(P("ab.log"), FixtureText(First) + FixtureText(Second));
  ASSERT_EQ(Run({"-q", "-o", P("inc"), "--state", P("s1"), P("a.log")}).Status, 0);
  ASSERT_EQ(Run({"-q", "-o", P("inc"), "--state", P("s1"), P("b.log")}).Status, 0);
  ASSERT_EQ(Run({"-q", "-o", P("once"), "--state", P("s2"), P("ab.log")}).Status, 0);
  EXPECT_EQ(Slurp(P("inc/clients.html")), Slurp(P("once/clients.html")));
  EXPECT_TRUE(DetailedPage(P("inc")) == DetailedPage(P("once")));
  const std::string Inc = Slurp(P("inc/index.html")), Once = Slurp(P("once/index.html"));
  EXPECT_EQ(Section(Inc, "<h2>Accesses over time</h2>", "</section>"),
            Section(Once, "<h2>Accesses over time</h2>", "</section>"));
  for (const char *Row : {"Lines read", "Accesses", "Clients", "Bytes", "2xx responses",
                          "3xx responses", "4xx responses", "5xx responses", "First date",
                          "Last date"}) {
    std::vector<std::string> A = RowCells(Inc, Row), B = RowCells(Once, Row);
    ASSERT_EQ(A.size(), 2u) << Row << ": this run and all in the state";
    ASSERT_EQ(B.size(), 2u) << Row;
    EXPECT_EQ(A[1], B[1]) << Row << ": all that the state holds";
    EXPECT_EQ(B[0], B[1]) << Row << ": one run from a fresh state";
  }
  EXPECT_EQ(RowCells(Inc, "Accesses")[0], breakout::Grouped(Second.size()));
  // The state's figures are those of one run too.
  std::string Error;
  std::vector<breakout::StateRecord> R1, R2;
  ASSERT_EQ(breakout::ReadStateFile(P("s1"), R1, Error), breakout::StateLoad::Loaded) << Error;
  ASSERT_EQ(breakout::ReadStateFile(P("s2"), R2, Error), breakout::StateLoad::Loaded) << Error;
  const breakout::StateRecord *F1 = breakout::FindHostRecord(R1, "HostFigures");
  const breakout::StateRecord *F2 = breakout::FindHostRecord(R2, "HostFigures");
  ASSERT_TRUE(F1 && F2);
  breakout::HostFigures H1, H2;
  ASSERT_TRUE(H1.Load(F1->Blob, Error)) << Error;
  ASSERT_TRUE(H2.Load(F2->Blob, Error)) << Error;
  EXPECT_EQ(H1.All().Accesses, V.size());
  EXPECT_EQ(H1.All().LineBytes, H2.All().LineBytes);
  EXPECT_EQ(H1.All().LineBytes, Slurp(P("ab.log")).size());
}

TEST_F(ReportFolder, ADamagedOrMissingFiguresRecordIsSaidAndTheRunGoesOn) {
  const std::vector<Line> V = Fixture();
  std::vector<Line> First(V.begin(), V.begin() + 300), Second(V.begin() + 300, V.end());
  Spit(P("a.log"), FixtureText(First));
  Spit(P("b.log"), FixtureText(Second));
  ASSERT_EQ(Run({"-q", "-o", P("seed"), "--state", P("seed.state"), P("a.log")}).Status, 0);
  std::string Error;
  std::vector<breakout::StateRecord> Seed;
  ASSERT_EQ(breakout::ReadStateFile(P("seed.state"), Seed, Error), breakout::StateLoad::Loaded);
  const breakout::StateRecord *Good = breakout::FindHostRecord(Seed, "HostFigures");
  ASSERT_NE(Good, nullptr);

  struct Case {
    const char *Name;
    bool Drop;        ///< No figures record at all (a state of an earlier version).
    std::string Blob; ///< Else the record's blob.
    const char *Says; ///< On standard error, after the state file's name.
  };
  std::string Future = Good->Blob;
  Future[0] = char(99);
  const Case Cases[] = {
      {"cut short", false, Good->Blob.substr(0, Good->Blob.size() / 2),
       ": the host's figures are damaged: cut short"},
      {"too long", false, Good->Blob + "x", ": the host's figures are damaged: bytes after"},
      {"another version", false, Future, ": the host's figures have version 99"},
      {"missing", true, "", nullptr},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string State = P(std::string("st-") + C.Name), Out = P(std::string("o-") + C.Name);
    std::vector<breakout::StateRecord> Records;
    for (const breakout::StateRecord &R : Seed)
      if (R.Kind == breakout::RecordPage)
        Records.push_back(R);
    if (!C.Drop)
      breakout::SetHostRecord(Records, "HostFigures", C.Blob);
    ASSERT_TRUE(breakout::WriteStateFile(State, Records, Error)) << Error;
    const std::string Old = Slurp(State);
    RunResult R = Run({"-o", Out, "--state", State, P("b.log")});
    ASSERT_EQ(R.Status, 0) << R;
    const std::string Index = Slurp(Out + "/index.html");
    if (C.Says) {
      EXPECT_TRUE(Contains(R.Err, "breakout: " + State + C.Says)) << R;
      EXPECT_TRUE(Contains(R.Err, "the old file is kept as " + State + ".unread-1")) << R;
      EXPECT_EQ(Slurp(State + ".unread-1"), Old);
      EXPECT_TRUE(Contains(Index, "start afresh with this run")) << Index.substr(0, 4000);
    } else {
      EXPECT_FALSE(fs::exists(State + ".unread-1"));
      EXPECT_TRUE(Contains(Index, "holds no figures of the host&#39;s own"))
          << Index.substr(0, 4000);
      // The cap comes from this run's lines (the state's are unknown): far from reached here.
      EXPECT_FALSE(Contains(R.Err, "size cap")) << R;
    }
    // The pages read their records (not kept aside for them); the figures go on from this
    // run, and are saved.
    EXPECT_FALSE(Contains(R.Err, "the saved state of")) << R;
    std::vector<breakout::StateRecord> Now;
    ASSERT_EQ(breakout::ReadStateFile(State, Now, Error), breakout::StateLoad::Loaded) << Error;
    const breakout::StateRecord *F = breakout::FindHostRecord(Now, "HostFigures");
    ASSERT_NE(F, nullptr);
    breakout::HostFigures H;
    ASSERT_TRUE(H.Load(F->Blob, Error)) << Error;
    EXPECT_EQ(H.All().Accesses, Second.size());
    EXPECT_EQ(RowCells(Index, "Accesses", "<h2>Totals</h2>"),
              (std::vector<std::string>{breakout::Grouped(Second.size()),
                                        breakout::Grouped(Second.size())}));
  }
}

TEST_F(ReportFolder, ALaterSmallerRunLeavesNoStaleFiles) {
  const std::string Big = P("big.log"), Small = P("small.log");
  Generate(Big, 30000, 5);
  std::string Many = Slurp(Big); // and 6,000 clients more: two files of the client index
  for (int I = 0; I < 6000; ++I)
    Many += "10.1." + std::to_string(I / 250) + "." + std::to_string(I % 250) +
            " - - [17/May/2015:10:00:00 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"UA\"\n";
  Spit(Big, Many);
  Spit(Small, FixtureText(Fixture()));
  ASSERT_EQ(Run({"-q", "-o", P("out"), Big}).Status, 0);
  ASSERT_GE(PartNames(P("out")).size(), 3u);
  // A part of the numbered names of an earlier version.
  Spit(P("out/DetailedBreakout0/part-0003.html"), "a part of an earlier version");
  ASSERT_TRUE(fs::exists(P("out/clients-2.html")));
  // What an earlier version wrote, and files that are not the command's.
  Spit(P("out/DetailedBreakout0.html"), "the single file of an earlier version");
  Spit(P("out/DetailedBreakout0/notes.html"), "mine");
  Spit(P("out/clients-x.html"), "mine");
  Spit(P("out/PathBreakout0-old.html"), "mine");
  ASSERT_EQ(Run({"-q", "-o", P("out"), Small}).Status, 0);
  std::set<std::string> Files;
  for (const auto &E : fs::recursive_directory_iterator(P("out")))
    if (E.is_regular_file() && E.path().parent_path().filename() != "images")
      Files.insert(E.path().string().substr(P("out/").size()));
  // The parts of the small run alone (their links lead from the first to the last), and no
  // other part.
  std::set<std::string> Want = {"DetailedBreakout0/notes.html",
                                "PathBreakout0.html",
                                "PathBreakout0-old.html",
                                "clients-x.html",
                                "clients.csv",
                                "clients.html",
                                "index.html",
                                "report.json"};
  for (const std::string &Name : PartNames(P("out")))
    Want.insert("DetailedBreakout0/" + Name);
  EXPECT_TRUE(Want.count("DetailedBreakout0/part-0001.html"));
  EXPECT_EQ(Files, Want);
}

/// Every file below \p Dir (and the file \p Also, when given): its inode, modification time and
/// size, by its path.
std::map<std::string, std::string> Snapshot(const std::string &Dir, const std::string &Also = "") {
  std::map<std::string, std::string> S;
  auto Add = [&](const std::string &Path) {
    struct stat St;
    if (::stat(Path.c_str(), &St) == 0)
      S[Path] = std::to_string(St.st_ino) + " " + std::to_string(St.st_mtim.tv_sec) + "." +
                std::to_string(St.st_mtim.tv_nsec) + " " + std::to_string(St.st_size);
  };
  for (const auto &E : fs::recursive_directory_iterator(Dir))
    if (E.is_regular_file())
      Add(E.path().string());
  if (!Also.empty())
    Add(Also);
  return S;
}

/// \p Fragment of a link decoded: each %XX to its byte.
std::string Unfragment(const std::string &Fragment) {
  std::string Raw;
  for (size_t I = 0; I < Fragment.size(); ++I)
    if (Fragment[I] == '%' && I + 2 < Fragment.size()) {
      Raw += char(std::stoi(Fragment.substr(I + 1, 2), nullptr, 16));
      I += 2;
    } else {
      Raw += Fragment[I];
    }
  return Raw;
}

/// What is wrong with the links of report folder \p Out: every client link of the client index
/// must lead to a part that holds the client's anchor, the parts' links must lead from the first
/// through every part in the folder, and index.html must link the first. Empty when nothing is.
std::string FaultsOfLinks(const std::string &Out) {
  std::string Faults;
  std::map<std::string, std::string> Parts;
  for (const auto &E : fs::directory_iterator(Out + "/DetailedBreakout0"))
    Parts[E.path().filename().string()] = Slurp(E.path().string());
  if (PartNames(Out).size() != Parts.size())
    Faults += "the parts' links lead through " + std::to_string(PartNames(Out).size()) + " of " +
              std::to_string(Parts.size()) + " parts\n";
  if (!Contains(Slurp(Out + "/index.html"), "href=\"DetailedBreakout0/part-0001.html\""))
    Faults += "index.html does not link the first part\n";
  size_t Links = 0;
  for (const auto &E : fs::directory_iterator(Out)) {
    const std::string Name = E.path().filename().string();
    if (Name.rfind("clients", 0) != 0)
      continue;
    const std::string Text = Slurp(E.path().string());
    const std::string Href = "href=\"DetailedBreakout0/";
    for (size_t H = Text.find(Href); H != std::string::npos; H = Text.find(Href, H + 1)) {
      const size_t F = H + Href.size(), Hash = Text.find('#', F), End = Text.find('"', F);
      if (Hash == std::string::npos || Hash > End)
        continue;
      ++Links;
      const std::string File = Text.substr(F, Hash - F);
      const std::string Key = breakout::Escaped(Unfragment(Text.substr(Hash + 1, End - Hash - 1)));
      auto P = Parts.find(File);
      if (P == Parts.end())
        Faults += Name + " links " + File + ", which is not there\n";
      else if (!Contains(P->second, "<a name='" + Key + "'>"))
        Faults += Name + " links " + Key + " to " + File + ", which does not hold it\n";
    }
  }
  if (Links == 0)
    Faults += "no client link\n";
  return Faults;
}

TEST_F(ReportFolder, ARunWritesOnlyWhatChangedAndEveryClientLinkLands) {
  // A day's log in two pieces: a run over the first, then runs that find nothing new, the rest,
  // or a report folder without its index.html.
  const std::string Gen = P("gen.log"), Log = P("access.log"), State = P("state"), Out = P("out");
  Generate(Gen, 20000, 9);
  const std::string All = Slurp(Gen);
  size_t Cut = All.size();
  for (int N = 0; N < 8; ++N)
    Cut = All.rfind('\n', Cut - 1);
  Spit(Log, All.substr(0, Cut + 1));
  const std::vector<std::string> Args = {"-o", Out, "--state", State, Log};
  ASSERT_EQ(Run(Args).Status, 0);
  EXPECT_EQ(FaultsOfLinks(Out), "");
  const struct {
    const char *Name;
    std::function<void()> Before; ///< What changes before the run.
    bool NothingWritten;          ///< The run writes no file.
  } Steps[] = {
      {"nothing new", [] {}, true},
      {"nothing new again", [] {}, true},
      {"8 lines more", [&] { Spit(Log, All); }, false},
      {"nothing new after them", [] {}, true},
      {"no index.html", [&] { fs::remove(Out + "/index.html"); }, false},
      {"nothing new once the report is whole again", [] {}, true},
  };
  for (const auto &S : Steps) {
    SCOPED_TRACE(S.Name);
    S.Before();
    const std::map<std::string, std::string> Was = Snapshot(Out, State);
    ::usleep(20000); // a file written now carries another time
    RunResult R = Run(Args);
    ASSERT_EQ(R.Status, 0) << R;
    const std::map<std::string, std::string> Now = Snapshot(Out, State);
    EXPECT_EQ(Contains(R.Err, "breakout: nothing new"), S.NothingWritten) << R;
    if (S.NothingWritten) {
      EXPECT_EQ(Now, Was) << "a file was written";
    } else {
      // Some files stay as they were; of the detailed report's bytes most do.
      uint64_t Kept = 0, Total = 0;
      for (const auto &[Path, Mark] : Now)
        if (Path.find("/DetailedBreakout0/") != std::string::npos) {
          const uint64_t Size = std::stoull(Mark.substr(Mark.rfind(' ') + 1));
          Total += Size;
          auto I = Was.find(Path);
          Kept += I != Was.end() && I->second == Mark ? Size : 0;
        }
      EXPECT_GT(Kept, Total / 2) << Kept << " of " << Total << " bytes kept";
    }
    EXPECT_EQ(FaultsOfLinks(Out), "");
    EXPECT_TRUE(fs::exists(Out + "/index.html"));
  }
  // The parts are those one run over the whole log writes.
  ASSERT_EQ(Run({"-q", "-o", P("once"), Gen}).Status, 0);
  EXPECT_EQ(PartNames(Out), PartNames(P("once")));
  for (const std::string &Name : PartNames(Out))
    EXPECT_TRUE(Slurp(Out + "/DetailedBreakout0/" + Name) ==
                Slurp(P("once") + "/DetailedBreakout0/" + Name))
        << Name;
}

TEST_F(ReportFolder, TheOverviewsFiguresAreInItsPanelsReportJsonAndClientsCsv) {
  Spit(P("panel.log"), breakout_test::PanelLogText());
  const bool Classes = fs::exists(UserAgentsPath());
  const struct {
    const char *What;
    std::vector<std::string> Env;
    bool Agents;
  } Cases[] = {
      {"with the agents' expressions", {}, Classes},
      {"without them", {"BREAKOUT_UA_REGEXES=" + P("none.yaml")}, false},
  };
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.What);
    fs::remove_all(P("out"));
    RunOptions How;
    How.Env = C.Env;
    How.Env.push_back("SOURCE_DATE_EPOCH=1432116000");
    const RunResult R = RunProgram(Dir, {"-q", "-o", P("out"), P("panel.log")}, How);
    ASSERT_EQ(R.Status, 0) << R;
    const std::string Json = Slurp(P("out/report.json"));
    EXPECT_EQ(Json.rfind("{\"generated\":\"2015-05-20T10:00:00Z\",\"version\":\"", 0), 0u) << Json;
    EXPECT_NE(Json.find("\"totals\":{\"lines\":12,\"accesses\":11,\"skipped\":1,\"bytes\":2670,"
                        "\"clients\":5,\"urls\":9}"),
              std::string::npos)
        << Json;
    EXPECT_NE(Json.find("\"status\":{\"200\":6,\"302\":1,\"304\":1,\"404\":2,\"500\":1}"),
              std::string::npos);
    EXPECT_NE(Json.find("\"hours\":[1,0,0,0,0,2,0,0,0,0,2,0,3,2,0,0,0,0,0,0,0,0,0,1]"),
              std::string::npos);
    EXPECT_EQ(Json.find("\"agents\":null") == std::string::npos, C.Agents) << Json;
    EXPECT_EQ(Json.find("\"crawlers\":2}") != std::string::npos, C.Agents) << Json;
    const std::string Index = Slurp(P("out/index.html"));
    for (const char *Panel : {"p-days", "p-hours", "p-status", "p-files", "p-sites",
                              "p-referrers", "p-methods", "p-protocols"})
      EXPECT_NE(Index.find(std::string("id=\"") + Panel + "\""), std::string::npos) << Panel;
    EXPECT_EQ(Index.find("id=\"p-browsers\"") != std::string::npos, C.Agents);
    EXPECT_NE(Index.find("<footer class=\"generated\"><p>Generated at 2015-05-20 10:00:00 +0000 "
                         "by breakout "),
              std::string::npos);
    const std::string Csv = Slurp(P("out/clients.csv"));
    EXPECT_EQ(Csv.rfind("client,hits,bytes,status_4xx,status_5xx,statuses,first,last\r\n"
                        "10.0.0.1,3,1500,0,0,200:3,",
                        0),
              0u)
        << Csv;
    EXPECT_EQ(std::count(Csv.begin(), Csv.end(), '\n'), 6);
  }
}

} // namespace
