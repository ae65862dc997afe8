// The interpretation of every pass's solution: stress per point, private
// spaces, and the property fitting, target and permutation test asked for.
#include <cstdlib>
#include <memory>

#include "interpret/interpret.h"
#include "pool/pool.h"
#include "analysis/analysis.h"

namespace talvoren {

// Reads distance_fit and stress of the pass, which distance_after_pass fills, so it has to run
// after that function. Results are written back into the same pass, and each optional part is left
// alone when its input or option is absent.
void interpret_after_pass(ProblemScope& ctx, const AnalysisOptions& options, std::span<const float> Y) {
  result::PassResult* pass = ctx.pass();
  if (!pass || !pass->solution) return;
  const result::Solution& s = *pass->solution;
  const InterpretOptions& o = options.interpret;
  pass->private_spaces = interpret::private_spaces(s);
  const int32_t NSUB = ctx.par.NSIZE[0], NSTIM = ctx.par.NSIZE[1];
  // False when the solution's rows do not match the problem's sizes. The stress per point from the
  // data and the permutation test are then skipped, while the private spaces, the target and the
  // properties still run from the solution alone.
  const bool has_pairs = NSUB >= 1 && NSTIM >= 2 && s.stimuli.rows == NSTIM && s.weights.rows == NSUB;
  const bool test = o.permutations > 0 && has_pairs;
  // The problem's dissimilarities, only for what reads them (a copy of the
  // data: 5% of a run of 100 x 200 that asks for neither).
  stress::Data data;
  if (has_pairs && (pass->distance_fit || test)) data = problem_data(ctx, Y);
  if (has_pairs && pass->distance_fit) pass->stress_per_point = interpret::stress_per_point(data, s);
  // Needs no data: the stress solution carries its own dissimilarities, distances and disparities.
  if (pass->stress) pass->stress->stress_per_point = interpret::stress_per_point(*pass->stress);
  if (!o.target.empty()) pass->target = interpret::target_fit(s.stimuli, o.target);

  if (o.properties.empty() && !test) return;
  std::unique_ptr<WorkerPool> pool;
  // One pool serves both the property fits and the permutation test. With one thread it stays
  // null.
  if (ctx.threads > 1) pool = std::make_unique<WorkerPool>(ctx.threads);
  const uint64_t seed = options.trust.seed;
  if (!o.properties.empty())
    pass->property_fits = interpret::fit_properties(s.stimuli, o.properties, o.permutations, seed, ctx.problem, pool.get());
  if (!test) return;
  interpret::FitTest how;
  how.dims = pass->DIM;
  how.stress = options.stress.fit;
  const int32_t kind = std::abs(ctx.par.IRDATA);
  // Only the size of IRDATA counts here, not its sign: -4 and 4 both give 0, while 2 gives 1.
  how.konst = kind == 3 || kind == 4 || kind == 5 ? 0 : 1;
  how.ITMAX = ctx.par.ITMAX;
  how.CRIT = ctx.par.CRIT;
  how.nonnegative_weights = options.nonnegative_weights;
  // The same mapping as in distance_after_pass. The two must stay in step, or the test would fit
  // its permuted data by other rules than the solution it is compared with.
  how.stress_options.transform = options.stress.transform == result::StressTransform::Ratio ? stress::Transform::Ratio
                                 : options.stress.transform == result::StressTransform::Interval
                                     ? stress::Transform::Interval
                                     : stress::Transform::Ordinal;
  how.stress_options.ties =
      options.stress.ties == result::StressTies::Primary ? stress::Ties::Primary : stress::Ties::Secondary;
  how.stress_options.criterion = options.stress.criterion;
  how.stress_options.max_iterations = options.stress.max_iterations;
  pass->permutation = interpret::permutation_test(data, how, o.permutations, seed, ctx.problem, pool.get());
}

}  // namespace talvoren
