// The stress fit: time per majorization step at 20 x 20 x 3 and 100 x 200 x 3
// (subjects x stimuli x dimensions), ordinal, with and without 10% missing
// cells, on one thread and on all. The data are planted as the numpy peer
// plants them (a weighted Euclidean model seen through exp() with noise).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <thread>

#include "pool/pool.h"
#include "stress/stress.h"

namespace {

using namespace talvoren;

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

// args: subjects, stimuli, missing percent, threads (0: all cores)
void BM_StressStep(benchmark::State& state) {
  const int32_t m = static_cast<int32_t>(state.range(0)), n = static_cast<int32_t>(state.range(1));
  const double missing = static_cast<double>(state.range(2)) / 100.0;
  int32_t threads = static_cast<int32_t>(state.range(3));
  if (threads == 0) threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  stress::Start start;
  const stress::Data d = planted(m, n, 3, missing, start);
  WorkerPool pool(threads);
  stress::Options o{stress::Transform::Ordinal, stress::Ties::Primary, 0.0f, 20};
  for (auto _ : state) {
    const stress::Fit f = stress::fit(d, start, o, &pool);
    benchmark::DoNotOptimize(f.stress);
  }
  state.counters["ms_per_iteration"] = benchmark::Counter(
      20.0 * static_cast<double>(state.iterations()) / 1000.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["threads"] = threads;
}
BENCHMARK(BM_StressStep)
    ->ArgsProduct({{20}, {20}, {0, 10}, {1, 0}})
    ->ArgsProduct({{100}, {200}, {0, 10}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
