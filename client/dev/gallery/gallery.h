#pragma once

// The development gallery: one page showing every widget working (toasts,
// dialogs, a sheet, a menu, a validated form, a 10,000-row virtual table,
// charts and keyboard shortcuts). Developers open it by address; nothing in
// the product links to it.

#include "ui/router.h"
#include "ui/shortcuts.h"
#include "ui/vnode.h"

namespace qm {

inline constexpr const char* kGalleryPath = "/dev/gallery";

// How long the gallery's stand-in backend takes to answer a form.
inline constexpr double kGalleryAnswerMs = 400;

// Rows in the gallery's table.
inline constexpr std::size_t kGalleryTableRows = 10000;
// Rows of the gallery's long list, read a page at a time.
inline constexpr std::size_t kGalleryPagedRows = 50000;

// The gallery screen. Its shortcuts go into `shortcuts` (the registry the
// renderer offers keys to) while it is shown; null shows them inactive.
// With a router, leaving the backend-checked form with unsaved changes asks
// first.
ui::VNode galleryScreen(ui::ShortcutRegistry* shortcuts);
ui::VNode galleryScreen(ui::ShortcutRegistry* shortcuts, ui::Router* router);

// Adds the gallery at kGalleryPath to `router`.
void addGalleryRoute(ui::Router& router, ui::ShortcutRegistry* shortcuts);

}  // namespace qm
