/*
 * Implements the page's notification.* bridge commands on top of a platform Notifier and the event
 * loop. One shared NotificationCenter, captured by every registered handler, holds the id counter,
 * channels, action types, listener names, waiting notifications with their timers, and
 * notifications on screen. Commands turn their arguments into a JSON notification with parse, then
 * either show it at once or hand it to schedule, whose timer later calls fire and so show.
 * Notifier and timer callbacks hold only a weak_ptr to the center, and page events go out only for
 * listener names registered beforehand.
 */
#include "core/notifications.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>

namespace qm {
namespace {

using json = nlohmann::ordered_json;

// A month is plenty for a reminder, and within what every platform's timers count.
constexpr double kMaxScheduleMs = 30.0 * 24 * 60 * 60 * 1000;
// The largest 32-bit signed integer; parse refuses ids above it.
constexpr std::int64_t kMaxNotificationId = 2147483647;

struct Channel {
  std::string id;
  std::string name;
  std::string description;
  int importance = 3;  // 0 (none) to 5 (max), as the page's channel objects count it
};

using ActionButtons = std::vector<std::pair<std::string, std::string>>;  // id, button text

// The page's notifications: what is waiting, what is on screen, and the channels, action types
// and listeners the page registered.
class NotificationCenter : public std::enable_shared_from_this<NotificationCenter> {
 public:
  // notifier and loop are held by reference and must outlive the center.
  NotificationCenter(Notifier& notifier, EventLoop& loop, std::string appName, EmitEvent emit)
      : notifier_(notifier), loop_(loop), appName_(std::move(appName)), emit_(std::move(emit)) {}

  bool available() const { return notifier_.available(); }

  json parse(const CommandArgs& args) {
    json notification;
    // Without an id the counter is used; e.g. after an explicit id 10, the next call without one
    // gets 11.
    const std::int64_t id = args.optionalInteger("id").value_or(nextId_);
    if (id < 1 || id > kMaxNotificationId) {
      throw ArgumentError("Invalid argument \"id\" for " + std::string(args.command()) +
                          ": expected 1 to " + std::to_string(kMaxNotificationId) + ".");
    }
    // The counter only moves forward, so an id the page chose is not handed out again by the
    // counter, though the page may pass it again itself.
    nextId_ = std::max(nextId_, id + 1);
    notification["id"] = id;
    // A missing title falls back to the app name, and a missing body to an empty string.
    notification["title"] = args.optionalString("title").value_or(appName_);
    notification["body"] = args.optionalString("body").value_or("");
    if (const auto channel = args.optionalString("channelId")) {
      // A channel or action type must be registered before a notification names it; otherwise the
      // call is refused.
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
    // extra is stored as given and not inspected.
    if (args.has("extra")) notification["extra"] = args.value("extra");
    return notification;
  }

  // Shows `notification` now, replacing one with the same id. Throws CommandError.
  void show(const json& notification) {
    const std::int64_t id = notification["id"].get<std::int64_t>();
    // Closing first means a repeated id replaces the notification on screen instead of showing a
    // second one.
    closeActive(id);
    NotificationContent content;
    content.id = id;
    content.title = notification["title"].get<std::string>();
    content.body = notification["body"].get<std::string>();
    content.urgency = urgency(notification);
    if (notification.contains("actionTypeId")) {
      // Buttons are looked up at show time, so a scheduled notification gets the buttons its type
      // has when the timer fires.
      content.actions = actionTypes_.at(notification["actionTypeId"].get<std::string>());
    }
    // The callbacks hold a weak_ptr, so a click or close reported late neither keeps the center
    // alive nor reaches a destroyed one.
    const std::weak_ptr<NotificationCenter> center = weak_from_this();
    notifier_.show(
        content,
        [center, id](const std::string& actionId) {
          if (const auto alive = center.lock()) alive->performed(id, actionId);
        },
        [center, id] {
          // A close reported by the system only drops the record; the notifier is not asked to
          // close it again.
          if (const auto alive = center.lock()) alive->active_.erase(id);
        });
    // Recorded only after notifier_.show returned; if it throws, the id is missing from the active
    // list.
    active_[id] = notification;
    // The event goes out only after the page registered a "notification" listener.
    if (listeners_.count("notification")) {
      emit_("notification:received", json{{"notification", notification}});
    }
  }

  // Holds `notification` until `delayMs` from now, then shows it.
  void schedule(json notification, double delayMs) {
    const std::int64_t id = notification["id"].get<std::int64_t>();
    // Scheduling an id that is already waiting replaces it and cancels the old timer.
    cancelPending(id);
    const std::weak_ptr<NotificationCenter> center = weak_from_this();
    const EventLoop::TimerId timer =
        loop_.runAfter(std::chrono::milliseconds(static_cast<std::int64_t>(delayMs)), [center, id] {
          if (const auto alive = center.lock()) alive->fire(id);
        });
    pending_[id] = Pending{std::move(notification), timer};
  }

  json pendingList() const {
    json list = json::array();
    for (const auto& [id, pending] : pending_) list.push_back(pending.notification);
    return list;
  }

  json activeList() const {
    json list = json::array();
    for (const auto& [id, notification] : active_) list.push_back(notification);
    return list;
  }

  void cancelPending(std::int64_t id) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    loop_.cancel(it->second.timer);
    pending_.erase(it);
  }

