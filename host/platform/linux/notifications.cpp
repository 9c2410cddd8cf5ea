#include "platform/linux/notifications.h"

#include <chrono>
#include <cstdio>
#include <libnotify/notify.h>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace qm {
namespace {

using json = nlohmann::ordered_json;

// GLib timers count milliseconds in a guint; a month is plenty for a reminder.
constexpr double kMaxScheduleMs = 30.0 * 24 * 60 * 60 * 1000;
constexpr std::int64_t kMaxNotificationId = 2147483647;

struct Channel {
  std::string id;
  std::string name;
  std::string description;
  int importance = 3;  // 0 (none) to 5 (max), as the page's channel objects count it
};

struct ActionType {
  std::vector<std::pair<std::string, std::string>> actions;  // id, button text
};

class NotificationCenter;

// What a libnotify callback needs to find its notification again.
struct CallbackTarget {
  NotificationCenter* center;
  std::int64_t id;
};

class NotificationCenter {
 public:
  NotificationCenter(std::string appName, std::function<GdkPixbuf*()> icon, EmitEvent emit)
      : appName_(std::move(appName)), icon_(std::move(icon)), emit_(std::move(emit)) {
    initialized_ = notify_init(appName_.c_str());
  }

  ~NotificationCenter() {
    for (auto& [id, pending] : pending_) g_source_remove(pending.timer);
    for (auto& [id, active] : active_) {
      g_signal_handlers_disconnect_by_data(active.handle, this);
      g_object_unref(active.handle);
    }
    if (initialized_) notify_uninit();
  }

  // Permission follows the desktop: granted while a notification server answers.
  bool serverAnswers() const {
    if (!initialized_) return false;
    char* name = nullptr;
    char* vendor = nullptr;
    char* version = nullptr;
    char* specVersion = nullptr;
    const bool answered = notify_get_server_info(&name, &vendor, &version, &specVersion);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(specVersion);
    return answered;
  }

  json parse(const CommandArgs& args) {
    json notification;
    const std::int64_t id = args.optionalInteger("id").value_or(nextId_);
    if (id < 1 || id > kMaxNotificationId) {
      throw ArgumentError("Invalid argument \"id\" for " + std::string(args.command()) +
                          ": expected 1 to " + std::to_string(kMaxNotificationId) + ".");
    }
    nextId_ = std::max(nextId_, id + 1);
    notification["id"] = id;
    notification["title"] = args.optionalString("title").value_or(appName_);
    notification["body"] = args.optionalString("body").value_or("");
    if (const auto channel = args.optionalString("channelId")) {
      if (!channels_.count(*channel)) {
        throw CommandError("There is no notification channel \"" + *channel + "\".");
      }
      notification["channelId"] = *channel;
    }
    if (const auto type = args.optionalString("actionTypeId")) {
      if (!actionTypes_.count(*type)) {
        throw CommandError("There is no notification action type \"" + *type + "\".");
      }
      notification["actionTypeId"] = *type;
    }
    if (args.has("extra")) notification["extra"] = args.value("extra");
    return notification;
  }

  // Shows `notification` now, replacing one with the same id. Throws CommandError.
  void show(const json& notification) {
    const std::int64_t id = notification["id"].get<std::int64_t>();
    closeActive(id);
    const std::string title = notification["title"].get<std::string>();
    const std::string body = notification["body"].get<std::string>();
    NotifyNotification* handle =
        notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
    notify_notification_set_app_name(handle, appName_.c_str());
    if (GdkPixbuf* picture = icon_()) notify_notification_set_image_from_pixbuf(handle, picture);
    notify_notification_set_urgency(handle, urgency(notification));
    addAction(handle, id, "default", "Open");
    if (notification.contains("actionTypeId")) {
      for (const auto& [actionId, text] :
           actionTypes_.at(notification["actionTypeId"].get<std::string>()).actions) {
        addAction(handle, id, actionId, text);
      }
    }
    g_signal_connect(handle, "closed", G_CALLBACK(+[](NotifyNotification* closed, gpointer self) {
                       static_cast<NotificationCenter*>(self)->forget(closed);
                     }),
                     this);
    GError* error = nullptr;
    if (!notify_notification_show(handle, &error)) {
      const std::string message = error != nullptr ? error->message : "unknown error";
      if (error != nullptr) g_error_free(error);
      g_signal_handlers_disconnect_by_data(handle, this);
      g_object_unref(handle);
      throw CommandError("The notification could not be shown: " + message);
    }
    active_[id] = Active{notification, handle};
    if (listeners_.count("notification")) {
      emit_("notification:received", json{{"notification", notification}});
    }
  }

