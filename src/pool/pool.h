// A small fixed pool of worker threads for the computing kernels.
//
// A pool of n threads holds n - 1 workers; the thread that calls run() is
// the n-th. run(job, parts) calls job(part) exactly once for every part
// 0 .. parts - 1 and returns when every part has returned; run(job) has one
// part per thread. Part 0 runs on the calling thread; the other parts are
// taken one after the other by whichever thread is free first, the caller
// included, so a thread the system holds back delays only the part it has
// taken. What a part computes is decided by the job from its part number
// alone, so a kernel that gives every output to one part gets the same bits
// whatever the scheduling.
//
// The pool starts its workers when it is made and joins them when it is
// destroyed; run() allocates nothing and starts no thread. A pool of one
// thread starts none, and its run() calls the parts in order on the
// caller: callers need no path of their own for one thread. A worker's
// stack is kWorkerStack bytes, few enough that the C library keeps the
// stacks of an ended pool for the next one instead of unmapping them
// (unmapping a stack stops every core the process runs on). Between jobs the
// workers spin for some tens of microseconds before they sleep. A job must
// not throw (a throw ends the program) and must not call run() of the same
// pool. One thread at a time may call run(). A part may wait for another
// part only when there are at least as many threads as parts.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pthread.h>

namespace talvoren {

class WorkerPool {
 public:
  // threads below 1 count as 1. When the system cannot start them all,
  // throws std::system_error ("cannot start N threads: ..."), the threads
  // started so far stopped again.
  explicit WorkerPool(int32_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int32_t threads() const { return threads_; }

  // At most this many parts go to the threads at once; a job of more is
  // run as several of at most this many, one after the other (part numbers
  // counted over the whole job).
  static constexpr int32_t kMaxParts = (1 << 20) - 1;

  // The stack of a worker: ample for the kernels and the fits, which keep
  // their arrays on the heap.
  static constexpr size_t kWorkerStack = size_t{2} << 20;

  template <class Job>
  void run(Job& job, int32_t parts) {
    if (parts <= 0) return;
    if (threads_ == 1 || parts == 1) {
      for (int32_t p = 0; p < parts; ++p) job(p);
      return;
    }
    if (parts <= kMaxParts) {
      dispatch(&call<Job>, &job, parts);
      return;
    }
    for (int32_t base = 0; base < parts; base += std::min(kMaxParts, parts - base)) {
      auto shifted = [&job, base](int32_t p) { job(base + p); };
      dispatch(&call<decltype(shifted)>, &shifted, std::min(kMaxParts, parts - base));
    }
  }
  template <class Job>
  void run(Job& job) {
    run(job, threads_);
  }

 private:
  using Call = void (*)(void*, int32_t);
  template <class Job>
  static void call(void* job, int32_t part) {
    (*static_cast<Job*>(job))(part);
  }
  void dispatch(Call call, void* job, int32_t parts);
  // Takes and runs parts of the job of generation `gen` until none is left.
  void take_parts(uint64_t gen);
  void work();
  // Starts worker w, or returns the system's error.
  int start(int32_t w);
  // noexcept: a job that throws ends the program, as the contract says.
  static void* entry(void* pool) noexcept;
  // Tells the workers to end and joins them.
  void stop();

  int32_t threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  // The job's generation (24 bits), its number of parts and the next part
  // to take (20 bits each): a part is taken by moving the ticket on, and a
  // thread that comes late sees another generation and takes nothing.
  std::atomic<uint64_t> ticket_{0};
  std::atomic<int32_t> finished_{0};
  std::atomic<bool> stopping_{false};
  // Written by the caller before the generation moves on; read by a thread
  // only after it has taken a part of that generation.
  std::atomic<Call> call_{nullptr};
  std::atomic<void*> job_{nullptr};
  // The workers' threads, started and joined by the pool's maker.
  struct Worker {
    pthread_t thread{};
    bool started = false;
  };
  std::vector<Worker> workers_;
};

// ---------------------------------------------------------------------------
// How many processors a run's threads can have: a guess from the moment it
// is made, which sets how many threads are started, never a bit of what
// they compute.

// One processor's times from the kernel's statistics, in its clock ticks.
struct ProcessorTimes {
  int32_t cpu = 0;    // the processor's number (the line "cpuN")
  uint64_t idle = 0;  // idle and waiting for input or output
  uint64_t total = 0; // every state
};

// What free_processors reads of the kernel's statistics (the text of
// /proc/stat): the threads running or ready to run, the caller included
// ("procs_running", -1 when the line is missing or bad), and the times of
// every processor named by a "cpuN" line.
struct ProcessorStat {
  long running = -1;
  std::vector<ProcessorTimes> cpus;
};
ProcessorStat parse_processor_stat(std::string_view text);

// Where free_processors looks: the processors the process may run on (its
// affinity mask), the processors of the machine, the statistics (nullopt:
// unreadable) and a pause between two readings of them.
struct ProcessorSource {
  std::vector<int32_t> allowed;
  int32_t machine = 1;
  std::function<std::optional<std::string>()> read_stat;
  std::function<void()> pause;
};
// The process's own: sched_getaffinity, the machine's count, /proc/stat
// and a pause of kIdleWindowMs milliseconds.
ProcessorSource system_processors();
constexpr int32_t kIdleWindowMs = 20;

// The allowed processors not taken by other work, at least 1 and at most
// allowed.size() (1 for none). The machine's rule first: its processors
// less the threads running or ready besides the caller. When that leaves
// fewer than the allowed ones free and the process may not run on all the
// machine's (a `taskset`, a container), the machine's count may be of
// threads on processors it cannot use: then the statistics are read twice,
// one pause apart, and an allowed processor counts as free when it was idle
// at least half of that time (the caller's own included: it sleeps in the
// pause). Statistics that cannot be read leave all the allowed ones.
int32_t free_processors(const ProcessorSource& source);

}  // namespace talvoren
