// The start and the fitting of a pass as the classic program reports them:
// the initial stimulus matrix, the history of computation of
// core::fit_pass's trace, the unnormalised matrices punched during it and
// the FINAL line or the fit's stop.
#include <vector>

#include "classic/classic.h"

namespace talvoren {
namespace {

using records::Format;
using records::Value;

void history_header(records::Unit& out) {
  static const Format title = Format::fixed("('0',23X,'HISTORY OF COMPUTATION')");
  static const Format heads = Format::fixed("(' ITERATION',8X,'CORRELATIONS BETWEEN',7X,'VAF',17X,'LOSS')");
  static const Format units = Format::fixed("(' ',18X,'Y(DATA) AND YHAT',8X,'(R**2)',12X,'(Y-YHAT)**2')");
  records::write(out, title, {});
  records::write(out, heads, {});
  records::write(out, units, {});
}

// The three blocks as they stood after an iteration, on the punch file.
void dump(records::Unit& pch, const core::Snapshot& snap, int32_t NMAX, int32_t r,
          const std::array<int32_t, 3>& NSIZE) {
  static const Format title = Format::fixed("(' UNNORMALIZED MATRICES AFTER ITERATION',I4)");
  // After ten values the slash starts a new card, and the group in inner parentheses repeats while
  // values remain. Its 7X is as wide as I3,1X,I3, so with 12 values the last two fall under the
  // first two.
  static const Format row = Format::fixed("(I3,1X,I3,10F7.3/(7X,10F7.3))");
  records::write(pch, title, {snap.iteration});
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(NMAX) + 2);
  for (int32_t w = 1; w <= 3; ++w) {
    for (int32_t t = 1; t <= r; ++t) {
      items.clear();
      items.emplace_back(w);
      items.emplace_back(t);
      // NMAX sets the spacing of the columns in storage, NSIZE[w - 1] the rows in use, so rows
      // beyond the block's own points are not punched.
      for (int32_t i = 1; i <= NSIZE[w - 1]; ++i) items.emplace_back(snap.blocks[config_index(i, t, w, r, NMAX)]);
      records::write(pch, row, items);
    }
  }
}

}  // namespace

void print_start(ReportUnits& u, const result::Matrix& initial) {
  static const Format title = Format::fixed("('0INITIAL STIMULUS MATRIX')");
  static const Format row = Format::fixed("(' ',I3,10F7.3/(' ',3X,10F7.3))");
  records::write(u.out, title, {});
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(initial.rows) + 1);
  // The matrix is printed on its side: each row of the report is one column t, numbered from 1,
  // while at() counts from 0.
  for (int32_t t = 1; t <= initial.cols; ++t) {
    items.clear();
    items.emplace_back(t);
    for (int32_t i = 1; i <= initial.rows; ++i) items.emplace_back(initial.at(i - 1, t - 1));
    records::write(u.out, row, items);
  }
}

void punch_snapshots(records::Unit& pch, const core::FitOutcome& fit, int32_t NMAX, int32_t DIM,
                     const std::array<int32_t, 3>& NSIZE) {
  for (const core::Snapshot& snap : fit.snapshots) dump(pch, snap, NMAX, DIM, NSIZE);
}

void print_fit(ReportUnits& u, const core::FitOutcome& fit, int32_t NMAX, int32_t DIM,
               const std::array<int32_t, 3>& NSIZE) {
  static const Format line = Format::fixed("(I7,3X,3F20.6)");
  static const Format criterion = Format::fixed("('0REACHED CRITERION ON ITERATION',I3)");
  static const Format limit_line = Format::fixed("('REACHED MAXIMUM ITERATIONS')");
  // 4X, the five letters of FINAL and 1X fill ten columns, as I7,3X does in the trace lines, so
  // the three figures fall under those of the iterations.
  static const Format final_line = Format::fixed("(4X,'FINAL',1X,3F20.6)");
  if (fit.history_started()) history_header(u.out);
  for (const core::TraceEntry& e : fit.trace) records::write(u.out, line, {e.iteration, e.fit.corr, e.fit.vaf, e.fit.loss});
  // A criterion ending needs at least one trace entry, because the iteration number is taken from
  // the last one.
  if (fit.ending == core::Ending::Criterion)
    records::write(u.out, criterion, {fit.trace.back().iteration});
  else if (fit.ending == core::Ending::IterationLimit)
    records::write(u.out, limit_line, {});
  // Punched before the stop is handled, so the snapshots of a stopped fit still reach the punch
  // file.
  punch_snapshots(u.pch, fit, NMAX, DIM, NSIZE);
  // stop_run does not return, so the FINAL line is for a fit without a stop, and fit.final must
  // then hold a value.
  if (fit.stop) stop_run(u, *fit.stop);
  records::write(u.out, final_line, {fit.final->corr, fit.final->vaf, fit.final->loss});
}

}  // namespace talvoren
