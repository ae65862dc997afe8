// The normalisation of a pass's solution (NRMSOL's numbers) and the subject
// correlations (SUBCOR's).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "core/core.h"
#include "pool/pool.h"

namespace talvoren::core {
namespace {

// The sum of a[i] x b[i], i < n, from 0 in order: single precision, or
// with `accurate` the exact products added in double and rounded once.
float dot(const float* a, const float* b, int32_t n, bool accurate) {
  if (!accurate) {
    float s = 0.0f;
    for (int32_t i = 0; i < n; ++i) s = s + a[i] * b[i];
    return s;
  }
  double d = 0.0;
  for (int32_t i = 0; i < n; ++i) d += static_cast<double>(a[i]) * b[i];
  return static_cast<float>(d);
}

}  // namespace

Normalised normalise(std::span<float> A, std::span<float> AA, int32_t NMAX, int32_t DIM, int32_t NSUB,
                     int32_t NSTIM, float VAF, bool accurate) {
  const int32_t r = DIM < 0 ? 0 : DIM;
  if (r > kMaxDimensions) throw std::logic_error("normalise: DIM " + std::to_string(DIM) + " exceeds 10");
  if (NSUB > NMAX || NSTIM > NMAX) throw std::logic_error("normalise: NSUB or NSTIM exceeds NMAX");
  const size_t column = NMAX < 0 ? 0 : static_cast<size_t>(NMAX);
  if (A.size() < column * static_cast<size_t>(r) * 2 || AA.size() < column * static_cast<size_t>(r))
    throw std::logic_error("normalise: A or AA is too small for NMAX and DIM");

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
    const float s = NSTIM > 0 ? dot(&x(1, t), &x(1, t), NSTIM, accurate) : 0.0f;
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
    WSQ[t - 1] = NSUB > 0 ? dot(&w(1, t), &w(1, t), NSUB, accurate) : 0.0f;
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
    for (int32_t u = 1; u <= r; ++u) sp(SP, t, u) = NSUB > 0 ? dot(&w(1, t), &w(1, u), NSUB, accurate) : 0.0f;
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
    for (int32_t u = 1; u <= r; ++u) sp(SPX, t, u) = NSTIM > 0 ? dot(&x(1, t), &x(1, u), NSTIM, accurate) : 0.0f;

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

namespace {

// Subjects whose correlations one part of the work forms together.
constexpr int32_t kSubjectBlock = 8;

// Four reals side by side: each lane is computed by the same rounded
// operations as one real alone.
using Four = float __attribute__((vector_size(16)));
using FourFlags = int32_t __attribute__((vector_size(16)));
using FourD = double __attribute__((vector_size(32)));
constexpr int32_t kFours = kSubjectBlock / 4;

Four four(float v) { return Four{v, v, v, v}; }

// The sums of the block of subjects from i0 (from 0, nb <= kSubjectBlock of
// them), every subject's in the written order of its own: cells (j, k) by
// rows of the triangle, each model product f = sum over t of
// (x(j,t) x(k,t)) w(i,t) from 0. The subjects of a block go side by side
// in lanes, their data one run of the packed row (the subject index
// fastest); the lanes past the last subject compute on zeros and are
// dropped.
// Exact: the sums in double of the products of the single-precision values
// (each exact as a double), in the same order.
template <bool Full, bool Exact>
void correlation_block(std::span<const float> A, int32_t NMAX, int32_t r, std::span<const float> Y, int32_t NSUB,
                       int32_t NSTIM, int32_t i0, int32_t nb, std::optional<float>* out) {
  constexpr int32_t G = kFours;
  using Sum = std::conditional_t<Exact, FourD, Four>;
  Sum SF[G] = {}, SD[G] = {}, SFF[G] = {}, SDD[G] = {}, SFD[G] = {};
  Four first_f[G] = {}, first_e[G] = {};
  FourFlags varies_f[G] = {}, varies_e[G] = {};
  Four w[kMaxDimensions][G] = {};
  for (int32_t t = 1; t <= r; ++t)
    for (int32_t l = 0; l < nb; ++l) w[t - 1][l / 4][l % 4] = A[config_index(i0 + l + 1, t, 1, r, NMAX)];
  auto x = [&](int32_t j, int32_t t) { return A[config_index(j, t, 2, r, NMAX)]; };
  for (int32_t j = 1; j <= NSTIM; ++j)
    for (int32_t k = 1; k <= j; ++k) {
      const Four q = four(k != j ? 2.0f : 1.0f);
      Four f[G] = {};
      for (int32_t t = 1; t <= r; ++t) {
        const Four xx = four(x(j, t) * x(k, t));
        for (int32_t g = 0; g < G; ++g) f[g] = f[g] + xx * w[t - 1][g];
      }
      const float* y = &Y[data_index(j, k, i0 + 1, NSUB)];
      Four e[G] = {};
      if constexpr (Full)
        std::memcpy(e, y, sizeof e);
      else
        std::memcpy(e, y, sizeof(float) * static_cast<size_t>(nb));
      if (j == 1)  // the first product, (1, 1)
        for (int32_t g = 0; g < G; ++g) first_f[g] = f[g], first_e[g] = e[g];
      for (int32_t g = 0; g < G; ++g) {
        varies_f[g] |= f[g] != first_f[g];
        varies_e[g] |= e[g] != first_e[g];
        if constexpr (Exact) {
          const FourD fd = __builtin_convertvector(f[g], FourD), ed = __builtin_convertvector(e[g], FourD);
          const FourD qd = __builtin_convertvector(q, FourD);
          SFD[g] = SFD[g] + qd * (fd * ed);
          SDD[g] = SDD[g] + qd * (ed * ed);
          SFF[g] = SFF[g] + qd * (fd * fd);
          SD[g] = SD[g] + qd * ed;
          SF[g] = SF[g] + qd * fd;
        } else {
          const Four fe = f[g] * e[g];
          const Four ee = e[g] * e[g];
          const Four ff = f[g] * f[g];
          SFD[g] = SFD[g] + q * fe;
          SDD[g] = SDD[g] + q * ee;
          SFF[g] = SFF[g] + q * ff;
          SD[g] = SD[g] + q * e[g];
          SF[g] = SF[g] + q * f[g];
        }
      }
    }
  // The correlation in double from the single-precision sums.
  const double N = static_cast<float>(NSTIM * NSTIM);
  for (int32_t l = 0; l < nb; ++l) {
    const int32_t g = l / 4, c = l % 4;
    const double sf = SF[g][c], sd = SD[g][c], sff = SFF[g][c], sdd = SDD[g][c], sfd = SFD[g][c];
    const double num = N * sfd - sf * sd;
    const double den = (N * sff - sf * sf) * (N * sdd - sd * sd);
    bool defined = varies_f[g][c] != 0 && varies_e[g][c] != 0 && den > 0.0;
    float R = 0.0f;
    // Exact sums leave only the rounding of a double: held to [-1, 1].
    if (defined) R = static_cast<float>(Exact ? std::clamp(num / std::sqrt(den), -1.0, 1.0) : num / std::sqrt(den));
    defined = defined && std::isfinite(R);
    out[l] = defined ? std::optional<float>(R) : std::nullopt;
  }
}

}  // namespace

int32_t correlation_threads(int32_t NSUB, int32_t NSTIM, int32_t DIM, int32_t threads, int64_t terms_per_thread) {
  if (threads <= 1 || NSUB < 1 || NSTIM < 1 || DIM < 1) return 1;
  const int64_t terms = static_cast<int64_t>(NSUB) * NSTIM * (NSTIM + 1) / 2 * (DIM + 5);
  const int64_t blocks = (NSUB + kSubjectBlock - 1) / kSubjectBlock;
  const int64_t by_size = terms_per_thread > 0 ? terms / terms_per_thread : blocks;
  return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>({threads, blocks, by_size})));
}

