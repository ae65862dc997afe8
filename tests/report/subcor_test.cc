#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/fixture.h"

namespace talvoren {
namespace {

using testing::make_A;
using testing::MemoryRun;
using Records = std::vector<std::string>;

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

}  // namespace
}  // namespace talvoren
