/*
 * Checks SPDINV and CHSOLV on symmetric matrices kept as packed lower triangles in 55 places,
 * enough for order 10. SPDINV overwrites R with its factor, whose diagonal holds reciprocals, and
 * writes the inverse to RINV. CHSOLV needs that factor and not the matrix, so it has to run after
 * SPDINV.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fit/fit_fixture.h"

namespace talvoren::fittest {
namespace {

TEST(Spdinv, TwoByTwoFactorAndInverse) {
  // R packs the rows (4) and (2, 3). The factor has 2 and sqrt(3 - 1 * 1) on its diagonal, kept as
  // 0.5 and 0.7071, and 2 / 2 = 1 below it.
  std::array<float, 55> R{4.0f, 2.0f, 3.0f};
  std::array<float, 55> RINV{};
  int32_t IERR = -1;
  SPDINV(R, 2, RINV, IERR);
  EXPECT_EQ(IERR, 0);
  EXPECT_EQ(R[0], 0.5f);
  EXPECT_EQ(R[1], 1.0f);
  EXPECT_EQ(R[2], 0.70710677f);
  // The inverse (0.375, -0.25, 0.5) as the stored reciprocal 0.70710677
  // gives it: its square rounds to 0.49999997.
  const float t22sq = 0.70710677f * 0.70710677f;
  EXPECT_EQ(RINV[0], 0.375f);
  EXPECT_EQ(RINV[1], -0.5f * t22sq);
  EXPECT_EQ(RINV[2], t22sq);
  EXPECT_FLOAT_EQ(RINV[1], -0.25f);
  EXPECT_FLOAT_EQ(RINV[2], 0.5f);
}

TEST(Spdinv, NotPositiveDefiniteLeavesTheInverseAlone) {
  struct Case {
    std::array<float, 55> R;
    int32_t n;
  };
  // The pivot fails at 1 - 2 * 2 = -3, then at 0 in order 1, then at 0 in the third row after two
  // good pivots.
  for (const Case& c : {Case{{1.0f, 2.0f, 1.0f}, 2}, Case{{0.0f}, 1}, Case{{1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}, 3}}) {
    std::array<float, 55> R = c.R;
    std::array<float, 55> RINV;
    RINV.fill(7.0f);
    int32_t IERR = 0;
    SPDINV(R, c.n, RINV, IERR);
    EXPECT_EQ(IERR, 129) << c.n;
    for (float v : RINV) EXPECT_EQ(v, 7.0f);
  }
}

TEST(Spdinv, OneByOneIsTheReciprocal) {
  std::array<float, 55> R{4.0f};
  std::array<float, 55> RINV{};
  int32_t IERR = -1;
  SPDINV(R, 1, RINV, IERR);
  EXPECT_EQ(IERR, 0);
  EXPECT_EQ(R[0], 0.5f);
  EXPECT_EQ(RINV[0], 0.25f);
}

// R x RINV = I for the largest order, with a matrix whose inverse needs every
// place of the packed storage.
TEST(Spdinv, TenByTenInverse) {
  const int32_t n = 10;
  // Packed place of a 1-based pair in either order: P(3, 2) and P(2, 3) both give 3 + 2 - 1 = 4.
  auto P = [](int32_t t, int32_t u) { return u <= t ? t * (t - 1) / 2 + u - 1 : u * (u - 1) / 2 + t - 1; };
  Noise noise;
  float B[10][10];
  for (auto& row : B)
    for (float& v : row) v = noise.next();
  std::array<float, 55> R{};
  for (int32_t t = 1; t <= n; ++t)
    for (int32_t u = 1; u <= t; ++u) {
      // B times its transpose plus the identity has no eigenvalue below 1, so the matrix is
      // positive definite whatever the noise.
      float s = t == u ? 1.0f : 0.0f;
      for (int32_t m = 0; m < n; ++m) s += B[t - 1][m] * B[u - 1][m];
      R[P(t, u)] = s;
    }
  const std::array<float, 55> R0 = R;
  std::array<float, 55> RINV{};
  int32_t IERR = -1;
  SPDINV(R, n, RINV, IERR);
  ASSERT_EQ(IERR, 0);
  for (int32_t t = 1; t <= n; ++t)
    for (int32_t u = 1; u <= n; ++u) {
      double s = 0.0;
      for (int32_t m = 1; m <= n; ++m) s += static_cast<double>(R0[P(t, m)]) * RINV[P(m, u)];
      EXPECT_NEAR(s, t == u ? 1.0 : 0.0, 2e-4) << t << "," << u;
    }
  // CHSOLV with the factor solves R z = v.
  std::array<float, 10> v{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const std::array<float, 10> rhs = v;
  CHSOLV(R, n, v);
  for (int32_t t = 1; t <= n; ++t) {
    double s = 0.0;
    for (int32_t m = 1; m <= n; ++m) s += static_cast<double>(R0[P(t, m)]) * v[m - 1];
    EXPECT_NEAR(s, rhs[t - 1], 2e-3 * std::fabs(rhs[t - 1]));
  }
}

}  // namespace
}  // namespace talvoren::fittest
