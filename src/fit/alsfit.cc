// Alternating least-squares fitting of the weighted Euclidean model with two
// stimulus matrices, and its history of computation.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "fit/fit.h"

namespace talvoren {
namespace {

using records::Format;
using records::Value;

constexpr float RELAX = 1.5f;

// Views of the pieces in the program's column-major, 1-based terms.
struct Pieces {
  std::span<float> Y, A, AA;
  int32_t NSUB, NSTIM, NMAX, r;

  float& a(int32_t i, int32_t t, int32_t k) const { return A[config_index(i, t, k, r, NMAX)]; }
  // AA(p, t) has the layout of block 1.
  float& aa(int32_t p, int32_t t) const { return AA[config_index(p, t, 1, r, NMAX)]; }
};

constexpr auto P = triangle_index;

// Symmetric access to a packed matrix.
float sym(const std::array<float, 55>& M, int32_t t, int32_t u) { return u <= t ? M[P(t, u)] : M[P(u, t)]; }

// UPDATE
//   Purpose: least-squares estimate of block w with the other two fixed,
//   over-relaxed by RELAX except at iteration 0.
//   Arrays:  R, RINV(55) work; x.AA(NMAX, r) receives the right-hand sides
//            (from `lanes`, as reference_rhs forms them).
//   On exit block w of x.A is replaced; returns true.
//   Failure: R not positive definite: returns false, block w unchanged (the
//   caller reports "0R CANNOT BE INVERTED" and stops).
bool update(const Pieces& x, FitLanes& lanes, const std::array<int32_t, 3>& NSIZE, int32_t w, int32_t ITER,
            std::array<float, 55>& R, std::array<float, 55>& RINV) {
  const int32_t r = x.r;

  // Normal equations: elementwise product of the other blocks' cross products.
  for (int32_t t = 1; t <= r; ++t) {
    for (int32_t u = 1; u <= t; ++u) {
      float prod = 1.0f;
      for (int32_t v = 1; v <= 3; ++v) {
        if (v == w) continue;
        float sum = 0.0f;
        for (int32_t i = 1; i <= NSIZE[v - 1]; ++i) sum += x.a(i, t, v) * x.a(i, u, v);
        prod = prod * sum;
      }
      R[P(t, u)] = prod;
    }
  }
  int32_t IERR = 0;
  SPDINV(R, r, RINV, IERR);
  if (IERR != 0) return false;

  // Right-hand sides.
  lanes.rhs(w, x.A, x.AA);

  // New estimates.
  for (int32_t p = 1; p <= NSIZE[w - 1]; ++p) {
    for (int32_t t = 1; t <= r; ++t) {
      float s = 0.0f;
      for (int32_t u = 1; u <= r; ++u) s += x.aa(p, u) * sym(RINV, t, u);
      float& e = x.a(p, t, w);
      if (ITER == 0)
        e = s;
      else
        e = e * (1.0f - RELAX) + RELAX * s;
    }
  }
  return true;
}

// One iteration's updates: block 1, then blocks 2 and 3 unless `weights`
// only. Returns 0, or the block whose R could not be inverted (the blocks
// before it updated).
int32_t iterate(const Pieces& x, FitLanes& lanes, const std::array<int32_t, 3>& NSIZE, int32_t ITER, bool weights,
                std::array<float, 55>& R, std::array<float, 55>& RINV) {
  for (int32_t w = 1; w <= (weights ? 1 : 3); ++w)
    if (!update(x, lanes, NSIZE, w, ITER, R, RINV)) return w;
  return 0;
}

void history_header(RunContext& ctx) {
  static const Format title = Format::fixed("('0',23X,'HISTORY OF COMPUTATION')");
  static const Format heads = Format::fixed("(' ITERATION',8X,'CORRELATIONS BETWEEN',7X,'VAF',17X,'LOSS')");
  static const Format units = Format::fixed("(' ',18X,'Y(DATA) AND YHAT',8X,'(R**2)',12X,'(Y-YHAT)**2')");
  records::write(ctx.out, title, {});
  records::write(ctx.out, heads, {});
  records::write(ctx.out, units, {});
}

// The three blocks as they stand, on the punch file.
void dump(RunContext& ctx, const Pieces& x, const std::array<int32_t, 3>& NSIZE, int32_t ITER) {
  static const Format title = Format::fixed("(' UNNORMALIZED MATRICES AFTER ITERATION',I4)");
  static const Format row = Format::fixed("(I3,1X,I3,10F7.3/(7X,10F7.3))");
  records::write(ctx.pch, title, {ITER});
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(x.NMAX) + 2);
  for (int32_t w = 1; w <= 3; ++w) {
    for (int32_t t = 1; t <= x.r; ++t) {
      items.clear();
      items.emplace_back(w);
      items.emplace_back(t);
      for (int32_t i = 1; i <= NSIZE[w - 1]; ++i) items.emplace_back(x.a(i, t, w));
      records::write(ctx.pch, row, items);
    }
  }
}

}  // namespace

