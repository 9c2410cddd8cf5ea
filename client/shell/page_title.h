#pragma once

// The name of the page a route shows, and the window title built from it.

#include <string>
#include <string_view>

namespace qm::shell {

// The page name of `route` (an app path, with or without a query): below the "/app" area prefix
// the path is split at "/", ids (UUIDs and numbers) are dropped, and the first remaining part
// (the second below "/b2b/") is named by the fixed table or else by its words with capital first
// letters. A route with no part is the "Dashboard".
std::string pageTitle(std::string_view route);

// The page's name + " · " + the active store's name, or `productName` when no store is open
// (`storeName` empty).
std::string windowTitle(std::string_view pageName, std::string_view storeName,
                        std::string_view productName);

}  // namespace qm::shell
