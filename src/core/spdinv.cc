// Inverse of a packed symmetric positive definite matrix by its Cholesky
// factor.
#include <cmath>

#include "core/core.h"

namespace talvoren {
namespace {

constexpr auto P = triangle_index;

}  // namespace

// SPDINV
//   Purpose: R = L Lt, then RINV = inverse of R, column by column through
//   CHSOLV.
//   Arrays:  R(55), RINV(55), packed lower triangles by rows, n(n+1)/2 used.
//   On entry R is the matrix. On exit R holds L with 1/L(i,i) on its
//   diagonal, RINV the inverse, IERR = 0.
//   Failure: a pivot s <= 0 sets IERR = 129 and returns with RINV as it was.
void SPDINV(std::array<float, 55>& R, int32_t n, std::array<float, 55>& RINV, int32_t& IERR) {
  IERR = 0;
  for (int32_t k = 1; k <= n; ++k) {
    for (int32_t i = 1; i <= k; ++i) {
      double sum = 0.0;
      for (int32_t m = 1; m <= i - 1; ++m)
        sum += static_cast<double>(R[P(k, m)]) * static_cast<double>(R[P(i, m)]);
      const double s = static_cast<double>(R[P(k, i)]) - sum;
      if (i < k) {
        R[P(k, i)] = static_cast<float>(s * static_cast<double>(R[P(i, i)]));
      } else {
        if (s <= 0.0) {
          IERR = 129;
          return;
        }
        R[P(k, k)] = static_cast<float>(1.0 / std::sqrt(s));
      }
    }
  }
  // Column k of the inverse is solved in the places from (k,1) on; its first
  // k entries are row k of the packed inverse, the rest is overwritten by the
  // later columns.
  for (int32_t k = 1; k <= n; ++k) {
    const std::span<float> e(RINV.data() + P(k, 1), static_cast<size_t>(n));
    for (int32_t m = 1; m <= n; ++m) e[m - 1] = m == k ? 1.0f : 0.0f;
    CHSOLV(R, n, e);
  }
}

// CHSOLV
//   Purpose: solves L Lt z = v.
//   Arrays:  T(55), the factor from SPDINV (reciprocal diagonal); v(n).
//   On entry v is the right-hand side; on exit v is z.
//   Failure: none.
void CHSOLV(const std::array<float, 55>& T, int32_t n, std::span<float> v) {
  for (int32_t i = 1; i <= n; ++i) {
    double sum = 0.0;
    for (int32_t m = 1; m <= i - 1; ++m) sum += static_cast<double>(T[P(i, m)]) * static_cast<double>(v[m - 1]);
    v[i - 1] = static_cast<float>((static_cast<double>(v[i - 1]) - sum) * static_cast<double>(T[P(i, i)]));
  }
  for (int32_t i = n; i >= 1; --i) {
    double sum = 0.0;
    for (int32_t j = n; j >= i + 1; --j) sum += static_cast<double>(T[P(j, i)]) * static_cast<double>(v[j - 1]);
    v[i - 1] = static_cast<float>((static_cast<double>(v[i - 1]) - sum) * static_cast<double>(T[P(i, i)]));
  }
}

}  // namespace talvoren
