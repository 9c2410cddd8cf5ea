#pragma once

// The development screens over the platform services as screen-table entries, open to
// everyone and never linked from the product: "/dev/platform" and "/dev/session-check".

#include <string>
#include <vector>

#include "shell/screen_table.h"

namespace qm {

// The two entries; "/dev/platform" offers web push with `pushPublicKey` (the build's key).
std::vector<shell::ScreenEntry> devPlatformScreenEntries(std::string pushPublicKey);

}  // namespace qm
