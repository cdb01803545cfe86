// Tests of LogPipeline: the threaded reader gives exactly the lines, outcomes, numbers and errors
// of reading one line after another.
#include "read/LogPipeline.h"

#include "read/AccessFields.h"
#include "read/LineReader.h"
#include "read/LogFormat.h"
#include "read/LogParser.h"
#include "read/TextPool.h"
#include "read/UrlBudget.h"

#include "TestFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using breakout::AccessFields;
using breakout::LogLine;
using breakout::LogPipeline;
using FormatPtr = std::shared_ptr<const breakout::LogFormat>;

namespace {

/// One line's outcome, with copies of its texts, so that two runs can be compared.
struct Outcome {
  int What;
  long long Number;
  std::string Reason;
  std::vector<std::string> Texts;
  long long Seconds;
  int Offset;
  long long Length;
  // Where the line lies in the content, and its text (empty past the limit).
  uint64_t Start = 0, End = 0;
  std::string Line;
  bool operator==(const Outcome &O) const {
    return What == O.What && Number == O.Number && Reason == O.Reason && Texts == O.Texts &&
           Seconds == O.Seconds && Offset == O.Offset && Length == O.Length &&
           Start == O.Start && End == O.End && Line == O.Line;
  }
};

std::ostream &operator<<(std::ostream &O, const Outcome &L) {
  O << "line " << L.Number << " kind " << L.What << " at " << L.Start << ".." << L.End;
  if (!L.Reason.empty())
    O << " (" << L.Reason << ")";
  if (!L.Texts.empty())
    O << " host '" << L.Texts[0] << "' url '" << L.Texts[3] << "'";
  return O;
}

Outcome OfAccess(long long Number, const AccessFields &F) {
  Outcome O{LogLine::Access, Number, "", {}, F.EpochSeconds, F.OffsetMinutes, F.Length, 0, 0, ""};
  for (int I = 0; I < AccessFields::NumTexts; ++I) {
    O.Texts.emplace_back(F.Texts[I]);
    EXPECT_EQ(F.Hashes[I], breakout::TextPool::HashOf(F.Texts[I])) << "line " << Number;
  }
  return O;
}

/// Everything that reading \p Path gives.
struct ReadResult {
  bool Opened = false;
  std::string OpenError;
  std::vector<Outcome> Lines;
  bool Failed = false;
  std::string Error;
};

/// The reference: one line after another on this thread, as the command read before; by
/// \p Format, and with \p Prefix the URL behind the virtual host.
ReadResult OneByOne(const std::string &Path, bool NoQuery, size_t MaxLine,
                    FormatPtr Format = nullptr, bool Prefix = false) {
  ReadResult R;
  breakout::LineReader Reader(MaxLine);
  R.Opened = Reader.Open(Path, R.OpenError);
  if (!R.Opened)
    return R;
  breakout::FormatParser Parser(Format);
  breakout::ParsedLine P;
  std::string Reason, Prefixed;
  std::string_view Line;
  while (Reader.Next(Line)) {
    const size_t Before = R.Lines.size();
    if (Reader.LineTooLong()) {
      R.Lines.push_back({LogLine::TooLong, Reader.LineNumber(), "", {}, 0, 0, 0, 0, 0, ""});
    } else if (!Parser.Parse(Line, P, Reason)) {
      R.Lines.push_back({LogLine::Bad, Reader.LineNumber(), Reason, {}, 0, 0, 0, 0, 0, ""});
    } else {
      AccessFields F;
      breakout::PrepareAccess(P, NoQuery, F);
      if (Prefix && !P.VHost.empty()) {
        Prefixed = std::string(P.VHost) + std::string(F.Texts[AccessFields::URL]);
        F.Texts[AccessFields::URL] = Prefixed;
        F.Hashes[AccessFields::URL] = breakout::TextPool::HashOf(Prefixed);
      }
      if (!breakout::UrlWithinBudget(F.Texts[AccessFields::URL]))
        R.Lines.push_back(
            {LogLine::Bad, Reader.LineNumber(), breakout::UrlTooDeepReason, {}, 0, 0, 0, 0, 0, ""});
      else
        R.Lines.push_back(OfAccess(Reader.LineNumber(), F));
    }
    if (R.Lines.size() > Before) {
      Outcome &O = R.Lines.back();
      O.Start = Reader.LineStart();
      O.End = Reader.LineEnd();
      if (!Reader.LineTooLong())
        O.Line = std::string(Line);
    }
  }
  R.Failed = Reader.Failed();
  R.Error = Reader.Error();
  return R;
}

ReadResult Threaded(const std::string &Path, bool NoQuery, size_t MaxLine, unsigned Workers,
                    FormatPtr Format = nullptr, bool Prefix = false) {
  ReadResult R;
  LogPipeline Pipe(NoQuery, Workers, MaxLine);
  Pipe.SetFormat(Format);
  Pipe.SetVHostPrefix(Prefix);
  R.Opened = Pipe.Open(Path, R.OpenError);
  if (!R.Opened)
    return R;
  const LogLine *Batch;
  size_t N;
  while (Pipe.Next(Batch, N)) {
    EXPECT_GT(N, 0u);
    // The lines' places come from the batch's compact records; the last line's is asked for
    // first, as the read loop asks for it.
    EXPECT_EQ(Pipe.Span(N - 1).TooLong, Batch[N - 1].What == LogLine::TooLong);
    for (size_t I = 0; I < N; ++I) {
      const LogLine &L = Batch[I];
      if (L.What == LogLine::Access)
        R.Lines.push_back(OfAccess(L.Number, L.Fields));
      else
        R.Lines.push_back({L.What, L.Number, L.What == LogLine::Bad ? *L.Reason : "", {}, 0, 0, 0, 0, 0, ""});
      const LogPipeline::LineSpan Mine = Pipe.Span(I);
      Outcome &O = R.Lines.back();
      O.Start = Mine.Start;
      O.End = Mine.End;
      O.Line = std::string(Mine.Text);
      EXPECT_EQ(Mine.TooLong, L.What == LogLine::TooLong) << O;
    }
  }
  EXPECT_FALSE(Pipe.Next(Batch, N)) << "the end stays the end";
  R.Failed = Pipe.Failed();
  R.Error = Pipe.Error();
  return R;
}

class LogPipelineTest : public FolderTest {
protected:
  std::string Path(const std::string &Name) {
    return P(Name);
  }
  std::string Write(const std::string &Name, const std::string &Bytes) {
    std::string P = Path(Name);
    std::ofstream(P, std::ios::binary).write(Bytes.data(), std::streamsize(Bytes.size()));
    return P;
  }
  std::string WriteGz(const std::string &Name, const std::string &Bytes) {
    std::string P = Path(Name);
    gzFile F = gzopen(P.c_str(), "wb");
    EXPECT_NE(F, nullptr);
    EXPECT_EQ(gzwrite(F, Bytes.data(), unsigned(Bytes.size())), int(Bytes.size()));
    EXPECT_EQ(gzclose(F), Z_OK);
    return P;
  }

