// Many starts of a problem's first pass, each fitted on the core in work of
// its own; the kept one's outcome goes back to the pass driver to be printed.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "pool/pool.h"
#include "trust/trust.h"

namespace talvoren::trust {
namespace {

// Draws the random start of a deck's IRN discards.
int64_t discards(int32_t IRN) {
  if (IRN >= 100) return IRN;
  if (IRN >= 1) return 11 * static_cast<int64_t>(IRN);
  return 0;
}

bool is_rational(const StartsProblem& p, int32_t s) { return s == 2 && p.rational; }

// One start fitted on the core, in work of its own.
StartFit fit_start(const StartsProblem& p, int32_t s, const std::vector<float>& base) {
  StartFit f;
  f.start = s;
  f.rational = is_rational(p, s);
  f.irn = f.rational ? 0 : start_irn(p.deck_irn, s, p.DIM, p.NSTIM);
  f.IRN = f.irn;
  f.RSTATE = p.RSTATE;
  f.A = base;
  f.AA.assign(p.AA.begin(), p.AA.end());
  // Start 1 from the deck finds its start in A, the rational start is
  // given as the deck's would be (blocks 2 and 3 alike, no draw), and every
  // other start is drawn.
  if (f.rational) {
    for (int32_t b = 2; b <= 3; ++b)
      for (int32_t t = 1; t <= p.DIM; ++t)
        for (int32_t i = 1; i <= p.NSTIM; ++i)
          f.A[config_index(i, t, b, p.DIM, p.NMAX)] = p.rational->at(i - 1, t - 1);
  } else if (!(s == 1 && p.deck_irn == 0)) {
    f.IRN = core::random_start(f.A, p.NMAX, p.DIM, p.NSTIM, f.irn, f.RSTATE);
  }
  f.started.assign(f.A.begin(), f.A.end());
  core::FitSettings settings;
  settings.DIM = p.DIM;
  settings.ITMAX = p.ITMAX;
  settings.CRIT = p.CRIT;
  settings.FSS = p.FSS;
  settings.snapshots = p.snapshots;
  settings.threads = s == 1 ? p.threads : 1;
  settings.nonnegative_weights = p.nonnegative_weights;
  if (s == 1) settings.progress = p.progress;
  f.fit = core::fit_pass(p.Y, p.NSUB, p.NSTIM, f.A, p.NMAX, f.AA, settings);
  if (f.fit.stop) {
    f.message = f.fit.stop->message();
    return f;
  }
  f.normalised = core::normalise(f.A, f.AA, p.NMAX, p.DIM, p.NSUB, p.NSTIM, f.fit.final->vaf);
  if (f.normalised->stop) {
    f.message = f.normalised->stop->message();
    return f;
  }
  f.vaf = f.fit.final->vaf;
  return f;
}

result::StartRun summary(const StartFit& f, bool deck_start) {
  result::StartRun run;
  run.start = f.start;
  run.irn = f.irn;
  run.deck_start = deck_start;
  run.rational = f.rational;
  run.message = f.message;
  run.vaf = f.vaf;
  if (!f.fit.trace.empty()) run.iterations = f.fit.trace.back().iteration;
  return run;
}

// Whether start a is kept before start b: the higher VAF, the lower number
// among equals; a start without a VAF only before one without.
bool better(const StartFit& a, const StartFit& b) {
  if (!a.vaf) return !b.vaf && a.start < b.start;
  if (!b.vaf) return true;
  return *a.vaf > *b.vaf || (*a.vaf == *b.vaf && a.start < b.start);
}

}  // namespace

int32_t start_irn(int32_t deck_irn, int32_t start, int32_t MAXDIM, int32_t NSTIM) {
  if (start <= 1) return deck_irn;
  const int64_t stride = 2 * static_cast<int64_t>(MAXDIM) * NSTIM + 1;
  int64_t phase = (discards(deck_irn) + (start - 1) * stride) % 2048;
  if (phase < 0) phase += 2048;
  return static_cast<int32_t>(2048 + phase);
}

StartsOutcome run_starts(const StartsProblem& p) {
  const int32_t N = p.starts;
  if (N < 1) throw std::logic_error("run_starts: no start");
  const std::vector<float> base(p.A.begin(), p.A.end());
  StartsOutcome out;
  result::Starts& starts = out.starts;
  starts.deck_irn = p.deck_irn;
  starts.runs.resize(static_cast<size_t>(N));

  // Start 1, the classic one, on this thread with every thread the fitting may use.
  StartFit first = fit_start(p, 1, base);
  starts.runs[0] = summary(first, p.deck_irn == 0);

  // The others side by side; the best of them is kept as they come, in an
  // order that the threads cannot change (see better()).
  std::optional<StartFit> best;
  std::mutex best_lock;
  {
    std::vector<std::exception_ptr> errors(static_cast<size_t>(N));
    std::atomic<int32_t> next{2};
    auto part = [&](int32_t) {
      for (int32_t s = next.fetch_add(1); s <= N; s = next.fetch_add(1)) {
        try {
          StartFit f = fit_start(p, s, base);
          starts.runs[static_cast<size_t>(s - 1)] = summary(f, false);
          const std::lock_guard<std::mutex> hold(best_lock);
          if (!best || better(f, *best)) best = std::move(f);
        } catch (...) {
          errors[static_cast<size_t>(s - 1)] = std::current_exception();
        }
      }
    };
    if (N > 1) {
      WorkerPool pool(std::max(1, std::min(p.threads, N - 1)));
      pool.run(part);
    }
    for (const std::exception_ptr& x : errors)
      if (x) std::rethrow_exception(x);
  }

  out.kept = best && better(*best, first) ? std::move(*best) : std::move(first);
  starts.kept = out.kept.start;
  if (const auto& v = out.kept.vaf)
    for (const result::StartRun& run : starts.runs)
      if (run.vaf && static_cast<double>(*v) - static_cast<double>(*run.vaf) <= 1e-4) ++starts.near_best;
  return out;
}

}  // namespace talvoren::trust