// The right-hand sides in their written order; FitLanes gives the same bits.
void reference_rhs(int32_t w, std::span<const float> Y, std::span<const float> A, std::span<float> AA,
                   int32_t NSUB, int32_t NSTIM, int32_t NMAX, int32_t DIM) {
  const int32_t r = DIM;
  auto a = [&](int32_t i, int32_t t, int32_t k) { return A[config_index(i, t, k, r, NMAX)]; };
  auto aa = [&](int32_t p, int32_t t) -> float& { return AA[config_index(p, t, 1, r, NMAX)]; };
  if (w == 1) {
    for (int32_t k = 1; k <= NSUB; ++k) {
      for (int32_t t = 1; t <= r; ++t) aa(k, t) = 0.0f;
      for (int32_t i = 1; i <= NSTIM; ++i) {
        for (int32_t j = 1; j <= i; ++j) {
          const float y = Y[data_index(i, j, k, NSUB)];
          for (int32_t t = 1; t <= r; ++t) {
            float& s = aa(k, t);
            if (i != j) s += a(j, t, 3) * a(i, t, 2) * y;
            s += a(i, t, 3) * a(j, t, 2) * y;
          }
        }
      }
    }
  } else {
    const int32_t o = 5 - w;
    for (int32_t i = 1; i <= NSTIM; ++i) {
      for (int32_t t = 1; t <= r; ++t) aa(i, t) = 0.0f;
      for (int32_t j = 1; j <= NSTIM; ++j) {
        for (int32_t k = 1; k <= NSUB; ++k) {
          const float y = j <= i ? Y[data_index(i, j, k, NSUB)] : Y[data_index(j, i, k, NSUB)];
          for (int32_t t = 1; t <= r; ++t) aa(i, t) += a(j, t, o) * y * a(k, t, 1);
        }
      }
    }
  }
}

