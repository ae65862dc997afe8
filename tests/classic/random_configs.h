// Random blocks 1 and 2 of a configuration for the comparisons of the plot
// pages' point-order search: many sizes and every kind of value the search
// treats apart (ties, signed zeros, values whose marks round or vanish, a
// page left out, an axis that cannot be scaled, NaN).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "test_rng.h"

namespace talvoren::plot_test {

struct RandomConfig {
  int32_t NMAX = 0, DIM = 0, NSUB = 0, NSTIM = 0;
  std::vector<float> A;  // 2 x DIM x NMAX: blocks 1 and 2
};

// The kinds of values of one configuration.
enum class Values {
  Solution,   // a normalised solution's scale, mixed signs
  Ties,       // a few values, many ties, +0 and -0
  Huge,       // 2**24 and more: even and odd multiples of the spacing, mixed with small values
  Magnitudes, // 1e-30 to 1e30 of both signs
  Tiny,       // every value below 1e-10: every page left out
  Special,    // some infinities and NaN among ordinary values
};
inline constexpr int kValueKinds = 6;

inline float random_value(TestRng& rng, Values kind) {
  const double u = rng.uniform();
  const float sign = rng.uniform() < 0.5 ? -1.0f : 1.0f;
  switch (kind) {
    case Values::Solution:
      return static_cast<float>(rng.normal() * 0.4);
    case Values::Ties: {
      static constexpr float few[] = {0.0f, -0.0f, 0.25f, -0.5f, 0.5f, 1.0f, 0.1f};
      return few[static_cast<int>(u * 7) % 7];
    }
    case Values::Huge:
      if (u < 0.25) return static_cast<float>(rng.normal());
      if (u < 0.6) return sign * (16777216.0f + 2.0f * static_cast<float>(static_cast<int>(rng.uniform() * 8)));
      return sign * std::ldexp(static_cast<float>(1.0 + rng.uniform()), 24 + static_cast<int>(rng.uniform() * 40));
    case Values::Magnitudes:
      return sign * std::pow(10.0f, static_cast<float>(rng.uniform() * 60.0 - 30.0));
    case Values::Tiny:
      return sign * static_cast<float>(rng.uniform() * 1e-10);
    case Values::Special:
      if (u < 0.04) return std::numeric_limits<float>::quiet_NaN();
      if (u < 0.06) return sign * std::numeric_limits<float>::infinity();
      return static_cast<float>(rng.normal());
  }
  return 0.0f;
}

// Case c of a fixed sequence: DIM 1 to 10, sizes from 1 to about 120 points,
// some rows beyond NSUB and NSTIM (which the search must not touch).
inline RandomConfig random_config(uint64_t c) {
  TestRng rng{0x5e1c0000ULL + c};
  RandomConfig r;
  r.DIM = 1 + static_cast<int32_t>(c % 10);
  const auto size = [&] {
    const double u = rng.uniform();
    return u < 0.3 ? 1 + static_cast<int32_t>(rng.uniform() * 4) : 1 + static_cast<int32_t>(rng.uniform() * 120);
  };
  r.NSUB = size();
  r.NSTIM = size();
  r.NMAX = std::max(r.NSUB, r.NSTIM) + static_cast<int32_t>(rng.uniform() * 3);
  r.A.resize(2 * static_cast<size_t>(r.DIM) * static_cast<size_t>(r.NMAX));
  // Special values only in every seventh configuration, so that most reach
  // every page instead of stopping at an infinity.
  Values kind = static_cast<Values>((c / 10) % (kValueKinds - 1));
  if (c % 7 == 6) kind = Values::Special;
  for (float& v : r.A) v = random_value(rng, kind);
  return r;
}

}  // namespace talvoren::plot_test