  // Holds `notification` until `delayMs` from now, then shows it.
  void schedule(json notification, double delayMs) {
    const std::int64_t id = notification["id"].get<std::int64_t>();
    cancelPending(id);
    auto* target = new CallbackTarget{this, id};
    const guint timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delayMs),
        [](gpointer data) -> gboolean {
          const auto* due = static_cast<CallbackTarget*>(data);
          due->center->fire(due->id);
          return G_SOURCE_REMOVE;
        },
        target, [](gpointer data) { delete static_cast<CallbackTarget*>(data); });
    pending_[id] = Pending{std::move(notification), timer};
  }

  json pendingList() const {
    json list = json::array();
    for (const auto& [id, pending] : pending_) list.push_back(pending.notification);
    return list;
  }

  json activeList() const {
    json list = json::array();
    for (const auto& [id, active] : active_) list.push_back(active.notification);
    return list;
  }

  void cancelPending(std::int64_t id) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    g_source_remove(it->second.timer);
    pending_.erase(it);
  }

  void closeActive(std::int64_t id) {
    const auto it = active_.find(id);
    if (it == active_.end()) return;
    NotifyNotification* handle = it->second.handle;
    active_.erase(it);
    g_signal_handlers_disconnect_by_data(handle, this);
    notify_notification_close(handle, nullptr);
    g_object_unref(handle);
  }

  std::vector<std::int64_t> pendingIds() const { return keys(pending_); }
  std::vector<std::int64_t> activeIds() const { return keys(active_); }

  std::map<std::string, Channel>& channels() { return channels_; }
  std::map<std::string, ActionType>& actionTypes() { return actionTypes_; }
  std::set<std::string>& listeners() { return listeners_; }

 private:
  struct Pending {
    json notification;
    guint timer = 0;
  };
  struct Active {
    json notification;
    NotifyNotification* handle = nullptr;
  };

  template <typename Map>
  static std::vector<std::int64_t> keys(const Map& map) {
    std::vector<std::int64_t> ids;
    for (const auto& entry : map) ids.push_back(entry.first);
    return ids;
  }

  NotifyUrgency urgency(const json& notification) const {
    if (!notification.contains("channelId")) return NOTIFY_URGENCY_NORMAL;
    const auto channel = channels_.find(notification["channelId"].get<std::string>());
    if (channel == channels_.end()) return NOTIFY_URGENCY_NORMAL;
    if (channel->second.importance <= 2) return NOTIFY_URGENCY_LOW;
    return channel->second.importance >= 5 ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL;
  }

  void addAction(NotifyNotification* handle, std::int64_t id, const std::string& actionId,
                 const std::string& text) {
    notify_notification_add_action(
        handle, actionId.c_str(), text.c_str(),
        [](NotifyNotification*, char* action, gpointer data) {
          const auto* target = static_cast<CallbackTarget*>(data);
          target->center->performed(target->id, action);
        },
        new CallbackTarget{this, id},
        [](gpointer data) { delete static_cast<CallbackTarget*>(data); });
  }

  void performed(std::int64_t id, const std::string& actionId) {
    const auto it = active_.find(id);
    if (it == active_.end() || !listeners_.count("actionPerformed")) return;
    emit_("notification:action-performed",
          json{{"actionId", actionId}, {"notification", it->second.notification}});
  }

  void fire(std::int64_t id) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    const json notification = std::move(it->second.notification);
    pending_.erase(it);  // the timer ends itself
    try {
      show(notification);
    } catch (const std::exception& error) {
      // Nobody waits for a scheduled notification: the failure can only be reported here.
      std::fprintf(stderr, "notification %lld: %s\n", static_cast<long long>(id), error.what());
    }
  }

  void forget(NotifyNotification* closed) {
    for (auto it = active_.begin(); it != active_.end(); ++it) {
      if (it->second.handle != closed) continue;
      g_signal_handlers_disconnect_by_data(closed, this);
      g_object_unref(closed);
      active_.erase(it);
      return;
    }
  }

  std::string appName_;
  std::function<GdkPixbuf*()> icon_;
  EmitEvent emit_;
  bool initialized_ = false;
  std::int64_t nextId_ = 1;
  std::map<std::string, Channel> channels_;
  std::map<std::string, ActionType> actionTypes_;
  std::set<std::string> listeners_;
  std::map<std::int64_t, Pending> pending_;
  std::map<std::int64_t, Active> active_;
};

