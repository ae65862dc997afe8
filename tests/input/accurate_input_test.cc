// The data's sums past the classic work array: the conversion to scalar
// products and the sums of squares of correlation or covariance data
// against a float64 computation from the same values, where the classic
// single-precision chains miss; and the classic arithmetic kept for a
// problem that fits the classic array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/core.h"
#include "input/input.h"
#include "test_rng.h"

namespace talvoren {
namespace {

// 1,500 stimuli: a subject's triangle alone is far past the classic array,
// and the chains of its 10^6 squares lose the last digits the fit needs.
constexpr int32_t kNSTIM = 1500;
constexpr int32_t kNSUB = 2;

// Subject k's symmetric matrix by columns: Euclidean distances of planted
// points in 3 dimensions plus noise and 0.5 (IRDATA 1 to 3), or a
// covariance matrix of those points plus a little noise (4 and 5).
std::vector<float> matrix(int32_t k, int32_t n, bool covariance) {
  TestRng rng{static_cast<uint64_t>(1000 + k)};
  std::vector<double> x(static_cast<size_t>(n) * 3);
  for (double& v : x) v = rng.normal();
  std::vector<float> S(static_cast<size_t>(n) * n, 0.0f);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double v = 0.0;
      for (int32_t t = 0; t < 3; ++t) {
        const double d = x[i * 3 + t] - x[j * 3 + t];
        v += covariance ? x[i * 3 + t] * x[j * 3 + t] : d * d;
      }
      v = covariance ? v + 0.1 * rng.normal() : std::sqrt(v) + 0.5 + 0.05 * rng.uniform();
      S[static_cast<size_t>(j) * n + i] = S[static_cast<size_t>(i) * n + j] = static_cast<float>(v);
    }
  return S;
}

// The conversion in float64 from the matrix as given: the constant added
// in single precision as the program stores it, then double centering and
// the scaling to unit sum of squares in double. The lower triangle with
// diagonal, by rows.
std::vector<double> float64_conversion(std::vector<float> S, int32_t n, bool konst) {
  const float t = konst ? additive_constant(S, n) : 0.0f;
  std::vector<double> d2(static_cast<size_t>(n) * n, 0.0), row(static_cast<size_t>(n), 0.0);
  double all = 0.0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      if (i == j) continue;
      const double d = konst ? static_cast<double>(static_cast<float>(t + S[static_cast<size_t>(j) * n + i]))
                             : static_cast<double>(S[static_cast<size_t>(j) * n + i]);
      d2[static_cast<size_t>(j) * n + i] = d * d;
      row[i] += d * d;
      all += d * d;
    }
  std::vector<double> B;
  double ss = 0.0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      const double b = 0.5 * ((row[i] + row[j]) / n - d2[static_cast<size_t>(j) * n + i] - all / (double(n) * n));
      B.push_back(b);
      ss += (i == j ? 1.0 : 2.0) * b * b;
    }
  for (double& b : B) b /= std::sqrt(ss);
  return B;
}

// The largest difference between subject k's values in Y and `want`
// (packed by rows), relative to the largest of `want`.
double worst(const std::vector<float>& Y, int32_t k, const std::vector<double>& want) {
  double big = 0.0, miss = 0.0;
  for (size_t q = 0; q < want.size(); ++q) {
    big = std::max(big, std::fabs(want[q]));
    miss = std::max(miss, std::fabs(Y[q * kNSUB + (k - 1)] - want[q]));
  }
  return miss / big;
}

// The sum of squares of subject k's full matrix in Y, in float64.
double float64_ss(const std::vector<float>& Y, int32_t NSUB, int32_t n, int32_t k) {
  double ss = 0.0;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      const double y = Y[data_index(i, j, k, NSUB)];
      ss += (i == j ? 1.0 : 2.0) * y * y;
    }
  return ss;
}

ParameterBlock parameters(int32_t NSUB, int32_t NSTIM, int32_t IRDATA) {
  ParameterBlock p;
  p.MAXDIM = 2, p.MINDIM = 1, p.ITMAX = 10, p.IRDATA = IRDATA, p.IPUNCH = 0, p.IRN = 9;
  p.NSIZE = {NSUB, NSTIM, NSTIM};
  return p;
}

// The input of a typed problem, its matrices from matrix().
struct Typed {
  Typed(int32_t NSUB, int32_t NSTIM, int32_t IRDATA)
      : Y(static_cast<size_t>(NSUB) * NSTIM * (NSTIM + 1) / 2), S(static_cast<size_t>(NSTIM) * NSTIM),
        AA(static_cast<size_t>(NSUB)) {
    const bool covariance = IRDATA == 4 || IRDATA == 5 || IRDATA == -4 || IRDATA == -5;
    const MatrixSource source = [covariance](std::span<float> M, int32_t n, int32_t k) {
      const std::vector<float> m = matrix(k, n, covariance);
      std::copy(m.begin(), m.end(), M.begin());
    };
    in = given_problem("T", parameters(NSUB, NSTIM, IRDATA), {Y, S, AA}, source, nullptr, false);
  }
  std::vector<float> Y, S, AA;
  ProblemInput in;
};

