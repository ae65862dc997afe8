#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "pool/pool.h"
#include "address_limit.h"

namespace talvoren {
namespace {

// Every run calls every part exactly once and returns only after all of
// them; part 0 runs on the caller. Runs follow each other at once (the
// workers still spinning) and after pauses long enough for them to sleep;
// now and then one part is slow, and the other threads take the rest.
TEST(WorkerPool, EveryPartOnceForEveryRun) {
  struct Case {
    int32_t threads, parts;  // parts 0: one per thread
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{1, 4}, Case{2, 0}, Case{5, 0}, Case{5, 3}, Case{5, 17}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.parts << " parts");
    WorkerPool pool(c.threads);
    ASSERT_EQ(pool.threads(), c.threads < 1 ? 1 : c.threads);
    const int32_t parts = c.parts == 0 ? pool.threads() : c.parts;
    std::vector<int32_t> calls(static_cast<size_t>(parts), 0);
    std::atomic<int32_t> running{0};
    const std::thread::id caller = std::this_thread::get_id();
    bool part0_on_caller = true;
    for (int32_t round = 0; round < 300; ++round) {
      auto job = [&](int32_t part) {
        running.fetch_add(1);
        if (part == 0) part0_on_caller = part0_on_caller && std::this_thread::get_id() == caller;
        if (round % 50 == part) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++calls[static_cast<size_t>(part)];
        running.fetch_sub(1);
      };
      if (c.parts == 0)
        pool.run(job);
      else
        pool.run(job, c.parts);
      EXPECT_EQ(running.load(), 0);
      for (int32_t p = 0; p < parts; ++p) ASSERT_EQ(calls[static_cast<size_t>(p)], round + 1) << "part " << p;
      if (round % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(part0_on_caller);
  }
}

// Parts that wait for each other finish when there are as many threads as
// parts, whoever takes them.
TEST(WorkerPool, PartsMayWaitForEachOther) {
  WorkerPool pool(4);
  for (int32_t round = 0; round < 200; ++round) {
    std::atomic<int32_t> arrived{0};
    auto job = [&](int32_t) {
      arrived.fetch_add(1);
      while (arrived.load() < 4) std::this_thread::yield();
    };
    pool.run(job, 4);
    EXPECT_EQ(arrived.load(), 4);
  }
}

// A job of more parts than go to the threads at once still has every part
// called once, with its own number.
TEST(WorkerPool, MorePartsThanOneDispatchHolds) {
  WorkerPool pool(3);
  const int32_t parts = 2 * WorkerPool::kMaxParts + 5;
  std::vector<uint8_t> calls(static_cast<size_t>(parts), 0);
  auto job = [&](int32_t part) { ++calls[static_cast<size_t>(part)]; };
  pool.run(job, parts);
  int64_t once = 0;
  for (uint8_t c : calls) once += c == 1;
  EXPECT_EQ(once, parts);
}

// A pool whose threads the system cannot start is an error the caller can
// catch, with the threads already started joined again; nothing ends the
// process. Shown in a child whose address space has no room for the
// threads' stacks (sanitizer runtimes cannot run in such a child).
TEST(WorkerPool, ThreadsThatCannotStartAreAnError) {
#if UNDER_SANITIZER
  GTEST_SKIP() << "needs an address space limit, which the sanitizers cannot run under";
#else
  const int status = in_small_address_space(64L << 20, [] {
    try {
      WorkerPool pool(256);  // 256 stacks of megabytes each do not fit in 64 MiB
      return 2;
    } catch (const std::system_error& e) {
      return std::string(e.what()).find("cannot start") != std::string::npos ? 0 : 4;
    }
  });
  EXPECT_NE(status, 2) << "the threads started after all: the limit did not bite";
  EXPECT_EQ(status, 0);
#endif
}

}  // namespace
}  // namespace talvoren
