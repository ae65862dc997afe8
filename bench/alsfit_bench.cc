// Whole passes as the pass driver makes them (the start, core::fit_pass and
// the history it prints) with synthetic scalar-product data, at the classic
// sizes the work array of 5000 reals holds and at larger ones, on one
// thread and on all; the counter "iter" is the time per iteration of the
// history (one whole pass, its start and final fit included, divided by its
// history lines). BM_IterationPart times the parts of one iteration alone,
// and BM_SumChainFloor the floor of the fit measures as one addition after
// the other (their two running sums with nothing else to do).
//
// When a python3 with numpy is present (the one on the path or the
// system's), the numpy peer of the same fitting step
// (shared/peers/als_numpy.py in the checkout's folder or up to three above
// it, or --peer=PATH) is timed at the same sizes, and a table of the
// figures and their ratio follows the benchmarks. --no_peer leaves the
// peer out.
//
// --busy starts one busy process per core before the benchmarks and ends
// them after: the figures of a machine whose cores are all taken, where
// the threads of the fitting must not lose to one thread by waiting for
// each other.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "classic/classic.h"
#include "fit/fit.h"
#include "peer.h"

namespace {

using talvoren::ProblemScope;
using talvoren::RunContext;
using talvoren::bench::find_peer;
using talvoren::bench::find_python;

struct Sizes {
  int32_t NSUB, NSTIM, DIM;
  int32_t NMAX() const { return NSUB >= NSTIM ? NSUB : NSTIM; }
  int32_t NTRI() const { return NSTIM * (NSTIM + 1) / 2; }
};

const Sizes kSizes[] = {{4, 40, 3},     {20, 20, 10},   {50, 100, 3}, {64, 128, 3},
                        {100, 200, 10}, {200, 400, 5}, {200, 400, 10}};

int32_t all_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int32_t>(n);
}

// Iterations of one pass: fewer at the largest size so that a pass stays
// near a second.
int32_t itmax_for(const Sizes& s) {
  const int64_t terms = int64_t{s.NSUB} * s.NSTIM * s.NSTIM * s.DIM;
  return terms > 100'000'000 ? 20 : 50;
}

// Model scalar products plus noise, every subject scaled to unit sum of
// squares as the conversion leaves them.
std::vector<float> synthetic_data(const Sizes& s) {
  uint32_t state = 2024;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<float>((state >> 8) & 0xFFFF) / 32768.0f - 1.0f;
  };
  std::vector<float> X(static_cast<size_t>(s.NSTIM) * s.DIM), W(static_cast<size_t>(s.NSUB) * s.DIM);
  for (float& v : X) v = next();
  for (float& v : W) v = 0.5f + 0.5f * next();
  std::vector<float> Y(static_cast<size_t>(s.NSUB) * s.NTRI());
  for (int32_t k = 0; k < s.NSUB; ++k) {
    double ss = 0.0;
    size_t q = 0;
    for (int32_t i = 0; i < s.NSTIM; ++i)
      for (int32_t j = 0; j <= i; ++j, ++q) {
        float v = 0.1f * next();
        for (int32_t t = 0; t < s.DIM; ++t) v += W[k * s.DIM + t] * X[i * s.DIM + t] * X[j * s.DIM + t];
        Y[q * s.NSUB + k] = v;
        ss += (i == j ? 1.0 : 2.0) * v * v;
      }
    const float f = static_cast<float>(1.0 / std::sqrt(ss));
    for (q = 0; q < static_cast<size_t>(s.NTRI()); ++q) Y[q * s.NSUB + k] *= f;
  }
  return Y;
}