  /// Reads \p File both ways with 1, 2 and 4 parsing threads and expects the same in each.
  void ExpectSame(const std::string &File, bool NoQuery = false,
                  size_t MaxLine = size_t(16) << 20, FormatPtr Format = nullptr,
                  bool Prefix = false) {
    ReadResult Want = OneByOne(File, NoQuery, MaxLine, Format, Prefix);
    for (unsigned Workers : {1u, 2u, 4u}) {
      SCOPED_TRACE("parsing threads: " + std::to_string(Workers));
      ReadResult Got = Threaded(File, NoQuery, MaxLine, Workers, Format, Prefix);
      EXPECT_EQ(Got.Opened, Want.Opened);
      EXPECT_EQ(Got.OpenError, Want.OpenError);
      ASSERT_EQ(Got.Lines.size(), Want.Lines.size());
      for (size_t I = 0; I < Want.Lines.size(); ++I)
        ASSERT_EQ(Got.Lines[I], Want.Lines[I]) << "at outcome " << I;
      EXPECT_EQ(Got.Failed, Want.Failed);
      EXPECT_EQ(Got.Error, Want.Error);
    }
  }

};

/// Line \p I of a log that mixes every kind of line: plain accesses of several hosts, escaped
/// quotes in the request, referrer and agent, queries, line ends with "\r", empty lines and
/// damaged lines of several kinds.
std::string MixedLine(int I) {
  const std::string Host = I % 7 == 0
                               ? "crawl-" + std::to_string(I % 13) + ".example.com"
                               : "10.0." + std::to_string(I % 5) + "." + std::to_string(I % 11);
  const std::string Date = "[17/May/2015:10:" + std::to_string(10 + I % 50) + ":0" +
                           std::to_string(I % 10) + (I % 9 == 0 ? " -0700]" : " +0000]");
  const std::string Url = "/dir" + std::to_string(I % 17) + "/page" + std::to_string(I % 101) +
                          (I % 4 == 0 ? ".html?q=" + std::to_string(I) : ".html");
  switch (I % 23) {
  case 3:
    return "";
  case 5:
    return Host + " - - [17/May/2015:10:00:00 +0000] \"GET " + Url + " HTTP/1.1"; // no close
  case 8:
    return Host + " - - [32/May/2015:10:00:00 +0000] \"GET / HTTP/1.1\" 200 1"; // bad day
  case 11:
    return Host + " - - " + Date + " \"GET " + Url + " HTTP/1.1\" 2x0 5"; // bad status
  case 13:
    return Host + " - bob " + Date +
           " \"GET /say\\\"hi\\\" HTTP/1.0\" 200 7 \"-\" \"Agent \\\"q\\\"\"";
  case 17:
    return Host + " - - " + Date + " \"GET " + Url + " HTTP/1.1\" 304 - \"http://r/\\\"x\" \"A\"\r";
  default:
    return Host + " - - " + Date + " \"GET " + Url + " HTTP/1.1\" 200 " + std::to_string(I * 37) +
           " \"http://ref.example/" + std::to_string(I % 29) + "\" \"Agent/" +
           std::to_string(I % 3) + "\"" + (I % 19 == 0 ? "\r" : "");
  }
}

std::string MixedLog(int Lines, bool FinalLineEnd) {
  std::string Log;
  for (int I = 0; I < Lines; ++I) {
    Log += MixedLine(I);
    if (I + 1 < Lines || FinalLineEnd)
      Log += "\n";
  }
  return Log;
}

TEST_F(LogPipelineTest, ManyBatchesOfMixedLinesComeBackInOrder) {
  // Enough lines for many batches, so that the parsing threads finish them out of order.
  ExpectSame(Write("mixed.log", MixedLog(30000, true)));
  ExpectSame(Write("noend.log", MixedLog(5000, false)));
  ExpectSame(Write("query.log", MixedLog(5000, true)), true);
}

TEST_F(LogPipelineTest, SmallAndEmptyInputs) {
  ExpectSame(Write("empty.log", ""));
  ExpectSame(Write("one.log", MixedLine(1)));
  ExpectSame(Write("blank.log", "\n\n\r\n"));
}

TEST_F(LogPipelineTest, LongLinesTravelAloneAndOverLongOnesAreFlagged) {
  // Lines of a megabyte and more make batches of their own; lines over the limit are flagged.
  std::string Log;
  const std::string Huge(size_t(3) << 20, 'x');
  for (int I = 0; I < 40; ++I) {
    Log += MixedLine(I) + "\n";
    if (I % 10 == 4) // a megabyte-long request target
      Log += "h - - [17/May/2015:10:00:00 +0000] \"GET /" + std::string(size_t(1) << 20, 'a') +
             " HTTP/1.1\" 200 1\n";
    if (I % 10 == 7)
      Log += Huge + "\n";
    if (I % 10 == 9) { // a URL too deep to count
      std::string Deep;
      for (int D = 0; D < 3000; ++D)
        Deep += "/d" + std::to_string(D);
      Log += "h - - [17/May/2015:10:00:00 +0000] \"GET " + Deep + " HTTP/1.1\" 200 1\n";
    }
  }
  const std::string File = Write("long.log", Log);
  ExpectSame(File);
  ExpectSame(File, false, size_t(2) << 20); // the 3 MiB lines are now over the limit
  ExpectSame(File, false, 100);             // nearly every line is
}

TEST_F(LogPipelineTest, CompressedInputAndAReadThatFailsPartway) {
  const std::string Text = MixedLog(20000, true);
  ExpectSame(WriteGz("whole.log.gz", Text));
  // Cut in half: every line before the damage, then the reader's own error.
  const std::string Whole = WriteGz("cut.log.gz", Text);
  std::ifstream In(Whole, std::ios::binary);
  std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  const std::string Cut = Write("half.log.gz", Bytes.substr(0, Bytes.size() / 2));
  ReadResult Got = Threaded(Cut, false, size_t(16) << 20, 2);
  EXPECT_TRUE(Got.Failed);
  EXPECT_NE(Got.Error.find("half.log.gz: "), std::string::npos) << Got.Error;
  EXPECT_GT(Got.Lines.size(), 1000u);
  ExpectSame(Cut);
}

FormatPtr Compiled(const std::string &Description) {
  auto F = std::make_shared<breakout::LogFormat>();
  std::string Error;
  EXPECT_TRUE(breakout::LogFormat::Compile(Description, *F, Error)) << Error;
  return F;
}

TEST_F(LogPipelineTest, TheParsingThreadsReadByTheFormatGiven) {
  // The mixed log with a virtual host before every line, as vhost_combined writes it, and as an
  // nginx format line with \x escapes.
  std::string VHost, Nginx;
  for (int I = 0; I < 20000; ++I) {
    const std::string Line = MixedLine(I);
    VHost += (I % 31 == 0 ? "-" : "site" + std::to_string(I % 3) + ".example") + ":80 " + Line + "\n";
    Nginx += Line + (I % 5 == 0 ? " \"\\x22" + std::to_string(I) + "\"" : " \"-\"") + "\n";
  }
  const std::string V = Write("vhost.log", VHost), N = Write("nginx.log", Nginx);
  ExpectSame(V, false, size_t(16) << 20, Compiled("vhost_combined"));
  ExpectSame(V, true, size_t(16) << 20, Compiled("vhost_combined"), true);
  ExpectSame(N, false, size_t(16) << 20,
             Compiled("$remote_addr - $remote_user [$time_local] \"$request\" $status "
                      "$body_bytes_sent \"$http_referer\" \"$http_user_agent\" \"$http_x_forwarded_for\""));

  // The virtual host reaches the access, and before the URL when asked.
  ReadResult Plain = Threaded(V, false, size_t(16) << 20, 2, Compiled("vhost_combined"));
  ReadResult Prefixed = Threaded(V, false, size_t(16) << 20, 2, Compiled("vhost_combined"), true);
  ASSERT_EQ(Plain.Lines.size(), 20000u);
  ASSERT_EQ(Prefixed.Lines.size(), 20000u);
  const Outcome &A = Plain.Lines[1], &B = Prefixed.Lines[1];
  ASSERT_EQ(A.What, LogLine::Access);
  EXPECT_EQ(A.Texts[AccessFields::VHost], "site1.example");
  EXPECT_EQ(B.Texts[AccessFields::URL], "site1.example" + A.Texts[AccessFields::URL]);
  EXPECT_EQ(Plain.Lines[0].Texts[AccessFields::VHost], "");
  EXPECT_EQ(Prefixed.Lines[0].Texts[AccessFields::URL], Plain.Lines[0].Texts[AccessFields::URL]);
}

TEST_F(LogPipelineTest, CountsOfEachInputForTheChecksOfAWholeFile) {
  const std::string Good = "h - - [17/May/2015:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5\n";
  const std::string Bad = "h - - 17/May/2015:10:00:00 +0000 \"GET / HTTP/1.1\" 200 5\n";
  struct Case {
    std::string Text;
    long long Lines, BadLines, FirstBad;
    bool NoneParsed, MostlyBad;
  } Cases[] = {
      {"", 0, 0, 0, false, false},
      {Good + Good, 2, 0, 0, false, false},
      {Bad + Bad + Bad, 3, 3, 1, true, true},
      {Good + Bad + Good + Bad + Bad, 5, 3, 2, false, true},
      {Good + Bad, 2, 1, 2, false, false},
  };
  int K = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(K);
    LogPipeline Pipe(false, 2);
    std::string Error;
    ASSERT_TRUE(Pipe.Open(Write("counts" + std::to_string(K++) + ".log", C.Text), Error));
    const LogLine *Batch;
    size_t N;
    while (Pipe.Next(Batch, N)) {
    }
    const breakout::InputCounts &Got = Pipe.Counts();
    EXPECT_EQ(Got.Lines, C.Lines);
    EXPECT_EQ(Got.Bad, C.BadLines);
    EXPECT_EQ(Got.FirstBadLine, C.FirstBad);
    EXPECT_EQ(Got.FirstBadReason, C.FirstBad ? "missing opening bracket of the date" : "");
    EXPECT_EQ(Got.NoneParsed(), C.NoneParsed);
    EXPECT_EQ(Got.MostlyBad(), C.MostlyBad);
  }
  // Counted across many batches, and afresh for the next input.
  LogPipeline Pipe(false, 3);
  std::string Error;
  std::string Many;
  for (int I = 0; I < 50000; ++I)
    Many += I % 4 ? Good : Bad;
  ASSERT_TRUE(Pipe.Open(Write("many.log", Many), Error));
  const LogLine *Batch;
  size_t N;
  while (Pipe.Next(Batch, N)) {
  }
  EXPECT_EQ(Pipe.Counts().Lines, 50000);
  EXPECT_EQ(Pipe.Counts().Bad, 12500);
  EXPECT_EQ(Pipe.Counts().FirstBadLine, 1);
  ASSERT_TRUE(Pipe.Open(Write("good.log", Good), Error));
  while (Pipe.Next(Batch, N)) {
  }
  EXPECT_EQ(Pipe.Counts().Lines, 1);
  EXPECT_EQ(Pipe.Counts().Bad, 0);
}

