// The reader and the input phase: every card of a deck (the parameter
// cards, the title, the data format card and the data, the start), the
// conversion to scalar products and the packed store in Y, kept as values;
// and the printer of what the input phase writes.
#include "input/input.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "errors/errors.h"
#include "pool/pool.h"

namespace talvoren {
namespace {

using records::Format;
using records::Target;
using records::Value;

// S(i, j) of an n x n matrix stored by columns, counting from 1.
float& at(std::span<float> S, int32_t n, int32_t i, int32_t j) {
  return S[static_cast<size_t>(j - 1) * static_cast<size_t>(n) + static_cast<size_t>(i - 1)];
}

// The additive constant: the largest excess of one side of a triangle over
// the sum of the other two, but not less than -100. For i < j < k, with
// a = S(i, j), b = S(i, k), e = S(j, k) (the upper triangle), the excesses
// are (b - e) - a, (e - b) - a and (a - e) - b; one that is NaN never wins,
// and the largest is the same whatever order they are compared in, but for
// the sign of a zero, which the first zero met decides. The upper triangle
// is copied by rows, so that for one (i, j) the values over k lie
// contiguous, and the excesses are compared in vector lanes (kLanes apart)
// and on `pool`'s threads, rows i divided among them. When the largest is a
// zero and the matrix holds a negative zero (the only way to an excess of
// -0), the triples are compared again in their written order.
constexpr int32_t kLanes = 16;

// The lanes' maxima of the excesses of row i: for every j in (i, n - 1)
// and k from j + 1 in whole vectors of kLanes (R's rows end in kLanes NaN),
// R[i * L + k] = S(i, k), R[j * L + k] = S(j, k), a = R[i * L + j]; m[l]
// keeps lane l's maximum. x > t ? x : t, as the scalar loop compares.
inline float take(float x, float t) { return x > t ? x : t; }

// The first k past row j's vectors.
inline int64_t row_end(int32_t j, int32_t n) {
  const int64_t k0 = j + 1;
  return k0 + (n - k0 + kLanes - 1) / kLanes * kLanes;
}

void excesses_portable(const float* R, size_t L, int32_t i, int32_t n, float* m) {
  const float* ri = R + static_cast<size_t>(i) * L;
  for (int32_t j = i + 1; j < n - 1; ++j) {
    const float* rj = R + static_cast<size_t>(j) * L;
    const float a = ri[j];
    for (int64_t k = j + 1, k1 = row_end(j, n); k < k1; k += kLanes)
      for (int32_t l = 0; l < kLanes; ++l) {
        const float b = ri[k + l], e = rj[k + l];
        float x = b - e;
        x = x - a;
        m[l] = take(x, m[l]);
        x = e - b;
        x = x - a;
        m[l] = take(x, m[l]);
        x = a - e;
        x = x - b;
        m[l] = take(x, m[l]);
      }
  }
}

#if defined(__x86_64__)
// MAXPS(x, t) is x > t ? x : t lane by lane (t when either is NaN). The
// vector kernels take the first two excesses as one: e - b is -(b - e)
// exactly, and rounding is monotone, so the larger of (b - e) - a and
// (e - b) - a is |b - e| - a (when they differ only in the sign of a zero,
// the matrix holds a negative zero and the order decides, see
// additive_constant). Each lane then compares max(|b - e| - a,
// (a - e) - b) with its maximum: one comparison a triple in the chain of
// the lane's maximum, not three.
__attribute__((target("avx512f"))) void excesses_avx512(const float* R, size_t L, int32_t i, int32_t n,
                                                         float* m) {
  const float* ri = R + static_cast<size_t>(i) * L;
  __m512 t0 = _mm512_loadu_ps(m), t1 = t0;
  for (int32_t j = i + 1; j < n - 1; ++j) {
    const float* rj = R + static_cast<size_t>(j) * L;
    const __m512 va = _mm512_set1_ps(ri[j]);
    // From the vector that holds k = j + 1, the lanes before it left out:
    // every load on a whole vector of the aligned rows.
    int64_t k = (j + 1) / kLanes * kLanes;
    const int64_t k1 = (n + kLanes - 1) / kLanes * kLanes;
    {
      const auto mask = static_cast<__mmask16>(0xffffu << (j + 1 - k));
      const __m512 b = _mm512_maskz_load_ps(mask, ri + k), e = _mm512_maskz_load_ps(mask, rj + k);
      const __m512 d = _mm512_abs_ps(_mm512_sub_ps(b, e));
      const __m512 x = _mm512_mask_max_ps(t0, 0xffff, _mm512_sub_ps(d, va), _mm512_sub_ps(_mm512_sub_ps(va, e), b));
      t0 = _mm512_mask_max_ps(t0, mask, x, t0);
      k += kLanes;
    }
    // Two vectors at a time into two maxima. The masked form of MAXPS,
    // with every lane taken: the plain one reads an undefined register that
    // g++ 12 warns of.
    for (; k < k1; k += kLanes) {
      const __m512 b = _mm512_load_ps(ri + k), e = _mm512_load_ps(rj + k);
      const __m512 d = _mm512_abs_ps(_mm512_sub_ps(b, e));
      const __m512 x = _mm512_mask_max_ps(t0, 0xffff, _mm512_sub_ps(d, va), _mm512_sub_ps(_mm512_sub_ps(va, e), b));
      t0 = _mm512_mask_max_ps(t0, 0xffff, x, t0);
      k += kLanes;
      if (k >= k1) break;
      const __m512 b1 = _mm512_load_ps(ri + k), e1 = _mm512_load_ps(rj + k);
      const __m512 d1 = _mm512_abs_ps(_mm512_sub_ps(b1, e1));
      const __m512 x1 =
          _mm512_mask_max_ps(t1, 0xffff, _mm512_sub_ps(d1, va), _mm512_sub_ps(_mm512_sub_ps(va, e1), b1));
      t1 = _mm512_mask_max_ps(t1, 0xffff, x1, t1);
    }
  }
  _mm512_storeu_ps(m, _mm512_mask_max_ps(t0, 0xffff, t0, t1));
  // The compiler may leave the upper halves of the registers dirty: every
  // legacy SSE instruction after it, to the end of the thread, would then
  // run several times slower.
  _mm256_zeroupper();
}

__attribute__((target("avx2"))) void excesses_avx2(const float* R, size_t L, int32_t i, int32_t n, float* m) {
  const float* ri = R + static_cast<size_t>(i) * L;
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 t0 = _mm256_loadu_ps(m), t1 = _mm256_loadu_ps(m + 8);
  for (int32_t j = i + 1; j < n - 1; ++j) {
    const float* rj = R + static_cast<size_t>(j) * L;
    const __m256 va = _mm256_set1_ps(ri[j]);
    for (int64_t k = j + 1, k1 = row_end(j, n); k < k1; k += kLanes) {
      const __m256 b0 = _mm256_loadu_ps(ri + k), e0 = _mm256_loadu_ps(rj + k);
      const __m256 b1 = _mm256_loadu_ps(ri + k + 8), e1 = _mm256_loadu_ps(rj + k + 8);
      const __m256 d0 = _mm256_and_ps(_mm256_sub_ps(b0, e0), magnitude);
      const __m256 d1 = _mm256_and_ps(_mm256_sub_ps(b1, e1), magnitude);
      const __m256 x0 = _mm256_max_ps(_mm256_sub_ps(d0, va), _mm256_sub_ps(_mm256_sub_ps(va, e0), b0));
      const __m256 x1 = _mm256_max_ps(_mm256_sub_ps(d1, va), _mm256_sub_ps(_mm256_sub_ps(va, e1), b1));
      t0 = _mm256_max_ps(x0, t0);
      t1 = _mm256_max_ps(x1, t1);
    }
  }
  _mm256_storeu_ps(m, t0);
  _mm256_storeu_ps(m + 8, t1);
  _mm256_zeroupper();  // as above
}

void excesses_sse(const float* R, size_t L, int32_t i, int32_t n, float* m) {
  const float* ri = R + static_cast<size_t>(i) * L;
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 t[4];
  for (int32_t q = 0; q < 4; ++q) t[q] = _mm_loadu_ps(m + 4 * q);
  for (int32_t j = i + 1; j < n - 1; ++j) {
    const float* rj = R + static_cast<size_t>(j) * L;
    const __m128 va = _mm_set1_ps(ri[j]);
    for (int64_t k = j + 1, k1 = row_end(j, n); k < k1; k += kLanes)
      for (int32_t q = 0; q < 4; ++q) {
        const __m128 b = _mm_loadu_ps(ri + k + 4 * q), e = _mm_loadu_ps(rj + k + 4 * q);
        const __m128 d = _mm_and_ps(_mm_sub_ps(b, e), magnitude);
        t[q] = _mm_max_ps(_mm_max_ps(_mm_sub_ps(d, va), _mm_sub_ps(_mm_sub_ps(va, e), b)), t[q]);
      }
  }
  for (int32_t q = 0; q < 4; ++q) _mm_storeu_ps(m + 4 * q, t[q]);
}
#endif

using Excesses = void (*)(const float*, size_t, int32_t, int32_t, float*);

Excesses widest_excesses() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) return &excesses_avx512;
  if (__builtin_cpu_supports("avx2")) return &excesses_avx2;
  return &excesses_sse;
#else
  return &excesses_portable;
#endif
}

