#pragma once

// The signed-in merchant application in the page's router: every merchant screen inside the
// frame, behind sign-in and its own permission guard, showing its placeholder until the screen
// is built. The frame follows the signed-in person, the active store and its permissions, and
// runs the store set-up check whenever a store becomes active.
//
//   Shell shell(router, shortcuts);
//   shell.setSeams(pageShellSeams());
//   addMerchantRoutes(router, shell);   // needs auth(), useStore() and usePermissions()

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/task.h"
#include "shell/frame.h"
#include "ui/router.h"

namespace qm::shell {

// The frame's state from the installed auth context, store provider and permissions provider.
// `wholesaleForAllStores` turns the wholesale navigation on whatever the store says.
ShellState currentShellState(bool wholesaleForAllStores = false);

// Adds a route for every merchant screen of the route-permission table (the "/app/" forms
// included), the renamed-address redirects and the wholesale rule. Each route shows the frame
// (guarded by sign-in only) around the screen's own guard and its placeholder.
void addMerchantRoutes(ui::Router& router, Shell& shell);

// The storefront address in an answer of resolve_storefront_builder (its "url", or the answer
// itself when it is text) when it is an http or https address; nothing otherwise, so that no
// other kind of address is ever opened.
std::optional<std::string> storefrontAddressOf(const nlohmann::json& answer);

// Asks the backend for `storeId`'s storefront address and hands it to `open` (which opens a new
// window). A failure or an unusable answer shows the toast "Could not open your storefront".
Task<void> openStorefront(std::string storeId, std::function<void(const std::string&)> open);

}  // namespace qm::shell
