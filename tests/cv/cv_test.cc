#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cv/cv.h"
#include "test_rng.h"

namespace talvoren::cv {
namespace {

using Rng = TestRng;

// Dissimilarities of a planted r-dimensional weighted Euclidean model,
// times (1 + noise x uniform(-1, 1)); `start` is the planted solution.
struct Planted {
  stress::Data data;
  stress::Start start;
};

Planted plant(int32_t n, int32_t m, int32_t r, double noise, uint64_t seed) {
  Rng g{seed};
  Planted p;
  p.start.dims = r;
  for (int32_t q = 0; q < n * r; ++q) p.start.stimuli.push_back(static_cast<float>(g.uniform() - 0.5));
  for (int32_t q = 0; q < m * r; ++q) p.start.weights.push_back(static_cast<float>(0.2 + g.uniform()));
  p.data.subjects = m;
  p.data.stimuli = n;
  for (int32_t k = 0; k < m; ++k)
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = 0; j < i; ++j) {
        double s = 0.0;
        for (int32_t a = 0; a < r; ++a) {
          const double d = p.start.stimuli[static_cast<size_t>(i * r + a)] - p.start.stimuli[static_cast<size_t>(j * r + a)];
          s += p.start.weights[static_cast<size_t>(k * r + a)] * d * d;
        }
        p.data.dissimilarities.push_back(static_cast<float>(std::sqrt(s) * (1.0 + noise * (2.0 * g.uniform() - 1.0))));
      }
  return p;
}

TEST(Folds, EveryPresentCellInOneFoldAndEverySubjectSpreadEvenly) {
  Planted p = plant(9, 4, 2, 0.0, 3);
  const size_t P = stress::pair_count(9);
  p.data.present.assign(p.data.dissimilarities.size(), 1);
  for (size_t q = 0; q < p.data.present.size(); q += 7) p.data.present[q] = 0;  // some missing cells
  const int32_t K = 5;
  const std::vector<int32_t> folds = make_folds(p.data, K, 42, 1, {});
  ASSERT_EQ(folds.size(), p.data.dissimilarities.size());
  for (int32_t k = 0; k < 4; ++k) {
    std::vector<int32_t> count(K, 0);
    for (size_t q = 0; q < P; ++q) {
      const int32_t f = folds[k * P + q];
      if (!p.data.present[k * P + q]) {
        EXPECT_EQ(f, -1);
        continue;
      }
      ASSERT_GE(f, 0);
      ASSERT_LT(f, K);
      ++count[static_cast<size_t>(f)];
    }
    const auto [lo, hi] = std::minmax_element(count.begin(), count.end());
    EXPECT_LE(*hi - *lo, 1) << "subject " << k + 1;
  }
  // The seed and the problem decide the folds.
  EXPECT_EQ(make_folds(p.data, K, 42, 1, {}), folds);
  EXPECT_NE(make_folds(p.data, K, 43, 1, {}), folds);
  EXPECT_NE(make_folds(p.data, K, 42, 2, {}), folds);
}

TEST(Folds, FoldsTheDataCannotTakeAreRefused) {
  Planted p = plant(4, 2, 1, 0.0, 5);  // 6 pairs per subject
  p.data.present.assign(p.data.dissimilarities.size(), 1);
  p.data.present[0] = 0;  // subject 1 keeps 5 pairs
  struct Case {
    int32_t K;
    const char* says;
  } cases[] = {{1, "at least 2"}, {0, "at least 2"}, {6, "6 folds are more than the 5 present pairs of subject 1"}};
  for (const Case& c : cases) {
    try {
      make_folds(p.data, c.K, 1, 1, {});
      ADD_FAILURE() << c.K << " folds were taken";
    } catch (const FoldsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(make_folds(p.data, 2, 1, 1, {}));
}

// Exact distances are predicted exactly by every transformation, whatever
// scale or shift the dissimilarities were given.
TEST(CrossValidate, ExactDataArePredictedExactly) {
  const Planted p = plant(10, 3, 2, 0.0, 11);
  struct Case {
    stress::Transform transform;
    float scale, shift;
  } cases[] = {{stress::Transform::Ratio, 3.0f, 0.0f},
               {stress::Transform::Interval, 2.0f, 0.5f},
               {stress::Transform::Ordinal, 1.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.transform));
    stress::Data data = p.data;
    for (float& v : data.dissimilarities) v = c.shift + c.scale * v;
    stress::Options o;
    o.transform = c.transform;
    const std::vector<int32_t> folds = make_folds(data, 4, 7, 1, o);
    const DimensionResult d = cross_validate(data, folds, 4, p.start, o, 1);
    ASSERT_EQ(d.fold_errors.size(), 4u);
    // Ordinal predictions interpolate between neighbouring dissimilarities,
    // and the ordinal fit need not find the linear transformation. (The
    // error is in standard deviations of the data.)
    const float bound = c.transform == stress::Transform::Ordinal ? 0.12f : 1e-3f;
    for (float e : d.fold_errors) EXPECT_LT(e, bound);
  }
}

TEST(CrossValidate, TheSameBitsForEveryThreadCount) {
  const Planted p = plant(12, 6, 3, 0.1, 21);
  const std::vector<int32_t> folds = make_folds(p.data, 6, 9, 1, {});
  const DimensionResult one = cross_validate(p.data, folds, 6, p.start, {}, 1);
  for (int32_t threads : {2, 3, 8}) {
    const DimensionResult many = cross_validate(p.data, folds, 6, p.start, {}, threads);
    EXPECT_EQ(many.fold_errors, one.fold_errors) << threads << " threads";
    EXPECT_EQ(many.mean, one.mean);
    EXPECT_EQ(many.standard_error, one.standard_error);
  }
  EXPECT_GT(one.mean, 0.0f);
}

TEST(OneStandardError, TheFewestDimensionsWithinOneErrorOfTheBest) {
  struct Case {
    std::vector<DimensionResult> dims;
    std::optional<int32_t> chosen;
    bool structure;
  } cases[] = {
      // 2 within the best's error
      {{{3, {}, 0.10f, 0.01f, {}, 0.5f}, {2, {}, 0.105f, 0.01f, {}, 0.5f}, {1, {}, 0.30f, 0.02f, {}, 0.5f}}, 2, true},
      // 2 beyond it
      {{{3, {}, 0.10f, 0.01f, {}, 0.5f}, {2, {}, 0.12f, 0.01f, {}, 0.5f}, {1, {}, 0.30f, 0.02f, {}, 0.5f}}, 3, true},
      // the best is the fewest
      {{{2, {}, 0.20f, 0.05f, {}, 0.5f}, {1, {}, 0.18f, 0.01f, {}, 0.5f}}, 1, true},
      // no DIM beats equal distances by its error: the fewest, no structure
      {{{3, {}, 0.49f, 0.02f, {}, 0.5f}, {2, {}, 0.55f, 0.02f, {}, 0.5f}, {1, {}, 0.70f, 0.02f, {}, 0.5f}}, 1, false},
      // the best is not clear of equal distances, but a DIM of a smaller
      // error is: structure, and that DIM
      {{{3, {}, 0.49f, 0.02f, {}, 0.5f}, {2, {}, 0.495f, 0.001f, {}, 0.5f}, {1, {}, 0.70f, 0.02f, {}, 0.5f}}, 2, true},
      // within the best's error but not clear of equal distances: passed over
      {{{3, {}, 0.30f, 0.05f, {}, 0.5f}, {2, {}, 0.34f, 0.2f, {}, 0.5f}, {1, {}, 0.9f, 0.02f, {}, 0.5f}}, 3, true},
      {{{2, {}, NAN, NAN, {}, NAN}, {1, {}, NAN, NAN, {}, NAN}}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const std::optional<Choice> got = one_standard_error(c.dims);
    ASSERT_EQ(got.has_value(), c.chosen.has_value());
    if (!got) continue;
    EXPECT_EQ(got->dims, *c.chosen);
    EXPECT_EQ(got->structure, c.structure);
  }
}

}  // namespace
}  // namespace talvoren::cv
