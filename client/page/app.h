#pragma once

#include "ui/router.h"
#include "ui/vnode.h"

namespace qm {

// Adds the page's routes to `router`: the start screen at "/", the
// development gallery at "/dev/gallery", and the not-found screen for every
// other address.
void addPageRoutes(ui::Router& router);

// The page's root: the screen of the current route.
ui::VNode pageRoot(ui::Router& router);

}  // namespace qm
