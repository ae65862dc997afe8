#include <gtest/gtest.h>

#include <cmath>

#include "fit/fit_fixture.h"

namespace talvoren::fittest {
namespace {

const std::string kTitle = "0                       HISTORY OF COMPUTATION";
const std::string kHeads = " ITERATION        CORRELATIONS BETWEEN       VAF                 LOSS";
const std::string kUnits = "                   Y(DATA) AND YHAT        (R**2)            (Y-YHAT)**2";
const std::string kLimit = "REACHED MAXIMUM ITERATIONS";

// Subject k's data are sum over t of W(k,t) X(i,t) X(j,t), plus noise.
void model_data(Problem& p, float noise_level, uint32_t seed) {
  Noise n{seed};
  std::vector<float> X(static_cast<size_t>(p.NSTIM) * p.DIM), W(static_cast<size_t>(p.NSUB) * p.DIM);
  for (float& v : X) v = n.next();
  for (float& v : W) v = 0.5f + 0.5f * n.next();
  for (int32_t k = 1; k <= p.NSUB; ++k)
    for (int32_t i = 1; i <= p.NSTIM; ++i)
      for (int32_t j = 1; j <= i; ++j) {
        float s = 0.0f;
        for (int32_t t = 0; t < p.DIM; ++t)
          s += W[(k - 1) * p.DIM + t] * X[(i - 1) * p.DIM + t] * X[(j - 1) * p.DIM + t];
        p.y(k, i, j) = s + noise_level * n.next();
      }
}

std::vector<std::string> history(const Bench& b, const Problem& p) {
  // The start print is the title and one line per dimension (NSTIM < 10).
  return {b.out.records.begin() + 1 + p.DIM, b.out.records.end()};
}

std::string field(const std::string& record, size_t from) { return record.substr(from, 20); }
std::string f20(float v) { return records::edit(records::Format::fixed("(F20.6)"), std::vector<records::Value>{v})[0]; }

// Exact data, an exact start from the deck, covariances with printed sums of
// squares: the whole report of the fitting, record by record.
TEST(Alsfit, ExactModelFromExactStartWholeReport) {
  Bench b(
      "(3F5.2)\n"
      " 1.00 0.50 0.00\n"
      " 0.00 0.50 1.00\n");
  Problem p(2, 3, 2);
  const float X[3][2] = {{1.0f, 0.0f}, {0.5f, 0.5f}, {0.0f, 1.0f}};
  const float W[2][2] = {{1.0f, 0.5f}, {0.5f, 2.0f}};
  for (int32_t k = 1; k <= 2; ++k)
    for (int32_t i = 1; i <= 3; ++i)
      for (int32_t j = 1; j <= i; ++j)
        p.y(k, i, j) = W[k - 1][0] * X[i - 1][0] * X[j - 1][0] + W[k - 1][1] * X[i - 1][1] * X[j - 1][1];
  const std::vector<float> data = p.Y;
  b.scope.par.IRN = 0;
  const float VAF = p.fit(b, 20, 5, 0);

  const std::string one = "            1.000000            1.000000             .000000";
  EXPECT_EQ(b.out.records, (std::vector<std::string>{
                               "0SUM OF SQUARES OF UNNORMALIZED CORR. OR COVAR. MATRICES",
                               "   1   2.02   6.77",
                               "0INITIAL STIMULUS MATRIX",
                               "   1  1.000   .500   .000",
                               "   2   .000   .500  1.000",
                               kTitle,
                               kHeads,
                               kUnits,
                               "      0   " + one,
                               "      1   " + one,
                               "      2   " + one,
                               "0REACHED CRITERION ON ITERATION  2",
                               "    FINAL " + one,
                           }));
  EXPECT_TRUE(b.pch.records.empty());
  EXPECT_EQ(b.scope.FSS, 2.015625f + 6.765625f);
  EXPECT_EQ(p.Y, data);
  EXPECT_NEAR(VAF, 1.0f, 1e-6f);
  for (int32_t k = 1; k <= 2; ++k)
    for (int32_t t = 1; t <= 2; ++t) EXPECT_NEAR(p.a(k, t, 1), W[k - 1][t - 1], 1e-5f);
  for (int32_t i = 1; i <= 3; ++i)
    for (int32_t t = 1; t <= 2; ++t) {
      EXPECT_NEAR(p.a(i, t, 2), X[i - 1][t - 1], 1e-5f);
      EXPECT_EQ(p.a(i, t, 2), p.a(i, t, 3));
    }
}

// One subject, two stimuli, one dimension, worked by hand. Start (1, 0) for
// both stimulus blocks, data 0.5 everywhere.
//   Iteration 0: weight 0.5.
//   Iteration 1: weight 0.5 again; block 2 least squares (1, 1), relaxed to
//   (1, 1.5); block 3 least squares 10/13 for both, relaxed to
//   (17/26, 15/13).
//   Final: block 2 = block 3, weight 746642/1413721.
TEST(Alsfit, OneIterationWorkedByHand) {
  Bench b(
      "(2F5.2)\n"
      " 1.00 0.00\n");
  Problem p(1, 2, 1);
  p.Y = {0.5f, 0.5f, 0.5f};
  b.scope.par.IRN = 0;
  const float VAF = p.fit(b, 1, 2, 2);
  EXPECT_EQ(b.out.records, (std::vector<std::string>{
                               "0INITIAL STIMULUS MATRIX",
                               "   1  1.000   .000",
                               kTitle,
                               kHeads,
                               kUnits,
                               "      0                .500000             .250000             .750000",
                               "      1                .945095             .893204             .169471",
                               kLimit,
                               "    FINAL              .928932             .862914             .137086",
                           }));
  EXPECT_EQ(b.pch.records,
            (std::vector<std::string>{" UNNORMALIZED MATRICES AFTER ITERATION   1", "  1   1   .500",
                                      "  2   1  1.000  1.500", "  3   1   .654  1.154"}));
  EXPECT_NEAR(VAF, 0.8629144f, 1e-6f);
  EXPECT_NEAR(p.a(1, 1, 1), 746642.0f / 1413721.0f, 1e-6f);
  EXPECT_NEAR(p.a(1, 1, 2), 17.0f / 26.0f, 1e-6f);
  EXPECT_NEAR(p.a(2, 1, 2), 15.0f / 13.0f, 1e-6f);
  EXPECT_EQ(p.a(1, 1, 3), p.a(1, 1, 2));
  EXPECT_EQ(p.a(2, 1, 3), p.a(2, 1, 2));
  EXPECT_EQ(b.scope.FSS, 1.0f);
}

struct LimitCase {
  int32_t ITMAX;
  std::vector<std::string> lines;  // the history; iteration lines by their first 10 columns
  std::vector<std::string> dumps;  // headings punched
};

class IterationLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(IterationLimit, HistoryLines) {
  const LimitCase& c = GetParam();
  Bench b;
  b.scope.par.IRN = 7;
  Problem p(3, 4, 2);
  model_data(p, 0.3f, 99);
  const float VAF = p.fit(b, c.ITMAX, -5, 2);
  std::vector<std::string> got = history(b, p);
  for (std::string& s : got)
    if (s.size() == 70) s.resize(10);
  EXPECT_EQ(got, c.lines);
  std::vector<std::string> dumps;
  for (const std::string& s : b.pch.records)
    if (s.rfind(" UNNORMALIZED", 0) == 0) dumps.push_back(s.substr(38));
  EXPECT_EQ(dumps, c.dumps);
  // The VAF handed back is the one on the FINAL line.
  EXPECT_EQ(field(b.out.records.back(), 30), f20(VAF));
  if (c.ITMAX == 0) {
    // Weights only: the random stimulus blocks stay different.
    EXPECT_NE(p.a(1, 1, 2), p.a(1, 1, 3));
  } else {
    for (int32_t t = 1; t <= 2; ++t)
      for (int32_t i = 1; i <= 4; ++i) EXPECT_EQ(p.a(i, t, 2), p.a(i, t, 3));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Itmax, IterationLimit,
    testing::Values(LimitCase{0, {kTitle, kHeads, kUnits, "    FINAL "}, {}},
                    LimitCase{1, {kTitle, kHeads, kUnits, "      0   ", "      1   ", kLimit, "    FINAL "}, {"   1"}},
                    LimitCase{-3, {kTitle, kHeads, kUnits, "      0   ", kLimit, "    FINAL "}, {"   0"}}));

TEST(Alsfit, UnnormalizedMatricesAfterEveryTenthAndTheLastIteration) {
  for (int32_t IPUNCH : {1, 2}) {
    Bench b;
    b.scope.par.IRN = 3;
    Problem p(4, 5, 2);
    model_data(p, 0.3f, 5);
    // A negative criterion is never met: the limit ends the iterations.
    p.fit(b, 25, -5, IPUNCH, 0, -1.0f);
    const std::vector<std::string> h = history(b, p);
    ASSERT_EQ(h.size(), 3u + 26u + 2u);
    EXPECT_EQ(h[28].substr(0, 7), "     25");
    EXPECT_EQ(h[29], kLimit);
    if (IPUNCH == 1) {
      EXPECT_TRUE(b.pch.records.empty());
      continue;
    }
    ASSERT_EQ(b.pch.records.size(), 3u * 7u);
    const char* heads[] = {" UNNORMALIZED MATRICES AFTER ITERATION  10", " UNNORMALIZED MATRICES AFTER ITERATION  20",
                           " UNNORMALIZED MATRICES AFTER ITERATION  25"};
    const char* rows[] = {"  1   1", "  1   2", "  2   1", "  2   2", "  3   1", "  3   2"};
    for (size_t d = 0; d < 3; ++d) {
      EXPECT_EQ(b.pch.records[d * 7], heads[d]);
      for (size_t r = 0; r < 6; ++r) {
        const std::string& rec = b.pch.records[d * 7 + 1 + r];
        EXPECT_EQ(rec.substr(0, 7), rows[r]);
        EXPECT_EQ(rec.size(), 7u + 7u * (r < 2 ? 4u : 5u));
      }
    }
    // The last dump shows block 3 as fitted, which the final phase copies
    // into block 2.
    const records::Format f = records::Format::fixed("(I3,1X,I3,10F7.3/(7X,10F7.3))");
    for (int32_t t = 1; t <= 2; ++t) {
      std::vector<records::Value> items{3, t};
      for (int32_t i = 1; i <= 5; ++i) items.emplace_back(p.a(i, t, 2));
      EXPECT_EQ(records::edit(f, items)[0], b.pch.records[14 + 4 + t]);
    }
  }
}

// Each relaxed block update lowers the loss, so a rise comes from rounding:
// large covariances fitted from their own stimulus matrix, where the loss is
// rounding noise that grows from iteration 1 to 2.
TEST(Alsfit, RisingLossMeetsTheCriterion) {
  Noise n{9};
  Problem p(3, 4, 2);
  float X[4][2], W[3][2];
  for (auto& row : X)
    for (float& v : row) v = std::round(n.next() * 8) / 8;
  for (auto& row : W)
    for (float& v : row) v = 1.0e4f * (1.5f + n.next());
  for (int32_t k = 1; k <= 3; ++k)
    for (int32_t i = 1; i <= 4; ++i)
      for (int32_t j = 1; j <= i; ++j) {
        double s = 0.0;
        for (int32_t t = 0; t < 2; ++t) s += double(W[k - 1][t]) * X[i - 1][t] * X[j - 1][t];
        p.y(k, i, j) = static_cast<float>(s + 1.0e-2 * n.next());
      }
  double fss = 0.0;
  for (int32_t k = 1; k <= 3; ++k)
    for (int32_t i = 1; i <= 4; ++i)
      for (int32_t j = 1; j <= 4; ++j) fss += double(p.y(k, i, j)) * p.y(k, i, j);
  for (int32_t i = 1; i <= 4; ++i)
    for (int32_t t = 1; t <= 2; ++t) p.a(i, t, 2) = X[i - 1][t - 1];
  Bench b;
  b.scope.FSS = static_cast<float>(fss);
  p.fit(b, 50, 5, 0, 1);
  const std::vector<std::string> h = history(b, p);
  ASSERT_EQ(h.size(), 3u + 3u + 2u);
  EXPECT_GT(std::stof(field(h[5], 50)), std::stof(field(h[4], 50)));
  EXPECT_EQ(h[6], "0REACHED CRITERION ON ITERATION  2");
}

// The final weights are the least-squares weights for the final stimulus
// matrix: the residuals are orthogonal to every dimension's products.
TEST(Alsfit, FinalWeightsAreLeastSquares) {
  Bench b;
  b.scope.par.IRN = 11;
  Problem p(5, 6, 3);
  model_data(p, 0.1f, 77);
  p.fit(b, 30, -5, 0);
  for (int32_t k = 1; k <= p.NSUB; ++k)
    for (int32_t t = 1; t <= p.DIM; ++t) {
      double g = 0.0, scale = 0.0;
      for (int32_t i = 1; i <= p.NSTIM; ++i)
        for (int32_t j = 1; j <= p.NSTIM; ++j) {
          double h = 0.0;
          for (int32_t u = 1; u <= p.DIM; ++u) h += double(p.a(k, u, 1)) * p.a(i, u, 2) * p.a(j, u, 2);
          const double x = double(p.a(i, t, 2)) * p.a(j, t, 2);
          g += (p.y(k, i, j) - h) * x;
          scale += std::fabs(p.y(k, i, j) * x);
        }
      EXPECT_NEAR(g / scale, 0.0, 1e-5) << k << "," << t;
    }
}

TEST(Alsfit, ZeroDimensionInTheDeckStartStopsBeforeAnyHistory) {
  Bench b(
      "(3F5.2)\n"
      " 1.00 0.50 0.00\n"
      " 0.00 0.00 0.00\n");
  Problem p(2, 3, 2);
  model_data(p, 0.0f, 1);
  b.scope.par.IRN = 0;
  EXPECT_THROW(p.fit(b, 10, -5, 2), RunStop);
  EXPECT_EQ(b.out.records, (std::vector<std::string>{"0INITIAL STIMULUS MATRIX", "   1  1.000   .500   .000",
                                                     "   2   .000   .000   .000", "0R CANNOT BE INVERTED"}));
  EXPECT_TRUE(b.pch.records.empty());
}

// The data hold the first dimension alone: iteration 0 gives every subject
// a zero weight on the second, so the update of block 2 in iteration 1
// cannot invert R. The history stops after line 0, with block 1 of
// iteration 1 in place and block 2 as it was.
TEST(Alsfit, SingularUpdateAfterTheFirstIterationStopsAfterItsLine) {
  Bench b(
      "(3F5.2)\n"
      " 1.00 0.00 0.00\n"
      " 0.00 1.00 0.00\n");
  Problem p(2, 3, 2);
  p.y(1, 1, 1) = 1.0f;
  p.y(2, 1, 1) = 0.5f;
  b.scope.par.IRN = 0;
  EXPECT_THROW(p.fit(b, 10, 2, 2), RunStop);
  const std::vector<std::string> h = history(b, p);
  ASSERT_EQ(h.size(), 5u);
  EXPECT_EQ(h[3].substr(0, 7), "      0");
  EXPECT_EQ(h[4], "0R CANNOT BE INVERTED");
  EXPECT_TRUE(b.pch.records.empty());
  EXPECT_NEAR(p.a(1, 1, 1), 1.0f, 1e-6f);
  EXPECT_NEAR(p.a(2, 1, 1), 0.5f, 1e-6f);
  EXPECT_EQ(p.a(1, 2, 1), 0.0f);
  EXPECT_EQ(p.a(1, 1, 2), 1.0f);
  EXPECT_EQ(p.a(2, 2, 2), 1.0f);
  EXPECT_EQ(p.a(1, 2, 2), 0.0f);
}

TEST(Alsfit, LaterPassKeepsTheSumOfSquaresAndReadsNoStart) {
  Bench b;  // empty deck
  Problem p(2, 3, 1);
  model_data(p, 0.2f, 8);
  for (int32_t i = 1; i <= 3; ++i) p.a(i, 1, 2) = 0.5f * static_cast<float>(i) - 1.0f;
  const std::vector<float> data = p.Y;
  b.scope.FSS = 0.75f;
  b.scope.par.IRN = 0;
  p.fit(b, 5, -5, 0, 1);
  EXPECT_EQ(b.scope.FSS, 0.75f);
  EXPECT_EQ(p.Y, data);
  EXPECT_EQ(b.out.records[0], "0INITIAL STIMULUS MATRIX");
  EXPECT_EQ(b.out.records[1], "   1  -.500   .000   .500");
}

TEST(FitPass, ContractViolationsChangeNothing) {
  Problem p(2, 3, 1);
  std::vector<float> A(3 * 3 * 11, 0.5f), AA(3 * 11, 0.5f);
  core::FitSettings s;
  s.ITMAX = 5;
  s.DIM = 11;  // above 10
  EXPECT_THROW(core::fit_pass(p.Y, 2, 3, A, 3, AA, s), std::logic_error);
  s.DIM = 2;  // A and AA sized for one dimension
  std::fill(p.A.begin(), p.A.end(), 0.5f);
  EXPECT_THROW(core::fit_pass(p.Y, 2, 3, p.A, 3, p.AA, s), std::logic_error);
  EXPECT_EQ(A, std::vector<float>(3 * 3 * 11, 0.5f));
  EXPECT_EQ(p.A, std::vector<float>(p.A.size(), 0.5f));
}

}  // namespace
}  // namespace talvoren::fittest