TEST_F(LogPipelineTest, CompressionAndTheWarningAboutBytesAfterIt) {
  const std::string Text = MixedLog(3000, true);
  std::string Packed(ZSTD_compressBound(Text.size()), '\0');
  Packed.resize(ZSTD_compress(&Packed[0], Packed.size(), Text.data(), Text.size(), 3));
  const std::string P = Write("packed.log", Packed + "tail");
  ExpectSame(P);
  LogPipeline Pipe(false, 2);
  std::string Error;
  ASSERT_TRUE(Pipe.Open(P, Error)) << Error;
  EXPECT_EQ(Pipe.Compression(), breakout::ByteSource::Zstd);
  const LogLine *Batch;
  size_t N;
  while (Pipe.Next(Batch, N)) {
  }
  EXPECT_FALSE(Pipe.Failed());
  EXPECT_EQ(Pipe.Counts().Lines, 3000);
  EXPECT_EQ(Pipe.Warning(), P + ": 4 bytes after the end of the compressed data ignored");
}

TEST_F(LogPipelineTest, InputsThatCannotBeOpenedFailAsTheReaderDoes) {
  ExpectSame(Dir + "/missing.log");
  ExpectSame(Dir); // a folder
  LogPipeline Pipe(false, 2);
  std::string Error;
  EXPECT_FALSE(Pipe.Open(Dir + "/missing.log", Error));
  EXPECT_EQ(Pipe.Name(), Dir + "/missing.log");
  const LogLine *Batch;
  size_t N;
  EXPECT_FALSE(Pipe.Next(Batch, N));
}

