// The fitting of a pass as the classic program reports it: the history of
// computation of core::fit_pass's trace.
#include <vector>

#include "fit/fit.h"

namespace talvoren {
namespace {

using records::Format;
using records::Value;

// Prints the outcome of a finished fit and copies it into the result record when there is one.
// fit_settings turns the run's parameters into the settings for a fit; print_fit later takes the
// outcome and writes the history, the snapshots and the final line in that order. The history and
// final line go to ctx.out, the snapshots to ctx.pch.
void history_header(RunContext& ctx) {
  static const Format title = Format::fixed("('0',23X,'HISTORY OF COMPUTATION')");
  static const Format heads = Format::fixed("(' ITERATION',8X,'CORRELATIONS BETWEEN',7X,'VAF',17X,'LOSS')");
  static const Format units = Format::fixed("(' ',18X,'Y(DATA) AND YHAT',8X,'(R**2)',12X,'(Y-YHAT)**2')");
  records::write(ctx.out, title, {});
  records::write(ctx.out, heads, {});
  records::write(ctx.out, units, {});
}

// The three blocks as they stood after an iteration, on the punch file.
void dump(RunContext& ctx, const core::Snapshot& snap, int32_t NMAX, int32_t r, const std::array<int32_t, 3>& NSIZE) {
  static const Format title = Format::fixed("(' UNNORMALIZED MATRICES AFTER ITERATION',I4)");
  // The 7X of the continuation lines matches the width of I3,1X,I3, so values stay aligned. A
  // block of 12 prints ten values on the first line and two on the next.
  static const Format row = Format::fixed("(I3,1X,I3,10F7.3/(7X,10F7.3))");
  records::write(ctx.pch, title, {snap.iteration});
  std::vector<Value> items;
  // Room for the block and column numbers that come before the values.
  items.reserve(static_cast<size_t>(NMAX) + 2);
  for (int32_t w = 1; w <= 3; ++w) {
    for (int32_t t = 1; t <= r; ++t) {
      items.clear();
      items.emplace_back(w);
      items.emplace_back(t);
      // Runs to this block's own size, while NMAX is passed to config_index for the layout. The
      // indices i, t and w count from 1.
      for (int32_t i = 1; i <= NSIZE[w - 1]; ++i) items.emplace_back(snap.blocks[config_index(i, t, w, r, NMAX)]);
      records::write(ctx.pch, row, items);
    }
  }
}

// The history of the iterations, from their trace; the results recorded.
void print_history(RunContext& ctx, const core::FitOutcome& fit, result::PassResult* rec) {
  static const Format line = Format::fixed("(I7,3X,3F20.6)");
  static const Format criterion = Format::fixed("('0REACHED CRITERION ON ITERATION',I3)");
  static const Format limit_line = Format::fixed("('REACHED MAXIMUM ITERATIONS')");
  if (fit.history_started()) history_header(ctx);
  for (const core::TraceEntry& e : fit.trace) {
    records::write(ctx.out, line, {e.iteration, e.fit.corr, e.fit.vaf, e.fit.loss});
    if (rec) rec->history.push_back({e.iteration, {e.fit.corr, e.fit.vaf, e.fit.loss}});
  }
  if (fit.ending == core::Ending::Criterion) {
    // Relies on the trace having at least one entry when the ending is Criterion.
    records::write(ctx.out, criterion, {fit.trace.back().iteration});
    if (rec) rec->termination = result::Termination::Criterion;
  } else if (fit.ending == core::Ending::IterationLimit) {
    records::write(ctx.out, limit_line, {});
    if (rec) rec->termination = result::Termination::IterationLimit;
  }
}

}  // namespace

core::FitSettings fit_settings(const RunContext& ctx, int32_t DIM) {
  core::FitSettings settings;
  settings.DIM = DIM;
  settings.ITMAX = ctx.par.ITMAX;
  settings.CRIT = ctx.par.CRIT;
  settings.FSS = ctx.FSS;
  settings.snapshots = ctx.par.IPUNCH >= 2;
  settings.threads = ctx.threads;
  // Depends on the first two sizes and MAXDIM but not on DIM, so passes that differ only in
  // dimension get the same arithmetic.
  settings.accurate = !core::classic_arithmetic(ctx.par.NSIZE[0], ctx.par.NSIZE[1], ctx.par.MAXDIM);
  if (ctx.progress)
    settings.progress = [&ctx, DIM](const core::TraceEntry& e) {
      // The callback holds ctx by reference, so the settings must not be used after ctx is gone;
      // DIM is copied.
      ctx.progress({ctx.problem, DIM, e.iteration, e.fit.vaf});
    };
  return settings;
}

float print_fit(RunContext& ctx, const core::FitOutcome& fit, int32_t NMAX, int32_t DIM,
                const std::array<int32_t, 3>& NSIZE) {
  static const Format final_line = Format::fixed("(4X,'FINAL',1X,3F20.6)");
  result::PassResult* const rec = result::current_pass(ctx.result);
  print_history(ctx, fit, rec);
  for (const core::Snapshot& snap : fit.snapshots) dump(ctx, snap, NMAX, DIM, NSIZE);
  // Comes after the history and snapshots, so the iterations that led to a stop are still
  // reported, and before fit.final is read.
  if (fit.stop) stop_run(ctx, *fit.stop);
  records::write(ctx.out, final_line, {fit.final->corr, fit.final->vaf, fit.final->loss});
  if (rec) {
    rec->final_fit = result::FitMeasures{fit.final->corr, fit.final->vaf, fit.final->loss};
    // print_history records the other two endings; this one is set here.
    if (fit.ending == core::Ending::NoIterations) rec->termination = result::Termination::NoIterations;
  }
  return fit.final->vaf;
}

}  // namespace talvoren
