// A small deterministic generator for the tests' planted data: the same
// numbers with every compiler and standard library.
#pragma once

#include <cmath>
#include <cstdint>

struct TestRng {
  uint64_t s;
  // Uniform on (0, 1).
  double uniform() {
    s += 0x9e3779b97f4a7c15ULL;
    uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
  }
  // Standard normal (Box-Muller, two uniforms a draw).
  double normal() { return std::sqrt(-2.0 * std::log(uniform())) * std::cos(6.283185307179586 * uniform()); }
};
