// The trust work at full width: the subject correlations and the core
// consistency after a 100 x 200 x 10 fit, and many starts of a first pass,
// each on one thread and on every core. The counter "threads" is the
// number of threads the work was given.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "synthetic.h"
#include "trust/trust.h"

namespace {

namespace core = talvoren::core;
namespace result = talvoren::result;
namespace trust = talvoren::trust;
using talvoren::bench::synthetic_data;

// A positive argument passes through as it is, even above the number of cores.
// hardware_concurrency() may return 0 when the count is unknown, and the work then gets one
// thread.
int32_t threads_of(int64_t arg) {
  if (arg > 0) return static_cast<int32_t>(arg);
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int32_t>(n);
}

// A fitted solution of the data, from a fixed start (20 iterations).
struct Fitted {
  int32_t NSUB, NSTIM, DIM, NMAX;
  std::vector<float> Y;
  result::Solution solution;
  std::vector<float> A;  // blocks 1 and 2 as the report reads them

  Fitted(int32_t nsub, int32_t nstim, int32_t dim)
      : NSUB(nsub), NSTIM(nstim), DIM(dim), NMAX(std::max(nsub, nstim)), Y(synthetic_data(nsub, nstim, dim)) {
    const trust::Problem p{Y, NSUB, NSTIM, 2, 20, -1.0f};
    result::Matrix start(NSTIM, DIM);
    // The i * t term gives each column its own frequency, 0.7 + 0.37t. Without it the columns
    // would be shifted copies of one sine and span at most two dimensions, too few for DIM 10. For
    // i = 1, t = 1 the angle is 1 + 0.7 + 2.1 + 0.37 = 4.17, and the entry about -0.857.
    for (int32_t i = 0; i < NSTIM; ++i)
      for (int32_t t = 0; t < DIM; ++t) start.at(i, t) = std::sin(1.0f + i * 0.7f + t * t * 2.1f + i * t * 0.37f);
    std::vector<int32_t> all(static_cast<size_t>(NSUB));
    // Subjects are numbered from 1 here, so the subset 1..NSUB takes in all of them.
    for (int32_t k = 0; k < NSUB; ++k) all[k] = k + 1;
    const trust::SubsetFit fit = trust::fit_subjects(p, all, start);
    if (!fit.fitted) throw std::runtime_error("the solution could not be fitted: " + fit.message);
    solution.stimuli = fit.stimuli;
    solution.weights = fit.weights;
    // Both blocks have room for NMAX rows, so the shorter one keeps zeros in its unused places: at
    // 100 x 200 x 10, A has 2 * 10 * 200 = 4000 floats and the subjects fill half of block 1.
    A.assign(static_cast<size_t>(2) * DIM * NMAX, 0.0f);
    for (int32_t t = 1; t <= DIM; ++t) {
      // config_index is given indices from 1, while at() counts from 0, hence the - 1 on the right
      // side alone.
      for (int32_t i = 1; i <= NSUB; ++i) A[talvoren::config_index(i, t, 1, DIM, NMAX)] = fit.weights.at(i - 1, t - 1);
      for (int32_t j = 1; j <= NSTIM; ++j) A[talvoren::config_index(j, t, 2, DIM, NMAX)] = fit.stimuli.at(j - 1, t - 1);
    }
  }
};

// The fit runs once, at the first call, and both benchmarks that use it call this before their
// timed loops, so its cost stays out of their figures.
const Fitted& large() {
  static const Fitted f(100, 200, 10);
  return f;
}

void BM_SubjectCorrelations(benchmark::State& state) {
  const Fitted& f = large();
  const int32_t threads = threads_of(state.range(0));
  for (auto _ : state) {
    auto r = core::subject_correlations(f.A, f.NMAX, f.DIM, f.Y, f.NSUB, f.NSTIM, threads);
    benchmark::DoNotOptimize(r.data());
  }
  // The count comes from the library for this problem size and may differ from the number asked
  // for.
  state.counters["threads"] = core::correlation_threads(f.NSUB, f.NSTIM, f.DIM, threads);
}

void BM_CoreConsistency(benchmark::State& state) {
  const Fitted& f = large();
  const int32_t threads = threads_of(state.range(0));
  for (auto _ : state) {
    auto c = trust::core_consistency(f.Y, f.NSUB, f.NSTIM, f.solution, threads);
    benchmark::DoNotOptimize(c);
  }
  state.counters["threads"] = trust::consistency_threads(f.NSUB, f.NSTIM, f.DIM, threads);
}

// N starts of a first pass of NSUB x NSTIM x DIM (arguments), ITMAX 50,
// all side by side.
void BM_Starts(benchmark::State& state) {
  const auto NSUB = static_cast<int32_t>(state.range(0)), NSTIM = static_cast<int32_t>(state.range(1)),
             DIM = static_cast<int32_t>(state.range(2)), N = static_cast<int32_t>(state.range(3));
  const int32_t threads = threads_of(state.range(4));
  const int32_t NMAX = std::max(NSUB, NSTIM);
  const std::vector<float> Y = synthetic_data(NSUB, NSTIM, DIM);
  const std::vector<float> A(static_cast<size_t>(3) * DIM * NMAX, 0.0f), AA(static_cast<size_t>(DIM) * NMAX, 0.0f);
  trust::StartsProblem p;
  p.Y = Y;
  p.NSUB = NSUB, p.NSTIM = NSTIM, p.NMAX = NMAX, p.DIM = DIM;
  // FSS is the total sum of squares of Y: synthetic_data scales every subject to 1, so 20 subjects
  // give 20.
  p.ITMAX = 50, p.CRIT = 1.0E-6f, p.FSS = static_cast<float>(NSUB);
  p.deck_irn = 123, p.RSTATE = 1;
  p.A = A, p.AA = AA;
  p.starts = N, p.threads = threads;
  for (auto _ : state) {
    trust::StartsOutcome o = trust::run_starts(p);
    benchmark::DoNotOptimize(o.kept.A.data());
  }
  state.counters["threads"] = threads;
  // Inverting the rate gives seconds per start: 10 iterations of 32 starts in 3.2 s are 100 starts
  // a second, shown as 0.01 s.
  state.counters["start"] = benchmark::Counter(static_cast<double>(state.iterations()) * N,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Argument 0: every core.
BENCHMARK(BM_SubjectCorrelations)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is what shows the gain from threads, since processor time would not count the waiting
// on them.
BENCHMARK(BM_CoreConsistency)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Starts)
    ->ArgNames({"NSUB", "NSTIM", "DIM", "starts", "threads"})
    ->Args({20, 20, 3, 32, 1})
    ->Args({20, 20, 3, 32, 0})
    ->Args({50, 100, 3, 8, 1})
    ->Args({50, 100, 3, 8, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
