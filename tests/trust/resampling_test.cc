// The bootstrap, the split halves and the diagnostics of whole runs on data
// from a known two-dimensional model, a degenerate case, the thread counts,
// and the options a run refuses.
#include <gtest/gtest.h>

#include <fstream>

#include "trust/fixture.h"
#include "trust/trust.h"

namespace talvoren {
namespace {

using testing::ModelData;
using testing::run_deck;

// Looks a pass up by its DIM and not by its position, since the passes run downwards from MAXDIM:
// with a deck of 4 to 2 dimensions, DIM 2 is the last. `problem` counts from 0. The reference
// points into `r`, which therefore has to outlive it.
const result::PassResult& pass_of(const testing::Run& r, int32_t DIM, size_t problem = 0) {
  for (const result::PassResult& p : r.result.problems.at(problem).passes)
    if (p.DIM == DIM) return p;
  // Throwing makes gtest report a missing pass as a failed test; there is no pass a reference
  // could be returned to.
  throw std::logic_error("no pass of that DIM");
}

// Both runs are made once for the suite and shared by its tests, which only read them; a test that
// changed one would make the others depend on their order.
class TwoDimensionalModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model_ = new ModelData();
    // The model is drawn before the runs because source() keeps a pointer to it and copies each
    // subject's matrix from S when the run asks for it.
    model_->draw();
    // Passes of 4, 3 and 2 dimensions on data of two: the fits with too many dimensions and the
    // right one come from one deck.
    const std::string deck = model_->problem(4, 2, 100, 123) + testing::end_card();
    classic_ = new testing::Run(run_deck(deck, {}, 1, model_->source()));
    TrustOptions o;
    o.bootstrap = 200;
    o.seed = 99;
    o.split_half = true;
    // The same deck, thread count and matrices as the classic run, so that a difference between
    // the two can only come from the options.
    trusted_ = new testing::Run(run_deck(deck, o, 1, model_->source()));
  }
  static void TearDownTestSuite() {
    delete model_;
    delete classic_;
    delete trusted_;
  }
  static ModelData* model_;
  static testing::Run* classic_;
  static testing::Run* trusted_;
};
ModelData* TwoDimensionalModel::model_ = nullptr;
testing::Run* TwoDimensionalModel::classic_ = nullptr;
testing::Run* TwoDimensionalModel::trusted_ = nullptr;

TEST_F(TwoDimensionalModel, ResamplingLeavesTheReportAndPunchAlone) {
  // Checked first because two runs that had both stopped early could agree in their texts as well.
  ASSERT_EQ(trusted_->result.outcome, result::Outcome::Normal) << trusted_->error;
  EXPECT_EQ(trusted_->report, classic_->report);
  EXPECT_EQ(trusted_->punch, classic_->punch);
}

TEST_F(TwoDimensionalModel, BootstrapIntervalsCoverTheFullDataEstimates) {
  const result::PassResult& p = pass_of(*trusted_, 2);
  ASSERT_TRUE(p.bootstrap && p.solution);
  const result::Bootstrap& b = *p.bootstrap;
  EXPECT_EQ(b.resamples, 200);
  EXPECT_EQ(b.fitted, 200);
  ASSERT_EQ(b.stimuli.size(), 12u * 2u);
  for (const result::BootstrapStimulus& s : b.stimuli) {
    // The records number stimuli, subjects and dimensions from 1, the matrices from 0.
    const float x = p.solution->stimuli.at(s.stimulus - 1, s.dimension - 1);
    EXPECT_LE(s.lower, x) << "stimulus " << s.stimulus << " dimension " << s.dimension;
    EXPECT_GE(s.upper, x) << "stimulus " << s.stimulus << " dimension " << s.dimension;
    EXPECT_LT(s.upper - s.lower, 0.3);
  }
  ASSERT_EQ(b.weights.size(), 16u * 2u);
  for (const result::BootstrapWeight& w : b.weights) {
    // The limits of a weight are optional, so both are checked before they are dereferenced below.
    ASSERT_TRUE(w.lower && w.upper);
    // A resample draws 16 subjects with replacement and misses a given one with probability
    // (15/16)^16 = 0.356. About 129 of the 200 should hold it, with a standard deviation near 7,
    // so the bounds of 100 and 170 leave room for chance.
    EXPECT_GT(w.resamples, 100);  // about 63% of the resamples hold a subject
    EXPECT_LT(w.resamples, 170);
    const float x = p.solution->weights.at(w.subject - 1, w.dimension - 1);
    EXPECT_LE(*w.lower, x) << "subject " << w.subject;
    EXPECT_GE(*w.upper, x) << "subject " << w.subject;
  }
  ASSERT_EQ(b.ellipses.size(), 12u);
  for (const result::BootstrapEllipse& e : b.ellipses) {
    // The ellipse is centred near the estimate and holds it.
    const double dx = p.solution->stimuli.at(e.stimulus - 1, 0) - e.mean_first;
    const double dy = p.solution->stimuli.at(e.stimulus - 1, 1) - e.mean_second;
    const double c = std::cos(e.angle), s = std::sin(e.angle);
    // The offset from the centre is turned by the ellipse's angle into its own axes and divided by
    // the half axes; the estimate lies inside when the squares sum to less than 1.
    const double u = (c * dx + s * dy) / e.semi_major, v = (-s * dx + c * dy) / e.semi_minor;
    EXPECT_LT(u * u + v * v, 1.0) << "stimulus " << e.stimulus;
    EXPECT_GE(e.semi_major, e.semi_minor);
    // The squared half axes are the eigenvalues of the covariance matrix times one factor, and
    // eigenvalues sum to the trace. The check therefore needs only the two variances, not the
    // covariance.
    EXPECT_NEAR(e.semi_major * e.semi_major + e.semi_minor * e.semi_minor,
                5.991464547107979 * (e.var_first + e.var_second), 1e-12);
  }
  ASSERT_EQ(b.stability.size(), 2u);
  for (double s : b.stability) EXPECT_GT(s, 0.99);
}

