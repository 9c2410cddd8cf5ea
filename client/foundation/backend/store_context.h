#pragma once

// The store context: which store the page is working in, sent on REST requests as the
// "x-store-context" header (see BackendClient). One value per page, on the page's event loop;
// the store provider moves it when the active store changes.
//
// An operation that works in a given store names it on its requests, so that its late steps
// stay in that store after the page switched, and never move the page back:
//
//   Task<nlohmann::json> getAll(std::string storeId) {
//     co_return co_await from("products").select("*").eq("store_id", storeId)
//         .inStore(storeId).limit(DEFAULT_QUERY_CAP).rows();
//   }

#include <optional>
#include <string>
#include <string_view>

#include "runtime/task.h"

namespace qm {

// The row limit put on list queries unless a feature asks for fewer.
inline constexpr int DEFAULT_QUERY_CAP = 10000;

// Sets the current store (nullopt: none). A store id also turns the wildcard off. The store
// provider calls this whenever the active store changes.
void setGlobalStoreContext(std::optional<std::string> storeId);

// The current store id, if any (none while the wildcard is on).
std::optional<std::string> getGlobalStoreContext();

// Asks the backend to open the all-stores context for a platform administrator
// (set_super_admin_context). On success the wildcard is on and the current store cleared; on
// failure the wildcard is off and the backend's error is thrown.
Task<void> setSuperAdminContext();

// True while a platform administrator works across all stores.
bool isSuperAdminWildcardActive();

// Turns the wildcard off (the current store stays empty until one is set).
void clearSuperAdminContext();

// The value of the "x-store-context" header of a request starting now: "*" while the wildcard
// is on; else `requestedStoreId`, the store the request names, when it names one (an empty id
// names none); else the current store id; else nothing.
std::optional<std::string> storeContextForRequest(std::optional<std::string> requestedStoreId);

// `text` made safe to place in a PostgREST "or" filter: every ",", "(", ")" and "*" removed
// and the ends trimmed.
std::string escapeOrTerm(std::string_view text);

}  // namespace qm