  void closeActive(std::int64_t id) {
    // Only ids this center still lists as active reach the notifier.
    if (active_.erase(id) != 0) notifier_.close(id);
  }

  // These return copies, so callers can cancel or close entries while walking them.
  std::vector<std::int64_t> pendingIds() const { return keys(pending_); }
  std::vector<std::int64_t> activeIds() const { return keys(active_); }

  std::map<std::string, Channel>& channels() { return channels_; }
  std::map<std::string, ActionButtons>& actionTypes() { return actionTypes_; }
  std::set<std::string>& listeners() { return listeners_; }

 private:
  struct Pending {
    json notification;
    EventLoop::TimerId timer = 0;
  };

  template <typename Map>
  static std::vector<std::int64_t> keys(const Map& map) {
    std::vector<std::int64_t> ids;
    for (const auto& entry : map) ids.push_back(entry.first);
    return ids;
  }

  NotificationContent::Urgency urgency(const json& notification) const {
    using Urgency = NotificationContent::Urgency;
    // Importance 0 to 2 gives low, 5 gives critical, and 3 or 4 give normal; a channel deleted
    // after the notification was made also gives normal.
    if (!notification.contains("channelId")) return Urgency::kNormal;
    const auto channel = channels_.find(notification["channelId"].get<std::string>());
    if (channel == channels_.end()) return Urgency::kNormal;
    if (channel->second.importance <= 2) return Urgency::kLow;
    return channel->second.importance >= 5 ? Urgency::kCritical : Urgency::kNormal;
  }

  void performed(std::int64_t id, const std::string& actionId) {
    const auto it = active_.find(id);
    // Clicks on notifications no longer active, or made while no "actionPerformed" listener is
    // registered, are dropped.
    if (it == active_.end() || !listeners_.count("actionPerformed")) return;
    emit_("notification:action-performed",
          json{{"actionId", actionId}, {"notification", it->second}});
  }

  void fire(std::int64_t id) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;
    // Erasing before show means the entry is gone even if show throws, so a failed scheduled
    // notification is not retried.
    const json notification = std::move(it->second.notification);
    pending_.erase(it);  // the timer has run: nothing to cancel
    try {
      show(notification);
    } catch (const std::exception& error) {
      // Nobody waits for a scheduled notification: the failure can only be reported here.
      std::fprintf(stderr, "notification %lld: %s\n", static_cast<long long>(id), error.what());
    }
  }