TEST_F(LogPipelineTest, StoppingEarlyAndOpeningAgain) {
  const std::string A = Write("a.log", MixedLog(30000, true));
  const std::string B = Write("b.log", MixedLog(700, true));
  LogPipeline Pipe(false, 3);
  std::string Error;
  const LogLine *Batch;
  size_t N;
  for (int Round = 0; Round < 3; ++Round) {
    // One batch of A, then on to B without reading the rest: the threads stop and A is let go.
    ASSERT_TRUE(Pipe.Open(A, Error)) << Error;
    ASSERT_TRUE(Pipe.Next(Batch, N));
    EXPECT_EQ(Batch[0].Number, 1);
    ASSERT_TRUE(Pipe.Open(B, Error)) << Error;
    long long Lines = 0, Last = 0;
    while (Pipe.Next(Batch, N))
      for (size_t I = 0; I < N; ++I) {
        ++Lines;
        EXPECT_EQ(Batch[I].Number, ++Last);
      }
    EXPECT_EQ(Lines, 700);
    EXPECT_FALSE(Pipe.Failed());
  }
  ASSERT_TRUE(Pipe.Open(A, Error)) << Error;
  Pipe.Close();
  Pipe.Close();
  EXPECT_FALSE(Pipe.Next(Batch, N));
}

} // namespace

