// The processors a run's threads can have, from the affinity mask and the
// kernel's statistics.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "pool/pool.h"

namespace talvoren {
namespace {

// The unsigned numbers of `line` after its first word.
std::vector<uint64_t> numbers_after_word(std::string_view line) {
  std::vector<uint64_t> out;
  // Starting at the first space skips the word itself, so the 12 of "cpu12" is not taken for a
  // time. A line without a space gives an empty result.
  size_t at = line.find(' ');
  while (at != std::string_view::npos && at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size()) break;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(line.data() + at, line.data() + line.size(), v);
    if (ec != std::errc()) break;
    out.push_back(v);
    // Goes on where the number ended: "4 15" gives 4, then 15. Text that is no number stops the
    // reading at the next turn, and the numbers before it are kept.
    at = static_cast<size_t>(end - line.data());
  }
  return out;
}

}  // namespace

ProcessorStat parse_processor_stat(std::string_view text) {
  ProcessorStat stat;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // The digit test leaves out the line "cpu" with the sums of the whole machine, which has a
    // space in that place.
    if (line.size() > 3 && line.substr(0, 3) == "cpu" && line[3] >= '0' && line[3] <= '9') {
      int32_t cpu = 0;
      const auto [end, ec] = std::from_chars(line.data() + 3, line.data() + line.size(), cpu);
      if (ec != std::errc() || end == line.data() + line.size() || *end != ' ') continue;
      // user nice system idle iowait irq softirq steal (guest time is
      // counted in user already).
      const std::vector<uint64_t> v = numbers_after_word(line);
      if (v.size() < 4) continue;
      ProcessorTimes t;
      t.cpu = cpu;
      t.idle = v[3] + (v.size() > 4 ? v[4] : 0);
      // For "cpu0 100 0 50 800 50 0 0 0 30 0" idle is 800 + 50 = 850 and total is 1000; the 30 is
      // the ninth field and stays out.
      for (size_t f = 0; f < v.size() && f < 8; ++f) t.total += v[f];
      stat.cpus.push_back(t);
    } else if (line.substr(0, 14) == "procs_running ") {
      long n = -1;
      const auto [end, ec] = std::from_chars(line.data() + 14, line.data() + line.size(), n);
      stat.running = ec == std::errc() ? n : -1;
    }
  }
  return stat;
}

int32_t free_processors(const ProcessorSource& source) {
  const int32_t cpus = std::max<int32_t>(1, static_cast<int32_t>(source.allowed.size()));
  if (!source.read_stat) return cpus;
  const std::optional<std::string> first = source.read_stat();
  if (!first) return cpus;
  const ProcessorStat before = parse_processor_stat(*first);
  // The machine's processors less the threads running besides the caller.
  int32_t free = cpus;
  if (before.running >= 1 && source.machine > 0)
    free = static_cast<int32_t>(std::clamp<long>(source.machine - (before.running - 1), 1, cpus));
  // With 8 processors, 4 of them allowed, and 7 threads running, 8 - 6 leaves 2 free, so the two
  // readings decide. With 4 running, 8 - 3 = 5 is cut to 4 and the answer stands without a pause.
  if (free >= cpus || cpus >= source.machine || !source.pause) return free;

  // Held to some processors while others are busy: those allowed that are
  // idle.
  source.pause();
  const std::optional<std::string> second = source.read_stat();
  if (!second) return free;
  const ProcessorStat after = parse_processor_stat(*second);
  int32_t idle = 0;
  for (const int32_t c : source.allowed) {
    auto find = [c](const ProcessorStat& s) {
      return std::find_if(s.cpus.begin(), s.cpus.end(), [c](const ProcessorTimes& t) { return t.cpu == c; });
    };
    const auto b = find(before), a = find(after);
    // The counts are unsigned, so a counter that went back would wrap to a huge difference. Equal
    // totals are passed over too, since 0 >= 0 would otherwise count the processor as idle.
    if (b == before.cpus.end() || a == after.cpus.end() || a->total <= b->total || a->idle < b->idle) continue;
    if (2 * (a->idle - b->idle) >= a->total - b->total) ++idle;
  }
  return std::clamp<int32_t>(idle, 1, cpus);
}

ProcessorSource system_processors() {
  ProcessorSource s;
  const unsigned machine = std::thread::hardware_concurrency();
  s.machine = machine == 0 ? 1 : static_cast<int32_t>(machine);
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int32_t c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) s.allowed.push_back(c);
  s.read_stat = []() -> std::optional<std::string> {
    std::ifstream in("/proc/stat");
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
  };
  s.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kIdleWindowMs)); };
#endif
  // The list is still empty where the affinity call failed or is not compiled in: the processors
  // are then numbered 0 to machine - 1.
  if (s.allowed.empty())
    for (int32_t c = 0; c < s.machine; ++c) s.allowed.push_back(c);
  return s;
}

}  // namespace talvoren
