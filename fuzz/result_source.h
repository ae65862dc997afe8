// A result of the shape the core records, decoded from fuzzer input: the
// problems, passes, histories and solutions with matrices of consistent
// sizes, reals of any bit pattern (subnormals, the extremes, infinities and
// NaNs) and titles, messages and names of the labels of any bytes. Shared by
// the targets of the writers.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "result/result.h"

namespace talvoren::fuzz {

// Turns a flat run of fuzzer bytes into a nested result by drawing values one after another.
// make_run draws the outcome, message and names, then each problem's sizes, and hands those sizes
// to make_pass so that its matrices agree with them. Both take the same Source by reference and
// share its read position, so the order of the draws decides what an input means: adding or moving
// one changes how existing corpus inputs decode.
class Source {
 public:
  // The provider keeps the pointer and does not copy the bytes, so data must outlive this object.
  Source(const uint8_t* data, size_t size) : in_(data, size) {}

  float real() {
    static constexpr float kSpecial[] = {0.0f,
                                         -0.0f,
                                         1.0f,
                                         -1.0f,
                                         0.1f,
                                         16777216.0f,
                                         1e-38f,
                                         std::numeric_limits<float>::min(),
                                         std::numeric_limits<float>::denorm_min(),
                                         -std::numeric_limits<float>::denorm_min(),
                                         std::numeric_limits<float>::max(),
                                         -std::numeric_limits<float>::max(),
                                         std::numeric_limits<float>::infinity(),
                                         -std::numeric_limits<float>::infinity(),
                                         std::numeric_limits<float>::quiet_NaN()};
    const uint8_t pick = in_.ConsumeIntegral<uint8_t>();
    // Picks 0 to 14 choose a listed value without reading further, so pick 12 gives positive
    // infinity. From 15 up, four more bytes become the bit pattern.
    if (pick < std::size(kSpecial)) return kSpecial[pick];
    return std::bit_cast<float>(in_.ConsumeIntegral<uint32_t>());
  }
  // Both ends are included, and exhausted input gives 0, so the loops driven by counts end up
  // empty.
  int32_t count(int32_t max) { return in_.ConsumeIntegralInRange<int32_t>(0, max); }
  int32_t integer() { return in_.ConsumeIntegral<int32_t>(); }
  bool flag() { return in_.ConsumeBool(); }
  std::string bytes(size_t max) { return in_.ConsumeRandomLengthString(max); }
  std::optional<int32_t> maybe_integer() { return flag() ? std::optional<int32_t>(integer()) : std::nullopt; }

  result::Matrix matrix(int32_t rows, int32_t cols) {
    result::Matrix m(rows, cols);
    for (float& v : m.values) v = real();
    return m;
  }
  // Braces evaluate their elements from left to right, which keeps the order of the three draws
  // fixed.
  result::FitMeasures fit() { return {real(), real(), real()}; }

 private:
  FuzzedDataProvider in_;
};

inline result::PassResult make_pass(Source& in, int32_t nsub, int32_t nstim) {
  result::PassResult p;
  // One to four dimensions, never zero, whatever the problem's own parameters say.
  p.DIM = 1 + in.count(3);
  if (in.flag()) p.initial = in.matrix(nstim, p.DIM);
  const int32_t rows = in.count(4);
  for (int32_t i = 0; i < rows; ++i) p.history.push_back({in.integer(), in.fit()});
  p.termination = static_cast<result::Termination>(in.count(3));
  if (in.flag()) p.final_fit = in.fit();
  if (in.flag()) {
    result::Solution s;
    s.weights = in.matrix(nsub, p.DIM);
    s.stimuli = in.matrix(nstim, p.DIM);
    s.subject_products = in.matrix(p.DIM, p.DIM);
    s.stimulus_products = in.matrix(p.DIM, p.DIM);
    for (int32_t t = 0; t < p.DIM; ++t) s.variance.push_back(in.real());
    p.solution = std::move(s);
  }
  // The list is either empty or has exactly nsub entries, any of which may be missing.
  if (in.flag())
    for (int32_t k = 0; k < nsub; ++k)
      p.subject_correlations.push_back(in.flag() ? std::optional<float>(in.real()) : std::nullopt);
  return p;
}

inline result::RunResult make_run(Source& in) {
  result::RunResult run;
  run.outcome = static_cast<result::Outcome>(in.count(3));
  run.message = in.bytes(120);
  // The number of names is drawn before any problem's sizes, so there may be fewer or more names
  // than rows.
  for (int32_t n = in.count(6); n > 0; --n) run.labels.stimuli.push_back(in.bytes(24));
  for (int32_t n = in.count(5); n > 0; --n) run.labels.subjects.push_back(in.bytes(24));
  const int32_t problems = in.count(3);
  for (int32_t n = 0; n < problems; ++n) {
    result::ProblemResult p;
    const int32_t nsub = in.count(5), nstim = in.count(6);
    p.parameters = {in.integer(), in.integer(), nsub, nstim, in.maybe_integer(), in.maybe_integer(),
                    in.maybe_integer(), in.maybe_integer(), in.maybe_integer()};
    if (in.flag()) p.title = in.bytes(80);
    if (in.flag()) {
      // Engages the optional even when nsub is 0, so present but empty stays distinct from absent.
      p.sums_of_squares.emplace();
      for (int32_t k = 0; k < nsub; ++k) p.sums_of_squares->push_back(in.real());
    }
    const int32_t messages = in.count(2);
    for (int32_t m = 0; m < messages; ++m) p.messages.push_back(in.bytes(100));
    const int32_t passes = in.count(3);
    for (int32_t q = 0; q < passes; ++q) p.passes.push_back(make_pass(in, nsub, nstim));
    run.problems.push_back(std::move(p));
  }
  return run;
}

}  // namespace talvoren::fuzz
