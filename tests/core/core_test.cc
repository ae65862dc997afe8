// The core's typed outcomes: stops as values, the trace against the history
// the classic history prints of it, and the same bits on every thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "classic/classic.h"
#include "fit/fit.h"

namespace talvoren {
namespace {

// A small problem: model scalar products plus a little noise, packed as
// the fitting holds them, and a start in blocks 2 and 3.
struct Fixture {
  int32_t NSUB, NSTIM, DIM, NMAX;
  std::vector<float> Y, A, AA;

  Fixture(int32_t nsub, int32_t nstim, int32_t dim) : NSUB(nsub), NSTIM(nstim), DIM(dim) {
    NMAX = nsub > nstim ? nsub : nstim;
    Y.assign(static_cast<size_t>(nsub) * nstim * (nstim + 1) / 2, 0.0f);
    for (int32_t k = 1; k <= nsub; ++k)
      for (int32_t i = 1; i <= nstim; ++i)
        for (int32_t j = 1; j <= i; ++j) {
          float v = 0.02f * std::sin(static_cast<float>(i * 7 + j * 3 + k));
          for (int32_t t = 1; t <= dim; ++t)
            v += (1.0f + 0.3f * static_cast<float>(k % (t + 1))) * std::cos(0.9f * static_cast<float>(i * t)) *
                 std::cos(0.9f * static_cast<float>(j * t));
          Y[data_index(i, j, k, nsub)] = v;
        }
    // Every subject to unit sum of squares, as the conversion leaves them.
    for (int32_t k = 1; k <= nsub; ++k) {
      double ss = 0.0;
      for (int32_t i = 1; i <= nstim; ++i)
        for (int32_t j = 1; j <= i; ++j) ss += (i == j ? 1.0 : 2.0) * Y[data_index(i, j, k, nsub)] * Y[data_index(i, j, k, nsub)];
      for (int32_t i = 1; i <= nstim; ++i)
        for (int32_t j = 1; j <= i; ++j) Y[data_index(i, j, k, nsub)] /= static_cast<float>(std::sqrt(ss));
    }
    A.assign(static_cast<size_t>(3) * dim * NMAX, 0.0f);
    AA.assign(static_cast<size_t>(NMAX) * dim, 0.0f);
    for (int32_t t = 1; t <= dim; ++t)
      for (int32_t i = 1; i <= nstim; ++i)
        A[config_index(i, t, 2, dim, NMAX)] = A[config_index(i, t, 3, dim, NMAX)] =
            std::sin(1.0f + 0.7f * static_cast<float>(i) + 2.1f * static_cast<float>(t));
  }

