// The count of free processors from a fake statistics reader: no timing,
// no dependence on what else the machine runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pool/pool.h"

namespace talvoren {
namespace {

// /proc/stat text for processors 0 .. busy.size() - 1: processor c has
// spent `used` ticks working and `idle` idle (half of them waiting for
// input or output), after `base` ticks of each.
std::string Stat(const std::vector<int>& used, const std::vector<int>& idle, long running, int base = 1000) {
  std::string t = "cpu  1 2 3 4 5 6 7 8 0 0\n";
  for (size_t c = 0; c < used.size(); ++c)
    t += "cpu" + std::to_string(c) + " " + std::to_string(base + used[c]) + " 0 7 " +
         std::to_string(base + idle[c] - idle[c] / 2) + " " + std::to_string(idle[c] / 2) + " 0 1 0 0 0\n";
  t += "intr 123 4 5\nctxt 99\nbtime 1\nprocesses 77\nprocs_running " + std::to_string(running) +
       "\nprocs_blocked 0\n";
  return t;
}

// A source whose readings come from a list, counting the pauses.
struct Fake {
  std::vector<std::optional<std::string>> readings;
  size_t next = 0;
  int pauses = 0;
  ProcessorSource source(std::vector<int32_t> allowed, int32_t machine) {
    ProcessorSource s;
    s.allowed = std::move(allowed);
    s.machine = machine;
    s.read_stat = [this]() -> std::optional<std::string> {
      return next < readings.size() ? readings[next++] : std::nullopt;
    };
    s.pause = [this] { ++pauses; };
    return s;
  }
};

TEST(ProcessorStat, Parse) {
  const ProcessorStat s = parse_processor_stat(Stat({5, 10}, {20, 3}, 4));
  EXPECT_EQ(s.running, 4);
  ASSERT_EQ(s.cpus.size(), 2u);
  EXPECT_EQ(s.cpus[1].cpu, 1);
  EXPECT_EQ(s.cpus[0].idle, 1020u);
  EXPECT_EQ(s.cpus[0].total, 1005u + 7 + 1020 + 1);
  // The aggregate line is not a processor; bad lines are passed over.
  const ProcessorStat bad = parse_processor_stat("cpu 1 2 3 4\ncpuX 1 2 3 4\ncpu3 1 2\ncpu7 1 2 3 4\nprocs_running x\n");
  ASSERT_EQ(bad.cpus.size(), 1u);
  EXPECT_EQ(bad.cpus[0].cpu, 7);
  EXPECT_EQ(bad.running, -1);
  EXPECT_EQ(parse_processor_stat("").running, -1);
}

// 16 processors; work on 8 .. 15 (two threads each) while the process may
// run on 0 .. 7, which are idle.
TEST(FreeProcessors, PinnedToIdleProcessorsWhileOthersAreBusy) {
  std::vector<int> used0(16, 0), idle0(16, 0), used1(16, 0), idle1(16, 0);
  for (int c = 0; c < 16; ++c) {
    const bool busy = c >= 8;
    used1[c] = busy ? 20 : 0;
    idle1[c] = busy ? 0 : 20;
  }
  Fake f;
  f.readings = {Stat(used0, idle0, 17), Stat(used1, idle1, 17)};
  EXPECT_EQ(free_processors(f.source({0, 1, 2, 3, 4, 5, 6, 7}, 16)), 8);
  EXPECT_EQ(f.pauses, 1);

  // The same work, the process held to 6 .. 11: the idle 6 and 7 are free.
  Fake g;
  g.readings = f.readings;
  EXPECT_EQ(free_processors(g.source({6, 7, 8, 9, 10, 11}, 16)), 2);

  // Held to busy processors alone: one thread, never none.
  Fake h;
  h.readings = f.readings;
  EXPECT_EQ(free_processors(h.source({12, 13}, 16)), 1);

  // Half idle counts as free, less does not.
  std::vector<int> part_used = used1, part_idle = idle1;
  part_used[0] = 10, part_idle[0] = 10;
  part_used[1] = 11, part_idle[1] = 9;
  Fake k;
  k.readings = {Stat(used0, idle0, 17), Stat(part_used, part_idle, 17)};
  EXPECT_EQ(free_processors(k.source({0, 1}, 16)), 1);
}

// The machine's rule where the process may run everywhere: the machine's
// processors less the threads running besides the caller; no second look.
TEST(FreeProcessors, BusyMachineRuleKept) {
  const std::vector<int> z(4, 0);
  struct Case {
    long running;
    int32_t free;
  };
  for (const Case c : {Case{1, 4}, Case{2, 3}, Case{4, 1}, Case{9, 1}, Case{-1, 4}}) {
    Fake f;
    f.readings = {c.running < 0 ? std::string("cpu0 1 2 3 4\n") : Stat(z, z, c.running)};
    EXPECT_EQ(free_processors(f.source({0, 1, 2, 3}, 4)), c.free) << c.running;
    EXPECT_EQ(f.pauses, 0);
  }
  // Held to two processors of a machine with enough free: no second look.
  Fake quiet;
  quiet.readings = {Stat(std::vector<int>(16, 0), std::vector<int>(16, 0), 3)};
  EXPECT_EQ(free_processors(quiet.source({4, 5}, 16)), 2);
  EXPECT_EQ(quiet.pauses, 0);
}

TEST(FreeProcessors, UnreadableStatistics) {
  Fake none;
  EXPECT_EQ(free_processors(none.source({0, 1, 2}, 8)), 3);
  // The second reading fails: the machine's rule stands.
  const std::vector<int> z(8, 0);
  Fake half;
  half.readings = {Stat(z, z, 8), std::nullopt};
  EXPECT_EQ(free_processors(half.source({0, 1, 2}, 8)), 1);
  // A processor missing from the second reading, or whose ticks did not
  // move, is not counted free.
  Fake gone;
  gone.readings = {Stat(z, z, 8), Stat({0}, {5}, 8)};
  EXPECT_EQ(free_processors(gone.source({0, 1, 2}, 8)), 1);
  Fake still;
  still.readings = {Stat(z, z, 8), Stat(z, z, 8)};
  EXPECT_EQ(free_processors(still.source({0, 1, 2}, 8)), 1);
  // No processors allowed (an empty mask read): one.
  Fake empty;
  EXPECT_EQ(free_processors(empty.source({}, 8)), 1);
}

// The process's own source names processors it may run on.
TEST(FreeProcessors, SystemSource) {
  const ProcessorSource s = system_processors();
  EXPECT_FALSE(s.allowed.empty());
  EXPECT_GE(s.machine, 1);
  const int32_t n = free_processors(s);
  EXPECT_GE(n, 1);
  EXPECT_LE(n, static_cast<int32_t>(s.allowed.size()));
}

}  // namespace
}  // namespace talvoren
