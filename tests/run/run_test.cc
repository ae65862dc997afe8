#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "run/memory_run.h"
#include "run/run.h"

namespace talvoren {
namespace {

using testing::MemoryRun;
using testing::run_in_memory;

TEST(RunContext, TwoRunsInOneProcessGiveTheSameBytes) {
  std::ifstream f(TALVOREN_SOURCE_DIR "/examples/start/deck.txt", std::ios::binary);
  ASSERT_TRUE(f);
  std::stringstream deck;
  deck << f.rdbuf();
  const MemoryRun first = run_in_memory(deck.str());
  const MemoryRun second = run_in_memory(deck.str());
  ASSERT_GT(first.report.size(), 1000u);
  EXPECT_EQ(first.report, second.report);
  EXPECT_EQ(first.punch, second.punch);
}

TEST(DRPDIM, DropsTheLastDimensionOfBlocksOneAndTwo) {
  // NMAX 2, previous pass 3 dimensions: blocks of 3 columns; value = 100 *
  // block + 10 * dimension + row.
  const int32_t NMAX = 2;
  std::vector<float> A;
  for (int k = 1; k <= 3; ++k)
    for (int t = 1; t <= 3; ++t)
      for (int i = 1; i <= NMAX; ++i) A.push_back(static_cast<float>(100 * k + 10 * t + i));
  DRPDIM(A, NMAX, 2);
  // Block 1 (columns 1-2) keeps dimensions 1, 2; block 2 moves to columns 3-4.
  const float want[] = {111, 112, 121, 122, 211, 212, 221, 222};
  for (int p = 0; p < 8; ++p) EXPECT_EQ(A[p], want[p]) << p;
  std::vector<float> B = A;
  DRPDIM(B, NMAX, 0);
  EXPECT_EQ(A, B) << "nothing moves for no dimension";
}

}  // namespace
}  // namespace talvoren