void BM_AlsfitPass(benchmark::State& state) {
  const Sizes s{static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                static_cast<int32_t>(state.range(2))};
  const int32_t threads = state.range(3) == 0 ? all_threads() : static_cast<int32_t>(state.range(3));
  const int32_t ITMAX = itmax_for(s);
  const std::vector<float> data = synthetic_data(s);
  std::vector<float> Y = data;
  std::vector<float> A(static_cast<size_t>(3) * s.NMAX() * s.DIM), AA(static_cast<size_t>(s.NMAX()) * s.DIM);

  std::istringstream deck;
  talvoren::records::CardReader cards(deck);
  talvoren::records::MemoryUnit out, pch;
  int64_t lines = 0;
  int32_t used = 1;
  for (auto _ : state) {
    RunContext ctx(cards, out, pch);
    ProblemScope scope;
    scope.par.IRN = 123;
    // The problem's sizes, which choose the arithmetic as a run's do.
    scope.par.NSIZE = {s.NSUB, s.NSTIM, s.NSTIM};
    scope.par.MAXDIM = s.DIM;
    scope.threads = threads;
    // A first pass as the pass driver makes it: the random start and its
    // print, the fit and its history. A negative criterion is never met:
    // every pass makes ITMAX iterations.
    scope.FSS = static_cast<float>(s.NSUB);
    talvoren::obtain_start(scope.RSTATE, A, s.NMAX(), s.DIM, s.NSTIM, scope.par.IRN, 0);
    talvoren::print_start(ctx, talvoren::stimulus_block(A, s.NMAX(), s.DIM, s.NSTIM));
    talvoren::core::FitSettings settings = talvoren::fit_settings(scope, s.DIM);
    settings.ITMAX = ITMAX;
    settings.CRIT = -1.0f;
    settings.snapshots = false;
    // 8 threads forced: the figure of 8 threads whatever other work holds
    // the machine's processors (1 and all go by the pass's own choice).
    settings.threads_as_asked = state.range(3) == 8;
    const talvoren::core::FitOutcome fit = talvoren::core::fit_pass(Y, s.NSUB, s.NSTIM, A, s.NMAX(), AA, settings);
    talvoren::print_fit(ctx, fit, s.NMAX(), s.DIM, {s.NSUB, s.NSTIM, s.NSTIM});
    const float VAF = fit.final->vaf;
    benchmark::DoNotOptimize(VAF);
    lines += ITMAX + 1;
    state.PauseTiming();
    out.records.clear();
    pch.records.clear();
    used = settings.threads_as_asked ? talvoren::FitLanes::threads_for(s.NSUB, s.NSTIM, s.DIM, threads, threads)
                                     : talvoren::FitLanes::threads_for(s.NSUB, s.NSTIM, s.DIM, threads);
    state.ResumeTiming();
  }
  state.counters["iter"] = benchmark::Counter(static_cast<double>(lines),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["threads"] = used;
}

// The parts of one iteration on their own: the right-hand sides of blocks
// 1, 2 and 3 (part 1, 2, 3) and the sums of the fit measures (part 4), from
// a fixed random configuration; accurate 0 the classic single-precision
// chains, 1 the accurate sums; each size is timed with the sums a run of
// it uses (the chains within the classic work array, the accurate past it).
void BM_IterationPart(benchmark::State& state) {
  const Sizes s{static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                static_cast<int32_t>(state.range(2))};
  const int32_t threads = state.range(3) == 0 ? all_threads() : static_cast<int32_t>(state.range(3));
  const int32_t part = static_cast<int32_t>(state.range(4));
  const bool accurate = state.range(5) != 0;
  const std::vector<float> Y = synthetic_data(s);
  std::vector<float> A(static_cast<size_t>(3) * s.NMAX() * s.DIM), AA(static_cast<size_t>(s.NMAX()) * s.DIM);
  uint32_t seed = 7;
  for (float& v : A) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f - 0.5f;
  }
  // A count asked for is taken as it is (the pass's own choice, which
  // looks at the free processors, is timed by BM_AlsfitPass); 0, all,
  // goes by that choice.
  talvoren::FitLanes lanes(Y, s.NSUB, s.NSTIM, s.NMAX(), s.DIM,
                           state.range(3) == 0 ? talvoren::FitLanes::threads_for(s.NSUB, s.NSTIM, s.DIM, threads)
                                               : threads,
                           {}, accurate);
  float SSR = 0.0f, SYH = 0.0f;
  for (auto _ : state) {
    if (part <= 3)
      lanes.rhs(part, A, AA);
    else
      lanes.sums(A, SSR, SYH);
    benchmark::DoNotOptimize(AA.data());
    benchmark::DoNotOptimize(SSR);
  }
  state.counters["threads"] = lanes.threads();
}

