// The normalisation of a pass's solution (NRMSOL's numbers).
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/core.h"

namespace talvoren::core {

Normalised normalise(std::span<float> A, std::span<float> AA, int32_t NMAX, int32_t DIM, int32_t NSUB,
                     int32_t NSTIM, float VAF) {
  const int32_t r = DIM < 0 ? 0 : DIM;
  if (r > kMaxDimensions) throw std::logic_error("NRMSOL: DIM " + std::to_string(DIM) + " exceeds 10");
  if (NSUB > NMAX || NSTIM > NMAX) throw std::logic_error("NRMSOL: NSUB or NSTIM exceeds NMAX");
  const size_t column = NMAX < 0 ? 0 : static_cast<size_t>(NMAX);
  if (A.size() < column * static_cast<size_t>(r) * 2 || AA.size() < column * static_cast<size_t>(r))
    throw std::logic_error("NRMSOL: A or AA is too small for NMAX and DIM");

  Normalised out;
  out.DIM = r;
  const auto stop = [&out](Stop::Kind kind, int32_t number = 0) -> Normalised& {
    out.stop = Stop{kind, number};
    return out;
  };
  std::array<float, kMaxDimensions> SSQ{};
  std::array<float, kMaxDimensions> WSQ{};
  std::array<int32_t, kMaxDimensions> IORD{};
  auto& SP = out.subject_products;
  auto& SPX = out.stimulus_products;
  auto x = [&](int32_t j, int32_t t) -> float& { return A[config_index(j, t, 2, r, NMAX)]; };
  auto w = [&](int32_t i, int32_t t) -> float& { return A[config_index(i, t, 1, r, NMAX)]; };
  auto sp = [&](std::array<float, kMaxDimensions * kMaxDimensions>& m, int32_t t, int32_t u) -> float& {
    return m[static_cast<size_t>(u - 1) * r + static_cast<size_t>(t - 1)];
  };

  // Scale every stimulus column to unit sum of squares.
  for (int32_t t = 1; t <= r; ++t) {
    float s = 0.0f;
    for (int32_t j = 1; j <= NSTIM; ++j) s = s + x(j, t) * x(j, t);
    if (s == 0.0f) return stop(Stop::Kind::StimulusDimensionZero, t);
    if (!std::isfinite(s)) return stop(Stop::Kind::SolutionOutOfRange);
    SSQ[t - 1] = s;
    const float d = std::sqrt(s);
    for (int32_t j = 1; j <= NSTIM; ++j) x(j, t) = x(j, t) / d;
  }

  // Compensate the weights so that every model value stays as fitted.
  for (int32_t t = 1; t <= r; ++t)
    for (int32_t i = 1; i <= NSUB; ++i) w(i, t) = SSQ[t - 1] * w(i, t);

  // Order the dimensions by decreasing sum of squared weights.
  for (int32_t t = 1; t <= r; ++t) {
    IORD[t - 1] = t;
    float s = 0.0f;
    for (int32_t i = 1; i <= NSUB; ++i) s = s + w(i, t) * w(i, t);
    WSQ[t - 1] = s;
  }
  SHSORT(WSQ, r, IORD, -1);
  for (int32_t k = 1; k <= 2; ++k) {
    const int32_t n = k == 1 ? NSUB : NSTIM;
    for (int32_t t = 1; t <= r; ++t)
      for (int32_t i = 1; i <= n; ++i) AA[config_index(i, t, 1, r, NMAX)] = A[config_index(i, t, k, r, NMAX)];
    for (int32_t t = 1; t <= r; ++t)
      for (int32_t i = 1; i <= n; ++i)
        A[config_index(i, t, k, r, NMAX)] = AA[config_index(i, IORD[t - 1], 1, r, NMAX)];
  }

  // Subjects' sums of products, normalised to cosines.
  for (int32_t t = 1; t <= r; ++t)
    for (int32_t u = 1; u <= r; ++u) {
      float s = 0.0f;
      for (int32_t i = 1; i <= NSUB; ++i) s = s + w(i, t) * w(i, u);
      sp(SP, t, u) = s;
    }
  float TOTW = 0.0f;
  for (int32_t t = 1; t <= r; ++t) {
    SSQ[t - 1] = sp(SP, t, t);
    TOTW = TOTW + SSQ[t - 1];
  }
  if (r > 0 && TOTW == 0.0f) return stop(Stop::Kind::WeightsZero);
  if (!std::isfinite(TOTW)) return stop(Stop::Kind::SolutionOutOfRange);
  for (int32_t t = 1; t <= r; ++t)
    if (SSQ[t - 1] == 0.0f) return stop(Stop::Kind::WeightDimensionZero, IORD[t - 1]);
  for (int32_t t = 1; t <= r; ++t)
    for (int32_t u = 1; u <= t; ++u) {
      const float d = std::sqrt(SSQ[u - 1] * SSQ[t - 1]);
      if (!(d > 0.0f) || !std::isfinite(d)) return stop(Stop::Kind::SolutionOutOfRange);
      sp(SP, t, u) = sp(SP, t, u) / d;
    }
  for (int32_t t = 1; t <= r; ++t) SSQ[t - 1] = (SSQ[t - 1] * VAF) / TOTW;

  // Stimuli's sums of products: cosines already, the columns having unit length.
  for (int32_t t = 1; t <= r; ++t)
    for (int32_t u = 1; u <= r; ++u) {
      float s = 0.0f;
      for (int32_t j = 1; j <= NSTIM; ++j) s = s + x(j, t) * x(j, u);
      sp(SPX, t, u) = s;
    }

  // Nothing that is not a finite real leaves the normalisation.
  for (int32_t t = 1; t <= r; ++t) {
    bool finite = std::isfinite(SSQ[t - 1]);
    for (int32_t i = 1; i <= NSUB; ++i) finite = finite && std::isfinite(w(i, t));
    for (int32_t j = 1; j <= NSTIM; ++j) finite = finite && std::isfinite(x(j, t));
    for (int32_t u = 1; u <= t; ++u) finite = finite && std::isfinite(sp(SP, t, u)) && std::isfinite(sp(SPX, t, u));
    if (!finite) return stop(Stop::Kind::SolutionOutOfRange);
  }
  for (int32_t t = 1; t <= r; ++t) out.variance[t - 1] = SSQ[t - 1];
  return out;
}

}  // namespace talvoren::core
