// Tests of RangeWriter: ranges built on several threads reach the stream in order, as exactly
// the writes that the pieces' kinds make; a bad stream stops the building, a failure in one range
// is thrown to the caller, and ranges that wait for earlier ones never stall.
#include "RangeWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

namespace {

/// A stream buffer that keeps every write it is given, as it was given; it fails every write
/// after the first \p FailAfter bytes (0: never).
class WriteLog : public std::streambuf {
public:
  explicit WriteLog(size_t FailAfter = 0) : FailAfter(FailAfter) {}
  std::vector<std::string> Writes;
  size_t Bytes = 0;

protected:
  std::streamsize xsputn(const char *S, std::streamsize N) override {
    if (FailAfter && Bytes + size_t(N) > FailAfter)
      return 0;
    Writes.emplace_back(S, size_t(N));
    Bytes += size_t(N);
    return N;
  }
  int_type overflow(int_type C) override {
    if (traits_type::eq_int_type(C, traits_type::eof()))
      return traits_type::not_eof(C);
    const char Ch = traits_type::to_char_type(C);
    return xsputn(&Ch, 1) == 1 ? C : traits_type::eof();
  }

private:
  size_t FailAfter;
};

/// One piece of a range as the tests make them.
struct Piece {
  std::string Bytes;
  PieceKind Kind;
};

/// The writes that a buffer makes of \p Ranges' pieces, taken one by one: a held piece is kept, a
/// gathered one is kept and then everything kept written once it holds \p Gather bytes, a written
/// one is kept and everything written; the lead and tail are gathered, and what is kept at the
/// end is written.
std::vector<std::string> Expected(const std::vector<std::vector<Piece>> &Ranges, size_t Gather,
                                  const std::string &Lead, const std::string &Tail) {
  std::vector<std::string> W;
  std::string Kept;
  auto Take = [&](const std::string &Bytes, PieceKind Kind) {
    Kept += Bytes;
    if (Kind == PieceKind::Write || (Kind == PieceKind::Gather && Kept.size() >= Gather)) {
      W.push_back(Kept);
      Kept.clear();
    }
  };
  if (!Lead.empty())
    Take(Lead, PieceKind::Gather);
  for (const std::vector<Piece> &R : Ranges)
    for (const Piece &P : R)
      Take(P.Bytes, P.Kind);
  if (!Tail.empty())
    Take(Tail, PieceKind::Gather);
  if (!Kept.empty())
    W.push_back(Kept);
  return W;
}

/// Pieces of every kind and of sizes from 0 bytes to more than a block, the same for a seed.
std::vector<std::vector<Piece>> MakeRanges(size_t NumRanges, uint32_t Seed) {
  uint32_t X = Seed;
  auto Next = [&X] { return X = X * 1664525u + 1013904223u; };
  std::vector<std::vector<Piece>> Ranges(NumRanges);
  for (size_t R = 0; R < NumRanges; ++R) {
    const size_t N = Next() % 9; // some ranges have no piece at all
    for (size_t I = 0; I < N; ++I) {
      const uint32_t K = Next();
      size_t Len = K % 5 == 0 ? 0 : (K >> 8) % 300;
      if (K % 97 == 0)
        Len = (size_t(1) << 20) + 1234; // larger than a block
      std::string Bytes(Len, char('a' + R % 26));
      if (Len)
        Bytes[0] = char('0' + I);
      Ranges[R].push_back({Bytes, static_cast<PieceKind>(Next() % 3)});
    }
  }
  return Ranges;
}

std::vector<std::string> BuildAll(const std::vector<std::vector<Piece>> &Ranges, int Threads,
                                  size_t Gather, const std::string &Lead, const std::string &Tail) {
  WriteLog Log;
  std::ostream O(&Log);
  RangePieces How;
  How.GatherBytes = Gather;
  How.Lead = Lead.empty() ? nullptr : Lead.data();
  How.LeadBytes = Lead.size();
  How.Tail = Tail.empty() ? nullptr : Tail.data();
  How.TailBytes = Tail.size();
  EXPECT_TRUE(WriteRangesInOrder(O, Ranges.size(), Threads, How, [&](RangeOut &Out) {
    return [&Ranges, &Out](size_t R) {
      for (const Piece &P : Ranges[R]) {
        if (P.Kind == PieceKind::Write && P.Bytes.size() % 2) {
          Out.Stream().write(P.Bytes.data(), std::streamsize(P.Bytes.size())); // the stream's way
        } else if (P.Bytes.size() % 3 == 0) {
          char *At = Out.Room(P.Bytes.size()); // made in place
          std::copy(P.Bytes.begin(), P.Bytes.end(), At);
          Out.Commit(At + P.Bytes.size(), P.Kind);
        } else {
          Out.Put(P.Bytes.data(), P.Bytes.size(), P.Kind);
        }
      }
    };
  }));
  EXPECT_TRUE(O.good());
  return Log.Writes;
}

/// Where two lists of writes first differ, for a readable failure.
std::string FirstDifference(const std::vector<std::string> &A, const std::vector<std::string> &B) {
  for (size_t I = 0; I < A.size() && I < B.size(); ++I)
    if (A[I] != B[I])
      return "write " + std::to_string(I) + ": " + std::to_string(A[I].size()) + " bytes against " +
             std::to_string(B[I].size());
  return A.size() == B.size()
             ? ""
             : std::to_string(A.size()) + " writes against " + std::to_string(B.size());
}

struct WritesCase {
  size_t Ranges;
  int Threads;
  size_t Gather;
  const char *Lead, *Tail;
};

class RangeWriterWrites : public ::testing::TestWithParam<WritesCase> {};

TEST_P(RangeWriterWrites, AreThoseOfTheKindsOfThePiecesInRangeOrder) {
  const WritesCase C = GetParam();
  const std::vector<std::vector<Piece>> Ranges = MakeRanges(C.Ranges, uint32_t(C.Ranges * 31 + 7));
  const std::vector<std::string> Want = Expected(Ranges, C.Gather, C.Lead, C.Tail);
  for (int Round = 0; Round < 3; ++Round) {
    const std::vector<std::string> Got = BuildAll(Ranges, C.Threads, C.Gather, C.Lead, C.Tail);
    ASSERT_EQ(FirstDifference(Got, Want), "") << "round " << Round;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeWriterWrites,
                         ::testing::Values(WritesCase{1, 4, 64, "", ""},
                                           WritesCase{2, 2, 0, "<lead>", "</tail>"},
                                           WritesCase{300, 1, 100, "", ""},
                                           WritesCase{300, 2, 1, "L", "T"},
                                           WritesCase{1000, 8, 500, "<table>", "</table>\n"},
                                           WritesCase{1000, 15, 1 << 16, "", ""},
                                           WritesCase{2000, 3, 1 << 18, "<x>", ""}));

TEST(RangeWriter, NoRangesWritesTheLeadAndTheTail) {
  WriteLog Log;
  std::ostream O(&Log);
  RangePieces How;
  How.GatherBytes = 100;
  How.Lead = "<a>";
  How.LeadBytes = 3;
  How.Tail = "</a>";
  How.TailBytes = 4;
  EXPECT_TRUE(WriteRangesInOrder(O, 0, 4, How, [](RangeOut &) {
    return [](size_t) { ADD_FAILURE() << "no range to build"; };
  }));
  EXPECT_EQ(Log.Writes, std::vector<std::string>{"<a></a>"});
}

TEST(RangeWriter, TextsOfEveryThreadStayOnIt) {
  // Each thread makes its builder on itself and the builder's texts go with it there.
  std::mutex M;
  std::vector<std::thread::id> Made, Built;
  WriteLog Log;
  std::ostream O(&Log);
  EXPECT_TRUE(WriteRangesInOrder(O, 200, 6, RangePieces(), [&](RangeOut &Out) {
    {
      std::lock_guard<std::mutex> L(M);
      Made.push_back(std::this_thread::get_id());
    }
    auto Own = std::make_shared<String>("a text of the thread's own");
    return [Own, &Out, &M, &Built](size_t) {
      {
        std::lock_guard<std::mutex> L(M);
        Built.push_back(std::this_thread::get_id());
      }
      Out.Put(*Own);
    };
  }));
  // Gathered at 0 bytes: every piece is a write.
  ASSERT_EQ(Log.Writes.size(), 200u);
  EXPECT_EQ(Log.Writes[199], "a text of the thread's own");
  for (const std::thread::id &T : Built) {
    EXPECT_NE(T, std::this_thread::get_id());
    EXPECT_NE(std::find(Made.begin(), Made.end(), T), Made.end());
  }
}

TEST(RangeWriter, ABadStreamStopsTheBuilding) {
  // The stream fails once 1 MB has come; 100,000 ranges of 1 KB would be 100 MB.
  WriteLog Log(1000000);
  std::ostream O(&Log);
  std::atomic<size_t> Built{0};
  const std::string KB(1000, 'k');
  EXPECT_TRUE(WriteRangesInOrder(O, 100000, 4, RangePieces(), [&](RangeOut &Out) {
    return [&](size_t) {
      ++Built;
      Out.Put(KB.data(), KB.size(), PieceKind::Write);
    };
  }));
  EXPECT_FALSE(O.good());
  EXPECT_LE(Log.Bytes, 1000000u);
  EXPECT_LT(Built.load(), 10000u);
}

TEST(RangeWriter, AFailureInARangeIsThrownOnceEveryThreadHasStopped) {
  WriteLog Log;
  std::ostream O(&Log);
  std::atomic<int> Running{0};
  EXPECT_THROW(WriteRangesInOrder(O, 100000, 8, RangePieces(),
                                  [&](RangeOut &Out) {
                                    return [&](size_t R) {
                                      ++Running;
                                      if (R == 5000)
                                        throw std::runtime_error("range 5000");
                                      Out.Put("x", 1, PieceKind::Write);
                                      --Running;
                                    };
                                  }),
               std::runtime_error);
  // Every thread is gone: the one that threw never came back down.
  EXPECT_EQ(Running.load(), 1);
  for (size_t I = 0; I < Log.Writes.size(); ++I)
    ASSERT_EQ(Log.Writes[I], "x");
  EXPECT_LE(Log.Writes.size(), 5000u);
}

TEST(RangeWriter, RangesThatWaitForEarlierOnesNeverStall) {
  // Each range waits until the range before it has begun: with far more ranges than threads
  // the window must never hold a range whose predecessor is not being built.
  const size_t N = 3000;
  std::vector<std::atomic<bool>> Begun(N);
  for (std::atomic<bool> &B : Begun)
    B = false;
  WriteLog Log;
  std::ostream O(&Log);
  EXPECT_TRUE(WriteRangesInOrder(O, N, 5, RangePieces(), [&](RangeOut &Out) {
    return [&](size_t R) {
      while (R > 0 && !Begun[R - 1].load()) {
        Out.StopIfAsked();
        std::this_thread::yield();
      }
      Begun[R] = true;
      const std::string S = std::to_string(R) + ",";
      Out.Put(S.data(), S.size(), PieceKind::Write);
    };
  }));
  ASSERT_EQ(Log.Writes.size(), N);
  for (size_t R = 0; R < N; ++R)
    ASSERT_EQ(Log.Writes[R], std::to_string(R) + ",");
}

TEST(RangeWriter, ARangeFarLargerThanItsBlocksStreamsThrough) {
  // One range of 64 MiB among small ones: its blocks are written while it is being built, so
  // it never holds more than a few of them (nothing to measure here but that it is whole).
  WriteLog Log;
  std::ostream O(&Log);
  const std::string Piece(1 << 16, 'p');
  EXPECT_TRUE(WriteRangesInOrder(O, 40, 4, RangePieces(), [&](RangeOut &Out) {
    return [&](size_t R) {
      const int N = R == 7 ? 1024 : 1;
      for (int I = 0; I < N; ++I)
        Out.Put(Piece.data(), Piece.size(), PieceKind::Write);
    };
  }));
  EXPECT_EQ(Log.Writes.size(), 39u + 1024u);
  EXPECT_EQ(Log.Bytes, (39u + 1024u) * Piece.size());
}

TEST(ForEachOnThreads, CallsEveryIndexOnceAndThrowsWhatACallThrew) {
  for (int Threads : {1, 4, 32}) {
    std::vector<std::atomic<int>> Calls(5000);
    for (std::atomic<int> &C : Calls)
      C = 0;
    ForEachOnThreads(Calls.size(), Threads, [&](size_t I) { ++Calls[I]; });
    for (size_t I = 0; I < Calls.size(); ++I)
      ASSERT_EQ(Calls[I].load(), 1) << I << ", " << Threads << " threads";
    std::atomic<size_t> Made{0};
    EXPECT_THROW(ForEachOnThreads(100000, Threads,
                                  [&](size_t I) {
                                    if (I == 10)
                                      throw std::runtime_error("call 10");
                                    ++Made;
                                  }),
                 std::runtime_error);
    EXPECT_LT(Made.load(), 100000u) << "the calls after a failure are not made";
  }
}

} // namespace
