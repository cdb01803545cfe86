// The crafted logs of the hostile log tests at ten times their size: the bounds of a run hold
// where a line's cost, not the run's fixed memory, makes the peak.
#include "CraftedLogs.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <stdlib.h>

namespace {

TEST(CraftedBigLog, CraftedLogsOfTenTimesTheSizeKeepWithinTheirBounds) {
  std::string Template = ::testing::TempDir() + "breakout_crafted_XXXXXX";
  ASSERT_NE(::mkdtemp(Template.data()), nullptr) << std::strerror(errno);
  CheckCraftedLogs(Template, CraftedLogs(10));
  std::error_code Ec;
  std::filesystem::remove_all(Template, Ec);
}

} // namespace
