// The bootstrap over subjects: 200 and 1,000 resamples of a 20 x 20 x 3
// problem, on one thread and on every core. Each resample is a whole fit
// (core::fit_pass from the full solution, core::normalise) and its matching; the counter "resample"
// is the time per resample. The one-thread and every-core figures of a
// table are best taken by turns in one run, so that a load that comes and
// goes weighs on both alike:
//   bootstrap_bench --benchmark_enable_random_interleaving=true
//     --benchmark_repetitions=10 --benchmark_filter='threads:(1|0)/'
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "synthetic.h"
#include "trust/trust.h"

namespace {

namespace result = talvoren::result;
namespace trust = talvoren::trust;

constexpr int32_t kNSUB = 20, kNSTIM = 20, kDIM = 3;

void BM_Bootstrap(benchmark::State& state) {
  const int32_t threads = state.range(0) > 0 ? static_cast<int32_t>(state.range(0))
                                             : static_cast<int32_t>(std::thread::hardware_concurrency());
  const auto resamples = static_cast<int32_t>(state.range(1));
  const std::vector<float> Y = talvoren::bench::synthetic_data(kNSUB, kNSTIM, kDIM);
  const trust::Problem p{Y, kNSUB, kNSTIM, 2, 100, 1.0E-6f};
  // The full solution, fitted from a fixed start.
  result::Matrix start(kNSTIM, kDIM);
  for (int32_t i = 0; i < kNSTIM; ++i)
    for (int32_t t = 0; t < kDIM; ++t) start.at(i, t) = std::sin(1.0f + i * 0.7f + t * 2.1f);
  std::vector<int32_t> all(kNSUB);
  for (int32_t k = 0; k < kNSUB; ++k) all[k] = k + 1;
  trust::SubsetFit fit = trust::fit_subjects(p, all, start);
  if (!fit.fitted) {
    state.SkipWithError("the full solution could not be fitted");
    return;
  }
  result::Solution full;
  full.stimuli = fit.stimuli;
  full.weights = fit.weights;
  for (auto _ : state) {
    result::Bootstrap b = trust::bootstrap(p, full, resamples, 1, 1, threads);
    benchmark::DoNotOptimize(b.stability.data());
  }
  state.counters["threads"] = threads;
  state.counters["resample"] = benchmark::Counter(static_cast<double>(state.iterations()) * resamples,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Threads 0: every core.
BENCHMARK(BM_Bootstrap)
    ->ArgNames({"threads", "resamples"})
    ->ArgsProduct({{1, 2, 4, 0}, {200, 1000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
