// The fast kernels against the reference loops, to the bit, on every
// instruction set the processor offers and for several thread counts; and
// the whole fitting's report for every thread count.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "fit/fit_fixture.h"

// Every allocation of this test program is counted.
namespace {
std::atomic<int64_t> allocations{0};
}  // namespace

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace talvoren::fittest {
namespace {

struct Shape {
  int32_t NSUB, NSTIM, DIM;
};

// Sizes that are no multiple of the 16 lanes (and a few that are), one
// subject, one stimulus, DIM 1 and 10.
const Shape kShapes[] = {{1, 1, 1}, {1, 23, 10}, {3, 17, 1},  {17, 33, 10}, {16, 16, 4}, {5, 48, 3},
                         {33, 5, 2}, {2, 50, 7},  {31, 31, 10}, {40, 1, 3},   {40, 41, 3}};

std::vector<uint32_t> bits(const std::vector<float>& v) {
  std::vector<uint32_t> b(v.size());
  std::memcpy(b.data(), v.data(), v.size() * sizeof(float));
  return b;
}

// Data and a configuration of mixed signs, with exact zeros among them.
void fill(Problem& p, uint32_t seed) {
  Noise n{seed};
  for (float& v : p.Y) v = n.next() > 0.9f ? 0.0f : n.next();
  for (float& v : p.A) v = n.next() > 0.95f ? -0.0f : 2.0f * n.next();
}

// Data and a configuration on a coarse grid (quarters and halves): the
// terms of the sums have few bits, so that exact ties and sums that land
// on a binade's edge are common.
void fill_coarse(Problem& p, uint32_t seed) {
  Noise n{seed};
  for (float& v : p.Y) v = std::round(4.0f * n.next()) / 4.0f;
  for (float& v : p.A) v = std::round(2.0f * n.next()) / 2.0f;
}

TEST(FitLanes, RightHandSidesAndSumsAreTheReferenceBits) {
  const int32_t counts[] = {1, 2, 3, 7};
  for (const char* kernels : FitLanes::offered_kernels())
    for (const Shape& sh : kShapes)
      for (int32_t threads : counts)
        for (bool coarse : {false, true}) {
        SCOPED_TRACE(testing::Message() << kernels << " " << sh.NSUB << "x" << sh.NSTIM << "x" << sh.DIM
                                        << " threads " << threads << (coarse ? " coarse" : ""));
        Problem p(sh.NSUB, sh.NSTIM, sh.DIM);
        const uint32_t seed = static_cast<uint32_t>(sh.NSUB * 1000 + sh.NSTIM * 10 + sh.DIM);
        if (coarse)
          fill_coarse(p, seed);
        else
          fill(p, seed);
        FitLanes lanes(p.Y, p.NSUB, p.NSTIM, p.NMAX, p.DIM, threads, kernels);
        EXPECT_EQ(lanes.threads(), threads);
        EXPECT_STREQ(lanes.kernels(), kernels);
        // The sums of one configuration are formed while the right-hand
        // sides of the next are: four rounds, so that every call finds the
        // work of the one before.
        for (int round = 0; round < 4; ++round) {
          float SSR = 0, SYH = 0, wSSR = 0, wSYH = 0;
          reference_sums(p.Y, p.A, p.NMAX, p.NSUB, p.NSTIM, p.DIM, wSSR, wSYH);
          lanes.start_sums(p.A);
          for (float& v : p.A) v = round == 1 ? v : 0.5f * v + 0.25f;
          for (int32_t w = 1; w <= 3; ++w) {
            // A sentinel in every place: the places not named stay as they were.
            std::vector<float> want(p.AA.size(), std::bit_cast<float>(0x7fc01234u));
            std::vector<float> got = want;
            reference_rhs(w, p.Y, p.A, want, p.NSUB, p.NSTIM, p.NMAX, p.DIM);
            lanes.rhs(w, p.A, got);
            EXPECT_EQ(bits(got), bits(want)) << "block " << w;
          }
          lanes.finish_sums(SSR, SYH);
          EXPECT_EQ(std::bit_cast<uint32_t>(SSR), std::bit_cast<uint32_t>(wSSR));
          EXPECT_EQ(std::bit_cast<uint32_t>(SYH), std::bit_cast<uint32_t>(wSYH));
        }
        float SSR = 0, SYH = 0, wSSR = 0, wSYH = 0;
        reference_sums(p.Y, p.A, p.NMAX, p.NSUB, p.NSTIM, p.DIM, wSSR, wSYH);
        lanes.sums(p.A, SSR, SYH);
        EXPECT_EQ(std::bit_cast<uint32_t>(SSR), std::bit_cast<uint32_t>(wSSR));
        EXPECT_EQ(std::bit_cast<uint32_t>(SYH), std::bit_cast<uint32_t>(wSYH));
      }
}

// Every instruction set the processor runs is offered (a build that linked
// another copy of the kernels' table once offered the portable one alone).
TEST(FitLanes, OffersWhatTheProcessorRuns) {
  std::vector<std::string> names;
  for (const char* n : FitLanes::offered_kernels()) names.emplace_back(n);
  EXPECT_EQ(names.back(), "portable");
#if defined(__x86_64__)
  __builtin_cpu_init();
  const bool avx2 = __builtin_cpu_supports("avx2") != 0, avx512 = __builtin_cpu_supports("avx512f") != 0;
  EXPECT_EQ(std::count(names.begin(), names.end(), "avx2"), avx2 ? 1 : 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "avx512"), avx512 ? 1 : 0);
  EXPECT_EQ(names.front(), avx512 ? "avx512" : avx2 ? "avx2" : "portable");
#endif
}

// The kernels allocate nothing once made, on one thread or several, with
// the classic sums or the accurate ones.
TEST(FitLanes, NoAllocationAfterTheStart) {
  for (bool accurate : {false, true})
    for (int32_t threads : {1, 2, 7}) {
      Problem p(19, 37, 4);
      fill(p, 3);
      const int64_t made = allocations.load();
      FitLanes lanes(p.Y, p.NSUB, p.NSTIM, p.NMAX, p.DIM, threads, {}, accurate);
      float SSR = 0, SYH = 0;
      const int64_t before = allocations.load();
      ASSERT_GT(before, made) << "the count misses the allocations of the start";
      for (int round = 0; round < 3; ++round) {
        lanes.start_sums(p.A);
        for (int32_t w = 1; w <= 3; ++w) lanes.rhs(w, p.A, p.AA);
        lanes.finish_sums(SSR, SYH);
        lanes.sums(p.A, SSR, SYH);
      }
      EXPECT_EQ(allocations.load(), before) << threads << " threads" << (accurate ? ", accurate" : "");
      EXPECT_GT(SYH, 0.0f);
    }
}

TEST(FitLanes, KernelsNotOfferedAreRefused) {
  Problem p(2, 3, 1);
  EXPECT_THROW(FitLanes(p.Y, 2, 3, p.NMAX, 1, 1, "no-such-set"), std::invalid_argument);
  EXPECT_STREQ(FitLanes(p.Y, 2, 3, p.NMAX, 1, 1).kernels(), FitLanes::offered_kernels()[0]);
}

TEST(FitLanes, ThreadsForTheSizeOfTheProblem) {
  EXPECT_EQ(FitLanes::threads_for(20, 20, 10, 8, 15), 1);
  EXPECT_EQ(FitLanes::threads_for(50, 100, 3, 8, 15), 1);
  EXPECT_EQ(FitLanes::threads_for(64, 128, 3, 8, 15), 8);
  EXPECT_EQ(FitLanes::threads_for(100, 200, 10, 1, 15), 1);
  EXPECT_EQ(FitLanes::threads_for(100, 200, 10, 0, 15), 1);
  EXPECT_EQ(FitLanes::threads_for(100, 200, 10, 3, 15), 3);
  EXPECT_EQ(FitLanes::threads_for(100, 200, 10, 15, 15), 8);
  // No more than the processors to be had: two, or none free.
  EXPECT_EQ(FitLanes::threads_for(100, 200, 10, 15, 2), 2);
  EXPECT_EQ(FitLanes::threads_for(100, 200, 10, 15, 1), 1);
  const int32_t cpus = FitLanes::available_processors(), free = FitLanes::free_processors();
  EXPECT_GE(free, 1);
  EXPECT_LE(free, cpus);
  const int32_t now = FitLanes::threads_for(100, 200, 10, 15);
  EXPECT_GE(now, 1);
  EXPECT_LE(now, std::min(8, cpus));
}

#if defined(__linux__)
// A process held to two processors (taskset, a container) fits on two
// threads whatever it asks for, with the same report.
TEST(FitLanes, ThreadsHeldToTheProcessorsOfTheProcess) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &two);
      ++n;
    }
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const int32_t cpus = FitLanes::available_processors();
  const int32_t used = FitLanes::threads_for(100, 200, 10, 15);
  // The fitting on the held processors gives the bits of one thread.
  Problem p(37, 239, 2);
  Noise n{5};
  for (float& v : p.Y) v = n.next();
  for (float& v : p.A) v = n.next();
  float SSR1 = 0, SYH1 = 0, SSR2 = 0, SYH2 = 0;
  {
    FitLanes one(p.Y, p.NSUB, p.NSTIM, p.NMAX, p.DIM, 1);
    one.sums(p.A, SSR1, SYH1);
    one.sums(p.A, SSR1, SYH1);
  }
  {
    FitLanes held(p.Y, p.NSUB, p.NSTIM, p.NMAX, p.DIM, FitLanes::threads_for(p.NSUB, p.NSTIM, p.DIM, 15));
    held.sums(p.A, SSR2, SYH2);
    held.sums(p.A, SSR2, SYH2);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(cpus, 2);
  EXPECT_GE(used, 1);
  EXPECT_LE(used, 2);
  EXPECT_EQ(std::bit_cast<uint32_t>(SSR1), std::bit_cast<uint32_t>(SSR2));
  EXPECT_EQ(std::bit_cast<uint32_t>(SYH1), std::bit_cast<uint32_t>(SYH2));
}
#endif

