#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "run/memory_run.h"
#include "run/run.h"
#include "file_text.h"

namespace talvoren {
namespace {

using testing::MemoryRun;
using testing::run_in_memory;

// The deck run with the fitting allowed `threads` threads; a record error
// ends the run as a report message does.
MemoryRun run_with_threads(const std::string& deck, int32_t threads) {
  std::istringstream in(deck);
  records::CardReader cards(in);
  records::MemoryUnit report, punch;
  RunContext ctx(cards, report, punch);
  ctx.threads = threads;
  try {
    run_problems(ctx);
  } catch (const RunStop&) {
  } catch (const records::RecordError&) {
  }
  return {report.text(), punch.text()};
}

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

// Every example deck and every golden deck gives the same report and punch
// bytes whatever the number of threads the fitting may use.
TEST(RunContext, SameBytesForEveryThreadCount) {
  namespace fs = std::filesystem;
  std::vector<fs::path> decks;
  for (const char* dir : {"/examples", "/tests/e2e/golden"})
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(TALVOREN_SOURCE_DIR + std::string(dir)))
      if (e.is_regular_file() && e.path().filename().string().rfind("deck", 0) == 0 && e.path().extension() == ".txt")
        decks.push_back(e.path());
  ASSERT_GT(decks.size(), 20u);
  const int32_t all = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  for (const fs::path& path : decks) {
    const std::string deck = slurp(path);
    const MemoryRun one = run_with_threads(deck, 1);
    for (int32_t threads : {2, 3, all}) {
      const MemoryRun other = run_with_threads(deck, threads);
      EXPECT_EQ(other.report, one.report) << path << " threads " << threads;
      EXPECT_EQ(other.punch, one.punch) << path << " threads " << threads;
    }
  }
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
