#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge.h"
#include "core/event_loop.h"

namespace qm {

// One notification as the desktop shows it.
struct NotificationContent {
  enum class Urgency { kLow, kNormal, kCritical };
  std::int64_t id = 0;  // the page's id, unique among the shown ones
  std::string title;
  std::string body;  // may be empty
  Urgency urgency = Urgency::kNormal;
  // Buttons after the notification's own click ("default"): action id and button text.
  std::vector<std::pair<std::string, std::string>> actions;
};

// The desktop's notification service. Every call runs on the event loop.
class Notifier {
 public:
  virtual ~Notifier() = default;

  // Whether the desktop shows notifications now (a notification server answers).
  virtual bool available() = 0;

  // Shows `notification`. `performed(actionId)` is called when the person clicks it ("default")
  // or one of its buttons; `closed()` once, when the desktop closes it on its own (not after
  // close()). Throws CommandError with the reason when it cannot be shown; nothing is then kept.
  virtual void show(const NotificationContent& notification,
                    std::function<void(const std::string& actionId)> performed,
                    std::function<void()> closed) = 0;

  // Takes the notification with `id` off the screen; an unknown id is ignored.
  virtual void close(std::int64_t id) = 0;
};

// The notification commands over `notifier`: permission (granted while notifier.available()),
// notify and schedule ({id?, title?, body?, channelId?, actionTypeId?, extra?, schedule?: {at:
// milliseconds since 1970}}, answering the id; scheduled ones wait on `loop`, at most 30 days),
// getPending and getActive, cancel and removeActive {ids?} (none: all), channels (createChannel,
// deleteChannel, listChannels; importance 0-5, which sets the urgency) and registerActionTypes
// (buttons) and registerListener {event: "notification" | "actionPerformed"}.
//
// Events sent to the page through `emit` once it registered the matching listener:
//   "notification:received"          {notification}            when one is shown;
//   "notification:action-performed"  {actionId, notification}  when the person clicks it or one
//                                                               of its buttons.
// `appName` is the title of a notification that has none.
void registerNotificationCommands(BridgeDispatcher& dispatcher, Notifier& notifier, EventLoop& loop,
                                  std::string appName, EmitEvent emit);

}  // namespace qm
