// Ending a long computation early at the caller's request: between the
// resamples, the folds and the starts that a pool runs side by side.
//
// A front end that can be interrupted (the Python and R bindings, through
// the library's interrupt callback) makes a StopCheck on the thread that
// runs the computation and puts it in force there with a StopScope. A loop
// over independent items (resamples, folds, starts) takes current_stop()
// on its calling thread before it starts its pool, asks stop() before each
// item it begins, and calls raise_if_stopped() on the calling thread once
// the pool has returned. stop() calls the front end's question only on
// the thread that made the StopCheck, at most every 20 ms, since a
// binding's question must be asked on that thread (Python's signal check,
// R's interrupt check); every other thread sees the answer once it is
// given. The items begun run to their end, so a stop comes within the
// time of one item, or sooner where an item asks too (the stress fit asks
// at every iteration). A loop puts its check in force on the threads of
// its pool too (a StopScope in each part), so that what an item calls
// finds it.
//
// The check in force is per thread (a thread-local pointer set by the
// scope), so two runs in two threads of one process each have their own;
// a loop that finds none never stops.
#pragma once

#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace talvoren {

// The item a loop is about to begin, for a front end that shows progress:
// `what` ("resample", "fold", "start"; null inside an item), its number
// from 1 and how many there are.
struct StopStep {
  const char* what = nullptr;
  int32_t number = 0;
  int32_t of = 0;
};

class StopCheck {
 public:
  // `ask` answers whether to stop; `raise` throws the stop (it must not
  // return). Both are called only on the thread that makes this object.
  StopCheck(std::function<bool(const StopStep&)> ask, std::function<void()> raise)
      : ask_(std::move(ask)), raise_(std::move(raise)), owner_(std::this_thread::get_id()) {}

  // Whether to stop; on the owning thread it may ask the front end.
  bool stop(const StopStep& step = {}) const {
    if (stopped_.load(std::memory_order_relaxed)) return true;
    if (!ask_ || std::this_thread::get_id() != owner_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(20)) return false;
    last_ = now;
    if (ask_(step)) stopped_.store(true, std::memory_order_relaxed);
    return stopped_.load(std::memory_order_relaxed);
  }

  // Inside an item (a fit's iteration): ends it. On the owning thread the
  // stop itself is thrown; on another, std::runtime_error, which the loop
  // that gave out the item drops before it calls raise_if_stopped().
  [[noreturn]] void throw_stop() const {
    if (std::this_thread::get_id() == owner_ && raise_) raise_();
    throw std::runtime_error("stopped at the caller's request");
  }

  // On the owning thread, after the pool has returned: throws the stop
  // when one was asked for.
  void raise_if_stopped() const {
    if (stopped_.load(std::memory_order_relaxed) && raise_) raise_();
  }

 private:
  std::function<bool(const StopStep&)> ask_;
  std::function<void()> raise_;
  std::thread::id owner_;
  mutable std::atomic<bool> stopped_{false};
  mutable std::chrono::steady_clock::time_point last_{};
};

namespace detail {
inline const StopCheck*& stop_in_force() {
  thread_local const StopCheck* check = nullptr;
  return check;
}
}  // namespace detail

// The StopCheck in force on this thread, or nullptr.
inline const StopCheck* current_stop() { return detail::stop_in_force(); }

// Puts `check` in force on this thread for the scope's life.
class StopScope {
 public:
  explicit StopScope(const StopCheck* check) : earlier_(detail::stop_in_force()) {
    detail::stop_in_force() = check;
  }
  ~StopScope() { detail::stop_in_force() = earlier_; }
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  const StopCheck* earlier_;
};

}  // namespace talvoren
