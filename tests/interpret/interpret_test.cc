// The interpretation of a solution on planted cases: properties that are
// linear in the coordinates, an outlier stimulus, private spaces, the
// permutation test on structure and on noise, a target and its
// reflections.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <random>

#include "core/core.h"
#include "interpret/interpret.h"
#include "pool/pool.h"

namespace talvoren::interpret {
namespace {

// Standard normal entries that depend on the seed alone, so a test can build the same matrix
// again. The standard fixes the output of mt19937 but not of normal_distribution, so the draws can
// differ between standard libraries, and assertions on them need tolerances rather than exact
// numbers.
result::Matrix random_matrix(int32_t rows, int32_t cols, uint32_t seed) {
  std::mt19937 g(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  result::Matrix m(rows, cols);
  for (float& v : m.values) v = static_cast<float>(n(g));
  return m;
}

// The values go stimulus by stimulus: with c names, column p of stimulus i (both from 0) stands at
// values[i * c + p]. A NaN marks a missing value.
StimulusTable table(std::vector<std::string> names, int32_t rows, std::vector<double> values) {
  StimulusTable t;
  t.names = std::move(names);
  t.rows = rows;
  t.values = std::move(values);
  return t;
}

// Distances of the weighted model of stimuli x (NSTIM x DIM) with the
// weights w (NSUB x DIM) of squared distances, plus noise of size `noise`.
stress::Data model_data(const result::Matrix& x, const result::Matrix& w, double noise, uint32_t seed) {
  // The mask `present` is left alone here; a test that wants missing cells assigns it afterwards.
  stress::Data d;
  d.subjects = w.rows;
  d.stimuli = x.rows;
  std::mt19937 g(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  // The loop order fixes the layout that the tests index as k * P + pair_index(i, j): subject by
  // subject, and within a subject the pairs (2,1), (3,1), (3,2), (4,1) and so on.
  for (int32_t k = 0; k < w.rows; ++k)
    for (int32_t i = 1; i < x.rows; ++i)
      for (int32_t j = 0; j < i; ++j) {
        double sq = 0.0;
        for (int32_t t = 0; t < x.cols; ++t) sq += w.at(k, t) * std::pow(x.at(i, t) - x.at(j, t), 2.0);
        // The floor of 0.01 keeps noise from giving a zero or negative dissimilarity, but it also
        // lifts true distances below it, even with noise 0. If negative weights made `sq`
        // negative, the root would be NaN and std::max would return 0.01 without a sign of
        // trouble, so callers pass weights of 0 or more.
        d.dissimilarities.push_back(static_cast<float>(std::max(0.01, std::sqrt(sq) + noise * n(g))));
      }
  return d;
}

result::Solution solution_of(const result::Matrix& x, const result::Matrix& w) {
  result::Solution s;
  s.stimuli = x;
  s.weights = w;
  return s;
}

// The lower end of 0.3 keeps every dimension in use by every subject and every root of a weight
// real.
result::Matrix positive_weights(int32_t subjects, int32_t dims, uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0.3, 1.5);
  result::Matrix w(subjects, dims);
  for (float& v : w.values) v = static_cast<float>(u(g));
  return w;
}

TEST(PropertyFitting, RecoversAPlantedLinearPropertyAndMissesARandomOne) {
  const result::Matrix x = random_matrix(30, 2, 7);
  std::vector<double> values;
  std::mt19937 g(3);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int32_t i = 0; i < 30; ++i) {
    // The weights (2, -1) have length sqrt(5), which is why the unit direction expected below is
    // (2, -1) / sqrt(5). The two pushes per stimulus put the planted property at the even
    // positions, so values[2 * 4] is that of the fifth stimulus.
    values.push_back(2.0 * x.at(i, 0) - 1.0 * x.at(i, 1) + 0.5);  // planted
    values.push_back(n(g));                                        // unrelated
  }
  // A missing value of the planted property.
  values[2 * 4] = std::numeric_limits<double>::quiet_NaN();
  const StimulusTable t = table({"planted", "noise"}, 30, values);
  const std::vector<result::PropertyFit> f = fit_properties(x, t, 999, 11, 1);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].name, "planted");
  // A missing value drops the stimulus for that property only: the other one still uses all 30.
  EXPECT_EQ(f[0].stimuli, 29);
  EXPECT_EQ(f[1].stimuli, 30);
  ASSERT_TRUE(f[0].correlation);
  EXPECT_NEAR(*f[0].correlation, 1.0, 1e-9);
  EXPECT_NEAR(f[0].weights[0], 2.0, 1e-5);
  EXPECT_NEAR(f[0].weights[1], -1.0, 1e-5);
  EXPECT_NEAR(*f[0].intercept, 0.5, 1e-5);
  EXPECT_NEAR(f[0].direction[0], 2.0 / std::sqrt(5.0), 1e-6);
  EXPECT_NEAR(f[0].direction[1], -1.0 / std::sqrt(5.0), 1e-6);
  // The smallest p-value that 999 permutations allow: none reaches the observed fit, and the
  // observed arrangement counts as one more, (0 + 1) / (999 + 1).
  EXPECT_DOUBLE_EQ(*f[0].p_value, 1.0 / 1000.0);
  EXPECT_EQ(f[0].permutations, 999);
  ASSERT_TRUE(f[1].correlation);
  EXPECT_LT(*f[1].correlation, 0.9);
  EXPECT_NEAR(std::hypot(f[1].direction[0], f[1].direction[1]), 1.0, 1e-12);
}

