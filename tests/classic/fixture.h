// Shared set-up of the solution report tests: a run context over memory
// units and an empty deck, and configuration pieces built from columns.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "classic/classic.h"

namespace talvoren::testing {

struct MemoryRun {
  std::istringstream deck;
  records::CardReader reader{deck};
  records::MemoryUnit out;
  records::MemoryUnit pch;
  RunContext ctx{reader, out, pch};
};

// Value that fills every place of A that the routines must leave alone.
inline constexpr float kUntouched = -7.25f;

// A for r = weights.size() dimensions: block 1 from the weight columns,
// block 2 from the stimulus columns, everything else kUntouched.
inline std::vector<float> make_A(int32_t NMAX, const std::vector<std::vector<float>>& weights,
                                 const std::vector<std::vector<float>>& stimuli) {
  const size_t r = weights.size();
  std::vector<float> A(3 * r * static_cast<size_t>(NMAX), kUntouched);
  for (size_t t = 0; t < r; ++t) {
    for (size_t i = 0; i < weights[t].size(); ++i) A[t * NMAX + i] = weights[t][i];
    for (size_t j = 0; j < stimuli[t].size(); ++j) A[(r + t) * NMAX + j] = stimuli[t][j];
  }
  return A;
}

// Column t (from 1) of block k (from 1), its first n rows.
inline std::vector<float> column(const std::vector<float>& A, int32_t NMAX, int32_t r, int32_t k, int32_t t,
                                 int32_t n) {
  const size_t start = (static_cast<size_t>(k - 1) * r + (t - 1)) * NMAX;
  return std::vector<float>(A.begin() + start, A.begin() + start + n);
}

inline std::string repeat(const std::string& s, int32_t n) {
  std::string all;
  for (int32_t i = 0; i < n; ++i) all += s;
  return all;
}

}  // namespace talvoren::testing
