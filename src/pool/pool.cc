// The worker pool: a generation counter announces a job, a count of the
// parts still running tells the caller when it is done. Both sides spin a
// little before they sleep, since the kernels call run() many times in
// quick succession and a thread woken from sleep comes late.
#include "pool/pool.h"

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

}  // namespace

WorkerPool::WorkerPool(int32_t threads) : threads_(threads < 1 ? 1 : threads) {
  workers_.reserve(static_cast<size_t>(threads_ - 1));
  for (int32_t p = 1; p < threads_; ++p) workers_.emplace_back([this, p] { work(p); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true, std::memory_order_release);
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::dispatch(Call call, void* job) {
  call_ = call;
  job_ = job;
  pending_.store(threads_ - 1, std::memory_order_relaxed);
  {
    // Under the lock: a worker about to sleep sees the new generation.
    std::lock_guard<std::mutex> lock(mutex_);
    generation_.fetch_add(1, std::memory_order_release);
  }
  start_.notify_all();
  call(job, 0);
  for (int32_t n = 0; n < kSpins; ++n) {
    if (pending_.load(std::memory_order_acquire) == 0) return;
    relax();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
}

void WorkerPool::work(int32_t part) {
  uint64_t seen = 0;
  for (;;) {
    auto announced = [&] {
      return stopping_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
    };
    bool ready = false;
    for (int32_t n = 0; n < kSpins && !(ready = announced()); ++n) relax();
    if (!ready) {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, announced);
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = generation_.load(std::memory_order_acquire);
    call_(job_, part);
    if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The caller may be asleep: wake it under the lock so that the wake
      // is not lost between its test and its wait.
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}

}  // namespace talvoren