// ALSFIT
//   Purpose: fits blocks 1, 2, 3 of A to the scalar products in Y for
//   r = DIM, reports the history, leaves one stimulus matrix.
//   Arrays:  Y(NSUB * NTRI); A(3 * DIM * NMAX); AA(NMAX * DIM) work;
//            R, RINV(55) local; the work of FitLanes, made once here.
//   On entry Y holds the data (first pass: possibly rescaled here), A block
//   2 the previous pass's stimuli when LATER = 1. On exit A holds the fit,
//   VAF the final VAF, ctx.FSS the total sum of squares.
//   Failure: the report messages of the fitting, then the stop.
void ALSFIT(RunContext& ctx, std::span<float> Y, int32_t NSUB, int32_t NSTIM, int32_t NTRI, std::span<float> A,
            int32_t NMAX, int32_t DIM, const std::array<int32_t, 3>& NSIZE, int32_t IRDATA, int32_t ITZERO,
            int32_t ITMAX, float CRIT, int32_t& IRN, int32_t LATER, float& VAF, std::span<float> AA,
            int32_t IPUNCH) {
  static const Format line = Format::fixed("(I7,3X,3F20.6)");
  static const Format final_line = Format::fixed("(4X,'FINAL',1X,3F20.6)");
  static const Format criterion = Format::fixed("('0REACHED CRITERION ON ITERATION',I3)");
  static const Format limit_line = Format::fixed("('REACHED MAXIMUM ITERATIONS')");
  static const Format singular = Format::fixed("('0R CANNOT BE INVERTED')");

  const int32_t r = DIM;
  if (r > 10) throw std::logic_error("ALSFIT: DIM above 10");
  if (r > 0) {
    const size_t rows = static_cast<size_t>(NMAX) * r;
    if (A.size() < 3 * rows || AA.size() < rows || NSUB > NMAX || NSTIM > NMAX || NSIZE[0] != NSUB ||
        NSIZE[1] != NSTIM || NSIZE[2] != NSTIM)
      throw std::logic_error("ALSFIT: configuration pieces too small for DIM and NMAX");
  }
  if (NSTIM > 0 && NTRI != (NSTIM + 1) * NSTIM / 2)
    throw std::logic_error("ALSFIT: NTRI is not the length of a packed triangle of order NSTIM");
  if (NSUB > 0 && NTRI > 0 && Y.size() < static_cast<size_t>(NSUB) * NTRI)
    throw std::logic_error("ALSFIT: data piece too small");
  const int32_t ABSIRD = IRDATA < 0 ? -IRDATA : IRDATA;
  if (LATER == 0 && (ABSIRD == 4 || ABSIRD == 5) && NSUB > 0 && AA.size() < static_cast<size_t>(NSUB))
    throw std::logic_error("ALSFIT: work piece too small for the sums of squares");

  int32_t ISTOP = 0;
  int32_t limit = ITMAX;
  int32_t PHASE = ITZERO;
  if (LATER == 0) {
    ctx.FSS = static_cast<float>(NSUB);
    if (ABSIRD == 4 || ABSIRD == 5) SSQDAT(ctx, Y, NSUB, NTRI, AA, NSTIM, ctx.FSS, IRDATA);
  }
  STCONF(ctx, A, NMAX, DIM, NSTIM, IRN, LATER);

  const Pieces x{Y, A, AA, NSUB, NSTIM, NMAX, r};
  FitLanes lanes(Y, NSUB, NSTIM, NMAX, r, FitLanes::threads_for(NSUB, NSTIM, r, ctx.threads));
  // While the sums of an iteration's fit measures are formed, the next
  // iteration is computed ahead on a copy of the configuration; it replaces
  // A only when the history goes on, so that what is printed, punched or
  // left behind is what the iterations one after the other give.
  const size_t blocks = r > 0 ? static_cast<size_t>(3) * r * NMAX : 0;
  std::vector<float> ahead(blocks);
  const Pieces next{Y, ahead, AA, NSUB, NSTIM, NMAX, r};
  bool computed = false;  // A holds the iteration already
  std::array<float, 55> R{};
  std::array<float, 55> RINV{};
  result::PassResult* const rec = result::current_pass(ctx.result);
  float OLDLOS = 0.0f;
  float CORR = 0.0f, VAFI = 0.0f, LOSS = 0.0f;
  float SSR = 0.0f, SYH = 0.0f;
  int32_t ITER = 0;
  for (;;) {
    if (!computed && iterate(x, lanes, NSIZE, ITER, ITER == 0 || PHASE != 0, R, RINV) != 0)
      report_stop(ctx, singular, {});
    computed = false;
    // FITMES, its sums from the lanes; the next iteration meanwhile, unless
    // this one is the last for certain.
    lanes.start_sums(A);
    const bool ahead_of_time = PHASE == 0 && ITER < limit;
    int32_t failed = 0;
    if (ahead_of_time) {
      std::copy_n(A.begin(), blocks, ahead.begin());
      failed = iterate(next, lanes, NSIZE, ITER + 1, false, R, RINV);
    }
    lanes.finish_sums(SSR, SYH);
    fit_measures(ctx, SSR, SYH, ctx.FSS, NSUB, CORR, VAFI, LOSS);
    if (PHASE < 2 && ITER == 0) history_header(ctx);
    if (PHASE != 0) {
      records::write(ctx.out, final_line, {CORR, VAFI, LOSS});
      if (rec) {
        rec->final_fit = result::FitMeasures{CORR, VAFI, LOSS};
        if (PHASE == 1) rec->termination = result::Termination::NoIterations;
      }
      VAF = VAFI;
      return;
    }
    records::write(ctx.out, line, {ITER, CORR, VAFI, LOSS});
    if (rec) rec->history.push_back({ITER, {CORR, VAFI, LOSS}});
    if (ctx.progress) ctx.progress({ctx.problem, DIM, ITER, VAFI});

    if (ITER >= 2 && OLDLOS - LOSS <= CRIT) {
      ISTOP = 1;
      records::write(ctx.out, criterion, {ITER});
      if (rec) rec->termination = result::Termination::Criterion;
      VAF = VAFI;
    } else {
      OLDLOS = LOSS;
      if (ITER >= limit) {
        records::write(ctx.out, limit_line, {});
        if (rec) rec->termination = result::Termination::IterationLimit;
        ISTOP = 2;
        VAF = VAFI;
      }
    }
    if (IPUNCH >= 2 && (ISTOP != 0 || (ITER > 0 && ITER % 10 == 0))) dump(ctx, x, NSIZE, ITER);

    if (ISTOP != 0) {
      // Final phase: one stimulus matrix, the weights fitted to it once more.
      for (int32_t t = 1; t <= r; ++t)
        for (int32_t i = 1; i <= NSTIM; ++i) x.a(i, t, 2) = x.a(i, t, 3);
      limit = 0;
      PHASE = 2;
      ITER = 0;
      continue;
    }
    ++ITER;
    // The history goes on: the iteration computed ahead is the next one.
    std::copy_n(ahead.begin(), blocks, A.begin());
    if (failed != 0) report_stop(ctx, singular, {});
    computed = true;
  }
}

}  // namespace talvoren
