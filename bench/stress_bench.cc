// The stress fit: time per majorization step at 20 x 20 x 3, 50 x 100 x 3
// and 100 x 200 x 3 (subjects x stimuli x dimensions), ordinal, with and
// without 10% missing cells, on one thread and on 8, the plain step and the
// relaxed one (which evaluates stress a second time where the doubled step
// does not lower it), and the steps and time to the default criterion from
// a random start, relaxed and plain. The data are planted as the numpy peer
// plants them (a weighted Euclidean model seen through exp() with noise).
// When a python3 with numpy is present, the numpy peer of the same
// majorization (shared/peers/smacof_numpy.py in the checkout's folder or up
// to three above it, or --peer=PATH) is timed at the same sizes in the same
// run and a table with the ratios follows; --no_peer leaves it out.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "pool/pool.h"
#include "peer.h"
#include "stress/stress.h"

namespace {

using namespace talvoren;
using bench::find_peer;
using bench::find_python;

stress::Data planted(int32_t m, int32_t n, int32_t r, double missing, stress::Start& start) {
  std::mt19937_64 g(1);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> unit;
  std::vector<double> X(static_cast<size_t>(n) * r), W(static_cast<size_t>(m) * r);
  for (double& v : X) v = normal(g);
  for (double& v : W) v = 0.3 + 1.2 * unit(g);
  stress::Data d{m, n, {}, {}};
  const size_t P = stress::pair_count(n);
  d.dissimilarities.resize(static_cast<size_t>(m) * P);
  if (missing > 0) d.present.assign(d.dissimilarities.size(), 1);
  for (int32_t k = 0; k < m; ++k) {
    size_t p = 0;
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j, ++p) {
        double sq = 0;
        for (int32_t a = 0; a < r; ++a) {
          const double t = W[static_cast<size_t>(k) * r + a] * (X[static_cast<size_t>(i) * r + a] - X[static_cast<size_t>(j) * r + a]);
          sq += t * t;
        }
        d.dissimilarities[static_cast<size_t>(k) * P + p] = static_cast<float>(std::exp(std::sqrt(sq)) * std::exp(0.05 * normal(g)));
        if (missing > 0 && j + 1 != i && unit(g) < missing) d.present[static_cast<size_t>(k) * P + p] = 0;
      }
  }
  start = {r, std::vector<float>(static_cast<size_t>(n) * r), std::vector<float>(static_cast<size_t>(m) * r, 1.0f)};
  for (float& v : start.stimuli) v = static_cast<float>(normal(g));
  return d;
}

constexpr int32_t kSteps = 20;
constexpr int32_t kThreads = 8;

