/*
 * Checks the step that turns a fitted solution into its normalised form, and the report and
 * punched records made from it. The cases lay weights and stimuli out in A, run
 * normalise_and_print over a MemoryRun, and compare A and the records with values worked out by
 * hand. Normalising brings a stimulus column to unit length, multiplies its weights by the squared
 * length taken out, and sorts the dimensions by falling weight sum of squares. A is changed in
 * place, so a test that needs the fitted values later must copy them first. Degenerate columns end
 * in RunStop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "classic/fixture.h"

namespace talvoren {
namespace {

using testing::column;
using testing::kUntouched;
using testing::make_A;
using testing::MemoryRun;
using testing::repeat;
using Records = std::vector<std::string>;

// The records of `all` after the record `head` up to the next heading
// (a record starting with "0"), or to the end.
Records section(const Records& all, const std::string& head) {
  Records rows;
  size_t i = 0;
  while (i < all.size() && all[i] != head) ++i;
  // The scan starts one past the heading; if the heading was not found, i is already beyond the
  // end and the result is empty. An empty record is tested for before its first character is read,
  // and it is kept as a row because the continuation cases expect it.
  for (++i; i < all.size() && (all[i].empty() || all[i][0] != '0'); ++i) rows.push_back(all[i]);
  return rows;
}

// The normalisation of a pass and its report, as the pass driver makes them
// (a problem this small keeps the classic arithmetic).
void normalise_and_print(RunContext& ctx, std::span<float> A, std::span<float> AA, int32_t NMAX, int32_t DIM,
                         int32_t NSUB, int32_t NSTIM, float VAF, int32_t IPUNCH) {
  // A is rewritten here, and solution_of below reads the rewritten values, so the order of these
  // statements matters. AA is work space; the callers here give it NMAX * DIM places.
  const core::Normalised norm = core::normalise(A, AA, NMAX, DIM, NSUB, NSTIM, VAF, false);
  // A stop comes back as a value. stop_run puts its message in the report and throws RunStop, so
  // print_solution is not reached and no part of a solution is written.
  if (norm.stop) stop_run(ctx, *norm.stop);
  print_solution(ctx, solution_of(A, NMAX, NSUB, NSTIM, norm), IPUNCH);
}

// The squared stimulus lengths are 9 and 25, so the weights 0.1, 0.2 become 0.9, 1.8 and 0.08,
// 0.06 become 2.0, 1.5. Their sums of squares are 4.05 and 6.25, which moves the second dimension
// to the front. With VAF 0.9 the proportions are 0.9 * 6.25 / 10.3 = 0.546 and 0.9 * 4.05 / 10.3 =
// 0.354.
TEST(NRMSOL, WorkedExampleReportAndPunch) {
  MemoryRun run;
  const int32_t NMAX = 3;
  std::vector<float> A = make_A(NMAX, {{0.1f, 0.2f}, {0.08f, 0.06f}}, {{1, 2, 2}, {0, 3, 4}});
  std::vector<float> AA(NMAX * 2);
  normalise_and_print(run.ctx, A, AA, NMAX, 2, 2, 3, 0.9f, 0);

  // The subjects' .894 is a cosine, (2.0 * 0.9 + 1.5 * 1.8) / sqrt(6.25 * 4.05). The stimuli's
  // .933 needs no division, as those columns already have length 1: 0.6 * 0.667 + 0.8 * 0.667.
  EXPECT_EQ(run.out.records, (Records{
                                 "0                       NORMALIZED SOLUTION",
                                 "0SUBJECTS WEIGHT MATRIX",
                                 "  1     2.000  1.500",
                                 "  2      .900  1.800",
                                 "0STIMULUS MATRIX",
                                 "  1      .000   .600   .800",
                                 "  2      .333   .667   .667",
                                 "0NORMALIZED SUM OF PRODUCTS (SUBJECTS)",
                                 "  1     1.000",
                                 "  2      .894  1.000",
                                 "0SUM OF PRODUCTS (STIMULI)",
                                 "  1     1.000",
                                 "  2      .933  1.000",
                                 "0APPROXIMATE PROPORTION OF TOTAL VARIANCE ACCOUNTED FOR BY EACH DIMENSION",
                                 "         1      2   ",
                                 "         .546   .354",
                             }));
  // A punched row starts with the dimension and then the block: 21 is dimension 2 of the weights,
  // 12 is dimension 1 of the stimuli.
  EXPECT_EQ(run.pch.records, (Records{
                                 "(2X,5E13.5)     NORMALIZED SOLUTION",
                                 "11   .20000E+01   .15000E+01",
                                 "21   .90000E+00   .18000E+01",
                                 "12   .00000E+00   .60000E+00   .80000E+00",
                                 "22   .33333E+00   .66667E+00   .66667E+00",
                             }));
  // The second fitted dimension now comes first in both blocks.
  EXPECT_EQ(column(A, NMAX, 2, 2, 1, 3), (std::vector<float>{0.0f, 0.6f, 0.8f}));
  // The comparison is exact, so the weights must be the single-precision products with 25, not
  // merely close to 2.0 and 1.5.
  EXPECT_EQ(column(A, NMAX, 2, 1, 1, 2), (std::vector<float>{25.0f * 0.08f, 25.0f * 0.06f}));
  // Row 3 of block 1 lies beyond NSUB; block 3 belongs to the fitting.
  EXPECT_EQ(A[2], kUntouched);
  EXPECT_EQ(A[NMAX + 2], kUntouched);
  // Blocks 1 and 2 take 2 * 2 * NMAX = 12 places, so block 3 runs from A[12] to A[17].
  for (size_t i = 4 * NMAX; i < A.size(); ++i) EXPECT_EQ(A[i], kUntouched) << i;
}

// The column (3, 4) has length 5, so it becomes (0.6, 0.8) and the weights 1 and 2 grow by 25. A
// single dimension carries the whole VAF, hence the proportion .800.
TEST(NRMSOL, OneDimensionScalesStimuliAndCompensatesWeights) {
  MemoryRun run;
  std::vector<float> A = make_A(2, {{1, 2}}, {{3, 4}});
  std::vector<float> AA(2);
  normalise_and_print(run.ctx, A, AA, 2, 1, 2, 2, 0.8f, 0);

  EXPECT_EQ(column(A, 2, 1, 1, 1, 2), (std::vector<float>{25.0f, 50.0f}));
  EXPECT_EQ(column(A, 2, 1, 2, 1, 2), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(run.out.records, (Records{
                                 "0                       NORMALIZED SOLUTION",
                                 "0SUBJECTS WEIGHT MATRIX",
                                 "  1    25.000 50.000",
                                 "0STIMULUS MATRIX",
                                 "  1      .600   .800",
                                 "0NORMALIZED SUM OF PRODUCTS (SUBJECTS)",
                                 "  1     1.000",
                                 "0SUM OF PRODUCTS (STIMULI)",
                                 "  1     1.000",
                                 "0APPROXIMATE PROPORTION OF TOTAL VARIANCE ACCOUNTED FOR BY EACH DIMENSION",
                                 "         1   ",
                                 "         .800",
                             }));
  EXPECT_EQ(run.pch.records, (Records{
                                 "(2X,5E13.5)     NORMALIZED SOLUTION",
                                 "11   .25000E+02   .50000E+02",
                                 "12   .60000E+00   .80000E+00",
                             }));
}

TEST(NRMSOL, ProportionsAndNoPunchWhenIpunchNegative) {
  // Weight sums of squares 3 and 1, already in order; VAF 0.8.
  auto solve = [](int32_t IPUNCH, MemoryRun& run) {
    // The stimulus columns already have length 1, so the weights stay as they are and the
    // proportions are 0.8 * 3/4 = 0.6 and 0.8 * 1/4 = 0.2.
    std::vector<float> A = make_A(3, {{1, 1, 1}, {1, 0, 0}}, {{1, 0}, {0, 1}});
    std::vector<float> AA(6);
    normalise_and_print(run.ctx, A, AA, 3, 2, 3, 2, 0.8f, IPUNCH);
  };
  MemoryRun punched, silent;
  solve(0, punched);
  solve(-1, silent);
  EXPECT_EQ(section(punched.out.records, "0SUBJECTS WEIGHT MATRIX"),
            (Records{"  1     1.000  1.000  1.000", "  2     1.000   .000   .000"}));
  EXPECT_EQ(punched.out.records.back(), "         .600   .200");
  EXPECT_EQ(silent.out.records, punched.out.records);
  // One heading record, then one record for each of the two dimensions in both blocks.
  EXPECT_EQ(punched.pch.records.size(), 5u);
  EXPECT_TRUE(silent.pch.records.empty());
}

// A model value is the sum over the dimensions of weight(i) * x(j) * x(k). Dividing x by its
// length and multiplying the weight by the squared length leaves each term unchanged, and sorting
// the dimensions only reorders the sum.
TEST(NRMSOL, NormalizationKeepsModelValuesAndSigns) {
  const int32_t NSUB = 4, NSTIM = 5, NMAX = 5, r = 3;
  const std::vector<std::vector<float>> w = {
      {0.5f, 0.1f, 0.3f, 0.2f}, {0.9f, 0.8f, 0.7f, 0.6f}, {0.05f, 0.02f, 0.03f, 0.04f}};
  const std::vector<std::vector<float>> x = {
      {1, -2, 0.5f, 1.5f, -1}, {0.2f, 0.4f, -0.1f, 0.3f, 0.5f}, {3, 1, -2, 2, -1}};
  std::vector<float> A = make_A(NMAX, w, x);
  const std::vector<float> fitted = A;
  std::vector<float> AA(NMAX * r);
  MemoryRun run;
  normalise_and_print(run.ctx, A, AA, NMAX, r, NSUB, NSTIM, 0.5f, -1);

  auto model = [&](const std::vector<float>& M, int32_t i, int32_t j, int32_t k) {
    double s = 0.0;
    for (int32_t t = 1; t <= r; ++t)
      s += double(column(M, NMAX, r, 1, t, NSUB)[i]) * column(M, NMAX, r, 2, t, NSTIM)[j] *
           column(M, NMAX, r, 2, t, NSTIM)[k];
    return s;
  };
  // The model is symmetric in j and k, so k up to j covers each pair of stimuli.
  for (int32_t i = 0; i < NSUB; ++i)
    for (int32_t j = 0; j < NSTIM; ++j)
      for (int32_t k = 0; k <= j; ++k) {
        const double before = model(fitted, i, j, k);
        EXPECT_NEAR(model(A, i, j, k), before, 1e-5 * (1.0 + std::fabs(before))) << i << j << k;
      }

  // Compensated weight sums of squares 28.2, 0.70, 1.95: order 1, 3, 2.
  const int32_t order[r] = {1, 3, 2};
  // Infinity lets the first dimension pass; after it the strict comparison below demands falling
  // sums of squares.
  double previous = INFINITY;
  for (int32_t t = 1; t <= r; ++t) {
    const std::vector<float>& orig = x[order[t - 1] - 1];
    double norm = 0.0;
    for (float v : orig) norm += double(v) * v;
    norm = std::sqrt(norm);
    const std::vector<float> now = column(A, NMAX, r, 2, t, NSTIM);
    // This is the check on signs: a column that came back negated would leave the model values
    // unchanged, since the sign cancels in x(j) * x(k), but it would fail here.
    for (int32_t j = 0; j < NSTIM; ++j) EXPECT_NEAR(now[j], orig[j] / norm, 1e-6) << t << j;
    double wsq = 0.0;
    for (float v : column(A, NMAX, r, 1, t, NSUB)) wsq += double(v) * v;
    EXPECT_LT(wsq, previous);
    previous = wsq;
  }
}

struct RowCase {
  int32_t NSUB;
  Records weight_rows;
  Records punched_weights;
};

class NRMSOLRows : public ::testing::TestWithParam<RowCase> {};

// A report record holds ten values and a punched one five; further values go on in records that
// start with blanks. A first record that is exactly full is followed by an empty one: ten values
// in the report, five in the punch. Later full records are not, so ten punched values make two
// records and no third.
TEST_P(NRMSOLRows, ContinuationAndEmptyRecords) {
  const RowCase& c = GetParam();
  MemoryRun run;
  // The stimulus column (1, 0) has length 1, so the weights are printed as the 0.5 they were
  // given.
  std::vector<float> A = make_A(c.NSUB, {std::vector<float>(c.NSUB, 0.5f)}, {{1, 0}});
  std::vector<float> AA(c.NSUB);
  normalise_and_print(run.ctx, A, AA, c.NSUB, 1, c.NSUB, 2, 0.7f, 0);

  EXPECT_EQ(section(run.out.records, "0SUBJECTS WEIGHT MATRIX"), c.weight_rows);
  EXPECT_EQ(section(run.out.records, "0STIMULUS MATRIX"), (Records{"  1     1.000   .000"}));
  Records punch = {"(2X,5E13.5)     NORMALIZED SOLUTION"};
  punch.insert(punch.end(), c.punched_weights.begin(), c.punched_weights.end());
  punch.push_back("12   .10000E+01   .00000E+00");
  EXPECT_EQ(run.pch.records, punch);
}

// One printed value takes 7 characters in the report and 13 in the punch.
const std::string kHalf = "   .500";
const std::string kHalfE = "   .50000E+00";

INSTANTIATE_TEST_SUITE_P(
    WeightRows, NRMSOLRows,
    ::testing::Values(
        RowCase{15,
                {"  1   " + repeat(kHalf, 10), "      " + repeat(kHalf, 5)},
                {"11" + repeat(kHalfE, 5), "  " + repeat(kHalfE, 5), "  " + repeat(kHalfE, 5)}},
        RowCase{10, {"  1   " + repeat(kHalf, 10), ""}, {"11" + repeat(kHalfE, 5), "  " + repeat(kHalfE, 5)}},
        RowCase{5, {"  1   " + repeat(kHalf, 5)}, {"11" + repeat(kHalfE, 5), ""}}),
    [](const ::testing::TestParamInfo<RowCase>& p) { return "NSUB" + std::to_string(p.param.NSUB); });

TEST(NRMSOL, TenDimensions) {
  // Identity stimuli; weight t on subject t only, so the order is reversed.
  const int32_t n = 10;
  std::vector<std::vector<float>> w(n, std::vector<float>(n, 0.0f)), x = w;
  // The weight sums of squares are 1, 4, ... 100, so fitted dimension 10 is reported first and
  // fitted dimension 1 last.
  for (int32_t t = 0; t < n; ++t) {
    w[t][t] = float(t + 1);
    x[t][t] = 1.0f;
  }
  std::vector<float> A = make_A(n, w, x);
  std::vector<float> AA(n * n);
  MemoryRun run;
  normalise_and_print(run.ctx, A, AA, n, n, n, n, 1.0f, 0);

  const std::string zeroE = "   .00000E+00", oneE = "   .10000E+01";
  const Records& pch = run.pch.records;
  // The heading, then 2 blocks of 10 dimensions with 2 records each: 41 records.
  ASSERT_EQ(pch.size(), 1u + 2 * n * 2);
  EXPECT_EQ(pch[1], "11" + repeat(zeroE, 5));
  EXPECT_EQ(pch[2], "  " + repeat(zeroE, 4) + "   .10000E+02");
  // Dimension 10 of the weights starts at record 1 + 9 * 2 = 19. Its number has one character of
  // room, so 10 appears as a star.
  EXPECT_EQ(pch[19], "*1" + oneE + repeat(zeroE, 4));
  EXPECT_EQ(pch[20], "  " + repeat(zeroE, 5));
  EXPECT_EQ(pch[21], "12" + repeat(zeroE, 5));
  EXPECT_EQ(pch[39], "*2" + oneE + repeat(zeroE, 4));

  const std::string zero = "   .000", one = "  1.000";
  for (const char* head : {"0NORMALIZED SUM OF PRODUCTS (SUBJECTS)", "0SUM OF PRODUCTS (STIMULI)"}) {
    const Records rows = section(run.out.records, head);
    // Ten rows and one empty record, which follows row 10 because that row fills its ten places.
    ASSERT_EQ(rows.size(), 11u) << head;
    EXPECT_EQ(rows[0], "  1   " + one);
    EXPECT_EQ(rows[9], " 10   " + repeat(zero, 9) + one);
    EXPECT_EQ(rows[10], "");
  }
  const Records tail(run.out.records.end() - 2, run.out.records.end());
  // The proportion of dimension t is (11 - t)^2 / 385: 100/385 = .260 for the first and 1/385 =
  // .003 for the last.
  EXPECT_EQ(tail, (Records{"         1      2      3      4      5      6      7      8      9     10   ",
                           "         .260   .210   .166   .127   .094   .065   .042   .023   .010   .003"}));
}

struct StopCase {
  const char* name;
  std::vector<std::vector<float>> w, x;
  std::string message;
};

class NRMSOLStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(NRMSOLStops, OneMessageAndNothingElse) {
  const StopCase& c = GetParam();
  MemoryRun run;
  std::vector<float> A = make_A(2, c.w, c.x);
  std::vector<float> AA(4);
  EXPECT_THROW(normalise_and_print(run.ctx, A, AA, 2, 2, 2, 2, 0.9f, 0), RunStop);
  // The report must hold the message alone, without even the heading of the solution.
  EXPECT_EQ(run.out.records, Records{c.message});
  EXPECT_TRUE(run.pch.records.empty());
}

const std::string kRange = "0NORMALIZED SOLUTION EXCEEDS THE RANGE OF REAL NUMBERS";

// The dimension named is the fitted one: the zero weight column is reported as dimension 1,
// although sorting would put it last. When all the weights are zero, one message stands for both
// dimensions. The range cases rest on squares in single precision: 1e20 and 3e19 square to more
// than the largest float, about 3.4e38, and 1e-20 squares to 1e-40, below the smallest normal one.
INSTANTIATE_TEST_SUITE_P(
    Degenerate, NRMSOLStops,
    ::testing::Values(
        StopCase{"ZeroStimulusColumn", {{1, 1}, {1, 1}}, {{1, 0}, {0, 0}},
                 "0SUM OF SQUARES OF STIMULUS DIMENSION  2 IS ZERO"},
        StopCase{"ZeroWeightColumn", {{0, 0}, {1, 2}}, {{1, 0}, {0, 1}},
                 "0SUM OF SQUARES OF SUBJECT WEIGHTS OF DIMENSION  1 IS ZERO"},
        StopCase{"AllWeightsZero", {{0, 0}, {0, 0}}, {{1, 0}, {0, 1}},
                 "0SUM OF SQUARES OF ALL SUBJECT WEIGHTS IS ZERO"},
        StopCase{"StimulusOverflow", {{1, 1}, {1, 1}}, {{1e20f, 0}, {0, 1}}, kRange},
        StopCase{"WeightOverflow", {{3e19f, 0}, {1, 1}}, {{1, 0}, {0, 1}}, kRange},
        StopCase{"WeightUnderflow", {{1e-20f, 0}, {0, 1e-20f}}, {{1, 0}, {0, 1}}, kRange}),
    [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace talvoren
