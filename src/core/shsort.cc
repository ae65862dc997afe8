// SHSORT: the Shell sort that orders the dimensions of the solution.
#include "core/core.h"

namespace talvoren {

// Purpose: sort KEY(1..N) and carry TAG(1..N) along with every exchange.
// Arrays: KEY, N reals; TAG, N integers.
// On entry: DIR > 0 asks for increasing order, DIR <= 0 for decreasing.
// On exit: KEY sorted, TAG permuted alike. The gaps are 2^p - 1 below N,
//   largest first; a pair is exchanged only when strictly out of order.
// Failures: none.
void SHSORT(std::span<float> KEY, int32_t N, std::span<int32_t> TAG, int32_t DIR) {
  if (N <= 1) return;
  int32_t G = 1;
  while (G <= N) G = G * 2;
  G = G - 1;
  for (;;) {
    G = G / 2;
    if (G == 0) return;
    for (int32_t J = 1; J <= N - G; ++J) {
      for (int32_t I = J; I >= 1; I = I - G) {
        const int32_t L = I + G;
        const float ki = KEY[static_cast<size_t>(I - 1)];
        const float kl = KEY[static_cast<size_t>(L - 1)];
        const bool out_of_order = DIR > 0 ? ki > kl : ki < kl;
        if (!out_of_order) break;
        KEY[static_cast<size_t>(I - 1)] = kl;
        KEY[static_cast<size_t>(L - 1)] = ki;
        const int32_t tag = TAG[static_cast<size_t>(I - 1)];
        TAG[static_cast<size_t>(I - 1)] = TAG[static_cast<size_t>(L - 1)];
        TAG[static_cast<size_t>(L - 1)] = tag;
      }
    }
  }
}

}  // namespace talvoren
