// Tests for `breakout split`: the pieces partition the lines in log order, every client in one
// piece, lines that do not parse kept beside their access, compressed input, and failures that
// leave no piece touched and no temporary file behind.
#include "scale/Split.h"

#include "pages/ClientShard.h"
#include "Compressed.h"
#include "common/Console.h"
#include "read/LogFormat.h"
#include "common/Signals.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace breakout;

namespace {

const std::string ExampleLog = std::string(BREAKOUT_SOURCE_DIR) + "/examples/access.log";
const std::string SampleLog = std::string(BREAKOUT_SHARED_DATA) + "/apache_logs";

/// The lines of \p Bytes, each with its own line end ("\n", "\r\n" or "\r"; none for a last line
/// without one).
std::vector<std::string> LinesWithEnds(const std::string &Bytes) {
  std::vector<std::string> Lines;
  size_t Begin = 0;
  for (size_t I = 0; I < Bytes.size(); ++I) {
    if (Bytes[I] != '\n' && Bytes[I] != '\r')
      continue;
    if (Bytes[I] == '\r' && I + 1 < Bytes.size() && Bytes[I + 1] == '\n')
      ++I;
    Lines.push_back(Bytes.substr(Begin, I + 1 - Begin));
    Begin = I + 1;
  }
  if (Begin < Bytes.size())
    Lines.push_back(Bytes.substr(Begin));
  return Lines;
}

std::string WithoutEnd(std::string Line) {
  while (!Line.empty() && (Line.back() == '\n' || Line.back() == '\r'))
    Line.pop_back();
  return Line;
}

/// The client of \p Line when it parses by \p Format, else nothing.
bool ClientOf(const std::string &Line, const std::shared_ptr<const LogFormat> &Format,
              std::string &Client) {
  FormatParser Parser(Format);
  ParsedLine P;
  std::string Reason;
  const std::string Text = WithoutEnd(Line); // the views of P point into it
  if (!Parser.Parse(Text, P, Reason))
    return false;
  Client = std::string(P.Host);
  return true;
}

/// What the pieces of a split of \p Texts (the content of each input, in order) must hold: every
/// line, with its line end or "\n", in the piece of its client; a line without one in the piece
/// of the access before it, or of the first access for the lines before that.
std::vector<std::string> ExpectedPieces(const std::vector<std::string> &Texts, unsigned N,
                                        const std::shared_ptr<const LogFormat> &Format = nullptr) {
  std::vector<std::string> Pieces(N);
  std::string Held;
  int Last = -1;
  for (const std::string &Text : Texts)
    for (std::string Line : LinesWithEnds(Text)) {
      if (Line.back() != '\n' && Line.back() != '\r')
        Line += "\n";
      std::string Client;
      if (ClientOf(Line, Format, Client)) {
        Last = int(ShardOfKey(Client, N));
        Pieces[size_t(Last)] += Held;
        Held.clear();
      }
      (Last < 0 ? Held : Pieces[size_t(Last)]) += Line;
    }
  Pieces[0] += Held;
  return Pieces;
}

/// A log that holds what a split must carry: lines that do not parse before the first access,
/// between accesses and at the end, every kind of line end, NUL bytes, a last line without a line
/// end; the example log's 300 lines (two of them damaged) in the middle.
std::string AwkwardLog() {
  std::string Log = "not an access line\n\n";
  Log += "10.0.0.1 - - [17/May/2015:10:05:03 +0000] \"GET /a HTTP/1.1\" 200 7\r\n";
  Log += "garbage between\r";
  Log += "10.0.0.2 - - [17/May/2015:10:05:04 +0000] \"GET /b?q=1 HTTP/1.1\" 404 - \"-\" \"x\"\r";
  Log += std::string("10.0.0.1 - - [17/May/2015:10:05:05 +0000] \"GET /") + '\0' +
         "c HTTP/1.1\" 200 9\n";
  Log += Slurp(ExampleLog);
  Log += "10.0.0.3 - - [17/May/2015:10:06:00 +0000] \"GET /last HTTP/1.1\" 200 1\n";
  Log += "a damaged last line without its end";
  return Log;
}

class SplitTest : public FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    if (HasFailure())
      return;
    if (Slurp(ExampleLog).empty())
      FAIL() << ExampleLog << " is missing";
  }

  /// Splits \p Inputs into \p N pieces named from \p Prefix in the test's folder.
  bool Split(const std::vector<std::string> &Inputs, unsigned N, std::string &Error,
             const std::string &Prefix = "shard",
             std::shared_ptr<const LogFormat> Format = nullptr) {
    SplitConfig Cfg;
    Cfg.Pieces = N;
    Cfg.Prefix = P(Prefix);
    Cfg.Inputs = Inputs;
    Cfg.Format = std::move(Format);
    Cfg.Quiet = true;
    Console Con(false);
    Summary = SplitSummary();
    return SplitLogs(Cfg, Con, Summary, Error);
  }

  std::vector<std::string> Pieces(unsigned N, const std::string &Prefix = "shard") {
    std::vector<std::string> Got;
    for (unsigned K = 1; K <= N; ++K)
      Got.push_back(Slurp(PieceName(P(Prefix), K)));
    return Got;
  }

  /// The names in the test's folder.
  std::set<std::string> Entries() {
    std::set<std::string> Names;
    if (DIR *D = ::opendir(Dir.c_str())) {
      while (const dirent *E = ::readdir(D))
        if (std::string(E->d_name) != "." && std::string(E->d_name) != "..")
          Names.insert(E->d_name);
      ::closedir(D);
    }
    return Names;
  }

  SplitSummary Summary;
};

