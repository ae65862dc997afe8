// The judgements at the end of a run, on records made by hand: the verdict
// on DIM where the evidence agrees and where it does not, and the doubts
// that say how many dimensions the data support.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "run/run.h"

namespace talvoren {
namespace {

// A problem of `n` stimuli whose passes reached their solutions at DIMs
// `dims` (most first), with the core consistency of each.
struct Problem {
  result::ProblemResult p;

  Problem(int32_t n, const std::vector<int32_t>& dims, const std::vector<double>& cores) {
    p.parameters.MAXDIM = dims.front();
    p.parameters.MINDIM = dims.back();
    p.parameters.NSTIM = n;
    p.parameters.NSUB = 8;
    for (size_t i = 0; i < dims.size(); ++i) {
      result::PassResult& pass = p.passes.emplace_back();
      pass.DIM = dims[i];
      pass.final_fit = result::FitMeasures{};
      pass.final_fit->vaf = 0.5f + 0.1f * static_cast<float>(dims[i]);  // more dimensions fit better
      pass.solution = result::Solution{};
      pass.core_consistency = cores[i];
    }
  }
  Problem& cv(std::optional<int32_t> chosen, bool structure) {
    result::CrossValidation& c = p.cross_validation.emplace();
    c.folds = 10;
    c.chosen_dim = chosen;
    c.structure = structure;
    for (const result::PassResult& pass : p.passes) c.dimensions.push_back({pass.DIM, {}, 0.3f, 0.01f, 1.0f});
    return *this;
  }
  // Halves at every pass, each dimension's congruence `floor` from DIM
  // `from` on, 0.99 below it.
  Problem& halves(int32_t from, double floor) {
    result::SplitHalf& h = p.split_half.emplace();
    for (const result::PassResult& pass : p.passes) {
      result::SplitHalfPass s;
      s.DIM = pass.DIM;
      s.vaf_first = s.vaf_second = 0.9f;
      s.congruence.assign(static_cast<size_t>(pass.DIM), pass.DIM >= from ? floor : 0.99);
      h.passes.push_back(s);
    }
    return *this;
  }
};

std::vector<std::string> kinds(const std::vector<result::Warning>& w) {
  std::vector<std::string> k;
  for (const result::Warning& x : w) k.push_back(x.kind);
  return k;
}

TEST(Verdict, TheFewestDimensionsAnyEvidenceSupportsCarriesIt) {
  struct Case {
    const char* what;
    Problem problem;
    int32_t DIM;
    const char* basis;
    bool agree, structure;
    const char* says;  // a phrase of the text
  } cases[] = {
      {"all agree", Problem(12, {4, 3, 2, 1}, {10, 95, 100, 100}).cv(3, true).halves(4, 0.5), 3, "cross_validation",
       true, true, "; the evidence agrees"},
      {"the core consistency of the chosen DIM is negative", Problem(15, {3, 2, 1}, {-13, 100, 100}).cv(3, true), 2,
       "core_consistency", false, true, "the core consistency is 50% or more at 2-D and below it above (-13% at 3-D)"},
      {"unstable halves below the chosen DIM", Problem(12, {4, 3, 2, 1}, {90, 90, 100, 100}).cv(4, true).halves(3, 0.6),
       2, "split_half", false, true, "here those of the split halves"},
      {"cross-validation below the others", Problem(12, {4, 3, 2, 1}, {90, 90, 100, 100}).cv(2, true).halves(9, 0.6), 2,
       "cross_validation", false, true, "cross-validation chooses 2"},
      {"no structure", Problem(12, {3, 2, 1}, {90, 100, 100}).cv(1, false), 1, "cross_validation", false, false,
       "no structure to choose by"},
      {"halves that never agree", Problem(12, {2, 1}, {100, 100}).halves(1, 0.3), 1, "split_half", true, true,
       "the split halves disagree at every DIM fitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<result::DimensionVerdict> v = dimension_verdict(c.problem.p);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->DIM, c.DIM);
    EXPECT_EQ(v->basis, c.basis);
    EXPECT_EQ(v->agree, c.agree);
    EXPECT_EQ(v->structure, c.structure);
    EXPECT_NE(v->text.find(c.says), std::string::npos) << v->text;
  }
  // The core consistency alone makes no verdict.
  EXPECT_FALSE(dimension_verdict(Problem(12, {3, 2, 1}, {-13, 100, 100}).p).has_value());
}

// An overfitted 5-to-1 fit: the doubts say how many dimensions the data
// support, also beside the advice to run more starts, and never suggest a
// solution of more dimensions than the stimuli span.
TEST(Doubts, OverfittedPassesNameTheDimensionsTheDataSupport) {
  Problem five(12, {5, 4, 3, 2, 1}, {-40, -19, 88, 100, 100});
  five.p.starts.emplace();
  five.p.starts->near_best = 10;
  five.p.starts->runs.resize(100);
  AnalysisOptions o;
  o.trust.starts = 100;
  const std::vector<result::Warning> w = doubts(five.p, 1, o);
  ASSERT_EQ(kinds(w), (std::vector<std::string>{"overfit", "starts_disagree"}));
  EXPECT_EQ(w[0].text,
            "problem 1: the 5- and 4-dimensional solutions overfit (core consistency -40% at 5-D; core consistency "
            "-19% at 4-D); the data support 3 dimensions: take the 3-dimensional solution");
  EXPECT_TRUE(w[0].rerun.empty());
  EXPECT_EQ(w[1].text,
            "problem 1: only 10 of the 100 starts ended within 1e-4 VAF of the best, which may not be the best there "
            "is; the data support 3 dimensions: take the 3-dimensional solution, or run again with --starts 500");
  EXPECT_EQ(w[1].rerun, (std::vector<std::string>{"--starts", "500"}));

  // 5 dimensions of 4 stimuli: said, and the 5-D solution is not offered.
  Problem four(4, {5, 4, 3, 2, 1}, {100, 100, 100, 100, 100});
  four.p.passes[0].final_fit->vaf = 0.8f;  // the 5-D solution fits worse than the 4-D one
  const std::vector<result::Warning> v = doubts(four.p, 2, {});
  ASSERT_EQ(kinds(v), (std::vector<std::string>{"dims_exceed_stimuli", "vaf_order"}));
  EXPECT_EQ(v[0].text,
            "problem 2: MAXDIM 5 with 4 stimuli: 4 stimuli span at most 3 dimensions, so the solutions of 4 dimensions "
            "or more are not determined; fit at most 3 dimensions");
  EXPECT_NE(v[1].text.find("run again with --starts 20 --rational-start, or take the 3-dimensional solution"),
            std::string::npos)
      << v[1].text;

  // A local optimum is not called an overfit until the recipe was run.
  Problem local(12, {3, 2, 1}, {-50, 100, 100});
  local.p.passes[0].final_fit->vaf = 0.1f;
  EXPECT_EQ(kinds(doubts(local.p, 1, {})), (std::vector<std::string>{"vaf_order"}));
  AnalysisOptions recipe;
  recipe.trust.starts = kRecipeStarts;
  recipe.trust.rational_start = true;
  EXPECT_EQ(kinds(doubts(local.p, 1, recipe)), (std::vector<std::string>{"vaf_order", "overfit"}));
}

}  // namespace
}  // namespace talvoren