TEST(PropertyFitting, RandomPropertiesAreRarelySignificant) {
  int32_t large = 0;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const result::Matrix x = random_matrix(25, 3, 100 + seed);
    std::mt19937 g(seed);
    std::normal_distribution<double> n(0.0, 1.0);
    std::vector<double> v(25);
    for (double& a : v) a = n(g);
    const auto f = fit_properties(x, table({"random"}, 25, v), 199, seed, 1);
    ASSERT_TRUE(f[0].p_value);
    // Counts the seeds that are not significant. At the 5% level about one of the 20 unrelated
    // properties is expected to fall at or below 0.05; the bound of 16 lets four do so.
    large += *f[0].p_value > 0.05;
  }
  EXPECT_GE(large, 16);
}

TEST(PropertyFitting, TooFewValuesOrNoVarianceLeaveThePropertyUnfitted) {
  const result::Matrix x = random_matrix(6, 3, 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 3 present values for DIM 3 (needs 5); a constant property.
  const StimulusTable t = table({"few", "flat"}, 6, {1, 2, nan, 2, 3, 2, nan, 2, 5, 2, nan, 2});
  // Read by rows of two, the table gives "few" the values 1, 3, 5 with three gaps, and "flat" the
  // value 2 six times.
  const auto f = fit_properties(x, t, 10, 1, 1);
  for (const result::PropertyFit& p : f) {
    EXPECT_FALSE(p.correlation) << p.name;
    EXPECT_TRUE(p.direction.empty());
    EXPECT_FALSE(p.p_value);
  }
  // The count of present values is reported even though no fit was made.
  EXPECT_EQ(f[0].stimuli, 3);
}

TEST(PropertyFitting, SameOnEveryThreadCount) {
  const result::Matrix x = random_matrix(40, 3, 5);
  std::vector<double> v(40 * 5);
  std::mt19937 g(9);
  std::normal_distribution<double> n(0.0, 1.0);
  for (double& a : v) a = n(g);
  const StimulusTable t = table({"a", "b", "c", "d", "e"}, 40, v);
  const auto one = fit_properties(x, t, 300, 4, 2);
  for (int32_t threads : {2, 3, 8}) {
    WorkerPool pool(threads);
    // Exact equality, with no tolerance: the permutations and the order of summation may depend on
    // the seed but not on how the work is shared among threads.
    EXPECT_EQ(fit_properties(x, t, 300, 4, 2, &pool), one) << threads;
  }
  // Another seed, other permutations.
  EXPECT_NE(fit_properties(x, t, 300, 5, 2), one);
}

TEST(StressPerPoint, SumsTo100AndSinglesOutAPlantedOutlier) {
  const result::Matrix x = random_matrix(12, 2, 21);
  const result::Matrix w = positive_weights(5, 2, 4);
  stress::Data d = model_data(x, w, 0.01, 8);
  // Stimulus 7's dissimilarities are far from its distances in every subject.
  const size_t P = stress::pair_count(12);
  // Scales the 11 pairs of index 6 in each subject; j = 6 is skipped because a stimulus has no
  // pair with itself. As j runs on both sides of 6, this relies on pair_index taking its arguments
  // in either order.
  for (int32_t k = 0; k < 5; ++k)
    for (int32_t j = 0; j < 12; ++j)
      if (j != 6) d.dissimilarities[k * P + stress::pair_index(6, j)] *= 2.5f;
  const std::vector<double> s = stress_per_point(d, solution_of(x, w));
  ASSERT_EQ(s.size(), 12u);
  EXPECT_NEAR(std::accumulate(s.begin(), s.end(), 0.0), 100.0, 1e-9);
  const auto top = std::max_element(s.begin(), s.end()) - s.begin();
  EXPECT_EQ(top, 6);
  EXPECT_GT(s[6], 20.0);  // the mean share is 8.3

  // The stress fit's version from its distances and disparities, a missing
  // cell left out.
  result::StressSolution f;
  f.stimuli = x;
  f.distances = result::Matrix(1, static_cast<int32_t>(P));
  f.disparities = result::Matrix(1, static_cast<int32_t>(P));
  // Equal distances and disparities leave no misfit anywhere, so the one pair changed next carries
  // all of the stress.
  for (int32_t p = 0; p < static_cast<int32_t>(P); ++p) f.distances.at(0, p) = f.disparities.at(0, p) = 1.0f;
  f.disparities.at(0, static_cast<int32_t>(stress::pair_index(3, 1))) = 2.0f;  // the one misfit: stimuli 4 and 2
  f.disparities.at(0, static_cast<int32_t>(stress::pair_index(5, 0))) = std::nanf("");
  const std::vector<double> g = stress_per_point(f);
  ASSERT_EQ(g.size(), 12u);
  // The misfit of a pair is shared equally by its two stimuli, hence 50 each. Stimulus 1 has the
  // NaN cell and must still come out at exactly 0; had that cell entered a sum, the shares would
  // be NaN.
  EXPECT_DOUBLE_EQ(g[3], 50.0);
  EXPECT_DOUBLE_EQ(g[1], 50.0);
  EXPECT_DOUBLE_EQ(g[0], 0.0);
}

TEST(PrivateSpaces, AreTheCoordinatesTimesTheRootWeightsAndGiveTheModelDistances) {
  const result::Matrix x = random_matrix(7, 3, 13);
  result::Matrix w = positive_weights(4, 3, 13);
  w.at(2, 1) = -0.25f;  // a negative weight counts as 0
  const result::PrivateSpaces p = private_spaces(solution_of(x, w));
  ASSERT_EQ(p.values.size(), 4u * 7u * 3u);
  for (int32_t k = 0; k < 4; ++k)
    for (int32_t i = 0; i < 7; ++i)
      for (int32_t t = 0; t < 3; ++t) {
        const double root = w.at(k, t) > 0 ? std::sqrt(static_cast<double>(w.at(k, t))) : 0.0;
        EXPECT_DOUBLE_EQ(p.at(k, i, t), x.at(i, t) * root);
      }
  // The private distances are the subject's model distances.
  result::Matrix clipped = w;
  // model_data would subtract the term of the negative weight, whereas the private space drops it,
  // so the weight has to be zeroed before the two can be compared.
  clipped.at(2, 1) = 0.0f;
  const stress::Data d = model_data(x, clipped, 0.0, 1);
  const size_t P = stress::pair_count(7);
  for (int32_t k = 0; k < 4; ++k)
    for (int32_t i = 1; i < 7; ++i)
      for (int32_t j = 0; j < i; ++j) {
        double sq = 0.0;
        for (int32_t t = 0; t < 3; ++t) sq += std::pow(p.at(k, i, t) - p.at(k, j, t), 2.0);
        // The tolerance covers the rounding of the stored dissimilarities to float. The comparison
        // also needs every distance to be at least the 0.01 floor of model_data.
        EXPECT_NEAR(std::sqrt(sq), d.dissimilarities[k * P + stress::pair_index(i, j)], 1e-5);
      }
}

// One run of the parameterized tests. `name` becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct TestCase {
  const char* name;
  bool stress;
};