// The scalar loop: the triples in their written order.
float constant_in_order(std::span<const float> S, int32_t n) {
  float t = -100.0f;
  for (int32_t i = 1; i <= n - 2; ++i)
    for (int32_t j = i + 1; j <= n - 1; ++j)
      for (int32_t k = j + 1; k <= n; ++k) {
        const float a = S[static_cast<size_t>(j - 1) * n + (i - 1)];
        const float b = S[static_cast<size_t>(k - 1) * n + (i - 1)];
        const float e = S[static_cast<size_t>(k - 1) * n + (j - 1)];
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

}  // namespace

float additive_constant(std::span<const float> S, int32_t n, WorkerPool* pool, std::string_view kernels) {
  if (n < 3) return -100.0f;
  const size_t N = static_cast<size_t>(n);
  Excesses excesses = widest_excesses();
  if (kernels == "portable") excesses = &excesses_portable;
#if defined(__x86_64__)
  else if (kernels == "sse") excesses = &excesses_sse;
  else if (kernels == "avx2" && __builtin_cpu_supports("avx2")) excesses = &excesses_avx2;
  else if (kernels == "avx512" && __builtin_cpu_supports("avx512f")) excesses = &excesses_avx512;
#endif
  // The upper triangle by rows (0-based): R[i * L + k] = S(i, k), k > i,
  // each row followed by at least kLanes NaN, whose excesses are NaN and
  // never win: every row's values over k are whole vectors, with no scalar
  // tail. The rows begin on 64 bytes, so that the widest kernel's loads
  // are of whole vectors.
  const size_t L = (N + kLanes - 1) / kLanes * kLanes + kLanes;
  std::unique_ptr<float[]> storage(new float[N * L + kLanes]);
  const size_t skip = (kLanes - reinterpret_cast<uintptr_t>(storage.get()) / sizeof(float) % kLanes) % kLanes;
  float* const R = storage.get() + skip;
  bool negative_zero = false;
  // In tiles of 32 x 32, so that both the columns read and the rows written
  // stay in the cache.
  constexpr size_t kTile = 32;
  for (size_t i0 = 0; i0 < N; i0 += kTile)
    for (size_t k0 = i0; k0 < N; k0 += kTile)
      for (size_t k = std::max(k0, i0 + 1); k < std::min(k0 + kTile, N); ++k)
        for (size_t i = i0; i < std::min(i0 + kTile, k); ++i) {
          const float v = S[k * N + i];
          R[i * L + k] = v;
          negative_zero |= v == 0.0f && std::signbit(v);
        }
  for (size_t i = 0; i < N; ++i) std::fill_n(&R[i * L + N], L - N, std::numeric_limits<float>::quiet_NaN());
  // Rows i divided into parts of about equal work ((n - i)^2 / 2 triples).
  const int32_t threads = pool ? pool->threads() : 1;
  const int32_t parts = n >= 64 ? std::min<int32_t>(threads * 4, n - 2) : 1;
  std::vector<int32_t> from(static_cast<size_t>(parts) + 1, n - 2);
  {
    const double total = static_cast<double>(n) * n * n / 3.0;
    double done = 0.0;
    int32_t p = 1;
    from[0] = 0;
    for (int32_t i = 0; i < n - 2 && p < parts; ++i) {
      const double w = static_cast<double>(n - i) * (n - i);
      done += w;
      if (done >= total * p / parts) from[static_cast<size_t>(p++)] = i + 1;
    }
    for (; p < parts; ++p) from[static_cast<size_t>(p)] = n - 2;
  }
  std::vector<float> best(static_cast<size_t>(parts), -100.0f);
  auto job = [&](int32_t p) {
    std::array<float, kLanes> m;
    m.fill(-100.0f);
    for (int32_t i = from[static_cast<size_t>(p)]; i < from[static_cast<size_t>(p) + 1]; ++i)
      excesses(R, L, i, n, m.data());
    float t = -100.0f;
    for (const float v : m) t = take(v, t);
    best[static_cast<size_t>(p)] = t;
  };
  if (pool && parts > 1)
    pool->run(job, parts);
  else
    for (int32_t p = 0; p < parts; ++p) job(p);
  float t = -100.0f;
  for (const float v : best) t = take(v, t);
  if (t == 0.0f && negative_zero) return constant_in_order(S, n);
  return t;
}

namespace {

// Double centering of the squared dissimilarities in S, with the additive
// constant first when KONST > 0 (on `pool`'s threads when one is given).
//
// S        n x n, by columns. On entry symmetric off the diagonal (the
//          dissimilarities d(i, j)); the diagonal is ignored. On exit the
//          lower triangle and diagonal hold the unscaled scalar products,
//          the upper triangle the dissimilarities with the constant added.
// Returns  the sum of squares of the whole symmetric matrix of scalar
//          products (twice the off-diagonal sum plus the diagonal sum);
//          zero when they are all zero, not finite when they overflow.
float center(std::span<float> S, int32_t n, int32_t KONST, WorkerPool* pool = nullptr) {
  std::vector<float> v(static_cast<size_t>(n), 0.0f);
  for (int32_t i = 1; i <= n; ++i) at(S, n, i, i) = 0.0f;

  const float t = KONST > 0 ? additive_constant(S, n, pool) : -100.0f;

  // Constant added, mirrored above the diagonal; q sums the squares.
  float q = 0.0f;
  for (int32_t i = 2; i <= n; ++i)
    for (int32_t j = 1; j <= i - 1; ++j) {
      if (KONST > 0) {
        const float x = t + at(S, n, i, j);
        at(S, n, i, j) = x;
        at(S, n, j, i) = x;
      }
      const float x = at(S, n, i, j);
      const float sq = x * x;
      q = q + sq;
    }

  const float fn = static_cast<float>(n);
  const float cells = static_cast<float>(static_cast<int64_t>(n) * n);
  float g = q * 2.0f;
  g = g / cells;

  // The sums of squares of the rows, each added over j in order; the rows'
  // sums side by side, a column at a time (contiguous, in vector lanes).
  for (int32_t j = 1; j <= n; ++j) {
    const float* c = &at(S, n, 1, j);
    for (int32_t i = 0; i < n; ++i) {
      const float sq = c[i] * c[i];
      v[static_cast<size_t>(i)] = v[static_cast<size_t>(i)] + sq;
    }
  }

  float diag = 0.0f, off = 0.0f;
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = 1; j <= i; ++j) {
      const float x = at(S, n, i, j);
      float y = v[static_cast<size_t>(j - 1)] + v[static_cast<size_t>(i - 1)];
      y = y / fn;
      const float sq = x * x;
      y = y - sq;
      y = y - g;
      y = 0.5f * y;
      at(S, n, i, j) = y;
      const float yy = y * y;
      if (i == j)
        diag = diag + yy;
      else
        off = off + yy;
    }

  float total = off * 2.0f;
  total = total + diag;
  return total;
}

// center for a problem past the classic work array: the same steps, every
// sum (the squares of the dissimilarities, of the rows, of the scalar
// products) formed in double from the exact squares in a fixed order, down
// the columns of the lower triangle (contiguous), every scalar product
// formed in double from them and rounded once; the dissimilarities with
// the constant added stay single precision, as stored. Returns the sum of
// squares of the scalar products as stored. (The rows' sums are divided by
// NSTIM once, not in every cell; in double that moves a scalar product by
// a few ulps of a double at most.)
double center_accurate(std::span<float> S, int32_t n, int32_t KONST, WorkerPool* pool) {
  std::vector<double> v(static_cast<size_t>(n), 0.0);
  for (int32_t i = 1; i <= n; ++i) at(S, n, i, i) = 0.0f;

  const float t = KONST > 0 ? additive_constant(S, n, pool) : -100.0f;

  double q = 0.0;
  for (int32_t j = 1; j <= n - 1; ++j) {
    float* c = &at(S, n, 1, j);
    if (KONST > 0)
      for (int32_t i = j + 1; i <= n; ++i) {
        const float x = t + c[i - 1];
        c[i - 1] = x;
        at(S, n, j, i) = x;
      }
    for (int32_t i = j; i < n; ++i) {
      const double x = c[i];
      q += x * x;
    }
  }

  const double fn = static_cast<double>(n);
  const double g = q * 2.0 / (fn * fn);

  // The rows' sums of squares, each added over j in order: blocks of 16
  // rows side by side in four vectors of four doubles (one line of the
  // column at a time), the last rows one by one. Every lane adds as the
  // scalar loop would.
  using Doubles = double __attribute__((vector_size(32)));
  int32_t i0 = 0;
  for (; i0 + 16 <= n; i0 += 16) {
    Doubles a0 = {}, a1 = {}, a2 = {}, a3 = {};
    for (int32_t j = 1; j <= n; ++j) {
      const float* c = &at(S, n, i0 + 1, j);
      const Doubles x0 = {c[0], c[1], c[2], c[3]}, x1 = {c[4], c[5], c[6], c[7]};
      const Doubles x2 = {c[8], c[9], c[10], c[11]}, x3 = {c[12], c[13], c[14], c[15]};
      a0 += x0 * x0;
      a1 += x1 * x1;
      a2 += x2 * x2;
      a3 += x3 * x3;
    }
    for (int32_t l = 0; l < 4; ++l) {
      v[static_cast<size_t>(i0 + l)] = a0[l];
      v[static_cast<size_t>(i0 + 4 + l)] = a1[l];
      v[static_cast<size_t>(i0 + 8 + l)] = a2[l];
      v[static_cast<size_t>(i0 + 12 + l)] = a3[l];
    }
  }
  for (int32_t j = 1; j <= n; ++j) {
    const float* c = &at(S, n, 1, j);
    for (int32_t i = i0; i < n; ++i) {
      const double x = c[i];
      v[static_cast<size_t>(i)] += x * x;
    }
  }

  // The rows' means of squares.
  for (double& r : v) r /= fn;

  double diag = 0.0, off = 0.0;
  for (int32_t j = 1; j <= n; ++j) {
    float* c = &at(S, n, 1, j);
    const double vj = v[static_cast<size_t>(j - 1)];
    for (int32_t i = j; i <= n; ++i) {
      const double x = c[i - 1];
      const double y = 0.5 * (vj + v[static_cast<size_t>(i - 1)] - x * x - g);
      const auto stored = static_cast<float>(y);
      c[i - 1] = stored;
      const double yy = static_cast<double>(stored) * stored;
      if (i == j)
        diag += yy;
      else
        off += yy;
    }
  }
  return off * 2.0 + diag;
}

// A sum of squares the scalar products can be scaled by: above zero and
// within single precision.
bool scalable(double sum_of_squares) {
  return sum_of_squares > 0.0 && std::isfinite(static_cast<float>(sum_of_squares));
}

// Scales the lower triangle and diagonal of S to unit sum of squares; with
// `accurate` each value divided in double by the root and rounded once.
void scale(std::span<float> S, int32_t n, double sum_of_squares, bool accurate) {
  if (accurate) {
    const double f = 1.0 / std::sqrt(sum_of_squares);
    for (int32_t j = 1; j <= n; ++j)
      for (int32_t i = j; i <= n; ++i) at(S, n, i, j) = static_cast<float>(static_cast<double>(at(S, n, i, j)) * f);
    return;
  }
  const float root = std::sqrt(static_cast<float>(sum_of_squares));
  const float f = 1.0f / root;
  for (int32_t j = 1; j <= n; ++j)
    for (int32_t i = j; i <= n; ++i) at(S, n, i, j) = at(S, n, i, j) * f;
}

// The conversion of one matrix: its scalar products, unscaled, and their
// sum of squares (the classic single-precision one widened exactly, or the
// accurate one).
double convert(std::span<float> S, int32_t n, int32_t KONST, WorkerPool* pool, bool accurate) {
  return accurate ? center_accurate(S, n, KONST, pool) : center(S, n, KONST, pool);
}

// Rows of the matrix that the cards of kind IRDATA hold, and the number of
// values in row i.
int32_t first_row(int32_t IRDATA) { return IRDATA <= 4 ? 2 : 1; }

int32_t row_length(int32_t IRDATA, int32_t NSTIM, int32_t i) {
  if (IRDATA <= 4) return i - 1;
  if (IRDATA == 5) return i;
  return NSTIM;
}

// An "I" before the first ")" means an integer field: the data must be read
// as reals.
bool format_card_proper(std::string_view card) {
  for (char c : card) {
    if (c == ')') return true;
    if (c == 'I') return false;
  }
  return true;
}

std::string row_name(int32_t k, int32_t i) {
  return "the data matrix of subject " + std::to_string(k) + ", row " + std::to_string(i);
}


}  // namespace

