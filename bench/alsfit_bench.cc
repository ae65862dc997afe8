// ALSFIT passes with synthetic scalar-product data, at the classic sizes the
// work array of 5000 reals holds and at larger ones, on one thread and on
// all; the counter "iter" is the time per iteration of the history (one
// whole pass divided by its history lines).
//
// When python3 with numpy is present, the numpy peer of the same fitting
// step (../shared/peers/als_numpy.py beside the checkout) is timed at the
// same sizes and a table of both and their ratio follows the benchmarks.
// --no_peer leaves it out.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "fit/fit.h"

namespace {

using talvoren::RunContext;

struct Sizes {
  int32_t NSUB, NSTIM, DIM;
  int32_t NMAX() const { return NSUB >= NSTIM ? NSUB : NSTIM; }
  int32_t NTRI() const { return NSTIM * (NSTIM + 1) / 2; }
};

const Sizes kSizes[] = {{4, 40, 3}, {20, 20, 10}, {50, 100, 3}, {100, 200, 10}, {200, 400, 5}};

int32_t all_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int32_t>(n);
}

// Iterations of one pass: fewer at the large sizes so that a pass stays
// near a second.
int32_t itmax_for(const Sizes& s) {
  const int64_t terms = int64_t{s.NSUB} * s.NSTIM * s.NSTIM * s.DIM;
  return terms > 10'000'000 ? 10 : terms > 1'000'000 ? 20 : 50;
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
  const std::array<int32_t, 3> NSIZE{s.NSUB, s.NSTIM, s.NSTIM};

  std::istringstream deck;
  talvoren::records::CardReader cards(deck);
  talvoren::records::MemoryUnit out, pch;
  int64_t lines = 0;
  int32_t used = 1;
  for (auto _ : state) {
    RunContext ctx(cards, out, pch);
    ctx.par.IRN = 123;
    ctx.threads = threads;
    float VAF = 0.0f;
    // A negative criterion is never met: every pass makes ITMAX iterations.
    talvoren::ALSFIT(ctx, Y, s.NSUB, s.NSTIM, s.NTRI(), A, s.NMAX(), s.DIM, NSIZE, 2, 0, ITMAX, -1.0f,
                     ctx.par.IRN, 0, VAF, AA, 0);
    benchmark::DoNotOptimize(VAF);
    lines += ITMAX + 1;
    state.PauseTiming();
    out.records.clear();
    pch.records.clear();
    used = talvoren::FitLanes::threads_for(s.NSUB, s.NSTIM, s.DIM, threads);
    state.ResumeTiming();
  }
  state.counters["iter"] = benchmark::Counter(static_cast<double>(lines),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["threads"] = used;
}

// The parts of one iteration on their own: the right-hand sides of blocks
// 1, 2 and 3 (part 1, 2, 3) and the two sums of the fit measures (part 4),
// from a fixed random configuration.
void BM_IterationPart(benchmark::State& state) {
  const Sizes s{static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)),
                static_cast<int32_t>(state.range(2))};
  const int32_t threads = state.range(3) == 0 ? all_threads() : static_cast<int32_t>(state.range(3));
  const int32_t part = static_cast<int32_t>(state.range(4));
  const std::vector<float> Y = synthetic_data(s);
  std::vector<float> A(static_cast<size_t>(3) * s.NMAX() * s.DIM), AA(static_cast<size_t>(s.NMAX()) * s.DIM);
  uint32_t seed = 7;
  for (float& v : A) {
    seed = seed * 1103515245u + 12345u;
    v = static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f - 0.5f;
  }
  talvoren::FitLanes lanes(Y, s.NSUB, s.NSTIM, s.NMAX(), s.DIM,
                           talvoren::FitLanes::threads_for(s.NSUB, s.NSTIM, s.DIM, threads));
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
  for (const Sizes& s : kSizes)
    for (int64_t t : {1, 0}) b->Args({s.NSUB, s.NSTIM, s.DIM, t});
  auto* p = benchmark::RegisterBenchmark("BM_IterationPart", BM_IterationPart);
  p->ArgNames({"NSUB", "NSTIM", "DIM", "threads", "part"})->Unit(benchmark::kMillisecond)->UseRealTime();
  auto* f = benchmark::RegisterBenchmark("BM_SumChainFloor", BM_SumChainFloor);
  f->ArgNames({"NSUB", "NSTIM", "DIM"})->Unit(benchmark::kMillisecond);
  for (const Sizes& s : kSizes) {
    for (int64_t t : {1, 0})
      for (int64_t q = 1; q <= 4; ++q) p->Args({s.NSUB, s.NSTIM, s.DIM, t, q});
    f->Args({s.NSUB, s.NSTIM, s.DIM});
  }
}

// Keeps the time per iteration of every run for the table.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::tuple<int64_t, int64_t, int64_t, int64_t>, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const auto it = run.counters.find("iter");
      if (it == run.counters.end()) continue;
      int64_t a[4] = {0, 0, 0, 0};
      std::sscanf(run.run_name.args.c_str(), "NSUB:%ld/NSTIM:%ld/DIM:%ld/threads:%ld", &a[0], &a[1], &a[2], &a[3]);
      ms[{a[0], a[1], a[2], a[3]}] = it->second.value * 1e3;
    }
  }
};

// The numpy peer's time per iteration in ms, or a negative value.
double peer_ms(const Sizes& s) {
  const std::string script = TALVOREN_SOURCE_DIR "/../shared/peers/als_numpy.py";
  const std::string cmd = "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE python3 '" + script + "' " +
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

bool peer_available() {
  const std::string script = TALVOREN_SOURCE_DIR "/../shared/peers/als_numpy.py";
  const std::string cmd = "test -f '" + script + "' && python3 -c 'import numpy' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool peer = true;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no_peer") == 0)
      peer = false;
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  register_benchmarks();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  peer = peer && peer_available();
  std::printf("\nms per iteration (all = %d threads)%s\n", all_threads(), peer ? "; numpy peer in the same run" : "");
  std::printf("%-16s %10s %10s %10s %12s\n", "NSUB x NSTIM x DIM", "1 thread", "all", "numpy", "numpy / all");
  for (const Sizes& s : kSizes) {
    const auto one = collector.ms.find({s.NSUB, s.NSTIM, s.DIM, 1});
    const auto all = collector.ms.find({s.NSUB, s.NSTIM, s.DIM, 0});
    if (one == collector.ms.end() && all == collector.ms.end()) continue;
    const double t1 = one == collector.ms.end() ? -1.0 : one->second;
    const double ta = all == collector.ms.end() ? -1.0 : all->second;
    const double tp = peer ? peer_ms(s) : -1.0;
    char size[32];
    std::snprintf(size, sizeof size, "%d x %d x %d", s.NSUB, s.NSTIM, s.DIM);
    std::printf("%-18s %10.3f %10.3f", size, t1, ta);
    if (tp > 0.0 && ta > 0.0)
      std::printf(" %10.3f %11.1fx\n", tp, tp / ta);
    else
      std::printf(" %10s %12s\n", "-", "-");
  }
  return 0;
}
