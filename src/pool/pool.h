// A small fixed pool of worker threads for the computing kernels.
//
// A pool of n threads holds n - 1 workers; the thread that calls run() is
// the n-th. run(job) calls job(part) exactly once for every part 0 .. n - 1,
// part 0 on the calling thread and part p on worker p, and returns when every
// part has returned. What a part computes is decided by the job from its part
// number alone, so a kernel that gives every output to one part gets the
// same bits whatever the scheduling.
//
// The pool starts its workers when it is made and joins them when it is
// destroyed; run() allocates nothing and starts no thread. A job must not
// throw (a throw ends the program) and must not call run() of the same pool.
// One thread at a time may call run().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace talvoren {

class WorkerPool {
 public:
  // threads below 1 count as 1.
  explicit WorkerPool(int32_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int32_t threads() const { return threads_; }

  template <class Job>
  void run(Job& job) {
    if (threads_ == 1) {
      job(0);
      return;
    }
    dispatch(&call<Job>, &job);
  }

 private:
  using Call = void (*)(void*, int32_t);
  template <class Job>
  static void call(void* job, int32_t part) {
    (*static_cast<Job*>(job))(part);
  }
  void dispatch(Call call, void* job);
  void work(int32_t part);

  int32_t threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  uint64_t generation_ = 0;
  int32_t pending_ = 0;
  bool stopping_ = false;
  Call call_ = nullptr;
  void* job_ = nullptr;
  std::vector<std::thread> workers_;
};

}  // namespace talvoren
