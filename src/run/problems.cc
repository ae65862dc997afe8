// The problem loop: the parameter cards, the checks of a problem and the
// carving of the work array, then the passes; and a run of a whole deck to
// its end, as every front end makes it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "cv/cv.h"
#include "run/run.h"
#include "trust/trust.h"

namespace talvoren {
namespace {

// Reals that are zero until written, from calloc: the system gives them
// untouched, so only what is written takes memory.
class ZeroedArray {
 public:
  ZeroedArray() = default;
  ~ZeroedArray() { std::free(data_); }
  ZeroedArray(const ZeroedArray&) = delete;
  ZeroedArray& operator=(const ZeroedArray&) = delete;
  size_t size() const { return size_; }
  std::span<float> span() { return {data_, size_}; }
  // Grows to `n` reals keeping the values; false when the memory cannot be had.
  bool grow(size_t n) {
    if (n <= size_) return true;
    auto* larger = static_cast<float*>(std::calloc(n, sizeof(float)));
    if (!larger) return false;
    if (size_ > 0) std::memcpy(larger, data_, size_ * sizeof(float));
    std::free(data_);
    data_ = larger;
    size_ = n;
    return true;
  }

 private:
  float* data_ = nullptr;
  size_t size_ = 0;
};

using records::Format;
using records::RecordError;

// One report message of the deck checks, then the normal stop.
[[noreturn]] void deck_setup_message(RunContext& ctx, std::string_view text) {
  static const Format f = Format::fixed("('0',A/' ***CHECK DECK SETUP***')");
  report_stop(ctx, f, {text});
}

}  // namespace

namespace {

// The parameters of card 1 recorded and the dimensions checked.
void begin_problem(RunContext& ctx) {
  static const Format too_many_dims =
      Format::fixed("('0REQUEST EXCEEDS MAXIMUM NUMBER OF DIMENSIONS'/' ***CHECK DECK SETUP***')");
  const ParameterBlock& p = ctx.par;
  if (ctx.result) {
    result::Parameters& q = ctx.result->problems.emplace_back().parameters;
    q.MAXDIM = p.MAXDIM, q.MINDIM = p.MINDIM, q.NSUB = p.NSIZE[0], q.NSTIM = p.NSIZE[1];
  }
  ++ctx.problem;
  if (p.MAXDIM > kMaxDimensions || p.MINDIM > kMaxDimensions) {
    report_stop(ctx, too_many_dims, {});
  }
}

// The sources of a problem given typed, in place of the title card, the
// data cards and the start cards.
struct GivenSources {
  std::string title;
  const MatrixSource* matrices = nullptr;
  const result::Matrix* start = nullptr;
};

// The parameters of card 2 recorded, the storage carved out of the work
// array and checked, the problem checked, its input read (or given), and
// its passes run.

void run_parameters(RunContext& ctx, const RunOptions& options, ZeroedArray& work, const GivenSources* given) {
  static const Format too_much_core =
      Format::fixed("('0CORE REQUESTED EXCEEDS LIMITS OF DIMENSIONED ARRAY ***CHECK VARIABLES LY,LA,LAA***')");
  const auto storage_stop = [&](int64_t reals, StorageStop::Why why) {
    try {
      report_stop(ctx, too_much_core, {});
    } catch (RunStop& stop) {
      throw StorageStop{{std::move(stop.message)}, reals, why};
    }
  };
  ParameterBlock& p = ctx.par;
  if (result::ProblemResult* rec = result::current_problem(ctx.result)) {
    result::Parameters& q = rec->parameters;
    q.ITMAX = p.ITMAX, q.IRDATA = p.IRDATA, q.IPUNCH = p.IPUNCH, q.IPLOT = p.IPLOT, q.IRN = p.IRN;
  }

  // Storage of the pieces, in 64 bits so that absurd counts cannot overflow.
  const int64_t NSUB = p.NSIZE[0], NSTIM = p.NSIZE[1];
  const int64_t LY = ((NSTIM + 1) * NSTIM / 2) * NSUB;
  const int64_t NMAX = NSUB >= NSTIM ? NSUB : NSTIM;
  const int64_t LA = 3 * NMAX * p.MAXDIM >= NSTIM * NSTIM ? 3 * NMAX * p.MAXDIM : NSTIM * NSTIM;
  const int64_t LAA = NMAX * p.MAXDIM;
  const int64_t total = LY + LA + LAA;
  if (total > std::numeric_limits<int32_t>::max()) storage_stop(total, StorageStop::Why::Over32Bits);
  if (options.capacity && total > *options.capacity) storage_stop(total, StorageStop::Why::OverCapacity);
  // The work array grows to the largest problem so far, by exactly what that
  // problem asks for. What earlier problems left in it stays, and places
  // never used hold zeros, as in a work array allocated once at its full
  // capacity. Its zeros come from the system untouched (calloc): memory is
  // taken as the data are read, so a deck that claims a huge problem and
  // ends early costs neither the memory nor the time of zeroing it.
  if (total > static_cast<int64_t>(work.size()) && !work.grow(static_cast<size_t>(total)))
    storage_stop(total, StorageStop::Why::CannotAllocate);
  p.NMAX = static_cast<int32_t>(NMAX);

  // A problem whose passes could not make sense is not started.
  const bool passes = p.MINDIM <= p.MAXDIM;
  if (passes) {
    if (p.MINDIM < 1) deck_setup_message(ctx, "MINIMUM NUMBER OF DIMENSIONS MUST BE AT LEAST 1");
    if (NSUB < 1) deck_setup_message(ctx, "NUMBER OF MATRICES MUST BE AT LEAST 1");
    if (NSTIM < 2) deck_setup_message(ctx, "NUMBER OF STIMULI MUST BE AT LEAST 2");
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
  // The input phase: the title, the data and the start, read (or taken
  // from the typed problem) before any pass.
  trust::check_problem(ctx, options.analysis.trust);
  const InputPieces pieces{Y, A, AA, ctx.threads};
  // The dissimilarities as read, for what fits or compares distances.
  const AnalysisOptions& a = options.analysis;
  const bool keep = ctx.result != nullptr && (a.diagnostics || a.stress.fit || a.cv.folds > 0);
  ProblemInput input = given ? given_problem(given->title, p, pieces, *given->matrices, given->start, keep)
                             : read_problem(ctx.in, p, pieces, ctx.UMATRX, keep);
  PASDRV(ctx, options.analysis, input, Y, A, AA);
}

}  // namespace

void run_problems(RunContext& ctx, const RunOptions& options) {
  ZeroedArray work;
  ParameterBlock& p = ctx.par;
  for (;;) {
    read_parameter_card_1(ctx.in, p);
    if (p.MAXDIM == 0) {
      if (ctx.result) ctx.result->outcome = result::Outcome::Normal;
      return;
    }
    begin_problem(ctx);
    read_parameter_card_2(ctx.in, p);
    run_parameters(ctx, options, work, nullptr);
  }
}

void run_problem(RunContext& ctx, const TypedProblem& q, const RunOptions& options) {
  ParameterBlock& p = ctx.par;
  p.MAXDIM = q.MAXDIM, p.MINDIM = q.MINDIM, p.NSIZE[0] = q.NSUB, p.NSIZE[1] = q.NSTIM;
  if (p.MAXDIM == 0) throw std::logic_error("run_problem: MAXDIM 0 is the end of a deck, not a problem");
  begin_problem(ctx);
  p.ITMAX = q.ITMAX, p.IRDATA = q.IRDATA, p.IPUNCH = q.IPUNCH, p.IPLOT = q.IPLOT, p.IRN = q.IRN;
  GivenSources given;
  given.title = q.title.substr(0, 80);
  given.title.resize(80, ' ');
  given.matrices = &q.matrices;
  given.start = q.start ? &*q.start : nullptr;
  ZeroedArray work;
  run_parameters(ctx, options, work, &given);
  if (ctx.result) ctx.result->outcome = result::Outcome::Normal;
}

std::string fatal_message(const std::exception& e) {
  if (const auto* error = dynamic_cast<const Error*>(&e))
    return error->kind() == Error::Kind::Internal ? std::string("internal error: ") + e.what() : e.what();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory";
  // The system refused a resource, such as the threads asked for.
  if (dynamic_cast<const std::system_error*>(&e)) return e.what();
  return std::string("internal error: ") + e.what();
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

RunEnd run_problem_to_end(RunContext& ctx, const TypedProblem& problem, const RunOptions& options) {
  return end_of(ctx, options, [&](RunEnd&) { run_problem(ctx, problem, options); });
}

}  // namespace talvoren
