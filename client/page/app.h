#pragma once

#include "ui/router.h"
#include "ui/shortcuts.h"
#include "ui/vnode.h"

namespace qm {

// Adds the page's routes to `router`: the start screen at "/", the printer
// screen at "/settings/printer", the sign-in screens (addAuthRoutes), the development
// gallery at "/dev/gallery"
// (its shortcuts go into `shortcuts`),
// and the not-found screen for every other address.
void addPageRoutes(ui::Router& router, ui::ShortcutRegistry& shortcuts);

// The page's root: the screen of the current route.
ui::VNode pageRoot(ui::Router& router);

}  // namespace qm
