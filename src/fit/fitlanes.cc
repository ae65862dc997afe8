// FitLanes: the work of the fast kernels for one pass, the fixed division of
// their chains among the threads, and the choice of instruction set.
#include <algorithm>

#include "fit/fit.h"
#include "fit/lanes/lanes.h"
#include "pool/pool.h"

namespace talvoren {
namespace {

using lanes::kLanes;
using lanes::kPad;

const lanes::Kernels& choose_kernels() {
#if defined(TALVOREN_LANES_X86)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f")) return lanes::avx512();
  if (__builtin_cpu_supports("avx2")) return lanes::avx2();
#endif
  return lanes::portable();
}

// Block 1: lanes over subjects k0 .. k0 + n - 1, dimensions t0 .. t0 + tn - 1.
struct Unit1 {
  int32_t k0, n, t0, tn;
};
// Blocks 2 and 3: lanes over stimuli i0 .. i0 + kLanes - 1.
struct Unit23 {
  int32_t i0, t0, tn;
};

// Splits dimensions 0 .. r - 1 into g runs of nearly equal length.
template <class F>
void split_dimensions(int32_t r, int32_t g, F emit) {
  for (int32_t p = 0; p < g; ++p) {
    const int32_t t0 = r * p / g, t1 = r * (p + 1) / g;
    if (t1 > t0) emit(t0, t1 - t0);
  }
}

int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

}  // namespace

struct FitLanes::State {
  State(std::span<const float> y, int32_t nsub, int32_t nstim, int32_t nmax, int32_t dim, int32_t threads)
      : Y(y), S(nsub), N(nstim), NMAX(nmax), r(dim), kernels(choose_kernels()), pool(threads) {}

  std::span<const float> Y;
  int32_t S, N, NMAX, r;
  int32_t ld = 0;  // padded column length of blocks 2 and 3
  const lanes::Kernels& kernels;
  WorkerPool pool;
  std::vector<float> Z;             // full matrices, stimulus fastest
  std::vector<float> PT;            // block 1's products per triangle cell
  std::vector<float> cT2, cT3, a1T;  // blocks transposed
  std::vector<float> col2, col3;     // blocks 2 and 3 by padded columns
  std::vector<Unit1> units1;
  std::vector<Unit23> units23;
  int64_t NTRI = 0;

