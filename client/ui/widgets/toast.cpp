/*
 * Toaster keeps the one toast on screen, its action and its timer; show replaces all three and
 * each change calls notify. ToastRegion listens while mounted and renders from current(). Timers
 * and buttons refer to a toast by id, so a late timer or a click on a replaced toast leaves a
 * newer one alone.
 */
#include "ui/widgets/toast.h"

#include <algorithm>

#include "ui/a11y.h"
#include "ui/component.h"

namespace qm::ui {

double defaultToastDurationMs(ToastKind kind) {
  // Errors stay longer: they usually ask the reader to do something.
  return kind == ToastKind::kError ? 8000 : 4000;
}

Toaster::Toaster(EventLoop& loop) : loop_(loop) {}

Toaster::~Toaster() { clearTimer(); }

std::uint64_t Toaster::show(ToastKind kind, std::string message, ToastOptions options) {
  // The old toast's timer is cancelled; were it to fire anyway, dismiss(id) would not match the
  // new id.
  clearTimer();
  const std::uint64_t id = nextId_++;
  // An error with no duration stays 8000 ms; a success stays 4000 ms.
  const double duration = options.durationMs.value_or(defaultToastDurationMs(kind));
  current_ = Toast{id,
                   kind,
                   std::move(options.title),
                   std::move(message),
                   duration,
                   std::move(options.actionLabel),
                   std::move(options.actionAriaLabel)};
  action_ = std::move(options.onAction);
  // A duration of 0 or less sets no timer: the toast stays until dismissed.
  if (duration > 0) {
    timer_ = loop_.setTimeout(duration, [this, id] {
      // Zeroed first because the timer has already fired, so the clearTimer inside dismiss has
      // nothing to clear.
      timer_ = 0;
      dismiss(id);
    });
  }
  notify();
  return id;
}

void Toaster::runAction(std::uint64_t id) {
  if (!current_ || current_->id != id || !action_) return;
  // Taken out of action_ so it can run only once; it runs after dismiss, so a toast it shows is
  // not removed.
  std::function<void()> action = std::exchange(action_, nullptr);
  dismiss();
  action();
}

void Toaster::dismiss() {
  // With no toast there is no change, so listeners are not told.
  if (!current_) return;
  clearTimer();
  current_.reset();
  action_ = nullptr;
  notify();
}

void Toaster::dismiss(std::uint64_t id) {
  if (current_ && current_->id == id) dismiss();
}

Subscription Toaster::listen(std::function<void()> listener) {
  return listeners_.listen(std::move(listener));
}

void Toaster::notify() { listeners_.notify(); }

void Toaster::clearTimer() {
  // 0 means no timer; exchange leaves timer_ at 0 before the loop clears it.
  if (timer_) loop_.clearTimeout(std::exchange(timer_, 0));
}

namespace {

const char* kindClass(ToastKind kind) {
  switch (kind) {
    case ToastKind::kSuccess:
      return "qm-toast--success";
    case ToastKind::kError:
      return "qm-toast--danger";
    case ToastKind::kWarning:
      return "qm-toast--warning";
    case ToastKind::kInfo:
      // kInfo, and any value not listed, falls through to the info class below.
      break;
  }
  return "qm-toast--info";
}

const char* kindName(ToastKind kind) {
  switch (kind) {
    case ToastKind::kSuccess:
      return "success";
    case ToastKind::kError:
      return "error";
    case ToastKind::kWarning:
      return "warning";
    case ToastKind::kInfo:
      break;
  }
  return "info";
}

struct RegionProps {
  Toaster* toaster = nullptr;
  // Equality compares only the toaster pointer.
  bool operator==(const RegionProps&) const = default;
};

class ToastRegion final : public Component<RegionProps> {
 public:
  using Component::Component;

  VNode render() override {
    Children shown;
    // The toaster must be non-null; toastRegion always passes one from a reference.
    if (const auto& toast = props().toaster->current()) {
      Toaster* toaster = props().toaster;
      const std::uint64_t id = toast->id;
      Children parts;
      if (!toast->title.empty()) parts.push_back(div({cls("qm-toast__title")}, toast->title));
      parts.push_back(div({cls("qm-toast__message")}, toast->message));
      if (!toast->actionLabel.empty()) {
        parts.push_back(button({cls("qm-toast__action"), attr("type", "button"),
                                ariaLabel(toast->actionAriaLabel.empty() ? toast->actionLabel
                                                                         : toast->actionAriaLabel),
                                onClick([toaster, id](Event&) { toaster->runAction(id); })},
                               toast->actionLabel));
      }
      parts.push_back(button({cls("qm-toast__close"), cls("qm-icon-button"), attr("type", "button"),
                              ariaLabel("Dismiss notification"),
                              onClick([toaster, id](Event&) { toaster->dismiss(id); })},
                             "\u00d7"));
      // Keyed by id: a replacing toast is a new element (its entry animation
      // runs again and assistive technology reads it afresh).
      shown.push_back(div({key(id), cls("qm-toast"), cls(kindClass(toast->kind)),
                           attr("data-kind", kindName(toast->kind))},
                          std::move(parts)));
    }
    // The region is rendered even with no toast, so it already exists when the first toast
    // arrives.
    return liveRegion(Politeness::kPolite, std::move(shown),
                      {cls("qm-toast-region"), ariaLabel("Notifications")});
  }

 protected:
  void onMount() override {
    subscription_ = props().toaster->listen([this] { invalidate(); });
  }
  void onPropsChanged(const RegionProps& previous) override {
    // Subscribes to the new toaster, the new subscription taking the old one's place in
    // subscription_.
    if (previous.toaster != props().toaster) onMount();
  }
  // Ends listening so no invalidate reaches an unmounted component.
  void onUnmount() override { subscription_.reset(); }

 private:
  Subscription subscription_;
};

}  // namespace

// The toaster's address is the region's only prop.
VNode toastRegion(Toaster& toaster) { return component<ToastRegion>(RegionProps{&toaster}); }

}  // namespace qm::ui
