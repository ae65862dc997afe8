// The analysis of a problem: one pass per number of dimensions, what the
// options ask for after every pass, and the problem's cross-validation,
// recorded as one outcome.
#include <algorithm>
#include <stdexcept>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/analysis.h"
#include "fit/fit.h"
#include "trust/trust.h"

namespace talvoren {
namespace {

using records::Format;
using Where = ProblemStop::Where;

// Leaves the passes of a problem at a stop, which is in the outcome.
struct Halt {};

[[noreturn]] void halt(ProblemOutcome& out, ProblemStop stop) {
  out.record.messages.push_back(stop.message);
  out.stop = std::move(stop);
  throw Halt{};
}

}  // namespace

ProblemStop data_stop(const DataStop& d, size_t pass) {
  static const Format improper =
      Format::fixed("('***  FORMAT FOR INPUT DATA IS IMPROPER - MUST BE E OR F FORMAT')");
  static const Format no_umatrx =
      Format::fixed("('0***  DATA FORMAT MY CALLS FOR A MATRIX ROUTINE UMATRX - NONE IN THIS PROGRAM')");
  static const Format all_zero =
      Format::fixed("('0***  SCALAR PRODUCTS OF SUBJECT',I4,' ARE ALL ZERO - MATRIX CANNOT BE SCALED')");
  static const Format too_large = Format::fixed(
      "('0***  SCALAR PRODUCTS OF SUBJECT',I4,' EXCEED SINGLE PRECISION - MATRIX CANNOT BE SCALED')");
  ProblemStop s;
  switch (d.kind) {
    case DataStop::Kind::ImproperFormat: s = make_stop(Where::Input, improper, {}); break;
    case DataStop::Kind::NoMatrixRoutine: s = make_stop(Where::Input, no_umatrx, {}); break;
    case DataStop::Kind::ScalarProductsZero: s = make_stop(Where::Input, all_zero, {d.subject}); break;
    case DataStop::Kind::ScalarProductsTooLarge: s = make_stop(Where::Input, too_large, {d.subject}); break;
  }
  s.pass = pass;
  return s;
}

namespace {

// What the input phase leaves for the first pass: the data's stop, the sums
// of squares (or their stop), and the input's failure, met where the
// classic run meets them.
void input_phase(ProblemOutcome& out, const ProblemInput& in, const ParameterBlock& p, size_t pass) {
  if (!in.read) return;
  if (in.stop) halt(out, data_stop(*in.stop, pass));
  if (in.scale) {
    if (in.scale->stop) halt(out, make_stop(Where::Input, *in.scale->stop, pass));
    if (p.IRDATA >= 0) out.record.sums_of_squares.emplace(in.scale->subject_ss.begin(), in.scale->subject_ss.end());
  }
  if (in.failure) std::rethrow_exception(in.failure);
}

// The history and the FINAL measures of a pass's fit into its record; its
// stop into the outcome.
void take_fit(ProblemOutcome& out, core::FitOutcome fit, size_t pass) {
  result::PassResult& rec = out.record.passes[pass];
  for (const core::TraceEntry& e : fit.trace) rec.history.push_back({e.iteration, {e.fit.corr, e.fit.vaf, e.fit.loss}});
  if (fit.ending == core::Ending::Criterion)
    rec.termination = result::Termination::Criterion;
  else if (fit.ending == core::Ending::IterationLimit)
    rec.termination = result::Termination::IterationLimit;
  if (!fit.stop) {
    rec.final_fit = result::FitMeasures{fit.final->corr, fit.final->vaf, fit.final->loss};
    if (fit.ending == core::Ending::NoIterations) rec.termination = result::Termination::NoIterations;
  }
  const std::optional<core::Stop> stop = fit.stop;
  out.passes[pass].fit = std::move(fit);
  if (stop) halt(out, make_stop(Where::Fit, *stop, pass));
}

// The normalised solution of a pass, then what follows it: the subject
// correlations and, with plots on, the step of the plots' point-order
// search, which leaves blocks 1 and 2 rounded for the next pass (or stops
// the problem where the pages cannot be drawn).
void take_solution(ProblemScope& scope, ProblemOutcome& out, std::span<const float> Y, std::span<float> A,
                   const core::Normalised& norm, size_t pass) {
  const ParameterBlock& p = scope.par;
  const int32_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1], DIM = norm.DIM;
  if (norm.stop) halt(out, make_stop(Where::Solution, *norm.stop, pass));
  result::PassResult& rec = out.record.passes[pass];
  rec.solution = solution_of(A, p.NMAX, NSUB, NSTIM, norm);
  out.passes[pass].solved = true;
  // Past the classic work array, the problem's sums are accurate.
  const bool accurate = !core::classic_arithmetic(NSUB, NSTIM, p.MAXDIM);
  rec.subject_correlations = core::subject_correlations(A, p.NMAX, DIM, Y, NSUB, NSTIM, scope.threads,
                                                        core::kCorrelationTermsPerThread, accurate);
  out.passes[pass].correlated = true;
  if (p.IPLOT < 0) return;
  out.passes[pass].plotted = true;
  if (const std::optional<core::Stop> stop = core::point_order_rounding(A, p.NMAX, DIM, NSUB, NSTIM))
    halt(out, make_stop(Where::Plot, *stop, pass));
}

// The weights of the pass's solution that the constraint holds at 0.
void weights_at_bound(result::PassResult& pass) {
  if (!pass.solution) return;
  const result::Matrix& w = pass.solution->weights;
  auto& at = pass.weights_at_bound.emplace();
  for (int32_t k = 0; k < w.rows; ++k)
    for (int32_t t = 0; t < w.cols; ++t)
      if (!(w.at(k, t) > 0.0f)) at.push_back({k + 1, t + 1});
}

// The first pass of a problem with several starts. The page header before
// the input phase's print names the kept start's IRN; the starts are fitted
// on the core, and the kept one's outcome is taken as the classic pass
// takes its own. Where the pass fails before the kept start is known, the
// outcome holds start 1's: the page header with the deck's IRN and the
// input phase.
void first_pass_of_starts(ProblemScope& scope, const AnalysisOptions& options, std::span<float> Y,
                          std::span<float> A, std::span<float> AA, int32_t DIM, const ProblemInput& input,
                          ProblemOutcome& out, size_t pass) {
  ParameterBlock& p = scope.par;
  const int32_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
  const int32_t N = options.trust.starts;
  PassOutcome& po = out.passes[pass];
  po.IRN = p.IRN;
  po.input = true;
  try {
    input_phase(out, input, p, pass);
  } catch (const Halt&) {
    // A stop of the data stops every start alike.
    result::Starts& starts = out.record.starts.emplace();
    starts.deck_irn = p.IRN;
    for (int32_t s = 1; s <= N; ++s) {
      result::StartRun& run = starts.runs.emplace_back();
      run.start = s;
      run.irn = trust::start_irn(p.IRN, s, p.MAXDIM, NSTIM);
      run.deck_start = s == 1 && p.IRN == 0;
      run.message = out.stop->message;
    }
    throw;
  }
  scope.FSS = input.FSS;
  if (p.IRN == 0) {
    int32_t IRN = 0;
    obtain_start(scope.RSTATE, A, p.NMAX, DIM, NSTIM, IRN, 0, input.start ? &*input.start : nullptr);
  }

  trust::StartsProblem sp;
  sp.Y = Y;
  sp.NSUB = NSUB, sp.NSTIM = NSTIM, sp.NMAX = p.NMAX, sp.DIM = DIM;
  sp.ITMAX = p.ITMAX, sp.CRIT = p.CRIT, sp.FSS = scope.FSS, sp.snapshots = p.IPUNCH >= 2;
  sp.deck_irn = p.IRN, sp.RSTATE = scope.RSTATE;
  sp.A = A, sp.AA = AA;
  sp.starts = N, sp.threads = scope.threads;
  sp.nonnegative_weights = options.nonnegative_weights;
  result::Matrix rational;
  if (options.trust.rational_start) {
    rational = trust::rational_start(Y, NSUB, NSTIM, DIM);
    sp.rational = &rational;
  }
  sp.progress = fit_settings(scope, DIM).progress;
  trust::StartsOutcome so = trust::run_starts(sp);

  trust::StartFit& k = so.kept;
  po.IRN = k.irn;
  scope.RSTATE = k.RSTATE;
  p.IRN = k.IRN;
  std::copy(k.A.begin(), k.A.end(), A.begin());
  std::copy(k.AA.begin(), k.AA.end(), AA.begin());
  out.record.parameters.IRN = k.irn;
  out.record.starts = std::move(so.starts);
  out.record.passes[pass].initial = stimulus_block(k.started, p.NMAX, DIM, NSTIM);
  po.started = true;
  take_fit(out, std::move(k.fit), pass);
  take_solution(scope, out, Y, A, *k.normalised, pass);
}

void run_passes(ProblemScope& scope, const AnalysisOptions& options, ProblemInput& input, std::span<float> Y,
                std::span<float> A, std::span<float> AA, ProblemOutcome& out) {
  ParameterBlock& p = scope.par;
  const int32_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
  int32_t LATER = 0;
  for (int32_t k = p.MINDIM; k <= p.MAXDIM; ++k) {
    const int32_t DIM = p.MAXDIM + p.MINDIM - k;
    const size_t pass = out.passes.size();
    out.record.passes.emplace_back().DIM = DIM;
    PassOutcome& po = out.passes.emplace_back();
    po.DIM = DIM;
    po.LATER = LATER;
    if (LATER == 0 && options.trust.starts > 1) {
      first_pass_of_starts(scope, options, Y, A, AA, DIM, input, out, pass);
    } else {
      po.IRN = p.IRN;
      if (LATER == 1) {
        DRPDIM(A, p.NMAX, DIM);
      } else {
        scope.FSS = input.FSS;
        po.input = true;
        input_phase(out, input, p, pass);
      }
      obtain_start(scope.RSTATE, A, p.NMAX, DIM, NSTIM, p.IRN, LATER, input.start ? &*input.start : nullptr);
      out.record.passes[pass].initial = stimulus_block(A, p.NMAX, DIM, NSTIM);
      out.passes[pass].started = true;
      core::FitSettings settings = fit_settings(scope, DIM);
      settings.nonnegative_weights = options.nonnegative_weights;
      core::FitOutcome fit = core::fit_pass(Y, NSUB, NSTIM, A, p.NMAX, AA, settings);
      const float VAF = fit.final ? fit.final->vaf : 0.0f;
      take_fit(out, std::move(fit), pass);
      take_solution(scope, out, Y, A, core::normalise(A, AA, p.NMAX, DIM, NSUB, NSTIM, VAF, settings.accurate),
                    pass);
    }
    if (options.nonnegative_weights) weights_at_bound(out.record.passes[pass]);
    trust::after_pass(scope, options, Y);
    distance_after_pass(scope, options.stress, Y, options.diagnostics, options.trust.starts, options.trust.seed);
    interpret_after_pass(scope, options, Y);
    LATER = 1;
  }
}

}  // namespace

