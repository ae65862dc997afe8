// The bootstrap over subjects: 1,000 resamples of a 20 x 20 x 3 problem,
// on one thread and on every core. Each resample is a whole fit (ALSFIT
// from the full solution, NRMSOL) and its matching; the counter "resample"
// is the time per resample.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "trust/trust.h"

namespace {

namespace result = talvoren::result;
namespace trust = talvoren::trust;

constexpr int32_t kNSUB = 20, kNSTIM = 20, kDIM = 3, kResamples = 1000;

// Model scalar products plus noise, every subject scaled to unit sum of
// squares as the conversion leaves them.
std::vector<float> synthetic_data() {
  uint32_t state = 2024;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<float>((state >> 8) & 0xFFFF) / 32768.0f - 1.0f;
  };
  const int32_t NTRI = kNSTIM * (kNSTIM + 1) / 2;
  std::vector<float> X(static_cast<size_t>(kNSTIM) * kDIM), W(static_cast<size_t>(kNSUB) * kDIM);
  for (float& v : X) v = next();
  for (float& v : W) v = 0.5f + 0.5f * next();
  std::vector<float> Y(static_cast<size_t>(kNSUB) * NTRI);
  for (int32_t k = 0; k < kNSUB; ++k) {
    double ss = 0.0;
    size_t q = 0;
    for (int32_t i = 0; i < kNSTIM; ++i)
      for (int32_t j = 0; j <= i; ++j, ++q) {
        float v = 0.1f * next();
        for (int32_t t = 0; t < kDIM; ++t) v += W[k * kDIM + t] * X[i * kDIM + t] * X[j * kDIM + t];
        Y[q * kNSUB + k] = v;
        ss += (i == j ? 1.0 : 2.0) * v * v;
      }
    const float f = static_cast<float>(1.0 / std::sqrt(ss));
    for (q = 0; q < static_cast<size_t>(NTRI); ++q) Y[q * kNSUB + k] *= f;
  }
  return Y;
}

void BM_Bootstrap(benchmark::State& state) {
  const int32_t threads = state.range(0) > 0 ? static_cast<int32_t>(state.range(0))
                                             : static_cast<int32_t>(std::thread::hardware_concurrency());
  const std::vector<float> Y = synthetic_data();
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
    result::Bootstrap b = trust::bootstrap(p, full, kResamples, 1, 1, threads);
    benchmark::DoNotOptimize(b.stability.data());
  }
  state.counters["threads"] = threads;
  state.counters["resample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kResamples,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Argument 0: every core.
BENCHMARK(BM_Bootstrap)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