// SCLPRD: scalar products about the centroid of the stimuli, scaled to
// unit sum of squares.
//
// S        NSTIM x NSTIM, by columns. On entry a dissimilarity matrix,
//          symmetric off the diagonal. On exit (true) the lower triangle and
//          diagonal hold the scalar products, the upper triangle the
//          dissimilarities with the constant added.
// KONST    > 0: add the additive constant estimated from the triangle
//          inequalities before centering.
// Failure  false when the scalar products have no positive finite sum of
//          squares; S then holds the unscaled values.
bool SCLPRD(std::span<float> S, int32_t NSTIM, int32_t KONST, bool accurate) {
  if (NSTIM < 1) return false;
  assert(S.size() >= static_cast<size_t>(NSTIM) * static_cast<size_t>(NSTIM));
  const double ss = convert(S, NSTIM, KONST, nullptr, accurate);
  if (!scalable(ss)) return false;
  scale(S, NSTIM, ss, accurate);
  return true;
}

namespace {

// Threads that parse the cards of a large data matrix, at most.
constexpr int32_t kReadThreads = 4;

// Stimuli from which the additive constant is found on threads (below, the
// hand-overs cost more than the O(NSTIM^3) triples they share).
constexpr int32_t kThreadedConstant = 160;
// Threads that share the constant's rows, at most.
constexpr int32_t kConstantThreads = 8;

// Stores the subjects' packed triangles into Y, where the subject index is
// fastest: a block of up to kPackBlock subjects is gathered whole and then
// written cell by cell, so that the writes to Y go on in lines of memory
// rather than NSUB reals apart. Subjects come in order from 1.
class BlockPacker {
 public:
  static constexpr int32_t kPackBlock = 16;
  BlockPacker(std::span<float> Y, int32_t NSUB, int64_t NTRI)
      : Y_(Y), nsub_(NSUB), ntri_(static_cast<size_t>(NTRI)),
        block_(new float[static_cast<size_t>(std::clamp(NSUB, 1, kPackBlock)) * ntri_]) {}
  // The place of the next subject's triangle, NTRI reals.
  std::span<float> next() {
    if (held_ == kPackBlock) flush();
    return {block_.get() + static_cast<size_t>(held_++) * ntri_, ntri_};
  }
  // Writes the subjects held into Y.
  void flush() {
    if (held_ == 0) return;
    const size_t S = static_cast<size_t>(nsub_), h = static_cast<size_t>(held_);
    float* y = Y_.data() + first_;
    for (size_t q = 0; q < ntri_; ++q, y += S)
      for (size_t b = 0; b < h; ++b) y[b] = block_[b * ntri_ + q];
    first_ += h;
    held_ = 0;
  }

