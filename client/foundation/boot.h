#pragma once

// The end of boot: the boot panel that covers the page while the client starts, and the desktop
// host's window, which the host creates hidden and the client shows once it has booted.
//
//   BootSequence boot(eventLoop(), bootPanel, startMs);   // as early as the start code runs
//   ... render the first screen ...
//   boot.firstRenderDone();

#include "runtime/event_loop.h"

namespace qm {

// The shortest time the boot panel stays up, counted from the start code, so that a fast start
// does not flash the brand.
inline constexpr double kBootMinimumMs = 900;
// How long the panel fades out; the entry document animates its opacity over the same time.
inline constexpr double kBootFadeMs = 220;
// Inside the desktop host the window is shown after this long even if boot never ends.
inline constexpr double kBootFallbackMs = 5000;

// The boot panel element "#qm-boot" of the entry document.
class BootPanel {
 public:
  virtual ~BootPanel() = default;
  // Adds the class "qm-boot--done" (the panel fades out). False when there is no panel (a
  // reload of the same window removes it before the client runs).
  virtual bool markDone() = 0;
  // Removes the panel element; nothing when it is already gone.
  virtual void remove() = 0;
};

// Ends the boot once. Constructed at start (its time is the start); inside the desktop host it
// also arms the fallback that shows and focuses the window after kBootFallbackMs unless boot
// has ended by then. Neither step waits on an animation frame while the window is hidden.
// `loop` and `panel` must outlive the sequence.
class BootSequence {
 public:
  BootSequence(EventLoop& loop, BootPanel& panel, double startMs);
  BootSequence(const BootSequence&) = delete;
  BootSequence& operator=(const BootSequence&) = delete;
  ~BootSequence();

  // Call after the first render: two frames later, and no earlier than kBootMinimumMs after
  // start, the boot ends: the host window (when there is a host) is shown and focused, the
  // panel is marked done and removed kBootFadeMs later. Host failures are swallowed: the
  // host's own watchdog still shows the window.
  void firstRenderDone();

  // True once the boot has ended.
  bool done() const { return done_; }

 private:
  void afterFrames(int framesLeft);
  void finishWhenDue();

  EventLoop& loop_;
  BootPanel& panel_;
  double startMs_;
  bool done_ = false;
  bool firstRenderSeen_ = false;
  TimerId fallbackTimer_ = 0;
  TimerId stepTimer_ = 0;
  TimerId removalTimer_ = 0;
};

// Asks the desktop host, when there is one, to show its window and give it the focus; every
// failure is swallowed.
void showAndFocusHostWindow();

}  // namespace qm
