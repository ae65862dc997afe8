// The worker pool: a ticket names the job's generation and its next part;
// a count of the parts finished tells the caller when it is done. Both
// sides spin a little before they sleep, since the kernels call run() many
// times in quick succession and a thread woken from sleep comes late.
#include "pool/pool.h"

#include <string>
#include <system_error>

namespace talvoren {
namespace {

// Rounds of spinning before a wait goes to sleep (some tens of
// microseconds).
constexpr int32_t kSpins = 4000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

inline uint64_t generation_of(uint64_t ticket) { return ticket >> 40; }
inline int32_t parts_of(uint64_t ticket) { return static_cast<int32_t>((ticket >> 20) & 0xfffffu); }
inline int32_t next_of(uint64_t ticket) { return static_cast<int32_t>(ticket & 0xfffffu); }
inline uint64_t make_ticket(uint64_t gen, int32_t parts, int32_t next) {
  return ((gen & 0xffffffu) << 40) | (static_cast<uint64_t>(parts) << 20) | static_cast<uint64_t>(next);
}

}  // namespace

WorkerPool::WorkerPool(int32_t threads) : threads_(threads < 1 ? 1 : threads) {
  const auto m = threads_ - 1;
  if (m == 0) return;
  workers_.resize(static_cast<size_t>(m));
  for (int32_t w = 0; w < m; ++w)
    if (const int error = start(w); error != 0) {
      // The destructor does not run for a pool never made: the workers
      // started so far are stopped here, or their threads would outlive it.
      stop();
      throw std::system_error(error, std::generic_category(),
                              "cannot start " + std::to_string(threads_) + " threads: only " +
                                  std::to_string(w + 1) + " could be started");
    }
}

WorkerPool::~WorkerPool() { stop(); }

int WorkerPool::start(int32_t w) {
  Worker& worker = workers_[static_cast<size_t>(w)];
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error != 0) return error;
  error = pthread_attr_setstacksize(&attr, kWorkerStack);
  if (error == 0) error = pthread_create(&worker.thread, &attr, &WorkerPool::entry, this);
  pthread_attr_destroy(&attr);
  worker.started = error == 0;
  return error;
}

void* WorkerPool::entry(void* pool) noexcept {
  static_cast<WorkerPool*>(pool)->work();
  return nullptr;
}

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_release);
  }
  start_.notify_all();
  for (Worker& w : workers_)
    if (w.started) pthread_join(w.thread, nullptr);
}

void WorkerPool::dispatch(Call call, void* job, int32_t parts) {
  call_.store(call, std::memory_order_relaxed);
  job_.store(job, std::memory_order_relaxed);
  finished_.store(0, std::memory_order_relaxed);
  const uint64_t gen = (generation_of(ticket_.load(std::memory_order_relaxed)) + 1) & 0xffffffu;
  {
    // Under the lock: a worker about to sleep sees the new generation.
    // Part 0 is the caller's.
    std::lock_guard<std::mutex> lock(mutex_);
    ticket_.store(make_ticket(gen, parts, 1), std::memory_order_release);
  }
  start_.notify_all();
  call(job, 0);
  finished_.fetch_add(1, std::memory_order_acq_rel);
  take_parts(gen);
  for (int32_t n = 0; n < kSpins; ++n) {
    if (finished_.load(std::memory_order_acquire) == parts) return;
    relax();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) == parts; });
}

void WorkerPool::take_parts(uint64_t gen) {
  uint64_t t = ticket_.load(std::memory_order_acquire);
  for (;;) {
    if (generation_of(t) != gen) return;
    const int32_t parts = parts_of(t), part = next_of(t);
    if (part >= parts) return;
    if (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
    // The part is ours, so the caller is still in this generation's run().
    call_.load(std::memory_order_relaxed)(job_.load(std::memory_order_relaxed), part);
    if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) {
      // The caller may be asleep: wake it under the lock so that the wake
      // is not lost between its test and its wait.
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
    t = ticket_.load(std::memory_order_acquire);
  }
}

void WorkerPool::work() {
  uint64_t seen = 0;
  for (;;) {
    auto announced = [&] {
      return stopping_.load(std::memory_order_acquire) ||
             generation_of(ticket_.load(std::memory_order_acquire)) != seen;
    };
    bool ready = false;
    for (int32_t n = 0; n < kSpins && !(ready = announced()); ++n) relax();
    if (!ready) {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, announced);
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = generation_of(ticket_.load(std::memory_order_acquire));
    take_parts(seen);
  }
}

}  // namespace talvoren
