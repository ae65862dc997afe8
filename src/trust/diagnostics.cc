// Diagnostics of a solution: congruences of pairs of dimensions and their
// triple products, the core consistency, the matching of dimensions, and
// percentiles.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "trust/trust.h"

namespace talvoren::trust {
namespace {

constexpr double kDegenerateProduct = -0.5;

std::vector<double> column(const result::Matrix& m, int32_t t) {
  std::vector<double> c(static_cast<size_t>(m.rows));
  for (int32_t i = 0; i < m.rows; ++i) c[static_cast<size_t>(i)] = m.at(i, t);
  return c;
}

// The pseudo-inverse (M'M)^-1 M' (r x n, row-major) of the n x r matrix M,
// or false when M'M is not positive definite: a Cholesky pivot at or below
// 1e-10 of the largest diagonal element of M'M.
bool left_inverse(const result::Matrix& M, std::vector<double>& out) {
  const int32_t n = M.rows, r = M.cols;
  const auto R = static_cast<size_t>(r);
  std::vector<double> G(R * R, 0.0);
  for (int32_t t = 0; t < r; ++t)
    for (int32_t u = 0; u < r; ++u) {
      double s = 0.0;
      for (int32_t i = 0; i < n; ++i) s += static_cast<double>(M.at(i, t)) * M.at(i, u);
      G[t * R + u] = s;
    }
  double largest = 0.0;
  for (int32_t t = 0; t < r; ++t) largest = std::max(largest, G[t * R + t]);
  if (!(largest > 0.0) || !std::isfinite(largest)) return false;
  // Cholesky factor L (lower, row-major) of G.
  std::vector<double> L(R * R, 0.0);
  for (int32_t t = 0; t < r; ++t) {
    for (int32_t u = 0; u <= t; ++u) {
      double s = G[t * R + u];
      for (int32_t v = 0; v < u; ++v) s -= L[t * R + v] * L[u * R + v];
      if (u == t) {
        if (!(s > 1e-10 * largest)) return false;
        L[t * R + t] = std::sqrt(s);
      } else {
        L[t * R + u] = s / L[u * R + u];
      }
    }
  }
  // Column i of the result solves G z = row i of M.
  out.assign(R * static_cast<size_t>(n), 0.0);
  std::vector<double> z(R);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t t = 0; t < r; ++t) {
      double s = M.at(i, t);
      for (int32_t v = 0; v < t; ++v) s -= L[t * R + v] * z[v];
      z[t] = s / L[t * R + t];
    }
    for (int32_t t = r - 1; t >= 0; --t) {
      double s = z[t];
      for (int32_t v = t + 1; v < r; ++v) s -= L[v * R + t] * z[v];
      z[t] = s / L[t * R + t];
    }
    for (int32_t t = 0; t < r; ++t) out[t * static_cast<size_t>(n) + i] = z[t];
  }
  return true;
}

}  // namespace

double congruence(std::span<const double> a, std::span<const double> b) {
  if (a.size() != b.size()) throw std::logic_error("congruence: columns of different lengths");
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  const double d = std::sqrt(aa * bb);
  return d > 0.0 ? ab / d : 0.0;
}

std::vector<result::DimensionPair> triple_products(const result::Solution& s) {
  std::vector<result::DimensionPair> pairs;
  const int32_t r = s.stimuli.cols;
  for (int32_t t = 0; t < r; ++t)
    for (int32_t u = t + 1; u < r; ++u) {
      result::DimensionPair d;
      d.first = t + 1;
      d.second = u + 1;
      d.stimulus_congruence = congruence(column(s.stimuli, t), column(s.stimuli, u));
      d.weight_congruence = congruence(column(s.weights, t), column(s.weights, u));
      d.product = d.stimulus_congruence * d.stimulus_congruence * d.weight_congruence;
      d.degenerate = d.product <= kDegenerateProduct;
      pairs.push_back(d);
    }
  return pairs;
}

