#pragma once

// The page's screens: every area's entries gathered into the one screen table, and the router
// built from it.
//
//   shell::ScreenTable table = pageScreenTable(router, shortcuts, {.printerSettings = ...});
//   addPageRoutes(router, shell, table);   // table and shell live as long as the router

#include <functional>
#include <memory>
#include <string>

#include "shell/frame.h"
#include "shell/screen_table.h"
#include "ui/router.h"
#include "ui/shortcuts.h"
#include "ui/vnode.h"

namespace qm {

// What the page build alone can draw or knows.
struct PageScreens {
  std::function<ui::VNode()> printerSettings;  // "/settings/printer"
  std::string pushPublicKey;                   // the build's web push key ("/dev/platform")
};

// The entries of every area: the sign-in screens, the merchant screens (addMerchantScreens),
// the settings screens and the development screens (the gallery's shortcuts go into
// `shortcuts`).
shell::ScreenTable pageScreenTable(ui::Router& router, ui::ShortcutRegistry& shortcuts,
                                   PageScreens screens);

// Adds every merchant area's entries to `table` in the order that places each navigation item
// where it belongs: the dashboard first (it leads the top list and the insights group), then
// the counter, the sales records, the catalogue, the customers, the books, and the areas still
// to come. Throws as ScreenTable::add does.
void addMerchantScreens(shell::ScreenTable& table);

// A table holding the merchant screens alone (addMerchantScreens), made once: what the frame's
// navigation and the merchant guards are checked against without the rest of the page.
const shell::ScreenTable& merchantScreenTable();

// The page's background work, started by the shell when the first signed-in frame mounts
// (ShellSeams::startBackgroundWork): the accounting worker. Dropping what it answers stops it.
std::shared_ptr<void> startPageBackgroundWork();

// Adds a route for every entry of `table` (addScreenRoutes) and the not-found screen for every
// other address.
void addPageRoutes(ui::Router& router, shell::Shell& shell, const shell::ScreenTable& table);

// The page's root: the screen of the current route (each route change announced by the
// screen's title from `table`, which must outlive the root), and the question asked before
// leaving unsaved work.
ui::VNode pageRoot(ui::Router& router, const shell::ScreenTable& table);

}  // namespace qm
