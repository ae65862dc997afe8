// What a run computes beside the classic passes: the same report and punch
// whether the diagnostics are asked for or not and whatever the threads,
// and the diagnostics present exactly when asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "run/run.h"
#include "test_rng.h"

namespace talvoren {
namespace {

struct Outcome {
  std::string report, punch;
  result::RunResult result;
};

// A deck of NSUB matrices of NSTIM stimuli of kind IRDATA given by the
// matrix routine: distances of points in the plane, seen by each subject
// with weights of its own and rounded to one decimal (so that ties and, for
// similarities, negated zeros occur), then the end card.
Outcome RunDeck(int32_t NSUB, int32_t NSTIM, int32_t IRDATA, const AnalysisOptions& analysis, int32_t threads) {
  char cards[256];
  std::snprintf(cards, sizeof cards, "%4d%4d%4d%4d\n%4d%4d%4d%4d%4d\n", 2, 1, NSUB, NSTIM, 20, IRDATA, 1, 0, 1);
  const std::string deck = std::string(cards) + "DIAGNOSTICS AND THREADS\nMY\n   0\n";
  std::istringstream in(deck);
  records::CardReader reader(in);
  records::MemoryUnit report, punch;
  RunContext ctx(reader, report, punch);
  Outcome out;
  ctx.result = &out.result;
  ctx.threads = threads;
  ctx.UMATRX = [IRDATA](std::span<float> S, int32_t n, int32_t k) {
    TestRng rng{static_cast<uint64_t>(k)};
    std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
    TestRng points{7};
    for (int32_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = points.uniform(), y[static_cast<size_t>(i)] = points.uniform();
    const double w1 = 0.5 + rng.uniform(), w2 = 0.5 + rng.uniform();
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = j + 1; i < n; ++i) {
        const double dx = x[static_cast<size_t>(i)] - x[static_cast<size_t>(j)];
        const double dy = y[static_cast<size_t>(i)] - y[static_cast<size_t>(j)];
        double d = std::round(10.0 * std::sqrt(w1 * dx * dx + w2 * dy * dy) + rng.uniform()) / 10.0;
        if (IRDATA == 1) d = std::max(0.0, 1.0 - d);  // similarities, many of them 0
        S[static_cast<size_t>(j) * n + i] = static_cast<float>(d);
      }
  };
  RunOptions options;
  options.analysis = analysis;
  options.capacity = std::nullopt;  // as large as the problem needs
  try {
    run_problems(ctx, options);
  } catch (const RunStop&) {
  }
  out.report = report.text();
  out.punch = punch.text();
  return out;
}

// Past 160 stimuli the additive constant is found on threads: the bytes of
// one thread, for dissimilarities and for similarities.
TEST(Analysis, SameBytesForEveryThreadCountWithTheConstantOnThreads) {
  for (int32_t IRDATA : {1, 2}) {
    const Outcome one = RunDeck(3, 170, IRDATA, {}, 1);
    ASSERT_GT(one.punch.size(), 1000u);
    for (int32_t threads : {2, 5, 8}) {
      const Outcome other = RunDeck(3, 170, IRDATA, {}, threads);
      EXPECT_EQ(other.report, one.report) << IRDATA << ", " << threads << " threads";
      EXPECT_EQ(other.punch, one.punch) << IRDATA << ", " << threads << " threads";
    }
  }
}

TEST(Analysis, DiagnosticsOnlyWhenAskedFor) {
  AnalysisOptions on, off;
  off.diagnostics = false;
  AnalysisOptions stress_off = off;
  stress_off.stress.fit = true;
  AnalysisOptions stress_on = on;
  stress_on.stress.fit = true;
  const Outcome with = RunDeck(6, 12, 2, on, 1), without = RunDeck(6, 12, 2, off, 1);
  const Outcome stress_with = RunDeck(6, 12, 2, stress_on, 1), stress_without = RunDeck(6, 12, 2, stress_off, 1);
  EXPECT_EQ(without.report, with.report);
  EXPECT_EQ(without.punch, with.punch);
  ASSERT_EQ(with.result.problems.size(), 1u);
  ASSERT_EQ(without.result.problems.size(), 1u);
  const auto& a = with.result.problems[0].passes;
  const auto& b = without.result.problems[0].passes;
  const auto& c = stress_with.result.problems[0].passes;
  const auto& d = stress_without.result.problems[0].passes;
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  ASSERT_EQ(d.size(), 2u);
  for (size_t q = 0; q < a.size(); ++q) {
    EXPECT_TRUE(a[q].core_consistency.has_value()) << q;
    EXPECT_TRUE(a[q].distance_fit.has_value()) << q;
    EXPECT_FALSE(b[q].core_consistency.has_value()) << q;
    EXPECT_FALSE(b[q].distance_fit.has_value()) << q;
    // What does not depend on them stays.
    EXPECT_EQ(b[q].triple_products.size(), a[q].triple_products.size()) << q;
    ASSERT_TRUE(b[q].solution && a[q].solution);
    EXPECT_EQ(b[q].solution->stimuli.values, a[q].solution->stimuli.values) << q;
    // The stress fit still fits the dissimilarities as read.
    ASSERT_TRUE(c[q].stress && d[q].stress) << q;
    EXPECT_FALSE(d[q].distance_fit.has_value()) << q;
    EXPECT_EQ(d[q].stress->dissimilarities.values, c[q].stress->dissimilarities.values) << q;
    EXPECT_EQ(d[q].stress->stress, c[q].stress->stress) << q;
  }
}

}  // namespace
}  // namespace talvoren
