// Diagnostics of a solution: congruences of pairs of dimensions and their
// triple products, the core consistency, the matching of dimensions, and
// percentiles.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "pool/pool.h"
#include "trust/trust.h"

namespace talvoren::trust {
namespace {

constexpr double kDegenerateProduct = -0.5;

// Two doubles side by side: each lane is computed by the same rounded
// operations as one double alone.
using Two = double __attribute__((vector_size(16)));
// Columns of M = X+ B formed together: kChunk / 2 pairs kept in registers
// over the whole sum.
constexpr size_t kChunk = 8;

// Copies the lower triangle of the n x n matrix B (rows ld apart) to its
// upper one, in tiles so that both sides stay in cache.
void mirror(double* B, size_t n, size_t ld) {
  constexpr size_t kTile = 16;
  for (size_t i0 = 0; i0 < n; i0 += kTile)
    for (size_t j0 = 0; j0 <= i0; j0 += kTile)
      for (size_t i = i0; i < std::min(n, i0 + kTile); ++i)
        for (size_t j = j0; j < std::min(i, j0 + kTile); ++j) B[j * ld + i] = B[i * ld + j];
}

// M = P B for P (r x n, row-major) and the symmetric B (n x n, rows ld
// apart, columns n .. ld - 1 of no account); M has rows ld apart. Every
// M(p, j) is the sum over i = 0 .. n - 1 of P(p, i) B(i, j) in that order,
// from 0; kChunk columns go side by side.
void left_product(const double* P, size_t r, const double* B, size_t n, size_t ld, double* M) {
  static_assert(kChunk == 8);
  const auto load = [](const double* at) {
    Two v;
    std::memcpy(&v, at, sizeof v);
    return v;
  };
  for (size_t p = 0; p < r; ++p)
    for (size_t j = 0; j < ld; j += kChunk) {
      Two a0 = {}, a1 = {}, a2 = {}, a3 = {};
      const double* b = &B[j];
      for (size_t i = 0; i < n; ++i, b += ld) {
        const double a = P[p * n + i];
        const Two av = {a, a};
        a0 = a0 + av * load(b);
        a1 = a1 + av * load(b + 2);
        a2 = a2 + av * load(b + 4);
        a3 = a3 + av * load(b + 6);
      }
      double* m = &M[p * ld + j];
      std::memcpy(m, &a0, sizeof a0);
      std::memcpy(m + 2, &a1, sizeof a1);
      std::memcpy(m + 4, &a2, sizeof a2);
      std::memcpy(m + 6, &a3, sizeof a3);
    }
}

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

int32_t consistency_threads(int32_t NSUB, int32_t NSTIM, int32_t DIM, int32_t threads, int64_t terms_per_thread) {
  if (threads <= 1 || NSUB < 1 || NSTIM < 1 || DIM < 1) return 1;
  const int64_t terms = static_cast<int64_t>(NSUB) * DIM * NSTIM * NSTIM;
  const int64_t by_size = terms_per_thread > 0 ? terms / terms_per_thread : NSUB;
  return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>({threads, NSUB, by_size})));
}