class PermutationTest : public ::testing::TestWithParam<TestCase> {};

TEST_P(PermutationTest, RejectsOnPlantedStructureAndNotOnNoise) {
  FitTest how;
  how.dims = 2;
  how.stress = GetParam().stress;
  // The limits on iterations matter for the running time, since the statistic is fitted again for
  // each permuted data set.
  how.ITMAX = 30;
  how.stress_options.max_iterations = 200;
  how.stress_options.criterion = 1e-6f;
  const result::Matrix x = random_matrix(10, 2, 31);
  const stress::Data planted = model_data(x, positive_weights(6, 2, 31), 0.05, 2);
  const result::PermutationTest t = permutation_test(planted, how, 49, 1, 1);
  EXPECT_EQ(t.statistic, how.stress ? "stress" : "vaf");
  EXPECT_EQ(t.permutations, 49);
  EXPECT_EQ(t.fitted, 49);
  ASSERT_TRUE(t.p_value);
  // With 49 permutations, 1/50 is the lowest p-value possible: no permuted data set fits as well
  // as the planted one.
  EXPECT_DOUBLE_EQ(*t.p_value, 1.0 / 50.0);
  ASSERT_EQ(t.quantiles.size(), 5u);
  for (size_t q = 1; q < t.quantiles.size(); ++q) EXPECT_LE(t.quantiles[q - 1].value, t.quantiles[q].value);
  // The two statistics point in opposite directions. A good fit has low stress, below the lowest
  // quantile of the permuted fits, but a high VAF, above the highest.
  if (how.stress)
    EXPECT_LT(*t.observed, t.quantiles[0].value);
  else
    EXPECT_GT(*t.observed, t.quantiles[4].value);

  int32_t accepted = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    stress::Data noise = planted;
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(0.5, 1.5);
    for (float& v : noise.dissimilarities) v = static_cast<float>(u(g));
    const result::PermutationTest n = permutation_test(noise, how, 39, seed, 1);
    ASSERT_TRUE(n.p_value);
    // With 39 permutations the p-value moves in steps of 1/40. One permuted fit as good as the
    // observed gives 2/40 = 0.05, which is not above the limit, so at least two are needed (3/40 =
    // 0.075) for the noise to count as accepted.
    accepted += *n.p_value > 0.05;
  }
  EXPECT_GE(accepted, 4);
}