// The floor of the fit measures: the two running sums alone, one float
// addition after the other over NSUB x NSTIM x NSTIM terms each, the terms
// already in memory.
void BM_SumChainFloor(benchmark::State& state) {
  const Sizes s{static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                static_cast<int32_t>(state.range(2))};
  const size_t n = static_cast<size_t>(s.NSUB) * s.NSTIM * s.NSTIM;
  std::vector<float> e(n, 1.0e-7f), f(n, 2.0e-7f);
  for (auto _ : state) {
    float SSR = 0.0f, SYH = 0.0f;
    for (size_t q = 0; q < n; ++q) {
      SSR += e[q];
      SYH += f[q];
    }
    benchmark::DoNotOptimize(SSR);
    benchmark::DoNotOptimize(SYH);
  }
}

void register_benchmarks() {
  auto* b = benchmark::RegisterBenchmark("BM_AlsfitPass", BM_AlsfitPass);
  b->ArgNames({"NSUB", "NSTIM", "DIM", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
  // With --benchmark_repetitions the table takes the best of the runs: on a
  // shared machine the other figures measure the other work too.
  auto best = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); };
  b->ComputeStatistics("min", best);
  for (const Sizes& s : kSizes)
    for (int64_t t : {1, 8, 0}) b->Args({s.NSUB, s.NSTIM, s.DIM, t});
  auto* p = benchmark::RegisterBenchmark("BM_IterationPart", BM_IterationPart);
  p->ArgNames({"NSUB", "NSTIM", "DIM", "threads", "part", "accurate"})->Unit(benchmark::kMillisecond)->UseRealTime();
  p->ComputeStatistics("min", best);
  auto* f = benchmark::RegisterBenchmark("BM_SumChainFloor", BM_SumChainFloor);
  f->ArgNames({"NSUB", "NSTIM", "DIM"})->Unit(benchmark::kMillisecond);
  f->ComputeStatistics("min", best);
  for (const Sizes& s : kSizes) {
    // The sums a run of this size uses: the classic chains within the
    // classic work array, the accurate sums past it.
    const int64_t a = talvoren::core::classic_arithmetic(s.NSUB, s.NSTIM, s.DIM) ? 0 : 1;
    for (int64_t t : {1, 8, 0})
      for (int64_t q = 1; q <= 4; ++q) p->Args({s.NSUB, s.NSTIM, s.DIM, t, q, a});
    f->Args({s.NSUB, s.NSTIM, s.DIM});
  }
}

// Keeps the figures of every run for the table: the time per iteration of
// the passes and the time of the floor, by function and arguments; with
// repetitions, the best of them.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms, best;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool min = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      if (run.run_type != Run::RT_Iteration && !min) continue;
      const std::string key = run.run_name.function_name + "/" + run.run_name.args;
      const auto it = run.counters.find("iter");
      // The time per iteration of a pass, else the time of the benchmark
      // in its unit (ms).
      const double v = it != run.counters.end() ? it->second.value * 1e3 : run.GetAdjustedRealTime();
      (min ? best : ms)[key] = v;
    }
  }
  double find(const std::string& key) const {
    for (const auto* m : {&best, &ms}) {
      const auto it = m->find(key);
      if (it != m->end()) return it->second;
    }
    return -1.0;
  }
};

std::string args(const Sizes& s) {
  return "NSUB:" + std::to_string(s.NSUB) + "/NSTIM:" + std::to_string(s.NSTIM) + "/DIM:" + std::to_string(s.DIM);
}

// The numpy peer's time per iteration in ms, or a negative value. The
// OpenBLAS tuning variables are unset for the peer's command alone.
double peer_once(const std::string& python, const std::string& script, const Sizes& s) {
  const std::string cmd = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE " + python + " '" + script + "' " +
                          std::to_string(s.NSUB) + " " + std::to_string(s.NSTIM) + " " + std::to_string(s.DIM) +
                          " " + std::to_string(itmax_for(s)) + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return -1.0;
  char line[512];
  double ms = -1.0;
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const char* at = std::strstr(line, ": ");
    if (at != nullptr && std::strstr(line, "ms per iteration") != nullptr) ms = std::atof(at + 2);
  }
  pclose(p);
  return ms;
}