 private:
  std::span<float> Y_;
  int32_t nsub_;
  size_t ntri_;
  std::unique_ptr<float[]> block_;  // not zeroed: every place is written before it is read
  size_t first_ = 0;  // the first subject held, from 0
  int32_t held_ = 0;
};

// The matrices of a problem stored into Y, from the rows of the deck read
// with `data_format` or from `source`; the subjects stored, the stop and
// the dissimilarities go into `in`. Card errors propagate.
void store_data(records::CardReader* deck, std::span<float> Y, int32_t NSUB, int32_t NSTIM, int32_t IRDATA,
                std::span<float> S, const Format* data_format, const MatrixSource* source, bool keep_dissimilarities,
                int32_t threads, bool accurate, ProblemInput& in) {
  const size_t n = NSTIM > 0 ? static_cast<size_t>(NSTIM) : 0;
  const bool external = source != nullptr;
  const std::span<float> M = S.first(n * n);
  const bool reversed = IRDATA == 1 || IRDATA == 6;
  const size_t pairs = n * (n - (n > 0)) / 2;
  // The rows of a matrix: row i, read from a new card, fills S(1, i) ..
  // S(count, i), column i of the upper triangle (contiguous); the lower
  // triangle is then filled from it.
  std::vector<records::RealRead> rows;
  const int32_t first = first_row(IRDATA);
  for (int32_t i = first; i <= NSTIM; ++i) rows.push_back({&at(M, NSTIM, 1, i), row_length(IRDATA, NSTIM, i)});
  // The cards of a large matrix are parsed on threads, a few at most: one
  // thread splits the cards from the deck for the others, and more than
  // kReadThreads gain nothing on it while they cost on a busy machine.
  std::optional<WorkerPool> pool;
  records::ReadThreads reading;
  if (!external && threads > 1) {
    int64_t cards = 0;
    for (const records::RealRead& r : rows) cards += std::max<int64_t>(data_format->planned_cards(r.count), 0);
    if (cards >= records::kThreadedCards) {
      try {
        pool.emplace(std::min(threads, kReadThreads));
        reading.threads = pool->threads();
        reading.min_cards = records::kThreadedCards;
        reading.run = [&pool](int32_t parts, const std::function<void(int32_t)>& job) {
          auto part = [&job](int32_t p) { job(p); };
          pool->run(part, parts);
        };
      } catch (const std::system_error&) {
        // No threads to be had: the cards are read on this one.
      }
    }
  }
  // The additive constant of a large matrix on threads of its own.
  std::optional<WorkerPool> constant_pool;
  const bool konst = IRDATA != 3 && IRDATA != 4 && IRDATA != 5;
  if (konst && threads > 1 && NSTIM >= kThreadedConstant) {
    try {
      constant_pool.emplace(std::min(threads, kConstantThreads));
    } catch (const std::system_error&) {
      // No threads to be had: the constant is found on this one.
    }
  }
  // The subjects stored so far go into Y also when a card fails.
  BlockPacker packer(Y, NSUB, static_cast<int64_t>(n) * static_cast<int64_t>(n + 1) / 2);
  struct Flush {
    BlockPacker& p;
    ~Flush() { p.flush(); }
  } flush_at_exit{packer};
  for (int32_t k = 1; k <= NSUB; ++k) {
    // Fill S where the rows of the kind lie.
    if (external) {
      (*source)(M, NSTIM, k);
    } else {
      records::read_reals(*deck, *data_format, rows, 1,
                          [k, first](size_t r) { return row_name(k, first + static_cast<int32_t>(r)); }, reading);
    }

    // Complete to a symmetric matrix: from the lower triangle the source
    // filled, or from the upper one the cards filled (in tiles, so that the
    // rows and columns crossed stay in the cache).
    if (external) {
      for (int32_t i = 2; i <= NSTIM; ++i)
        for (int32_t j = 1; j <= i - 1; ++j) {
          if (reversed) at(M, NSTIM, i, j) = -at(M, NSTIM, i, j);
          at(M, NSTIM, j, i) = at(M, NSTIM, i, j);
        }
    } else {
      constexpr int32_t kTile = 32;
      for (int32_t i0 = 2; i0 <= NSTIM; i0 += kTile)
        for (int32_t j0 = 1; j0 < std::min(i0 + kTile, NSTIM + 1); j0 += kTile)
          for (int32_t i = i0; i < std::min(i0 + kTile, NSTIM + 1); ++i)
            for (int32_t j = j0; j < std::min(j0 + kTile, i); ++j) {
              float& u = at(M, NSTIM, j, i);
              if (reversed) u = -u;
              at(M, NSTIM, i, j) = u;
            }
    }

    // The dissimilarities as read, for the distance-based fit.
    if (keep_dissimilarities && IRDATA != 4 && IRDATA != 5) {
      if (k == 1) in.dissimilarities.reserve(static_cast<size_t>(NSUB) * pairs);
      for (int32_t i = 2; i <= NSTIM; ++i)
        for (int32_t j = 1; j <= i - 1; ++j) in.dissimilarities.push_back(at(M, NSTIM, i, j));
    }

    if (IRDATA == 4) {
      for (int32_t i = 1; i <= NSTIM; ++i) at(M, NSTIM, i, i) = 1.0f;
    } else if (IRDATA != 5) {
      const double ss =
          NSTIM >= 1 ? convert(M, NSTIM, IRDATA == 3 ? 0 : 1, constant_pool ? &*constant_pool : nullptr, accurate)
                     : 0.0;
      if (!scalable(ss)) {
        in.stop = DataStop{ss == 0.0 ? DataStop::Kind::ScalarProductsZero : DataStop::Kind::ScalarProductsTooLarge, k};
        packer.flush();
        return;
      }
      scale(M, NSTIM, ss, accurate);
    }

    // Packed lower triangle with diagonal, by blocks of subjects; the
    // matrix read 16 columns at a time, so that the columns crossed stay
    // in the cache.
    std::span<float> t = packer.next();
    constexpr int32_t kBand = 16;
    for (int32_t j0 = 1; j0 <= NSTIM; j0 += kBand)
      for (int32_t i = j0; i <= NSTIM; ++i) {
        float* row = &t[static_cast<size_t>(i) * static_cast<size_t>(i - 1) / 2];
        for (int32_t j = j0; j < std::min(j0 + kBand, i + 1); ++j) row[j - 1] = at(M, NSTIM, i, j);
      }
    in.subjects = k;
  }
}

// The data format card and the data from the deck.
void read_data(records::CardReader& deck, int32_t NSUB, int32_t NSTIM, int32_t IRDATA, const InputPieces& pieces,
               const MatrixSource& umatrx, bool keep_dissimilarities, bool accurate, ProblemInput& in) {
  // The format card, one character per column.
  const std::string card = records::read_card_words(deck, "the data format card");
  const bool external = card[0] == 'M' && card[1] == 'Y';
  Format data_format;
  if (external) {
    if (!umatrx) {
      in.stop = DataStop{DataStop::Kind::NoMatrixRoutine, 0};
      return;
    }
  } else {
    if (!format_card_proper(card)) {
      in.stop = DataStop{DataStop::Kind::ImproperFormat, 0};
      return;
    }
    data_format = Format::from_card(card, deck.card_number(), "the data format card");
  }
  store_data(&deck, pieces.Y, NSUB, NSTIM, IRDATA, pieces.S, external ? nullptr : &data_format,
             external ? &umatrx : nullptr, keep_dissimilarities, pieces.threads, accurate, in);
}

// Whether the problem's sums are accurate: it is past the classic work
// array (the test the fitting makes).
bool accurate_input(const ParameterBlock& p) {
  return !core::classic_arithmetic(p.NSIZE[0], p.NSIZE[1], p.MAXDIM);
}

// What the input phase knows before the data: the title and the punch.
ProblemInput begin_input(std::string title, const ParameterBlock& p) {
  ProblemInput in;
  in.title = std::move(title);
  const int32_t IRDATA = p.IRDATA < 0 ? -p.IRDATA : p.IRDATA;
  in.punch = p.IPUNCH % 2 > 0;
  in.converted = IRDATA != 4 && IRDATA != 5;
  in.FSS = static_cast<float>(p.NSIZE[0]);
  return in;
}

// After the data: the sums of squares of kinds 4 and 5 (and their copy in
// AA, where the classic routine leaves them).
void scale_input(const ParameterBlock& p, const InputPieces& pieces, ProblemInput& in) {
  if (in.converted) return;
  const int32_t NSUB = p.NSIZE[0];
  if (NSUB > 0 && pieces.AA.size() < static_cast<size_t>(NSUB))
    throw std::logic_error("the input phase: AA too small for the sums of squares");
  core::DataScale& scale =
      in.scale.emplace(core::scale_data(pieces.Y, NSUB, p.NSIZE[1], p.IRDATA, accurate_input(p)));
  std::copy(scale.subject_ss.begin(), scale.subject_ss.end(), pieces.AA.begin());
  in.FSS = scale.FSS;
}

bool whole(const ProblemInput& in) { return !in.stop && !(in.scale && in.scale->stop); }

}  // namespace

