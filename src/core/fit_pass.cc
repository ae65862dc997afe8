// Alternating least-squares fitting of the weighted Euclidean model with two
// stimulus matrices: the iterations of a pass and their trace.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/core.h"

namespace talvoren {
namespace core {
namespace {

constexpr float RELAX = 1.5f;

// Views of the pieces in the program's column-major, 1-based terms.
struct Pieces {
  std::span<float> A, AA;
  int32_t NSUB, NSTIM, NMAX, r;
  bool accurate = false;  // the cross products in double, rounded once

  float& a(int32_t i, int32_t t, int32_t k) const { return A[config_index(i, t, k, r, NMAX)]; }
  // AA(p, t) has the layout of block 1.
  float& aa(int32_t p, int32_t t) const { return AA[config_index(p, t, 1, r, NMAX)]; }
  int32_t rows(int32_t w) const { return w == 1 ? NSUB : NSTIM; }
};

constexpr auto P = triangle_index;

// Symmetric access to a packed matrix.
float sym(const std::array<float, 55>& M, int32_t t, int32_t u) { return u <= t ? M[P(t, u)] : M[P(u, t)]; }

// The update of block w with the weights kept non-negative, R its normal
// equations: block 1 by the non-negative solution of every subject's
// weights; block 2 by least squares over the dimensions that some subject
// still weights (R's diagonal above 0), the columns of the others kept, so
// that a dimension at the bound for every subject can come back. No
// over-relaxation. Returns false when R (over those dimensions) is not
// positive definite.
bool nonnegative_update(const Pieces& x, FitLanes& lanes, int32_t w, std::array<float, 55>& R,
                        std::array<float, 55>& RINV) {
  const int32_t r = x.r;
  float b[kMaxDimensions], s[kMaxDimensions];
  if (w == 1) {
    const std::array<float, 55> normal = R;
    int32_t IERR = 0;
    SPDINV(R, r, RINV, IERR);
    if (IERR != 0) return false;
    lanes.rhs(w, x.A, x.AA);
    for (int32_t p = 1; p <= x.NSUB; ++p) {
      for (int32_t t = 1; t <= r; ++t) b[t - 1] = x.aa(p, t);
      nonnegative_solve(normal, r, std::span<const float>(b, static_cast<size_t>(r)),
                        std::span<float>(s, static_cast<size_t>(r)));
      for (int32_t t = 1; t <= r; ++t) x.a(p, t, 1) = s[t - 1];
    }
    return true;
  }
  int32_t live[kMaxDimensions];
  int32_t m = 0;
  for (int32_t t = 1; t <= r; ++t)
    if (R[P(t, t)] > 0.0f) live[m++] = t;
  std::array<float, 55> S{};
  for (int32_t a = 1; a <= m; ++a)
    for (int32_t c = 1; c <= a; ++c) S[P(a, c)] = R[P(live[a - 1], live[c - 1])];
  int32_t IERR = 0;
  SPDINV(S, m, RINV, IERR);
  if (IERR != 0 || m == 0) return false;
  lanes.rhs(w, x.A, x.AA);
  for (int32_t p = 1; p <= x.rows(w); ++p) {
    for (int32_t a = 1; a <= m; ++a) {
      float v = 0.0f;
      for (int32_t c = 1; c <= m; ++c) v += x.aa(p, live[c - 1]) * sym(RINV, a, c);
      s[a - 1] = v;
    }
    for (int32_t a = 1; a <= m; ++a) x.a(p, live[a - 1], w) = s[a - 1];
  }
  return true;
}

// With the weights kept non-negative the two stimulus matrices are kept
// one: a dimension whose two columns point opposite ways acts as a
// negative weight, which the constraint is there to rule out and the final
// phase (one stimulus matrix) could not keep.
void same_stimuli(const Pieces& x) {
  for (int32_t t = 1; t <= x.r; ++t)
    for (int32_t i = 1; i <= x.NSTIM; ++i) x.a(i, t, 3) = x.a(i, t, 2);
}

// The least-squares estimate of block w with the other two fixed,
// over-relaxed by RELAX except at iteration 0 and with non-negative weights
// (whose block 1 is the non-negative solution). Returns false when R is not
// positive definite; block w is then unchanged.
bool update(const Pieces& x, FitLanes& lanes, int32_t w, int32_t ITER, std::array<float, 55>& R,
            std::array<float, 55>& RINV, bool nonnegative) {
  const int32_t r = x.r;

  // Normal equations: elementwise product of the other blocks' cross products.
  for (int32_t t = 1; t <= r; ++t) {
    for (int32_t u = 1; u <= t; ++u) {
      float prod = 1.0f;
      for (int32_t v = 1; v <= 3; ++v) {
        if (v == w) continue;
        float sum = 0.0f;
        if (x.accurate) {
          double d = 0.0;
          for (int32_t i = 1; i <= x.rows(v); ++i) d += static_cast<double>(x.a(i, t, v)) * x.a(i, u, v);
          sum = static_cast<float>(d);
        } else {
          for (int32_t i = 1; i <= x.rows(v); ++i) sum += x.a(i, t, v) * x.a(i, u, v);
        }
        prod = prod * sum;
      }
      R[P(t, u)] = prod;
    }
  }
  if (nonnegative) return nonnegative_update(x, lanes, w, R, RINV);
  int32_t IERR = 0;
  SPDINV(R, r, RINV, IERR);
  if (IERR != 0) return false;

  lanes.rhs(w, x.A, x.AA);

  for (int32_t p = 1; p <= x.rows(w); ++p) {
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
// only. Returns false when an R could not be inverted (the blocks before it
// updated).
bool iterate(const Pieces& x, FitLanes& lanes, int32_t ITER, bool weights, std::array<float, 55>& R,
             std::array<float, 55>& RINV, bool nonnegative) {
  for (int32_t w = 1; w <= (weights ? 1 : 3); ++w) {
    if (nonnegative && w == 3) {
      same_stimuli(x);
      continue;
    }
    if (!update(x, lanes, w, ITER, R, RINV, nonnegative)) return false;
  }
  return true;
}

}  // namespace

FitOutcome fit_pass(std::span<const float> Y, int32_t NSUB, int32_t NSTIM, std::span<float> A, int32_t NMAX,
                    std::span<float> AA, const FitSettings& settings) {
  const int32_t r = settings.DIM;
  if (r > kMaxDimensions) throw std::logic_error("fit_pass: DIM above 10");
  const size_t rows = r > 0 && NMAX > 0 ? static_cast<size_t>(NMAX) * r : 0;
  if (r > 0 && (NSUB > NMAX || NSTIM > NMAX || A.size() < 3 * rows || AA.size() < rows))
    throw std::logic_error("fit_pass: configuration pieces too small for DIM and NMAX");
  if (NSUB > 0 && NSTIM > 0 &&
      Y.size() < static_cast<size_t>(NSUB) * (static_cast<size_t>(NSTIM) * (NSTIM + 1) / 2))
    throw std::logic_error("fit_pass: data piece too small");

  FitOutcome out;
  const Pieces x{A, AA, NSUB, NSTIM, NMAX, r, settings.accurate};
  FitLanes lanes(Y, NSUB, NSTIM, NMAX, r,
                 settings.threads_as_asked ? FitLanes::threads_for(NSUB, NSTIM, r, settings.threads, settings.threads)
                                           : FitLanes::threads_for(NSUB, NSTIM, r, settings.threads),
                 {}, settings.accurate);
  // With threads to spare, the next iteration is computed ahead on a copy
  // while the sums of an iteration's fit measures are formed; the copy
  // replaces A only when the history goes on, so that what is traced or left
  // behind is what the iterations one after the other give. On one thread
  // nothing is gained by it, and the iteration after the last would be lost.
  const bool overlap = lanes.threads() > 1;
  const size_t blocks = 3 * rows;
  std::vector<float> ahead(overlap ? blocks : 0);
  const Pieces next{ahead, AA, NSUB, NSTIM, NMAX, r, settings.accurate};
  std::array<float, 55> R{};
  std::array<float, 55> RINV{};
  const auto snapshot = [&](int32_t ITER) {
    out.snapshots.push_back({ITER, std::vector<float>(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(blocks))});
  };

  int32_t limit = settings.ITMAX;
  int32_t PHASE = settings.ITMAX == 0 ? 1 : 0;  // 0 iterations, 1 no iterations, 2 final
  bool computed = false;                        // A holds the iteration already
  float OLDLOS = 0.0f;
  float SSR = 0.0f, SYH = 0.0f;
  int32_t ITER = 0;
  // A random start fills the two stimulus matrices apart; with the weights
  // kept non-negative they are one from the first update of the weights on,
  // or the weights fitted to two unrelated matrices may all go to the bound.
  if (settings.nonnegative_weights) same_stimuli(x);
  for (;;) {
    if (!computed && !iterate(x, lanes, ITER, ITER == 0 || PHASE != 0, R, RINV, settings.nonnegative_weights)) {
      out.stop = Stop{Stop::Kind::SingularR, 0};
      return out;
    }
    computed = false;
    lanes.start_sums(A);
    const bool ahead_of_time = overlap && PHASE == 0 && ITER < limit;
    bool ahead_ok = true;
    if (ahead_of_time) {
      std::copy_n(A.begin(), blocks, ahead.begin());
      ahead_ok = iterate(next, lanes, ITER + 1, false, R, RINV, settings.nonnegative_weights);
    }
    MeasuresOrStop m;
    if (settings.accurate) {
      AccurateSums sums;
      lanes.finish_sums(sums);
      m = measures_from_accurate(sums, NSUB);
    } else {
      lanes.finish_sums(SSR, SYH);
      m = measures_from_sums(SSR, SYH, settings.FSS, NSUB);
    }
    if (m.stop) {
      out.stop = m.stop;
      return out;
    }
    if (PHASE != 0) {
      out.final = m.fit;
      if (PHASE == 1) out.ending = Ending::NoIterations;
      return out;
    }
    out.trace.push_back({ITER, m.fit});
    if (settings.progress) settings.progress(out.trace.back());

    bool stop = false;
    if (ITER >= 2 && OLDLOS - m.fit.loss <= settings.CRIT) {
      stop = true;
      out.ending = Ending::Criterion;
    } else {
      OLDLOS = m.fit.loss;
      if (ITER >= limit) {
        out.ending = Ending::IterationLimit;
        stop = true;
      }
    }
    if (settings.snapshots && (stop || (ITER > 0 && ITER % 10 == 0))) snapshot(ITER);

    if (stop) {
      // Final phase: one stimulus matrix, the weights fitted to it once more.
      for (int32_t t = 1; t <= r; ++t)
        for (int32_t i = 1; i <= NSTIM; ++i) x.a(i, t, 2) = x.a(i, t, 3);
      limit = 0;
      PHASE = 2;
      ITER = 0;
      continue;
    }
    ++ITER;
    if (ahead_of_time) {
      // The history goes on: the iteration computed ahead is the next one.
      std::copy_n(ahead.begin(), blocks, A.begin());
      if (!ahead_ok) {
        out.stop = Stop{Stop::Kind::SingularR, 0};
        return out;
      }
      computed = true;
    }
  }
}

}  // namespace core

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

}  // namespace talvoren
