/*
 * Runs a single-threaded loop on virtual time: timers sit in a map ordered by due time and id,
 * with an id index so clearTimeout can find their key; frames wait in a vector; work from other
 * threads enters a mutex-guarded deque. Time moves only in advanceBy. runUntilIdle repeats passes
 * of posted work, due timers and frames until a pass runs nothing, and runUntil alternates such
 * drains with real-time waits on the condition variable for new posted work.
 */
#include "runtime/native/virtual_loop.h"

#include <chrono>
#include <cmath>

namespace qm {
namespace {

// Far beyond anything a test does in one run; reaching it means work keeps
// scheduling work without end.
constexpr int kMaxIdleRounds = 10000;

double sanitizedDelay(double delayMs) {
  // NaN, infinite and negative delays become 0, so such timers fall due at the current time.
  return std::isfinite(delayMs) && delayMs > 0 ? delayMs : 0;
}

}  // namespace

TimerId VirtualLoop::setTimeout(double delayMs, std::function<void()> callback) {
  // Example: now 100 and delay 50 give due time 150; the growing id orders timers with equal due
  // times.
  TimerKey key{nowMs_ + sanitizedDelay(delayMs), nextId_++};
  timers_.emplace(key, std::move(callback));
  timerKeys_.emplace(key.id, key);
  return key.id;
}

void VirtualLoop::clearTimeout(TimerId id) {
  auto found = timerKeys_.find(id);
  // Ids already fired or cleared are ignored.
  if (found == timerKeys_.end()) return;
  timers_.erase(found->second);
  timerKeys_.erase(found);
}

void VirtualLoop::requestFrame(std::function<void()> callback) {
  frames_.push_back(std::move(callback));
}

// Example: from 0, advanceBy(100) with timers due at 30 and 120 runs the first with now() 30 and
// leaves the second; now() ends at 100. Timers set by callbacks run too when due by the target.
void VirtualLoop::advanceBy(double ms) {
  const double target = nowMs_ + sanitizedDelay(ms);
  runPosted();
  while (runNextTimer(target)) runPosted();
  nowMs_ = target;
}

std::size_t VirtualLoop::runFrames() {
  // Swapped out first, so frames requested while these run wait for the next call.
  auto frames = std::exchange(frames_, {});
  for (auto& frame : frames) frame();
  return frames.size();
}

void VirtualLoop::runUntilIdle() {
  for (int round = 0; round < kMaxIdleRounds; ++round) {
    if (!runReadyOnce()) return;
  }
  throw std::runtime_error("VirtualLoop::runUntilIdle: work keeps scheduling more work (" +
                           std::to_string(kMaxIdleRounds) + " rounds without becoming idle)");
}

void VirtualLoop::postFromAnyThread(std::function<void()> work) {
  {
    std::lock_guard lock(postedMutex_);
    posted_.push_back(std::move(work));
  }
  // Notified after the lock is released, so the woken thread can take it at once.
  postedArrived_.notify_all();
}

void VirtualLoop::runUntil(const std::function<bool()>& done, double realTimeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() +
      std::chrono::microseconds(static_cast<std::int64_t>(sanitizedDelay(realTimeoutMs) * 1000));
  for (;;) {
    runUntilIdle();
    if (done()) return;
    std::unique_lock lock(postedMutex_);
    // The predicate is checked under the lock, so work posted before the wait begins is not
    // missed; false means the deadline passed with nothing posted.
    if (!postedArrived_.wait_until(lock, deadline, [this] { return !posted_.empty(); })) {
      lock.unlock();
      // Work may have arrived between the last run and the wait giving up.
      runUntilIdle();
      if (done()) return;
      throw std::runtime_error("VirtualLoop::runUntil: the condition did not hold within " +
                               std::to_string(static_cast<long long>(realTimeoutMs)) +
                               " ms of real time");
    }
  }
}

bool VirtualLoop::runPosted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(postedMutex_);
    // Swapped out so work runs without the mutex held and IO threads can keep posting; work posted
    // meanwhile waits for the next call.
    batch.swap(posted_);
  }
  const bool any = !batch.empty();
  while (!batch.empty()) {
    auto work = std::move(batch.front());
    batch.pop_front();
    try {
      work();
    } catch (...) {
      // The error goes to the test; what was not run yet stays queued.
      std::lock_guard lock(postedMutex_);
      // Put back ahead of anything posted since, keeping the original order.
      posted_.insert(posted_.begin(), std::make_move_iterator(batch.begin()),
                     std::make_move_iterator(batch.end()));
      throw;
    }
  }
  return any;
}

bool VirtualLoop::runNextTimer(double limitMs) {
  if (timers_.empty() || timers_.begin()->first.dueMs > limitMs) return false;
  auto first = timers_.begin();
  TimerKey key = first->first;
  auto callback = std::move(first->second);
  timers_.erase(first);
  timerKeys_.erase(key.id);
  // max keeps time from ever moving backwards.
  nowMs_ = std::max(nowMs_, key.dueMs);
  callback();
  return true;
}

bool VirtualLoop::runReadyOnce() {
  bool ran = runPosted();
  // Only timers due at the current time run here; time does not move.
  while (runNextTimer(nowMs_)) {
    ran = true;
    runPosted();
  }
  return runFrames() > 0 || ran;
}

}  // namespace qm