TEST_F(TwoDimensionalModel, CoreConsistencyIsNearOneHundredOnlyAtTheModelsDimensions) {
  const result::PassResult& two = pass_of(*trusted_, 2);
  const result::PassResult& four = pass_of(*trusted_, 4);
  ASSERT_TRUE(two.core_consistency && four.core_consistency);
  EXPECT_GT(*two.core_consistency, 95.0);
  // The value is 100 less a scaled sum of squares, so it cannot exceed 100 but has no lower limit;
  // this is why the DIM 4 check gives only an upper bound.
  EXPECT_LE(*two.core_consistency, 100.0);
  EXPECT_LT(*four.core_consistency, 60.0);
  // DIM 2 is 100 for any converged fit; DIM 3 is the first that can tell.
  ASSERT_TRUE(pass_of(*trusted_, 3).core_consistency);
  EXPECT_LT(*pass_of(*trusted_, 3).core_consistency, 90.0);
  // The classic run records the diagnostics too, the same values.
  EXPECT_EQ(pass_of(*classic_, 2).core_consistency, two.core_consistency);
  // One entry for each pair of dimensions: 4 x 3 / 2 = 6 for DIM 4, and a single pair for DIM 2.
  ASSERT_EQ(four.triple_products.size(), 6u);
  ASSERT_EQ(two.triple_products.size(), 1u);
  EXPECT_FALSE(two.triple_products[0].degenerate);
  EXPECT_EQ(two.triple_products[0].first, 1);
  EXPECT_EQ(two.triple_products[0].second, 2);
}

TEST_F(TwoDimensionalModel, SplitHalvesAgreeAtTheModelsDimensions) {
  const auto& split = trusted_->result.problems.at(0).split_half;
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first.size(), 8u);
  EXPECT_EQ(split->second.size(), 8u);
  std::vector<int32_t> all = split->first;
  all.insert(all.end(), split->second.begin(), split->second.end());
  // The two halves hold 16 numbers together; once sorted they must read 1 to 16, so a subject
  // drawn twice and one left out both show up.
  std::sort(all.begin(), all.end());
  for (int32_t k = 1; k <= 16; ++k) EXPECT_EQ(all[k - 1], k) << "every subject in exactly one half";
  ASSERT_EQ(split->passes.size(), 3u);
  // Split-half passes follow the order of the deck, DIM 4, 3, 2, so index 2 is DIM 2 and index 0
  // is DIM 4.
  const result::SplitHalfPass& two = split->passes[2];
  EXPECT_EQ(two.DIM, 2);
  ASSERT_TRUE(two.vaf_first && two.vaf_second);
  ASSERT_EQ(two.congruence.size(), 2u);
  for (double c : two.congruence) EXPECT_GT(c, 0.99);
  // Beyond the model's dimensions the halves part.
  const result::SplitHalfPass& four = split->passes[0];
  ASSERT_EQ(four.congruence.size(), 4u);
  // Only the worst matched dimension has to fall below 0.9; the others may still agree between the
  // halves.
  EXPECT_LT(*std::min_element(four.congruence.begin(), four.congruence.end()), 0.9);
}

