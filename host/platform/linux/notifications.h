#pragma once

#include <functional>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <map>
#include <string>

#include "core/notifications.h"

typedef struct _NotifyNotification NotifyNotification;

namespace qm {

// Notifications on libnotify: available while a notification server answers on the session bus;
// the urgency as libnotify's, the notification's own click as the action "default" ("Open").
// libnotify is process-wide: make one.
class LibnotifyNotifier : public Notifier {
 public:
  // `appName` names the program to the notification server; `icon` answers the picture shown
  // beside each notification (null for none).
  LibnotifyNotifier(std::string appName, std::function<GdkPixbuf*()> icon);
  ~LibnotifyNotifier() override;
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;

  bool available() override;
  void show(const NotificationContent& notification,
            std::function<void(const std::string& actionId)> performed,
            std::function<void()> closed) override;
  void close(std::int64_t id) override;

 private:
  struct Shown {
    NotifyNotification* handle = nullptr;
    std::function<void(const std::string&)> performed;
    std::function<void()> closed;
  };

  void addAction(NotifyNotification* handle, std::int64_t id, const std::string& actionId,
                 const std::string& text);
  void performed(std::int64_t id, const std::string& actionId);
  void closedByDesktop(NotifyNotification* handle);
  void release(NotifyNotification* handle);

  std::string appName_;
  std::function<GdkPixbuf*()> icon_;
  bool initialized_ = false;
  std::map<std::int64_t, Shown> shown_;
};

}  // namespace qm
