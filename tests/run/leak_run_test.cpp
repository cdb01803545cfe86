// breakout under valgrind on the real sample log: no leak and no memory error, on the normal paths and the error ones.
//
// Skipped when valgrind is not installed, when the sample is absent and in the sanitizer build
// (its own leak checker covers that build, and valgrind cannot run AddressSanitizer binaries).
#include "state/StateFile.h"

#include "TestFiles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/// The valgrind program on PATH, or "" when there is none.
std::string FindValgrind() {
  const char *Path = std::getenv("PATH");
  std::string Dirs = Path ? Path : "/usr/bin:/bin";
  size_t Begin = 0;
  for (;;) {
    size_t Colon = Dirs.find(':', Begin);
    std::string D = Dirs.substr(Begin, Colon == std::string::npos ? std::string::npos : Colon - Begin);
    std::string Candidate = (D.empty() ? "." : D) + "/valgrind";
    if (::access(Candidate.c_str(), X_OK) == 0)
      return Candidate;
    if (Colon == std::string::npos)
      return "";
    Begin = Colon + 1;
  }
}

/// The exit status of the command \p Argv (128 + signal when killed); output to /dev/null.
int RunCommand(std::vector<std::string> Argv) {
  std::vector<char *> Args;
  for (std::string &A : Argv)
    Args.push_back(A.data());
  Args.push_back(nullptr);
  pid_t Pid = ::fork();
  if (Pid == 0) {
    int N = ::open("/dev/null", O_RDWR);
    if (N < 0)
      ::_exit(127);
    ::dup2(N, 0);
    ::dup2(N, 1);
    ::dup2(N, 2);
    ::execv(Args[0], Args.data());
    ::_exit(127);
  }
  int Status = 0;
  if (Pid < 0 || ::waitpid(Pid, &Status, 0) != Pid)
    return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : 128 + WTERMSIG(Status);
}

/// The number after \p Label in a valgrind report ("definitely lost: 1,024 bytes"), commas
/// dropped; -1 when the label is absent.
long long Figure(const std::string &Report, const std::string &Label) {
  size_t At = Report.find(Label);
  if (At == std::string::npos)
    return -1;
  std::string Digits;
  for (size_t I = At + Label.size(); I < Report.size(); ++I) {
    char C = Report[I];
    if (C >= '0' && C <= '9')
      Digits += C;
    else if (C != ',' && C != ' ')
      break;
  }
  return Digits.empty() ? -1 : std::atoll(Digits.c_str());
}

class LeakRun : public ::testing::Test {
public:
  std::string P(const std::string &Name) const { return Dir + "/" + Name; }

protected:
  void SetUp() override {
#ifdef BREAKOUT_SANITIZED
    GTEST_SKIP() << "the sanitizer build checks leaks itself; valgrind cannot run it";
#endif
    Valgrind = FindValgrind();
    if (Valgrind.empty())
      GTEST_SKIP() << "valgrind is not installed";
    Sample = std::string(BREAKOUT_SHARED_DATA) + "/apache_logs";
    if (::access(Sample.c_str(), R_OK) != 0)
      GTEST_SKIP() << Sample << " is not here";
    std::string Template = ::testing::TempDir() + "breakout_leak_XXXXXX";
    ASSERT_NE(::mkdtemp(Template.data()), nullptr) << std::strerror(errno);
    Dir = Template;
  }
  void TearDown() override {
    std::error_code Ec;
    if (!Dir.empty())
      fs::remove_all(Dir, Ec);
  }

  std::string Valgrind, Sample, Dir;
};

TEST_F(LeakRun, TheSampleRunsWithoutLeaksOrMemoryErrors) {
  // A compressed copy of the sample cut in half: the read fails after thousands of accesses.
  {
    std::string Text = Slurp(Sample);
    gzFile F = gzopen(P("cut.log.gz").c_str(), "wb");
    ASSERT_NE(F, nullptr);
    ASSERT_EQ(gzwrite(F, Text.data(), unsigned(Text.size())), int(Text.size()));
    ASSERT_EQ(gzclose(F), Z_OK);
    std::string Gz = Slurp(P("cut.log.gz"));
    Spit(P("cut.log.gz"), Gz.substr(0, Gz.size() / 2));
  }

  struct Step {
    const char *What;
    std::vector<std::string> Args;
    int Status;             ///< What breakout itself must exit with.
    void (*Before)(LeakRun &); ///< Prepares the files of the step; may be null.
  };
  const std::vector<Step> Steps = {
      {"the sample, saving a new state",
       {"-o", P("out1"), "--state", P("state"), Sample}, 0, nullptr},
      {"the sample again with that state loaded, as the flat listing",
       {"-s", "Mode=flat", "-o", P("out2"), "--state", P("state"), Sample}, 0, nullptr},
      {"a state whose path page record has a version the page cannot read",
       {"-o", P("out3"), "--state", P("future"), Sample}, 0,
       [](LeakRun &T) {
         std::string Error;
         ASSERT_TRUE(breakout::WriteStateFile(
             T.P("future"), {{"PathBreakout", std::string("\x07\0\0\0", 4) + "later"}}, Error))
             << Error;
       }},
      {"a damaged state file",
       {"-o", P("out4"), "--state", P("damaged"), Sample}, 1,
       [](LeakRun &T) {
         std::string Good = Slurp(T.P("state"));
         Spit(T.P("damaged"), Good.substr(0, Good.size() / 2));
       }},
      {"an input that breaks off partway",
       {"-o", P("out5"), "--state", P("state"), Sample, P("cut.log.gz")}, 1, nullptr},
      {"an input that does not exist",
       {"-o", P("out6"), Sample, P("missing.log")}, 1, nullptr},
  };
  for (size_t I = 0; I < Steps.size(); ++I) {
    const Step &S = Steps[I];
    SCOPED_TRACE(S.What);
    if (S.Before) {
      S.Before(*this);
      if (HasFatalFailure())
        return;
    }
    const std::string Report = P("valgrind-" + std::to_string(I) + ".txt");
    std::vector<std::string> Cmd = {Valgrind,
                                    "--leak-check=full",
                                    "--errors-for-leak-kinds=definite,indirect",
                                    "--error-exitcode=99",
                                    "--suppressions=" BREAKOUT_SOURCE_DIR "/tests/run/valgrind.supp",
                                    "--log-file=" + Report,
                                    BREAKOUT_EXE,
                                    "-q"};
    Cmd.insert(Cmd.end(), S.Args.begin(), S.Args.end());
    int Status = RunCommand(Cmd);
    std::string Text = Slurp(Report);
    EXPECT_EQ(Status, S.Status) << "(99 is valgrind's own: it found errors)\n" << Text;
    EXPECT_EQ(Figure(Text, "ERROR SUMMARY:"), 0) << Text;
    if (Text.find("All heap blocks were freed") == std::string::npos) {
      EXPECT_EQ(Figure(Text, "definitely lost:"), 0) << Text;
      EXPECT_EQ(Figure(Text, "indirectly lost:"), 0) << Text;
    }
  }
}

} // namespace
