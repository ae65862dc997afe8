// The problem loop: the parameter cards, the checks of a problem and the
// carving of the work array, the reader, the analysis and the classic
// printer, problem by problem; a run of a whole deck to its end, as every
// front end makes it; and a typed problem analysed on its own.
#include <algorithm>
#include <span>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "classic/classic.h"
#include "cv/cv.h"
#include "run/run.h"
#include "trust/trust.h"

namespace talvoren {
namespace {

using records::Format;
using Where = ProblemStop::Where;

// One report message of the deck checks.
ProblemStop deck_setup_message(std::string_view text) {
  static const Format f = Format::fixed("('0',A/' ***CHECK DECK SETUP***')");
  return make_stop(Where::DeckSetup, f, {text});
}

// The sources of a problem given typed, in place of the title card, the
// data cards and the start cards.
struct GivenSources {
  std::string title;
  const MatrixSource* matrices = nullptr;
  const result::Matrix* start = nullptr;
};

// A problem of the run in hand: its outcome, and the input it was analysed
// on (the classic printer prints the input phase from it).
struct ProblemInHand {
  ProblemOutcome outcome;
  ProblemInput input;
  std::span<const float> Y;
  bool kept = false;  // the record is in the run's
};

// The problem's record into the run's, once.
void keep_record(RunContext& ctx, ProblemInHand& h) {
  if (h.kept) return;
  h.kept = true;
  if (ctx.result) ctx.result->problems.push_back(std::move(h.outcome.record));
}

// The problem's report and punch printed, its record into the run's and
// how it ended recorded; then a stop ends the run (RunStop, StorageStop
// for the storage message) and a failure is thrown again.
void finish(RunContext& ctx, ProblemInHand& h) {
  ProblemOutcome& out = h.outcome;
  const std::optional<ProblemStop> stop = out.stop;
  const std::exception_ptr failure = out.failure;
  print_problem(out, h.input, h.Y, &ctx.out, ctx.pch);
  if (ctx.on_problem) ctx.on_problem(out);
  keep_record(ctx, h);
  if (stop) {
    if (ctx.result) {
      ctx.result->outcome = result::Outcome::Stopped;
      ctx.result->message = stop->message;
    }
    if (stop->where == Where::Storage)
      throw StorageStop{{stop->message}, stop->reals,
                        stop->storage == ProblemStop::Storage::OverCapacity  ? StorageStop::Why::OverCapacity
                        : stop->storage == ProblemStop::Storage::Over32Bits ? StorageStop::Why::Over32Bits
                                                                             : StorageStop::Why::CannotAllocate};
    throw RunStop{stop->message};
  }
  if (failure) std::rethrow_exception(failure);
}

// Runs `body` on the problem in hand; whatever it throws, the problem's
// record is kept in the run's first.
template <class Body>
void with_record(RunContext& ctx, ProblemInHand& h, Body&& body) {
  try {
    body();
  } catch (...) {
    keep_record(ctx, h);
    throw;
  }
}

// Leaves the set-up of a problem at a stop, which is in its outcome.
struct SetupHalt {};

// A stop before the problem's input: the outcome holds it alone.
[[noreturn]] void setup_stop(ProblemInHand& h, ProblemStop stop) {
  h.outcome.record.messages.push_back(stop.message);
  h.outcome.stop = std::move(stop);
  throw SetupHalt{};
}

// The parameters of card 1 recorded and the dimensions checked.
void begin_problem(const ParameterBlock& p, ProblemInHand& h) {
  static const Format too_many_dims =
      Format::fixed("('0REQUEST EXCEEDS MAXIMUM NUMBER OF DIMENSIONS'/' ***CHECK DECK SETUP***')");
  result::Parameters& q = h.outcome.record.parameters;
  q.MAXDIM = p.MAXDIM, q.MINDIM = p.MINDIM, q.NSUB = p.NSIZE[0], q.NSTIM = p.NSIZE[1];
  if (p.MAXDIM > kMaxDimensions || p.MINDIM > kMaxDimensions) setup_stop(h, make_stop(Where::Dimensions, too_many_dims, {}));
}

// Where a problem's input comes from: the deck's cards, or a typed problem.
struct Sources {
  records::CardReader* deck = nullptr;
  const MatrixSource* umatrx = nullptr;  // the deck's "MY" cards
  const GivenSources* given = nullptr;
};

// The parameters of card 2 recorded, the storage carved out of the work
// array and checked, the problem checked, its input read (or given), and
// the problem analysed. A stop of the set-up is left in the outcome.
void set_up_and_analyse(ParameterBlock& p, RunState& run, const RunOptions& options, WorkArray& work,
                        const Sources& from, ProblemInHand& h) {
  static const Format too_much_core =
      Format::fixed("('0CORE REQUESTED EXCEEDS LIMITS OF DIMENSIONED ARRAY ***CHECK VARIABLES LY,LA,LAA***')");
  const auto storage_stop = [&](int64_t reals, ProblemStop::Storage why) {
    ProblemStop stop = make_stop(Where::Storage, too_much_core, {});
    stop.reals = reals;
    stop.storage = why;
    setup_stop(h, std::move(stop));
  };
  {
    result::Parameters& q = h.outcome.record.parameters;
    q.ITMAX = p.ITMAX, q.IRDATA = p.IRDATA, q.IPUNCH = p.IPUNCH, q.IPLOT = p.IPLOT, q.IRN = p.IRN;
  }

  // Storage of the pieces, in 64 bits so that absurd counts cannot overflow.
  const int64_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
  const int64_t LY = ((NSTIM + 1) * NSTIM / 2) * NSUB;
  const int64_t NMAX = NSUB >= NSTIM ? NSUB : NSTIM;
  const int64_t LA = 3 * NMAX * p.MAXDIM >= NSTIM * NSTIM ? 3 * NMAX * p.MAXDIM : NSTIM * NSTIM;
  const int64_t LAA = NMAX * p.MAXDIM;
  const int64_t total = LY + LA + LAA;
  if (total > std::numeric_limits<int32_t>::max()) storage_stop(total, ProblemStop::Storage::Over32Bits);
  if (options.capacity && total > *options.capacity) storage_stop(total, ProblemStop::Storage::OverCapacity);
  // The work array grows to the largest problem so far, by exactly what that
  // problem asks for. What earlier problems left in it stays, and places
  // never used hold zeros, as in a work array allocated once at its full
  // capacity. Its zeros come from the system untouched (calloc): memory is
  // taken as the data are read, so a deck that claims a huge problem and
  // ends early costs neither the memory nor the time of zeroing it.
  if (total > static_cast<int64_t>(work.size()) && !work.grow(static_cast<size_t>(total)))
    storage_stop(total, ProblemStop::Storage::CannotAllocate);
  p.NMAX = static_cast<int32_t>(NMAX);

  // A problem whose passes could not make sense is not started.
  const bool passes = p.MINDIM <= p.MAXDIM;
  if (passes) {
    if (p.MINDIM < 1) setup_stop(h, deck_setup_message("MINIMUM NUMBER OF DIMENSIONS MUST BE AT LEAST 1"));
    if (NSUB < 1) setup_stop(h, deck_setup_message("NUMBER OF MATRICES MUST BE AT LEAST 1"));
    if (NSTIM < 2) setup_stop(h, deck_setup_message("NUMBER OF STIMULI MUST BE AT LEAST 2"));
  }
  p.CRIT = 1.0E-6f;

  // Counts that make sense give pieces inside the work array. Others (a
  // negative count, with MINDIM above MAXDIM so that no pass is made) may
  // pass the storage check with a total that is not the sum of real
  // pieces: no piece is formed from them.
  std::span<float> Y, A, AA;
  if (LY >= 0 && LA >= 0 && LAA >= 0 && total <= static_cast<int64_t>(work.size())) {
    std::span<float> whole = work.span();
    const auto ly = static_cast<size_t>(LY), la = static_cast<size_t>(LA), laa = static_cast<size_t>(LAA);
    Y = whole.subspan(0, ly);
    A = whole.subspan(ly, la);
    AA = whole.subspan(ly + la, laa);
  } else if (passes) {
    throw std::logic_error("run_problems: the pieces of a problem with passes lie outside the work array");
  }
  ProblemScope scope;
  scope.par = p;
  scope.problem = run.problem;
  scope.RSTATE = run.RSTATE;
  scope.threads = run.threads;
  scope.progress = run.progress;
  scope.missing = run.missing;
  scope.record = &h.outcome.record;
  trust::check_problem(scope, options.analysis.trust);
  // The input phase: the title, the data and the start, read (or taken
  // from the typed problem) before any pass.
  const InputPieces pieces{Y, A, AA, run.threads};
  // The dissimilarities as read, for what fits or compares distances.
  const AnalysisOptions& a = options.analysis;
  const bool keep = a.diagnostics || a.stress.fit || a.cv.folds > 0;
  const MatrixSource none;
  h.input = from.given ? given_problem(from.given->title, p, pieces, *from.given->matrices, from.given->start, keep)
                       : read_problem(*from.deck, p, pieces, from.umatrx ? *from.umatrx : none, keep);
  h.Y = Y;
  analyse(scope, options.analysis, h.input, Y, A, AA, h.outcome);
  run.RSTATE = scope.RSTATE;
  p.IRN = scope.par.IRN;
}

// The run's state a problem carries on, from the deck run's context.
RunState state_of(RunContext& ctx) {
  return RunState{ctx.problem, ctx.RSTATE, ctx.threads, ctx.progress, ctx.missing};
}

}  // namespace

void run_problems(RunContext& ctx, const RunOptions& options) {
  WorkArray work;
  ParameterBlock& p = ctx.par;
  for (;;) {
    read_parameter_card_1(ctx.in, p);
    if (p.MAXDIM == 0) {
      if (ctx.result) ctx.result->outcome = result::Outcome::Normal;
      return;
    }
    ProblemInHand h;
    ++ctx.problem;
    with_record(ctx, h, [&] {
      try {
        begin_problem(p, h);
        read_parameter_card_2(ctx.in, p);
        RunState run = state_of(ctx);
        set_up_and_analyse(p, run, options, work, Sources{&ctx.in, &ctx.UMATRX, nullptr}, h);
        ctx.RSTATE = run.RSTATE;
      } catch (const SetupHalt&) {
      }
      finish(ctx, h);
    });
  }
}

namespace {

// The parameters of a typed problem and its sources.
GivenSources typed_sources(const TypedProblem& q, ParameterBlock& p) {
  p.MAXDIM = q.MAXDIM, p.MINDIM = q.MINDIM, p.NSIZE[0] = q.NSUB, p.NSIZE[1] = q.NSTIM;
  if (p.MAXDIM == 0) throw std::logic_error("analyse_typed: MAXDIM 0 is the end of a deck, not a problem");
  p.ITMAX = q.ITMAX, p.IRDATA = q.IRDATA, p.IPUNCH = q.IPUNCH, p.IPLOT = q.IPLOT, p.IRN = q.IRN;
  GivenSources given;
  given.title = q.title.substr(0, 80);
  given.title.resize(80, ' ');
  given.matrices = &q.matrices;
  given.start = q.start ? &*q.start : nullptr;
  return given;
}

}  // namespace

TypedAnalysis analyse_typed(const TypedProblem& q, const RunOptions& options, RunState& run) {
  TypedAnalysis t;
  ParameterBlock p;
  const GivenSources given = typed_sources(q, p);
  ProblemInHand h;
  try {
    begin_problem(p, h);
    set_up_and_analyse(p, run, options, t.work, Sources{nullptr, nullptr, &given}, h);
  } catch (const SetupHalt&) {
  } catch (...) {
    // An error of the set-up (the trust options the problem cannot take).
    h.outcome.failure = std::current_exception();
  }
  t.outcome = std::move(h.outcome);
  t.input = std::move(h.input);
  t.Y = h.Y;
  return t;
}

std::string fatal_message(const std::exception& e) {
  if (const auto* error = dynamic_cast<const Error*>(&e))
    return error->kind() == Error::Kind::Internal ? std::string("internal error: ") + e.what() : e.what();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory";
  // The system refused a resource, such as the threads asked for.
  if (dynamic_cast<const std::system_error*>(&e)) return e.what();
  return std::string("internal error: ") + e.what();
}

std::string fatal_message(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return fatal_message(x);
  } catch (...) {
    return "internal error: an error of no known kind";
  }
}

namespace {

// Runs `body` to the end of the run: the normal end, a stop or a fatal error.
template <class Body>
RunEnd end_of(RunContext& ctx, const RunOptions& options, Body&& body) {
  RunEnd end;
  try {
    try {
      body(end);
      end.how = RunEnd::How::Normal;
    } catch (StorageStop& stop) {
      end.how = RunEnd::How::Stopped;
      end.message = stop.message;
      end.storage = std::move(stop);
    } catch (RunStop& stop) {
      end.how = RunEnd::How::Stopped;
      end.message = std::move(stop.message);
    }
  } catch (const std::exception& e) {
    end.how = RunEnd::How::Fatal;
    end.message = fatal_message(e);
    end.bad_option = dynamic_cast<const cv::FoldsError*>(&e) != nullptr;
    result::record_fatal(ctx.result, end.message);
  }
  if (ctx.result) judge(*ctx.result, options.analysis);
  return end;
}

}  // namespace

RunEnd run_to_end(RunContext& ctx, const RunOptions& options, bool deck_has_end) {
  return end_of(ctx, options, [&](RunEnd& end) {
    run_problems(ctx, options);
    if (deck_has_end) end.warning = unread_cards_warning(ctx.in);
  });
}

}  // namespace talvoren
