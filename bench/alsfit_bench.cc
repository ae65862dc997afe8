// One complete ALSFIT pass on the largest problems the work array of 5000
// reals holds, with synthetic scalar-product data; the counter "iter" is the
// time per iteration of the history.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "fit/fit.h"

namespace {

using talvoren::RunContext;

constexpr int32_t kCapacity = 5000;

struct Sizes {
  int32_t NSUB, NSTIM, DIM;
  int32_t NMAX() const { return NSUB >= NSTIM ? NSUB : NSTIM; }
  int32_t NTRI() const { return NSTIM * (NSTIM + 1) / 2; }
  // LY + LA + LAA as the run driver computes them.
  int32_t total() const {
    const int32_t LY = ((NSTIM + 1) * NSTIM / 2) * NSUB;
    const int32_t LA = 3 * NMAX() * DIM >= NSTIM * NSTIM ? 3 * NMAX() * DIM : NSTIM * NSTIM;
    return LY + LA + NMAX() * DIM;
  }
};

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
  if (s.total() > kCapacity) throw std::logic_error("problem exceeds the work array");
  const int32_t ITMAX = 50;
  const std::vector<float> data = synthetic_data(s);
  std::vector<float> Y = data;
  std::vector<float> A(static_cast<size_t>(3) * s.NMAX() * s.DIM), AA(static_cast<size_t>(s.NMAX()) * s.DIM);
  const std::array<int32_t, 3> NSIZE{s.NSUB, s.NSTIM, s.NSTIM};

  std::istringstream deck;
  talvoren::records::CardReader cards(deck);
  talvoren::records::MemoryUnit out, pch;
  int64_t lines = 0;
  for (auto _ : state) {
    RunContext ctx(cards, out, pch);
    ctx.par.IRN = 123;
    float VAF = 0.0f;
    // A negative criterion is never met: every pass makes ITMAX iterations.
    talvoren::ALSFIT(ctx, Y, s.NSUB, s.NSTIM, s.NTRI(), A, s.NMAX(), s.DIM, NSIZE, 2, 0, ITMAX, -1.0f,
                     ctx.par.IRN, 0, VAF, AA, 0);
    benchmark::DoNotOptimize(VAF);
    lines += ITMAX + 1;
    state.PauseTiming();
    out.records.clear();
    pch.records.clear();
    state.ResumeTiming();
  }
  state.counters["iter"] = benchmark::Counter(static_cast<double>(lines),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["storage"] = s.total();
}

BENCHMARK(BM_AlsfitPass)
    ->ArgNames({"NSUB", "NSTIM", "DIM"})
    ->Args({4, 40, 3})
    ->Args({20, 20, 10})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
