// Many starts of a problem's first pass, each a classic first pass of its
// own on a context whose report and punch go to memory or nowhere.
#include <algorithm>
#include <atomic>
#include <exception>
#include <sstream>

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

// What a start leaves behind.
struct Start {
  std::vector<float> Y, A, AA;
  result::RunResult result;
  int32_t RSTATE = 0;
  float FSS = 0.0f;
  int32_t IRN = 0;
  PlotState plot;
  bool stopped = false;
  std::string message;
};

// The first pass as it stands after its data were read: what each start
// begins from.
struct Entry {
  const RunContext& ctx;
  const FirstPassSteps& steps;
  std::vector<float> Y, A, AA;
  records::MemoryUnit out, pch;  // what reading the data wrote
  result::ProblemResult problem;  // the problem's record so far
  result::Matrix rational;        // the rational start, when asked for
};

bool is_rational(const Entry& e, int32_t s) { return s == 2 && e.ctx.trust.rational_start; }

// The IRN card value of start s.
int32_t irn_of(const Entry& e, int32_t s) {
  if (is_rational(e, s)) return 0;
  return start_irn(e.ctx.par.IRN, s, e.ctx.par.MAXDIM, e.ctx.par.NSIZE[1]);
}

// The state of the problem in hand, from the run's context to a context of
// a step of the first pass on units of its own.
void take_problem(const RunContext& ctx, RunContext& c) {
  c.units = ctx.units;
  c.par = ctx.par;
  c.RSTATE = ctx.RSTATE;
  c.FSS = ctx.FSS;
  c.plot = ctx.plot;
  c.UMATRX = ctx.UMATRX;
  c.problem = ctx.problem;
  c.threads = ctx.threads;
}

// Runs start s on units of its own; the deck is read only by a start from
// it (start 1 with IRN 0).
void run_start(const Entry& e, int32_t s, records::CardReader& in, records::Unit& out, records::Unit& pch,
               bool progress, int32_t threads, Start& st) {
  const RunContext& ctx = e.ctx;
  RunContext c(in, out, pch);
  take_problem(ctx, c);
  c.par.IRN = irn_of(e, s);
  if (is_rational(e, s)) c.given_start = &e.rational;
  if (progress) c.progress = ctx.progress;
  c.threads = threads;
  c.trust = ctx.trust;
  st.result.problems.assign(1, e.problem);
  st.result.problems[0].parameters.IRN = c.par.IRN;
  c.result = &st.result;
  st.Y = e.Y, st.A = e.A, st.AA = e.AA;

  e.steps.header(c);
  for (const std::string& r : e.out.records) out.put(r);
  for (const std::string& r : e.pch.records) pch.put(r);
  try {
    e.steps.fit(c, st.Y, st.A, st.AA);
  } catch (const RunStop& stop) {
    st.stopped = true;
    st.message = stop.message;
  }
  st.RSTATE = c.RSTATE;
  st.FSS = c.FSS;
  st.IRN = c.par.IRN;
  st.plot = c.plot;
}

result::StartRun summary(const Start& st, int32_t s, int32_t irn, bool deck_start, bool rational = false) {
  result::StartRun run;
  run.start = s;
  run.irn = irn;
  run.deck_start = deck_start;
  run.rational = rational;
  run.message = st.message;
  const result::PassResult& pass = st.result.problems[0].passes.back();
  if (!st.stopped && pass.final_fit) run.vaf = pass.final_fit->vaf;
  if (!pass.history.empty()) run.iterations = pass.history.back().iteration;
  return run;
}

void put_all(records::Unit& to, const records::MemoryUnit& from) {
  for (const std::string& r : from.records) to.put(r);
}

}  // namespace

int32_t start_irn(int32_t deck_irn, int32_t start, int32_t MAXDIM, int32_t NSTIM) {
  if (start <= 1) return deck_irn;
  const int64_t stride = 2 * static_cast<int64_t>(MAXDIM) * NSTIM + 1;
  int64_t phase = (discards(deck_irn) + (start - 1) * stride) % 2048;
  if (phase < 0) phase += 2048;
  return static_cast<int32_t>(2048 + phase);
}

