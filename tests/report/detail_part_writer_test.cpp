// Tests of the detailed report in parts: the parts joined are the page's own output, cuts fall
// only where a client begins or between its rows, and the choice of clients and the cap.
#include "report/DetailPartWriter.h"
#include "TestFiles.h"
#include "DetailedBreakout.h"
#include "HtmlText.h"
#include "LogFeed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace breakout;

namespace {

std::string Str(const String &S) {
  return std::string(static_cast<const char *>(S), size_t(S.Length()));
}
String Txt(const std::string &S) { return String(S.data(), int(S.size())); }
std::string Esc(const std::string &S) { return Str(HTMLEscape(Txt(S))); }

/// The files a sink was given, by name, in the order written.
struct Files {
  std::map<std::string, std::string> ByName;
  std::vector<std::string> Order;
  int FailAt = 0; ///< Fails the write of this file (from 1); 0 never.
  ReportFileSink Sink() {
    return [this](const std::string &Name, const std::function<void(std::ostream &)> &Write,
                  std::string &Error) {
      if (int(Order.size()) + 1 == FailAt) {
        Error = Name + ": No space left on device";
        return false;
      }
      std::ostringstream O;
      Write(O);
      Order.push_back(Name);
      ByName[Name] = O.str();
      return true;
    };
  }
};

/// One part as the test reads it back.
struct Part {
  std::string Doc, Open, Page, Close;
};

Part Split(const std::string &Doc) {
  Part P;
  P.Doc = Doc;
  const std::string Div = "<div class=\"listing\">\n";
  size_t D = Doc.find(Div), B = Doc.find(DetailPartWriter::PageBegin),
         E = Doc.find(DetailPartWriter::PageEnd), DE = Doc.rfind("</div>\n");
  EXPECT_NE(D, std::string::npos);
  EXPECT_NE(B, std::string::npos);
  EXPECT_NE(E, std::string::npos);
  if (D == std::string::npos || B == std::string::npos || E == std::string::npos)
    return P;
  // Each marker once: the page's bytes never hold one.
  EXPECT_EQ(Doc.find(DetailPartWriter::PageBegin, B + 1), std::string::npos);
  EXPECT_EQ(Doc.find(DetailPartWriter::PageEnd, E + 1), std::string::npos);
  P.Open = Doc.substr(D + Div.size(), B - D - Div.size());
  const size_t PB = B + std::strlen(DetailPartWriter::PageBegin);
  P.Page = Doc.substr(PB, E - PB);
  const size_t CE = E + std::strlen(DetailPartWriter::PageEnd);
  P.Close = Doc.substr(CE, DE - CE);
  return P;
}

const std::string FlatStart = "<TR><TD colspan=3><br><a name='";
const std::string OutlineStart = "<table cellspacing=0 cellpadding=0 border=0>\n";

class DetailPartWriterTest : public ::testing::Test {
protected:
  DetailPartWriterTest() : Params(nullptr, 17) {
    Params.SetDefault(nullptr);
    Page = NewPage();
  }
  static std::unique_ptr<DetailedBreakout> NewPage() {
    int CE = 1;
    return std::make_unique<DetailedBreakout>(CE);
  }
  void SetMode(const std::string &Mode) {
    Values.push_back(std::make_unique<VTExp>(Txt(Mode)));
    Params.SetElementTo(CSString("Mode"), Values.back().get());
  }
  void Record(DetailedBreakout &P, const std::string &Host, const std::string &URL,
              const std::string &Ref, long long When = 1431857103) {
    AccessFormatPlugin A;
    A.Host = Txt(Host);
    A.URL = Txt(URL);
    A.Referrer = Txt(Ref);
    A.When = Date(When, 0);
    P.ProcessAccess(A);
  }
  long Load(DetailedBreakout &P, const std::string &Path) {
    return FeedLog(
        Path, [&](const AccessFields &, AccessFormatPlugin &A) { P.ProcessAccess(A); },
        [](std::string_view) {});
  }
  std::string Single(DetailedBreakout &P) {
    std::ostringstream O;
    P.OutputHTML(O, Params);
    return O.str();
  }
  /// Writes \p P in parts; the parts in order.
  std::vector<Part> Parts(DetailedBreakout &P, DetailPartOptions Opt,
                          std::unique_ptr<DetailPartWriter> *Keep = nullptr) {
    Written = Files();
    auto W = std::make_unique<DetailPartWriter>(Opt, Written.Sink());
    P.OutputHTML(W->Stream(), Params);
    std::string Error;
    EXPECT_TRUE(W->Finish(Error)) << Error;
    std::vector<Part> Out;
    for (size_t N = 1; N <= W->NumParts(); ++N) {
      const std::string Name = Opt.Folder + "/" + W->PartName(N);
      EXPECT_EQ(Written.Order[N - 1], Name);
      Out.push_back(Split(Written.ByName[Name]));
    }
    uint64_t Total = 0;
    for (const Part &Pt : Out)
      Total += Pt.Doc.size();
    EXPECT_EQ(Total, W->TotalBytes());
    if (Keep)
      *Keep = std::move(W);
    return Out;
  }
  static std::string Joined(const std::vector<Part> &Ps) {
    std::string J;
    for (const Part &P : Ps)
      J += P.Page;
    return J;
  }

