// The problem loop: the parameter cards, the checks of a problem and the
// carving of the work array, then the passes.
#include <algorithm>
#include <vector>

#include "run/run.h"

namespace talvoren {
namespace {

using records::Format;

// One report message of the deck checks, then the normal stop.
[[noreturn]] void deck_setup_message(RunContext& ctx, std::string_view text) {
  static const Format f = Format::fixed("('0',A/' ***CHECK DECK SETUP***')");
  report_stop(ctx, f, {text});
}

}  // namespace

void run_problems(RunContext& ctx, int64_t capacity) {
  static const Format card1 = Format::fixed("(4I4)");
  static const Format card2 = Format::fixed("(5I4)");
  static const Format too_many_dims =
      Format::fixed("('0REQUEST EXCEEDS MAXIMUM NUMBER OF DIMENSIONS'/' ***CHECK DECK SETUP***')");
  static const Format too_much_core =
      Format::fixed("('0CORE REQUESTED EXCEEDS LIMITS OF DIMENSIONED ARRAY ***CHECK VARIABLES LY,LA,LAA***')");

  std::vector<float> work;
  ParameterBlock& p = ctx.par;
  for (;;) {
    records::read(ctx.in, card1, {&p.MAXDIM, &p.MINDIM, &p.NSIZE[0], &p.NSIZE[1]}, "parameter card 1");
    if (p.MAXDIM == 0) {
      if (ctx.result) ctx.result->outcome = result::Outcome::Normal;
      return;
    }
    if (ctx.result) {
      result::Parameters& q = ctx.result->problems.emplace_back().parameters;
      q.MAXDIM = p.MAXDIM, q.MINDIM = p.MINDIM, q.NSUB = p.NSIZE[0], q.NSTIM = p.NSIZE[1];
    }
    if (p.MAXDIM > 10 || p.MINDIM > 10) {
      report_stop(ctx, too_many_dims, {});
    }
    records::read(ctx.in, card2, {&p.ITMAX, &p.IRDATA, &p.IPUNCH, &p.IPLOT, &p.IRN}, "parameter card 2");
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
    if (LY + LA + LAA > capacity) {
      report_stop(ctx, too_much_core, {});
    }
    p.NMAX = static_cast<int32_t>(NMAX);

    // A problem whose passes could not make sense is not started.
    if (p.MINDIM <= p.MAXDIM) {
      if (p.MINDIM < 1) deck_setup_message(ctx, "MINIMUM NUMBER OF DIMENSIONS MUST BE AT LEAST 1");
      if (NSUB < 1) deck_setup_message(ctx, "NUMBER OF MATRICES MUST BE AT LEAST 1");
      if (NSTIM < 2) deck_setup_message(ctx, "NUMBER OF STIMULI MUST BE AT LEAST 2");
    }
    p.CRIT = 1.0E-6f;

    // With the counts checked every piece lies within the work array.
    const auto ly = static_cast<size_t>(std::max<int64_t>(LY, 0));
    const auto la = static_cast<size_t>(std::max<int64_t>(LA, 0));
    const auto laa = static_cast<size_t>(std::max<int64_t>(LAA, 0));
    // The work array grows to what the problem needs and keeps what earlier
    // problems left in it, as one array of the full capacity would.
    const size_t need = ly + la + laa;
    if (work.size() < need) work.resize(need, 0.0f);
    std::span<float> whole(work);
    PASDRV(ctx, whole.subspan(0, ly), whole.subspan(ly, la), whole.subspan(ly + la, laa));
  }
}

}  // namespace talvoren
