// The event loop over the browser's timers and animation frames.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>
#include <emscripten/html5.h>

#include "runtime/page/page_services.h"

namespace qm::page {
namespace {

// How often frames come while the page is hidden (browsers send none then).
constexpr double kHiddenFrameIntervalMs = 16;

// clang-format off
EM_JS(int, qm_js_page_hidden, (), {
  try {
    // Any of these cases counts as hidden: no document, no requestAnimationFrame (as under node),
    // or an exception thrown while checking.
    return (typeof document === 'undefined' || typeof requestAnimationFrame !== 'function' ||
            document.visibilityState === 'hidden') ? 1 : 0;
  } catch (e) {
    return 1;
  }
});
// clang-format on

// Called once: when the page becomes hidden while a frame is awaited, the
// awaited frame would never come, so ask C++ to switch to the timer.
// clang-format off
EM_JS(void, qm_js_watch_visibility, (), {
  if (typeof document === 'undefined') return;
  document.addEventListener('visibilitychange', function() {
    // Only the change to hidden needs handling. An animation frame request that is already pending
    // stays in place alongside the timer.
    if (document.visibilityState === 'hidden') _qm_page_became_hidden();
  });
  // clang-format on
});

}  // namespace

// Every timer, frame and completion callback runs through here. A throwing handler therefore
// cannot unwind into the browser's dispatch and stop the callbacks that follow it.
void runGuarded(const std::function<void()>& callback) {
  try {
    callback();
  } catch (const std::exception& error) {
    emscripten_log(EM_LOG_ERROR, "Uncaught error in a callback: %s", error.what());
  } catch (...) {
    emscripten_log(EM_LOG_ERROR, "Uncaught error in a callback");
  }
}

namespace {
// The loop the animation-frame and visibility callbacks reach.
BrowserEventLoop::Impl* theLoop = nullptr;
}  // namespace

class BrowserEventLoop::Impl {
 public:
  // Cancels every pending timer and frees its record. Records of timers that already fired were
  // freed by onTimer.
  ~Impl() {
    for (auto& [id, entry] : timers_) {
      emscripten_clear_timeout(entry.handle);
      delete entry.timer;
    }
  }

  // A heap record passed to emscripten as the timeout's user data, so onTimer can find the owning
  // loop and the entry. onTimer frees it when the timer fires; otherwise clearTimeout or the
  // destructor frees it.
  struct Timer {
    BrowserEventLoop::Impl* owner;
    TimerId id;
  };

  TimerId setTimeout(double delayMs, std::function<void()> callback) {
    TimerId id = nextId_++;
    auto* timer = new Timer{this, id};
    // Negative delays are clamped to zero.
    int handle = emscripten_set_timeout(&Impl::onTimer, delayMs > 0 ? delayMs : 0, timer);
    timers_.emplace(id, Entry{handle, std::move(callback), timer});
    return id;
  }

  void clearTimeout(TimerId id) {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    emscripten_clear_timeout(found->second.handle);
    delete found->second.timer;
    timers_.erase(found);
  }

  void requestFrame(std::function<void()> callback) {
    frames_.push_back(std::move(callback));
    // Callbacks queued while a frame is already awaited join that same round.
    if (frameAwaited_) return;
    frameAwaited_ = true;
    // The round number tags this request, so a frame or timer left over from an earlier round is
    // ignored by runFrames.
    ++frameRound_;
    if (qm_js_page_hidden()) {
      awaitFrameByTimer();
    } else {
      emscripten_request_animation_frame(
          &Impl::onAnimationFrame,
          reinterpret_cast<void*>(static_cast<std::uintptr_t>(frameRound_)));
    }
  }

  void pageBecameHidden() {
    // Starts the fallback timer only if no timer is already waiting. Whichever arrives first, the
    // timer or the animation frame, runs the round.
    if (frameAwaited_ && frameTimer_ == 0) awaitFrameByTimer();
  }

 private:
  struct Entry {
    int handle;
    std::function<void()> callback;
    Timer* timer;
  };

  static void onTimer(void* data) {
    // Owning the record here frees it on every return path.
    std::unique_ptr<Timer> timer(static_cast<Timer*>(data));
    auto& timers = timer->owner->timers_;
    auto found = timers.find(timer->id);
    if (found == timers.end()) return;
    // The callback is moved out and its entry erased before it runs. The callback may then set or
    // clear timers; clearing its own id just finds nothing.
    auto callback = std::move(found->second.callback);
    timers.erase(found);
    runGuarded(callback);
  }

  static EM_BOOL onAnimationFrame(double, void* data) {
    // The round travels through the void* user data. For example, round 3 goes out as pointer
    // value 3 and is read back as 3.
    auto round = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(data));
    if (theLoop) theLoop->runFrames(round);
    // EM_FALSE asks for no further frames, so each request yields one callback.
    return EM_FALSE;
  }

  void awaitFrameByTimer() {
    const unsigned round = frameRound_;
    // Captures the round at request time. If the animation frame already ran that round, runFrames
    // ignores this timer.
    frameTimer_ = setTimeout(kHiddenFrameIntervalMs, [this, round] {
      frameTimer_ = 0;
      runFrames(round);
    });
  }

  // Runs the frames of `round` unless that round already ran (the timer and
  // the animation frame may both come).
  void runFrames(unsigned round) {
    if (!frameAwaited_ || round != frameRound_) return;
    frameAwaited_ = false;
    // Cancels the fallback timer when the animation frame wins. When the timer itself is running,
    // its lambda has already reset frameTimer_ to 0.
    if (frameTimer_ != 0) clearTimeout(std::exchange(frameTimer_, 0));
    // The queue is swapped out first, so callbacks that request a frame start a new round instead
    // of joining this one.
    auto frames = std::exchange(frames_, {});
    for (auto& frame : frames) runGuarded(frame);
  }

  TimerId nextId_ = 1;
  std::unordered_map<TimerId, Entry> timers_;
  std::vector<std::function<void()>> frames_;
  bool frameAwaited_ = false;
  unsigned frameRound_ = 0;
  // A value of 0 means no fallback timer, since real timer ids start at 1.
  TimerId frameTimer_ = 0;
};

BrowserEventLoop::BrowserEventLoop() : impl_(std::make_unique<Impl>()) {
  theLoop = impl_.get();
  qm_js_watch_visibility();
}

// Frame and visibility callbacks that still arrive after destruction find null and do nothing.
BrowserEventLoop::~BrowserEventLoop() { theLoop = nullptr; }

TimerId BrowserEventLoop::setTimeout(double delayMs, std::function<void()> callback) {
  return impl_->setTimeout(delayMs, std::move(callback));
}
void BrowserEventLoop::clearTimeout(TimerId id) { impl_->clearTimeout(id); }
void BrowserEventLoop::requestFrame(std::function<void()> callback) {
  impl_->requestFrame(std::move(callback));
}
double BrowserEventLoop::now() const { return emscripten_get_now(); }

}  // namespace qm::page

extern "C" EMSCRIPTEN_KEEPALIVE void qm_page_became_hidden() {
  if (qm::page::theLoop) qm::page::theLoop->pageBecameHidden();
}