  /// Checks every cut of \p Ps against the single output \p S of the same listing: each part's
  /// page bytes begin where a client begins or right after a row that more rows of the same
  /// client follow, and a part that goes on with a client opens with that client's heading.
  void CheckCuts(const std::vector<Part> &Ps, const std::string &S, bool Flat, size_t PartBytes) {
    const std::string &Start = Flat ? FlatStart : OutlineStart;
    // The longest stretch between two places where a part may end: client starts, and row ends
    // that more rows of the same client follow.
    size_t Offset = 0, Longest = 0, Prev = 0;
    for (size_t P = 0; P < S.size(); ++P) {
      const bool Place = S.compare(P, Start.size(), Start) == 0 ||
                         (P >= 6 && S.compare(P - 6, 6, "</tr>\n") == 0 &&
                          S.compare(P, 8, "</table>") != 0 && S.compare(P, 31, FlatStart) != 0);
      if (Place) {
        Longest = std::max(Longest, P - Prev);
        Prev = P;
      }
    }
    Longest = std::max(Longest, S.size() - Prev);
    for (size_t I = 0; I < Ps.size(); ++I) {
      const Part &P = Ps[I];
      SCOPED_TRACE("part " + std::to_string(I + 1));
      EXPECT_EQ(P.Doc.rfind("<!DOCTYPE html>\n", 0), 0u);
      EXPECT_EQ(P.Doc.substr(P.Doc.size() - 8), "</html>\n");
      EXPECT_EQ(P.Doc.find("rel=\"prev\"") != std::string::npos, I > 0);
      EXPECT_EQ(P.Doc.find("rel=\"next\"") != std::string::npos, I + 1 < Ps.size());
      // Tables open and close within the part.
      EXPECT_EQ(Count(P.Doc, "<table"), Count(P.Doc, "</table>"));
      if (P.Doc.size() > PartBytes) {
        EXPECT_LE(P.Doc.size(), PartBytes + Longest + P.Open.size())
            << "over by one stretch at most";
      }
      if (I > 0) {
        ASSERT_LE(Offset, S.size());
        const bool AtClient = S.compare(Offset, Start.size(), Start) == 0;
        if (AtClient) {
          EXPECT_EQ(P.Open, Flat ? "<table border=0>" : "");
        } else {
          ASSERT_GE(Offset, 6u);
          EXPECT_EQ(S.substr(Offset - 6, 6), "</tr>\n") << "a cut between rows";
          EXPECT_NE(S.compare(Offset, 8, "</table>"), 0) << "more rows follow";
          // The heading of the client that goes on: from its start to its last heading row.
          const size_t CS = S.rfind(Start, Offset);
          ASSERT_NE(CS, std::string::npos);
          size_t HE;
          if (Flat) {
            HE = S.find("</tr>", CS) + 5;
          } else {
            HE = S.find("</tr>\n", CS) + 6;
            HE = S.find("</tr>\n", HE) + 6;
          }
          EXPECT_EQ(P.Open, std::string(Flat ? "<table border=0>" : "") + S.substr(CS, HE - CS));
          EXPECT_EQ(Ps[I - 1].Close, "</table>\n");
        }
      }
      Offset += P.Page.size();
    }
  }