void read_parameter_card_1(records::CardReader& deck, ParameterBlock& p) {
  static const Format card1 = Format::fixed("(4I4)");
  records::read(deck, card1, {&p.MAXDIM, &p.MINDIM, &p.NSIZE[0], &p.NSIZE[1]}, "parameter card 1");
}

void read_parameter_card_2(records::CardReader& deck, ParameterBlock& p) {
  static const Format card2 = Format::fixed("(5I4)");
  records::read(deck, card2, {&p.ITMAX, &p.IRDATA, &p.IPUNCH, &p.IPLOT, &p.IRN}, "parameter card 2");
}

std::string read_title(records::CardReader& deck) { return records::read_card_words(deck, "the title card"); }

ProblemInput read_problem(records::CardReader& deck, const ParameterBlock& p, const InputPieces& pieces,
                          const MatrixSource& umatrx, bool keep_dissimilarities) {
  ProblemInput in = begin_input(read_title(deck), p);
  if (p.MINDIM > p.MAXDIM) return in;
  in.read = true;
  try {
    const int32_t IRDATA = p.IRDATA < 0 ? -p.IRDATA : p.IRDATA;
    read_data(deck, p.NSIZE[0], p.NSIZE[1], IRDATA, pieces, umatrx, keep_dissimilarities, accurate_input(p), in);
    if (in.stop) return in;
    scale_input(p, pieces, in);
    if (whole(in) && p.IRN == 0) in.start = read_start(deck, p.MAXDIM, p.NSIZE[1]);
  } catch (...) {
    in.failure = std::current_exception();
  }
  return in;
}

