// Cross-validation against a plain fit, through the library's fit(): 20
// subjects x 30 stimuli, passes 3 down to 1, the dissimilarities of a
// planted 3-dimensional weighted Euclidean model with 10% noise. The
// counter "threads" is the number of threads the call was given; the
// ratio asked for is CrossValidate/10 over PlainFit at the same threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "talvoren/talvoren.h"

namespace {

std::vector<float> planted(int32_t m, int32_t n, int32_t r) {
  uint32_t state = 36;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) & 0xFFFF) / 65536.0;
  };
  std::vector<double> X(static_cast<size_t>(n * r)), W(static_cast<size_t>(m * r));
  for (double& x : X) x = next() - 0.5;
  for (double& w : W) w = 0.3 + next();
  std::vector<float> S(static_cast<size_t>(m) * n * n, 0.0f);
  for (int32_t k = 0; k < m; ++k)
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j) {
        double s = 0.0;
        for (int32_t a = 0; a < r; ++a) s += W[k * r + a] * std::pow(X[i * r + a] - X[j * r + a], 2);
        const auto d = static_cast<float>(std::sqrt(s) * (1.0 + 0.1 * (2.0 * next() - 1.0)));
        S[(static_cast<size_t>(k) * n + i) * n + j] = S[(static_cast<size_t>(k) * n + j) * n + i] = d;
      }
  return S;
}

void run(benchmark::State& state, int32_t folds) {
  static const std::vector<float> S = planted(20, 30, 3);
  talvoren::FitRequest q;
  q.subjects = 20;
  q.stimuli = 30;
  q.matrices = S;
  q.kind = talvoren::DataKind::dissimilarities;
  q.max_dim = 3;
  q.threads = static_cast<int32_t>(state.range(0));
  q.analysis.cv.folds = folds;
  for (auto _ : state) {
    talvoren::Output o = talvoren::fit(q);
    if (!o.ok()) throw std::runtime_error("the fit did not end normally: " + o.result.message);
    benchmark::DoNotOptimize(o);
  }
  state.counters["threads"] = static_cast<double>(q.threads);
}

void PlainFit(benchmark::State& state) { run(state, 0); }
void CrossValidate10(benchmark::State& state) { run(state, 10); }

BENCHMARK(PlainFit)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CrossValidate10)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
