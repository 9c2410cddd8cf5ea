/*
 * Shows desktop notifications through libnotify and keeps each shown one in shown_, keyed by the
 * content's id, with its action and closed callbacks. show replaces any notification with the same
 * id, attaches a "default" action and the content's actions, and connects the "closed" signal.
 * Each action carries a heap ActionTarget, freed by libnotify, that routes a click back through
 * performed by id. A close from the desktop finds the entry by handle, removes and releases it,
 * then runs its closed callback; close from the program removes the entry without running that
 * callback.
 */
#include "platform/linux/notifications.h"

#include <libnotify/notify.h>

namespace qm {
namespace {

// What a libnotify action callback needs to find its notification again.
struct ActionTarget {
  // The id rather than the handle, so a click is looked up in shown_; a click on a notification no
  // longer held does nothing.
  LibnotifyNotifier* notifier;
  std::int64_t id;
};

// kLow and kCritical map to their libnotify levels; kNormal, and any other value, gives
// NOTIFY_URGENCY_NORMAL.
NotifyUrgency libnotifyUrgency(NotificationContent::Urgency urgency) {
  switch (urgency) {
    case NotificationContent::Urgency::kLow:
      return NOTIFY_URGENCY_LOW;
    case NotificationContent::Urgency::kCritical:
      return NOTIFY_URGENCY_CRITICAL;
    case NotificationContent::Urgency::kNormal:
      break;
  }
  return NOTIFY_URGENCY_NORMAL;
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string appName, std::function<GdkPixbuf*()> icon)
    : appName_(std::move(appName)), icon_(std::move(icon)) {
  // The result is kept: when notify_init fails, available() answers false and the destructor skips
  // notify_uninit.
  initialized_ = notify_init(appName_.c_str());
}

LibnotifyNotifier::~LibnotifyNotifier() {
  // Every still-held handle is released, disconnecting its closed handler first; no closed
  // callback runs.
  for (auto& [id, shown] : shown_) release(shown.handle);
  if (initialized_) notify_uninit();
}

bool LibnotifyNotifier::available() {
  if (!initialized_) return false;
  char* name = nullptr;
  char* vendor = nullptr;
  char* version = nullptr;
  char* specVersion = nullptr;
  // Available means the server answered the info query; the four returned strings are not used and
  // are freed.
  const bool answered = notify_get_server_info(&name, &vendor, &version, &specVersion);
  g_free(name);
  g_free(vendor);
  g_free(version);
  g_free(specVersion);
  return answered;
}

void LibnotifyNotifier::show(const NotificationContent& notification,
                             std::function<void(const std::string& actionId)> performed,
                             std::function<void()> closed) {
  // A notification with the same id is closed and dropped first, without its closed callback.
  close(notification.id);
  NotifyNotification* handle = notify_notification_new(
      notification.title.c_str(), notification.body.empty() ? nullptr : notification.body.c_str(),
      nullptr);
  notify_notification_set_app_name(handle, appName_.c_str());
  // icon_ is asked on each show; a null picture leaves the notification without an image.
  if (GdkPixbuf* picture = icon_()) notify_notification_set_image_from_pixbuf(handle, picture);
  notify_notification_set_urgency(handle, libnotifyUrgency(notification.urgency));
  addAction(handle, notification.id, "default", "Open");
  for (const auto& [actionId, text] : notification.actions) {
    addAction(handle, notification.id, actionId, text);
  }
  // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
  g_signal_connect(handle, "closed", G_CALLBACK(+[](NotifyNotification* closed, gpointer self) {
                     static_cast<LibnotifyNotifier*>(self)->closedByDesktop(closed);
                   }),
                   this);
  GError* error = nullptr;
  // On failure the message is copied before the GError is freed, and the handle is released
  // without being stored, so neither callback ever runs.
  if (!notify_notification_show(handle, &error)) {
    const std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    release(handle);
    throw CommandError("The notification could not be shown: " + message);
  }
  shown_[notification.id] = Shown{handle, std::move(performed), std::move(closed)};
}

void LibnotifyNotifier::close(std::int64_t id) {
  const auto it = shown_.find(id);
  if (it == shown_.end()) return;
  NotifyNotification* handle = it->second.handle;
  // Disconnecting the handlers before notify_notification_close keeps this close from reaching
  // closedByDesktop and the closed callback.
  shown_.erase(it);
  g_signal_handlers_disconnect_by_data(handle, this);
  notify_notification_close(handle, nullptr);
  g_object_unref(handle);
}

void LibnotifyNotifier::addAction(NotifyNotification* handle, std::int64_t id,
                                  const std::string& actionId, const std::string& text) {
  notify_notification_add_action(
      handle, actionId.c_str(), text.c_str(),
      [](NotifyNotification*, char* action, gpointer data) {
        const auto* target = static_cast<ActionTarget*>(data);
        target->notifier->performed(target->id, action);
      },
      new ActionTarget{this, id}, [](gpointer data) { delete static_cast<ActionTarget*>(data); });
}

void LibnotifyNotifier::performed(std::int64_t id, const std::string& actionId) {
  const auto it = shown_.find(id);
  if (it != shown_.end()) it->second.performed(actionId);
}

void LibnotifyNotifier::closedByDesktop(NotifyNotification* handle) {
  // A linear search, because shown_ is keyed by id, not by handle.
  for (auto it = shown_.begin(); it != shown_.end(); ++it) {
    if (it->second.handle != handle) continue;
    // The callback is moved out and the entry erased before it runs, so the callback may call show
    // or close on this notifier.
    const std::function<void()> closed = std::move(it->second.closed);
    shown_.erase(it);
    release(handle);
    closed();
    return;
  }
}

void LibnotifyNotifier::release(NotifyNotification* handle) {
  g_signal_handlers_disconnect_by_data(handle, this);
  g_object_unref(handle);
}

}  // namespace qm
