// Exact ordered sums of terms that are never negative: tallies of whole
// runs in the units of the running sum's binade (see fit/lanes/ordered.h).
#include "fit/lanes/ordered.h"

namespace talvoren::ordered {

void tally_span(const lanes::Kernels& k, const float* x, int64_t n, int32_t E, Tally& t) {
  t = Tally{};
  t.E = E;
  if (E < 0) return;
  const float inv = unit_inverse(E);
  uint64_t sum = 0;
  int32_t flags = 0;
  k.tally(x, n, inv, &sum, &flags);
  t.regular = (flags & 2) == 0;
  if (!t.regular) return;
  if ((flags & 1) == 0) {
    t.k[0] = t.k[1] = sum;
    return;
  }
  // Ties: each is decided by the parity of the sum at its place.
  t.ties = true;
  t.k[0] = t.k[1] = 0;
  for (int64_t i = 0; i < n; ++i) tally_step(x[i], inv, t);
}

float chain_sum(const float* x, int64_t n, float s) {
  for (int64_t i = 0; i < n; ++i) s += x[i];
  return s;
}

float ordered_sum(const lanes::Kernels& k, const float* x, int64_t n, float s, int64_t run) {
  if (run < 1) run = 1;
  Tally t;
  for (int64_t i = 0; i < n; i += run) {
    const int64_t m = n - i < run ? n - i : run;
    const int32_t E = binade(s);
    if (E >= 0) {
      tally_span(k, x + i, m, E, t);
      if (add_tally(s, t)) continue;
    }
    s = chain_sum(x + i, m, s);
  }
  return s;
}

}  // namespace talvoren::ordered