// args: subjects, stimuli, missing percent, threads, relaxed (0 plain, 1
// relaxed). The counter `step` is the time of one majorization step (the
// fit of kSteps steps, its start included, divided by them).
void BM_StressStep(benchmark::State& state) {
  const int32_t m = static_cast<int32_t>(state.range(0)), n = static_cast<int32_t>(state.range(1));
  const double missing = static_cast<double>(state.range(2)) / 100.0;
  const int32_t threads = static_cast<int32_t>(state.range(3));
  stress::Start start;
  const stress::Data d = planted(m, n, 3, missing, start);
  WorkerPool pool(threads);
  stress::Options o;
  o.transform = stress::Transform::Ordinal;
  o.criterion = 0.0;
  o.max_iterations = kSteps;
  o.relaxed = state.range(4) != 0;
  for (auto _ : state) {
    const stress::Fit f = stress::fit(d, start, o, &pool);
    benchmark::DoNotOptimize(f.stress);
  }
  state.counters["step"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSteps,
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StressStep)
    ->ArgNames({"NSUB", "NSTIM", "missing", "threads", "relaxed"})
    ->ArgsProduct({{20}, {20}, {0, 10}, {1}, {0, 1}})
    ->ArgsProduct({{50}, {100}, {0, 10}, {1, kThreads}, {0, 1}})
    ->ArgsProduct({{100}, {200}, {0, 10}, {1, kThreads}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The steps from a random start to the default criterion (the default
// limit), relaxed and plain, on 8 threads; counters `steps` and `stress`.
void BM_StressToCriterion(benchmark::State& state) {
  stress::Start start;
  const stress::Data d = planted(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), 3,
                                 static_cast<double>(state.range(2)) / 100.0, start);
  WorkerPool pool(kThreads);
  stress::Options o;
  o.transform = stress::Transform::Ordinal;
  o.relaxed = state.range(3) != 0;
  stress::Fit f;
  for (auto _ : state) f = stress::fit(d, start, o, &pool);
  state.counters["steps"] = f.iterations;
  state.counters["stress"] = f.stress;
  state.counters["converged"] = f.ending == stress::Ending::Criterion;
}
BENCHMARK(BM_StressToCriterion)
    ->ArgNames({"NSUB", "NSTIM", "missing", "relaxed"})
    ->ArgsProduct({{20}, {20}, {0, 10}, {0, 1}})
    ->ArgsProduct({{50}, {100}, {0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const auto it = run.counters.find("step");
      if (it != run.counters.end()) ms[run.run_name.function_name + "/" + run.run_name.args] = it->second.value * 1e3;
    }
  }
};

// The peer's ms per step (ITERS steps), or a negative value; the OpenBLAS
// tuning variables are unset for its command alone.
double peer_ms(const std::string& python, const std::string& script, int32_t m, int32_t n, int32_t missing) {
  const int32_t iters = n >= 100 ? 3 : kSteps;
  char args[96];
  std::snprintf(args, sizeof args, " %d %d 3 %d %.2f", m, n, iters, missing / 100.0);
  const std::string cmd = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE " + python + " '" + script + "'" + args +
                          " 2>/dev/null";
  double best = -1.0;
  for (int run = 0; run < 3; ++run) {
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1.0;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
      const char* at = std::strstr(line, ": ");
      if (at != nullptr && std::strstr(line, "ms per iteration") != nullptr) {
        const double t = std::atof(at + 2);
        if (t > 0 && (best < 0 || t < best)) best = t;
      }
    }
    pclose(p);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  bool peer = true;
  std::string named;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no_peer") == 0)
      peer = false;
    else if (std::strncmp(argv[i], "--peer=", 7) == 0)
      named = argv[i] + 7;
    else
      rest.push_back(argv[i]);
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  std::string script = peer ? find_peer(named, "smacof_numpy.py") : "";
  const std::string python = script.empty() ? "" : find_python();
  if (python.empty()) script.clear();
  std::printf("\nms per majorization step, ordinal, the relaxed step (the default)%s\n",
              script.empty() ? "" : "; the numpy peer (plain steps) in the same run");
  std::printf("%-16s %8s %10s %10s %10s %12s %10s\n", "NSUB x NSTIM", "missing", "1 thread", "8 threads", "numpy",
              "numpy / 1", "numpy / 8");
  for (const auto& [m, st] : {std::pair<int32_t, int32_t>{50, 100}, {100, 200}})
    for (int32_t miss : {0, 10}) {
      char key[96];
      std::snprintf(key, sizeof key, "BM_StressStep/NSUB:%d/NSTIM:%d/missing:%d/threads:", m, st, miss);
      const auto one = collector.ms.find(std::string(key) + "1/relaxed:1"),
                 all = collector.ms.find(std::string(key) + std::to_string(kThreads) + "/relaxed:1");
      if (one == collector.ms.end() && all == collector.ms.end()) continue;
      const double t1 = one == collector.ms.end() ? -1 : one->second, ta = all == collector.ms.end() ? -1 : all->second;
      const double tp = script.empty() ? -1.0 : peer_ms(python, script, m, st, miss);
      auto cell = [](double v, const char* f) {
        if (v < 0.0) return std::string("-");
        char b[32];
        std::snprintf(b, sizeof b, f, v);
        return std::string(b);
      };
      char size[32];
      std::snprintf(size, sizeof size, "%d x %d x 3", m, st);
      std::printf("%-16s %7d%% %10s %10s %10s %12s %10s\n", size, miss, cell(t1, "%.3f").c_str(),
                  cell(ta, "%.3f").c_str(), cell(tp, "%.3f").c_str(),
                  cell(tp > 0 && t1 > 0 ? tp / t1 : -1, "%.1fx").c_str(),
                  cell(tp > 0 && ta > 0 ? tp / ta : -1, "%.1fx").c_str());
    }
  return 0;
}