TEST_F(SplitTest, PiecesPartitionTheLinesByClientInLogOrder) {
  const std::string Log = AwkwardLog();
  Spit(P("in.log"), Log);
  const std::string Other = Slurp(ExampleLog);
  Spit(P("other.log"), Other);
  struct Case {
    unsigned N;
    std::vector<std::string> Inputs;
  } Cases[] = {{1, {"in.log"}}, {2, {"in.log"}}, {3, {"in.log", "other.log"}},
               {8, {"other.log", "in.log", "other.log"}}, {61, {"in.log"}}};
  for (const Case &C : Cases) {
    SCOPED_TRACE("N " + std::to_string(C.N) + ", " + std::to_string(C.Inputs.size()) + " inputs");
    std::vector<std::string> Paths, Texts;
    for (const std::string &In : C.Inputs) {
      Paths.push_back(P(In));
      Texts.push_back(Slurp(P(In)));
    }
    std::string Error;
    ASSERT_TRUE(Split(Paths, C.N, Error)) << Error;
    const std::vector<std::string> Got = Pieces(C.N);
    EXPECT_TRUE(Got == ExpectedPieces(Texts, C.N));

    // Every line is in one piece, and every client's lines in one piece only.
    size_t Lines = 0;
    std::map<std::string, std::set<unsigned>> PiecesOfClient;
    for (unsigned K = 0; K < C.N; ++K) {
      const std::vector<std::string> PieceLines = LinesWithEnds(Got[K]);
      Lines += PieceLines.size();
      EXPECT_EQ(Summary.PieceLines[K], (long long)PieceLines.size());
      for (const std::string &L : PieceLines) {
        std::string Client;
        if (ClientOf(L, nullptr, Client))
          PiecesOfClient[Client].insert(K);
      }
    }
    size_t InputLines = 0;
    for (const std::string &T : Texts)
      InputLines += LinesWithEnds(T).size();
    EXPECT_EQ(Lines, InputLines);
    EXPECT_EQ(Summary.Lines, (long long)InputLines);
    for (const auto &Client : PiecesOfClient)
      EXPECT_EQ(Client.second.size(), 1u) << Client.first;
    if (C.N >= 3 && C.N <= 8) {
      EXPECT_GE(PiecesOfClient.size(), C.N) << "the fixture has too few clients to spread";
    }
  }
}

TEST_F(SplitTest, TheSampleLogSplitsIntoPiecesThatHoldEveryLine) {
  const std::string Sample = Slurp(SampleLog);
  if (Sample.empty())
    GTEST_SKIP() << SampleLog << " is not here";
  std::string Error;
  ASSERT_TRUE(Split({SampleLog}, 4, Error)) << Error;
  EXPECT_TRUE(Pieces(4) == ExpectedPieces({Sample}, 4));
  EXPECT_EQ(Summary.Lines, 10000);
  EXPECT_EQ(Summary.Bytes, Sample.size());
  for (long long Lines : Summary.PieceLines)
    EXPECT_GT(Lines, 1000); // the sample's 1,753 clients spread over every piece
}

