// The analysis pass driver: one problem, one pass per number of dimensions.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "fit/fit.h"
#include "input/input.h"
#include "plot/plot.h"
#include "report/report.h"
#include "run/run.h"
#include "trust/trust.h"

namespace talvoren {
namespace {

// The first pass's start from the input (IRN 0) into blocks 2 and 3.
void put_input_start(RunContext& ctx, std::span<float> A, int32_t DIM, const ProblemInput& input) {
  int32_t IRN = 0;
  obtain_start(ctx, A, ctx.par.NMAX, DIM, ctx.par.NSIZE[1], IRN, 0, input.start ? &*input.start : nullptr);
}

// What follows the normalised solution: the subject correlations and, with
// plots on, the plot pages, drawn from the solution as it stands, and the
// step of their point-order search, which leaves blocks 1 and 2 rounded for
// the next pass (the same numbers whether or not the pages are printed).
void report_solution(RunContext& ctx, std::span<const float> Y, std::span<float> A, int32_t DIM,
                     const std::string& TITLE) {
  const ParameterBlock& p = ctx.par;
  const int32_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
  SUBCOR(ctx, A, p.NMAX, DIM, Y, NSUB, NSTIM);
  if (p.IPLOT < 0) return;
  PLTALL(ctx, A, p.NMAX, DIM, TITLE, p.NSIZE);
  // Where the step stops, the pages have stopped the run first.
  if (core::point_order_rounding(A, p.NMAX, DIM, NSUB, NSTIM))
    throw InternalError("the plot pages were drawn where the point-order search stops the run");
}

// The weights of the pass's solution that the constraint holds at 0.
void weights_at_bound(RunContext& ctx) {
  result::PassResult* pass = result::current_pass(ctx.result);
  if (!pass || !pass->solution) return;
  const result::Matrix& w = pass->solution->weights;
  auto& at = pass->weights_at_bound.emplace();
  for (int32_t k = 0; k < w.rows; ++k)
    for (int32_t t = 0; t < w.cols; ++t)
      if (!(w.at(k, t) > 0.0f)) at.push_back({k + 1, t + 1});
}

// The first pass of a problem with several starts. The page header before
// the input phase's print names the kept start's IRN, so that print waits
// for the starts; the starts are fitted on the core, and the kept one's
// outcome is printed as the classic pass prints its own. Where the pass
// fails before the kept start is known, the report shows start 1's: the
// page header with the deck's IRN and what the input phase writes.
void first_pass_of_starts(RunContext& ctx, const AnalysisOptions& options, std::span<float> Y, std::span<float> A,
                          std::span<float> AA, int32_t DIM, const ProblemInput& input) {
  ParameterBlock& p = ctx.par;
  const int32_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
  const int32_t N = options.trust.starts;
  const std::string& TITLE = input.title;
  const auto failed = [&] {
    page_header(ctx, DIM, 0, TITLE);
    print_input(ctx, input, Y, p);
  };
  if (input.stop || (input.scale && input.scale->stop) || input.failure) {
    try {
      failed();
    } catch (const RunStop& stop) {
      // A stop of the data stops every start alike.
      if (result::ProblemResult* rec = result::current_problem(ctx.result)) {
        result::Starts& starts = rec->starts.emplace();
        starts.deck_irn = p.IRN;
        for (int32_t s = 1; s <= N; ++s) {
          result::StartRun& run = starts.runs.emplace_back();
          run.start = s;
          run.irn = trust::start_irn(p.IRN, s, p.MAXDIM, NSTIM);
          run.deck_start = s == 1 && p.IRN == 0;
          run.message = stop.message;
        }
      }
      throw;
    }
    throw std::logic_error("first_pass_of_starts: the input's stop did not stop the run");
  }
  ctx.FSS = input.FSS;
  if (p.IRN == 0) put_input_start(ctx, A, DIM, input);

  trust::StartsProblem sp;
  sp.Y = Y;
  sp.NSUB = NSUB, sp.NSTIM = NSTIM, sp.NMAX = p.NMAX, sp.DIM = DIM;
  sp.ITMAX = p.ITMAX, sp.CRIT = p.CRIT, sp.FSS = ctx.FSS, sp.snapshots = p.IPUNCH >= 2;
  sp.deck_irn = p.IRN, sp.RSTATE = ctx.RSTATE;
  sp.A = A, sp.AA = AA;
  sp.starts = N, sp.threads = ctx.threads;
  sp.nonnegative_weights = options.nonnegative_weights;
  result::Matrix rational;
  if (options.trust.rational_start) {
    rational = trust::rational_start(Y, NSUB, NSTIM, DIM);
    sp.rational = &rational;
  }
  sp.progress = fit_settings(ctx, DIM).progress;
  trust::StartsOutcome so;
  try {
    so = trust::run_starts(sp);
  } catch (...) {
    failed();
    throw;
  }

  trust::StartFit& k = so.kept;
  p.IRN = k.irn;
  page_header(ctx, DIM, 0, TITLE);
  print_input(ctx, input, Y, p);
  ctx.RSTATE = k.RSTATE;
  p.IRN = k.IRN;
  std::copy(k.A.begin(), k.A.end(), A.begin());
  std::copy(k.AA.begin(), k.AA.end(), AA.begin());
  if (result::ProblemResult* rec = result::current_problem(ctx.result)) {
    rec->parameters.IRN = k.irn;
    rec->starts = std::move(so.starts);
  }
  print_start(ctx, k.started, p.NMAX, DIM, NSTIM);
  print_fit(ctx, k.fit, p.NMAX, DIM, p.NSIZE);
  print_solution(ctx, A, p.NMAX, NSUB, NSTIM, *k.normalised, p.IPUNCH);
  report_solution(ctx, Y, A, DIM, TITLE);
}

}  // namespace

void DRPDIM(std::span<float> A, int32_t NMAX, int32_t DIM) {
  const int32_t r = DIM;
  for (int32_t j = 1; j <= r; ++j)
    for (int32_t i = 1; i <= NMAX; ++i)
      A[config_index(i, j, 2, r, NMAX)] = A[config_index(i, j, 2, r + 1, NMAX)];
}

void PASDRV(RunContext& ctx, const AnalysisOptions& options, ProblemInput& input, std::span<float> Y,
            std::span<float> A, std::span<float> AA) {
  ParameterBlock& p = ctx.par;
  const std::string& TITLE = input.title;
  if (result::ProblemResult* rec = result::current_problem(ctx.result)) rec->title = TITLE;
  ctx.dissimilarities = std::move(input.dissimilarities);

  p.NSIZE[2] = p.NSIZE[1];
  const int32_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
  int32_t LATER = 0;

  for (int32_t k = p.MINDIM; k <= p.MAXDIM; ++k) {
    const int32_t DIM = p.MAXDIM + p.MINDIM - k;
    if (result::ProblemResult* rec = result::current_problem(ctx.result)) rec->passes.emplace_back().DIM = DIM;
    if (LATER == 0 && options.trust.starts > 1) {
      first_pass_of_starts(ctx, options, Y, A, AA, DIM, input);
    } else {
      page_header(ctx, DIM, LATER, TITLE);
      if (LATER == 1) {
        DRPDIM(A, p.NMAX, DIM);
      } else {
        ctx.FSS = input.FSS;
        print_input(ctx, input, Y, p);
      }
      obtain_start(ctx, A, p.NMAX, DIM, NSTIM, p.IRN, LATER, input.start ? &*input.start : nullptr);
      print_start(ctx, A, p.NMAX, DIM, NSTIM);
      core::FitSettings settings = fit_settings(ctx, DIM);
      settings.nonnegative_weights = options.nonnegative_weights;
      const core::FitOutcome fit = core::fit_pass(Y, NSUB, NSTIM, A, p.NMAX, AA, settings);
      const float VAF = print_fit(ctx, fit, p.NMAX, DIM, p.NSIZE);
      print_solution(ctx, A, p.NMAX, NSUB, NSTIM,
                     core::normalise(A, AA, p.NMAX, DIM, NSUB, NSTIM, VAF, settings.accurate), p.IPUNCH);
      report_solution(ctx, Y, A, DIM, TITLE);
    }
    if (options.nonnegative_weights) weights_at_bound(ctx);
    trust::after_pass(ctx, options, Y);
    distance_after_pass(ctx, options.stress, Y, options.diagnostics, options.trust.starts, options.trust.seed);
    interpret_after_pass(ctx, options, Y);
    LATER = 1;
  }
  cross_validate_problem(ctx, options, Y);
}

}  // namespace talvoren
