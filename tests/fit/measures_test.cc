/*
 * Checks, on problems small enough to work by hand, the numbers that judge a fit and the data's
 * sums of squares. The Measures tests fill Y and the three blocks of A directly, then pass the two
 * sums from reference_sums, with an FSS given by the case, to measures_from_sums. The DataScale
 * tests instead go through Problem::scale_data, which may rescale Y, copies the subject sums to AA
 * and prints the table or stops the run. Unusable input must end in RunStop with one exact message
 * in the report.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fit/fit_fixture.h"

namespace talvoren::fittest {
namespace {

struct MeasureCase {
  const char* name;
  std::array<float, 3> y;        // (1,1), (2,1), (2,2) of the one subject
  std::array<float, 2> block2;   // stimuli 1, 2 on the one dimension
  std::array<float, 2> block3;
  float weight;
  float FSS;
  // Compared for exact equality, so these are rounded float results. In BothOrderedPairs the
  // correlation is 1 / sqrt(2 * 1), rounded to 0.70710677, and the square of that float rounds to
  // 0.49999997, not 0.5.
  float CORR, VAF, LOSS;
};

class Measures : public testing::TestWithParam<MeasureCase> {};

// The measures of the configuration in A against the data in Y, from the
// fit's two sums, as an iteration's line takes them.
core::MeasuresOrStop measures_of(const Problem& p, float FSS) {
  float SSR = 0.0f, SYH = 0.0f;
  reference_sums(p.Y, p.A, p.NMAX, p.NSUB, p.NSTIM, p.DIM, SSR, SYH);
  return core::measures_from_sums(SSR, SYH, FSS, p.NSUB);
}

TEST_P(Measures, OneSubjectTwoStimuli) {
  const MeasureCase& c = GetParam();
  Problem p(1, 2, 1);
  // With one subject the stride in Y is 1, so the lower triangle can be assigned in the order
  // (1,1), (2,1), (2,2).
  p.Y = {c.y[0], c.y[1], c.y[2]};
  p.a(1, 1, 1) = c.weight;
  for (int32_t i = 1; i <= 2; ++i) p.a(i, 1, 2) = c.block2[i - 1], p.a(i, 1, 3) = c.block3[i - 1];
  const core::MeasuresOrStop m = measures_of(p, c.FSS);
  EXPECT_FALSE(m.stop);
  EXPECT_EQ(m.fit.corr, c.CORR);
  EXPECT_EQ(m.fit.vaf, c.VAF);
  EXPECT_EQ(m.fit.loss, c.LOSS);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Measures,
    testing::Values(
        // The fitted values are 0.5 for (1,1) and 0 elsewhere.
        MeasureCase{"WorkedExample", {0.5f, 0.5f, 0.5f}, {1, 0}, {1, 0}, 0.5f, 1.0f, 0.5f, 0.25f, 0.75f},
        // Different blocks: (2,1) is fitted by 0 and (1,2) by 1.
        MeasureCase{"BothOrderedPairs", {0.0f, 1.0f, 0.0f}, {1, 0}, {0, 1}, 1.0f, 2.0f, 0.70710677f, 0.49999997f,
                    1.0f}),
    [](const testing::TestParamInfo<MeasureCase>& i) { return std::string(i.param.name); });

TEST(Measures, WorkedExampleIterationLine) {
  const records::Format line = records::Format::fixed("(I7,3X,3F20.6)");
  EXPECT_EQ(records::edit(line, std::vector<records::Value>{0, 0.5f, 0.25f, 0.75f}),
            std::vector<std::string>{"      0                .500000             .250000             .750000"});
}

TEST(Measures, UndefinedMeasuresStopTheRun) {
  struct Case {
    float y, weight, FSS;
    const char* message;
  };
  // FSS is set independently of y, so a zero FSS can be tried with nonzero data. In the last case
  // the residual at (1,1) is about 3.0e38, whose square is beyond float range.
  const Case cases[] = {
      {0.5f, 0.0f, 1.0f, "0ZERO SUM OF SQUARES - CORRELATION CANNOT BE COMPUTED"},  // SYH = 0
      {0.5f, 1.0f, 0.0f, "0ZERO SUM OF SQUARES - CORRELATION CANNOT BE COMPUTED"},  // FSS = 0
      {3.0e38f, 1.0f, 1.0f, "0FIT MEASURES ARE NOT FINITE - ITERATIONS ABANDONED"},  // SSR overflows
  };
  for (const Case& c : cases) {
    Bench b;
    Problem p(1, 2, 1);
    p.Y = {c.y, c.y, c.y};
    p.a(1, 1, 1) = c.weight;
    p.a(1, 1, 2) = p.a(1, 1, 3) = 1.0f;
    // The stop comes back as a value; stop_run is what writes the message and throws.
    const core::MeasuresOrStop m = measures_of(p, c.FSS);
    ASSERT_TRUE(m.stop) << c.message;
    EXPECT_THROW(stop_run(b.ctx, *m.stop), RunStop);
    EXPECT_EQ(b.out.records, std::vector<std::string>{c.message});
  }
}

TEST(DataScale, CorrelationMatrixSumOfSquaresIsPrinted) {
  Bench b;
  Problem p(1, 2, 1);
  p.Y = {1.0f, 0.5f, 1.0f};
  const float FSS = p.scale_data(b, 4).FSS;
  // The stored off-diagonal value counts for both orders of the pair: 1 + 2 * 0.25 + 1 = 2.5.
  EXPECT_EQ(FSS, 2.5f);
  EXPECT_EQ(p.AA[0], 2.5f);
  EXPECT_EQ(p.Y, (std::vector<float>{1.0f, 0.5f, 1.0f}));
  EXPECT_EQ(b.out.records,
            (std::vector<std::string>{"0SUM OF SQUARES OF UNNORMALIZED CORR. OR COVAR. MATRICES", "   1   2.50"}));
}

TEST(DataScale, TwelveSubjectsTakeTwoLines) {
  Bench b;
  Problem p(12, 1, 1);
  for (int32_t k = 1; k <= 12; ++k) p.y(k, 1, 1) = static_cast<float>(k);
  // The sum of k * k for k = 1 to 12 is 650. The table holds ten values to a line, each line led
  // by the number of its first subject, hence 1 and 11.
  EXPECT_EQ(p.scale_data(b, 5).FSS, 650.0f);
  EXPECT_EQ(b.out.records,
            (std::vector<std::string>{
                "0SUM OF SQUARES OF UNNORMALIZED CORR. OR COVAR. MATRICES",
                "   1   1.00   4.00   9.00  16.00  25.00  36.00  49.00  64.00  81.00 100.00",
                "  11 121.00 144.00",
            }));
}

TEST(DataScale, NegativeIrdataNormalizesSilently) {
  for (int32_t IRDATA : {-4, -5}) {
    Bench b;
    Problem p(2, 2, 1);
    p.y(1, 1, 1) = 1, p.y(1, 2, 1) = 1, p.y(1, 2, 2) = 1;   // sum of squares 4: scaled by exactly 0.5
    p.y(2, 1, 1) = 2, p.y(2, 2, 1) = -1, p.y(2, 2, 2) = 3;  // sum of squares 15
    const float FSS = p.scale_data(b, IRDATA).FSS;
    EXPECT_TRUE(b.out.records.empty());
    // Each normalized subject contributes 1, so FSS equals NSUB, while AA keeps the sums from
    // before scaling.
    EXPECT_EQ(FSS, 2.0f);
    EXPECT_EQ(p.AA[0], 4.0f);
    EXPECT_EQ(p.AA[1], 15.0f);
    EXPECT_EQ(p.y(1, 1, 1), 0.5f);
    EXPECT_EQ(p.y(1, 2, 1), 0.5f);
    EXPECT_EQ(p.y(1, 2, 2), 0.5f);
    // Dividing by sqrt(15) rounds, so this sum is only near 1; the factor is positive, so the
    // negative entry keeps its sign.
    const float ss = p.y(2, 1, 1) * p.y(2, 1, 1) + 2 * p.y(2, 2, 1) * p.y(2, 2, 1) + p.y(2, 2, 2) * p.y(2, 2, 2);
    EXPECT_NEAR(ss, 1.0f, 1e-6f);
    EXPECT_LT(p.y(2, 2, 1), 0.0f);
  }
}

TEST(DataScale, UnusableSubjectsStopTheRun) {
  struct Case {
    int32_t IRDATA;
    float value;
    const char* message;
  };
  // The square of 3.0e19 is 9e38, above the largest float (about 3.4e38), so the sum overflows
  // whether or not normalization is asked for. Subject 1 is usable in each case, so the message
  // must name subject 2.
  const Case cases[] = {
      {-5, 0.0f, "0MATRIX OF SUBJECT    2 IS ALL ZERO - CANNOT BE NORMALIZED"},
      {5, 3.0e19f, "0SUM OF SQUARES OF SUBJECT    2 EXCEEDS THE RANGE OF REAL NUMBERS"},
      {-4, 3.0e19f, "0SUM OF SQUARES OF SUBJECT    2 EXCEEDS THE RANGE OF REAL NUMBERS"},
  };
  for (const Case& c : cases) {
    Bench b;
    Problem p(2, 2, 1);
    p.y(1, 1, 1) = 1, p.y(1, 2, 1) = 0.5f, p.y(1, 2, 2) = 1;
    p.y(2, 1, 1) = c.value, p.y(2, 2, 1) = c.value, p.y(2, 2, 2) = c.value;
    EXPECT_THROW(p.scale_data(b, c.IRDATA), RunStop);
    // The message stands alone: the run stops before any table heading is printed.
    EXPECT_EQ(b.out.records, std::vector<std::string>{c.message});
  }
  // A zero subject is no obstacle when the data are kept as they are.
  Bench b;
  Problem p(2, 1, 1);
  p.y(1, 1, 1) = 2;
  EXPECT_EQ(p.scale_data(b, 5).FSS, 4.0f);
  EXPECT_EQ(b.out.records.back(), "   1   4.00    .00");
}

}  // namespace
}  // namespace talvoren::fittest
