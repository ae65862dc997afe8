// Non-negative least squares on the normal equations of one row of weights:
// the active-set method, passive variables solved by a Cholesky factor.
#include <cmath>

#include "core/core.h"

namespace talvoren {
namespace {

constexpr auto P = triangle_index;

float sym(const std::array<float, 55>& M, int32_t t, int32_t u) { return u <= t ? M[P(t, u)] : M[P(u, t)]; }

// z = the solution of R_PP z_P = b_P, 0 outside P. False when R_PP is not
// positive definite (only in a degenerate R).
bool solve_passive(const std::array<float, 55>& R, int32_t n, std::span<const float> b, const bool* passive,
                   float* z) {
  int32_t idx[kMaxDimensions];
  int32_t m = 0;
  for (int32_t t = 0; t < n; ++t)
    if (passive[t]) idx[m++] = t;
  std::array<float, 55> S{};
  for (int32_t a = 1; a <= m; ++a)
    for (int32_t c = 1; c <= a; ++c) S[P(a, c)] = sym(R, idx[a - 1] + 1, idx[c - 1] + 1);
  std::array<float, 55> SINV{};
  int32_t IERR = 0;
  SPDINV(S, m, SINV, IERR);
  if (IERR != 0) return false;
  float v[kMaxDimensions] = {};
  for (int32_t a = 0; a < m; ++a) v[a] = b[static_cast<size_t>(idx[a])];
  CHSOLV(S, m, std::span<float>(v, static_cast<size_t>(m)));
  for (int32_t t = 0; t < n; ++t) z[t] = 0.0f;
  for (int32_t a = 0; a < m; ++a) z[idx[a]] = v[a];
  return true;
}

}  // namespace

void nonnegative_solve(const std::array<float, 55>& R, int32_t n, std::span<const float> b, std::span<float> x) {
  for (int32_t t = 0; t < n; ++t) x[static_cast<size_t>(t)] = 0.0f;
  if (n <= 0) return;
  // A gradient below this is taken as zero: the rounding of R x against b.
  float scale = 0.0f;
  for (int32_t t = 0; t < n; ++t) scale = std::fmax(scale, std::fabs(b[static_cast<size_t>(t)]));
  const float tol = scale * 1e-6f * static_cast<float>(n);
  bool passive[kMaxDimensions] = {};
  float z[kMaxDimensions] = {};
  float g[kMaxDimensions] = {};
  // Each pass frees one variable; 3n passes bound a float cycle.
  for (int32_t pass = 0; pass < 3 * n; ++pass) {
    // g = b - R x, the descent direction of x'Rx/2 - b'x.
    int32_t best = -1;
    for (int32_t t = 0; t < n; ++t) {
      float s = b[static_cast<size_t>(t)];
      for (int32_t u = 0; u < n; ++u) s -= sym(R, t + 1, u + 1) * x[static_cast<size_t>(u)];
      g[t] = s;
      if (!passive[t] && s > tol && (best < 0 || s > g[best])) best = t;
    }
    if (best < 0) return;
    passive[best] = true;
    for (int32_t inner = 0; inner <= n; ++inner) {
      if (!solve_passive(R, n, b, passive, z)) {
        passive[best] = false;
        return;
      }
      bool feasible = true;
      for (int32_t t = 0; t < n; ++t)
        if (passive[t] && z[t] <= 0.0f) feasible = false;
      if (feasible) {
        for (int32_t t = 0; t < n; ++t) x[static_cast<size_t>(t)] = z[t];
        break;
      }
      // Step from x towards z as far as the bound allows, and fix at zero
      // every variable that reached it.
      float alpha = 1.0f;
      int32_t hit = -1;
      for (int32_t t = 0; t < n; ++t) {
        if (!passive[t] || z[t] > 0.0f) continue;
        const float xt = x[static_cast<size_t>(t)];
        const float q = xt / (xt - z[t]);
        if (hit < 0 || q < alpha) alpha = q, hit = t;
      }
      for (int32_t t = 0; t < n; ++t) {
        if (!passive[t]) continue;
        float& xt = x[static_cast<size_t>(t)];
        xt = xt + alpha * (z[t] - xt);
        if (t == hit || xt <= 0.0f) {
          xt = 0.0f;
          passive[t] = false;
        }
      }
      bool any = false;
      for (int32_t t = 0; t < n; ++t) any = any || passive[t];
      if (!any) break;
    }
  }
}

}  // namespace talvoren