std::optional<double> core_consistency(std::span<const float> Y, int32_t NSUB, int32_t NSTIM,
                                       const result::Solution& s, int32_t threads, int64_t terms_per_thread) {
  const int32_t r = s.stimuli.cols;
  if (r < 1 || s.stimuli.rows != NSTIM || s.weights.rows != NSUB || s.weights.cols != r)
    throw std::logic_error("core_consistency: the solution does not match the data");
  if (Y.size() < static_cast<size_t>(NSUB) * static_cast<size_t>(NSTIM) * (NSTIM + 1) / 2)
    throw std::logic_error("core_consistency: data piece too small");
  std::vector<double> Xp, Wp;
  if (!left_inverse(s.stimuli, Xp) || !left_inverse(s.weights, Wp)) return std::nullopt;

  const auto R = static_cast<size_t>(r), n = static_cast<size_t>(NSTIM);
  // X+ by stimuli: row j holds X+(q, j) for every q.
  std::vector<double> XpT(n * R);
  for (size_t q = 0; q < R; ++q)
    for (size_t j = 0; j < n; ++j) XpT[j * R + q] = Xp[q * n + j];
  // Every subject's Z = X+ B X+' (r x r), B its full scalar-product matrix:
  // M = X+ B, each M(p, j) summed over i in order, then Z(p, q) the sum over
  // j of M(p, j) X+(q, j) in order. The subjects are independent, so they
  // go side by side, every part with work space of its own, from the data
  // put subject by subject first (by runs of the packed rows, side by side).
  WorkerPool pool(consistency_threads(NSUB, NSTIM, r, threads, terms_per_thread));
  const size_t NTRI = n * (n + 1) / 2;
  std::vector<float> data(static_cast<size_t>(NSUB) * NTRI);
  constexpr size_t kRows = 256;  // packed rows of Y put aside by one part
  auto put = [&](int32_t part) {
    const size_t q0 = static_cast<size_t>(part) * kRows, q1 = std::min(NTRI, q0 + kRows);
    for (size_t q = q0; q < q1; ++q) {
      const float* y = &Y[q * static_cast<size_t>(NSUB)];
      for (int32_t k = 0; k < NSUB; ++k) data[static_cast<size_t>(k) * NTRI + q] = y[k];
    }
  };
  pool.run(put, static_cast<int32_t>((NTRI + kRows - 1) / kRows));

  std::vector<double> Z(static_cast<size_t>(NSUB) * R * R);
  // Rows of B padded to whole chunks of M's columns.
  const size_t ld = (n + kChunk - 1) / kChunk * kChunk;
  std::atomic<int32_t> next{0};
  auto part = [&](int32_t) {
    std::vector<double> B(n * ld, 0.0), M(R * ld);
    for (int32_t k = next.fetch_add(1); k < NSUB; k = next.fetch_add(1)) {
      const float* t = &data[static_cast<size_t>(k) * NTRI];
      for (size_t i = 0, q = 0; i < n; ++i)
        for (size_t j = 0; j <= i; ++j, ++q) B[i * ld + j] = t[q];
      mirror(B.data(), n, ld);
      left_product(Xp.data(), R, B.data(), n, ld, M.data());
      double* z = &Z[static_cast<size_t>(k) * R * R];
      for (size_t p = 0; p < R; ++p) {
        double* zp = z + p * R;
        for (size_t q = 0; q < R; ++q) zp[q] = 0.0;
        for (size_t j = 0; j < n; ++j) {
          const double m = M[p * ld + j];
          const double* x = &XpT[j * R];
          for (size_t q = 0; q < R; ++q) zp[q] = zp[q] + m * x[q];
        }
      }
    }
  };
  pool.run(part);
  // G = sum over subjects, in their order, of W+(w, k) Z_k.
  std::vector<double> core(R * R * R, 0.0);  // (p, q, w) at (w * r + p) * r + q
  for (int32_t k = 0; k < NSUB; ++k) {
    const double* z = &Z[static_cast<size_t>(k) * R * R];
    for (size_t p = 0; p < R; ++p)
      for (size_t q = 0; q < R; ++q)
        for (size_t w = 0; w < R; ++w) core[(w * R + p) * R + q] += Wp[w * NSUB + k] * z[p * R + q];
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

std::pair<double, double> interval(std::vector<double>& values, double lower, double upper) {
  if (values.empty()) throw std::logic_error("interval: no values");
  if (!(lower <= upper)) throw std::logic_error("interval: the lower percentile above the upper");
  // The order statistics v(lo) and v(hi = lo + 1) that each percentile
  // interpolates between, selected in turn: after the first selection every
  // value past lo is at least v(lo), so the second looks only there.
  const size_t n = values.size();
  size_t from = 0;
  const auto at = [&](double p) {
    const double h = static_cast<double>(n - 1) * p;
    const auto lo = static_cast<size_t>(std::floor(h));
    const size_t hi = std::min(lo + 1, n - 1);
    if (lo >= from)
      std::nth_element(values.begin() + static_cast<std::ptrdiff_t>(from),
                       values.begin() + static_cast<std::ptrdiff_t>(lo), values.end());
    const double a = values[lo];
    const double b = hi == lo ? a : *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(hi), values.end());
    from = lo + 1;
    return a + (h - static_cast<double>(lo)) * (b - a);
  };
  const double l = at(lower);
  const double u = at(upper);
  return {l, u};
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
