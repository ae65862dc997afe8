// FitLanes: the work of the fast kernels for one pass, the fixed division of
// their chains among the threads, and the choice of instruction set.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "core/core.h"
#include "fit/lanes/lanes.h"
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

// Threads that compute the terms of the sums while one adds them: one
// subject's terms take a fraction of the time of their additions, so a few
// suffice.
int32_t producers_for(int32_t threads) { return threads >= 3 ? std::min(3, 1 + (threads - 3) / 4) : 0; }

// Adds one subject's terms to the two sums in the reference's order: row
// i, column j < i: both terms of h(i, j), both of h(j, i); then the
// diagonal.
void add_terms(const float* t, int32_t N, const int64_t* row, int64_t plane, float& SSR_io, float& SYH_io) {
  float SSR = SSR_io, SYH = SYH_io;
  for (int32_t i = 0; i < N; ++i) {
    const float* e1 = t + row[i];
    const float* f1 = e1 + plane;
    const float* e2 = e1 + 2 * plane;
    const float* f2 = e1 + 3 * plane;
    for (int32_t j = 0; j < i; ++j) {
      SSR += e1[j];
      SYH += f1[j];
      SSR += e2[j];
      SYH += f2[j];
    }
    SSR += e1[i];
    SYH += f1[i];
  }
  SSR_io = SSR;
  SYH_io = SYH;
}

// Waits by spinning, yielding the processor now and then: the waits are
// short and the thread that adds the sums must not pay for waking others.
void wait_at_least(const std::atomic<int32_t>& a, int32_t want) {
  for (uint32_t n = 1; a.load(std::memory_order_acquire) < want; ++n) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (n % 64 == 0) std::this_thread::yield();
  }
}


}  // namespace

// With two threads or more the sums of the fit measures have threads of
// their own: one that adds them (it runs the job of `sums_pool` as its part
// 0) and `producers` that compute their terms, while the right-hand sides
// use `pool` with the rest.
struct FitLanes::State {
  State(std::span<const float> y, int32_t nsub, int32_t nstim, int32_t nmax, int32_t dim, int32_t threads,
        const lanes::Kernels& k)
      : Y(y), S(nsub), N(nstim), NMAX(nmax), r(dim), kernels(k), total(threads < 1 ? 1 : threads),
        producers(producers_for(total)),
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
  int32_t ld = 0;  // padded column length of blocks 2 and 3
  const lanes::Kernels& kernels;
  int32_t total;
  int32_t producers;
  WorkerPool pool;
  WorkerPool sums_pool;
  std::vector<float> Z;             // full matrices, stimulus fastest
  std::vector<float> PT;            // block 1's products per triangle cell
  std::vector<float> cT2, cT3, a1T;  // blocks transposed
  std::vector<float> col2, col3;     // blocks 2 and 3 by padded columns
  // The terms of the fit measures' sums, subject by subject, in `slots`
  // places of 4 x plane reals; rows of the triangle begin at row[i].
  std::vector<int64_t> row;
  int64_t plane = 0;
  int32_t slots = 1;
  std::vector<float> terms;
  std::unique_ptr<std::atomic<int32_t>[]> ready;  // subject + 1 whose terms a slot holds
  std::atomic<int32_t> consumed{0};               // subjects added to the sums
  std::atomic<int32_t> next_subject{0};           // the next subject to make terms for
  std::vector<Unit1> units1;
  std::vector<Unit23> units23;
  int64_t NTRI = 0;

