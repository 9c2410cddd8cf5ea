#pragma once

#include <functional>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <string>

#include "core/bridge.h"

namespace qm {

// Hands one host event (name and payload) to the page's listeners.
using EmitEvent = std::function<void(const std::string& event, const nlohmann::ordered_json&)>;

// The notification commands on libnotify: permission (granted while a notification server
// answers on the session bus), notify and schedule, pending and active lists, cancel and remove,
// channels (their importance sets the urgency), action types (buttons) and listeners.
//
// Events sent to the page once it registered the matching listener:
//   "notification:received"          {notification}               when one is shown;
//   "notification:action-performed"  {actionId, notification}     when the person clicks it
//                                    ("default") or one of its action buttons.
//
// `appName` names the program to the notification server; `icon` answers the picture shown
// beside each notification (null for none). libnotify is process-wide: call this once.
void registerLinuxNotificationCommands(BridgeDispatcher& dispatcher, const std::string& appName,
                                       std::function<GdkPixbuf*()> icon, EmitEvent emit);

}  // namespace qm
