// FitLanes: the work of the fast kernels for one pass, the fixed division of
// their chains among the threads, and the choice of instruction set.
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "core/core.h"
#include "core/lanes/lanes.h"
#include "pool/pool.h"

namespace talvoren {
namespace {

using lanes::kLanes;
using lanes::kPad;

// The instruction sets this processor runs, the widest first.
struct Offered {
  const lanes::Kernels* sets[3];
  const char* names[3];
  int32_t n = 0;
  void add(const lanes::Kernels& k) {
    sets[n] = &k;
    names[n] = k.name;
    ++n;
  }
};

const Offered& offered() {
  static const Offered o = [] {
    Offered x;
#if defined(TALVOREN_LANES_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) x.add(lanes::avx512());
    if (__builtin_cpu_supports("avx2")) x.add(lanes::avx2());
#endif
    x.add(lanes::portable());
    return x;
  }();
  return o;
}

const lanes::Kernels& choose_kernels(std::string_view name) {
  const Offered& o = offered();
  if (name.empty()) return *o.sets[0];
  for (int32_t i = 0; i < o.n; ++i)
    if (name == o.names[i]) return *o.sets[i];
  throw std::invalid_argument("FitLanes: kernels \"" + std::string(name) + "\" not offered by this processor");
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

constexpr int32_t kMaxThreads = 8;

// Memory for the lane blocks: on pages of 2 MiB where the system offers
// them (transparent huge pages on request), since blocks 2 and 3 read
// their cells from many places of the blocks at once.
template <class T>
struct HugePages {
  using value_type = T;
  static constexpr size_t kHuge = size_t{1} << 21;
  HugePages() = default;
  template <class U>
  HugePages(const HugePages<U>&) {}
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kHuge) return std::allocator<T>().allocate(n);
    void* p = std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge);
    if (p == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    madvise(p, (bytes + kHuge - 1) / kHuge * kHuge, MADV_HUGEPAGE);
#endif
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) {
    if (n * sizeof(T) < kHuge)
      std::allocator<T>().deallocate(p, n);
    else
      std::free(p);
  }
  template <class U>
  bool operator==(const HugePages<U>&) const {
    return true;
  }
};

// Threads of the accurate sums besides the one that starts them: a few
// suffice while the others compute the next iteration's right-hand sides.
int32_t producers_for(int32_t threads) { return threads >= 3 ? std::min(3, 1 + (threads - 3) / 4) : 0; }

// Waits by spinning for a few microseconds (the hand-overs are short and
// a thread woken from sleep comes late), then sleeps until the value
// changes: on a machine whose cores are all taken, a waiting thread must
// not hold one. Every change of a waited value is followed by notify_all().
constexpr int32_t kSpins = 2000;

void wait_at_least(const std::atomic<int32_t>& a, int32_t want) {
  for (int32_t n = 0; n < kSpins; ++n) {
    if (a.load(std::memory_order_acquire) >= want) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  for (;;) {
    const int32_t v = a.load(std::memory_order_acquire);
    if (v >= want) return;
    a.wait(v, std::memory_order_acquire);
  }
}

}  // namespace

namespace lanes {
const Kernels& named(const char* name) { return choose_kernels(name == nullptr ? "" : name); }
}  // namespace lanes

// With two threads or more the sums of the fit measures have threads of
// their own: one that forms them (it runs the job of `sums_pool` as its part
// 0) and, for the accurate sums, `producers` that share their chunks of
// subjects, while the right-hand sides use `pool` with the rest. The
// classic sums are two chains in order on the first of them alone.
struct FitLanes::State {
  State(std::span<const float> y, int32_t nsub, int32_t nstim, int32_t nmax, int32_t dim, int32_t threads,
        const lanes::Kernels& k, bool acc)
      : Y(y), S(nsub), N(nstim), NMAX(nmax), r(dim), accurate(acc), kernels(k), total(threads < 1 ? 1 : threads),
        producers(acc ? producers_for(total) : 0),
        pool(total == 1 ? 1 : std::max(1, total - 1 - producers)),
        sums_pool(total == 1 ? 1 : 1 + producers) {
    if (total > 1) {
      try {
        adder = std::thread([this] { sums_loop(); });
      } catch (const std::system_error& e) {
        throw std::system_error(e.code(),
                                "cannot start " + std::to_string(total) + " threads: the last could not be started");
      }
    }
  }
  ~State() {
    if (adder.joinable()) {
      {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
      }
      cv.notify_all();
      adder.join();
    }
  }