  const float* a(std::span<const float> A, int32_t i, int32_t t, int32_t k) const {
    return &A[config_index(i + 1, t + 1, k, r, NMAX)];
  }
  void transpose(std::span<const float> A, int32_t k, int32_t rows, std::vector<float>& out) const {
    for (int32_t t = 0; t < r; ++t) {
      const float* c = a(A, 0, t, k);
      for (int32_t p = 0; p < rows; ++p) out[static_cast<size_t>(p) * r + t] = c[p];
    }
  }
  void columns(std::span<const float> A, int32_t k, std::vector<float>& out) const {
    for (int32_t t = 0; t < r; ++t) std::copy_n(a(A, 0, t, k), N, out.begin() + static_cast<ptrdiff_t>(t) * ld);
  }
};

int32_t FitLanes::threads_for(int32_t NSUB, int32_t NSTIM, int32_t DIM, int32_t wanted) {
  if (wanted <= 1 || NSUB < 1 || NSTIM < 1 || DIM < 1) return 1;
  // Terms of one right-hand side; below this the start of the threads costs
  // more than they save.
  const int64_t terms = static_cast<int64_t>(NSUB) * NSTIM * NSTIM * DIM;
  if (terms < (int64_t{1} << 18)) return 1;
  return std::min(wanted, 64);
}

FitLanes::FitLanes(std::span<const float> Y, int32_t NSUB, int32_t NSTIM, int32_t NMAX, int32_t DIM,
                   int32_t threads)
    : s_(std::make_unique<State>(Y, NSUB < 0 ? 0 : NSUB, NSTIM < 0 ? 0 : NSTIM, NMAX, DIM < 0 ? 0 : DIM,
                                 threads)) {
  State& s = *s_;
  const int32_t T = s.pool.threads();
  const int32_t S = s.S, N = s.N, r = s.r;
  if (r == 0) return;
  s.NTRI = static_cast<int64_t>(N) * (N + 1) / 2;
  s.ld = ceil_div(N, kLanes) * kLanes + kPad;
  s.Z.assign(static_cast<size_t>(S) * N * N + kPad, 0.0f);
  s.PT.assign(static_cast<size_t>(s.NTRI) * 2 * r, 0.0f);
  s.cT2.assign(static_cast<size_t>(N) * r, 0.0f);
  s.cT3.assign(static_cast<size_t>(N) * r, 0.0f);
  s.a1T.assign(static_cast<size_t>(S) * r, 0.0f);
  s.col2.assign(static_cast<size_t>(s.ld) * r, 0.0f);
  s.col3.assign(static_cast<size_t>(s.ld) * r, 0.0f);

  // Chunks of subjects: whole vectors, then the rest in halves.
  std::vector<std::pair<int32_t, int32_t>> chunks;
  int32_t k0 = 0;
  for (int32_t w = kLanes; w >= 1; w /= 2)
    while (S - k0 >= w) {
      chunks.emplace_back(k0, w);
      k0 += w;
    }
  const int32_t g1 = std::min(r, ceil_div(T, std::max<int32_t>(1, static_cast<int32_t>(chunks.size()))));
  for (const auto& chunk : chunks) {
    const int32_t c0 = chunk.first, n = chunk.second;
    split_dimensions(r, g1, [&](int32_t t0, int32_t tn) { s.units1.push_back({c0, n, t0, tn}); });
  }
  const int32_t c23 = ceil_div(N, kLanes);
  const int32_t g23 = std::min(r, ceil_div(T, std::max(1, c23)));
  for (int32_t c = 0; c < c23; ++c)
    split_dimensions(r, g23, [&](int32_t t0, int32_t tn) { s.units23.push_back({c * kLanes, t0, tn}); });

  // The copy of the full matrices, subject by subject.
  auto copy = [&s, T](int32_t part) {
    const int32_t S = s.S, N = s.N;
    for (int32_t k = part; k < S; k += T) {
      float* z = s.Z.data() + static_cast<size_t>(k) * N * N;
      for (int32_t i = 1; i <= N; ++i)
        for (int32_t j = 1; j <= i; ++j) {
          const float y = s.Y[data_index(i, j, k + 1, S)];
          z[static_cast<size_t>(i - 1) * N + (j - 1)] = y;
          z[static_cast<size_t>(j - 1) * N + (i - 1)] = y;
        }
    }
  };
  s.pool.run(copy);
}

FitLanes::~FitLanes() = default;

int32_t FitLanes::threads() const { return s_->pool.threads(); }
const char* FitLanes::kernels() const { return s_->kernels.name; }

void FitLanes::rhs(int32_t w, std::span<const float> A, std::span<float> AA) {
  State& s = *s_;
  if (s.r == 0) return;
  const int32_t T = s.pool.threads();
  float* out = AA.data();
  if (w == 1) {
    s.transpose(A, 2, s.N, s.cT2);
    s.transpose(A, 3, s.N, s.cT3);
    auto products = [&s, T](int32_t part) {
      const int64_t q0 = s.NTRI * part / T, q1 = s.NTRI * (part + 1) / T;
      if (q1 > q0) s.kernels.products(s.cT2.data(), s.cT3.data(), s.N, s.r, q0, q1, s.PT.data());
    };
    s.pool.run(products);
    auto sides = [&s, T, out](int32_t part) {
      for (size_t u = static_cast<size_t>(part); u < s.units1.size(); u += static_cast<size_t>(T)) {
        const Unit1& x = s.units1[u];
        s.kernels.rhs1(s.Y.data(), s.S, s.N, s.PT.data(), s.r, x.k0, x.n, x.t0, x.tn, out, s.NMAX);
      }
    };
    s.pool.run(sides);
    return;
  }
  std::vector<float>& o = w == 2 ? s.col3 : s.col2;
  s.columns(A, w == 2 ? 3 : 2, o);
  s.transpose(A, 1, s.S, s.a1T);
  auto sides = [&s, &o, T, out](int32_t part) {
    for (size_t u = static_cast<size_t>(part); u < s.units23.size(); u += static_cast<size_t>(T)) {
      const Unit23& x = s.units23[u];
      s.kernels.rhs23(s.Z.data(), s.S, s.N, o.data(), s.ld, s.a1T.data(), s.r, x.i0, x.t0, x.tn, out, s.NMAX);
    }
  };
  s.pool.run(sides);
}

void FitLanes::sums(std::span<const float> A, float& SSR, float& SYH) {
  State& s = *s_;
  if (s.r == 0) {
    reference_sums(s.Y, A, s.NMAX, s.S, s.N, 0, SSR, SYH);
    return;
  }
  s.columns(A, 2, s.col2);
  s.columns(A, 3, s.col3);
  s.transpose(A, 1, s.S, s.a1T);
  s.kernels.sums(s.Z.data(), s.S, s.N, s.col2.data(), s.col3.data(), s.ld, s.a1T.data(), s.r, &SSR, &SYH);
}

}  // namespace talvoren
