#pragma once

// The notification part of the settings screens, per platform.

#include "ui/vnode.h"

namespace qm {

// Desktop host: a "Turn on for this computer" button that runs the permission step of
// desktopNotifications(). On success it shows "On for this computer" and a "Test" button that
// raises the test notification; on failure an error toast says how to allow notifications.
ui::VNode desktopNotificationSettings();

}  // namespace qm