TEST(Resampling, EveryExampleDeckRunsWithEveryOption) {
  for (const char* name : {"study/deck.txt", "correlations/deck-correlations.txt",
                           "correlations/deck-covariances.txt", "correlations/deck-normalized.txt",
                           "start/deck.txt"}) {
    // Binary mode hands the deck to the run with its line ends as they are on disk.
    std::ifstream f(std::string(TALVOREN_SOURCE_DIR "/examples/") + name, std::ios::binary);
    std::stringstream deck;
    deck << f.rdbuf();
    TrustOptions o;
    o.starts = 20;
    o.bootstrap = 40;
    o.split_half = true;
    const testing::Run r = run_deck(deck.str(), o, 4);
    ASSERT_EQ(r.result.outcome, result::Outcome::Normal) << name << r.error;
    for (const result::ProblemResult& p : r.result.problems) {
      ASSERT_TRUE(p.starts) << name;
      // The kept start counts as near the best itself, so a problem with any fitted start has at
      // least 1.
      EXPECT_GE(p.starts->near_best, 1) << name;
      ASSERT_TRUE(p.split_half) << name;
      EXPECT_EQ(p.split_half->passes.size(), p.passes.size()) << name;
      for (const result::PassResult& pass : p.passes) {
        ASSERT_TRUE(pass.bootstrap) << name;
        // Up to 9 of the 40 resamples may go without a fit before this fails.
        EXPECT_GT(pass.bootstrap->fitted, 30) << name << " DIM " << pass.DIM;
        EXPECT_TRUE(pass.core_consistency) << name;
      }
    }
  }
}

TEST(Resampling, SameResultsForEveryThreadCount) {
  ModelData m;
  m.NSUB = 10, m.NSTIM = 8;
  m.draw();
  // A second problem in the same deck also shows whether anything the first one leaves behind
  // depends on the thread count.
  const std::string deck = m.problem(3, 2, 50, 5) + m.problem(2, 2, 50, 5) + testing::end_card();
  TrustOptions o;
  o.starts = 6;
  o.bootstrap = 25;
  o.split_half = true;
  // The run on one thread is the reference for the others; 8 threads are more than the 6 starts.
  const testing::Run one = run_deck(deck, o, 1, m.source());
  ASSERT_EQ(one.result.outcome, result::Outcome::Normal) << one.error;
  for (int32_t threads : {2, 3, 8}) {
    const testing::Run r = run_deck(deck, o, threads, m.source());
    EXPECT_EQ(r.report, one.report) << threads;
    EXPECT_EQ(r.punch, one.punch) << threads;
    ASSERT_EQ(r.result.problems.size(), one.result.problems.size());
    for (size_t q = 0; q < one.result.problems.size(); ++q) {
      const result::ProblemResult &a = one.result.problems[q], &b = r.result.problems[q];
      // Whole records are compared with ==, without a tolerance: the numbers have to be identical,
      // not just close.
      EXPECT_EQ(a.starts, b.starts) << threads;
      EXPECT_EQ(a.split_half, b.split_half) << threads;
      ASSERT_EQ(a.passes.size(), b.passes.size());
      for (size_t p = 0; p < a.passes.size(); ++p) {
        EXPECT_EQ(a.passes[p].bootstrap, b.passes[p].bootstrap) << threads;
        EXPECT_EQ(a.passes[p].core_consistency, b.passes[p].core_consistency);
        EXPECT_EQ(a.passes[p].triple_products, b.passes[p].triple_products);
      }
    }
  }
  // Another seed draws other resamples and other halves.
  o.seed = 2;
  // Only the resampling seed changes, the deck and its IRN stay. Without this check, a bootstrap
  // that ignored its seed would pass all the comparisons above.
  const testing::Run other = run_deck(deck, o, 1, m.source());
  EXPECT_NE(other.result.problems[0].passes[0].bootstrap, one.result.problems[0].passes[0].bootstrap);
}

