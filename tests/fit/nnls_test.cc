#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fit/fit_fixture.h"

namespace talvoren::fittest {
namespace {

float sym(const std::array<float, 55>& M, int32_t t, int32_t u) {
  return u <= t ? M[triangle_index(t, u)] : M[triangle_index(u, t)];
}

// Random least-squares problems of 1 to 10 unknowns, R = A'A + I/10 and
// b = A'y: the solution must satisfy the optimality conditions of the
// bound x >= 0 (no negative entry; the gradient zero on the free entries
// and pointing into the bound on the others), and equal the unconstrained
// solve where that has no negative entry.
TEST(NonnegativeSolve, OptimalAndUnconstrainedWhereThatIsFeasible) {
  uint64_t s = 12345;
  auto uniform = [&s] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<float>((s >> 40) & 0xFFFFFF) / 16777216.0f - 0.5f;
  };
  int32_t feasible = 0, bounded = 0;
  for (int32_t trial = 0; trial < 300; ++trial) {
    const int32_t n = 1 + trial % 10;
    std::vector<float> A(static_cast<size_t>(3 * n * n)), y(static_cast<size_t>(3 * n));
    for (float& v : A) v = uniform();
    for (float& v : y) v = uniform() + (trial % 3 == 0 ? 1.0f : 0.0f);
    std::array<float, 55> R{};
    std::vector<float> b(static_cast<size_t>(n), 0.0f);
    for (int32_t t = 1; t <= n; ++t) {
      for (int32_t u = 1; u <= t; ++u) {
        float sum = t == u ? 0.1f : 0.0f;
        for (int32_t i = 0; i < 3 * n; ++i) sum += A[i * n + t - 1] * A[i * n + u - 1];
        R[triangle_index(t, u)] = sum;
      }
      for (int32_t i = 0; i < 3 * n; ++i) b[t - 1] += A[i * n + t - 1] * y[i];
    }
    std::vector<float> x(static_cast<size_t>(n), -1.0f);
    nonnegative_solve(R, n, b, x);

    std::array<float, 55> L = R, RINV{};
    int32_t IERR = 0;
    SPDINV(L, n, RINV, IERR);
    ASSERT_EQ(IERR, 0);
    std::vector<float> free = b;
    CHSOLV(L, n, free);
    bool all_positive = true;
    for (float v : free) all_positive = all_positive && v > 0.0f;

    float scale = 0.0f;
    for (float v : b) scale = std::fmax(scale, std::fabs(v));
    for (int32_t t = 1; t <= n; ++t) {
      SCOPED_TRACE("trial " + std::to_string(trial) + ", entry " + std::to_string(t));
      EXPECT_GE(x[t - 1], 0.0f);
      float g = b[t - 1];
      for (int32_t u = 1; u <= n; ++u) g -= sym(R, t, u) * x[u - 1];
      if (x[t - 1] > 0.0f) {
        EXPECT_NEAR(g, 0.0f, 1e-4f * scale * n);
      } else {
        EXPECT_LE(g, 1e-4f * scale * n);
      }
      if (all_positive) {
        EXPECT_NEAR(x[t - 1], free[t - 1], 1e-4f * (1.0f + std::fabs(free[t - 1])));
      }
    }
    (all_positive ? feasible : bounded) += 1;
  }
  // Both kinds of problem were met.
  EXPECT_GT(feasible, 20);
  EXPECT_GT(bounded, 20);
}

}  // namespace
}  // namespace talvoren::fittest
