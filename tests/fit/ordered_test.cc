// The exact ordered sums against the chain that adds one term after the
// other, to the bit, on every instruction set the processor offers: random
// terms, and sequences made to meet every case the tallies must leave to
// the chain or resolve in order.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "fit/lanes/ordered.h"

namespace talvoren::ordered {
namespace {

struct Rng {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(s >> 32);
  }
  float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
};

float ulp_of(float s) { return std::nextafter(s, std::numeric_limits<float>::infinity()) - s; }

struct Case {
  std::string name;
  float start;
  std::vector<float> x;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  Rng r{12345};
  auto add = [&out](std::string name, float start, std::vector<float> x) {
    out.push_back({std::move(name), start, std::move(x)});
  };
  {
    std::vector<float> x(100000);
    for (float& v : x) v = r.unit();
    add("uniform", 0.0f, x);
  }
  {
    // Squares of differences, as the fit measures add them, from 0.
    std::vector<float> x(200000);
    for (float& v : x) {
      const float d = r.unit() - r.unit();
      v = d * d;
    }
    add("squares", 0.0f, x);
  }
  {
    // Exponents spread over 60 binades, zeros among them.
    std::vector<float> x(50000);
    for (float& v : x) v = r.next() % 17 == 0 ? 0.0f : std::ldexp(1.0f + r.unit(), static_cast<int>(r.next() % 60) - 40);
    add("spread", 1.0f, x);
  }
  {
    // Every addition a tie: s = 1, u = 2^-23, terms (m + 1/2) u, so the
    // parity of the sum decides each one; later ones reach the next binade.
    std::vector<float> x(40000);
    for (float& v : x) v = std::ldexp(static_cast<float>(r.next() % 8) + 0.5f, -23);
    add("ties everywhere", 1.0f, x);
    // Ties among terms that are not: some runs have one, some many.
    for (float& v : x) v = r.next() % 50 == 0 ? std::ldexp(3.5f, -23) : std::ldexp(r.unit(), -20);
    add("ties here and there", 1.0f, x);
    // Ties in the units of the next binade too.
    for (float& v : x) v = r.next() % 2 ? std::ldexp(1.0f, -23) : std::ldexp(1.0f, -24);
    add("halves of the unit", 1.99f, x);
  }
  {
    // Sums just below a power of two and terms that carry them over it, or
    // exactly onto it, or half a unit short of it.
    std::vector<float> x;
    float s = std::nextafter(2.0f, 0.0f);
    const float u = ulp_of(s);
    for (int i = 0; i < 3000; ++i) x.push_back(i % 3 == 0 ? u : i % 3 == 1 ? 0.5f * u : 0.25f * u);
    add("binade edge by units", s, x);
    x.assign(5000, 0.0f);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::ldexp(1.0f, -static_cast<int>(i % 30));
    add("powers of two", 0.0f, x);
    add("one term to the next binade", std::nextafter(4.0f, 0.0f), std::vector<float>{0.5f * ulp_of(3.9f), 1e-7f});
  }
  {
    // Subnormal terms and sums, and sums near 2^-103, the least they are tallied at.
    std::vector<float> x(20000);
    for (float& v : x) v = std::numeric_limits<float>::denorm_min() * static_cast<float>(r.next() % 5);
    add("subnormal", 0.0f, x);
    for (float& v : x) v = std::ldexp(r.unit(), -120);
    add("tiny sums", 0.0f, x);
    add("near 2^-103", std::ldexp(1.0f, -103), x);
    add("below 2^-103", std::ldexp(1.5f, -104), x);
  }
  {
    // Terms far larger and far smaller than the sum; overflow to infinity.
    std::vector<float> x(20000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = i % 997 == 0 ? 1e6f : 1e-9f * r.unit();
    add("huge and tiny", 1.0f, x);
    for (float& v : x) v = 1e34f * r.unit();
    add("overflow", 0.0f, x);
    for (float& v : x) v = 3e38f;
    add("at the largest float", 3e38f, x);
  }
  {
    // Zeros of both signs, infinities and NaN in the middle of a run.
    std::vector<float> x(5000, 0.0f);
    add("zeros", 0.0f, x);
    for (size_t i = 0; i < x.size(); ++i) x[i] = i % 2 ? -0.0f : 0.0f;
    add("negative zeros", 0.0f, x);
    add("negative zeros on a sum", 2.0f, x);
    for (float& v : x) v = r.unit();
    x[2500] = std::numeric_limits<float>::infinity();
    add("infinity", 0.0f, x);
    x[2500] = std::numeric_limits<float>::quiet_NaN();
    add("NaN", 0.0f, x);
    x[2500] = -1.0f;
    add("a negative term", 0.0f, x);
    add("an infinite start", std::numeric_limits<float>::infinity(), std::vector<float>(100, 1.0f));
  }
  return out;
}

TEST(OrderedSum, SameBitsAsTheChain) {
  const std::vector<Case> all = cases();
  for (const char* name : FitLanes::offered_kernels()) {
    const lanes::Kernels& k = lanes::named(name);
    for (const Case& c : all)
      for (int64_t run : {1, 7, 100, 1024, 1 << 20}) {
        SCOPED_TRACE(testing::Message() << name << ", " << c.name << ", runs of " << run);
        const float want = chain_sum(c.x.data(), static_cast<int64_t>(c.x.size()), c.start);
        const float got = ordered_sum(k, c.x.data(), static_cast<int64_t>(c.x.size()), c.start, run);
        EXPECT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << got << " for " << want;
      }
  }
}

// Whole runs are added by their tally: the cases above do not all fall back
// to the chain. A tally for a binade the sum is not in, or one that would
// leave its binade, is refused and leaves the sum alone.
TEST(OrderedSum, TalliesAddWholeRunsOrRefuse) {
  const lanes::Kernels& k = lanes::named("");
  std::vector<float> x(4096);
  Rng r{7};
  for (float& v : x) v = std::ldexp(r.unit(), -12);
  Tally t;
  tally_span(k, x.data(), 4096, binade(1.0f), t);
  EXPECT_TRUE(t.regular);
  float s = 1.0f;
  ASSERT_TRUE(add_tally(s, t));
  EXPECT_EQ(std::bit_cast<uint32_t>(s), std::bit_cast<uint32_t>(chain_sum(x.data(), 4096, 1.0f)));

  float other = 4.0f;
  EXPECT_FALSE(add_tally(other, t));
  EXPECT_EQ(other, 4.0f);
  float near_edge = std::nextafter(2.0f, 0.0f);
  EXPECT_FALSE(add_tally(near_edge, t));
  EXPECT_EQ(near_edge, std::nextafter(2.0f, 0.0f));

  // A tie is resolved by the parity of the sum: s = 1 + u (odd) and 1 (even).
  const float half = std::ldexp(0.5f, -23);
  tally_span(k, &half, 1, binade(1.0f), t);
  EXPECT_TRUE(t.ties);
  for (float start : {1.0f, std::nextafter(1.0f, 2.0f)}) {
    float a = start;
    ASSERT_TRUE(add_tally(a, t));
    EXPECT_EQ(a, start + half);
  }
}

}  // namespace
}  // namespace talvoren::ordered
