// Many starts of a problem's first pass, each fitted on the core in work of
// its own; the kept one's outcome goes back to the pass driver to be printed.
#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "pool/pool.h"
#include "pool/stop.h"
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

// One start fitted on the core, in work of its own, on `threads` threads;
// `progress` is told of its iterations.
StartFit fit_start(const StartsProblem& p, int32_t s, const std::vector<float>& base, int32_t threads,
                   const std::function<void(const core::TraceEntry&)>& progress) {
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
  settings.threads = threads;
  settings.nonnegative_weights = p.nonnegative_weights;
  settings.accurate = !core::classic_arithmetic(p.NSUB, p.NSTIM, p.DIM);
  settings.progress = progress;
  f.fit = core::fit_pass(p.Y, p.NSUB, p.NSTIM, f.A, p.NMAX, f.AA, settings);
  if (f.fit.stop) {
    f.message = f.fit.stop->message();
    return f;
  }
  f.normalised = core::normalise(f.A, f.AA, p.NMAX, p.DIM, p.NSUB, p.NSTIM, f.fit.final->vaf, settings.accurate);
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

  // Every start side by side, start 1 among them: part 0 runs on this
  // thread and fits start 1 first, so that start 1's progress (which may
  // ask the caller whether to go on) is told on the caller's thread; then
  // every part takes the next start left. A problem with fewer starts than
  // threads gives each start's fit the threads left over. The best start is
  // kept as they come, in an order that the threads cannot change (see
  // better()), so the kept one is the same for every thread count.
  const int32_t threads = std::max(1, p.threads);
  const int32_t outer = std::min(threads, N);
  const int32_t inner = std::max(1, threads / outer);
  std::optional<StartFit> best;
  std::mutex best_lock;
  std::vector<std::exception_ptr> errors(static_cast<size_t>(N));
  // Set when a start fails: the starts still running end at their next
  // iteration and no other is begun, since the run ends with the failure.
  std::atomic<bool> failed{false};
  struct Abandoned {};
  const StopCheck* stop = current_stop();
  const auto abandon = [&failed, stop](const core::TraceEntry&) {
    if (failed.load(std::memory_order_relaxed) || (stop && stop->stop())) throw Abandoned{};
  };
  std::atomic<int32_t> next{2};
  const auto one = [&](int32_t s) {
    try {
      StartFit f = fit_start(p, s, base, inner, s == 1 ? p.progress : abandon);
      starts.runs[static_cast<size_t>(s - 1)] = summary(f, s == 1 && p.deck_irn == 0);
      const std::lock_guard<std::mutex> hold(best_lock);
      if (!best || better(f, *best)) best = std::move(f);
    } catch (const Abandoned&) {
    } catch (...) {
      errors[static_cast<size_t>(s - 1)] = std::current_exception();
      failed.store(true, std::memory_order_relaxed);
    }
  };
  auto part = [&](int32_t q) {
    if (q == 0) one(1);
    for (int32_t s = next.fetch_add(1); s <= N && !failed.load(std::memory_order_relaxed); s = next.fetch_add(1)) {
      if (stop && stop->stop({"start", s, N})) break;
      one(s);
    }
  };
  WorkerPool pool(outer);
  pool.run(part);
  if (stop) stop->raise_if_stopped();
  // The failure of the lowest start is the one told.
  for (const std::exception_ptr& x : errors)
    if (x) std::rethrow_exception(x);

  if (!best) throw std::logic_error("run_starts: no start was fitted");
  out.kept = std::move(*best);
  starts.kept = out.kept.start;
  if (const auto& v = out.kept.vaf)
    for (const result::StartRun& run : starts.runs)
      if (run.vaf && static_cast<double>(*v) - static_cast<double>(*run.vaf) <= 1e-4) ++starts.near_best;
  return out;
}

}  // namespace talvoren::trust