std::optional<double> core_consistency(std::span<const float> Y, int32_t NSUB, int32_t NSTIM,
                                       const result::Solution& s) {
  const int32_t r = s.stimuli.cols;
  if (r < 1 || s.stimuli.rows != NSTIM || s.weights.rows != NSUB || s.weights.cols != r)
    throw std::logic_error("core_consistency: the solution does not match the data");
  if (Y.size() < static_cast<size_t>(NSUB) * static_cast<size_t>(NSTIM) * (NSTIM + 1) / 2)
    throw std::logic_error("core_consistency: data piece too small");
  std::vector<double> Xp, Wp;
  if (!left_inverse(s.stimuli, Xp) || !left_inverse(s.weights, Wp)) return std::nullopt;

  const auto R = static_cast<size_t>(r), n = static_cast<size_t>(NSTIM);
  std::vector<double> core(R * R * R, 0.0);  // (p, q, w) at (w * r + p) * r + q
  std::vector<double> B(n * n), M(R * n);
  for (int32_t k = 1; k <= NSUB; ++k) {
    for (int32_t i = 1; i <= NSTIM; ++i)
      for (int32_t j = 1; j <= i; ++j)
        B[(i - 1) * n + (j - 1)] = B[(j - 1) * n + (i - 1)] = Y[data_index(i, j, k, NSUB)];
    // M = X+ B, then Z = M X+'.
    for (size_t p = 0; p < R; ++p)
      for (size_t j = 0; j < n; ++j) {
        double v = 0.0;
        for (size_t i = 0; i < n; ++i) v += Xp[p * n + i] * B[i * n + j];
        M[p * n + j] = v;
      }
    for (size_t p = 0; p < R; ++p)
      for (size_t q = 0; q < R; ++q) {
        double z = 0.0;
        for (size_t j = 0; j < n; ++j) z += M[p * n + j] * Xp[q * n + j];
        for (size_t w = 0; w < R; ++w) core[(w * R + p) * R + q] += Wp[w * NSUB + (k - 1)] * z;
      }
  }
  double misfit = 0.0;
  for (size_t w = 0; w < R; ++w)
    for (size_t p = 0; p < R; ++p)
      for (size_t q = 0; q < R; ++q) {
        const double d = core[(w * R + p) * R + q] - (p == q && q == w ? 1.0 : 0.0);
        misfit += d * d;
      }
  const double cc = 100.0 * (1.0 - misfit / static_cast<double>(r));
  if (!std::isfinite(cc)) return std::nullopt;
  return cc;
}

Match match_dimensions(const result::Matrix& reference, const result::Matrix& fitted) {
  const int32_t r = reference.cols;
  if (r < 0 || r > 10 || fitted.cols != r || fitted.rows != reference.rows)
    throw std::logic_error("match_dimensions: matrices of different shapes or more than 10 dimensions");
  std::vector<std::vector<double>> ref(static_cast<size_t>(r)), fit(static_cast<size_t>(r));
  for (int32_t t = 0; t < r; ++t) ref[t] = column(reference, t), fit[t] = column(fitted, t);
  std::vector<double> C(static_cast<size_t>(r) * r);
  for (int32_t t = 0; t < r; ++t)
    for (int32_t v = 0; v < r; ++v) C[t * r + v] = congruence(ref[t], fit[v]);

  // best[mask]: the largest total |C| of reference dimensions 0 .. |mask| - 1
  // matched to the fitted dimensions in mask; last[mask] the one matched last.
  const size_t subsets = size_t{1} << r;
  std::vector<double> best(subsets, -std::numeric_limits<double>::infinity());
  std::vector<int32_t> last(subsets, -1);
  best[0] = 0.0;
  for (size_t mask = 0; mask < subsets; ++mask) {
    if (best[mask] == -std::numeric_limits<double>::infinity()) continue;
    const int32_t t = std::popcount(mask);
    if (t == r) continue;
    for (int32_t v = 0; v < r; ++v) {
      if (mask & (size_t{1} << v)) continue;
      const size_t next = mask | (size_t{1} << v);
      const double total = best[mask] + std::fabs(C[t * r + v]);
      if (total > best[next]) best[next] = total, last[next] = v;
    }
  }
  Match m;
  m.dim.assign(static_cast<size_t>(r), 0);
  m.sign.assign(static_cast<size_t>(r), 1);
  m.congruence.assign(static_cast<size_t>(r), 0.0);
  size_t mask = subsets - 1;
  for (int32_t t = r - 1; t >= 0; --t) {
    const int32_t v = last[mask];
    m.dim[t] = v;
    const double c = C[t * r + v];
    m.sign[t] = c < 0.0 ? -1 : 1;
    m.congruence[t] = std::fabs(c);
    mask &= ~(size_t{1} << v);
  }
  return m;
}

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) throw std::logic_error("percentile: no values");
  std::sort(values.begin(), values.end());
  const double h = static_cast<double>(values.size() - 1) * p;
  const auto lo = static_cast<size_t>(std::floor(h));
  const size_t hi = std::min(lo + 1, values.size() - 1);
  return values[lo] + (h - static_cast<double>(lo)) * (values[hi] - values[lo]);
}

}  // namespace talvoren::trust
