// Cross-validation after every pass.
#include "cv/cv.h"
#include "run/run.h"

namespace talvoren {

stress::Data problem_data(const RunContext& ctx, std::span<const float> Y);

// Cross-validates the current pass's DIM, starting from that pass's own solution, and adds the
// result to the problem's record, which gathers the dimensions pass by pass.
void cross_validate_pass(RunContext& ctx, const AnalysisOptions& options, std::span<const float> Y) {
  if (options.cv.folds <= 0) return;
  result::ProblemResult* problem = result::current_problem(ctx.result);
  result::PassResult* pass = result::current_pass(ctx.result);
  if (!problem || !pass || !pass->solution) return;
  result::CrossValidation& cv = problem->cross_validation ? *problem->cross_validation
                                                          : problem->cross_validation.emplace();
  cv.folds = options.cv.folds;
  cv.seed = options.trust.seed;
  cv.transform = options.stress.transform;
  // A refusal is final for the problem: later passes stop here, while dimensions already recorded
  // and the choice made from them stay.
  if (!cv.refused.empty()) return;
  const result::Solution& s = *pass->solution;
  const stress::Data data = problem_data(ctx, Y);
  if (data.subjects < 1 || data.stimuli < 2 || s.stimuli.rows != data.stimuli || s.weights.rows != data.subjects)
    return;
  stress::Options o;
  // Whatever is neither Ratio nor Interval is fitted as Ordinal.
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
  // No argument here depends on DIM, so the passes ask for the same split and their errors can be
  // compared. The call stands outside the try, so what it throws leaves this function and is not
  // recorded as a refusal.
  const std::vector<int32_t> folds = cv::make_folds(data, options.cv.folds, options.trust.seed, ctx.problem, o);
  const stress::Start start{pass->DIM, s.stimuli.values, s.weights.values};
  cv::DimensionResult d;
  try {
    d = cv::cross_validate(data, folds, options.cv.folds, start, o, ctx.threads);
  } catch (const stress::DataError& e) {
    cv.refused = "DIM " + std::to_string(pass->DIM) + ": " + e.what();
    return;
  } catch (const std::invalid_argument& e) {
    cv.refused = "DIM " + std::to_string(pass->DIM) + ": " + e.what();
    return;
  }
  cv.dimensions.push_back({pass->DIM, d.fold_errors, d.mean, d.standard_error, d.baseline});
  // The choice weighs the dimensions against each other, so it is remade from the whole list:
  // after passes at DIM 3 and 2 it sees two entries, and the new answer replaces the earlier one.
  std::vector<cv::DimensionResult> all;
  for (const result::CrossValidationDimension& e : cv.dimensions)
    all.push_back({e.DIM, e.fold_errors, e.mean, e.standard_error, {}, e.baseline});
  const std::optional<cv::Choice> c = cv::one_standard_error(all);
  cv.chosen_dim = c ? std::optional<int32_t>(c->dims) : std::nullopt;
  // With no choice, chosen_dim is empty and structure is set to true.
  cv.structure = c ? c->structure : true;
}

}  // namespace talvoren
