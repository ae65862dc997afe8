#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "input/input.h"
#include "records/records.h"

namespace talvoren {
namespace {

// A symmetric n x n matrix by columns from its strict lower triangle given
// row by row: (2,1), (3,1), (3,2), (4,1), ...; the diagonal holds `diag`.
std::vector<float> Symmetric(int32_t n, std::vector<float> lower, float diag = 0.0f) {
  std::vector<float> S(static_cast<size_t>(n) * n, diag);
  size_t p = 0;
  for (int32_t i = 2; i <= n; ++i)
    for (int32_t j = 1; j < i; ++j, ++p) {
      S[(j - 1) * n + (i - 1)] = lower[p];
      S[(i - 1) * n + (j - 1)] = lower[p];
    }
  return S;
}

float At(const std::vector<float>& S, int32_t n, int32_t i, int32_t j) { return S[(j - 1) * n + (i - 1)]; }

// The lower triangle with diagonal, row by row, as the punch prints it.
std::string Printed(const std::vector<float>& S, int32_t n) {
  std::vector<records::Value> v;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) v.emplace_back(At(S, n, i, j));
  std::string line;
  for (const std::string& r : records::edit(records::Format::fixed("(100F8.4)"), v)) line += r;
  return line;
}

TEST(Sclprd, WorkedExamples) {
  // n = 3, constant on: t = 1 makes the dissimilarities 2, 2, 4.
  std::vector<float> on = Symmetric(3, {1, 1, 3});
  ASSERT_TRUE(SCLPRD(on, 3, 1));
  EXPECT_EQ(Printed(on, 3).substr(16, 8), "   .5000");   // (2,2)
  EXPECT_EQ(Printed(on, 3).substr(32), "  -.5000   .5000");  // (3,2), (3,3)
  for (auto [i, j] : {std::pair{1, 1}, {2, 1}, {3, 1}}) EXPECT_NEAR(At(on, 3, i, j), 0.0f, 1e-6f) << i << j;

  // The same matrix without the constant.
  std::vector<float> off = Symmetric(3, {1, 1, 3});
  ASSERT_TRUE(SCLPRD(off, 3, 0));
  EXPECT_EQ(Printed(off, 3), "  -.1214   .0607   .4613   .0607  -.5220   .4613");

  // n = 2: no triangle, so t = -100 and the one value is lowered by 100.
  std::vector<float> two = Symmetric(2, {3});
  ASSERT_TRUE(SCLPRD(two, 2, 1));
  EXPECT_EQ(Printed(two, 2), "   .5000  -.5000   .5000");
  // The upper triangle keeps the dissimilarity with the constant added.
  EXPECT_EQ(At(two, 2, 1, 2), -97.0f);
}

// The constant found is checked by converting the matrix shifted by hand
// without the constant: both must agree bit for bit.
TEST(Sclprd, AdditiveConstant) {
  struct Case {
    const char* what;
    int32_t n;
    std::vector<float> lower;
    float t;
  } cases[] = {
      {"d(1,3) exceeds the others by 1", 3, {1, 3, 1}, 1.0f},
      {"d(2,3) exceeds the others by 1", 3, {1, 1, 3}, 1.0f},
      {"d(1,2) exceeds the others by 1", 3, {3, 1, 1}, 1.0f},
      {"room to spare gives a negative constant", 3, {4, 5, 6}, -3.0f},
      {"the worst triangle is not the first", 4, {10, 10, 1, 10, 1, 5}, 3.0f},
      {"never below -100", 3, {300, 300, 300}, -100.0f},
  };
  for (const Case& c : cases) {
    std::vector<float> S = Symmetric(c.n, c.lower);
    std::vector<float> shifted = c.lower;
    for (float& x : shifted) x = c.t + x;
    std::vector<float> want = Symmetric(c.n, shifted);
    ASSERT_TRUE(SCLPRD(S, c.n, 1)) << c.what;
    ASSERT_TRUE(SCLPRD(want, c.n, 0)) << c.what;
    EXPECT_EQ(S, want) << c.what;
  }
}

// A small deterministic generator for test matrices.
float Draw(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(state >> 8) / 16777216.0f * 10.0f;
}

TEST(Sclprd, UnitSumOfSquaresZeroRowSumsDiagonalIgnored) {
  uint32_t state = 12345;
  for (int32_t n : {2, 3, 5, 9, 17}) {
    for (int32_t konst : {0, 1}) {
      std::vector<float> lower;
      for (int32_t p = 0; p < n * (n - 1) / 2; ++p) lower.push_back(Draw(state));
      std::vector<float> S = Symmetric(n, lower, 0.0f);
      std::vector<float> odd = Symmetric(n, lower, std::numeric_limits<float>::quiet_NaN());
      ASSERT_TRUE(SCLPRD(S, n, konst));
      ASSERT_TRUE(SCLPRD(odd, n, konst));
      EXPECT_EQ(S, odd) << "diagonal on entry changed the result, n = " << n;

      double ss = 0.0;
      for (int32_t i = 1; i <= n; ++i) {
        double row = 0.0;
        for (int32_t j = 1; j <= n; ++j) {
          const double x = j <= i ? At(S, n, i, j) : At(S, n, j, i);
          row += x;
          ss += x * x;
        }
        EXPECT_NEAR(row, 0.0, 1e-5) << "n = " << n << ", row " << i;
      }
      EXPECT_NEAR(ss, 1.0, 1e-5) << "n = " << n << ", konst = " << konst;
    }
  }
}

TEST(Sclprd, NothingToScale) {
  const float big = 1e30f;
  struct Case {
    const char* what;
    int32_t n;
    std::vector<float> lower;
    int32_t konst;
  } cases[] = {
      {"equal dissimilarities cancelled by the constant", 4, {2, 2, 2, 2, 2, 2}, 1},
      {"one stimulus", 1, {}, 1},
      {"all zero", 3, {0, 0, 0}, 0},
      {"squares beyond single precision", 3, {big, big, 2 * big}, 0},
  };
  for (const Case& c : cases) {
    std::vector<float> S = Symmetric(c.n, c.lower);
    EXPECT_FALSE(SCLPRD(S, c.n, c.konst)) << c.what;
  }
}

}  // namespace
}  // namespace talvoren