std::vector<std::optional<float>> subject_correlations(std::span<const float> A, int32_t NMAX, int32_t DIM,
                                                       std::span<const float> Y, int32_t NSUB, int32_t NSTIM,
                                                       int32_t threads, int64_t terms_per_thread, bool accurate) {
  const int32_t r = DIM < 0 ? 0 : DIM;
  std::vector<std::optional<float>> out(NSUB > 0 ? static_cast<size_t>(NSUB) : 0);
  if (NSUB <= 0) return out;
  const int32_t blocks = (NSUB + kSubjectBlock - 1) / kSubjectBlock;
  auto block = [&](int32_t b) {
    const int32_t i0 = b * kSubjectBlock, nb = std::min(kSubjectBlock, NSUB - i0);
    std::optional<float>* o = &out[static_cast<size_t>(i0)];
    if (accurate)
      (nb == kSubjectBlock ? correlation_block<true, true> : correlation_block<false, true>)(A, NMAX, r, Y, NSUB, NSTIM,
                                                                                           i0, nb, o);
    else
      (nb == kSubjectBlock ? correlation_block<true, false> : correlation_block<false, false>)(A, NMAX, r, Y, NSUB,
                                                                                             NSTIM, i0, nb, o);
  };
  WorkerPool pool(correlation_threads(NSUB, NSTIM, r, threads, terms_per_thread));
  pool.run(block, blocks);
  return out;
}

}  // namespace talvoren::core