  // The configuration the sums are formed of, taken when they are started.
  std::vector<float> sb2, sb3, sa1T;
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
                   int32_t threads, std::string_view kernels)
    : s_(std::make_unique<State>(Y, NSUB < 0 ? 0 : NSUB, NSTIM < 0 ? 0 : NSTIM, NMAX, DIM < 0 ? 0 : DIM,
                                 threads, choose_kernels(kernels))) {
  State& s = *s_;
  const int32_t T = s.pool.threads();
  const int32_t S = s.S, N = s.N, r = s.r;
  if (r == 0) return;
  s.NTRI = static_cast<int64_t>(N) * (N + 1) / 2;
  s.ld = ceil_div(N, kLanes) * kLanes + kPad;
  const int32_t C = ceil_div(N, kLanes);
  s.Z.assign(static_cast<size_t>(C) * N * S * kLanes + kPad, 0.0f);
  s.PT.assign(static_cast<size_t>(s.NTRI) * 2 * r, 0.0f);
  s.cT2.assign(static_cast<size_t>(N) * r, 0.0f);
  s.cT3.assign(static_cast<size_t>(N) * r, 0.0f);
  s.a1T.assign(static_cast<size_t>(S) * r, 0.0f);
  s.col2.assign(static_cast<size_t>(s.ld) * r, 0.0f);
  s.col3.assign(static_cast<size_t>(s.ld) * r, 0.0f);

  // Terms of the sums: on one thread one slot; else part 0 adds them up and
  // a few parts compute them ahead into twice as many slots.
  s.row.resize(static_cast<size_t>(N));
  int64_t at = 0;
  for (int32_t i = 0; i < N; ++i) {
    s.row[static_cast<size_t>(i)] = at;
    at += static_cast<int64_t>(ceil_div(i + 1, kLanes)) * kLanes;
  }
  s.plane = at + kPad;
  s.slots = s.producers == 0 ? 1 : 2 * s.producers;
  s.sb2.assign(s.col2.size(), 0.0f);
  s.sb3.assign(s.col3.size(), 0.0f);
  s.sa1T.assign(s.a1T.size(), 0.0f);
  s.terms.assign(static_cast<size_t>(s.slots) * 4 * static_cast<size_t>(s.plane), 0.0f);
  s.ready = std::make_unique<std::atomic<int32_t>[]>(static_cast<size_t>(s.slots));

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

  // The copy of the full matrices, by blocks of stimuli; each thread its
  // own blocks and rows.
  auto copy = [&s, T, C](int32_t part) {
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
      s.kernels.rhs1(s.Y.data(), s.S, s.N, s.PT.data(), s.r, x.k0, x.n, x.t0, x.tn, out, s.NMAX);
    };
    s.pool.run(sides, static_cast<int32_t>(s.units1.size()));
    return;
  }
  std::vector<float>& o = w == 2 ? s.col3 : s.col2;
  s.columns(A, w == 2 ? 3 : 2, o);
  s.transpose(A, 1, s.S, s.a1T);
  auto sides = [&s, &o, out](int32_t part) {
    const Unit23& x = s.units23[static_cast<size_t>(part)];
    s.kernels.rhs23(s.Z.data(), s.S, s.N, o.data(), s.ld, s.a1T.data(), s.r, x.i0, x.t0, x.tn, out, s.NMAX);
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
    return;
  }
  s.columns(A, 2, s.sb2);
  s.columns(A, 3, s.sb3);
  s.transpose(A, 1, s.S, s.sa1T);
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
  SSR = s.SSR;
  SYH = s.SYH;
}

void FitLanes::State::compute_sums() {
  State& s = *this;
  float SSR = 0.0f, SYH = 0.0f;
  auto make = [&s](int32_t k, float* out) {
    s.kernels.terms(s.Z.data(), s.S, s.N, s.sb2.data(), s.sb3.data(), s.ld, s.sa1T.data(), s.r, k, s.row.data(),
                    s.plane, out);
  };
  if (s.producers == 0) {
    for (int32_t k = 0; k < s.S; ++k) {
      make(k, s.terms.data());
      add_terms(s.terms.data(), s.N, s.row.data(), s.plane, SSR, SYH);
    }
  } else {
    // Subject k's terms go to slot k mod slots, made by the producer part
    // that takes k next once subject k - slots is added; part 0 adds them
    // in order.
    for (int32_t q = 0; q < s.slots; ++q) s.ready[static_cast<size_t>(q)].store(0, std::memory_order_relaxed);
    s.consumed.store(0, std::memory_order_relaxed);
    s.next_subject.store(0, std::memory_order_relaxed);
    const size_t slot_size = 4 * static_cast<size_t>(s.plane);
    auto job = [&](int32_t part) {
      if (part == 0) {
        for (int32_t k = 0; k < s.S; ++k) {
          const int32_t q = k % s.slots;
          wait_at_least(s.ready[static_cast<size_t>(q)], k + 1);
          add_terms(s.terms.data() + q * slot_size, s.N, s.row.data(), s.plane, SSR, SYH);
          s.consumed.store(k + 1, std::memory_order_release);
        }
      } else {
        for (int32_t k = s.next_subject.fetch_add(1, std::memory_order_relaxed); k < s.S;
             k = s.next_subject.fetch_add(1, std::memory_order_relaxed)) {
          const int32_t q = k % s.slots;
          wait_at_least(s.consumed, k + 1 - s.slots);
          make(k, s.terms.data() + q * slot_size);
          s.ready[static_cast<size_t>(q)].store(k + 1, std::memory_order_release);
        }
      }
    };
    s.sums_pool.run(job, 1 + s.producers);
  }
  s.SSR = SSR;
  s.SYH = SYH;
}

}  // namespace talvoren
