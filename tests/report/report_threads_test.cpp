// Tests of the detailed report built on several threads: byte for byte and write for write what
// one thread writes, in both listings and with every setting, for keys cut into parts anywhere,
// and so the same parts, cap and client placements through the report-in-parts writer.
#include "report/DetailPartWriter.h"
#include "DetailedBreakout.h"
#include "LogFeed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

using namespace breakout;

namespace {

String Txt(const std::string &S) { return String(S.data(), int(S.size())); }

/// A stream buffer that keeps every write it is given, as it was given.
class WriteLog : public std::streambuf {
public:
  std::vector<std::string> Writes;

protected:
  std::streamsize xsputn(const char *S, std::streamsize N) override {
    Writes.emplace_back(S, size_t(N));
    return N;
  }
  int_type overflow(int_type C) override {
    if (!traits_type::eq_int_type(C, traits_type::eof()))
      Writes.emplace_back(1, traits_type::to_char_type(C));
    return traits_type::not_eof(C);
  }
};

/// Where two lists of writes first differ, for a readable failure; empty when they are equal.
std::string FirstDifference(const std::vector<std::string> &A, const std::vector<std::string> &B) {
  for (size_t I = 0; I < A.size() && I < B.size(); ++I)
    if (A[I] != B[I]) {
      size_t C = 0;
      while (C < A[I].size() && C < B[I].size() && A[I][C] == B[I][C])
        ++C;
      return "write " + std::to_string(I) + " (" + std::to_string(A[I].size()) + " bytes against " +
             std::to_string(B[I].size()) + ") differs at byte " + std::to_string(C) + ": \"" +
             A[I].substr(C > 40 ? C - 40 : 0, 120) + "\" against \"" +
             B[I].substr(C > 40 ? C - 40 : 0, 120) + "\"";
    }
  return A.size() == B.size()
             ? ""
             : std::to_string(A.size()) + " writes against " + std::to_string(B.size());
}

/// A page whose keys' outlines have every shape the walk knows, in an order that a cut may meet
/// anywhere: directories opened, left and opened again, full URLs among plain paths, rows at
/// depth 0, URLs of one character, empty and without any "/", directory URLs, a URL deeper than
/// the connectors go, texts with markup, a key whose records never change directory, and keys of
/// one record.
void RecordShapes(DetailedBreakout &P) {
  static const char *const URLs[] = {"/",
                                     "/a/",
                                     "/a/b/",
                                     "/a/b/c/x.html",
                                     "/a/y.html",
                                     "/d.html",
                                     "http://h/a/b.html",
                                     "http://h/",
                                     "x",
                                     "",
                                     "/a/b/c/d/e/f/g/",
                                     "/a/<b>&'\"/z.html",
                                     "javascript:alert(1)",
                                     "q",
                                     "/a/b/c/",
                                     "/e/f/",
                                     "index.html",
                                     "/a/b/c/x.html?q=1&r=<2>",
                                     "http://"};
  const size_t NumURLs = sizeof URLs / sizeof URLs[0];
  std::string Deep;
  for (int I = 0; I < 1002; ++I)
    Deep += "/d" + std::to_string(I % 10);
  Deep += "/leaf.html";
  uint32_t X = 12345;
  auto Next = [&X] { return X = X * 1664525u + 1013904223u; };
  auto Record = [&P](const std::string &Host, const std::string &URL, const std::string &Ref,
                     long long When) {
    AccessFormatPlugin A;
    A.Host = Txt(Host);
    A.URL = Txt(URL);
    A.Referrer = Txt(Ref);
    A.When = Date(When, 60);
    P.ProcessAccess(A);
  };
  long long When = 1431857103;
  for (int I = 0; I < 700; ++I) {
    const uint32_t R = Next();
    std::string URL = I == 333 ? Deep : URLs[(R >> 8) % NumURLs];
    const char *Ref = R % 3 == 0 ? "" : (R % 3 == 1 ? "http://ref.example/<a>" : "javascript:x");
    Record("many.example", URL, Ref, When += R % 5000);
  }
  for (int I = 0; I < 90; ++I)
    Record("samedir", "/same/p" + std::to_string(I) + ".html", "", When + I);
  for (int I = 0; I < 120; ++I)
    Record("depth0", I % 2 ? "index.html" : "/x/y/z.html", I % 4 ? "" : "/r", When + I);
  for (int I = 0; I < 60; ++I)
    Record("<key>&'\"", URLs[I % NumURLs], "r" + std::to_string(I), When + 100 * I);
  for (int I = 0; I < 40; ++I) // never a directory: every row at the top, and no place to cut
    Record("noslash", I % 3 ? "page" + std::to_string(I) + ".html" : "", "", When + I);
  for (int I = 0; I < 30; ++I)
    Record("one-" + std::to_string(I), URLs[I % NumURLs], "", When + I);
  Record("", "/empty/key.html", "", When);
}

class ReportThreadsTest : public ::testing::Test {
protected:
  ReportThreadsTest() : Params(nullptr, 17) { Params.SetDefault(nullptr); }

  void Set(const char *Key, const std::string &Value) {
    Values.push_back(std::make_unique<VTExp>(Txt(Value)));
    Params.SetElementTo(CSString(Key), Values.back().get());
  }
  std::vector<std::string> Writes(DetailedBreakout &P, int Threads, int RangeRecords) {
    P.SetReportThreads(Threads, RangeRecords);
    WriteLog Log;
    std::ostream O(&Log);
    P.OutputHTML(O, Params);
    EXPECT_TRUE(O.good());
    return Log.Writes;
  }
  /// The listing of \p P on one thread against every number of threads and size of range in
  /// \p Threads and \p Ranges.
  void SameAsOneThread(DetailedBreakout &P, const std::vector<int> &Threads,
                       const std::vector<int> &Ranges) {
    const std::vector<std::string> One = Writes(P, 1, 0);
    ASSERT_GT(One.size(), 1u);
    for (int T : Threads)
      for (int R : Ranges) {
        SCOPED_TRACE(std::to_string(T) + " threads, ranges of " + std::to_string(R));
        ASSERT_EQ(FirstDifference(Writes(P, T, R), One), "");
      }
  }

