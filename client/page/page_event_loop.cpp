/*
 * Implements the event loop on browser timers and animation frames. Each timer is a heap Timer
 * kept in timers_ by id; firing or clearing removes and deletes it, and the destructor cancels and
 * deletes any left. A frame request races an animation frame against a kFrameFallbackMs timer.
 */
#include "page/page_event_loop.h"

#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>
#include <emscripten/html5.h>

#include <exception>
#include <memory>
#include <utility>

namespace qm {
namespace {

// How long a frame request waits before running anyway (no frames while hidden).
constexpr double kFrameFallbackMs = 100;

// One frame request: whichever of the animation frame and the fallback timer
// comes first cancels the other and runs the callback.
struct FrameRequest {
  EventLoop* loop;
  std::function<void()> callback;
  TimerId fallback = 0;
  long frameId = 0;
};

// Exceptions thrown by callbacks are logged and stop here, so none propagates out of a browser
// callback.
void runCallback(const std::function<void()>& callback) {
  try {
    callback();
  } catch (const std::exception& error) {
    emscripten_log(EM_LOG_ERROR, "uncaught error in a page callback: %s", error.what());
  } catch (...) {
    emscripten_log(EM_LOG_ERROR, "uncaught error in a page callback");
  }
}

EM_BOOL onAnimationFrame(double, void* data) {
  std::unique_ptr<FrameRequest> request(static_cast<FrameRequest*>(data));
  request->loop->clearTimeout(request->fallback);
  runCallback(request->callback);
  return EM_FALSE;
}

}  // namespace

PageEventLoop::~PageEventLoop() {
  for (auto& [id, timer] : timers_) {
    emscripten_clear_timeout(timer->browserId);
    delete timer;
  }
}

void PageEventLoop::fireTimer(void* data) {
  // The entry is erased before the callback runs, so a callback that calls clearTimeout with its
  // own id finds nothing and does not delete the timer being run.
  std::unique_ptr<Timer> timer(static_cast<Timer*>(data));
  timer->loop->timers_.erase(timer->id);
  runCallback(timer->callback);
}

TimerId PageEventLoop::setTimeout(double delayMs, std::function<void()> callback) {
  const TimerId id = nextId_++;
  auto* timer = new Timer{this, id, 0, std::move(callback)};
  // Negative delays become 0.
  timer->browserId = emscripten_set_timeout(&PageEventLoop::fireTimer, delayMs < 0 ? 0 : delayMs, timer);
  timers_.emplace(id, timer);
  return id;
}

void PageEventLoop::clearTimeout(TimerId id) {
  const auto found = timers_.find(id);
  if (found == timers_.end()) return;
  emscripten_clear_timeout(found->second->browserId);
  delete found->second;
  timers_.erase(found);
}

void PageEventLoop::requestFrame(std::function<void()> callback) {
  auto* request = new FrameRequest{this, std::move(callback)};
  request->frameId = emscripten_request_animation_frame(&onAnimationFrame, request);
  // The fallback lambda takes ownership of the request only when it runs; when the frame wins,
  // clearing the timeout discards the lambda and onAnimationFrame frees the request.
  request->fallback = setTimeout(kFrameFallbackMs, [request] {
    std::unique_ptr<FrameRequest> owned(request);
    emscripten_cancel_animation_frame(owned->frameId);
    runCallback(owned->callback);
  });
}

double PageEventLoop::now() const { return emscripten_get_now(); }

}  // namespace qm
