// The worker pool: one generation counter announces a job, a count of the
// parts still running tells the caller when it is done.
#include "pool/pool.h"

namespace talvoren {

WorkerPool::WorkerPool(int32_t threads) : threads_(threads < 1 ? 1 : threads) {
  workers_.reserve(static_cast<size_t>(threads_ - 1));
  for (int32_t p = 1; p < threads_; ++p) workers_.emplace_back([this, p] { work(p); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerPool::dispatch(Call call, void* job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = call;
    job_ = job;
    pending_ = threads_ - 1;
    ++generation_;
  }
  start_.notify_all();
  call(job, 0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
}

void WorkerPool::work(int32_t part) {
  uint64_t seen = 0;
  for (;;) {
    Call call;
    void* job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      call = call_;
      job = job_;
    }
    call(job, part);
    bool last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last = --pending_ == 0;
    }
    if (last) done_.notify_one();
  }
}

}  // namespace talvoren
