#pragma once

// Toasts: short messages in a corner of the screen that go away by
// themselves. One toast is shown at a time; a new one replaces it.
//
//   Toaster toaster(loop);                 // one per program, a long-lived service
//   ... toastRegion(toaster) ...           // rendered once, near the root
//   toaster.success("Sale saved");
//   toaster.error("The printer did not answer", {.title = "Printing failed"});

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/event_loop.h"
#include "runtime/listeners.h"
#include "ui/vnode.h"

namespace qm::ui {

enum class ToastKind { kSuccess, kError, kInfo, kWarning };

// How long a toast of `kind` stays when its options name no duration.
double defaultToastDurationMs(ToastKind kind);

struct ToastOptions {
  std::string title;
  // Milliseconds on screen; nothing: the kind's default; 0 or less: until
  // dismissed.
  std::optional<double> durationMs;
  // A button on the toast ("Undo"): its label, the text read aloud for it, and what it does.
  // The action runs at most once and dismisses the toast.
  std::string actionLabel;
  std::string actionAriaLabel;
  std::function<void()> onAction;
};

struct Toast {
  std::uint64_t id = 0;
  ToastKind kind = ToastKind::kInfo;
  std::string title;
  std::string message;
  double durationMs = 0;
  std::string actionLabel;  // empty: no action button
  std::string actionAriaLabel;
  bool operator==(const Toast&) const = default;
};

class Toaster {
 public:
  // Timers run on `loop`, which must outlive the toaster.
  explicit Toaster(EventLoop& loop);
  Toaster(const Toaster&) = delete;
  Toaster& operator=(const Toaster&) = delete;
  ~Toaster();

  // Shows a toast in place of the current one and returns its id.
  std::uint64_t show(ToastKind kind, std::string message, ToastOptions options = {});
  std::uint64_t success(std::string message, ToastOptions options = {}) {
    return show(ToastKind::kSuccess, std::move(message), std::move(options));
  }
  std::uint64_t error(std::string message, ToastOptions options = {}) {
    return show(ToastKind::kError, std::move(message), std::move(options));
  }
  std::uint64_t info(std::string message, ToastOptions options = {}) {
    return show(ToastKind::kInfo, std::move(message), std::move(options));
  }

  // Runs the action of toast `id` if it is still on screen and its action has not run, after
  // dismissing it.
  void runAction(std::uint64_t id);

  // Removes the toast on screen; dismiss(id) only when that toast is still
  // the one shown.
  void dismiss();
  void dismiss(std::uint64_t id);

  // The toast on screen, if any.
  const std::optional<Toast>& current() const { return current_; }

  // Calls `listener` after every change of current(), for as long as the returned
  // subscription lives.
  Subscription listen(std::function<void()> listener);

 private:
  void notify();
  void clearTimer();

  EventLoop& loop_;
  std::optional<Toast> current_;
  std::function<void()> action_;  // the current toast's action until it runs
  TimerId timer_ = 0;
  std::uint64_t nextId_ = 1;
  ListenerList<> listeners_;
};

// The polite live region that shows `toaster`'s toast; keep it rendered for
// the program's whole life so that screen readers announce new toasts.
VNode toastRegion(Toaster& toaster);

}  // namespace qm::ui