  std::span<const float> Y;
  int32_t S, N, NMAX, r;
  // The fit measures' sums in double (see the constructor's contract):
  // every subject's SSR, SYH and SXY at subject_sums[3 k + c], their totals
  // and the data's SYY in `exact`.
  bool accurate = false;
  std::vector<double> subject_sums;
  core::AccurateSums exact;
  double SYY = 0.0;
  int32_t ld = 0;  // padded column length of blocks 2 and 3
  const lanes::Kernels& kernels;
  int32_t total;
  int32_t producers;
  WorkerPool pool;
  WorkerPool sums_pool;
  std::vector<float> Z;             // full matrices, stimulus fastest (classic sums only)
  std::vector<float, HugePages<float>> YL;  // the packed data by lane blocks of subjects
  // Subject k0's data in YL: a lane block is read as one stream.
  const float* lane_data(int32_t k0) const {
    return YL.data() + (static_cast<size_t>(k0 / kLanes) * NTRI) * kLanes + k0 % kLanes;
  }
  std::vector<float> PT;            // block 1's products per triangle cell
  std::vector<float> cT2, cT3, a1T;  // blocks transposed
  std::vector<float> col2, col3;     // blocks 2 and 3 by padded columns
  // The terms of the classic sums of one subject, 4 x plane reals; rows of
  // the triangle begin at row[i].
  std::vector<int64_t> row;
  int64_t plane = 0;
  std::vector<float> terms;
  std::vector<Unit1> units1;
  std::vector<Unit23> units23;
  int64_t NTRI = 0;

  // The configuration the sums are formed of, taken when they are started:
  // for the classic sums blocks 2 and 3 by padded columns and block 1
  // transposed (`terms`); for the accurate ones the products of blocks 2
  // and 3 (`sPT`, of sT2 and sT3) and block 1 by columns (`sa1`, leading
  // dimension lda1), and the chunks of subjects the parts take in turn.
  std::vector<float> sb2, sb3, sa1T;
  std::vector<float> sPT, sT2, sT3, sa1;
  int32_t lda1 = 0;
  std::vector<std::pair<int32_t, int32_t>> chunks;
  std::atomic<int32_t> next_chunk{0};
  std::atomic<int32_t> products_done{0};
  float SSR = 0.0f, SYH = 0.0f;
  // The thread that adds the sums, started and waited for under `m`.
  std::mutex m;
  std::condition_variable cv;
  int32_t requested = 0, done = 0;
  bool stop = false;
  std::thread adder;

  void sums_loop() {
    int32_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return stop || requested != seen; });
        if (stop) return;
        seen = requested;
      }
      compute_sums();
      {
        std::lock_guard<std::mutex> lock(m);
        done = seen;
      }
      cv.notify_all();
    }
  }
  void compute_sums();
  void chain_subject(const float* t, float& SSR, float& SYH) const;
  void accurate_sums();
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

// The processors this process may run on (its affinity mask: a `taskset`
// or a container's share of the machine), else those of the machine.
int32_t FitLanes::available_processors() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
#endif
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int32_t>(n);
}

// The processors not taken by other work at this moment, among those the
// process may run on (pool/pool.h). A guess from one moment: it sets how
// many threads the fitting starts, never a bit of what they compute.
int32_t FitLanes::free_processors() { return talvoren::free_processors(system_processors()); }

int32_t FitLanes::threads_for(int32_t NSUB, int32_t NSTIM, int32_t DIM, int32_t wanted) {
  // A problem that stays on one thread anyway does not look at the machine
  // (the resamples of a bootstrap make many small passes).
  if (threads_for(NSUB, NSTIM, DIM, wanted, kMaxThreads) <= 1) return 1;
  return threads_for(NSUB, NSTIM, DIM, wanted, free_processors());
}

int32_t FitLanes::threads_for(int32_t NSUB, int32_t NSTIM, int32_t DIM, int32_t wanted, int32_t processors) {
  if (wanted <= 1 || NSUB < 1 || NSTIM < 1 || DIM < 1) return 1;
  // Threads beyond the processors they can have only wait for each other:
  // on a machine whose cores are all taken, a hand-over waits for the
  // system to give the other thread a turn.
  wanted = std::min(wanted, processors);
  if (wanted <= 1) return 1;
  // Terms of one right-hand side; below this (50 x 100 x 3 is below) the
  // hand-overs between the threads cost more than they save.
  const int64_t terms = static_cast<int64_t>(NSUB) * NSTIM * NSTIM * DIM;
  if (terms < (int64_t{1} << 21)) return 1;
  // One thread adds the fit measures' sums, the longest chain of an
  // iteration; a few compute their terms and a few the next iteration
  // meanwhile, which then takes less time than the chain. More threads
  // gain nothing and, on a busy machine, lose by waiting for each other.
  return std::min(wanted, kMaxThreads);
}

