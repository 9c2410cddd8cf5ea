/*
 * Ends the boot. After the first render, BootSequence waits two frames and then whatever remains
 * of kBootMinimumMs. It then shows and focuses the host window, marks the panel done and removes
 * it after the fade. Each timer zeroes its id when it fires, so the destructor clears only pending
 * timers.
 */
#include "foundation/boot.h"

#include "foundation/platform.h"
#include "runtime/host_bridge.h"

namespace qm {
namespace {

Task<void> invokeWindowCommand(const char* command) {
  try {
    co_await invokeHost(command);
  } catch (const std::exception&) {
    // The window may already be shown, or the host watchdog will show it.
  }
}

Task<void> showThenFocus() {
  // Show comes before focus; each failure is swallowed separately, so a failed show still attempts
  // the focus.
  co_await invokeWindowCommand("window.show");
  co_await invokeWindowCommand("window.setFocus");
}

}  // namespace

void showAndFocusHostWindow() {
  if (!hostBridge().present()) return;
  spawnDetached(showThenFocus());
}

BootSequence::BootSequence(EventLoop& loop, BootPanel& panel, double startMs)
    : loop_(loop), panel_(panel), startMs_(startMs) {
  if (!isDesktopHost()) return;
  fallbackTimer_ = loop_.setTimeout(kBootFallbackMs, [this] {
    fallbackTimer_ = 0;
    if (!done_) showAndFocusHostWindow();
  });
}

BootSequence::~BootSequence() {
  for (const TimerId timer : {fallbackTimer_, stepTimer_, removalTimer_})
    if (timer != 0) loop_.clearTimeout(timer);
}

void BootSequence::firstRenderDone() {
  if (firstRenderSeen_) return;
  firstRenderSeen_ = true;
  afterFrames(2);
}

void BootSequence::afterFrames(int framesLeft) {
  if (framesLeft == 0) {
    finishWhenDue();
    return;
  }
  // The page's loop turns frames into a short timer while the window is hidden.
  loop_.requestFrame([this, framesLeft] { afterFrames(framesLeft - 1); });
}

void BootSequence::finishWhenDue() {
  stepTimer_ = 0;
  if (done_) return;
  const double elapsed = loop_.now() - startMs_;
  if (elapsed < kBootMinimumMs) {
    // For example, with the start at 0 and this step at 400, the step reschedules itself for 500
    // ms later.
    stepTimer_ = loop_.setTimeout(kBootMinimumMs - elapsed, [this] { finishWhenDue(); });
    return;
  }
  done_ = true;
  showAndFocusHostWindow();
  if (panel_.markDone()) {
    removalTimer_ = loop_.setTimeout(kBootFadeMs, [this] {
      removalTimer_ = 0;
      panel_.remove();
    });
  }
}

}  // namespace qm