TEST_F(LogPipelineTest, TheLastLineBytesAreWhatLineBytesCountedForIt) {
  // A line the caller leaves for the next run takes its bytes out of LineBytes: what
  // LastLineBytes says is what LineBytes counted for the last line handed out, line end or not,
  // over the limit or not.
  const std::string Line = "h - - [17/May/2015:10:00:00 +0000] \"GET / HTTP/1.1\" 200 5";
  struct Case {
    const char *What;
    std::string Text;
    uint64_t Last;
    int Unended; ///< -1: not asked (a line cut at the limit does not say whether it ended)
  } Cases[] = {
      {"ended", Line + "\n" + Line + "\r\n", Line.size() + 1, 0},
      {"unended", Line + "\n" + Line.substr(0, 20), 21, 1},
      {"unended past the limit", Line + "\n" + std::string(300, 'x'), 201, -1},
  };
  int K = 0;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    LogPipeline Pipe(false, 2, 200);
    std::string Error;
    ASSERT_TRUE(Pipe.Open(Write("last" + std::to_string(K++) + ".log", C.Text), Error));
    const LogLine *Lines;
    size_t N;
    uint64_t Last = 0;
    bool Unended = false;
    while (Pipe.Next(Lines, N)) {
      Last = Pipe.LastLineBytes();
      Unended = Pipe.LastLineUnended();
    }
    EXPECT_EQ(Last, C.Last);
    if (C.Unended >= 0) {
      EXPECT_EQ(Unended, C.Unended == 1);
    }
    EXPECT_EQ(Pipe.LineBytes(), Line.size() + 1 + C.Last);
  }
}
