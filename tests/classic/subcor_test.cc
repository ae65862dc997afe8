#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "classic/fixture.h"
#include "test_rng.h"

namespace talvoren {
namespace {

using testing::make_A;
using testing::MemoryRun;
using Records = std::vector<std::string>;

// SUBCOR as the pass makes it: the core's correlations, then their print.
void SUBCOR(ReportUnits& u, std::span<const float> A, int32_t NMAX, int32_t DIM, std::span<const float> Y,
            int32_t NSUB, int32_t NSTIM) {
  print_subject_correlations(
      u, core::subject_correlations(A, NMAX, DIM, Y, NSUB, NSTIM, 1, core::kCorrelationTermsPerThread, false));
}

const std::string kHeading = "0CORRELATION BETWEEN COMPUTED SCORES AND SCALAR PROD. FOR SUBJECTS";

TEST(SUBCOR, TwoStimulusExampleCountsOffDiagonalTwice) {
  MemoryRun run;
  const std::vector<float> A = make_A(2, {{25}}, {{0.6f, 0.8f}});
  const std::vector<float> Y = {1, 0, 1};  // cells (1,1), (2,1), (2,2)
  SUBCOR(run.ctx, A, 2, 1, Y, 1, 2);
  EXPECT_EQ(run.out.records, (Records{kHeading, "0", "   1      .100504"}));
}

// Three subjects on three stimuli in two dimensions; returns the fitted
// cells of subject i in the packed order of Y.
std::vector<float> fitted_cells(const std::vector<std::vector<float>>& w, const std::vector<std::vector<float>>& x,
                                size_t i) {
  std::vector<float> cells;
  for (size_t j = 0; j < 3; ++j)
    for (size_t k = 0; k <= j; ++k) cells.push_back(x[0][j] * x[0][k] * w[0][i] + x[1][j] * x[1][k] * w[1][i]);
  return cells;
}

TEST(SUBCOR, ExactScaledAndReversedDataAndUndefinedSubjects) {
  const std::vector<std::vector<float>> w = {{2, 1, 0.5f, 0, 1}, {1, 3, 2, 0, 1}};
  const std::vector<std::vector<float>> x = {{0.6f, 0.8f, 0}, {0.2f, -0.5f, 0.7f}};
  const int32_t NSUB = 5, NSTIM = 3, NTRI = 6;
  std::vector<float> Y(NSUB * NTRI);
  for (size_t i = 0; i < NSUB; ++i) {
    const std::vector<float> f = fitted_cells(w, x, i);
    for (size_t p = 0; p < NTRI; ++p) {
      float e = f[p];                      // subject 1: the data are the fitted values
      if (i == 1) e = 3.0f * f[p] + 0.5f;  // a positive multiple plus a constant
      if (i == 2) e = -2.0f * f[p];        // a negative multiple
      if (i == 3) e = float(p + 1);        // all weights zero: fitted values constant
      if (i == 4) e = 0.3f;                // data constant, sums not exact in binary
      Y[p * NSUB + i] = e;
    }
  }
  MemoryRun run;
  SUBCOR(run.ctx, make_A(NSUB, w, x), NSUB, 2, Y, NSUB, NSTIM);
  EXPECT_EQ(run.out.records, (Records{kHeading, "0", "   1     1.000000", "   2     1.000000", "   3    -1.000000",
                                      "   4    UNDEFINED", "   5    UNDEFINED"}));
}

// The correlations as written: subject after subject, each product and
// sum in its order, one at a time.
std::vector<std::optional<float>> one_at_a_time(const std::vector<float>& A, int32_t NMAX, int32_t r,
                                                const std::vector<float>& Y, int32_t NSUB, int32_t NSTIM) {
  std::vector<std::optional<float>> out;
  for (int32_t i = 1; i <= NSUB; ++i) {
    float SF = 0, SD = 0, SFF = 0, SDD = 0, SFD = 0, f1 = 0, e1 = 0;
    bool cf = true, ce = true;
    for (int32_t j = 1; j <= NSTIM; ++j)
      for (int32_t k = 1; k <= j; ++k) {
        const float q = k != j ? 2.0f : 1.0f;
        float f = 0.0f;
        for (int32_t t = 1; t <= r; ++t)
          f = f + A[config_index(j, t, 2, r, NMAX)] * A[config_index(k, t, 2, r, NMAX)] * A[config_index(i, t, 1, r, NMAX)];
        const float e = Y[data_index(j, k, i, NSUB)];
        if (j == 1) f1 = f, e1 = e;
        cf = cf && f == f1;
        ce = ce && e == e1;
        const float fe = f * e, ee = e * e, ff = f * f;
        SFD = SFD + q * fe, SDD = SDD + q * ee, SFF = SFF + q * ff, SD = SD + q * e, SF = SF + q * f;
      }
    const double n = static_cast<float>(NSTIM * NSTIM);
    const double num = n * SFD - static_cast<double>(SF) * SD;
    const double den = (n * SFF - static_cast<double>(SF) * SF) * (n * SDD - static_cast<double>(SD) * SD);
    const float R = !cf && !ce && den > 0.0 ? static_cast<float>(num / std::sqrt(den)) : 0.0f;
    out.push_back(!cf && !ce && den > 0.0 && std::isfinite(R) ? std::optional<float>(R) : std::nullopt);
  }
  return out;
}

// Subjects side by side in blocks (37: the last block not full) and on
// several threads (the threshold lowered so that even this size is split):
// every correlation has the bits of the one-at-a-time sums, undefined
// subjects (constant data, zero weights) and an overflowing sum included.
TEST(SUBCOR, SideBySideAndOnEveryThreadCountTheBitsOfOneAtATime) {
  const int32_t NSUB = 37, NSTIM = 13, r = 3, NMAX = NSUB, NTRI = NSTIM * (NSTIM + 1) / 2;
  TestRng g{11};
  std::vector<float> A(3 * r * static_cast<size_t>(NMAX), 0.0f), Y(static_cast<size_t>(NSUB) * NTRI);
  for (float& v : A) v = static_cast<float>(g.uniform() - 0.5);
  for (float& v : Y) v = static_cast<float>(g.normal());
  for (int32_t t = 1; t <= r; ++t) A[config_index(9, t, 1, r, NMAX)] = 0.0f;     // subject 9: fitted 0
  for (int32_t q = 0; q < NTRI; ++q) Y[static_cast<size_t>(q) * NSUB + 20] = 0.3f;  // subject 21: data constant
  for (int32_t q = 0; q < NTRI; ++q) Y[static_cast<size_t>(q) * NSUB + 36] *= 1e19f;  // subject 37: SDD overflows
  const auto want = one_at_a_time(A, NMAX, r, Y, NSUB, NSTIM);
  EXPECT_FALSE(want[8]);
  EXPECT_FALSE(want[20]);
  EXPECT_TRUE(want[0]);
  for (const int32_t threads : {1, 2, 3, 8}) {
    EXPECT_EQ(core::correlation_threads(NSUB, NSTIM, r, threads, 1), std::min(threads, 5)) << threads;
    const auto got = core::subject_correlations(A, NMAX, r, Y, NSUB, NSTIM, threads, 1);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(got[i].has_value(), want[i].has_value()) << threads << " subject " << i + 1;
      if (want[i]) {
        EXPECT_EQ(std::bit_cast<uint32_t>(*got[i]), std::bit_cast<uint32_t>(*want[i])) << threads << " subject " << i + 1;
      }
    }
  }
  // At the default threshold a problem this small stays on one thread.
  EXPECT_EQ(core::correlation_threads(NSUB, NSTIM, r, 8), 1);
  EXPECT_GT(core::correlation_threads(100, 200, 10, 8), 4);
}

}  // namespace
}  // namespace talvoren