TEST_P(PermutationTest, SameOnEveryThreadCountAndKeepsMissingCells) {
  FitTest how;
  how.dims = 2;
  how.stress = GetParam().stress;
  how.ITMAX = 20;
  how.stress_options.max_iterations = 100;
  stress::Data d = model_data(random_matrix(8, 2, 3), positive_weights(4, 2, 3), 0.2, 5);
  d.present.assign(d.dissimilarities.size(), 1);
  // Eight stimuli make 28 pairs a subject, so cell 3 is pair (4,1) of the first subject and cell
  // 40 = 28 + 12 is pair (6,3) of the second.
  d.present[3] = d.present[40] = 0;
  const result::PermutationTest one = permutation_test(d, how, 24, 9, 2);
  EXPECT_EQ(one.fitted, 24);
  for (int32_t threads : {2, 5}) {
    WorkerPool pool(threads);
    EXPECT_EQ(permutation_test(d, how, 24, 9, 2, &pool), one) << threads;
  }
}

INSTANTIATE_TEST_SUITE_P(Statistics, PermutationTest,
                         ::testing::Values(TestCase{"vaf", false}, TestCase{"stress", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The VAF statistic of a data set past the classic work array: every
// subject repeated four times (nothing changes in exact arithmetic) gives
// the same observed VAF to 1e-5, and it lies in [0, 1] (the
// single-precision chains moved it by 2.7e-5 at this size).
TEST(PermutationTest, VafPastTheClassicArrayStaysWithRepeatedSubjects) {
  FitTest how;
  how.dims = 3;
  how.konst = 1;
  how.ITMAX = 30;
  const stress::Data one = model_data(random_matrix(150, 3, 5), positive_weights(40, 3, 5), 0.05, 6);
  // Guards the premise: if this size came within the classic arithmetic, the comparison below
  // would no longer test the other path.
  ASSERT_FALSE(core::classic_arithmetic(one.subjects, one.stimuli, how.dims));
  stress::Data four = one;
  four.subjects = 4 * one.subjects;
  four.dissimilarities.clear();
  const size_t P = stress::pair_count(one.stimuli);
  // Each subject's block of P pairs is copied four times in a row, giving 160 subjects. The copied
  // `present` stays empty; a mask would have to be repeated in the same way.
  for (int32_t k = 0; k < one.subjects; ++k)
    for (int32_t c = 0; c < 4; ++c)
      four.dissimilarities.insert(four.dissimilarities.end(), one.dissimilarities.begin() + k * P,
                                  one.dissimilarities.begin() + (k + 1) * P);
  // One permutation is enough, as only the observed statistic is compared.
  const result::PermutationTest a = permutation_test(one, how, 1, 3, 1);
  const result::PermutationTest b = permutation_test(four, how, 1, 3, 1);
  ASSERT_TRUE(a.observed);
  ASSERT_TRUE(b.observed);
  EXPECT_NEAR(*a.observed, *b.observed, 1e-5);
  EXPECT_GT(*a.observed, 0.9);
  EXPECT_LE(*b.observed, 1.0);
}

TEST(Target, TheSolutionItselfHasCongruenceOneWhateverItsOrderAndSigns) {
  const result::Matrix x = random_matrix(15, 3, 41);
  std::vector<double> same, moved;
  for (int32_t i = 0; i < 15; ++i) {
    for (int32_t t = 0; t < 3; ++t) same.push_back(x.at(i, t) + 4.0);  // a shift does not count
    // Target dimension 1 is fitted dimension 3 reflected, 2 is 1 scaled, 3 is 2.
    moved.push_back(-x.at(i, 2));
    moved.push_back(3.0 * x.at(i, 0));
    moved.push_back(x.at(i, 1));
  }
  const result::TargetFit a = target_fit(x, table({"a", "b", "c"}, 15, same));
  const result::TargetFit b = target_fit(x, table({"a", "b", "c"}, 15, moved));
  EXPECT_EQ(a.stimuli, 15);
  EXPECT_NEAR(*a.overall, 1.0, 1e-12);
  EXPECT_NEAR(*b.overall, 1.0, 1e-12);
  for (int32_t t = 0; t < 3; ++t) {
    EXPECT_EQ(*a.dimension[t], t + 1);
    EXPECT_EQ(a.sign[t], 1);
    EXPECT_NEAR(*b.congruence[t], *a.congruence[t], 1e-12);
  }
  // `dimension` is indexed by the fitted dimension and holds the number of its target dimension,
  // from 1. Fitted dimension 1 went into target column 2, 2 into 3, and 3, reflected, into 1,
  // which gives the sign -1.
  EXPECT_EQ(*b.dimension[0], 2);
  EXPECT_EQ(*b.dimension[1], 3);
  EXPECT_EQ(*b.dimension[2], 1);
  EXPECT_EQ(b.sign[2], -1);
}

TEST(Target, InvariantToReflectingAndReorderingANoisyTarget) {
  const result::Matrix x = random_matrix(20, 2, 43);
  const result::Matrix e = random_matrix(20, 3, 44);
  std::vector<double> t1, t2;
  for (int32_t i = 0; i < 20; ++i) {
    // Targets a and b follow the two fitted dimensions with noise added; c is unrelated to both
    // and should be left without a partner wherever it stands.
    const double a = x.at(i, 0) + 0.5 * e.at(i, 0), b = x.at(i, 1) + 0.5 * e.at(i, 1), c = e.at(i, 2);
    t1.insert(t1.end(), {a, b, c});
    t2.insert(t2.end(), {c, -b, a});
  }
  const result::TargetFit f1 = target_fit(x, table({"a", "b", "c"}, 20, t1));
  const result::TargetFit f2 = target_fit(x, table({"c", "b", "a"}, 20, t2));
  EXPECT_NEAR(*f1.overall, *f2.overall, 1e-12);
  // Makes sure the noise really lowers the congruence, so that the equalities are not just
  // comparisons of perfect fits.
  EXPECT_LT(*f1.overall, 1.0);
  for (int32_t t = 0; t < 2; ++t) EXPECT_NEAR(*f1.congruence[t], *f2.congruence[t], 1e-12);
  EXPECT_EQ(*f2.dimension[0], 3);
  EXPECT_EQ(*f2.dimension[1], 2);
  EXPECT_EQ(f2.sign[1], -1);
}

TEST(Target, FewerTargetDimensionsAndIncompleteRows) {
  const result::Matrix x = random_matrix(10, 3, 47);
  std::vector<double> v;
  for (int32_t i = 0; i < 10; ++i) v.push_back(x.at(i, 1));
  v[0] = std::numeric_limits<double>::quiet_NaN();
  const result::TargetFit f = target_fit(x, table({"only"}, 10, v));
  EXPECT_EQ(f.stimuli, 9);
  // The only target column is the second fitted dimension, so the first and third stay unmatched
  // and hold no value. The overall congruence near 1 below shows that they do not pull it down.
  EXPECT_FALSE(f.dimension[0]);
  EXPECT_EQ(*f.dimension[1], 1);
  EXPECT_FALSE(f.congruence[2]);
  EXPECT_NEAR(*f.overall, 1.0, 1e-6);
}

}  // namespace
}  // namespace talvoren::interpret