FitLanes::FitLanes(std::span<const float> Y, int32_t NSUB, int32_t NSTIM, int32_t NMAX, int32_t DIM,
                   int32_t threads, std::string_view kernels, bool accurate)
    : s_(std::make_unique<State>(Y, NSUB < 0 ? 0 : NSUB, NSTIM < 0 ? 0 : NSTIM, NMAX, DIM < 0 ? 0 : DIM,
                                 threads, choose_kernels(kernels), accurate)) {
  State& s = *s_;
  const int32_t T = s.pool.threads();
  const int32_t S = s.S, N = s.N, r = s.r;
  if (accurate) {
    // The data's sum of squares over the full matrices, subject by subject
    // in the cells' order (an off-diagonal square twice), then over the
    // subjects in order.
    std::vector<double> syy(static_cast<size_t>(S), 0.0);
    const float* y = s.Y.data();
    for (int32_t i = 0; i < N; ++i)
      for (int32_t j = 0; j <= i; ++j, y += S)
        for (int32_t k = 0; k < S; ++k) {
          const double v = static_cast<double>(y[k]) * y[k];
          syy[static_cast<size_t>(k)] += v;
          if (j < i) syy[static_cast<size_t>(k)] += v;
        }
    for (const double v : syy) s.SYY += v;
    s.subject_sums.assign(static_cast<size_t>(S) * 3, 0.0);
  }
  if (r == 0) return;
  s.NTRI = static_cast<int64_t>(N) * (N + 1) / 2;
  s.ld = ceil_div(N, kLanes) * kLanes + kPad;
  const int32_t C = ceil_div(N, kLanes);
  // The full matrices only with the classic sums (a classic problem holds
  // at most 5,000 reals), for their terms and blocks 2 and 3; the accurate
  // passes' blocks 2 and 3 read the lane blocks.
  if (!accurate) s.Z.assign(static_cast<size_t>(C) * N * S * kLanes + kPad, 0.0f);
  s.PT.assign(static_cast<size_t>(s.NTRI) * 2 * r, 0.0f);
  s.cT2.assign(static_cast<size_t>(N) * r, 0.0f);
  s.cT3.assign(static_cast<size_t>(N) * r, 0.0f);
  s.a1T.assign(static_cast<size_t>(S) * r, 0.0f);
  s.col2.assign(static_cast<size_t>(s.ld) * r, 0.0f);
  s.col3.assign(static_cast<size_t>(s.ld) * r, 0.0f);

  // The classic sums: one subject's terms at a time, of the configuration
  // taken at the start. The accurate sums store no terms.
  if (!accurate) {
    s.row.resize(static_cast<size_t>(N));
    int64_t at = 0;
    for (int32_t i = 0; i < N; ++i) {
      s.row[static_cast<size_t>(i)] = at;
      at += static_cast<int64_t>(ceil_div(i + 1, kLanes)) * kLanes;
    }
    s.plane = at + kPad;
    s.sb2.assign(s.col2.size(), 0.0f);
    s.sb3.assign(s.col3.size(), 0.0f);
    s.sa1T.assign(s.a1T.size(), 0.0f);
    s.terms.assign(4 * static_cast<size_t>(s.plane), 0.0f);
  }
  // Chunks of subjects: whole vectors, then the rest in halves.
  std::vector<std::pair<int32_t, int32_t>> chunks;
  int32_t k0 = 0;
  for (int32_t w = kLanes; w >= 1; w /= 2)
    while (S - k0 >= w) {
      chunks.emplace_back(k0, w);
      k0 += w;
    }
  if (accurate) {
    s.chunks = chunks;
    s.lda1 = ceil_div(S, kLanes) * kLanes + kPad;
    s.sPT.assign(s.PT.size(), 0.0f);
    s.sT2.assign(s.cT2.size(), 0.0f);
    s.sT3.assign(s.cT3.size(), 0.0f);
    s.sa1.assign(static_cast<size_t>(s.lda1) * r, 0.0f);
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

  // The copy of the full matrices, by blocks of stimuli; each thread its
  // own blocks and rows.
  auto copy = [&s, T, C](int32_t part) {
    if (s.Z.empty()) return;
    const int32_t S = s.S, N = s.N;
    for (int64_t cj = part; cj < static_cast<int64_t>(C) * N; cj += T) {
      const int32_t c = static_cast<int32_t>(cj / N), j = static_cast<int32_t>(cj % N);
      float* z = s.Z.data() + static_cast<size_t>(cj) * S * kLanes;
      for (int32_t l = 0; l < kLanes && c * kLanes + l < N; ++l) {
        const int32_t i = c * kLanes + l;
        const float* y = &s.Y[i >= j ? data_index(i + 1, j + 1, 1, S) : data_index(j + 1, i + 1, 1, S)];
        for (int32_t k = 0; k < S; ++k) z[static_cast<size_t>(k) * kLanes + l] = y[k];
      }
    }
  };
  s.pool.run(copy);
  // The lane blocks, by ranges of cells: every cell's row of NSUB reals is
  // read once, whole, and dealt to the blocks (reading one block's 16
  // subjects a cell, NSUB reals apart, touched a new page at every cell).
  const int32_t B = ceil_div(S, kLanes);
  s.YL.assign(static_cast<size_t>(B) * s.NTRI * kLanes, 0.0f);
  auto blocks = [&s, T, B](int32_t part) {
    const int64_t q0 = s.NTRI * part / T, q1 = s.NTRI * (part + 1) / T;
    for (int64_t q = q0; q < q1; ++q) {
      const float* y = s.Y.data() + static_cast<size_t>(q) * s.S;
      for (int32_t b = 0; b < B; ++b) {
        const int32_t k0 = b * kLanes, n = std::min(kLanes, s.S - k0);
        std::copy_n(y + k0, n, s.YL.data() + (static_cast<size_t>(b) * s.NTRI + static_cast<size_t>(q)) * kLanes);
      }
    }
  };
  s.pool.run(blocks);
}

FitLanes::~FitLanes() = default;

int32_t FitLanes::threads() const { return s_->total; }
const char* FitLanes::kernels() const { return s_->kernels.name; }

std::span<const char* const> FitLanes::offered_kernels() {
  const Offered& o = offered();
  return {o.names, static_cast<size_t>(o.n)};
}

void FitLanes::rhs(int32_t w, std::span<const float> A, std::span<float> AA) {
  State& s = *s_;
  if (s.r == 0) return;
  float* out = AA.data();
  if (w == 1) {
    const int32_t T = s.pool.threads();
    s.transpose(A, 2, s.N, s.cT2);
    s.transpose(A, 3, s.N, s.cT3);
    auto products = [&s, T](int32_t part) {
      const int64_t q0 = s.NTRI * part / T, q1 = s.NTRI * (part + 1) / T;
      if (q1 > q0) s.kernels.products(s.cT2.data(), s.cT3.data(), s.N, s.r, q0, q1, s.PT.data());
    };
    s.pool.run(products);
    // One part a unit.
    auto sides = [&s, out](int32_t part) {
      const Unit1& x = s.units1[static_cast<size_t>(part)];
      (s.accurate ? s.kernels.rhs1_accurate : s.kernels.rhs1)(s.lane_data(x.k0), kLanes, s.N, s.PT.data(), s.r, x.k0,
                                                             x.n, x.t0, x.tn, out, s.NMAX);
    };
    s.pool.run(sides, static_cast<int32_t>(s.units1.size()));
    return;
  }
  std::vector<float>& o = w == 2 ? s.col3 : s.col2;
  s.columns(A, w == 2 ? 3 : 2, o);
  s.transpose(A, 1, s.S, s.a1T);
  auto sides = [&s, &o, out](int32_t part) {
    const Unit23& x = s.units23[static_cast<size_t>(part)];
    (s.accurate ? s.kernels.rhs23_accurate : s.kernels.rhs23)(s.Z.empty() ? nullptr : s.Z.data(), s.YL.data(), s.NTRI,
                                                               s.S, s.N, o.data(), s.ld, s.a1T.data(), s.r, x.i0, x.t0,
                                                               x.tn, out, s.NMAX);
  };
  s.pool.run(sides, static_cast<int32_t>(s.units23.size()));
}

void FitLanes::sums(std::span<const float> A, float& SSR, float& SYH) {
  start_sums(A);
  finish_sums(SSR, SYH);
}

void FitLanes::start_sums(std::span<const float> A) {
  State& s = *s_;
  if (s.r == 0) {
    reference_sums(s.Y, A, s.NMAX, s.S, s.N, 0, s.SSR, s.SYH);
    // No dimension fits nothing: every residual is the datum.
    s.exact = {s.SYY, 0.0, 0.0, s.SYY};
    return;
  }
  if (s.accurate) {
    s.transpose(A, 2, s.N, s.sT2);
    s.transpose(A, 3, s.N, s.sT3);
    for (int32_t t = 0; t < s.r; ++t)
      std::copy_n(s.a(A, 0, t, 1), s.S, s.sa1.begin() + static_cast<ptrdiff_t>(t) * s.lda1);
  } else {
    s.columns(A, 2, s.sb2);
    s.columns(A, 3, s.sb3);
    s.transpose(A, 1, s.S, s.sa1T);
  }
  // On this thread, or by the adder thread when the sums have one.
  if (!s.adder.joinable()) {
    s.compute_sums();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(s.m);
    ++s.requested;
  }
  s.cv.notify_all();
}

void FitLanes::finish_sums(float& SSR, float& SYH) {
  State& s = *s_;
  if (s.adder.joinable()) {
    std::unique_lock<std::mutex> lock(s.m);
    s.cv.wait(lock, [&] { return s.done == s.requested; });
  }
  if (s.accurate) {
    SSR = static_cast<float>(s.exact.SSR);
    SYH = static_cast<float>(s.exact.SYH);
    return;
  }
  SSR = s.SSR;
  SYH = s.SYH;
}

void FitLanes::finish_sums(core::AccurateSums& out) {
  State& s = *s_;
  if (s.adder.joinable()) {
    std::unique_lock<std::mutex> lock(s.m);
    s.cv.wait(lock, [&] { return s.done == s.requested; });
  }
  out = s.accurate ? s.exact : core::AccurateSums{s.SSR, s.SYH, 0.0, 0.0};
}

// Both sums over one subject's terms t, the two chains interleaved: of row
// i the terms j < i of planes c and c + 2 in turn, then j = i of plane c,
// for SSR (c = 0) and SYH (c = 1).
void FitLanes::State::chain_subject(const float* t, float& SSR, float& SYH) const {
  float x = SSR, y = SYH;
  for (int32_t i = 0; i < N; ++i) {
    const float* p = t + row[static_cast<size_t>(i)];
    const float* q = p + 2 * plane;
    const float* p1 = p + plane;
    const float* q1 = q + plane;
    for (int32_t j = 0; j < i; ++j) {
      x += p[j];
      y += p1[j];
      x += q[j];
      y += q1[j];
    }
    x += p[i];
    y += p1[i];
  }
  SSR = x;
  SYH = y;
}

// The accurate sums: the products of the configuration shared out among the
// parts first, then the chunks of subjects taken by whichever part is free,
// every subject's sums written to its own place; the totals then in the
// subjects' order.
void FitLanes::State::accurate_sums() {
  State& s = *this;
  s.next_chunk.store(0, std::memory_order_relaxed);
  s.products_done.store(0, std::memory_order_relaxed);
  const int32_t parts = 1 + s.producers;
  const int32_t nchunks = static_cast<int32_t>(s.chunks.size());
  auto job = [&s, parts, nchunks](int32_t part) {
    const int64_t q0 = s.NTRI * part / parts, q1 = s.NTRI * (part + 1) / parts;
    if (q1 > q0) s.kernels.products(s.sT2.data(), s.sT3.data(), s.N, s.r, q0, q1, s.sPT.data());
    s.products_done.fetch_add(1, std::memory_order_acq_rel);
    s.products_done.notify_all();
    wait_at_least(s.products_done, parts);
    for (int32_t c = s.next_chunk.fetch_add(1, std::memory_order_relaxed); c < nchunks;
         c = s.next_chunk.fetch_add(1, std::memory_order_relaxed)) {
      const auto& ch = s.chunks[static_cast<size_t>(c)];
      s.kernels.accurate_sums(s.lane_data(ch.first), kLanes, s.N, s.sPT.data(), s.r, s.sa1.data(), s.lda1, ch.first,
                              ch.second, s.subject_sums.data());
    }
  };
  s.sums_pool.run(job, parts);
  core::AccurateSums e;
  e.SYY = s.SYY;
  for (int32_t k = 0; k < s.S; ++k) {
    const double* o = s.subject_sums.data() + static_cast<size_t>(k) * 3;
    e.SSR += o[0];
    e.SYH += o[1];
    e.SXY += o[2];
  }
  s.exact = e;
}

void FitLanes::State::compute_sums() {
  State& s = *this;
  if (s.accurate) {
    s.accurate_sums();
    return;
  }
  // The classic sums: every subject's terms in turn, added in order.
  float SSR = 0.0f, SYH = 0.0f;
  for (int32_t k = 0; k < s.S; ++k) {
    s.kernels.terms(s.Z.data(), s.S, s.N, s.sb2.data(), s.sb3.data(), s.ld, s.sa1T.data(), s.r, k, 0, s.N, s.row.data(),
                    s.plane, s.terms.data());
    s.chain_subject(s.terms.data(), SSR, SYH);
  }
  s.SSR = SSR;
  s.SYH = SYH;
}

}  // namespace talvoren
