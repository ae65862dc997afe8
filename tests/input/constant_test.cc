// The additive constant in lanes and on threads against the triples
// compared one by one in their written order, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "input/input.h"
#include "pool/pool.h"
#include "test_rng.h"

namespace talvoren {
namespace {

// The reference: every triple i < j < k in order, x > t ? x : t from -100.
float InOrder(const std::vector<float>& S, int32_t n) {
  auto at = [&](int32_t i, int32_t j) { return S[static_cast<size_t>(j - 1) * n + (i - 1)]; };
  float t = -100.0f;
  for (int32_t i = 1; i <= n - 2; ++i)
    for (int32_t j = i + 1; j <= n - 1; ++j)
      for (int32_t k = j + 1; k <= n; ++k) {
        const float a = at(i, j), b = at(i, k), e = at(j, k);
        float x = b - e;
        x = x - a;
        if (x > t) t = x;
        x = e - b;
        x = x - a;
        if (x > t) t = x;
        x = a - e;
        x = x - b;
        if (x > t) t = x;
      }
  return t;
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A symmetric n x n matrix by columns whose values come from `value`; the
// diagonal holds garbage the constant must not read.
template <class Value>
std::vector<float> Matrix(int32_t n, Value value) {
  std::vector<float> S(static_cast<size_t>(n) * n, 12345.0f);
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = j + 1; i < n; ++i) {
      const float v = value(i, j);
      S[static_cast<size_t>(j) * n + i] = v;
      S[static_cast<size_t>(i) * n + j] = v;
    }
  return S;
}

struct Case {
  std::string name;
  std::vector<float> S;
  int32_t n;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  TestRng rng{40};
  for (int32_t n : {3, 4, 5, 17, 18, 19, 33, 64, 65, 97, 203}) {
    cases.push_back({"uniform", Matrix(n, [&](int32_t, int32_t) { return static_cast<float>(rng.uniform()); }), n});
    // Integer distances of points on a line: every excess is at most 0,
    // with many exact zeros and ties.
    cases.push_back({"collinear", Matrix(n, [](int32_t i, int32_t j) { return static_cast<float>(i - j); }), n});
    // Negated zeros (similarities of 0 reversed) with a largest excess of
    // zero: the sign of the first zero met decides.
    cases.push_back({"signed zeros", Matrix(n, [&](int32_t, int32_t) {
                       const double u = rng.uniform();
                       return u < 0.3 ? -0.0f : u < 0.6 ? 0.0f : static_cast<float>(-rng.uniform());
                     }), n});
    cases.push_back({"all negative zero", Matrix(n, [](int32_t, int32_t) { return -0.0f; }), n});
    // NaN, infinities and huge values scattered among ordinary ones.
    cases.push_back({"non-finite", Matrix(n, [&](int32_t, int32_t) {
                       const double u = rng.uniform();
                       if (u < 0.05) return kNaN;
                       if (u < 0.08) return kInf;
                       if (u < 0.11) return -kInf;
                       if (u < 0.14) return std::numeric_limits<float>::max();
                       if (u < 0.16) return std::numeric_limits<float>::denorm_min();
                       return static_cast<float>(rng.normal() * 10.0);
                     }), n});
    cases.push_back({"all NaN", Matrix(n, [](int32_t, int32_t) { return kNaN; }), n});
    // Large negative values: every excess below -100, so -100 stays.
    cases.push_back({"below -100", Matrix(n, [&](int32_t, int32_t) {
                       return static_cast<float>(-1000.0 - 1000.0 * rng.uniform());
                     }), n});
  }
  // One violation, in the last triple of the order.
  {
    const int32_t n = 70;
    std::vector<float> S = Matrix(n, [](int32_t, int32_t) { return 1.0f; });
    S[static_cast<size_t>(n - 1) * n + (n - 3)] = S[static_cast<size_t>(n - 3) * n + (n - 1)] = 7.5f;
    cases.push_back({"last triple", S, n});
  }
  // An upper triangle that differs from the lower one: only the upper is read.
  {
    const int32_t n = 40;
    std::vector<float> S = Matrix(n, [&](int32_t, int32_t) { return static_cast<float>(rng.uniform()); });
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = j + 1; i < n; ++i) S[static_cast<size_t>(j) * n + i] = kNaN;
    cases.push_back({"lower NaN", S, n});
  }
  return cases;
}

TEST(AdditiveConstant, SameBitsAsTheTriplesInOrder) {
  const std::vector<Case> cases = Cases();
  std::vector<std::unique_ptr<WorkerPool>> pools;
  pools.push_back(nullptr);
  for (int32_t t : {2, 3, 8}) pools.push_back(std::make_unique<WorkerPool>(t));
  for (const Case& c : cases) {
    const uint32_t want = std::bit_cast<uint32_t>(InOrder(c.S, c.n));
    for (const char* kernels : {"", "portable", "sse", "avx2", "avx512"})
      for (const std::unique_ptr<WorkerPool>& pool : pools) {
        const float got = additive_constant(c.S, c.n, pool.get(), kernels);
        EXPECT_EQ(std::bit_cast<uint32_t>(got), want)
            << c.name << ", n " << c.n << ", kernels '" << kernels << "', threads " << (pool ? pool->threads() : 1)
            << ": " << got << " against " << std::bit_cast<float>(want);
      }
  }
}

TEST(AdditiveConstant, FewerThanThreeStimuli) {
  for (int32_t n : {0, 1, 2}) {
    const std::vector<float> S(static_cast<size_t>(n) * n, 5.0f);
    EXPECT_EQ(additive_constant(S, n), -100.0f) << n;
  }
}

// A largest excess of -0: the first zero met is (b - e) - a with b = -0,
// e = a = +0, and every later excess is at most +0. The lanes meet a +0
// first; the result must still be -0.
TEST(AdditiveConstant, FirstZeroNegative) {
  for (int32_t n : {3, 40}) {
    std::vector<float> S = Matrix(n, [](int32_t i, int32_t j) { return i == 2 && j == 0 ? -0.0f : 0.0f; });
    ASSERT_TRUE(std::signbit(InOrder(S, n))) << n;
    EXPECT_TRUE(std::signbit(additive_constant(S, n))) << n;
    EXPECT_EQ(additive_constant(S, n), 0.0f) << n;
  }
}

}  // namespace
}  // namespace talvoren
