// The accuracy of the FINAL fit measures of a problem past the classic work
// array, against a float64 recomputation from the solution:
//   final_accuracy NSUB NSTIM DIM [ITMAX [THREADS]]
// Planted data of DIM dimensions plus noise (bench/synthetic.h), a random
// start, one pass of the accurate arithmetic to convergence (CRIT 1e-6,
// ITMAX 30 unless given); then CORR, VAF and LOSS formed again in double
// from the blocks of the solution and the data over the full matrices, the
// fitted values in double too, and the differences printed. Not a test: at
// 1,000 x 1,000 x 3 it holds about 8 GB (the data and the fitting's copies
// of them) and takes a few minutes.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/core.h"
#include "synthetic.h"

namespace {

using talvoren::config_index;
using talvoren::data_index;

struct Sums {
  double ssr = 0.0, syh = 0.0, sxy = 0.0, syy = 0.0;
};

// Subject k's sums over its full matrix, every fitted value in double.
Sums subject_sums(const std::vector<float>& Y, const std::vector<float>& A, int32_t NMAX, int32_t NSUB,
                  int32_t NSTIM, int32_t DIM, int32_t k) {
  Sums s;
  std::vector<double> wk(static_cast<size_t>(DIM));
  for (int32_t t = 1; t <= DIM; ++t) wk[t - 1] = A[config_index(k, t, 1, DIM, NMAX)];
  for (int32_t i = 1; i <= NSTIM; ++i)
    for (int32_t j = 1; j <= NSTIM; ++j) {
      double h = 0.0;
      for (int32_t t = 1; t <= DIM; ++t)
        h += static_cast<double>(A[config_index(j, t, 3, DIM, NMAX)]) * A[config_index(i, t, 2, DIM, NMAX)] *
             wk[t - 1];
      const double y = Y[i >= j ? data_index(i, j, k, NSUB) : data_index(j, i, k, NSUB)];
      s.ssr += (y - h) * (y - h), s.syh += h * h, s.sxy += y * h, s.syy += y * y;
    }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 6) {
    std::fprintf(stderr, "usage: final_accuracy NSUB NSTIM DIM [ITMAX [THREADS]]\n");
    return 2;
  }
  const int32_t NSUB = std::atoi(argv[1]), NSTIM = std::atoi(argv[2]), DIM = std::atoi(argv[3]);
  const int32_t ITMAX = argc > 4 ? std::atoi(argv[4]) : 30;
  const int32_t threads = argc > 5 ? std::atoi(argv[5]) : 4;
  if (NSUB < 1 || NSTIM < 2 || DIM < 1 || DIM > 10 || DIM >= NSTIM || ITMAX < 0 || threads < 1) {
    std::fprintf(stderr, "final_accuracy: sizes out of range\n");
    return 2;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<float> Y = talvoren::bench::synthetic_data(NSUB, NSTIM, DIM);
  const int32_t NMAX = std::max(NSUB, NSTIM);
  std::vector<float> A(static_cast<size_t>(3) * DIM * NMAX, 0.0f), AA(static_cast<size_t>(NMAX) * DIM, 0.0f);
  int32_t RSTATE = 1;
  talvoren::core::random_start(A, NMAX, DIM, NSTIM, 7, RSTATE);

  talvoren::core::FitSettings s;
  s.DIM = DIM;
  s.ITMAX = ITMAX;
  s.FSS = static_cast<float>(NSUB);
  s.threads = threads;
  s.accurate = !talvoren::core::classic_arithmetic(NSUB, NSTIM, DIM);
  const talvoren::core::FitOutcome fit = talvoren::core::fit_pass(Y, NSUB, NSTIM, A, NMAX, AA, s);
  const auto t1 = std::chrono::steady_clock::now();
  if (fit.stop || !fit.final) {
    std::fprintf(stderr, "final_accuracy: the fit stopped: %s\n", fit.stop ? fit.stop->message().c_str() : "");
    return 1;
  }

  // The float64 recomputation, subjects shared out among the threads and
  // added in the subjects' order.
  std::vector<Sums> per(static_cast<size_t>(NSUB));
  std::vector<std::thread> pool;
  for (int32_t w = 0; w < threads; ++w)
    pool.emplace_back([&, w] {
      for (int32_t k = 1 + w; k <= NSUB; k += threads)
        per[k - 1] = subject_sums(Y, A, NMAX, NSUB, NSTIM, DIM, k);
    });
  for (std::thread& t : pool) t.join();
  Sums tot;
  for (const Sums& p : per) tot.ssr += p.ssr, tot.syh += p.syh, tot.sxy += p.sxy, tot.syy += p.syy;
  const double corr = tot.sxy / std::sqrt(tot.syy * tot.syh), vaf = corr * corr, loss = tot.ssr / NSUB;
  const auto t2 = std::chrono::steady_clock::now();

  const auto& f = *fit.final;
  std::printf("%d x %d x %d, %s arithmetic, %zu history lines, fit %.1f s, float64 check %.1f s\n", NSUB, NSTIM,
              DIM, s.accurate ? "accurate" : "classic", fit.trace.size(),
              std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count());
  std::printf("        %14s %14s %10s\n", "FINAL", "float64", "|diff|");
  std::printf("CORR    %14.8f %14.8f %10.2e\n", f.corr, corr, std::fabs(f.corr - corr));
  std::printf("VAF     %14.8f %14.8f %10.2e\n", f.vaf, vaf, std::fabs(f.vaf - vaf));
  std::printf("LOSS    %14.8g %14.8g %10.2e (relative)\n", f.loss, loss, std::fabs(f.loss - loss) / loss);
  return 0;
}
