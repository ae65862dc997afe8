// Synthetic scalar-product data for the benchmarks: a weighted Euclidean
// model plus noise, every subject scaled to unit sum of squares as the
// conversion leaves them, packed as the fitting holds them (NSUB x NTRI,
// the subject index fastest).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvoren::bench {

inline std::vector<float> synthetic_data(int32_t NSUB, int32_t NSTIM, int32_t DIM) {
  uint32_t state = 2024;
  auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return static_cast<float>((state >> 8) & 0xFFFF) / 32768.0f - 1.0f;
  };
  const int32_t NTRI = NSTIM * (NSTIM + 1) / 2;
  std::vector<float> X(static_cast<size_t>(NSTIM) * DIM), W(static_cast<size_t>(NSUB) * DIM);
  for (float& v : X) v = next();
  for (float& v : W) v = 0.5f + 0.5f * next();
  std::vector<float> Y(static_cast<size_t>(NSUB) * NTRI);
  for (int32_t k = 0; k < NSUB; ++k) {
    double ss = 0.0;
    size_t q = 0;
    for (int32_t i = 0; i < NSTIM; ++i)
      for (int32_t j = 0; j <= i; ++j, ++q) {
        float v = 0.1f * next();
        for (int32_t t = 0; t < DIM; ++t) v += W[k * DIM + t] * X[i * DIM + t] * X[j * DIM + t];
        Y[q * NSUB + k] = v;
        ss += (i == j ? 1.0 : 2.0) * v * v;
      }
    const float f = static_cast<float>(1.0 / std::sqrt(ss));
    for (q = 0; q < static_cast<size_t>(NTRI); ++q) Y[q * NSUB + k] *= f;
  }
  return Y;
}

}  // namespace talvoren::bench