  core::FitSettings settings(int32_t itmax) const {
    core::FitSettings s;
    s.DIM = DIM;
    s.ITMAX = itmax;
    s.FSS = static_cast<float>(NSUB);
    return s;
  }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t b = 0;
  for (size_t e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) {
    std::string l = text.substr(b, e - b);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
  }
  return out;
}

// The classic history (print_fit) prints the trace the core returns: one history line per
// entry (its iteration and its three measures to 6 decimals), the ending,
// the FINAL line, one punched dump per snapshot, and leaves the same blocks.
TEST(CoreTrace, IsWhatTheHistoryPrints) {
  for (const int32_t itmax : {50, 4}) {
    SCOPED_TRACE(itmax);
    Fixture f(4, 7, 2);
    Fixture g = f;
    const core::FitOutcome fit = core::fit_pass(g.Y, g.NSUB, g.NSTIM, g.A, g.NMAX, g.AA, [&] {
      core::FitSettings s = g.settings(itmax);
      s.snapshots = true;
      return s;
    }());
    ASSERT_FALSE(fit.stop);
    ASSERT_TRUE(fit.final && fit.ending);
    EXPECT_EQ(*fit.ending, itmax == 4 ? core::Ending::IterationLimit : core::Ending::Criterion);

    std::istringstream none;
    records::CardReader deck(none);
    records::MemoryUnit out, pch;
    RunContext ctx(deck, out, pch);
    ProblemScope scope;
    scope.FSS = static_cast<float>(f.NSUB);
    // A later pass as the pass driver makes it: the start kept, its print,
    // the fit with the context's settings, and its history.
    int32_t IRN = 0;
    obtain_start(scope.RSTATE, f.A, f.NMAX, f.DIM, f.NSTIM, IRN, 1);
    print_start(ctx, stimulus_block(f.A, f.NMAX, f.DIM, f.NSTIM));
    core::FitSettings s = fit_settings(scope, f.DIM);
    s.ITMAX = itmax;
    s.CRIT = 1.0E-6f;
    s.snapshots = true;
    const core::FitOutcome again = core::fit_pass(f.Y, f.NSUB, f.NSTIM, f.A, f.NMAX, f.AA, s);
    print_fit(ctx, again, f.NMAX, f.DIM, {f.NSUB, f.NSTIM, f.NSTIM});
    const float VAF = again.final->vaf;
    EXPECT_EQ(f.A, g.A);
    EXPECT_EQ(VAF, fit.final->vaf);

    const std::vector<std::string> report = lines(out.text());
    size_t at = 0;
    while (at < report.size() && report[at].find("HISTORY OF COMPUTATION") == std::string::npos) ++at;
    at += 3;  // the title and two lines of headings
    ASSERT_LE(at + fit.trace.size() + 2, report.size());
    for (const core::TraceEntry& e : fit.trace) {
      const std::string& l = report[at++];
      EXPECT_EQ(std::atoi(l.substr(0, 7).c_str()), e.iteration) << l;
      const float printed[3] = {std::strtof(l.substr(10, 20).c_str(), nullptr),
                                std::strtof(l.substr(30, 20).c_str(), nullptr),
                                std::strtof(l.substr(50, 20).c_str(), nullptr)};
      EXPECT_NEAR(printed[0], e.fit.corr, 5.1e-7) << l;
      EXPECT_NEAR(printed[1], e.fit.vaf, 5.1e-7) << l;
      EXPECT_NEAR(printed[2], e.fit.loss, 5.1e-7) << l;
    }
    if (itmax == 4)
      EXPECT_EQ(report[at++], "REACHED MAXIMUM ITERATIONS");
    else
      EXPECT_EQ(report[at++], "0REACHED CRITERION ON ITERATION" + std::string(fit.trace.back().iteration < 10 ? "  " : " ") +
                                  std::to_string(fit.trace.back().iteration));
    EXPECT_EQ(report[at].substr(0, 9), "    FINAL");
    EXPECT_NEAR(std::strtof(report[at].substr(30, 20).c_str(), nullptr), fit.final->vaf, 5.1e-7);

    size_t dumps = 0;
    for (const std::string& l : lines(pch.text())) dumps += l.find("UNNORMALIZED MATRICES AFTER ITERATION") != std::string::npos;
    EXPECT_EQ(dumps, fit.snapshots.size());
    EXPECT_EQ(fit.snapshots.back().iteration, fit.trace.back().iteration);
  }
}

// With threads, the next iteration is computed while the fit measures are
// summed; the outcome and the blocks are those of one thread to the bit.
TEST(CoreTrace, IsTheSameOnEveryThreadCount) {
  Fixture one(16, 130, 8);
  int32_t RSTATE = 1;
  core::random_start(one.A, one.NMAX, one.DIM, one.NSTIM, 5, RSTATE);
  Fixture four = one;
  core::FitSettings s = one.settings(6);
  const core::FitOutcome a = core::fit_pass(one.Y, one.NSUB, one.NSTIM, one.A, one.NMAX, one.AA, s);
  s.threads = 4;
  const core::FitOutcome b = core::fit_pass(four.Y, four.NSUB, four.NSTIM, four.A, four.NMAX, four.AA, s);
  ASSERT_FALSE(a.stop) << a.stop->message();
  ASSERT_EQ(a.trace.size(), b.trace.size());
  for (size_t i = 0; i < a.trace.size(); ++i) {
    EXPECT_EQ(a.trace[i].fit.corr, b.trace[i].fit.corr);
    EXPECT_EQ(a.trace[i].fit.loss, b.trace[i].fit.loss);
  }
  ASSERT_TRUE(a.final && b.final);
  EXPECT_EQ(a.final->vaf, b.final->vaf);
  EXPECT_EQ(one.A, four.A);
}

// Where the classic run stops, the outcome says so and nothing is thrown.
TEST(CoreStop, IsAValueOfTheFit) {
  {
    // No start at all: R of the first update is zero.
    Fixture f(3, 5, 2);
    std::fill(f.A.begin(), f.A.end(), 0.0f);
    const core::FitOutcome o = core::fit_pass(f.Y, f.NSUB, f.NSTIM, f.A, f.NMAX, f.AA, f.settings(20));
    ASSERT_TRUE(o.stop);
    EXPECT_EQ(o.stop->kind, core::Stop::Kind::SingularR);
    EXPECT_TRUE(o.trace.empty());
    EXPECT_FALSE(o.final || o.ending || o.history_started());
  }
  {
    // No data: nothing is fitted, no correlation can be formed.
    Fixture f(3, 5, 2);
    std::fill(f.Y.begin(), f.Y.end(), 0.0f);
    const core::FitOutcome o = core::fit_pass(f.Y, f.NSUB, f.NSTIM, f.A, f.NMAX, f.AA, f.settings(20));
    ASSERT_TRUE(o.stop);
    EXPECT_EQ(o.stop->kind, core::Stop::Kind::ZeroSumOfSquares);
    EXPECT_FALSE(o.history_started());
  }
  {
    // ITMAX 0: the weights fitted once, reported as FINAL with the heading.
    Fixture f(3, 5, 2);
    const core::FitOutcome o = core::fit_pass(f.Y, f.NSUB, f.NSTIM, f.A, f.NMAX, f.AA, f.settings(0));
    EXPECT_FALSE(o.stop);
    EXPECT_TRUE(o.trace.empty());
    ASSERT_TRUE(o.final && o.ending);
    EXPECT_EQ(*o.ending, core::Ending::NoIterations);
    EXPECT_TRUE(o.history_started());
  }
}

TEST(CoreStop, IsAValueOfTheMeasuresTheDataAndTheNormalisation) {
  const core::MeasuresOrStop ok = core::measures_from_sums(1.0f, 4.0f, 4.0f, 2);
  EXPECT_FALSE(ok.stop);
  EXPECT_EQ(ok.fit.corr, 0.875f);  // SXY 3.5 over sqrt(16)
  EXPECT_EQ(ok.fit.vaf, 0.765625f);
  EXPECT_EQ(ok.fit.loss, 0.5f);
  EXPECT_EQ(core::measures_from_sums(1.0f, 0.0f, 4.0f, 2).stop->kind, core::Stop::Kind::ZeroSumOfSquares);
  EXPECT_EQ(core::measures_from_sums(std::numeric_limits<float>::infinity(), 1.0f, 4.0f, 2).stop->kind,
            core::Stop::Kind::MeasuresNotFinite);

  // Normalised correlations: subject 2 is all zero; subject 1 was scaled
  // before the stop.
  std::vector<float> Y(2 * 3, 0.0f);
  for (int32_t i = 1; i <= 2; ++i)
    for (int32_t j = 1; j <= i; ++j) Y[data_index(i, j, 1, 2)] = 2.0f;
  const core::DataScale scale = core::scale_data(Y, 2, 2, -4);
  ASSERT_TRUE(scale.stop);
  EXPECT_EQ(scale.stop->kind, core::Stop::Kind::SubjectAllZero);
  EXPECT_EQ(scale.stop->number, 2);
  EXPECT_EQ(scale.subject_ss, (std::vector<float>{16.0f, 0.0f}));
  EXPECT_EQ(Y[data_index(2, 1, 1, 2)], 0.5f);

  // The second stimulus dimension has no length.
  const int32_t NMAX = 3, r = 2;
  std::vector<float> A(2 * r * NMAX, 0.0f), AA(NMAX * r);
  for (int32_t i = 1; i <= 3; ++i) A[config_index(i, 1, 1, r, NMAX)] = A[config_index(i, 2, 1, r, NMAX)] = 1.0f;
  for (int32_t i = 1; i <= 3; ++i) A[config_index(i, 1, 2, r, NMAX)] = static_cast<float>(i);
  const core::Normalised n = core::normalise(A, AA, NMAX, r, 3, 3, 0.9f);
  ASSERT_TRUE(n.stop);
  EXPECT_EQ(n.stop->kind, core::Stop::Kind::StimulusDimensionZero);
  EXPECT_EQ(n.stop->number, 2);
}

// The report line and the run's message of every stop that names a number.
TEST(CoreStop, SaysWhatTheReportSays) {
  struct Case {
    core::Stop stop;
    const char* line;
  };
  const Case cases[] = {
      {{core::Stop::Kind::SubjectAllZero, 3}, "MATRIX OF SUBJECT    3 IS ALL ZERO - CANNOT BE NORMALIZED"},
      {{core::Stop::Kind::SubjectOutOfRange, 1234}, "SUM OF SQUARES OF SUBJECT 1234 EXCEEDS THE RANGE OF REAL NUMBERS"},
      {{core::Stop::Kind::StimulusDimensionZero, 2}, "SUM OF SQUARES OF STIMULUS DIMENSION  2 IS ZERO"},
      {{core::Stop::Kind::WeightDimensionZero, 10}, "SUM OF SQUARES OF SUBJECT WEIGHTS OF DIMENSION 10 IS ZERO"},
      {{core::Stop::Kind::SingularR, 0}, "R CANNOT BE INVERTED"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.stop.line(), c.line);
    EXPECT_EQ(c.stop.message(), c.line);
  }
}

}  // namespace
}  // namespace talvoren
