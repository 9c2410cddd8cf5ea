#pragma once

// The development screen of the platform services at "/dev/platform" (the product never links
// to it): what the page detected, the local preferences, saving a file and the notification
// settings of this platform. The browser journeys drive the services through it.

#include <string>

#include "ui/vnode.h"

namespace qm {

struct PlatformScreenOptions {
  // The web push application server key of this build (browser push).
  std::string pushPublicKey;
  bool operator==(const PlatformScreenOptions&) const = default;
};

ui::VNode platformDevScreen(PlatformScreenOptions options);

}  // namespace qm
