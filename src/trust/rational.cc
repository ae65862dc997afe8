// The rational start: the principal axes of the subjects' mean scalar
// products.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "trust/trust.h"

namespace talvoren::trust {

result::Matrix rational_start(std::span<const float> Y, int32_t NSUB, int32_t NSTIM, int32_t DIM) {
  const auto n = static_cast<size_t>(NSTIM > 0 ? NSTIM : 0);
  // The mean over the subjects, full and symmetric, row-major.
  std::vector<double> B(n * n, 0.0);
  for (int32_t i = 1; i <= NSTIM; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      double s = 0.0;
      for (int32_t k = 1; k <= NSUB; ++k) s += Y[data_index(i, j, k, NSUB)];
      const double m = NSUB > 0 ? s / NSUB : 0.0;
      B[(i - 1) * n + (j - 1)] = m;
      B[(j - 1) * n + (i - 1)] = m;
    }

  // Cyclic Jacobi rotations, row by row, until the off-diagonal part is
  // negligible; V collects the eigenvectors as columns.
  std::vector<double> V(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) V[i * n + i] = 1.0;
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0, all = 0.0;
    for (size_t p = 0; p < n; ++p)
      for (size_t q = 0; q < n; ++q) {
        all += B[p * n + q] * B[p * n + q];
        if (p != q) off += B[p * n + q] * B[p * n + q];
      }
    if (!(off > 1e-30 * all)) break;
    for (size_t p = 0; p + 1 < n; ++p)
      for (size_t q = p + 1; q < n; ++q) {
        const double bpq = B[p * n + q];
        if (bpq == 0.0) continue;
        const double theta = (B[q * n + q] - B[p * n + p]) / (2.0 * bpq);
        const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        for (size_t k = 0; k < n; ++k) {  // columns p and q
          const double bkp = B[k * n + p], bkq = B[k * n + q];
          B[k * n + p] = c * bkp - s * bkq;
          B[k * n + q] = s * bkp + c * bkq;
        }
        for (size_t k = 0; k < n; ++k) {  // rows p and q
          const double bpk = B[p * n + k], bqk = B[q * n + k];
          B[p * n + k] = c * bpk - s * bqk;
          B[q * n + k] = s * bpk + c * bqk;
        }
        for (size_t k = 0; k < n; ++k) {
          const double vkp = V[k * n + p], vkq = V[k * n + q];
          V[k * n + p] = c * vkp - s * vkq;
          V[k * n + q] = s * vkp + c * vkq;
        }
      }
  }

  // The DIM largest eigenvalues (ties: the lower index first).
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return B[a * n + a] > B[b * n + b]; });

  result::Matrix X(NSTIM, DIM);
  double largest = 0.0;
  for (int32_t t = 0; t < DIM && static_cast<size_t>(t) < n; ++t) {
    const size_t e = order[static_cast<size_t>(t)];
    const double scale = std::sqrt(std::max(B[e * n + e], 0.0));
    // The sign that makes the element of largest size positive.
    size_t big = 0;
    for (size_t i = 1; i < n; ++i)
      if (std::fabs(V[i * n + e]) > std::fabs(V[big * n + e])) big = i;
    const double sign = V[big * n + e] < 0.0 ? -1.0 : 1.0;
    for (size_t i = 0; i < n; ++i) {
      const double x = sign * scale * V[i * n + e];
      X.at(static_cast<int32_t>(i), t) = static_cast<float>(x);
      largest = std::max(largest, std::fabs(x));
    }
  }
  // Coordinates within -0.5 .. 0.5, as those of a random start.
  if (largest > 0.0 && std::isfinite(largest))
    for (float& v : X.values) v = static_cast<float>(v * (0.5 / largest));
  return X;
}

}  // namespace talvoren::trust