// The best of three runs of the peer, as the table takes the best of the
// repetitions.
double peer_ms(const std::string& python, const std::string& script, const Sizes& s) {
  double best = -1.0;
  for (int run = 0; run < 3; ++run) {
    const double t = peer_once(python, script, s);
    if (t > 0.0 && (best < 0.0 || t < best)) best = t;
  }
  return best;
}

}  // namespace

// One process per core that only spins, ended by end_load().
std::vector<pid_t> start_load() {
  std::vector<pid_t> pids;
  for (int32_t c = 0; c < all_threads(); ++c) {
    const pid_t pid = fork();
    if (pid == 0) {
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void end_load(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

int main(int argc, char** argv) {
  bool peer = true, busy = false;
  std::string named;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no_peer") == 0)
      peer = false;
    else if (std::strcmp(argv[i], "--busy") == 0)
      busy = true;
    else if (std::strncmp(argv[i], "--peer=", 7) == 0)
      named = argv[i] + 7;
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  register_benchmarks();
  Collector collector;
  const std::vector<pid_t> load = busy ? start_load() : std::vector<pid_t>{};
  benchmark::RunSpecifiedBenchmarks(&collector);
  end_load(load);
  benchmark::Shutdown();

  std::string script = peer ? find_peer(named, "als_numpy.py") : "";
  const std::string python = script.empty() ? "" : find_python();
  if (python.empty()) script.clear();
  std::printf("\nms per iteration (8 threads: forced; all: %d threads asked, the fitting uses %d at most)%s%s\n",
              all_threads(),
              talvoren::FitLanes::threads_for(1 << 10, 1 << 10, 10, all_threads()),
              busy ? "; one busy process per core" : "", script.empty() ? "" : "; the numpy peer in the same run");
  std::printf("%-18s %10s %10s %10s %10s %10s %12s %12s\n", "NSUB x NSTIM x DIM", "1 thread", "8 threads", "all",
              "sum floor", "numpy", "numpy / 8", "numpy / all");
  for (const Sizes& s : kSizes) {
    const double t1 = collector.find("BM_AlsfitPass/" + args(s) + "/threads:1");
    const double t8 = collector.find("BM_AlsfitPass/" + args(s) + "/threads:8");
    const double ta = collector.find("BM_AlsfitPass/" + args(s) + "/threads:0");
    const double fl = collector.find("BM_SumChainFloor/" + args(s));
    if (t1 < 0.0 && t8 < 0.0 && ta < 0.0) continue;
    const double tp = script.empty() ? -1.0 : peer_ms(python, script, s);
    char size[32];
    std::snprintf(size, sizeof size, "%d x %d x %d", s.NSUB, s.NSTIM, s.DIM);
    auto cell = [](double v) {
      if (v < 0.0) return std::string("-");
      char b[32];
      std::snprintf(b, sizeof b, "%.3f", v);
      return std::string(b);
    };
    auto ratio = [tp](double t) {
      if (tp <= 0.0 || t <= 0.0) return std::string("-");
      char b[32];
      std::snprintf(b, sizeof b, "%.1fx", tp / t);
      return std::string(b);
    };
    std::printf("%-18s %10s %10s %10s %10s %10s %12s %12s\n", size, cell(t1).c_str(), cell(t8).c_str(),
                cell(ta).c_str(), cell(fl).c_str(), cell(tp).c_str(), ratio(t8).c_str(), ratio(ta).c_str());
  }
  // What the peer ran on: its BLAS, kernel and threads (threadpoolctl when
  // installed, else numpy's configuration), and the load at the end.
  if (!script.empty()) {
    std::printf("the peer's BLAS: ");
    std::fflush(stdout);
    const std::string probe =
        "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE " + python +
        " -c 'import numpy\ntry:\n import threadpoolctl\n print(\"; \".join(\"%s %s, kernel %s, %s threads\" % "
        "(p[\"internal_api\"], p.get(\"version\"), p.get(\"architecture\"), p[\"num_threads\"]) for p in "
        "threadpoolctl.threadpool_info()))\nexcept ImportError:\n numpy.show_config()'";
    if (std::system(probe.c_str()) != 0) std::printf("(not known)\n");
  }
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, f)) std::printf("load average at the end: %s", line);
    std::fclose(f);
  }
  return 0;
}