// Scalar products (x y' + y x') v_k + x x' u_k: the limit of two-dimensional
// models whose dimensions converge while their weights grow apart, which no
// two-dimensional model reaches. The fit heads for that limit.
TEST(Diagnostics, ADegenerateSolutionIsFlagged) {
  ModelData m;
  m.NSUB = 10, m.NSTIM = 8;
  // Called to give S its size; the loops below overwrite every element of it.
  m.draw();
  std::mt19937 g(3);
  auto u = [&g] { return static_cast<double>(g()) / 4294967296.0 - 0.5; };
  std::vector<double> x(8), y(8), v(10), w(10);
  for (double& e : x) e = u();
  for (double& e : y) e = u();
  // u() lies in [-0.5, 0.5), so the coefficients of both terms lie in [0, 1) while x and y take
  // either sign.
  for (double& e : v) e = 0.5 + u();
  for (double& e : w) e = 0.5 + u();
  for (int32_t k = 0; k < 10; ++k)
    for (int32_t i = 0; i < 8; ++i)
      for (int32_t j = 0; j < 8; ++j)
        m.S[k][j * 8 + i] = static_cast<float>((x[i] * y[j] + y[i] * x[j]) * v[k] + x[i] * x[j] * w[k]);
  const testing::Run r = run_deck(m.problem(2, 2, 200, 17) + testing::end_card(), {}, 1, m.source());
  ASSERT_EQ(r.result.outcome, result::Outcome::Normal) << r.error << r.report;
  const result::PassResult& p = pass_of(r, 2);
  ASSERT_EQ(p.triple_products.size(), 1u);
  const result::DimensionPair& d = p.triple_products[0];
  EXPECT_TRUE(d.degenerate) << d.product;
  // Squared because its sign is arbitrary: reflecting one dimension flips it and leaves the fitted
  // products unchanged.
  EXPECT_GT(d.stimulus_congruence * d.stimulus_congruence, 0.9);
  // The sign matters here, since a reflection does not touch the weights. With z = x + 0.1 y, the
  // products 10 z z' - 10 x x' equal x y' + y x' + 0.1 y y': nearly equal dimensions with large
  // opposite weights approach the data, and more closely as 0.1 shrinks.
  EXPECT_LT(d.weight_congruence, -0.9);
}

TEST(Options, WrongValuesAreRefusedWithTheirReason) {
  struct Case {
    int32_t starts, bootstrap, NSUB;
    bool split;
    const char* says;  // "" when accepted
  } cases[] = {
      {0, 0, 4, false, "number of starts must be at least 1"},
      {2049, 0, 4, false, "at most 2048"},
      {2048, 0, 4, false, ""},
      {1, -1, 4, false, "bootstrap resamples must be 0 or more"},
      {1, 10, 1, false, "problem 1 has 1 subject: the bootstrap over subjects needs at least 2"},
      {1, 10, 2, false, ""},
      {1, 0, 3, true, "problem 1 has 3 subjects: split halves need at least 4"},
      {1, 0, 4, true, ""},
  };
  for (const Case& c : cases) {
    // The scope is filled by hand with just the sizes, the problem number and the record, so that
    // no deck has to be run.
    ProblemScope ctx;
    TrustOptions trust;
    trust.starts = c.starts;
    trust.bootstrap = c.bootstrap;
    trust.split_half = c.split;
    ctx.par.MAXDIM = ctx.par.MINDIM = 1;
    ctx.par.NSIZE = {c.NSUB, 3, 3};
    ctx.problem = 1;
    result::RunResult record;
    record.problems.emplace_back();
    // The pointer goes into the vector, so the element is added first and the vector must not grow
    // afterwards.
    ctx.record = &record.problems[0];
    std::string message;
    try {
      // Wrong options come back as an exception, too few subjects as a warning in the record; both
      // end up in `message`, so that one table covers them.
      trust::check_problem(ctx, trust);
    } catch (const trust::OptionError& e) {
      message = e.what();
    }
    // Too few subjects is a warning of the problem, not a refusal.
    if (!record.problems[0].warnings.empty()) message = "warning: " + record.problems[0].warnings[0];
    // The accepted cases need their own comparison: find("") succeeds on any text and would let an
    // unexpected message through.
    if (*c.says == '\0') {
      EXPECT_EQ(message, "") << c.starts << " " << c.bootstrap << " " << c.NSUB;
    } else {
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
  }
}

TEST(Options, AProblemOfOneSubjectRunsWithoutItsBootstrap) {
  ModelData m;
  // Set before draw(), which sizes the matrices by it; problem() writes the same number on the
  // card.
  m.NSUB = 1;
  m.draw();
  TrustOptions o;
  o.bootstrap = 5;
  const testing::Run r = run_deck(m.problem(2, 1, 10, 5) + testing::end_card(), o, 1, m.source());
  const testing::Run classic = run_deck(m.problem(2, 1, 10, 5) + testing::end_card(), TrustOptions{}, 1, m.source());
  EXPECT_EQ(r.error, "");
  // Equal reports also show that the warning goes into the result only and not into the printed
  // text.
  EXPECT_EQ(r.report, classic.report);
  ASSERT_EQ(r.result.problems.at(0).warnings.size(), 1u);
  EXPECT_EQ(r.result.problems[0].warnings[0],
            "problem 1 has 1 subject: the bootstrap over subjects needs at least 2; left out for this problem");
  // The option is dropped for both passes, DIM 2 and DIM 1, while their fits go on.
  for (const result::PassResult& pass : r.result.problems[0].passes) EXPECT_FALSE(pass.bootstrap);
}

}  // namespace
}  // namespace talvoren