// Dissimilarities (the constant estimated: IRDATA 2; none: 3) converted to
// scalar products: the values agree with float64 to the last bits, each
// subject's sum of squares is 1 to a few ulps; the classic chains of the
// same matrix miss by a hundred times more.
TEST(AccurateInput, ConversionAgreesWithFloat64PastTheClassicArray) {
  ASSERT_FALSE(core::classic_arithmetic(kNSUB, kNSTIM, 2));
  for (int32_t IRDATA : {2, 3}) {
    SCOPED_TRACE("IRDATA " + std::to_string(IRDATA));
    const Typed t(kNSUB, kNSTIM, IRDATA);
    ASSERT_FALSE(t.in.stop);
    ASSERT_FALSE(t.in.failure);
    ASSERT_EQ(t.in.subjects, kNSUB);
    for (int32_t k = 1; k <= kNSUB; ++k) {
      SCOPED_TRACE("subject " + std::to_string(k));
      const std::vector<double> want = float64_conversion(matrix(k, kNSTIM, false), kNSTIM, IRDATA == 2);
      EXPECT_LT(worst(t.Y, k, want), 1e-6);
      EXPECT_NEAR(float64_ss(t.Y, kNSUB, kNSTIM, k), 1.0, 1e-6);

      // The classic conversion of the same matrix.
      std::vector<float> S = matrix(k, kNSTIM, false);
      ASSERT_TRUE(SCLPRD(S, kNSTIM, IRDATA == 2 ? 1 : 0));
      std::vector<float> classic(want.size() * kNSUB);
      for (int32_t i = 1; i <= kNSTIM; ++i)
        for (int32_t j = 1; j <= i; ++j)
          classic[data_index(i, j, k, kNSUB)] = S[static_cast<size_t>(j - 1) * kNSTIM + (i - 1)];
      EXPECT_GT(worst(classic, k, want), 1e-4);
    }
  }
}

// Correlation or covariance data: SUBSS is the float64 sum of squares
// rounded once, FSS their sum; scaled (IRDATA -4, -5) each subject's
// values have a float64 sum of squares of 1. The classic chains over the
// same values miss SUBSS by far more.
TEST(AccurateInput, SumsOfSquaresAgreeWithFloat64PastTheClassicArray) {
  for (int32_t IRDATA : {4, 5, -4, -5}) {
    SCOPED_TRACE("IRDATA " + std::to_string(IRDATA));
    const Typed t(kNSUB, kNSTIM, IRDATA);
    ASSERT_FALSE(t.in.stop);
    ASSERT_FALSE(t.in.failure);
    ASSERT_TRUE(t.in.scale);
    ASSERT_FALSE(t.in.scale->stop);
    ASSERT_EQ(t.in.scale->subject_ss.size(), static_cast<size_t>(kNSUB));
    // The data as stored before scaling, from the same matrices.
    const Typed raw(kNSUB, kNSTIM, IRDATA > 0 ? IRDATA : -IRDATA);
    double total = 0.0;
    for (int32_t k = 1; k <= kNSUB; ++k) {
      SCOPED_TRACE("subject " + std::to_string(k));
      const double want = float64_ss(raw.Y, kNSUB, kNSTIM, k);
      total += want;
      const float got = t.in.scale->subject_ss[k - 1];
      EXPECT_LE(std::fabs(got - want), 0.5 * (std::nextafter(got, INFINITY) - got)) << got << " " << want;
      EXPECT_EQ(t.AA[k - 1], got);
      if (IRDATA < 0) {
        EXPECT_NEAR(float64_ss(t.Y, kNSUB, kNSTIM, k), 1.0, 1e-6);
      }
    }
    EXPECT_FLOAT_EQ(t.in.FSS, IRDATA > 0 ? total : kNSUB);

    std::vector<float> Y = raw.Y;
    const core::DataScale classic = core::scale_data(Y, kNSUB, kNSTIM, IRDATA);
    EXPECT_GT(std::fabs(classic.subject_ss[0] - float64_ss(raw.Y, kNSUB, kNSTIM, 1)),
              1e-5 * float64_ss(raw.Y, kNSUB, kNSTIM, 1));
  }
}

// A problem that fits the classic array keeps the classic chains: its input
// is bit for bit SCLPRD's and scale_data's without `accurate`.
TEST(AccurateInput, ClassicSizedProblemKeepsTheChains) {
  const int32_t NSUB = 3, NSTIM = 20;
  ASSERT_TRUE(core::classic_arithmetic(NSUB, NSTIM, 2));
  for (int32_t IRDATA : {2, -5}) {
    SCOPED_TRACE("IRDATA " + std::to_string(IRDATA));
    const Typed t(NSUB, NSTIM, IRDATA);
    ASSERT_FALSE(t.in.stop);
    std::vector<float> want(t.Y.size());
    for (int32_t k = 1; k <= NSUB; ++k) {
      std::vector<float> S = matrix(k, NSTIM, IRDATA != 2);
      if (IRDATA == 2) {
        ASSERT_TRUE(SCLPRD(S, NSTIM, 1));
      }
      for (int32_t i = 1; i <= NSTIM; ++i)
        for (int32_t j = 1; j <= i; ++j) want[data_index(i, j, k, NSUB)] = S[static_cast<size_t>(j - 1) * NSTIM + (i - 1)];
    }
    if (IRDATA == -5) {
      const core::DataScale s = core::scale_data(want, NSUB, NSTIM, IRDATA);
      EXPECT_EQ(s.subject_ss, t.in.scale->subject_ss);
    }
    EXPECT_EQ(want, t.Y);
  }
}

}  // namespace
}  // namespace talvoren
