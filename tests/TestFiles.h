// Reading and writing whole files in the tests, and a folder of a test's own.
#ifndef BREAKOUT_TESTS_TESTFILES_H
#define BREAKOUT_TESTS_TESTFILES_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <stdlib.h>

/// The bytes of the file at \p Path; empty when it cannot be read.
inline std::string Slurp(const std::string &Path) {
  std::ifstream F(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

/// Replaces the file at \p Path with \p Bytes; fails the test when it cannot.
/// How many times \p Pat occurs in \p S, overlapping occurrences counted.
inline size_t Count(const std::string &S, const std::string &Pat) {
  size_t N = 0;
  for (size_t P = S.find(Pat); P != std::string::npos; P = S.find(Pat, P + 1))
    ++N;
  return N;
}

inline void Spit(const std::string &Path, const std::string &Bytes) {
  std::ofstream F(Path, std::ios::binary | std::ios::trunc);
  F.write(Bytes.data(), std::streamsize(Bytes.size()));
  ASSERT_TRUE(F.good()) << Path;
}

/// Every file under \p Dir with its bytes, by its path below \p Dir (a report folder as it is).
inline std::map<std::string, std::string> Snapshot(const std::string &Dir) {
  std::map<std::string, std::string> Files;
  std::error_code Ec;
  for (const auto &E : std::filesystem::recursive_directory_iterator(Dir, Ec))
    if (E.is_regular_file())
      Files[E.path().string().substr(Dir.size())] = Slurp(E.path().string());
  return Files;
}

/// The temporary files under \p Dir: every name with ".breakout-tmp." in it.
inline std::vector<std::string> Temporaries(const std::string &Dir) {
  std::vector<std::string> T;
  std::error_code Ec;
  for (const auto &E : std::filesystem::recursive_directory_iterator(Dir, Ec))
    if (E.path().filename().string().find(".breakout-tmp.") != std::string::npos)
      T.push_back(E.path().string());
  return T;
}

/// A test with a fresh folder of its own, Dir (named after its suite), removed with all it holds
/// afterwards.
class FolderTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A parameterised suite's name holds a "/" ("Cases/Suite").
    std::string Suite = ::testing::UnitTest::GetInstance()->current_test_suite()->name();
    for (char &C : Suite)
      if (C == '/')
        C = '_';
    std::string Template = ::testing::TempDir() + Suite + "_XXXXXX";
    ASSERT_NE(::mkdtemp(Template.data()), nullptr) << std::strerror(errno);
    Dir = Template;
  }
  void TearDown() override {
    std::error_code Ec;
    std::filesystem::remove_all(Dir, Ec);
  }
  /// The path of \p Name in the test's folder.
  std::string P(const std::string &Name) const { return Dir + "/" + Name; }

  std::string Dir;
};

#endif