  VarTable Params;
  std::vector<std::unique_ptr<VTExp>> Values;
};

struct SettingsCase {
  const char *Mode;         ///< null: no Mode setting
  const char *ShowReferrer; ///< null: no ShowReferrer setting
  int UpdateFreq;
};

class ReportThreadsSettings : public ReportThreadsTest,
                              public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(ReportThreadsSettings, KeysCutAnywhereWriteWhatOneThreadWrites) {
  const SettingsCase C = GetParam();
  if (C.Mode)
    Set("Mode", C.Mode);
  if (C.ShowReferrer)
    Set("ShowReferrer", C.ShowReferrer);
  int CE = 1;
  DetailedBreakout Page(CE);
  Page.UpdateFreq = C.UpdateFreq;
  RecordShapes(Page);
  // Ranges of 1 record cut every key of more than 4 records into parts of 1, and so on: every
  // place where a part may begin is met.
  SameAsOneThread(Page, {2, 3, 8}, {1, 2, 3, 5, 13, 64, 0});
}

INSTANTIATE_TEST_SUITE_P(Settings, ReportThreadsSettings,
                         ::testing::Values(SettingsCase{nullptr, nullptr, 0},
                                           SettingsCase{"flat", nullptr, 0},
                                           SettingsCase{"outline", "no", 0},
                                           SettingsCase{nullptr, nullptr, 1},
                                           SettingsCase{"Flat", "no", 1}));

TEST_F(ReportThreadsTest, AnEmptyPageIsTheSameOnEveryThread) {
  int CE = 1;
  DetailedBreakout Page(CE);
  EXPECT_EQ(Writes(Page, 8, 1), Writes(Page, 1, 0));
  Set("Mode", "flat");
  EXPECT_EQ(Writes(Page, 8, 1), Writes(Page, 1, 0));
}

TEST_F(ReportThreadsTest, SampleAndGeneratedLogsWriteWhatOneThreadWrites) {
  std::vector<std::string> Logs{GeneratedLog(20000)};
  if (!SampleLog().empty())
    Logs.push_back(SampleLog());
  for (const std::string &Log : Logs) {
    SCOPED_TRACE(Log);
    int CE = 1;
    DetailedBreakout Page(CE);
    FeedLog(
        Log, [&](const AccessFields &, AccessFormatPlugin &A) { Page.ProcessAccess(A); },
        [](std::string_view) {});
    Values.clear();
    Params.Clear();
    Params.SetDefault(nullptr);
    SameAsOneThread(Page, {3, 15}, {16, 200, 0});
    Set("Mode", "flat");
    SameAsOneThread(Page, {15}, {16, 0});
  }
}

/// The parts, their placements of the clients and the cap, written by one thread and by many.
struct PartsOutcome {
  std::vector<std::string> Files;
  std::vector<std::string> Placements;
  bool Capped = false;
};

PartsOutcome InParts(DetailedBreakout &P, VarTable &Params, DetailPartOptions Opt) {
  PartsOutcome Out;
  DetailPartWriter W(Opt, [&](const std::string &Name,
                              const std::function<void(std::ostream &)> &Write, std::string &) {
    std::ostringstream S;
    Write(S);
    Out.Files.push_back(Name + "\n" + S.str());
    return true;
  });
  P.OutputHTML(W.Stream(), Params);
  std::string Error;
  EXPECT_TRUE(W.Finish(Error)) << Error;
  for (const ClientPlacement &C : W.Clients())
    Out.Placements.push_back(C.Key + " " + std::to_string(C.Part) + " " +
                             std::to_string(int(C.State)));
  Out.Capped = W.CapReached();
  return Out;
}

TEST_F(ReportThreadsTest, PartsCapAndPlacementsAreThoseOfOneThread) {
  int CE = 1;
  DetailedBreakout Page(CE);
  RecordShapes(Page);
  if (!SampleLog().empty())
    FeedLog(
        SampleLog(), [&](const AccessFields &, AccessFormatPlugin &A) { Page.ProcessAccess(A); },
        [](std::string_view) {});
  for (const char *Mode : {"outline", "flat"}) {
    Set("Mode", Mode);
    // Without a cap, then with one at half the bytes of all parts.
    uint64_t Cap = 0;
    for (int Round = 0; Round < 2; ++Round) {
      DetailPartOptions Opt;
      Opt.PartBytes = 64 << 10;
      Opt.CapBytes = Cap;
      // Some clients left out by the choice: those whose escaped key's length leaves 1 by 3.
      Opt.Draw = [](std::string_view Key) { return Key.size() % 3 != 1; };
      SCOPED_TRACE(std::string(Mode) + ", cap " + std::to_string(Cap));
      Page.SetReportThreads(1, 0);
      const PartsOutcome One = InParts(Page, Params, Opt);
      EXPECT_EQ(One.Capped, Cap != 0);
      for (int Range : {3, 50}) {
        Page.SetReportThreads(6, Range);
        const PartsOutcome Many = InParts(Page, Params, Opt);
        EXPECT_EQ(Many.Capped, One.Capped);
        EXPECT_EQ(Many.Placements, One.Placements);
        ASSERT_EQ(FirstDifference(Many.Files, One.Files), "");
      }
      for (const std::string &F : One.Files)
        Cap += F.size() / 2;
    }
  }
}

} // namespace