// The ids named by the call's "ids" array, or every id in `all` when it names none.
std::vector<std::int64_t> chosenIds(const CommandArgs& args, std::vector<std::int64_t> all) {
  if (!args.has("ids")) return all;
  const json& ids = args.value("ids");
  if (!ids.is_array()) {
    throw ArgumentError("Invalid argument \"ids\" for " + std::string(args.command()) +
                        ": expected an array of notification ids.");
  }
  std::vector<std::int64_t> chosen;
  for (const json& id : ids) {
    if (!id.is_number_integer()) {
      throw ArgumentError("Invalid argument \"ids\" for " + std::string(args.command()) +
                          ": expected an array of notification ids.");
    }
    chosen.push_back(id.get<std::int64_t>());
  }
  return chosen;
}

std::string requiredText(const json& spec, const char* key, std::string_view command) {
  const auto it = spec.find(key);
  if (it == spec.end() || !it->is_string() || it->get<std::string>().empty()) {
    throw ArgumentError("Invalid argument for " + std::string(command) + ": \"" + key +
                        "\" must be a non-empty string.");
  }
  return it->get<std::string>();
}

}  // namespace

void registerLinuxNotificationCommands(BridgeDispatcher& dispatcher, const std::string& appName,
                                       std::function<GdkPixbuf*()> icon, EmitEvent emit) {
  auto center = std::make_shared<NotificationCenter>(appName, std::move(icon), std::move(emit));
  auto granted = [center] { return center->serverAnswers(); };
  dispatcher.onSync("notification.isPermissionGranted",
                    [granted](const CommandArgs&) { return json(granted()); });
  dispatcher.onSync("notification.requestPermission", [granted](const CommandArgs&) {
    return json(granted() ? "granted" : "denied");
  });

  // notify shows now unless the call carries a schedule; schedule requires one.
  auto deliver = [center, granted](const CommandArgs& args, bool scheduleRequired) {
    if (!granted()) throw CommandError("Notifications are not available.");
    json notification = center->parse(args);
    if (!args.has("schedule")) {
      if (scheduleRequired)
        throw ArgumentError("Missing argument \"schedule\" for " + std::string(args.command()) +
                            ".");
      center->show(notification);
      return json(notification["id"]);
    }
    const json& schedule = args.value("schedule");
    const auto at = schedule.is_object() ? schedule.find("at") : schedule.end();
    if (at == schedule.end() || !at->is_number()) {
      throw ArgumentError("Invalid argument \"schedule\" for " + std::string(args.command()) +
                          ": expected {\"at\": milliseconds since 1970}.");
    }
    const double now = std::chrono::duration<double, std::milli>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const double delay = std::max(0.0, at->get<double>() - now);
    if (delay > kMaxScheduleMs) {
      throw ArgumentError("Invalid argument \"schedule\" for " + std::string(args.command()) +
                          ": at most 30 days ahead.");
    }
    notification["schedule"] = {{"at", at->get<double>()}};
    center->schedule(notification, delay);
    return json(notification["id"]);
  };
  dispatcher.onSync("notification.notify",
                    [deliver](const CommandArgs& args) { return deliver(args, false); });
  dispatcher.onSync("notification.schedule",
                    [deliver](const CommandArgs& args) { return deliver(args, true); });
  dispatcher.onSync("notification.getPending",
                    [center](const CommandArgs&) { return center->pendingList(); });
  dispatcher.onSync("notification.getActive",
                    [center](const CommandArgs&) { return center->activeList(); });
  dispatcher.onSync("notification.cancel", [center](const CommandArgs& args) {
    for (const std::int64_t id : chosenIds(args, center->pendingIds())) center->cancelPending(id);
    return json(nullptr);
  });
  dispatcher.onSync("notification.removeActive", [center](const CommandArgs& args) {
    for (const std::int64_t id : chosenIds(args, center->activeIds())) center->closeActive(id);
    return json(nullptr);
  });

  dispatcher.onSync("notification.createChannel", [center](const CommandArgs& args) {
    Channel channel;
    channel.id = args.string("id");
    channel.name = args.string("name");
    channel.description = args.optionalString("description").value_or("");
    const std::int64_t importance = args.optionalInteger("importance").value_or(3);
    if (channel.id.empty() || importance < 0 || importance > 5) {
      throw ArgumentError(
          "Invalid notification channel: a non-empty id and an importance from 0 to 5.");
    }
    channel.importance = static_cast<int>(importance);
    center->channels()[channel.id] = channel;
    return json(nullptr);
  });
  dispatcher.onSync("notification.deleteChannel", [center](const CommandArgs& args) {
    const std::string id = args.string("id");
    if (center->channels().erase(id) == 0) {
      throw CommandError("There is no notification channel \"" + id + "\".");
    }
    return json(nullptr);
  });
  dispatcher.onSync("notification.listChannels", [center](const CommandArgs&) {
    json list = json::array();
    for (const auto& [id, channel] : center->channels()) {
      list.push_back({{"id", channel.id},
                      {"name", channel.name},
                      {"description", channel.description},
                      {"importance", channel.importance}});
    }
    return list;
  });
  dispatcher.onSync("notification.registerActionTypes", [center](const CommandArgs& args) {
    const json& types = args.value("types");
    if (!types.is_array()) {
      throw ArgumentError(
          "Invalid argument \"types\" for notification.registerActionTypes: "
          "expected an array.");
    }
    std::map<std::string, ActionType> parsed;
    for (const json& type : types) {
      if (!type.is_object() || !type.contains("actions") || !type["actions"].is_array()) {
        throw ArgumentError(
            "Invalid argument \"types\" for notification.registerActionTypes: "
            "each type needs an id and an array of actions.");
      }
      ActionType actionType;
      for (const json& action : type["actions"]) {
        if (!action.is_object()) {
          throw ArgumentError("Invalid action for notification.registerActionTypes.");
        }
        actionType.actions.emplace_back(requiredText(action, "id", args.command()),
                                        requiredText(action, "title", args.command()));
      }
      parsed[requiredText(type, "id", args.command())] = std::move(actionType);
    }
    for (auto& [id, type] : parsed) center->actionTypes()[id] = std::move(type);
    return json(nullptr);
  });
  dispatcher.onSync("notification.registerListener", [center](const CommandArgs& args) {
    const std::string event = args.string("event");
    if (event != "notification" && event != "actionPerformed") {
      throw ArgumentError(
          "Invalid argument \"event\" for notification.registerListener: "
          "expected \"notification\" or \"actionPerformed\".");
    }
    center->listeners().insert(event);
    return json(nullptr);
  });
}

}  // namespace qm