TEST_F(SplitTest, LinesThatDoNotParseGoWithTheirAccess) {
  // The lines before the first access wait for it; later ones follow the access before them; a
  // line longer than a run reads (16 MiB) is copied whole, in bounded memory.
  const std::string A = "10.0.0.1 - - [17/May/2015:10:05:03 +0000] \"GET /a HTTP/1.1\" 200 7\n";
  const std::string B = "10.0.0.9 - - [17/May/2015:10:05:04 +0000] \"GET /b HTTP/1.1\" 200 7\n";
  ASSERT_NE(ShardOfKey("10.0.0.1", 2), ShardOfKey("10.0.0.9", 2));
  const std::string Long(17 << 20, 'x');
  const std::string Log = "lead 1\nlead 2\r\n" + A + "after a\n" + B + Long + "\n" + "after b" +
                          "\r" + A + "tail";
  Spit(P("bad.log"), Log);
  std::string Error;
  ASSERT_TRUE(Split({P("bad.log")}, 2, Error)) << Error;
  const std::vector<std::string> Got = Pieces(2);
  const std::string &First = Got[ShardOfKey("10.0.0.1", 2)];
  const std::string &Second = Got[ShardOfKey("10.0.0.9", 2)];
  EXPECT_TRUE(First == "lead 1\nlead 2\r\n" + A + "after a\n" + A + "tail\n");
  EXPECT_TRUE(Second == B + Long + "\n" + "after b\r") << Second.size();
  EXPECT_EQ(Summary.Bad, 6);
}

TEST_F(SplitTest, ManyLinesBeforeTheFirstAccessWaitForItOnDisk) {
  // More than the split holds in memory before the first access: they wait in a file that is
  // never left behind.
  std::string Log;
  const std::string Bad(1000, 'b');
  while (Log.size() <= (size_t(16) << 20) + 4096)
    Log += Bad + "\n";
  const size_t BadLines = Log.size() / (Bad.size() + 1);
  const std::string A = "10.0.0.1 - - [17/May/2015:10:05:03 +0000] \"GET /a HTTP/1.1\" 200 7\n";
  Log += A;
  Spit(P("lead.log"), Log);
  std::string Error;
  ASSERT_TRUE(Split({P("lead.log")}, 3, Error)) << Error;
  const std::vector<std::string> Got = Pieces(3);
  const unsigned K = ShardOfKey("10.0.0.1", 3);
  EXPECT_TRUE(Got[K] == Log) << Got[K].size() << " of " << Log.size();
  EXPECT_EQ(Summary.PieceLines[K], (long long)BadLines + 1);
  EXPECT_EQ(Entries(), (std::set<std::string>{"lead.log", "shard-1.log", "shard-2.log",
                                              "shard-3.log"}));
}

TEST_F(SplitTest, CompressedInputGivesThePiecesOfItsContent) {
  const std::string Log = AwkwardLog();
  Spit(P("plain.log"), Log);
  std::string Error;
  ASSERT_TRUE(Split({P("plain.log")}, 3, Error, "plain")) << Error;
  const std::vector<std::string> Plain = Pieces(3, "plain");
  EXPECT_TRUE(Plain == ExpectedPieces({Log}, 3));
  for (ByteSource::Kind K : {ByteSource::Gzip, ByteSource::Bzip2, ByteSource::Xz,
                             ByteSource::Zstd}) {
    SCOPED_TRACE(int(K));
    // Named .log: what the file holds decides, as for a run.
    Spit(P("packed.log"), Compress(K, Log));
    ASSERT_TRUE(Split({P("packed.log")}, 3, Error, "packed")) << Error;
    EXPECT_TRUE(Pieces(3, "packed") == Plain);
  }
}

TEST_F(SplitTest, StandardInputAndAnotherFormatAreReadAsARunReadsThem) {
  // vhost_combined: the client is the field after the virtual host.
  std::string Log;
  std::vector<std::string> Clients = {"10.1.1.1", "10.1.1.2", "10.1.1.3", "10.1.1.4", "10.1.1.1"};
  for (size_t I = 0; I < Clients.size(); ++I)
    Log += "www.example.com:80 " + Clients[I] + " - - [17/May/2015:10:05:0" + std::to_string(I) +
           " +0000] \"GET /p" + std::to_string(I) + " HTTP/1.1\" 200 5 \"-\" \"agent\"\n";
  auto Format = std::make_shared<LogFormat>();
  std::string Error;
  ASSERT_TRUE(LogFormat::Compile("vhost_combined", *Format, Error)) << Error;
  Spit(P("vhost.log"), Log);
  const int Saved = ::dup(0);
  const int Fd = ::open(P("vhost.log").c_str(), O_RDONLY);
  ASSERT_GE(Fd, 0);
  ::dup2(Fd, 0);
  ::close(Fd);
  const bool Ok = Split({"-"}, 2, Error, "shard", Format);
  ::dup2(Saved, 0);
  ::close(Saved);
  ASSERT_TRUE(Ok) << Error;
  EXPECT_TRUE(Pieces(2) == ExpectedPieces({Log}, 2, Format));
  EXPECT_EQ(Summary.Bad, 0);
  // Read by the default format, every line is bad: no line parses, as a run would say.
  EXPECT_FALSE(Split({P("vhost.log")}, 2, Error));
  EXPECT_EQ(Error.rfind(P("vhost.log") + ": no line parses; line 1: ", 0), 0u) << Error;
}

