// The analysis pass driver: one problem, one pass per number of dimensions.
#include <algorithm>
#include <string>

#include "fit/fit.h"
#include "input/input.h"
#include "plot/plot.h"
#include "report/report.h"
#include "run/run.h"
#include "trust/trust.h"

namespace talvoren {
namespace {

using records::Format;
using records::Value;

void page_header(RunContext& ctx, int32_t DIM, int32_t LATER, const std::string& TITLE) {
  static const Format eject = Format::fixed("('1')");
  static const Format name = Format::fixed("('0',23X,'SYMMETRIC MORVATH')");
  static const Format title = Format::fixed("('0',80A1)");
  static const Format stars = Format::fixed("('0',50('*'))");
  static const Format parameters = Format::fixed("(' PARAMETERS')");
  static const Format heads = Format::fixed("('  DIM  IRDATA  ITMAX IPUNCH  IPLOT    IRN')");
  static const Format values = Format::fixed("(' ',I3,4I7,2X,I7)");
  static const Format sizes = Format::fixed("(' NO. OF MATRICES =',I4,'  NO. OF STIM. =',I4)");

  const ParameterBlock& p = ctx.par;
  if (LATER == 1) records::write(ctx.out, eject, {});
  records::write(ctx.out, name, {});
  records::write(ctx.out, title, records::word_values(TITLE));
  records::write(ctx.out, stars, {});
  records::write(ctx.out, parameters, {});
  records::write(ctx.out, heads, {});
  records::write(ctx.out, values, {DIM, p.IRDATA, p.ITMAX, p.IPUNCH, p.IPLOT, p.IRN});
  records::write(ctx.out, sizes, {p.NSIZE[0], p.NSIZE[1]});
  records::write(ctx.out, stars, {});
}

// The data of the problem: read from the deck, or given.
void read_data(RunContext& ctx, std::span<float> Y, std::span<float> S, const GivenSources* given) {
  const ParameterBlock& p = ctx.par;
  const int32_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
  const int32_t IRDATA = p.IRDATA < 0 ? -p.IRDATA : p.IRDATA;
  if (given)
    store_given_data(ctx, Y, NSUB, NSTIM, IRDATA, S, p.IPUNCH, *given->matrices);
  else
    RDDATA(ctx, Y, NSUB, NSTIM, (NSTIM + 1) * NSTIM / 2, IRDATA, S, p.IPUNCH);
}

// The total sum of squares of the first pass, and SSQDAT for correlation
// or covariance data (which may rescale Y and print its table).
void scale_data(RunContext& ctx, std::span<float> Y, std::span<float> AA) {
  const ParameterBlock& p = ctx.par;
  const int32_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
  const int32_t ABSIRD = p.IRDATA < 0 ? -p.IRDATA : p.IRDATA;
  ctx.FSS = static_cast<float>(NSUB);
  if (ABSIRD == 4 || ABSIRD == 5) SSQDAT(ctx, Y, NSUB, (NSTIM + 1) * NSTIM / 2, AA, NSTIM, ctx.FSS, p.IRDATA);
}

// A given start into blocks 2 and 3, as the start cards would put it.
void put_given_start(std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSTIM, const GivenSources& given) {
  if (!given.start || given.start->rows != NSTIM || given.start->cols < DIM)
    throw RequestError("a problem with IRN 0 needs a start of " + std::to_string(NSTIM) + " stimuli x " +
                       std::to_string(DIM) + " dimensions");
  for (int32_t t = 1; t <= DIM; ++t)
    for (int32_t i = 1; i <= NSTIM; ++i)
      A[config_index(i, t, 2, DIM, NMAX)] = A[config_index(i, t, 3, DIM, NMAX)] = given.start->at(i - 1, t - 1);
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

void put_all(records::Unit& to, const records::MemoryUnit& from) {
  for (const std::string& r : from.records) to.put(r);
}

// The first pass of a problem with several starts. The data are read, and
// their sums of squares formed, into memory: the page header before them
// names the kept start's IRN. Start 1 from the deck reads its start; the
// starts are fitted on the core, and the kept one's outcome is printed as
// the classic pass prints its own.
void first_pass_of_starts(RunContext& ctx, std::span<float> Y, std::span<float> A, std::span<float> AA,
                          int32_t DIM, const std::string& TITLE, const GivenSources* given) {
  ParameterBlock& p = ctx.par;
  const int32_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
  const int32_t N = ctx.trust.starts;
  records::MemoryUnit out, pch;
  // Where the pass fails before the kept start is known, the report shows
  // start 1's: the page header with the deck's IRN and what was written.
  const auto flush = [&] {
    page_header(ctx, DIM, 0, TITLE);
    put_all(ctx.out, out);
    put_all(ctx.pch, pch);
  };
  {
    RunContext c(ctx.in, out, pch);
    c.units = ctx.units;
    c.par = ctx.par;
    c.RSTATE = ctx.RSTATE;
    c.UMATRX = ctx.UMATRX;
    c.problem = ctx.problem;
    c.threads = ctx.threads;
    c.result = ctx.result;
    try {
      read_data(c, Y, A, given);
      ctx.dissimilarities = std::move(c.dissimilarities);
      scale_data(c, Y, AA);
      if (p.IRN == 0 && given) {
        put_given_start(A, p.NMAX, DIM, NSTIM, *given);
      } else if (p.IRN == 0) {
        int32_t IRN = 0;
        obtain_start(c, A, p.NMAX, DIM, NSTIM, IRN, 0);
      }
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
      flush();
      throw;
    } catch (...) {
      flush();
      throw;
    }
    ctx.FSS = c.FSS;
  }

  trust::StartsProblem sp;
  sp.Y = Y;
  sp.NSUB = NSUB, sp.NSTIM = NSTIM, sp.NMAX = p.NMAX, sp.DIM = DIM;
  sp.ITMAX = p.ITMAX, sp.CRIT = p.CRIT, sp.FSS = ctx.FSS, sp.snapshots = p.IPUNCH >= 2;
  sp.deck_irn = p.IRN, sp.RSTATE = ctx.RSTATE;
  sp.A = A, sp.AA = AA;
  sp.starts = N, sp.threads = ctx.threads;
  sp.nonnegative_weights = ctx.nonnegative_weights;
  result::Matrix rational;
  if (ctx.trust.rational_start) {
    rational = trust::rational_start(Y, NSUB, NSTIM, DIM);
    sp.rational = &rational;
  }
  sp.progress = fit_settings(ctx, DIM).progress;
  trust::StartsOutcome so;
  try {
    so = trust::run_starts(sp);
  } catch (...) {
    flush();
    throw;
  }

  trust::StartFit& k = so.kept;
  p.IRN = k.irn;
  page_header(ctx, DIM, 0, TITLE);
  put_all(ctx.out, out);
  put_all(ctx.pch, pch);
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

void PASDRV(RunContext& ctx, std::span<float> Y, std::span<float> A, std::span<float> AA, const GivenSources* given) {
  ParameterBlock& p = ctx.par;

  trust::check_problem(ctx);
  const std::string TITLE = given ? given->title : records::read_card_words(ctx.in, "the title card");
  if (result::ProblemResult* rec = result::current_problem(ctx.result)) rec->title = TITLE;

  p.NSIZE[2] = p.NSIZE[1];
  const int32_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
  int32_t LATER = 0;

  for (int32_t k = p.MINDIM; k <= p.MAXDIM; ++k) {
    const int32_t DIM = p.MAXDIM + p.MINDIM - k;
    if (result::ProblemResult* rec = result::current_problem(ctx.result)) rec->passes.emplace_back().DIM = DIM;
    if (LATER == 0 && ctx.trust.starts > 1) {
      first_pass_of_starts(ctx, Y, A, AA, DIM, TITLE, given);
    } else {
      page_header(ctx, DIM, LATER, TITLE);
      if (LATER == 1) {
        DRPDIM(A, p.NMAX, DIM);
      } else {
        read_data(ctx, Y, A, given);
        scale_data(ctx, Y, AA);
      }
      if (LATER == 0 && given && p.IRN == 0)
        put_given_start(A, p.NMAX, DIM, NSTIM, *given);
      else
        obtain_start(ctx, A, p.NMAX, DIM, NSTIM, p.IRN, LATER);
      print_start(ctx, A, p.NMAX, DIM, NSTIM);
      const core::FitOutcome fit = core::fit_pass(Y, NSUB, NSTIM, A, p.NMAX, AA, fit_settings(ctx, DIM));
      const float VAF = print_fit(ctx, fit, p.NMAX, DIM, p.NSIZE);
      print_solution(ctx, A, p.NMAX, NSUB, NSTIM, core::normalise(A, AA, p.NMAX, DIM, NSUB, NSTIM, VAF), p.IPUNCH);
      report_solution(ctx, Y, A, DIM, TITLE);
    }
    if (ctx.nonnegative_weights) weights_at_bound(ctx);
    trust::after_pass(ctx, Y);
    distance_after_pass(ctx, Y);
    cross_validate_pass(ctx, Y);
    LATER = 1;
  }
}

}  // namespace talvoren
