// The rational start: the principal axes of the subjects' mean scalar
// products.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "trust/trust.h"

namespace talvoren::trust {
namespace {

// Data of NSUB subjects whose scalar products are w_k X X' for a planted
// X (NSTIM x 2), packed as the fitting holds them.
std::vector<float> planted(const std::vector<std::array<double, 2>>& X, const std::vector<double>& w) {
  const int32_t NSTIM = static_cast<int32_t>(X.size()), NSUB = static_cast<int32_t>(w.size());
  std::vector<float> Y(static_cast<size_t>(NSUB) * NSTIM * (NSTIM + 1) / 2);
  for (int32_t i = 1; i <= NSTIM; ++i)
    for (int32_t j = 1; j <= i; ++j)
      for (int32_t k = 1; k <= NSUB; ++k)
        Y[data_index(i, j, k, NSUB)] = static_cast<float>(
            w[k - 1] * (X[i - 1][0] * X[j - 1][0] + X[i - 1][1] * X[j - 1][1]));
  return Y;
}

TEST(RationalStart, SpansThePlantedSpaceInOrderOfSize) {
  // Orthogonal columns of different lengths: the axes are the columns.
  const std::vector<std::array<double, 2>> X = {{2.5, 0.5}, {-1.5, 0.5}, {2, -0.5}, {-1, -0.5}, {0, 0}};
  const std::vector<float> Y = planted(X, {1.0, 0.5, 1.5});
  const result::Matrix R = rational_start(Y, 3, 5, 3);
  ASSERT_EQ(R.rows, 5);
  ASSERT_EQ(R.cols, 3);
  float largest = 0.0f;
  for (float v : R.values) largest = std::max(largest, std::fabs(v));
  EXPECT_FLOAT_EQ(largest, 0.5f);
  // Column 1 is the long planted axis (2.5 of it reaches 0.5), column 2
  // the short one at its own scale; the third eigenvalue is 0.
  for (int32_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(R.at(i, 0), X[static_cast<size_t>(i)][0] * 0.2, 1e-5) << i;
    EXPECT_NEAR(std::fabs(R.at(i, 1)), std::fabs(X[static_cast<size_t>(i)][1]) * 0.2, 1e-5) << i;
    EXPECT_NEAR(R.at(i, 2), 0.0, 1e-4) << i;
  }
  // The sign: each column's element of largest size is positive.
  EXPECT_GT(R.at(0, 0), 0.0f);
  // The same data give the same start.
  EXPECT_EQ(rational_start(Y, 3, 5, 3).values, R.values);
}

TEST(RationalStart, MoreDimensionsThanStimuliAreZero) {
  const std::vector<float> Y = planted({{1, 0}, {-1, 0}}, {1.0});
  const result::Matrix R = rational_start(Y, 1, 2, 3);
  EXPECT_FLOAT_EQ(std::fabs(R.at(0, 0)), 0.5f);
  for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(R.at(i, 2), 0.0f);
}

}  // namespace
}  // namespace talvoren::trust