result::Solution solution_of(std::span<const float> A, int32_t NMAX, int32_t NSUB, int32_t NSTIM,
                             const core::Normalised& norm) {
  const int32_t r = norm.DIM;
  result::Solution s;
  s.weights = result::Matrix(NSUB, r);
  s.stimuli = result::Matrix(NSTIM, r);
  s.subject_products = result::Matrix(r, r);
  s.stimulus_products = result::Matrix(r, r);
  for (int32_t t = 1; t <= r; ++t) {
    for (int32_t i = 1; i <= NSUB; ++i) s.weights.at(i - 1, t - 1) = A[config_index(i, t, 1, r, NMAX)];
    for (int32_t j = 1; j <= NSTIM; ++j) s.stimuli.at(j - 1, t - 1) = A[config_index(j, t, 2, r, NMAX)];
    for (int32_t u = 1; u <= t; ++u) {
      s.subject_products.at(t - 1, u - 1) = s.subject_products.at(u - 1, t - 1) = norm.subject_product(t, u);
      s.stimulus_products.at(t - 1, u - 1) = s.stimulus_products.at(u - 1, t - 1) = norm.stimulus_product(t, u);
    }
    s.variance.push_back(norm.variance[static_cast<size_t>(t - 1)]);
  }
  return s;
}

