#pragma once

#include "ui/vnode.h"

namespace qm {

// The development screen at "/dev/session-check": on opening, reads the key
// kSessionCheckKey through this platform's session storage adapter and, when it is absent,
// writes kSessionCheckValue under it; it shows "found: {value}", "written" or "no adapter"
// (attribute data-result="session"). The host end-to-end test opens it twice, across a restart.
inline constexpr const char* kSessionCheckKey = "qm-dev-session-check";
inline constexpr const char* kSessionCheckValue = "kept across restarts";
ui::VNode sessionCheckDevScreen();

}  // namespace qm
