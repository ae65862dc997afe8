// The interpretation of a solution: the permutation test of the fit with
// 1,000 permutations of a 20 x 20 x 3 problem (1,001 whole fits: the data
// and every permuted set, each from its rational start, core::fit_pass with
// ITMAX 100, core::normalise), and the fitting of 10 properties with 1,000 permutations
// each at 200 stimuli in 3 dimensions; on one thread and on 8 (0: every
// core). Best taken by turns in one run:
//   interpret_bench --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "interpret/interpret.h"
#include "pool/pool.h"

namespace {

namespace result = talvoren::result;
namespace interpret = talvoren::interpret;

int32_t threads_of(const benchmark::State& state) {
  return state.range(0) > 0 ? static_cast<int32_t>(state.range(0))
                            : static_cast<int32_t>(std::thread::hardware_concurrency());
}

// Distances of a planted weighted model with 5% noise.
talvoren::stress::Data planted(int32_t nsub, int32_t nstim, int32_t dims) {
  std::mt19937 g(5);
  std::normal_distribution<double> n(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.3, 1.5);
  std::vector<double> x(static_cast<size_t>(nstim) * dims), w(static_cast<size_t>(nsub) * dims);
  for (double& v : x) v = n(g);
  for (double& v : w) v = u(g);
  talvoren::stress::Data d;
  d.subjects = nsub;
  d.stimuli = nstim;
  for (int32_t k = 0; k < nsub; ++k)
    for (int32_t i = 1; i < nstim; ++i)
      for (int32_t j = 0; j < i; ++j) {
        double sq = 0;
        for (int32_t t = 0; t < dims; ++t) sq += w[k * dims + t] * std::pow(x[i * dims + t] - x[j * dims + t], 2.0);
        d.dissimilarities.push_back(static_cast<float>(std::sqrt(sq) * (1.0 + 0.05 * n(g))));
      }
  return d;
}

void BM_PermutationTest(benchmark::State& state) {
  const int32_t threads = threads_of(state);
  const auto permutations = static_cast<int32_t>(state.range(1));
  const talvoren::stress::Data data = planted(20, 20, 3);
  interpret::FitTest how;
  how.dims = 3;
  how.ITMAX = 100;
  for (auto _ : state) {
    talvoren::WorkerPool pool(threads);
    result::PermutationTest t = interpret::permutation_test(data, how, permutations, 1, 1, &pool);
    benchmark::DoNotOptimize(t.p_value);
  }
  state.counters["threads"] = threads;
  state.counters["fit"] = benchmark::Counter(static_cast<double>(state.iterations()) * (permutations + 1),
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_PropertyFitting(benchmark::State& state) {
  const int32_t threads = threads_of(state);
  constexpr int32_t kNSTIM = 200, kDIM = 3, kProperties = 10;
  std::mt19937 g(7);
  std::normal_distribution<double> n(0.0, 1.0);
  result::Matrix x(kNSTIM, kDIM);
  for (float& v : x.values) v = static_cast<float>(n(g));
  talvoren::StimulusTable t;
  t.rows = kNSTIM;
  for (int32_t c = 0; c < kProperties; ++c) t.names.push_back("p" + std::to_string(c + 1));
  for (int32_t i = 0; i < kNSTIM; ++i)
    for (int32_t c = 0; c < kProperties; ++c) t.values.push_back(0.3 * c * x.at(i, c % kDIM) + n(g));
  for (auto _ : state) {
    talvoren::WorkerPool pool(threads);
    std::vector<result::PropertyFit> f = interpret::fit_properties(x, t, 1000, 1, 1, &pool);
    benchmark::DoNotOptimize(f.data());
  }
  state.counters["threads"] = threads;
}

BENCHMARK(BM_PermutationTest)
    ->ArgNames({"threads", "permutations"})
    ->ArgsProduct({{1, 8, 0}, {1000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PropertyFitting)->ArgNames({"threads"})->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
