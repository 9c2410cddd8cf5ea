#pragma once

// The page's router built from the screen table: public screens as they are, every merchant
// screen inside the frame, behind sign-in and its own permission guard, showing its placeholder
// until the screen is built. The frame follows the signed-in person, the active store and its
// permissions, and runs the store set-up check whenever a store becomes active.
//
//   Shell shell(router, shortcuts);
//   shell.setSeams(pageShellSeams());
//   addScreenRoutes(router, shell, table);   // needs auth(), useStore() and usePermissions()

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/task.h"
#include "shell/frame.h"
#include "shell/screen_table.h"
#include "ui/router.h"

namespace qm::shell {

// The frame's state from the installed auth context, store provider and permissions provider.
// `wholesaleForAllStores` turns the wholesale navigation on whatever the store says.
ShellState currentShellState(bool wholesaleForAllStores = false);

// Adds a route for every entry of `table` (which must outlive the router), most specific
// pattern first, with the renamed-address redirects and the wholesale rule, and hands the table
// to `shell` for its navigation and titles. A signed-in entry in the frame shows the frame
// (guarded by sign-in only) around the screen's own guard; an entry without a render shows the
// placeholder with its title.
void addScreenRoutes(ui::Router& router, Shell& shell, const ScreenTable& table);

// The storefront address in an answer of resolve_storefront_builder (its "url", or the answer
// itself when it is text) when it is an http or https address; nothing otherwise, so that no
// other kind of address is ever opened.
std::optional<std::string> storefrontAddressOf(const nlohmann::json& answer);

// Asks the backend for `storeId`'s storefront address and hands it to `open` (which opens a new
// window). A failure or an unusable answer shows the toast "Could not open your storefront".
Task<void> openStorefront(std::string storeId, std::function<void(const std::string&)> open);

}  // namespace qm::shell