std::vector<std::string> message_records(const records::Format& f, std::initializer_list<records::Value> items) {
  return records::edit(f, std::span<const records::Value>(items.begin(), items.size()));
}

std::string message_text(const std::vector<std::string>& records) {
  std::string message;
  for (const std::string& record : records) {
    std::string_view text = std::string_view(record).substr(record.empty() ? 0 : 1);
    const size_t b = text.find_first_not_of(' ');
    if (b == std::string_view::npos) continue;
    text = text.substr(b, text.find_last_not_of(' ') - b + 1);
    if (!message.empty()) message += ' ';
    message += text;
  }
  return message;
}

ProblemStop make_stop(ProblemStop::Where where, const records::Format& format,
                      std::initializer_list<records::Value> items) {
  ProblemStop s;
  s.where = where;
  s.records = message_records(format, items);
  s.message = message_text(s.records);
  return s;
}

ProblemStop make_stop(ProblemStop::Where where, const core::Stop& stop, size_t pass) {
  ProblemStop s;
  s.where = where;
  s.pass = pass;
  s.records = {"0" + stop.line()};
  s.message = stop.message();
  return s;
}

void DRPDIM(std::span<float> A, int32_t NMAX, int32_t DIM) {
  const int32_t r = DIM;
  for (int32_t j = 1; j <= r; ++j)
    for (int32_t i = 1; i <= NMAX; ++i)
      A[config_index(i, j, 2, r, NMAX)] = A[config_index(i, j, 2, r + 1, NMAX)];
}

void analyse(ProblemScope& scope, const AnalysisOptions& options, ProblemInput& input, std::span<float> Y,
             std::span<float> A, std::span<float> AA, ProblemOutcome& out) {
  if (scope.record != &out.record) throw std::logic_error("analyse: the scope does not record into the outcome");
  ParameterBlock& p = scope.par;
  out.record.title = input.title;
  scope.dissimilarities = std::move(input.dissimilarities);
  p.NSIZE[2] = p.NSIZE[1];
  // The processors free for the fits, counted once for all the passes.
  if (scope.threads > 1 && !scope.processors &&
      FitLanes::threads_for(p.NSIZE[0], p.NSIZE[1], p.MAXDIM, scope.threads, scope.threads) > 1)
    scope.processors = FitLanes::free_processors();
  try {
    run_passes(scope, options, input, Y, A, AA, out);
    cross_validate_problem(scope, options, Y);
  } catch (const Halt&) {
    // The stop is in the outcome.
  } catch (...) {
    out.failure = std::current_exception();
  }
  out.par = p;
}

}  // namespace talvoren
