// Runs from cron over a log that the real logrotate rotates: every line counted once, whatever
// the rotation does (create, compress, delaycompress, copytruncate, dateext), however the files
// are named and however often cron runs between rotations.
//
// Each schedule is one timeline of a live log: batches of lines written to access.log, forced
// rotations (logrotate -f with a status file and a configuration in the test's folder) and cron
// runs. At each cron run, breakout runs once per way of naming the files, each way with a state
// of its own, over the same files at the same moment. The accesses each state counted are
// compared with the lines written, and at the end the report with one run over every line.
#include "ProgramRun.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string &Text, const std::string &Part) {
  return Text.find(Part) != std::string::npos;
}

/// The logrotate program, or "" when it is not installed.
std::string Logrotate() {
  for (const char *Dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin", "/usr/local/sbin"}) {
    const std::string P = std::string(Dir) + "/logrotate";
    if (::access(P.c_str(), X_OK) == 0)
      return P;
  }
  return "";
}

/// Line \p N of the log: every line differs, and the times go on.
std::string LogLine(int N) {
  char Time[64];
  std::time_t T = std::time_t(1700000000) + N * 7;
  std::strftime(Time, sizeof Time, "%d/%b/%Y:%H:%M:%S +0000", std::gmtime(&T));
  return "10.1." + std::to_string(N / 250 % 250) + "." + std::to_string(N % 250) + " - - [" + Time +
         "] \"GET /d" + std::to_string(N % 7) + "/p" + std::to_string(N % 40) +
         ".html HTTP/1.1\" 200 " + std::to_string(100 + N % 997) + " \"-\" \"agent/" +
         std::to_string(N % 5) + "\"\n";
}

/// How a cron job names the files.
enum class Naming {
  Glob,         ///< access.log* in the shell's order: the live file first
  RotatedFirst, ///< every rotated file, then access.log
  ReadmeLine    ///< access.log.1 access.log
};

const char *NamingName(Naming N) {
  switch (N) {
  case Naming::Glob:
    return "access.log*";
  case Naming::RotatedFirst:
    return "access.log?* access.log";
  case Naming::ReadmeLine:
    return "access.log.1 access.log";
  }
  return "";
}

struct Schedule {
  const char *Name;
  const char *Options; ///< of the logrotate stanza
  /// Steps: "W<n>" writes n lines, "R" rotates, "C" runs cron.
  const char *Steps;
  std::vector<Naming> Namings;
  /// For ReadmeLine: the cron run (counted from 1) after which it has lost lines, 0 for none.
  int ReadmeLosesAt = 0;
};

/// Every rotation kept: a line can only be missed by how the files are named.
const char *const Keep = "rotate 50\nmissingok\n";

class RotationRun : public FolderTest {
protected:
  std::string Rotate;
  void SetUp() override {
    FolderTest::SetUp();
    Rotate = Logrotate();
  }

  /// The files of the log folder as the naming names them.
  std::vector<std::string> Named(Naming N) {
    std::vector<std::string> Rotated;
    for (const auto &E : fs::directory_iterator(P("log"))) {
      const std::string Name = E.path().filename().string();
      if (Name.rfind("access.log", 0) == 0 && Name != "access.log")
        Rotated.push_back(Name);
    }
    std::sort(Rotated.begin(), Rotated.end());
    std::vector<std::string> Out;
    switch (N) {
    case Naming::Glob:
      Out.push_back(P("log/access.log"));
      for (const std::string &R : Rotated)
        Out.push_back(P("log/" + R));
      break;
    case Naming::RotatedFirst:
      for (const std::string &R : Rotated)
        Out.push_back(P("log/" + R));
      Out.push_back(P("log/access.log"));
      break;
    case Naming::ReadmeLine:
      Out = {P("log/access.log.1"), P("log/access.log")};
      break;
    }
    return Out;
  }

