/*
 * Renders the desktop notification settings: the permission reported by desktopNotifications()
 * picks either a "Turn on" button or an "On" label with a "Test" button. Clicks spawn a coroutine
 * that sets a busy flag, which disables the button and re-renders, awaits the platform call, then
 * clears it; a refused permission raises an error toast.
 */
#include "settings/notification_settings.h"

#include "foundation/desktop_notifications.h"
#include "foundation/notify.h"
#include "ui/component.h"

namespace qm {
namespace {

using namespace ui;

constexpr const char* kProductDisplayName = "Quillmart";

class DesktopNotificationSettings final : public Component<NoProps> {
 public:
  using Component::Component;

  VNode render() override {
    // The on state is read at each render, so the re-render triggered by setBusy(false) after the
    // request shows the new permission.
    const bool on = desktopNotifications().permission() == "granted";
    if (!on) {
      return div({cls("qm-notification-settings")},
                 {button({cls("qm-button"), cls("qm-button--primary"),
                          attr("data-action", "turn-on"), when(busy_, attr("disabled", "")),
                          onClick([this](Event&) { spawn(turnOn(this)); })},
                         "Turn on for this computer")});
    }
    return div(
        {cls("qm-notification-settings")},
        {span({cls("qm-notification-settings__state")}, "On for this computer"),
         button({cls("qm-button"), attr("data-action", "test"), when(busy_, attr("disabled", "")),
                 onClick([this](Event&) { spawn(sendTest(this)); })},
                "Test")});
  }

 private:
  // Static and passed self, since task.h forbids capturing coroutine lambdas.
  static Task<void> turnOn(DesktopNotificationSettings* self) {
    self->setBusy(true);
    const bool granted = co_await desktopNotifications().requestPermission();
    self->setBusy(false);
    // Only the refused case shows anything; success shows up through the next render.
    if (!granted) {
      notifyError("Could not turn on notifications",
                  std::string("Windows is blocking notifications for this app. Open Settings → "
                              "System → Notifications and allow ") +
                      kProductDisplayName + ", then try again.");
    }
  }

  static Task<void> sendTest(DesktopNotificationSettings* self) {
    self->setBusy(true);
    co_await desktopNotifications().sendTest();
    self->setBusy(false);
  }

  // Every busy change re-renders so the disabled attribute follows it.
  void setBusy(bool busy) {
    busy_ = busy;
    invalidate();
  }

  bool busy_ = false;
};

}  // namespace

VNode desktopNotificationSettings() { return component<DesktopNotificationSettings>(NoProps{}); }

}  // namespace qm