  VarTable Params;
  std::vector<std::unique_ptr<VTExp>> Values;
  std::unique_ptr<DetailedBreakout> Page;
  Files Written;
};

// --- Joined parts are the page's output --------------------------------------------------------

struct JoinCase {
  const char *Log; ///< "sample" or "generated"
  bool Flat;
  size_t PartBytes;
};

TEST_F(DetailPartWriterTest, JoinedPartsAreThePagesOutput) {
  const JoinCase Cases[] = {
      {"sample", false, size_t(4) << 20}, {"sample", true, size_t(4) << 20},
      {"sample", false, 64 << 10},        {"sample", true, 64 << 10},
      {"sample", false, 8 << 10},         {"sample", true, 8 << 10},
      {"generated", false, 256 << 10},    {"generated", true, 256 << 10},
  };
  std::map<std::string, std::unique_ptr<DetailedBreakout>> Loaded;
  for (const JoinCase &C : Cases) {
    SCOPED_TRACE(std::string(C.Log) + (C.Flat ? " flat " : " outline ") +
                 std::to_string(C.PartBytes));
    std::unique_ptr<DetailedBreakout> &P = Loaded[C.Log];
    if (!P) {
      const std::string Path = std::string(C.Log) == "sample" ? SampleLog() : GeneratedLog(30000);
      if (Path.empty())
        continue;
      P = NewPage();
      ASSERT_GT(Load(*P, Path), 0);
    }
    Values.clear();
    Params.Clear();
    Params.SetDefault(nullptr);
    if (C.Flat)
      SetMode("flat");
    const std::string S = Single(*P);
    DetailPartOptions Opt;
    Opt.Title = "DetailedBreakout0";
    Opt.PartBytes = C.PartBytes;
    std::unique_ptr<DetailPartWriter> W;
    std::vector<Part> Ps = Parts(*P, Opt, &W);
    ASSERT_FALSE(Ps.empty());
    EXPECT_EQ(Joined(Ps), S);
    // Past the size every page is cut; below the least size of a part chosen by the content,
    // never.
    if (S.size() > C.PartBytes) {
      EXPECT_GT(Ps.size(), 1u);
    }
    if (S.size() < Opt.MinPartBytes) {
      EXPECT_EQ(Ps.size(), 1u);
    }
    CheckCuts(Ps, S, C.Flat, C.PartBytes);
    // Every client is placed in the part where its anchor is, in the page's order.
    const std::string &Start = C.Flat ? FlatStart : OutlineStart;
    EXPECT_EQ(W->Clients().size(), Count(S, Start));
    for (const ClientPlacement &Pl : W->Clients()) {
      ASSERT_GE(Pl.Part, 1u);
      ASSERT_LE(Pl.Part, Ps.size());
      EXPECT_EQ(Pl.State, ClientState::Drawn);
      const std::string &PartPage = Ps[Pl.Part - 1].Page;
      const size_t A = PartPage.find("<a name='" + Pl.Key + "'>");
      ASSERT_NE(A, std::string::npos) << Pl.Key;
      EXPECT_EQ(W->Find(Pl.Key), &Pl);
    }
    EXPECT_FALSE(W->CapReached());
  }
}

TEST_F(DetailPartWriterTest, AClientLargerThanAPartGoesOnWithItsHeading) {
  // One client of many rows between two small ones, parts of 4 KiB.
  Record(*Page, "a.example", "/x.html", "");
  for (int I = 0; I < 400; ++I)
    Record(*Page, "busy.example", "/d" + std::to_string(I % 7) + "/p" + std::to_string(I) + ".html",
           "http://ref.example/");
  Record(*Page, "z.example", "/y.html", "");
  for (bool Flat : {false, true}) {
    SCOPED_TRACE(Flat ? "flat" : "outline");
    if (Flat)
      SetMode("flat");
    const std::string S = Single(*Page);
    DetailPartOptions Opt;
    Opt.PartBytes = 4096;
    std::unique_ptr<DetailPartWriter> W;
    std::vector<Part> Ps = Parts(*Page, Opt, &W);
    EXPECT_GT(Ps.size(), 5u);
    EXPECT_EQ(Joined(Ps), S);
    CheckCuts(Ps, S, Flat, Opt.PartBytes);
    ASSERT_EQ(W->Clients().size(), 3u);
    EXPECT_EQ(W->Clients()[0].Part, 1u);
    // The busy client begins a part of its own (the part before ends where it begins), and
    // every part after that up to the last opens with its heading.
    EXPECT_EQ(W->Clients()[1].Part, 2u);
    for (size_t I = 2; I + 1 < Ps.size(); ++I)
      EXPECT_NE(Ps[I].Open.find("<a name='busy.example'>"), std::string::npos) << I;
    EXPECT_EQ(W->Clients()[2].Part, Ps.size());
    EXPECT_EQ(W->Find("z.example")->Part, Ps.size());
    EXPECT_EQ(W->LinkTo(*W->Find("z.example"), "z.example"),
              "DetailedBreakout0/" + W->PartName(Ps.size()) + "#z.example");
  }
}

TEST_F(DetailPartWriterTest, EveryPartIsHeadedWithItsNameAndHasOneMain) {
  for (int I = 0; I < 200; ++I)
    Record(*Page, "c" + std::to_string(I % 9) + ".example", "/p" + std::to_string(I) + ".html", "");
  DetailPartOptions Opt;
  Opt.Title = "What each client did";
  Opt.Name = "DetailedBreakout0";
  Opt.PartBytes = 4096;
  std::vector<Part> Ps = Parts(*Page, Opt, nullptr);
  ASSERT_GT(Ps.size(), 2u);
  for (size_t I = 0; I < Ps.size(); ++I) {
    const std::string &D = Ps[I].Doc, N = std::to_string(I + 1);
    SCOPED_TRACE("part " + N);
    // No part number: a part keeps its bytes when parts before it come or go.
    EXPECT_NE(D.find("<title>What each client did (DetailedBreakout0)</title>"), std::string::npos);
    const size_t Header = D.find("<body>\n<header>\n<h1>What each client did <small class=\"name\">"
                                 "DetailedBreakout0</small></h1>\n<nav");
    ASSERT_NE(Header, std::string::npos);
    EXPECT_EQ(Count(D, "<h1>"), 1u);
    EXPECT_EQ(Count(D, "<main>"), 1u);
    EXPECT_NE(D.find("</nav>\n</header>\n<main>\n<div class=\"listing\">\n"), std::string::npos);
    // The links to the parts before and after, at the top and again at the bottom of the main.
    EXPECT_EQ(Count(D, "rel=\"prev\""), I > 0 ? 2u : 0u);
    EXPECT_EQ(Count(D, "rel=\"next\""), I + 1 < Ps.size() ? 2u : 0u);
    const std::string End = "Index of the reports</a></nav>\n</main>\n</body>\n</html>\n";
    ASSERT_GT(D.size(), End.size());
    EXPECT_EQ(D.substr(D.size() - End.size()), End);
    EXPECT_LT(D.rfind("</div>\n"), D.rfind("<nav"));
  }
}

TEST_F(DetailPartWriterTest, PartsInPiecesAreTheSameDocuments) {
  // The pieces a PieceSink takes make the documents the ReportFileSink is given, with a base,
  // a busy client going on over parts, and a stop at the cap.
  Record(*Page, "a.example", "/x.html", "");
  for (int I = 0; I < 300; ++I)
    Record(*Page, "busy.example", "/d" + std::to_string(I % 7) + "/p" + std::to_string(I) + ".html",
           "http://ref.example/");
  for (int I = 0; I < 40; ++I)
    Record(*Page, "c" + std::to_string(I) + ".example", "/y.html", "");
  for (bool Flat : {false, true})
    for (uint64_t Cap : {uint64_t(0), uint64_t(60000)}) {
      SCOPED_TRACE(std::string(Flat ? "flat" : "outline") + " cap " + std::to_string(Cap));
      if (Flat)
        SetMode("flat");
      DetailPartOptions Opt;
      Opt.PartBytes = 8192;
      Opt.CapBytes = Cap;
      Opt.BaseHref = "../";
      Opt.IndexHref = "index.html";
      std::unique_ptr<DetailPartWriter> W;
      std::vector<Part> Want = Parts(*Page, Opt, &W);
      std::vector<std::pair<std::string, std::string>> Got;
      std::string Taken;
      Opt.PieceSink = [&](const std::string &Name, std::string &&Before, std::string &Body,
                          std::string &&After, std::string &) {
        Got.push_back({Name, Before + Body + After});
        Taken.swap(Body); // the writer goes on in other memory
        return true;
      };
      DetailPartWriter P(Opt, Written.Sink());
      Page->OutputHTML(P.Stream(), Params);
      std::string Error;
      ASSERT_TRUE(P.Finish(Error)) << Error;
      ASSERT_EQ(Got.size(), Want.size());
      for (size_t I = 0; I < Got.size(); ++I) {
        EXPECT_EQ(Got[I].first, Opt.Folder + "/" + W->PartName(I + 1));
        EXPECT_EQ(Got[I].second, Want[I].Doc) << I;
      }
      EXPECT_EQ(P.TotalBytes(), W->TotalBytes());
      EXPECT_EQ(P.CapReached(), Cap != 0);
      EXPECT_NE(Want[0].Doc.find("<base href=\"../\">"), std::string::npos);
      if (Want.size() > 1) {
        EXPECT_NE(Want[0].Doc.find("href=\"DetailedBreakout0/" + W->PartName(2) + "\""),
                  std::string::npos);
      }
    }
}

TEST_F(DetailPartWriterTest, HostileTextsNeverLookLikeAPlace) {
  // Texts that hold every pattern the writer looks for, and the quotes that end an anchor.
  const std::vector<std::string> Hostile = {
      "<TR><TD colspan=3><br><a name='x'>",
      "<table cellspacing=0 cellpadding=0 border=0>\n<tr>\n",
      "</tr>\n</table>\n<p>\n",
      "</table>\n",
      "'><a name='evil",
      "<!-- page -->\n<!-- /page -->\n",
      "\"'<>&amp;",
  };
  for (size_t I = 0; I < Hostile.size(); ++I) {
    const std::string &H = Hostile[I];
    Record(*Page, "host" + std::to_string(I) + H, "/" + H + "/" + H, H);
    Record(*Page, "host" + std::to_string(I) + H, "/a/" + H + ".html", "http://r/" + H);
    for (int K = 0; K < 30; ++K)
      Record(*Page, H + std::to_string(K), "/" + H + std::to_string(K), H);
  }
  for (bool Flat : {false, true}) {
    SCOPED_TRACE(Flat ? "flat" : "outline");
    if (Flat)
      SetMode("flat");
    const std::string S = Single(*Page);
    DetailPartOptions Opt;
    Opt.PartBytes = 6000;
    std::unique_ptr<DetailPartWriter> W;
    std::vector<Part> Ps = Parts(*Page, Opt, &W);
    EXPECT_EQ(Joined(Ps), S);
    CheckCuts(Ps, S, Flat, Opt.PartBytes);
    // One placement per key, each the key escaped, in ascending order of the keys.
    std::set<std::string> Keys;
    for (ChainedHashTableIterator<String, KeyRec> T = Page->GetDataTable().GetStart(); T; T++)
      Keys.insert(Str(T.GetKey()));
    ASSERT_EQ(W->Clients().size(), Keys.size());
    size_t K = 0;
    for (const std::string &Key : Keys)
      EXPECT_EQ(W->Clients()[K++].Key, Esc(Key));
  }
}

// --- Choosing clients and the cap --------------------------------------------------------------

TEST_F(DetailPartWriterTest, OnlyTheChosenClientsAreDrawn) {
  const std::string Path = SampleLog();
  if (Path.empty())
    GTEST_SKIP() << "the sample log is absent";
  // The expected listing: a page that holds only the chosen clients' accesses.
  std::set<std::string> Chosen;
  auto Choose = [](const std::string &Host) { return Host.size() % 3 == 0; };
  auto Only = NewPage();
  FeedLog(
      Path,
      [&](const AccessFields &, AccessFormatPlugin &A) {
        Page->ProcessAccess(A);
        const std::string Host = Str(A.GetHost());
        if (Choose(Host)) {
          Only->ProcessAccess(A);
          Chosen.insert(Esc(Host));
        }
      },
      [](std::string_view) {});
  ASSERT_FALSE(Chosen.empty());
  for (bool Flat : {false, true}) {
    SCOPED_TRACE(Flat ? "flat" : "outline");
    if (Flat)
      SetMode("flat");
    DetailPartOptions Opt;
    Opt.PartBytes = 32 << 10;
    Opt.Draw = [&](std::string_view Key) { return Chosen.count(std::string(Key)) > 0; };
    std::unique_ptr<DetailPartWriter> W;
    std::vector<Part> Ps = Parts(*Page, Opt, &W);
    const std::string Expected = Single(*Only);
    EXPECT_EQ(Joined(Ps), Expected);
    CheckCuts(Ps, Expected, Flat, Opt.PartBytes);
    size_t Drawn = 0;
    for (const ClientPlacement &Pl : W->Clients()) {
      const bool In = Chosen.count(Pl.Key) > 0;
      EXPECT_EQ(Pl.State, In ? ClientState::Drawn : ClientState::NotChosen) << Pl.Key;
      EXPECT_EQ(Pl.Part > 0, In);
      EXPECT_EQ(W->LinkTo(Pl, "k").empty(), !In);
      Drawn += In;
    }
    EXPECT_EQ(Drawn, Chosen.size());
  }
}

TEST_F(DetailPartWriterTest, TheCapStopsTheListing) {
  const std::string Path = SampleLog();
  if (Path.empty())
    GTEST_SKIP() << "the sample log is absent";
  Load(*Page, Path);
  for (bool Flat : {false, true}) {
    if (Flat)
      SetMode("flat");
    const std::string S = Single(*Page);
    for (uint64_t Cap : {uint64_t(40) << 10, uint64_t(300) << 10, uint64_t(1) << 20,
                         uint64_t(S.size() + (1 << 20))}) {
      SCOPED_TRACE(std::string(Flat ? "flat " : "outline ") + std::to_string(Cap));
      DetailPartOptions Opt;
      Opt.PartBytes = 64 << 10;
      Opt.CapBytes = Cap;
      std::unique_ptr<DetailPartWriter> W;
      std::vector<Part> Ps = Parts(*Page, Opt, &W);
      EXPECT_LE(W->TotalBytes(), Cap);
      const std::string J = Joined(Ps);
      // What was drawn is the listing up to where it stopped.
      EXPECT_EQ(S.compare(0, J.size(), J), 0);
      EXPECT_EQ(W->CapReached(), J.size() < S.size());
      for (const Part &P : Ps)
        EXPECT_EQ(Count(P.Doc, "<table"), Count(P.Doc, "</table>"));
      // Drawn clients first, then at most one cut short, then the rest over the cap.
      int Phase = 0;
      for (const ClientPlacement &Pl : W->Clients()) {
        const int Ph = Pl.State == ClientState::Drawn ? 0 : Pl.State == ClientState::Cut ? 1 : 2;
        EXPECT_GE(Ph, Phase) << Pl.Key;
        EXPECT_NE(Pl.State, ClientState::NotChosen);
        if (Ph == 1) {
          EXPECT_LT(Phase, 1) << "one client at most is cut";
        }
        Phase = Ph;
        EXPECT_EQ(Pl.Part > 0, Ph < 2);
        if (Ph == 0 && W->CapReached()) {
          EXPECT_NE(J.find("<a name='" + Pl.Key + "'>"), std::string::npos);
        }
      }
      EXPECT_EQ(Phase == 0, !W->CapReached());
    }
  }
}

TEST_F(DetailPartWriterTest, AClientOverTheCapInTheFirstPartIsNotDrawn) {
  for (int I = 0; I < 300; ++I)
    Record(*Page, "deep.example", "/a/b/c/d/e/f/" + std::to_string(I) + ".html", "");
  DetailPartOptions Opt;
  Opt.CapBytes = 16 << 10;
  std::vector<Part> Ps = Parts(*Page, Opt);
  ASSERT_EQ(Ps.size(), 1u);
  EXPECT_EQ(Ps[0].Page, "");
  EXPECT_LE(Ps[0].Doc.size(), Opt.CapBytes);
}

TEST_F(DetailPartWriterTest, EmptyPageIsOnePart) {
  for (bool Flat : {false, true}) {
    if (Flat)
      SetMode("flat");
    std::vector<Part> Ps = Parts(*Page, DetailPartOptions());
    ASSERT_EQ(Ps.size(), 1u);
    EXPECT_EQ(Ps[0].Page, Single(*Page));
    EXPECT_EQ(Ps[0].Open, "");
    EXPECT_EQ(Ps[0].Close, "");
  }
}

TEST_F(DetailPartWriterTest, AFailedWriteIsReported) {
  // Cut where the bytes are written, and on the writer's own thread from blocks of a few bytes
  // or of the usual size (which here holds the whole page): the stream goes bad by the next
  // flush, and Finish names the file.
  for (int I = 0; I < 200; ++I)
    Record(*Page, "h" + std::to_string(I), "/p" + std::to_string(I) + ".html", "");
  for (size_t Hand : {size_t(0), size_t(100), DetailPartOptions().HandBytes}) {
    SCOPED_TRACE("blocks of " + std::to_string(Hand));
    DetailPartOptions Opt;
    Opt.PartBytes = 4096;
    Opt.HandBytes = Hand;
    Files F;
    F.FailAt = 2;
    DetailPartWriter W(Opt, F.Sink());
    Page->OutputHTML(W.Stream(), Params);
    if (Hand == 0) {
      EXPECT_FALSE(W.Stream().good());
    }
    EXPECT_FALSE(W.Stream().flush().good());
    std::string Error;
    EXPECT_FALSE(W.Finish(Error));
    EXPECT_EQ(Error, "DetailedBreakout0/" + W.PartName(2) + ": No space left on device");
    EXPECT_EQ(F.Order.size(), 1u);
  }
}

TEST_F(DetailPartWriterTest, AFailedWriteStopsTheWritingSoonAfter) {
  // A part that fails while the page is being written: the writes after it fail within the few
  // blocks in flight, long before the page's end, and nothing more is written.
  for (int I = 0; I < 2000; ++I)
    Record(*Page, "h" + std::to_string(I), "/p" + std::to_string(I) + ".html", "");
  const std::string S = Single(*Page);
  ASSERT_GT(S.size(), size_t(200) << 10);
  DetailPartOptions Opt;
  Opt.PartBytes = 4096;
  Opt.HandBytes = 1024;
  Files F;
  F.FailAt = 3;
  DetailPartWriter W(Opt, F.Sink());
  size_t At = 0;
  for (; At < S.size() && W.Stream().good(); At += 100)
    W.Stream().write(S.data() + At, std::streamsize(std::min(size_t(100), S.size() - At)));
  EXPECT_LT(At, S.size() / 2);
  std::string Error;
  EXPECT_FALSE(W.Finish(Error));
  EXPECT_EQ(Error, "DetailedBreakout0/" + W.PartName(3) + ": No space left on device");
  EXPECT_EQ(F.Order.size(), 2u);
}

TEST_F(DetailPartWriterTest, TheCutsAreTheSameWhereverTheyAreMade) {
  // Cut as the bytes are written or on the writer's own threads, from blocks of a few bytes, of
  // an odd size or of the usual size, with flushes between the writes or none, and through
  // either sink: the same parts, with the same names, placements and cap, whether every client
  // is drawn or only some (whose bytes are left out of the parts' memory as they come).
  const std::string Path = SampleLog();
  if (!Path.empty()) {
    Load(*Page, Path);
  } else {
    for (int I = 0; I < 3000; ++I)
      Record(*Page, "h" + std::to_string(I % 97), "/d" + std::to_string(I % 13) + "/p.html",
             "http://ref.example/" + std::to_string(I));
  }
  for (bool Flat : {false, true})
    for (uint64_t Cap : {uint64_t(0), uint64_t(300) << 10})
      for (bool Some : {false, true}) {
        if (Flat)
          SetMode("flat");
        const std::string S = Single(*Page);
        DetailPartOptions Opt;
        if (Some) // about two clients in three, the larger ones among them
          Opt.Draw = [](std::string_view Key) { return Key.size() % 3 != 1; };
        Opt.PartBytes = 32 << 10;
        Opt.MinPartBytes = 2 << 10;
        Opt.SpreadBytes = 8 << 10;
        Opt.CapBytes = Cap;
        Opt.HandBytes = 0;
        std::unique_ptr<DetailPartWriter> Want;
        const std::vector<Part> WantParts = Parts(*Page, Opt, &Want);
        ASSERT_GT(WantParts.size(), 10u);
        struct Way {
          size_t Hand, Piece;
          bool Flush, Pieces;
        };
        for (const Way &H : {Way{64, 4093, false, false}, Way{777, 61, true, false},
                             Way{DetailPartOptions().HandBytes, 5000, false, true},
                             Way{DetailPartOptions().HandBytes, S.size(), true, false}}) {
          SCOPED_TRACE(std::string(Flat ? "flat" : "outline") + (Some ? " some" : " all") +
                       " cap " + std::to_string(Cap) + ", blocks of " + std::to_string(H.Hand) +
                       ", pieces of " + std::to_string(H.Piece));
          Opt.HandBytes = H.Hand;
          Files Got;
          std::string Taken;
          if (H.Pieces) {
            Opt.PieceSink = [&](const std::string &Name, std::string &&Before, std::string &Body,
                                std::string &&After, std::string &) {
              Got.Order.push_back(Name);
              Got.ByName[Name] = Before + Body + After;
              Taken.swap(Body);
              return true;
            };
          }
          DetailPartWriter W(Opt, Got.Sink());
          for (size_t At = 0; At < S.size(); At += H.Piece) {
            W.Stream().write(S.data() + At, std::streamsize(std::min(H.Piece, S.size() - At)));
            if (H.Flush && At % (H.Piece * 16) == 0) {
              EXPECT_TRUE(W.Stream().flush().good());
            }
          }
          std::string Error;
          ASSERT_TRUE(W.Finish(Error)) << Error;
          Opt.PieceSink = nullptr;
          ASSERT_EQ(W.NumParts(), Want->NumParts());
          for (size_t N = 1; N <= W.NumParts(); ++N) {
            ASSERT_EQ(W.PartName(N), Want->PartName(N));
            EXPECT_EQ(Got.Order[N - 1], Opt.Folder + "/" + W.PartName(N));
            EXPECT_EQ(Got.ByName[Got.Order[N - 1]], WantParts[N - 1].Doc) << N;
          }
          EXPECT_EQ(W.TotalBytes(), Want->TotalBytes());
          EXPECT_EQ(W.LargestPart(), Want->LargestPart());
          EXPECT_EQ(W.CapReached(), Want->CapReached());
          ASSERT_EQ(W.Clients().size(), Want->Clients().size());
          for (size_t I = 0; I < W.Clients().size(); ++I) {
            EXPECT_EQ(W.Clients()[I].Key, Want->Clients()[I].Key);
            EXPECT_EQ(W.Clients()[I].Part, Want->Clients()[I].Part);
            EXPECT_EQ(W.Clients()[I].State, Want->Clients()[I].State);
          }
        }
        EXPECT_EQ(Want->CapReached(), Cap != 0);
      }
}

TEST_F(DetailPartWriterTest, AWriterLeftUnfinishedStopsItsThread) {
  // A page whose writing stops half way (an error elsewhere, a stop): the writer goes without
  // Finish, at once, and writes nothing of the bytes it had not cut.
  for (int I = 0; I < 2000; ++I)
    Record(*Page, "h" + std::to_string(I), "/p" + std::to_string(I) + ".html", "");
  const std::string S = Single(*Page);
  for (bool Flushed : {false, true}) {
    SCOPED_TRACE(Flushed ? "flushed" : "not flushed");
    DetailPartOptions Opt;
    Opt.PartBytes = 4096;
    Opt.HandBytes = 1024;
    Files F;
    {
      DetailPartWriter W(Opt, F.Sink());
      W.Stream().write(S.data(), std::streamsize(S.size() / 2));
      if (Flushed) {
        EXPECT_TRUE(W.Stream().flush().good());
      }
    }
    size_t Bytes = 0;
    for (const auto &[Name, Doc] : F.ByName)
      Bytes += Split(Doc).Page.size();
    EXPECT_LE(Bytes, S.size() / 2);
    if (Flushed) {
      EXPECT_GT(Bytes, S.size() / 2 - (8 << 10)) << "what was flushed was cut";
    }
  }
}

TEST_F(DetailPartWriterTest, NewAccessesChangeTheirPartsAndNotThoseAfter) {
  // 300 clients of a few accesses each and one larger than many parts, in parts of 16 KiB whose
  // content-chosen ends come every 4 KiB past 1 KiB.
  auto Base = [&](DetailedBreakout &P) {
    for (int I = 0; I < 300; ++I) {
      char Host[32];
      std::snprintf(Host, sizeof Host, "c%03d.example", I);
      for (int A = 0; A <= (I * 7) % 11; ++A)
        Record(P, Host, "/d" + std::to_string(A % 3) + "/p" + std::to_string(A) + ".html", "",
               1431857103 + A * 60);
    }
    for (int A = 0; A < 1500; ++A)
      Record(P, "c150.example",
             "/big/d" + std::to_string(A % 9) + "/p" + std::to_string(A) + ".html",
             "http://ref.example/", 1431857103 + A);
  };
  const struct {
    const char *Name;
    std::function<void(DetailedBreakout &)> More;
  } Cases[] = {
      {"a client before every other",
       [&](DetailedBreakout &P) { Record(P, "a.example", "/x.html", ""); }},
      {"a client after every other",
       [&](DetailedBreakout &P) { Record(P, "z.example", "/x.html", ""); }},
      {"a client inside", [&](DetailedBreakout &P) { Record(P, "c100a.example", "/x.html", ""); }},
      {"accesses of a small client",
       [&](DetailedBreakout &P) {
         for (int A = 0; A < 3; ++A)
           Record(P, "c200.example", "/d1/new" + std::to_string(A) + ".html", "", 1431900000 + A);
       }},
      {"an access of the large client",
       [&](DetailedBreakout &P) {
         Record(P, "c150.example", "/big/d3/p300.html", "", 1431857000);
       }},
  };
  for (bool Flat : {false, true}) {
    DetailPartOptions Opt;
    Opt.PartBytes = 16 << 10;
    Opt.MinPartBytes = 1 << 10;
    Opt.SpreadBytes = 4 << 10;
    auto Write = [&](DetailedBreakout &P) {
      if (Flat)
        SetMode("flat");
      std::unique_ptr<DetailPartWriter> W;
      std::vector<Part> Ps = Parts(P, Opt, &W);
      EXPECT_EQ(Joined(Ps), Single(P));
      std::map<std::string, std::string> ByName;
      for (size_t N = 1; N <= Ps.size(); ++N) {
        EXPECT_LE(Ps[N - 1].Doc.size(), Opt.PartBytes) << "no row is that large";
        ByName[W->PartName(N)] = Ps[N - 1].Doc;
      }
      return ByName;
    };
    std::unique_ptr<DetailedBreakout> Old = NewPage();
    Base(*Old);
    const std::map<std::string, std::string> Before = Write(*Old);
    ASSERT_GT(Before.size(), 40u);
    // The places do not depend on how the page's bytes come in.
    const std::string S = Single(*Old);
    for (size_t Piece : {size_t(1), size_t(61), size_t(5000), S.size()}) {
      SCOPED_TRACE("in pieces of " + std::to_string(Piece));
      Files Got;
      DetailPartWriter W(Opt, Got.Sink());
      for (size_t At = 0; At < S.size(); At += Piece)
        W.Stream().write(S.data() + At, std::streamsize(std::min(Piece, S.size() - At)));
      std::string Error;
      ASSERT_TRUE(W.Finish(Error)) << Error;
      ASSERT_EQ(W.NumParts(), Before.size());
      for (size_t N = 1; N <= W.NumParts(); ++N) {
        auto I = Before.find(W.PartName(N));
        ASSERT_NE(I, Before.end()) << W.PartName(N);
        EXPECT_EQ(Got.ByName[Opt.Folder + "/" + W.PartName(N)], I->second);
      }
    }
    for (const auto &C : Cases) {
      SCOPED_TRACE(std::string(Flat ? "flat, " : "outline, ") + C.Name);
      std::unique_ptr<DetailedBreakout> New = NewPage();
      Base(*New);
      C.More(*New);
      const std::map<std::string, std::string> After = Write(*New);
      // The parts that are not there as they were: the one that holds the change, the parts
      // beside it whose links to it changed, and a few while the cuts find their places again.
      size_t Changed = 0;
      for (const auto &[Name, Doc] : After) {
        auto I = Before.find(Name);
        Changed += I == Before.end() || I->second != Doc;
      }
      EXPECT_GE(Changed, 1u);
      EXPECT_LE(Changed, 4u) << "of " << After.size();
    }
  }
}

TEST(DetailPartFileName, TheFirstIsFixedAndTheOthersAreRecognised) {
  EXPECT_EQ(DetailPartWriter::FirstPartName(), "part-0001.html");
  for (const char *Ours : {"part-0001.html", "part-12345.html", "part-00e96951330b6583.html",
                           "part-00e96951330b6583-12.html", "part-00e96951330b6583-x2.html"})
    EXPECT_TRUE(DetailPartWriter::IsPartName(Ours)) << Ours;
  for (const char *Other :
       {"part-.html", "part-0001.htm", "Part-0001.html", "part-00G1.html", "part-0001.html.bak",
        "clients.html", "part-a/b.html", "part-face.html", "part-cafe-babe.html",
        "part-00e96951330b6583-.html", "part-00e96951330b6583-x.html",
        "part-00e96951330b6583-2-3.html", "part-00e96951330b65830.html",
        "part-00E96951330B6583.html"})
    EXPECT_FALSE(DetailPartWriter::IsPartName(Other)) << Other;
}

} // namespace
