// The reduce, "breakout merge -o DIR --reports R1 ... S1 ...": shards split by client, each run
// with --shard K, joined without reading a detailed record. Its report holds one run's clients
// with their trails and one run's figures, and every client link lands on its client.
#include "ProgramRun.h"
#include "ShardReports.h"
#include "TestFiles.h"
#include "report/ListingMap.h"
#include "state/StateFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace shardreports;

namespace {

/// The regular files under the folders \p Folders.
size_t FilesIn(const std::vector<std::string> &Folders) {
  size_t N = 0;
  // Subfolders are walked but add 0, since is_regular_file() gives a bool that counts as 1 or 0. A
  // folder that does not exist makes the iterator throw, so a missing shard report fails the test
  // instead of counting as no files.
  for (const std::string &F : Folders)
    for (const auto &E : fs::recursive_directory_iterator(F))
      N += E.is_regular_file();
  return N;
}

const std::string ExampleLog = std::string(BREAKOUT_SOURCE_DIR) + "/examples/access.log";
// The shared data may be absent on a machine: the tests over this log skip when it reads as empty.
const std::string SampleLog = std::string(BREAKOUT_SHARED_DATA) + "/apache_logs";

bool Contains(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

// Fixture for the reduce. RunShards leaves one state and one report folder per shard, RunReduce
// joins them, and ReducesEqualOneRun does both for several shard counts and holds each result
// against a single run over the unsplit log.
class Reduce : public FolderTest {
protected:
  /// The shards of \p Log in N pieces (shardreports::RunShards).
  void RunShards(const std::string &Log, int N, std::vector<std::string> &States,
                 std::vector<std::string> &Reports,
                 const std::vector<std::string> &Extra = {}) {
    // The namespace must be spelled out: inside the class the plain name finds this member, which
    // hides the free function in spite of the using directive.
    shardreports::RunShards(Dir, Log, N, States, Reports, Extra);
  }

  // Reports is put on the command line as it stands. Nothing here adds the --reports flag, so the
  // vector has to hold the flag before each folder.
  RunResult RunReduce(const std::string &Out, const std::vector<std::string> &States,
                      const std::vector<std::string> &Reports,
                      const std::vector<std::string> &Extra = {}) {
    std::vector<std::string> Args = {"merge", "-o", Out};
    Args.insert(Args.end(), Extra.begin(), Extra.end());
    // The merge pairs the --reports with the states by position, so both vectors must keep the
    // order of the shards.
    Args.insert(Args.end(), Reports.begin(), Reports.end());
    Args.insert(Args.end(), States.begin(), States.end());
    return RunProgram(Dir, Args);
  }

  /// The reduce over 2, 4 and 8 shards of \p Log against one run over it (with \p Extra).
  void ReducesEqualOneRun(const std::string &Log, const std::vector<std::string> &Extra = {}) {
    // The reference: one run without --shard over the whole log, given the same extra options as
    // the shards so that only the splitting can make a difference.
    std::vector<std::string> OneArgs = {"-q", "-o", P("one")};
    OneArgs.insert(OneArgs.end(), Extra.begin(), Extra.end());
    OneArgs.push_back(Log);
    RunResult One = RunProgram(Dir, OneArgs);
    // A failed ASSERT returns from this helper only, not from the test that called it. A test that
    // goes on after the call would have to check for the failure itself.
    ASSERT_EQ(One.Status, 0) << One;
    std::string Problems;
    const auto Trails = ClientTrails(P("one"), Problems);
    // Keeps the comparisons below from passing on two empty reports.
    ASSERT_GT(Trails.size(), 10u);
    EXPECT_EQ(Problems, "");
    size_t OneLinks = 0;
    EXPECT_EQ(BrokenLinks(P("one"), OneLinks), "");
    for (int N : {2, 4, 8}) {
      SCOPED_TRACE(std::to_string(N) + " shards");
      std::vector<std::string> States, Reports;
      RunShards(Log, N, States, Reports, Extra);
      // The folder carries the shard count, so the results for 2, 4 and 8 shards stand side by
      // side in the test's folder and none is placed over another.
      const std::string Out = P("reduced-" + std::to_string(N));
      // Extra is not passed on: the detailed reports were drawn by the shards' runs and the reduce
      // only places them. With -q a good reduce must leave standard error empty.
      RunResult R = RunReduce(Out, States, Reports, {"-q"});
      ASSERT_EQ(R.Status, 0) << R;
      EXPECT_EQ(R.Err, "");
      std::string Broken;
      const auto Reduced = ClientTrails(Out, Broken);
      EXPECT_EQ(Broken, "");
      EXPECT_EQ(Reduced.size(), Trails.size());
      size_t Differ = 0;
      // Going through one run's clients is enough: the sizes were compared above, so if each of
      // these is found with an equal trail, the reduce can hold no further client.
      for (const auto &T : Trails) {
        // Only the first differing client is named and later ones are just counted, so a wholly
        // wrong report does not flood the output. With three clients differing there is one
        // message and Differ ends at 3.
        auto It = Reduced.find(T.first);
        if (It == Reduced.end() || It->second != T.second)
          Differ += !Differ ? (ADD_FAILURE() << "client " << T.first << " differs", 1) : 1;
      }
      EXPECT_EQ(Differ, 0u);
      // The detailed reports are not melted into one: each shard's folder stays as a folder of its
      // own, so 4 shards give 4.
      EXPECT_EQ(DetailedReports(Out).size(), size_t(N));
      EXPECT_EQ(Figures(Out), Figures(P("one")));
      EXPECT_EQ(Slurp(Out + "/PathBreakout0.html"), Slurp(P("one/PathBreakout0.html")));
      size_t Links = 0;
      EXPECT_EQ(BrokenLinks(Out, Links), "");
      // BrokenLinks finds links that land wrongly but not links that were dropped, so the number
      // of links is compared with one run's too.
      EXPECT_EQ(Links, OneLinks);
      EXPECT_TRUE(Temporaries(Out).empty());
      // Nothing half placed is left beside the folders.
      for (const auto &E : fs::directory_iterator(Out))
        EXPECT_NE(E.path().filename().string()[0], '.') << E.path();
    }
  }
};

TEST_F(Reduce, TheSampleLogGivesOneRunsClientsTrailsAndFigures) {
  if (Slurp(SampleLog).empty())
    GTEST_SKIP() << SampleLog << " is not here";
  ReducesEqualOneRun(SampleLog);
}

TEST_F(Reduce, AGeneratedLogGivesOneRunsClientsTrailsAndFigures) {
#ifdef BREAKOUT_LOGGEN
  const std::string Log = P("generated.log");
  // The fixed seed asks for the same log each time. Sanitized builds get 20000 lines in place of
  // 150000 to keep the test's time down.
  const std::string Cmd = std::string(BREAKOUT_LOGGEN) + " --seed 11 --out " + Log + " --lines " +
#ifdef BREAKOUT_SANITIZED
                          "20000";
#else
                          "150000";
#endif
  ASSERT_EQ(std::system(Cmd.c_str()), 0);
  ReducesEqualOneRun(Log);
#else
  GTEST_SKIP() << "loggen is not built";
#endif
}

TEST_F(Reduce, ShardsByPeriodAreReducedPeriodByPeriod) {
  if (Slurp(SampleLog).empty())
    GTEST_SKIP() << SampleLog << " is not here";
  ASSERT_EQ(RunProgram(Dir, {"-q", "--period", "day", "-o", P("one"), SampleLog}).Status, 0);
  std::vector<std::string> States, Reports;
  // The period setting belongs to the shards' runs. The reduce below is not given one and still
  // has to write a folder per day, from what the states hold.
  RunShards(SampleLog, 3, States, Reports, {"--period", "day"});
  RunResult R = RunReduce(P("reduced"), States, Reports, {"-q"});
  ASSERT_EQ(R.Status, 0) << R;
  for (const char *Day : {"2015-05-17", "2015-05-18", "2015-05-19", "2015-05-20"}) {
    SCOPED_TRACE(Day);
    // With --period day each day has a report folder of its own, named by its date, so the checks
    // of a whole report are made once per day.
    const std::string One = P(std::string("one/") + Day), Out = P(std::string("reduced/") + Day);
    std::string Problems, Broken;
    const auto Trails = ClientTrails(One, Problems);
    ASSERT_GT(Trails.size(), 10u);
    EXPECT_EQ(ClientTrails(Out, Broken), Trails);
    EXPECT_EQ(Broken, "");
    EXPECT_EQ(Figures(Out), Figures(One));
    EXPECT_EQ(Slurp(Out + "/PathBreakout1.html"), Slurp(One + "/PathBreakout1.html"));
    size_t Links = 0;
    EXPECT_EQ(BrokenLinks(Out, Links), "");
    // Each day's folder holds a detailed folder from each of the three shards.
    EXPECT_EQ(DetailedReports(Out).size(), 3u);
  }
  // The index at the top must lead to the days' reports; the last day stands for them here.
  EXPECT_NE(Slurp(P("reduced/index.html")).find("2015-05-20/index.html"), std::string::npos);
}

TEST_F(Reduce, TheFlatListingToo) {
  // The mode is set for the single run and for the shards' runs, not for the reduce, which has to
  // place a flat listing as it finds it.
  ReducesEqualOneRun(ExampleLog, {"--set", "Mode=flat"});
}

TEST_F(Reduce, PlacesAgainOverAnEarlierReduceWholeFolders) {
  std::vector<std::string> States, Reports;
  RunShards(ExampleLog, 3, States, Reports);
  ASSERT_EQ(RunReduce(P("out"), States, Reports, {"-q"}).Status, 0);
  // A file of an earlier placement that the new one does not hold goes with its folder.
  Spit(P("out/DetailedBreakout0-2/stale.html"), "old");
  // Run without -q this time, because the summary on standard error is checked below.
  RunResult Again = RunReduce(P("out"), States, Reports);
  ASSERT_EQ(Again.Status, 0) << Again;
  // The expected number of links is counted from the shards' own folders, so the test does not
  // depend on how many parts a listing is cut into.
  const size_t Parts = FilesIn({P("s3-1/DetailedBreakout0-1"), P("s3-2/DetailedBreakout0-2"),
                                P("s3-3/DetailedBreakout0-3")});
  EXPECT_TRUE(Contains(Again.Err, "breakout: reduced 3 shards: 300 lines, 298 accesses, 36 "
                                  "clients; their detailed reports placed (" +
                                      std::to_string(Parts) + " files linked, 0 copied)"))
      << Again.Err;
  EXPECT_FALSE(fs::exists(P("out/DetailedBreakout0-2/stale.html")));
  // The placed parts are the shard's own files, linked.
  struct stat A, B;
  // Two names with one inode number on one file system are one file: equal numbers show a hard
  // link, where a copy would have a number of its own.
  ASSERT_EQ(::stat(P("out/DetailedBreakout0-2/part-0001.html").c_str(), &A), 0);
  ASSERT_EQ(::stat(P("s3-2/DetailedBreakout0-2/part-0001.html").c_str(), &B), 0);
  EXPECT_EQ(A.st_ino, B.st_ino);
}

TEST_F(Reduce, CopiesWhereItCannotLink) {
  // Shard reports on another file system (a memory one) than the reduce's folder: the parts are
  // copied, byte for byte, and their links work all the same.
  struct stat Here, There;
  // mkdtemp writes the name it made over the XXXXXX in place, so from then on Other is the path of
  // the real folder.
  std::string Other = "/dev/shm/breakout-reduce-XXXXXX";
  // The folder is made by the last condition only. When an earlier one decides to skip, nothing
  // has been created that would need removing.
  if (::stat(Dir.c_str(), &Here) != 0 || ::stat("/dev/shm", &There) != 0 ||
      Here.st_dev == There.st_dev || !::mkdtemp(Other.data()))
    GTEST_SKIP() << "no second file system to copy from here";
  // The folder lies outside the test's own, so it is removed here. A destructor does it also when
  // an ASSERT returns early, and the error_code form keeps a failed removal from throwing out of
  // it.
  struct Cleanup {
    std::string Path;
    ~Cleanup() {
      std::error_code Ec;
      fs::remove_all(Path, Ec);
    }
  } Gone{Other};
  // The shards are split and run by hand because RunShards puts the report folders inside the
  // test's folder, where the parts could be linked.
  RunResult Split = RunProgram(Dir, {"split", "-q", "--by-client", "2", "--prefix", P("piece"), ExampleLog});
  ASSERT_EQ(Split.Status, 0) << Split;
  std::vector<std::string> Args = {"merge", "-o", P("out")};
  for (const char *K : {"1", "2"}) {
    const std::string R = Other + "/r" + K;
    ASSERT_EQ(RunProgram(Dir, {"-q", "--shard", K, "--state", P(std::string("s") + K + ".state"),
                               "-o", R, P(std::string("piece-") + K + ".log")})
                  .Status,
              0);
    Args.insert(Args.end(), {"--reports", R});
  }
  // The states follow in the order in which the loop added the report folders, 1 then 2, as the
  // pairing by position needs.
  Args.insert(Args.end(), {P("s1.state"), P("s2.state")});
  RunResult R = RunProgram(Dir, Args);
  ASSERT_EQ(R.Status, 0) << R;
  const size_t Parts = FilesIn({Other + "/r1/DetailedBreakout0-1", Other + "/r2/DetailedBreakout0-2"});
  // The counterpart of the linking test: between two file systems a hard link is impossible, so
  // every file must be counted as copied and none as linked.
  EXPECT_TRUE(Contains(R.Err, "(0 files linked, " + std::to_string(Parts) + " copied)")) << R.Err;
  for (const auto &E : fs::directory_iterator(Other + "/r2/DetailedBreakout0-2"))
    EXPECT_TRUE(Slurp(E.path().string()) ==
                Slurp(P("out/DetailedBreakout0-2/") + E.path().filename().string()))
        << E.path();
  size_t Links = 0;
  EXPECT_EQ(BrokenLinks(P("out"), Links), "");
  EXPECT_GT(Links, 10u);
}

TEST_F(Reduce, NeverReadsADetailedRecord) {
  // The shards' detailed records replaced by bytes no page could read, every checksum right: a
  // plain merge fails on them, the reduce never looks.
  std::vector<std::string> States, Reports;
  RunShards(ExampleLog, 2, States, Reports);
  // This reduce has to run before the states are altered: its pages are the reference for the one
  // made from the altered states.
  ASSERT_EQ(RunReduce(P("good"), States, Reports, {"-q"}).Status, 0);
  for (const std::string &S : States) {
    std::vector<breakout::StateRecord> Records;
    std::string Error;
    ASSERT_EQ(breakout::ReadStateFile(S, Records, Error), breakout::StateLoad::Loaded) << Error;
    bool Found = false;
    for (breakout::StateRecord &R : Records)
      if (R.Kind == breakout::RecordPage && R.Name == "DetailedBreakout")
        R.Blob = "not a page's state at all", Found = true;
    // Without this check the test would prove nothing if no record matched, since the states would
    // be written back unchanged.
    ASSERT_TRUE(Found);
    ASSERT_TRUE(breakout::WriteStateFile(S, Records, Error)) << Error;
  }
  // Shows that the replaced bytes really are unreadable: a merge that draws the detailed report
  // itself must fail on them and name the page.
  RunResult Plain = RunProgram(Dir, {"merge", "-q", "-o", P("plain"), States[0], States[1]});
  EXPECT_EQ(Plain.Status, 1) << Plain;
  EXPECT_TRUE(Contains(Plain.Err, "DetailedBreakout")) << Plain.Err;
  RunResult R = RunReduce(P("reduced"), States, Reports, {"-q"});
  ASSERT_EQ(R.Status, 0) << R;
  EXPECT_EQ(Slurp(P("reduced/clients.html")), Slurp(P("good/clients.html")));
  EXPECT_EQ(Slurp(P("reduced/index.html")), Slurp(P("good/index.html")));
  // A damaged byte in a record passed over is still seen, by the file's checksum.
  std::string Bytes = Slurp(States[1]);
  const size_t At = Bytes.find("DetailedBreakout");
  ASSERT_NE(At, std::string::npos);
  // 16 is the length of the name DetailedBreakout and the final 2 picks the third stored byte.
  // Flipping one bit is sure to change the byte and leaves the file's length alone, so only the
  // checksum can tell.
  Bytes[At + 16 + 21 + 2] ^= 1; // past its name and head: one of its stored bytes
  Spit(States[1], Bytes);
  R = RunReduce(P("damaged"), States, Reports, {"-q"});
  EXPECT_EQ(R.Status, 1) << R;
  EXPECT_TRUE(Contains(R.Err, States[1] + ": checksum mismatch")) << R.Err;
  // The damage must be noticed before a report is placed: a failed reduce may not leave an index
  // that looks finished.
  EXPECT_FALSE(fs::exists(P("damaged/index.html")));
}

TEST_F(Reduce, RefusesWhatItCannotJoin) {
  Spit(P("in.log"), Slurp(ExampleLog));
  std::vector<std::string> States, Reports;
  RunShards(P("in.log"), 2, States, Reports);
  // Two shards run with one --shard K: their folders have one name. A run without --shard
  // writes no map.
  ASSERT_EQ(RunProgram(Dir, {"-q", "--shard", "1", "--state", P("a.state"), "-o", P("a"), P("s2-piece-1.log")}).Status, 0);
  ASSERT_EQ(RunProgram(Dir, {"-q", "--shard", "1", "--state", P("b.state"), "-o", P("b"), P("s2-piece-2.log")}).Status, 0);
  ASSERT_EQ(RunProgram(Dir, {"-q", "--state", P("c.state"), "-o", P("c"), P("s2-piece-2.log")}).Status, 0);
  EXPECT_FALSE(fs::exists(P("c/") + breakout::ListingMapName));
  // A state made by month, and a run over the whole log (its clients are those of the shards).
  ASSERT_EQ(RunProgram(Dir, {"-q", "--period", "month", "--shard", "3", "--state", P("m.state"),
                             "-o", P("m"), P("in.log")})
                .Status,
            0);
  // This run has a shard number of its own, so its folder name clashes with none. What is left to
  // refuse is that its clients are also those of the first shard.
  ASSERT_EQ(RunProgram(Dir, {"-q", "--shard", "3", "--state", P("w.state"), "-o", P("w"), P("in.log")}).Status, 0);
  // Takes the map from the second shard's report while its state stays whole, for the case where a
  // map cannot be opened.
  fs::remove(P("s2-2/") + breakout::ListingMapName);
  ASSERT_EQ(RunProgram(Dir, {"-q", "--shard", "5", "--state", P("d.state"), "-o", P("d"), P("s2-piece-2.log")}).Status, 0);
  // The reverse damage: the map stays and still names the folder, but the folder is gone.
  fs::remove_all(P("d/DetailedBreakout0-5"));
  const std::string Hint = "Try 'breakout merge --help' for more information.\n";
  // Status 2 stands for a wrong command line or period setting and 1 for shards that cannot be
  // joined. For status 2 Err is the whole of standard error; for status 1 it is a part that must
  // occur in it.
  struct Case {
    std::vector<std::string> Args;
    int Status;
    std::string Err; ///< What standard error holds.
  } Cases[] = {
      {{"merge", "-o", P("x"), "--reports", P("s2-1"), States[0], States[1]}, 2,
       "breakout: merge: 1 --reports for 2 states: give one --reports per STATE, in the same "
       "order\n" + Hint},
      {{"merge", "--reports", P("s2-1"), States[0]}, 2,
       "breakout: merge: say where the merge goes: --state OUT, -o DIR, or both\n" + Hint},
      {{"merge", "-o", P("x"), "--shard", "2", States[0]}, 2,
       "breakout: merge: --shard is an option of a shard's run; the merge takes each shard's "
       "report folder with --reports\n" + Hint},
      {{"merge", "-o", P("x"), "--detail-clients", "3", "--reports", P("s2-1"), States[0]}, 2,
       "breakout: merge: with --reports the shards' runs drew the detailed reports: give "
       "--max-detail-bytes and --detail-clients to them\n" + Hint},
      {{"--reports", P("s2-1"), P("in.log")}, 2,
       "breakout: --reports is an option of 'breakout merge' (the reduce over shards)\n"
       "Try 'breakout --help' for more information.\n"},
      {{"--shard", "0", P("in.log")}, 2,
       "breakout: --shard needs a whole number from 1 to 1000000, not '0'\n"
       "Try 'breakout --help' for more information.\n"},
      {{"merge", "-o", P("x"), "-p", "PathBreakout", "--reports", P("s2-1"), States[0]}, 2,
       "breakout: merge: --reports places the shards' detailed reports: --pages must name "
       "DetailedBreakout\n" + Hint},
      // Shards of different period settings: one made by month.
      {{"merge", "-o", P("x"), "--reports", P("s2-1"), "--reports", P("m"), States[0], P("m.state")},
       2,
       "breakout: " + P("m.state") + ": the state was made with --period month, not --period "
       "all (one period setting per state: give its own, or start another state)\n" + Hint},
      {{"merge", "-o", P("x"), "--period", "month", "--reports", P("s2-1"), States[0]}, 2,
       "breakout: " + States[0] + ": the state was made with --period all, not --period month "
       "(one period setting per state: give its own, or start another state)\n" + Hint},
      // The --reports given in another order than the states.
      {{"merge", "-o", P("x"), "--reports", P("b"), "--reports", P("s2-1"), States[0], P("b.state")},
       1, "breakout: " + P("b") + "/client-listings.map: its run counted "},
      {{"merge", "-o", P("x"), "--reports", P("a"), "--reports", P("b"), P("a.state"), P("b.state")},
       1, "breakout: " + P("b") + "/client-listings.map: its detailed report is in DetailedBreakout0-1, "
       "as is " + P("a") + "'s: run each shard with a --shard K of its own so that their folders "
       "can stand side by side\n"},
      {{"merge", "-o", P("x"), "--reports", P("s2-1"), "--reports", P("s2-2"), States[0], States[1]},
       1, "breakout: " + P("s2-2") + "/client-listings.map: cannot open: No such file or directory"},
      {{"merge", "-o", P("x"), "--reports", P("s2-1"), "--reports", P("c"), States[0], P("c.state")},
       1, "breakout: " + P("c") + "/client-listings.map: cannot open: No such file or directory "
       "(a run with --shard K writes it"},
      {{"merge", "-o", P("x"), "--reports", P("s2-1"), "--reports", P("d"), States[0], P("d.state")},
       1, "breakout: " + P("d/DetailedBreakout0-5") + ": no such folder, though " + P("d") +
       "/client-listings.map names it (the shard's report folder is not whole)\n"},
      // Logs not split by client: a client in two shards.
      {{"merge", "-o", P("x"), "--reports", P("s2-1"), "--reports", P("w"), States[0], P("w.state")},
       1, "is listed in " + P("s2-1") + " too: the shards' logs were not split by client"},
  };
  for (const Case &C : Cases) {
    RunResult R = RunProgram(Dir, C.Args);
    EXPECT_EQ(R.Status, C.Status) << R;
    if (C.Status == 2)
      EXPECT_EQ(R.Err, C.Err);
    else
      EXPECT_TRUE(Contains(R.Err, C.Err)) << R.Err;
    // The cases that name an output folder all name x. It must not exist after any of them, so a
    // refusal has to come before anything is written.
    EXPECT_FALSE(fs::exists(P("x"))) << R;
  }
}

TEST_F(Reduce, HostileClientTextsKeepTheirBytesAndTheirLinks) {
  // Clients whose texts hold quotes, markup, ampersands and bytes from 0x80 up.
  const std::vector<std::string> Hosts = {"a\"b", "<x>", "q&amp;", "caf\xc3\xa9", "\xff\xfe",
                                          "it's", "198.51.100.7", "w%20z"};
  std::string Log;
  // Three requests for each of the 8 hosts, 24 lines in all, dealt out in turn: the first host
  // gets /p0, /p8 and /p16. Path and size differ on every line, so a trail with a wrong or missing
  // access shows. The seconds wrap after 9, so the times are not in order throughout.
  for (size_t I = 0; I < Hosts.size() * 3; ++I)
    Log += Hosts[I % Hosts.size()] + " - - [17/May/2015:10:05:0" + std::to_string(I % 10) +
           " +0000] \"GET /p" + std::to_string(I) + " HTTP/1.1\" 200 " + std::to_string(100 + I) +
           "\n";
  Spit(P("hostile.log"), Log);
  std::vector<std::string> States, Reports;
  RunShards(P("hostile.log"), 2, States, Reports);
  std::set<std::string> Mapped;
  for (int K = 1; K <= 2; ++K) {
    breakout::ListingHead Head;
    std::string Error;
    // The callback returns false for a client already seen, in this map or the other one, since
    // Mapped is shared by both rounds.
    ASSERT_TRUE(breakout::ReadListingMap(
        Slurp(P("s2-" + std::to_string(K) + "/") + breakout::ListingMapName), Head,
        [&](breakout::ListingEntry &&E, std::string &) {
          EXPECT_FALSE(E.Listing.Href.empty()) << E.Client;
          return Mapped.insert(E.Client).second;
        },
        Error))
        << Error;
    EXPECT_EQ(Head.Folder, "DetailedBreakout0-" + std::to_string(K));
  }
  // Compares the raw bytes: a client that was escaped, cut or re-encoded on its way into a map
  // would not be equal to its host here.
  EXPECT_EQ(Mapped, std::set<std::string>(Hosts.begin(), Hosts.end()));
  RunResult R = RunReduce(P("out"), States, Reports, {"-q"});
  ASSERT_EQ(R.Status, 0) << R;
  RunResult One = RunProgram(Dir, {"-q", "-o", P("one"), P("hostile.log")});
  ASSERT_EQ(One.Status, 0) << One;
  std::string A, B;
  EXPECT_EQ(ClientTrails(P("out"), A), ClientTrails(P("one"), B));
  // ClientTrails writes what it finds wrong into A and B; joined, they check both reports at once.
  EXPECT_EQ(A + B, "");
  // The client index: one run's rows, each link into its shard's folder.
  std::string Clients = Slurp(P("out/clients.html"));
  // Each shard's folder name is turned into the one a single run uses, after which the two indexes
  // must be equal byte for byte. The search can start afresh after each replacement and still
  // ends, because DetailedBreakout0/ does not contain the text searched for.
  for (const char *F : {"DetailedBreakout0-1/", "DetailedBreakout0-2/"}) {
    EXPECT_TRUE(Contains(Clients, F)) << F;
    for (size_t At; (At = Clients.find(F)) != std::string::npos;)
      Clients.replace(At, std::strlen(F), "DetailedBreakout0/");
  }
  EXPECT_EQ(Clients, Slurp(P("one/clients.html")));
}

} // namespace
