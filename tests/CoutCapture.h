// CoutCapture: what a test's code writes to standard output, such as a page's version message.
#ifndef BREAKOUT_TESTS_COUTCAPTURE_H
#define BREAKOUT_TESTS_COUTCAPTURE_H

#include <iostream>
#include <sstream>
#include <string>

/// Captures what is written to standard output while it lives.
class CoutCapture {
public:
  CoutCapture() : Old(std::cout.rdbuf(Buffer.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(Old); }
  CoutCapture(const CoutCapture &) = delete;
  CoutCapture &operator=(const CoutCapture &) = delete;
  std::string Text() const { return Buffer.str(); }

private:
  std::ostringstream Buffer;
  std::streambuf *Old;
};

#endif