  Notifier& notifier_;
  EventLoop& loop_;
  std::string appName_;
  EmitEvent emit_;
  std::int64_t nextId_ = 1;
  std::map<std::string, Channel> channels_;
  std::map<std::string, ActionButtons> actionTypes_;
  std::set<std::string> listeners_;
  std::map<std::int64_t, Pending> pending_;
  std::map<std::int64_t, json> active_;
};

// The ids named by the call's "ids" array, or every id in `all` when it names none.
std::vector<std::int64_t> chosenIds(const CommandArgs& args, std::vector<std::int64_t> all) {
  // Ids the call names that the center does not hold pass through and are ignored by cancelPending
  // and closeActive.
  if (!args.has("ids")) return all;
  const json& ids = args.value("ids");
  const auto invalid = [&args] {
    return ArgumentError("Invalid argument \"ids\" for " + std::string(args.command()) +
                         ": expected an array of notification ids.");
  };
  if (!ids.is_array()) throw invalid();
  std::vector<std::int64_t> chosen;
  for (const json& id : ids) {
    // An entry such as 1.5 or "3" fails the whole call before anything is cancelled or closed.
    if (!id.is_number_integer()) throw invalid();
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

void registerNotificationCommands(BridgeDispatcher& dispatcher, Notifier& notifier, EventLoop& loop,
                                  std::string appName, EmitEvent emit) {
  // Each handler captures the shared_ptr, so the center lives as long as the dispatcher keeps
  // these handlers.
  auto center =
      std::make_shared<NotificationCenter>(notifier, loop, std::move(appName), std::move(emit));
  // There is no separate permission step: both commands report whether the notifier is available.
  dispatcher.onSync("notification.isPermissionGranted",
                    [center](const CommandArgs&) { return json(center->available()); });
  dispatcher.onSync("notification.requestPermission", [center](const CommandArgs&) {
    return json(center->available() ? "granted" : "denied");
  });

  // notify shows now unless the call carries a schedule; schedule requires one.
  auto deliver = [center](const CommandArgs& args, bool scheduleRequired) {
    if (!center->available()) throw CommandError("Notifications are not available.");
    json notification = center->parse(args);
    if (!args.has("schedule")) {
      if (scheduleRequired) {
        throw ArgumentError("Missing argument \"schedule\" for " + std::string(args.command()) +
                            ".");
      }
      center->show(notification);
      return json(notification["id"]);
    }
    const json& schedule = args.value("schedule");
    // A schedule that is not an object is treated like one without "at".
    const auto at = schedule.is_object() ? schedule.find("at") : schedule.end();
    if (at == schedule.end() || !at->is_number()) {
      throw ArgumentError("Invalid argument \"schedule\" for " + std::string(args.command()) +
                          ": expected {\"at\": milliseconds since 1970}.");
    }
    const double now = std::chrono::duration<double, std::milli>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // A time in the past gives a delay of 0, so the notification is shown when that timer runs
    // instead of being refused.
    const double delay = std::max(0.0, at->get<double>() - now);
    // The bound is 30 days, 2,592,000,000 ms; e.g. an "at" 31 days ahead is refused.
    if (delay > kMaxScheduleMs) {
      throw ArgumentError("Invalid argument \"schedule\" for " + std::string(args.command()) +
                          ": at most 30 days ahead.");
    }
    // The requested time stays on the notification, so getPending reports it.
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
    // Without "ids", every waiting notification is cancelled.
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
    // Importance defaults to 3, which urgency maps to normal.
    const std::int64_t importance = args.optionalInteger("importance").value_or(3);
    if (channel.id.empty() || importance < 0 || importance > 5) {
      throw ArgumentError(
          "Invalid notification channel: a non-empty id and an importance from 0 to 5.");
    }
    channel.importance = static_cast<int>(importance);
    // An existing channel with the same id is replaced.
    center->channels()[channel.id] = channel;
    return json(nullptr);
  });
  dispatcher.onSync("notification.deleteChannel", [center](const CommandArgs& args) {
    const std::string id = args.string("id");
    // Notifications already made with this channel keep its id; urgency then falls back to normal
    // for them.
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
          "Invalid argument \"types\" for notification.registerActionTypes: expected an array.");
    }
    std::map<std::string, ActionButtons> parsed;
    for (const json& type : types) {
      // Checks stop at the first bad entry, before anything has reached the center.
      if (!type.is_object() || !type.contains("actions") || !type["actions"].is_array()) {
        throw ArgumentError(
            "Invalid argument \"types\" for notification.registerActionTypes: "
            "each type needs an id and an array of actions.");
      }
      ActionButtons buttons;
      for (const json& action : type["actions"]) {
        if (!action.is_object()) {
          throw ArgumentError("Invalid action for notification.registerActionTypes.");
        }
        buttons.emplace_back(requiredText(action, "id", args.command()),
                             requiredText(action, "title", args.command()));
      }
      // Within one call a repeated type id keeps the last definition; types registered earlier
      // under other ids stay.
      parsed[requiredText(type, "id", args.command())] = std::move(buttons);
    }
    // All or nothing: one bad type registers none.
    for (auto& [id, buttons] : parsed) center->actionTypes()[id] = std::move(buttons);
    return json(nullptr);
  });
  dispatcher.onSync("notification.registerListener", [center](const CommandArgs& args) {
    const std::string event = args.string("event");
    if (event != "notification" && event != "actionPerformed") {
      throw ArgumentError(
          "Invalid argument \"event\" for notification.registerListener: "
          "expected \"notification\" or \"actionPerformed\".");
    }
    // Registering the same event twice has no further effect.
    center->listeners().insert(event);
    return json(nullptr);
  });
}

}  // namespace qm
