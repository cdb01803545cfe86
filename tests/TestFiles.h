// Reading and writing whole files in the tests.
#ifndef BREAKOUT_TESTS_TESTFILES_H
#define BREAKOUT_TESTS_TESTFILES_H

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

/// The bytes of the file at \p Path; empty when it cannot be read.
inline std::string Slurp(const std::string &Path) {
  std::ifstream F(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), std::istreambuf_iterator<char>());
}

/// Replaces the file at \p Path with \p Bytes; fails the test when it cannot.
inline void Spit(const std::string &Path, const std::string &Bytes) {
  std::ofstream F(Path, std::ios::binary | std::ios::trunc);
  F.write(Bytes.data(), std::streamsize(Bytes.size()));
  ASSERT_TRUE(F.good()) << Path;
}

#endif
