// Cross-validation after the passes of a problem.
#include <algorithm>

#include "cv/cv.h"
#include "analysis/analysis.h"

namespace talvoren {
namespace {

// The relative decrease of raw stress that ends the fits of the cross-
// validation (or the stress criterion, when it is looser): the folds start
// at the optimum of all the cells, and a prediction error needs no more
// digits than this.
constexpr double kFoldCriterion = 1e-6;

}  // namespace

void cross_validate_problem(ProblemScope& ctx, const AnalysisOptions& options, std::span<const float> Y) {
  if (options.cv.folds <= 0) return;
  result::ProblemResult* problem = ctx.record;
  if (!problem) return;
  result::CrossValidation& cv = problem->cross_validation ? *problem->cross_validation
                                                          : problem->cross_validation.emplace();
  cv.folds = options.cv.folds;
  cv.seed = options.trust.seed;
  cv.transform = options.stress.transform;
  if (!cv.refused.empty()) return;
  const stress::Data data = problem_data(ctx, Y);
  std::vector<const result::PassResult*> passes;
  for (const result::PassResult& pass : problem->passes)
    if (pass.solution && pass.solution->stimuli.rows == data.stimuli && pass.solution->weights.rows == data.subjects)
      passes.push_back(&pass);
  if (data.subjects < 1 || data.stimuli < 2 || passes.empty()) return;
  stress::Options o;
  o.transform = options.stress.transform == result::StressTransform::Ratio      ? stress::Transform::Ratio
                : options.stress.transform == result::StressTransform::Interval ? stress::Transform::Interval
                                                                            : stress::Transform::Ordinal;
  o.ties = options.stress.ties == result::StressTies::Primary ? stress::Ties::Primary : stress::Ties::Secondary;
  o.criterion = options.stress.criterion;
  o.max_iterations = options.stress.max_iterations;
  if (std::string why = stress::check(data, o); !why.empty()) {
    cv.refused = why;
    return;
  }
  const std::vector<int32_t> folds = cv::make_folds(data, options.cv.folds, options.trust.seed, ctx.problem, o);
  stress::Options loose = o;
  loose.criterion = std::max(o.criterion, kFoldCriterion);
  // Every fold starts from the stress fit of all the cells at its DIM: the
  // pass's own when it was asked for, else one fitted here from the pass's
  // solution.
  std::vector<stress::Start> starts(passes.size()), from;
  std::vector<size_t> fitted;
  for (size_t d = 0; d < passes.size(); ++d) {
    const result::PassResult& pass = *passes[d];
    if (pass.stress) {
      starts[d] = {pass.DIM, pass.stress->stimuli.values, pass.stress->weights.values};
    } else {
      from.push_back({pass.DIM, pass.solution->stimuli.values, pass.solution->weights.values});
      fitted.push_back(d);
    }
  }
  std::vector<cv::DimensionResult> dims;
  try {
    const std::vector<stress::Start> warm = cv::warm_starts(data, from, loose, ctx.threads);
    for (size_t i = 0; i < fitted.size(); ++i) starts[fitted[i]] = warm[i];
    dims = cv::cross_validate(data, folds, options.cv.folds, starts, loose, ctx.threads, false);
  } catch (const stress::DataError& e) {
    cv.refused = e.what();
    return;
  } catch (const std::invalid_argument& e) {
    cv.refused = e.what();
    return;
  }
  cv.dimensions.clear();
  for (const cv::DimensionResult& d : dims)
    cv.dimensions.push_back({d.dims, d.fold_errors, d.mean, d.standard_error, d.baseline});
  const std::optional<cv::Choice> c = cv::one_standard_error(dims);
  cv.chosen_dim = c ? std::optional<int32_t>(c->dims) : std::nullopt;
  cv.structure = c ? c->structure : true;
}

}  // namespace talvoren
