#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/event_loop.h"
#include "runtime/task.h"

namespace qm {

// An event loop on virtual time for native tests. Nothing happens on its own:
// the test moves time and runs what is due. Timers fire in due-time order, ties
// in the order they were set. Work posted from other threads (IO completions)
// is run by the test's thread inside the run* calls.
class VirtualLoop : public EventLoop {
 public:
  VirtualLoop() = default;
  VirtualLoop(const VirtualLoop&) = delete;
  VirtualLoop& operator=(const VirtualLoop&) = delete;

  TimerId setTimeout(double delayMs, std::function<void()> callback) override;
  void clearTimeout(TimerId id) override;
  void requestFrame(std::function<void()> callback) override;
  // Virtual milliseconds since the loop was created.
  double now() const override { return nowMs_; }

  // Moves time forward by `ms`, running every timer that falls due on the way
  // (including timers those timers set) with now() at its due time, and posted
  // work before each. Frames are not run.
  void advanceBy(double ms);

  // Runs the frame callbacks requested so far (ones they request wait for the
  // next call). Returns how many ran.
  std::size_t runFrames();

  // Runs posted work, timers due now and frames until none is left, without
  // moving time. Throws if work keeps scheduling more work (an endless frame
  // loop, say) past a generous bound.
  void runUntilIdle();

  // Thread-safe: queues `work` to run on the loop's thread, inside run*.
  void postFromAnyThread(std::function<void()> work);

  // Runs posted work, due timers and frames until `done()` holds, waiting for
  // posted work in real time. Virtual time does not move. Throws when
  // `realTimeoutMs` of real time pass first.
  void runUntil(const std::function<bool()>& done, double realTimeoutMs);

  // Timers not yet fired or cleared.
  std::size_t pendingTimers() const { return timers_.size(); }
  std::size_t pendingFrames() const { return frames_.size(); }

 private:
  struct TimerKey {
    double dueMs;
    TimerId id;  // ids grow, so they order ties by scheduling
    bool operator<(const TimerKey& other) const {
      return dueMs != other.dueMs ? dueMs < other.dueMs : id < other.id;
    }
  };

  // Runs posted work queued so far; returns whether any ran.
  bool runPosted();
  // Runs the earliest timer due at or before `limitMs`; returns whether one ran.
  bool runNextTimer(double limitMs);
  // One pass over posted work, due timers and frames; returns whether anything ran.
  bool runReadyOnce();

  double nowMs_ = 0;
  TimerId nextId_ = 1;
  std::map<TimerKey, std::function<void()>> timers_;
  std::unordered_map<TimerId, TimerKey> timerKeys_;
  std::vector<std::function<void()>> frames_;

  std::mutex postedMutex_;
  std::condition_variable postedArrived_;
  std::deque<std::function<void()>> posted_;
};

namespace detail {
template <class T>
Task<void> storeOutcome(Task<T> task, std::optional<StoredResult<T>>* value,
                        std::exception_ptr* error) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      value->emplace();
    } else {
      value->emplace(co_await std::move(task));
    }
  } catch (...) {
    *error = std::current_exception();
  }
}
}  // namespace detail

// Starts `task` on `loop` and runs the loop (see VirtualLoop::runUntil) until
// the task finishes; returns its value or rethrows its error. On timeout the
// task is cancelled and the timeout error thrown.
template <class T>
T runTask(VirtualLoop& loop, Task<T> task, double realTimeoutMs = 5000) {
  std::optional<detail::StoredResult<T>> value;
  std::exception_ptr error;
  TaskScope scope;
  scope.spawn(detail::storeOutcome(std::move(task), &value, &error));
  loop.runUntil([&] { return value.has_value() || error != nullptr; }, realTimeoutMs);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace qm