  void Run(const Schedule &S) {
    fs::create_directory(P("log"));
    fs::create_directory(P("run"));
    const std::string Conf = P("logrotate.conf");
    Spit(Conf, P("log/access.log") + " {\n" + S.Options + "\n" + Keep + "}\n");
    ::chmod(Conf.c_str(), 0644);
    Spit(P("log/access.log"), "");
    if (std::find(S.Namings.begin(), S.Namings.end(), Naming::ReadmeLine) != S.Namings.end())
      Spit(P("log/access.log.1"), ""); // as the README says, for its cron line
    std::string All;
    int Written = 0, Crons = 0;
    std::map<Naming, long long> Counted;
    std::map<Naming, bool> Lost;
    std::istringstream Steps(S.Steps);
    std::string Step;
    std::time_t LastRotation = 0;
    while (Steps >> Step) {
      if (Step[0] == 'W') {
        const int N = std::stoi(Step.substr(1));
        std::string More;
        for (int I = 0; I < N; ++I)
          More += LogLine(Written + I);
        Written += N;
        All += More;
        std::FILE *F = std::fopen(P("log/access.log").c_str(), "ab");
        ASSERT_NE(F, nullptr);
        std::fwrite(More.data(), 1, More.size(), F);
        std::fclose(F);
      } else if (Step == "R") {
        // A dated name holds the second: two rotations take two seconds.
        if (Contains(S.Options, "dateext"))
          while (std::time(nullptr) == LastRotation)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RunOptions How;
        How.Program = Rotate;
        RunResult R = RunProgram(Dir, {"-f", "-s", P("logrotate.status"), Conf}, How);
        ASSERT_EQ(R.Status, 0) << R;
        LastRotation = std::time(nullptr);
      } else if (Step == "C") {
        ++Crons;
        for (Naming N : S.Namings) {
          SCOPED_TRACE(std::string(NamingName(N)) + ", cron run " + std::to_string(Crons));
          const std::string Tag = std::to_string(int(N));
          std::vector<std::string> Args = {"-o", P("run/out" + Tag), "--state",
                                           P("run/state" + Tag)};
          for (const std::string &F : Named(N))
            if (N != Naming::ReadmeLine || fs::exists(F))
              Args.push_back(F);
          RunResult R = RunProgram(Dir, Args);
          ASSERT_EQ(R.Status, 0) << R;
          std::smatch M;
          ASSERT_TRUE(
              std::regex_search(R.Err, M, std::regex("breakout: (\\d+) lines, (\\d+) accesses")))
              << R;
          Counted[N] += std::stoll(M[2]);
          const bool SaysLost = Contains(R.Err, "no file named goes on from");
          if (N == Naming::ReadmeLine && S.ReadmeLosesAt == Crons) {
            // (With copytruncate the live file's start changed too, and it says so.)
            EXPECT_TRUE(SaysLost) << R;
            EXPECT_TRUE(Contains(R.Err, P("log/access.log") + ": ")) << R;
            Lost[N] = true;
          } else {
            EXPECT_FALSE(SaysLost) << R;
            EXPECT_FALSE(Contains(R.Err, "read from the beginning")) << R;
          }
          if (Lost[N]) {
            EXPECT_LT(Counted[N], Written) << "lines were lost, and said so";
          } else {
            EXPECT_EQ(Counted[N], Written) << "every line written, counted once";
          }
        }
      }
    }
    // The report equals one run's over every line written.
    Spit(P("all.log"), All);
    RunResult One = RunProgram(Dir, {"-q", "-o", P("one"), P("all.log")});
    ASSERT_EQ(One.Status, 0) << One;
    for (Naming N : S.Namings) {
      if (!Lost[N]) {
        EXPECT_EQ(Slurp(P("run/out" + std::to_string(int(N)) + "/PathBreakout0.html")),
                  Slurp(P("one/PathBreakout0.html")))
            << NamingName(N) << ": the report is not one run's over every line";
      }
    }
    std::printf("[ schedule ] %-40s %d lines written; counted:", S.Name, Written);
    for (Naming N : S.Namings)
      std::printf(" %lld (%s)", Counted[N], NamingName(N));
    std::printf("\n");
  }
};

// Cron after each rotation, twice between two rotations, then two rotations missed.
const char *const Steps = "W100 C R W20 C R W20 C C R W20 C R W20 R W20 R W7 C W13 C";
// The same with a big first file (past the fingerprint's 4 KiB) and more rotations missed.
const char *const Missed = "W120 C W30 R W20 C C R W25 R W25 R W25 C W5 C";

TEST_F(RotationRun, EveryLineIsCountedOnceWhateverTheRotation) {
  if (Rotate.empty())
    GTEST_SKIP() << "logrotate is not installed (apt-get install logrotate)";
  const std::vector<Naming> Both = {Naming::Glob, Naming::RotatedFirst};
  const std::vector<Naming> Three = {Naming::Glob, Naming::RotatedFirst, Naming::ReadmeLine};
  const Schedule Schedules[] = {
      {"create", "create", Steps, Both},
      {"create, compress", "create\ncompress", Steps, Both},
      {"create, compress, delaycompress", "create\ncompress\ndelaycompress", Steps, Three, 6},
      {"create, compress, delaycompress (missed)", "create\ncompress\ndelaycompress", Missed, Three,
       4},
      {"copytruncate", "copytruncate", Steps, Both},
      {"copytruncate, compress", "copytruncate\ncompress", Steps, Both},
      {"copytruncate, compress, delaycompress", "copytruncate\ncompress\ndelaycompress", Missed,
       Three, 4},
      {"dateext, compress, delaycompress",
       "create\ndateext\ndateformat -%Y%m%d-%s\ncompress\ndelaycompress", Missed, Both},
      {"dateext, copytruncate", "copytruncate\ndateext\ndateformat -%Y%m%d-%s", Missed, Both},
  };
  for (const Schedule &S : Schedules) {
    SCOPED_TRACE(S.Name);
    fs::remove_all(P("log"));
    fs::remove_all(P("run"));
    fs::remove_all(P("one"));
    fs::remove(P("logrotate.status"));
    Run(S);
    if (HasFatalFailure())
      return;
  }
}

} // namespace
