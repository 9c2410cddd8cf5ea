#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

#include "runtime/event_loop.h"

namespace qm {

// The browser's event loop behind EventLoop: timers are setTimeout, frames
// are requestAnimationFrame raced by a short timer, because a hidden page
// (the desktop window before it is shown) gets no frames at all.
class PageEventLoop final : public EventLoop {
 public:
  PageEventLoop() = default;
  PageEventLoop(const PageEventLoop&) = delete;
  PageEventLoop& operator=(const PageEventLoop&) = delete;
  ~PageEventLoop() override;

  TimerId setTimeout(double delayMs, std::function<void()> callback) override;
  void clearTimeout(TimerId id) override;
  void requestFrame(std::function<void()> callback) override;
  double now() const override;

 private:
  struct Timer {
    PageEventLoop* loop;
    TimerId id;
    int browserId;
    std::function<void()> callback;
  };
  static void fireTimer(void* timer);

  TimerId nextId_ = 1;
  std::unordered_map<TimerId, Timer*> timers_;
};

}  // namespace qm