TEST_F(SplitTest, AFailureTouchesNoPieceAndLeavesNothingBehind) {
  const std::string Good = Slurp(ExampleLog);
  Spit(P("good.log"), Good);
  Spit(P("junk.log"), "no access here\nnor here\n");
  const std::string Gz = Compress(ByteSource::Gzip, Good);
  Spit(P("cut.gz"), Gz.substr(0, Gz.size() / 2));
  struct Case {
    std::string Name;
    std::vector<std::string> Inputs;
    std::string Prefix;
    std::string ErrorStart; ///< The error starts with it (after the folder).
    std::string ErrorHolds; ///< And holds it.
  } Cases[] = {
      {"a missing input", {"good.log", "missing.log"}, "shard", "missing.log: ", "No such file"},
      {"a cut compressed file", {"good.log", "cut.gz"}, "shard", "cut.gz: ",
       "(after line"},
      {"no line parses", {"good.log", "junk.log"}, "shard", "junk.log: no line parses; line 1: ",
       "no piece written"},
      {"no folder for the pieces", {"good.log"}, "nofolder/shard", "nofolder/shard-1.log: ",
       "cannot create a temporary file"},
      {"a piece would replace an input", {"good.log", "shard-2.log"}, "shard", "shard-2.log: ",
       "would replace the input"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // The pieces of an earlier split stay as they were.
    for (unsigned K = 1; K <= 3; ++K)
      Spit(PieceName(P("shard"), K), "earlier piece " + std::to_string(K) + "\n");
    const std::set<std::string> Before = Entries();
    std::vector<std::string> Paths;
    for (const std::string &In : C.Inputs)
      Paths.push_back(P(In));
    std::string Error;
    EXPECT_FALSE(Split(Paths, 3, Error, C.Prefix));
    EXPECT_EQ(Error.rfind(Dir + "/" + C.ErrorStart, 0), 0u) << Error;
    EXPECT_NE(Error.find(C.ErrorHolds), std::string::npos) << Error;
    EXPECT_EQ(Entries(), Before);
    for (unsigned K = 1; K <= 3; ++K)
      EXPECT_EQ(Slurp(PieceName(P("shard"), K)), "earlier piece " + std::to_string(K) + "\n");
  }
}

TEST_F(SplitTest, AStopSignalTouchesNoPiece) {
  Spit(P("good.log"), Slurp(ExampleLog));
  InstallSignalHandlers();
  ::raise(SIGTERM);
  std::string Error;
  const bool Ok = Split({P("good.log")}, 2, Error);
  const bool Stopped = StopRequested();
  ResetStopForTesting();
  EXPECT_TRUE(Stopped);
  EXPECT_FALSE(Ok);
  EXPECT_EQ(Error, "stopped by SIGTERM");
  EXPECT_EQ(Entries(), std::set<std::string>{"good.log"});
}

TEST(SplitOptions, ReadsTheCommandLineOrSaysWhatIsWrong) {
  struct Case {
    std::vector<std::string> Args;
    ParseResult Result;
    std::string Message; ///< For Usage: the first line of standard error.
  } Cases[] = {
      {{"--by-client", "4", "a.log", "b.log"}, ParseResult::Run, ""},
      {{"--by-client=1", "--prefix", "dir/p", "-q", "a.log"}, ParseResult::Run, ""},
      {{"--by-client", "4096", "--log-format", "common", "a.log"}, ParseResult::Run, ""},
      {{"a.log"}, ParseResult::Usage, "breakout split: --by-client N is needed: the number of pieces"},
      {{"--by-client", "0", "a.log"}, ParseResult::Usage,
       "breakout split: --by-client needs a whole number from 1 to 4096, not '0'"},
      {{"--by-client", "4097", "a.log"}, ParseResult::Usage,
       "breakout split: --by-client needs a whole number from 1 to 4096, not '4097'"},
      {{"--by-client", "-3", "a.log"}, ParseResult::Usage,
       "breakout split: --by-client needs a whole number from 1 to 4096, not '-3'"},
      {{"--by-client", "4", "--prefix", "dir/", "a.log"}, ParseResult::Usage,
       "breakout split: --prefix needs a name to put before -1.log, not 'dir/'"},
      {{"--by-client", "4", "--log-format", "%h %t %r %{Referer", "a.log"}, ParseResult::Usage,
       "breakout split: --log-format: unclosed { in %{Referer in the log format"},
      {{"--by-client", "4", "--log-format", "squid", "a.log"}, ParseResult::Run, ""},
      {{"--by-client", "4", "--log-format", "auto", "a.log"}, ParseResult::Usage,
       "breakout split: --log-format auto: split needs the format itself (not auto, nor a log "
       "that names its fields in #Fields lines)"},
      {{"--by-client", "4", "--log-format", "cloudfront", "a.log"}, ParseResult::Usage,
       "breakout split: --log-format cloudfront: split needs the format itself (not auto, nor a "
       "log that names its fields in #Fields lines)"},
      {{"--by-client", "4", "--state", "x", "a.log"}, ParseResult::Usage,
       "breakout split: unknown option '--state'"},
      {{"--by-client", "4", "--anonymize-ip", "a.log"}, ParseResult::Usage,
       "breakout split: --anonymize-ip is an option of the runs over the pieces, which hold the "
       "lines as logged; give it to them"},
      {{"--by-client"}, ParseResult::Usage,
       "breakout split: option '--by-client' needs an argument"},
      {{"--by-client", "2", ""}, ParseResult::Usage, "breakout split: an empty log name was given"},
      {{"--by-client", "2"}, ParseResult::Usage,
       "breakout split: no log to read: name one or more LOG files, or pipe a log in"},
      {{"--help"}, ParseResult::Exit, ""},
  };
  for (const Case &C : Cases) {
    std::vector<std::string> Args = {"split"};
    Args.insert(Args.end(), C.Args.begin(), C.Args.end());
    std::string Shown;
    for (const std::string &A : Args)
      Shown += " '" + A + "'";
    SCOPED_TRACE(Shown);
    std::vector<char *> Argv;
    for (std::string &A : Args)
      Argv.push_back(&A[0]);
    Argv.push_back(nullptr);
    SplitConfig Cfg;
    std::ostringstream Out, Err;
    EXPECT_EQ(ParseSplitOptions(int(Args.size()), Argv.data(), Cfg, Out, Err, true), C.Result);
    if (C.Result == ParseResult::Usage) {
      EXPECT_EQ(Err.str(), C.Message + "\nTry 'breakout split --help' for more information.\n");
    }
    if (C.Result == ParseResult::Exit) {
      EXPECT_EQ(Out.str(), SplitUsageText());
    }
  }

  // What the first cases read.
  std::vector<std::string> Args = {"split", "--by-client=3", "--prefix", "p/q", "x.log", "-"};
  std::vector<char *> Argv;
  for (std::string &A : Args)
    Argv.push_back(&A[0]);
  SplitConfig Cfg;
  std::ostringstream Out, Err;
  ASSERT_EQ(ParseSplitOptions(int(Args.size()), Argv.data(), Cfg, Out, Err, true),
            ParseResult::Run);
  EXPECT_EQ(Cfg.Pieces, 3u);
  EXPECT_EQ(Cfg.Prefix, "p/q");
  EXPECT_EQ(Cfg.Inputs, (std::vector<std::string>{"x.log", "-"}));
  EXPECT_EQ(PieceName(Cfg.Prefix, 3), "p/q-3.log");
  // With no log named and a pipe for standard input, standard input is read.
  Args = {"split", "--by-client", "2"};
  Argv.clear();
  for (std::string &A : Args)
    Argv.push_back(&A[0]);
  ASSERT_EQ(ParseSplitOptions(int(Args.size()), Argv.data(), Cfg, Out, Err, false),
            ParseResult::Run);
  EXPECT_EQ(Cfg.Inputs, std::vector<std::string>{"-"});
  EXPECT_EQ(Cfg.Prefix, SplitConfig::DefaultPrefix);
}

} // namespace