void first_pass(RunContext& ctx, std::span<float> Y, std::span<float> A, std::span<float> AA,
                const FirstPassSteps& steps) {
  const int32_t N = ctx.trust.starts;
  Entry e{ctx, steps, {}, {}, {}, {}, {}, {}, {}};

  // The data, read once; what that writes follows every start's page header.
  {
    RunContext c(ctx.in, e.out, e.pch);
    take_problem(ctx, c);
    c.result = ctx.result;
    try {
      steps.read(c);
    } catch (...) {
      steps.header(ctx);
      put_all(ctx.out, e.out);
      put_all(ctx.pch, e.pch);
      throw;
    }
  }
  e.Y.assign(Y.begin(), Y.end());
  e.A.assign(A.begin(), A.end());
  e.AA.assign(AA.begin(), AA.end());
  if (ctx.trust.rational_start) e.rational = rational_start(e.Y, ctx.par.NSIZE[0], ctx.par.NSIZE[1], ctx.par.MAXDIM);
  if (const result::ProblemResult* p = result::current_problem(ctx.result)) {
    e.problem = *p;
  } else {
    e.problem.passes.emplace_back().DIM = ctx.par.MAXDIM;
  }

  // Start 1, the classic one, on this thread: it may read its start from the deck.
  result::Starts starts;
  starts.deck_irn = ctx.par.IRN;
  starts.runs.resize(static_cast<size_t>(N));
  records::MemoryUnit out1, pch1;
  Start first;
  try {
    run_start(e, 1, ctx.in, out1, pch1, true, ctx.threads, first);
  } catch (...) {
    put_all(ctx.out, out1);
    put_all(ctx.pch, pch1);
    throw;
  }
  starts.runs[0] = summary(first, 1, ctx.par.IRN, ctx.par.IRN == 0);

  // The random starts side by side, their reports thrown away.
  {
    std::vector<std::exception_ptr> errors(static_cast<size_t>(N));
    std::atomic<int32_t> next{2};
    auto part = [&](int32_t) {
      for (int32_t s = next.fetch_add(1); s <= N; s = next.fetch_add(1)) {
        try {
          std::istringstream nothing;
          records::CardReader none(nothing);
          records::DiscardUnit out, pch;
          Start st;
          run_start(e, s, none, out, pch, false, 1, st);
          starts.runs[static_cast<size_t>(s - 1)] = summary(st, s, irn_of(e, s), false, is_rational(e, s));
        } catch (...) {
          errors[static_cast<size_t>(s - 1)] = std::current_exception();
        }
      }
    };
    WorkerPool pool(std::max(1, std::min(ctx.threads, N - 1)));
    pool.run(part);
    for (const std::exception_ptr& x : errors)
      if (x) {
        put_all(ctx.out, out1);
        put_all(ctx.pch, pch1);
        std::rethrow_exception(x);
      }
  }

  // The kept start: the highest VAF, the lowest number among equals.
  int32_t kept = 1;
  for (int32_t s = 2; s <= N; ++s) {
    const auto& v = starts.runs[static_cast<size_t>(s - 1)].vaf;
    const auto& best = starts.runs[static_cast<size_t>(kept - 1)].vaf;
    if (v && (!best || *v > *best)) kept = s;
  }
  starts.kept = kept;
  if (const auto& best = starts.runs[static_cast<size_t>(kept - 1)].vaf)
    for (const result::StartRun& run : starts.runs)
      if (run.vaf && static_cast<double>(*best) - static_cast<double>(*run.vaf) <= 1e-4) ++starts.near_best;

  // Its report and punch, made again where it was not start 1 (a start's
  // bytes do not depend on the thread count).
  Start again;
  records::MemoryUnit outk, pchk;
  Start* k = &first;
  if (kept != 1) {
    std::istringstream nothing;
    records::CardReader none(nothing);
    run_start(e, kept, none, outk, pchk, false, ctx.threads, again);
    k = &again;
  }
  put_all(ctx.out, kept == 1 ? out1 : outk);
  put_all(ctx.pch, kept == 1 ? pch1 : pchk);
  std::copy(k->Y.begin(), k->Y.end(), Y.begin());
  std::copy(k->A.begin(), k->A.end(), A.begin());
  std::copy(k->AA.begin(), k->AA.end(), AA.begin());
  ctx.RSTATE = k->RSTATE;
  ctx.FSS = k->FSS;
  ctx.par.IRN = k->IRN;
  ctx.plot = k->plot;
  if (result::ProblemResult* p = result::current_problem(ctx.result)) {
    *p = std::move(k->result.problems[0]);
    p->starts = std::move(starts);
    if (k->stopped) {
      ctx.result->outcome = k->result.outcome;
      ctx.result->message = k->result.message;
    }
  }
  if (k->stopped) throw RunStop{k->message};
}

}  // namespace talvoren::trust
