// The point-order search of the plot pages as a step of the pass: the
// values its marks leave in the coordinates, and the scale of a plot axis
// that decides whether a page is drawn at all.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/core.h"

namespace talvoren {
namespace core {

PlotAxis plot_axis(float lo, float hi) {
  PlotAxis a;
  for (int32_t retry = 0;; ++retry) {
    const float R = hi - lo;
    if (!(R > 0.0f)) return a;  // Empty
    if (!std::isfinite(R)) {
      a.scale = PlotAxis::Scale::Unscalable;
      return a;
    }
    const float t = std::log10(R + 0.0001f);
    int32_t E = static_cast<int32_t>(std::trunc(t));
    if (t < 0.0f) E -= 1;
    // 10**E in single precision: exact powers for |E| <= 10, so the
    // negative powers are the nearest floats.
    float P = 1.0f;
    for (int32_t e = E < 0 ? -E : E; e > 0; --e) P *= 10.0f;
    if (E < 0) P = 1.0f / P;
    const float Q = R / P;
    const float D = Q >= 5.0f ? P : Q >= 2.0f ? P / 2.0f : P / 5.0f;
    // Ends out to multiples of D; within 0.0001 of a step they are pulled in.
    hi = hi >= 0.0f ? std::trunc(hi / D + 0.9999f) * D : std::trunc(hi / D) * D;
    lo = lo >= 0.0f ? std::trunc(lo / D) * D : std::trunc(lo / D - 0.9999f) * D;
    const float intervals = std::trunc((hi - lo) / D + 0.00001f);
    if (intervals > 10.0f) {
      if (retry == 0) continue;
      a.scale = PlotAxis::Scale::Unscalable;
      return a;
    }
    a.lo = lo, a.hi = hi, a.step = D;
    a.intervals = static_cast<int32_t>(intervals);
    if (a.intervals > 0) a.scale = PlotAxis::Scale::Scaled;
    return a;
  }
}

// The search hands the points out one at a time; every point handed out is
// marked by adding 1.0 when the next one is asked for, and the search that
// hands out the last point takes 1.0 off every point but that one. The next
// point after p (value v) is the highest value below v or equal to v at a
// lower index, the highest index winning ties, read from the values as the
// marks leave them. With no such point (NaN values are never one) p itself
// is handed out again and marked once more.
void series_rounding(std::span<float> y) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const size_t n = y.size();
  if (n < 2) return;
  size_t p = 0;
  float largest = -kInf;
  for (size_t i = 0; i < n; ++i)
    if (y[i] >= largest) largest = y[i], p = i;
  for (size_t handed = 1; handed < n; ++handed) {
    const float v = y[p];
    y[p] = v + 1.0f;
    size_t next = p;
    float best = -kInf;
    for (size_t i = 0; i < n; ++i) {
      const float yi = y[i];
      if ((yi < v || (yi == v && i < p)) && yi >= best) best = yi, next = i;
    }
    p = next;
  }
  for (size_t i = 0; i < n; ++i)
    if (i != p) y[i] = y[i] - 1.0f;
}

std::optional<Stop> point_order_rounding(std::span<float> A, int32_t NMAX, int32_t DIM, int32_t NSUB,
                                         int32_t NSTIM) {
  if (DIM < 2) return std::nullopt;
  const size_t rows = static_cast<size_t>(NMAX);
  if (NMAX < 1 || NSUB < 0 || NSTIM < 0 || NSUB > NMAX || NSTIM > NMAX ||
      A.size() < 2 * static_cast<size_t>(DIM) * rows)
    throw std::logic_error("point_order_rounding: A does not hold blocks 1 and 2 of DIM columns of NMAX rows");
  for (int32_t k = 1; k <= 2; ++k) {
    const size_t npt = static_cast<size_t>(k == 1 ? NSUB : NSTIM);
    for (int32_t i = 2; i <= DIM; ++i) {
      const std::span<float> Y = A.subspan(config_index(1, i, k, DIM, NMAX), npt);
      for (int32_t j = 1; j <= i - 1; ++j) {
        // Both axes of the page run over -AMAX..AMAX, the largest absolute
        // coordinate of the pair (the first x counts even without points).
        const std::span<const float> X = A.subspan(config_index(1, j, k, DIM, NMAX), rows);
        float AMAX = std::fabs(X[0]);
        for (size_t p = 0; p < npt; ++p) {
          if (std::fabs(X[p]) > AMAX) AMAX = std::fabs(X[p]);
          if (std::fabs(Y[p]) > AMAX) AMAX = std::fabs(Y[p]);
        }
        const PlotAxis axis = plot_axis(-AMAX, AMAX);
        if (axis.scale == PlotAxis::Scale::Empty) continue;  // the page is left out
        if (axis.scale == PlotAxis::Scale::Unscalable || axis.intervals <= 3) return Stop{Stop::Kind::PlotUnscalable, 0};
        series_rounding(Y);
      }
    }
  }
  return std::nullopt;
}

}  // namespace core
}  // namespace talvoren
