#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "pool/pool.h"

namespace talvoren {
namespace {

// Every run calls every part exactly once and returns only after all of
// them; part 0 runs on the caller. Runs follow each other at once (the
// workers still spinning) and after pauses long enough for them to sleep.
TEST(WorkerPool, EveryPartOnceForEveryRun) {
  for (int32_t threads : {0, 1, 2, 5}) {
    WorkerPool pool(threads);
    const int32_t n = threads < 1 ? 1 : threads;
    ASSERT_EQ(pool.threads(), n);
    std::vector<int32_t> calls(static_cast<size_t>(n), 0);
    std::atomic<int32_t> running{0};
    const std::thread::id caller = std::this_thread::get_id();
    bool part0_on_caller = true;
    for (int32_t round = 0; round < 300; ++round) {
      auto job = [&](int32_t part) {
        running.fetch_add(1);
        if (part == 0) part0_on_caller = part0_on_caller && std::this_thread::get_id() == caller;
        // A slow part now and then: the others finish first.
        if (round % 50 == part) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++calls[static_cast<size_t>(part)];
        running.fetch_sub(1);
      };
      pool.run(job);
      EXPECT_EQ(running.load(), 0);
      for (int32_t p = 0; p < n; ++p) ASSERT_EQ(calls[static_cast<size_t>(p)], round + 1) << "part " << p;
      if (round % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(part0_on_caller);
  }
}

}  // namespace
}  // namespace talvoren