ProblemInput given_problem(std::string title, const ParameterBlock& p, const InputPieces& pieces,
                           const MatrixSource& source, const result::Matrix* start, bool keep_dissimilarities) {
  ProblemInput in = begin_input(std::move(title), p);
  if (p.MINDIM > p.MAXDIM) return in;
  in.read = true;
  try {
    const int32_t IRDATA = p.IRDATA < 0 ? -p.IRDATA : p.IRDATA;
    store_data(nullptr, pieces.Y, p.NSIZE[0], p.NSIZE[1], IRDATA, pieces.S, nullptr, &source, keep_dissimilarities,
               pieces.threads, accurate_input(p), in);
    if (in.stop) return in;
    scale_input(p, pieces, in);
    if (whole(in) && p.IRN == 0) {
      const int32_t NSTIM = p.NSIZE[1], DIM = p.MAXDIM;
      if (!start || start->rows != NSTIM || start->cols < DIM)
        throw RequestError("a problem with IRN 0 needs a start of " + std::to_string(NSTIM) + " stimuli x " +
                           std::to_string(DIM) + " dimensions");
      in.start = *start;
    }
  } catch (...) {
    in.failure = std::current_exception();
  }
  return in;
}

std::string unread_cards_warning(records::CardReader& deck) {
  const int32_t end_card = deck.card_number();
  const records::CardReader::Rest rest = deck.read_rest();
  if (rest.nonblank == 0) return "";
  return "warning: the run ended at the end card (card " + std::to_string(end_card) + "); " +
         std::to_string(rest.cards) + (rest.cards == 1 ? " more card was" : " more cards were") +
         " not read";
}

// The start from the deck: its own format card, then one read per
// dimension, each beginning on a new card.
result::Matrix read_start(records::CardReader& deck, int32_t DIM, int32_t NSTIM) {
  static const Format card_format = Format::fixed("(80A1)");
  std::array<char, 80> FMTCRD;
  FMTCRD.fill(' ');
  std::vector<records::Target> cells;
  cells.reserve(FMTCRD.size());
  for (char& c : FMTCRD) cells.emplace_back(&c);
  records::read(deck, card_format, cells, "the starting configuration format card");
  const Format user = Format::from_card(std::string_view(FMTCRD.data(), FMTCRD.size()), deck.card_number(),
                                        "the starting configuration format card");
  result::Matrix start(NSTIM, DIM);
  std::vector<records::Target> coords;
  coords.reserve(NSTIM > 0 ? NSTIM : 0);
  for (int32_t t = 1; t <= DIM; ++t) {
    coords.clear();
    for (int32_t i = 1; i <= NSTIM; ++i) coords.emplace_back(&start.at(i - 1, t - 1));
    records::read(deck, user, coords, "the starting configuration, dimension " + std::to_string(t));
  }
  return start;
}

}  // namespace talvoren
