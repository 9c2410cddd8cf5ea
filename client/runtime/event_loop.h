#pragma once

#include <cstdint>
#include <functional>

#include "runtime/task.h"

namespace qm {

using TimerId = std::uint64_t;

// The page's single event loop: timers, animation frames and posted work.
// Everything the client does runs on it, one callback at a time.
class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // Runs `callback` once after `delayMs` milliseconds (0: after the current
  // callback). Returns an id for clearTimeout; ids are never 0.
  virtual TimerId setTimeout(double delayMs, std::function<void()> callback) = 0;

  // Cancels a timer that has not fired; unknown or fired ids are ignored.
  virtual void clearTimeout(TimerId id) = 0;

  // Runs `callback` before the next paint. While the page is hidden frames do
  // not come, so implementations fall back to a short timer then.
  virtual void requestFrame(std::function<void()> callback) = 0;

  // Milliseconds on a monotonic clock (performance.now() in the page).
  virtual double now() const = 0;
};

// The loop the client runs on; set once at start-up (tests install theirs).
EventLoop& eventLoop();
void installEventLoop(EventLoop* loop);

// Completes after `delayMs` milliseconds on the current loop. Cancelling the
// awaiting chain clears the timer.
Task<void> sleepFor(double delayMs);

}  // namespace qm
