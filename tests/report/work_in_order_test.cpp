// Tests of WorkInOrder: pieces made on several threads, taken in order, stopped on request.
#include "report/WorkInOrder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace breakout;

namespace {

TEST(WorkInOrder, PiecesAreTakenInOrderWhateverTheThreads) {
  // Zero threads must still do all the work, and 64 threads for 0, 1 or 5 pieces leave more
  // threads than pieces.
  for (unsigned Threads : {0u, 1u, 2u, 7u, 64u}) {
    for (size_t Count : {size_t(0), size_t(1), size_t(5), size_t(1000)}) {
      SCOPED_TRACE(std::to_string(Threads) + " threads, " + std::to_string(Count) + " pieces");
      // Taken has no lock: the test relies on the take function being called for one piece at a
      // time.
      std::vector<size_t> Taken;
      const bool Done = WorkInOrder<std::string>(
          Count, Threads,
          [](size_t I, std::string &P) {
            P.clear(); // a reused piece holds an earlier one
            // Length and letter both depend on the index, so neighbouring pieces differ: piece 14
            // is "oo", piece 15 is "ppp". A piece handed over under the wrong index shows in the
            // comparison below.
            P.append(I % 13 + 1, char('a' + I % 26));
          },
          [&](size_t I, std::string &P) {
            EXPECT_EQ(P, std::string(I % 13 + 1, char('a' + I % 26)));
            Taken.push_back(I);
            return true;
          });
      EXPECT_TRUE(Done);
      // This has to be an ASSERT, since the loop after it indexes Taken up to Count.
      ASSERT_EQ(Taken.size(), Count);
      for (size_t I = 0; I < Count; ++I)
        ASSERT_EQ(Taken[I], I);
    }
  }
}

TEST(WorkInOrder, TakeStopsTheWorkAndAFailureComesBack) {
  for (unsigned Threads : {1u, 4u}) {
    SCOPED_TRACE(Threads);
    size_t Last = 0;
    EXPECT_FALSE(WorkInOrder<int>(
        100, Threads, [](size_t I, int &P) { P = int(I); },
        [&](size_t I, int &P) {
          EXPECT_EQ(size_t(P), I);
          Last = I;
          // Piece 10 is itself taken and then returns false, which makes WorkInOrder return false.
          return I < 10;
        }));
    EXPECT_EQ(Last, 10u) << "nothing taken after the piece that stopped it";

    size_t TakenBefore = 0;
    EXPECT_THROW(WorkInOrder<int>(
                     100, Threads,
                     [](size_t I, int &) {
                       if (I == 37)
                         throw std::runtime_error("piece 37");
                     },
                     [&](size_t I, int &) {
                       EXPECT_LT(I, 37u);
                       ++TakenBefore;
                       return true;
                     }),
                 std::runtime_error);
    // Only an upper bound holds here: pieces 0 to 36 come before the failing one, but the failure
    // may arrive before all of them are taken.
    EXPECT_LE(TakenBefore, 37u);
    EXPECT_THROW(WorkInOrder<int>(
                     100, Threads, [](size_t, int &) {},
                     [](size_t I, int &) -> bool {
                       // The same must hold for a failure on the taking side: the exception
                       // reaches the caller of WorkInOrder.
                       if (I == 5)
                         throw std::runtime_error("take 5");
                       return true;
                     }),
                 std::runtime_error);
  }
}

} // namespace
