// The library's fit() as a caller makes it: 20 subjects x 20 stimuli x 3
// dimensions of dissimilarities, the default plots on (IPLOT 0), with and
// without the classic report; and with a bootstrap and many starts. Built
// on the public header alone, so that the same file times any version of
// the library side by side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "talvoren/talvoren.h"

namespace {

// Distances of a random 3-dimensional configuration, weighted per subject,
// with noise: NSUB full symmetric matrices.
std::vector<float> dissimilarities(int32_t NSUB, int32_t NSTIM) {
  uint32_t state = 7;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<float>((state >> 8) & 0xFFFF) / 65536.0f;
  };
  std::vector<float> X(static_cast<size_t>(NSTIM) * 3);
  for (float& v : X) v = next();
  std::vector<float> m(static_cast<size_t>(NSUB) * NSTIM * NSTIM, 0.0f);
  for (int32_t k = 0; k < NSUB; ++k) {
    const float w[3] = {0.5f + next(), 0.5f + next(), 0.5f + next()};
    for (int32_t i = 0; i < NSTIM; ++i)
      for (int32_t j = 0; j < i; ++j) {
        float d = 0.0f;
        for (int32_t t = 0; t < 3; ++t) {
          const float e = X[static_cast<size_t>(i) * 3 + t] - X[static_cast<size_t>(j) * 3 + t];
          d += w[t] * e * e;
        }
        const float v = std::sqrt(d) + 0.05f * next();
        m[(static_cast<size_t>(k) * NSTIM + i) * NSTIM + j] = m[(static_cast<size_t>(k) * NSTIM + j) * NSTIM + i] = v;
      }
  }
  return m;
}

// Arguments: report (0 or 1), bootstrap resamples, starts.
void BM_Fit(benchmark::State& state) {
  const std::vector<float> m = dissimilarities(20, 20);
  talvoren::FitRequest q;
  q.subjects = 20;
  q.stimuli = 20;
  q.matrices = m;
  q.max_dim = 3;
  q.min_dim = 1;
  q.plot = 0;
  q.want_report = state.range(0) != 0;
  q.analysis.trust.bootstrap = static_cast<int32_t>(state.range(1));
  q.analysis.trust.starts = static_cast<int32_t>(state.range(2));
  for (auto _ : state) {
    talvoren::Output o = talvoren::fit(q);
    if (!o.ok()) state.SkipWithError("the fit did not end normally");
    benchmark::DoNotOptimize(o.result.problems.data());
  }
}

BENCHMARK(BM_Fit)
    ->ArgNames({"report", "bootstrap", "starts"})
    ->Args({0, 0, 1})
    ->Args({1, 0, 1})
    ->Args({0, 100, 1})
    ->Args({0, 0, 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
