#pragma once

// The question the router asks before a route change leaves unsaved work: a
// confirmation dialog whose "no" stays on the screen. Render it once near the
// root, beside the router's view:
//
//   fragment({routerView(router), leaveQuestion(router)})
//
// Forms hold their unsaved work with FormOptions::guardLeaving.

#include <string_view>

#include "ui/router.h"
#include "ui/vnode.h"

namespace qm::ui {

inline constexpr std::string_view kLeaveTitle = "Leave without saving?";
inline constexpr std::string_view kLeaveMessage =
    "The changes on this page have not been saved. If you leave now, they are lost.";
inline constexpr std::string_view kLeaveConfirm = "Leave without saving";
inline constexpr std::string_view kLeaveCancel = "Stay on this page";

// Installs itself as `router`'s leave question while shown.
VNode leaveQuestion(Router& router);

}  // namespace qm::ui
