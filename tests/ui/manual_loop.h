#pragma once

// A hand-driven EventLoop for the view library's tests: frames and timers run
// only when the test says so.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "runtime/event_loop.h"

namespace qm::ui::testing {

class ManualLoop final : public EventLoop {
 public:
  TimerId setTimeout(double delayMs, std::function<void()> callback) override {
    timers_.push_back({nextId_, now_ + std::max(0.0, delayMs), std::move(callback)});
    return nextId_++;
  }
  void clearTimeout(TimerId id) override {
    std::erase_if(timers_, [id](const Timer& timer) { return timer.id == id; });
  }
  void requestFrame(std::function<void()> callback) override {
    frames_.push_back(std::move(callback));
    ++framesRequested_;
  }
  double now() const override { return now_; }

  // Runs the callbacks waiting for the next frame (not the ones they request).
  std::size_t runFrame() {
    std::vector<std::function<void()>> batch = std::move(frames_);
    frames_.clear();
    for (auto& callback : batch) callback();
    return batch.size();
  }

  // Runs frames until none is requested, at most `limit` of them.
  std::size_t runFrames(std::size_t limit = 100) {
    std::size_t frames = 0;
    while (!frames_.empty() && frames < limit) {
      runFrame();
      ++frames;
    }
    return frames;
  }

  // Moves time forward, running due timers in time order.
  void advanceBy(double ms) {
    const double until = now_ + ms;
    for (int guard = 0; guard < 100000; ++guard) {
      auto next =
          std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
            return a.due < b.due || (a.due == b.due && a.id < b.id);
          });
      if (next == timers_.end() || next->due > until) break;
      now_ = next->due;
      std::function<void()> callback = std::move(next->callback);
      timers_.erase(next);
      callback();
    }
    now_ = until;
  }

  std::size_t pendingFrames() const { return frames_.size(); }
  std::size_t framesRequested() const { return framesRequested_; }

 private:
  struct Timer {
    TimerId id;
    double due;
    std::function<void()> callback;
  };
  std::vector<Timer> timers_;
  std::vector<std::function<void()>> frames_;
  TimerId nextId_ = 1;
  double now_ = 0;
  std::size_t framesRequested_ = 0;
};

}  // namespace qm::ui::testing
