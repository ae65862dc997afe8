// The matching of dimensions, the core consistency and the percentiles on
// small constructed solutions.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

#include "trust/trust.h"
#include "test_rng.h"

namespace talvoren {
namespace {

result::Matrix matrix(int32_t rows, int32_t cols, std::initializer_list<float> v) {
  result::Matrix m(rows, cols);
  std::copy(v.begin(), v.end(), m.values.begin());
  return m;
}

TEST(Match, FindsTheBestAssignmentWhereTheGreedyOneFails) {
  // Congruences of the reference's columns with the fitted ones (unit
  // columns e1, e2): row 1 (.6, .5), row 2 (-.55, .05). Taking the best
  // first gives .6 + .05; the best total is .5 + .55, the second reflected.
  const float z1 = std::sqrt(1.0f - 0.61f), z2 = std::sqrt(1.0f - 0.305f);
  const result::Matrix reference = matrix(3, 2, {0.6f, -0.55f, 0.5f, 0.05f, z1, z2});
  const result::Matrix fitted = matrix(3, 2, {1, 0, 0, 1, 0, 0});
  const trust::Match m = trust::match_dimensions(reference, fitted);
  EXPECT_EQ(m.dim, (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(m.sign, (std::vector<int32_t>{1, -1}));
  EXPECT_NEAR(m.congruence[0], 0.5, 1e-6);
  EXPECT_NEAR(m.congruence[1], 0.55, 1e-6);
}

TEST(Match, UndoesEveryPermutationAndReflection) {
  std::mt19937 g(11);
  const int32_t n = 7, r = 4;
  result::Matrix reference(n, r);
  for (float& v : reference.values) v = static_cast<float>(g() % 2001) / 1000.0f - 1.0f;
  std::vector<int32_t> perm = {0, 1, 2, 3};
  int32_t cases = 0;
  do {
    const std::vector<int32_t> sign = {cases % 2 ? -1 : 1, cases % 3 ? 1 : -1, 1, cases % 5 ? 1 : -1};
    // Fitted dimension perm[t] is reference dimension t, with sign[t].
    result::Matrix fitted(n, r);
    for (int32_t t = 0; t < r; ++t)
      for (int32_t i = 0; i < n; ++i) fitted.at(i, perm[t]) = static_cast<float>(sign[t]) * reference.at(i, t);
    const trust::Match m = trust::match_dimensions(reference, fitted);
    EXPECT_EQ(m.dim, perm) << cases;
    EXPECT_EQ(m.sign, sign) << cases;
    for (double c : m.congruence) EXPECT_NEAR(c, 1.0, 1e-12);
    ++cases;
  } while (std::next_permutation(perm.begin(), perm.end()));
  EXPECT_EQ(cases, 24);
}

// Scalar products of the model sum_t w(k,t) x(i,t) x(j,t) plus, with
// `interaction`, a term between dimensions 1 and 2 that no weight of the
// model can give: interaction x (x(i,1) x(j,2) + x(i,2) x(j,1)) w(k,3).
struct Packed {
  int32_t NSUB = 5, NSTIM = 6;
  std::vector<float> Y;
  result::Solution s;

  explicit Packed(double interaction) {
    std::mt19937 g(5);
    auto u = [&g] { return static_cast<float>(g() % 2001) / 1000.0f - 1.0f; };
    s.stimuli = result::Matrix(NSTIM, 3);
    s.weights = result::Matrix(NSUB, 3);
    for (float& v : s.stimuli.values) v = u();
    for (float& v : s.weights.values) v = 0.5f + 0.5f * u();
    Y.assign(static_cast<size_t>(NSUB) * NSTIM * (NSTIM + 1) / 2, 0.0f);
    const auto& x = s.stimuli;
    for (int32_t k = 1; k <= NSUB; ++k)
      for (int32_t i = 1; i <= NSTIM; ++i)
        for (int32_t j = 1; j <= i; ++j) {
          double b = 0.0;
          for (int32_t t = 0; t < 3; ++t) b += double(s.weights.at(k - 1, t)) * x.at(i - 1, t) * x.at(j - 1, t);
          b += interaction * (double(x.at(i - 1, 0)) * x.at(j - 1, 1) + double(x.at(i - 1, 1)) * x.at(j - 1, 0)) *
               s.weights.at(k - 1, 2);
          Y[data_index(i, j, k, NSUB)] = static_cast<float>(b);
        }
  }
};

TEST(CoreConsistency, OneHundredForTheModelAndLessForInteractions) {
  const Packed exact(0.0);
  const std::optional<double> cc = trust::core_consistency(exact.Y, exact.NSUB, exact.NSTIM, exact.s);
  ASSERT_TRUE(cc);
  EXPECT_NEAR(*cc, 100.0, 1e-3);
  // The interaction puts it into the core elements (1,2,3) and (2,1,3):
  // 100 x (1 - 2 x 0.5^2 / 3).
  const Packed mixed(0.5);
  const std::optional<double> lower = trust::core_consistency(mixed.Y, mixed.NSUB, mixed.NSTIM, mixed.s);
  ASSERT_TRUE(lower);
  EXPECT_NEAR(*lower, 100.0 * (1.0 - 0.5 / 3.0), 1e-3);
}

TEST(CoreConsistency, NoneWhenTheColumnsAreDependent) {
  Packed p(0.0);
  for (int32_t i = 0; i < p.NSTIM; ++i) p.s.stimuli.at(i, 2) = 2.0f * p.s.stimuli.at(i, 0);
  EXPECT_FALSE(trust::core_consistency(p.Y, p.NSUB, p.NSTIM, p.s));
  Packed q(0.0);
  for (int32_t k = 0; k < q.NSUB; ++k) q.s.weights.at(k, 1) = 0.0f;
  EXPECT_FALSE(trust::core_consistency(q.Y, q.NSUB, q.NSTIM, q.s));
}

// The core consistency as written: every subject's M = X+ B and
// Z = M X+' one sum after the other, added to the core subject by subject;
// X+ and W+ by the normal equations and Cholesky solves the function uses.
double one_at_a_time(const std::vector<float>& Y, int32_t NSUB, int32_t NSTIM, const result::Solution& s) {
  const int32_t r = s.stimuli.cols;
  auto inverse = [](const result::Matrix& m) {
    const int32_t n = m.rows, c = m.cols;
    std::vector<double> G(static_cast<size_t>(c) * c), out(static_cast<size_t>(c) * n);
    for (int32_t t = 0; t < c; ++t)
      for (int32_t u = 0; u < c; ++u) {
        double v = 0.0;
        for (int32_t i = 0; i < n; ++i) v += static_cast<double>(m.at(i, t)) * m.at(i, u);
        G[t * c + u] = v;
      }
    std::vector<double> L(static_cast<size_t>(c) * c, 0.0), z(static_cast<size_t>(c));
    for (int32_t t = 0; t < c; ++t)
      for (int32_t u = 0; u <= t; ++u) {
        double v = G[t * c + u];
        for (int32_t w = 0; w < u; ++w) v -= L[t * c + w] * L[u * c + w];
        L[t * c + u] = u == t ? std::sqrt(v) : v / L[u * c + u];
      }
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t t = 0; t < c; ++t) {
        double v = m.at(i, t);
        for (int32_t w = 0; w < t; ++w) v -= L[t * c + w] * z[w];
        z[t] = v / L[t * c + t];
      }
      for (int32_t t = c - 1; t >= 0; --t) {
        double v = z[t];
        for (int32_t w = t + 1; w < c; ++w) v -= L[w * c + t] * z[w];
        z[t] = v / L[t * c + t];
      }
      for (int32_t t = 0; t < c; ++t) out[t * static_cast<size_t>(n) + i] = z[t];
    }
    return out;
  };
  const std::vector<double> Xp = inverse(s.stimuli), Wp = inverse(s.weights);
  const auto R = static_cast<size_t>(r), n = static_cast<size_t>(NSTIM);
  std::vector<double> core(R * R * R, 0.0), B(n * n), M(R * n);
  for (int32_t k = 1; k <= NSUB; ++k) {
    for (int32_t i = 1; i <= NSTIM; ++i)
      for (int32_t j = 1; j <= i; ++j)
        B[(i - 1) * n + (j - 1)] = B[(j - 1) * n + (i - 1)] = Y[data_index(i, j, k, NSUB)];
    for (size_t p = 0; p < R; ++p)
      for (size_t j = 0; j < n; ++j) {
        double v = 0.0;
        for (size_t i = 0; i < n; ++i) v += Xp[p * n + i] * B[i * n + j];
        M[p * n + j] = v;
      }
    for (size_t p = 0; p < R; ++p)
      for (size_t q = 0; q < R; ++q) {
        double z = 0.0;
        for (size_t j = 0; j < n; ++j) z += M[p * n + j] * Xp[q * n + j];
        for (size_t w = 0; w < R; ++w) core[(w * R + p) * R + q] += Wp[w * NSUB + (k - 1)] * z;
      }
  }
  double misfit = 0.0;
  for (size_t w = 0; w < R; ++w)
    for (size_t p = 0; p < R; ++p)
      for (size_t q = 0; q < R; ++q) {
        const double d = core[(w * R + p) * R + q] - (p == q && q == w ? 1.0 : 0.0);
        misfit += d * d;
      }
  return 100.0 * (1.0 - misfit / static_cast<double>(r));
}

// The subjects' products side by side on several threads (the threshold
// lowered so that this size is split; 21 stimuli: M's columns not whole
// chunks): the bits of the sums one after the other, for every thread count.
TEST(CoreConsistency, OnEveryThreadCountTheBitsOfOneAtATime) {
  const int32_t NSUB = 23, NSTIM = 21, r = 4;
  TestRng g{3};
  result::Solution s;
  s.stimuli = result::Matrix(NSTIM, r);
  s.weights = result::Matrix(NSUB, r);
  for (float& v : s.stimuli.values) v = static_cast<float>(g.uniform() - 0.5);
  for (float& v : s.weights.values) v = static_cast<float>(0.2 + g.uniform());
  std::vector<float> Y(static_cast<size_t>(NSUB) * NSTIM * (NSTIM + 1) / 2);
  for (float& v : Y) v = static_cast<float>(g.normal());
  const double want = one_at_a_time(Y, NSUB, NSTIM, s);
  for (const int32_t threads : {1, 2, 3, 8}) {
    EXPECT_EQ(trust::consistency_threads(NSUB, NSTIM, r, threads, 1), threads);
    const std::optional<double> got = trust::core_consistency(Y, NSUB, NSTIM, s, threads, 1);
    ASSERT_TRUE(got) << threads;
    EXPECT_EQ(std::bit_cast<uint64_t>(*got), std::bit_cast<uint64_t>(want)) << threads << ": " << *got << " " << want;
  }
  EXPECT_EQ(trust::consistency_threads(NSUB, NSTIM, r, 8), 1);
  EXPECT_GT(trust::consistency_threads(100, 200, 10, 8), 4);
}

TEST(Percentile, InterpolatesBetweenOrderStatistics) {
  const struct {
    double p, want;
  } cases[] = {{0.0, 1.0}, {0.025, 1.1}, {0.5, 3.0}, {0.6, 3.4}, {0.975, 4.9}, {1.0, 5.0}};
  for (const auto& c : cases) {
    std::vector<double> v = {3, 1, 5, 2, 4};
    EXPECT_NEAR(trust::percentile(v, c.p), c.want, 1e-12) << c.p;
  }
  std::vector<double> one = {7.5};
  EXPECT_EQ(trust::percentile(one, 0.975), 7.5);
}

// Both ends of an interval by selection: the bits of percentile() after a
// sort, on lengths where the two ends share their order statistics or
// meet the last value, with ties, and with equal percentiles.
TEST(Percentile, AnIntervalBySelectionHasTheBitsOfTheSortedOne) {
  TestRng g{17};
  for (const size_t n : {1u, 2u, 3u, 7u, 40u, 41u, 1000u}) {
    std::vector<double> values(n);
    for (double& v : values) v = std::floor(g.normal() * 8.0) / 4.0;  // many ties
    for (const auto& [lower, upper] : {std::pair{0.025, 0.975}, {0.0, 1.0}, {0.5, 0.5}, {0.3, 0.31}}) {
      std::vector<double> sorted = values, selected = values;
      const double want_lower = trust::percentile(sorted, lower), want_upper = trust::percentile(sorted, upper);
      const auto [got_lower, got_upper] = trust::interval(selected, lower, upper);
      EXPECT_EQ(std::bit_cast<uint64_t>(got_lower), std::bit_cast<uint64_t>(want_lower)) << n << " " << lower;
      EXPECT_EQ(std::bit_cast<uint64_t>(got_upper), std::bit_cast<uint64_t>(want_upper)) << n << " " << upper;
    }
  }
  std::vector<double> none;
  EXPECT_THROW(trust::interval(none, 0.025, 0.975), std::logic_error);
}

TEST(Stream, DrawsBelowABoundEvenlyAndPerKey) {
  trust::Stream a(42, 1, 1, 2, 1), b(42, 1, 1, 2, 1), c(42, 1, 1, 2, 2);
  std::vector<int32_t> counts(6, 0);
  bool differs = false;
  for (int32_t n = 0; n < 60000; ++n) {
    const uint64_t x = a.below(6);
    ASSERT_LT(x, 6u);
    ASSERT_EQ(x, b.below(6));
    differs = differs || x != c.below(6);
    ++counts[x];
  }
  EXPECT_TRUE(differs) << "another resample, another stream";
  for (int32_t k : counts) EXPECT_NEAR(k, 10000, 400);
}

}  // namespace
}  // namespace talvoren