// The whole report of the fitting, problems large enough to be split among
// threads; sizes awkward for the lanes, one subject, DIM 1 and 10.
TEST(Alsfit, SameReportForEveryThreadCount) {
  const Shape shapes[] = {{1, 840, 3}, {37, 239, 1}, {19, 107, 10}};
  const int32_t all = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(testing::Message() << sh.NSUB << "x" << sh.NSTIM << "x" << sh.DIM);
    ASSERT_GT(FitLanes::threads_for(sh.NSUB, sh.NSTIM, sh.DIM, 2, 2), 1);
    std::vector<std::string> first_out, first_pch;
    std::vector<float> first_A;
    for (int32_t threads : {1, 2, 3, 8, all}) {
      Problem p(sh.NSUB, sh.NSTIM, sh.DIM);
      Noise n{static_cast<uint32_t>(sh.NSTIM)};
      for (float& v : p.Y) v = n.next();
      Bench b;
      b.scope.par.IRN = 5;
      b.scope.threads = threads;
      p.fit(b, 4, 2, 2, 0, -1.0f);
      if (threads == 1) {
        ASSERT_GT(b.out.records.size(), 10u);
        first_out = b.out.records;
        first_pch = b.pch.records;
        first_A = p.A;
        continue;
      }
      EXPECT_EQ(b.out.records, first_out) << "threads " << threads;
      EXPECT_EQ(b.pch.records, first_pch) << "threads " << threads;
      EXPECT_EQ(bits(p.A), bits(first_A)) << "threads " << threads;
    }
  }
}

}  // namespace
}  // namespace talvoren::fittest
