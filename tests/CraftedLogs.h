// Crafted logs that cost the most a line may cost, run through breakout with their peak memory
// and report folder measured against the bounds a run keeps to.
#ifndef BREAKOUT_TESTS_CRAFTEDLOGS_H
#define BREAKOUT_TESTS_CRAFTEDLOGS_H

#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

/// One crafted log: what its line \p I is, for \p Lines lines.
struct CraftedLog {
  const char *What;
  long Lines;
  std::function<std::string(long I)> Line;
  std::vector<std::string> Args; ///< Settings of the run.
  long Skipped = 0;              ///< Lines skipped (the first one among them), the others count.
};

/// An access line of client \p Host for \p Url.
inline std::string CraftedLine(const std::string &Host, const std::string &Url, long I) {
  char Date[40];
  std::snprintf(Date, sizeof Date, "17/May/2015:%02ld:%02ld:%02ld +0000", 10 + I / 3600 % 12,
                I / 60 % 60, I % 60);
  return Host + " - - [" + Date + "] \"GET " + Url + " HTTP/1.1\" 200 1234 \"-\" \"UA\"";
}

/// A client of its own for line \p I.
inline std::string CraftedHost(long I) {
  return "10." + std::to_string(I >> 16 & 255) + "." + std::to_string(I >> 8 & 255) + "." +
         std::to_string(I & 255);
}

/// \p Levels directories "/" + \p Segment below a directory of line \p I's own, then a file:
/// every prefix of every line is new to the path page.
inline std::string CraftedDeepUrl(long I, int Levels, const std::string &Segment = "d") {
  std::string U = "/" + std::to_string(I);
  for (int L = 0; L < Levels; ++L)
    U += "/" + Segment;
  return U + "/f.html";
}

/// The crafted logs: the deepest and the longest URLs that still count, each line its own
/// (with every entry of the path page reported: a cut-off of 1 hit), URLs far deeper (skipped),
/// and clients with names of 10 KB. \p Scale multiplies their lines.
inline std::vector<CraftedLog> CraftedLogs(long Scale) {
  const std::vector<std::string> EveryEntry = {"-s", "PathBreakout.CutoffValue=1"};
  return {
      {"31 directories of one letter", 10000 * Scale,
       [](long I) { return CraftedLine(CraftedHost(I), CraftedDeepUrl(I, 29), I); }, EveryEntry},
      {"31 directories, one client, the outline", 10000 * Scale,
       [](long I) { return CraftedLine("10.0.0.1", CraftedDeepUrl(I, 29), I); }, EveryEntry},
      {"4 KB, then 30 directories of 100 bytes", 400 * Scale,
       [](long I) {
         return CraftedLine(CraftedHost(I),
                            "/" + std::string(4096, 'a') + CraftedDeepUrl(I, 29, std::string(100, 'b')), I);
       },
       EveryEntry},
      {"250 directories deep, every other line", 4000 * Scale,
       [](long I) {
         return CraftedLine(CraftedHost(I), I % 2 ? "/ordinary.html" : CraftedDeepUrl(I, 250), I);
       },
       EveryEntry, 2000 * Scale},
      {"clients with names of 10 KB", 300 * Scale,
       [](long I) {
         return CraftedLine("c" + std::to_string(I) + std::string(10000, 'h'), "/index.html", I);
       },
       {}},
  };
}

/// Bytes of every file under \p Dir.
inline uint64_t FolderBytes(const std::string &Dir) {
  uint64_t N = 0;
  std::error_code Ec;
  for (const auto &E : std::filesystem::recursive_directory_iterator(Dir, Ec))
    if (E.is_regular_file())
      N += E.file_size();
  return N;
}

/// Writes \p Log to \p Path line by line (the test's own memory stays small: the child's peak
/// counts what the test held when it forked).
inline uint64_t WriteCraftedLog(const CraftedLog &Log, const std::string &Path) {
  std::ofstream F(Path, std::ios::binary | std::ios::trunc);
  for (long I = 0; I < Log.Lines; ++I)
    F << Log.Line(I) << '\n';
  F.close();
  return std::filesystem::file_size(Path);
}

/// Runs breakout on each crafted log of \p Logs in \p Dir and checks its bounds: peak memory at
/// most 64 times the log plus 256 MiB, the report folder at most 16 times the log plus 68 MiB;
/// every line counted or skipped as the log says, the first skipped one said as too deep, the
/// run ending with 0. Prints the figures.
inline void CheckCraftedLogs(const std::string &Dir, const std::vector<CraftedLog> &Logs) {
  const uint64_t MiB = uint64_t(1) << 20;
  int N = 0;
  for (const CraftedLog &L : Logs) {
    SCOPED_TRACE(L.What);
    const std::string Log = Dir + "/crafted-" + std::to_string(++N) + ".log";
    const std::string Out = Dir + "/out-" + std::to_string(N);
    const uint64_t Bytes = WriteCraftedLog(L, Log);
    std::vector<std::string> Args = {"-o", Out};
    Args.insert(Args.end(), L.Args.begin(), L.Args.end());
    Args.push_back(Log);
    RunResult R = RunProgram(Dir, Args, RunOptions{"", 0, 600});
    ASSERT_EQ(R.Status, 0) << R;
    const std::string Summary = std::to_string(L.Lines) + " lines, " +
                                std::to_string(L.Lines - L.Skipped) + " accesses, " +
                                std::to_string(L.Skipped) + " skipped";
    EXPECT_NE(R.Err.find(Summary), std::string::npos) << R;
    if (L.Skipped) {
      EXPECT_NE(R.Err.find(Log + ":1: URL too deep: "), std::string::npos) << R;
    }
    const uint64_t Peak = uint64_t(R.PeakKiB) * 1024, Folder = FolderBytes(Out);
    std::printf("%-42s log %9llu bytes, peak %7.1f MiB (bound %7.1f), folder %7.1f MiB "
                "(bound %6.1f), %.1f s\n",
                L.What, (unsigned long long)Bytes, double(Peak) / double(MiB),
                double(64 * Bytes + 256 * MiB) / double(MiB), double(Folder) / double(MiB),
                double(16 * Bytes + 68 * MiB) / double(MiB), R.Seconds);
    EXPECT_GT(Peak, 0u);
#ifndef BREAKOUT_SANITIZED
    EXPECT_LE(Peak, 64 * Bytes + 256 * MiB);
#endif
    EXPECT_LE(Folder, 16 * Bytes + 68 * MiB);
    std::filesystem::remove_all(Out);
    std::filesystem::remove(Log);
  }
}

#endif
