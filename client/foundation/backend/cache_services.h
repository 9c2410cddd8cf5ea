#pragma once

// The platform's two cache services, each at its own address (build settings): the catalog
// cache, which keeps per-store copies of catalog resources ("products", "products_online",
// "subcategories", "specifications", ...), and the store information cache. Both are told to
// refresh after every write that changes what they hold.
//
//   nlohmann::json rows = co_await catalogCacheGet(storeId, "products");
//   co_await catalogCacheRefresh(storeId, "products");   // after a catalog write

#include <string>

#include <nlohmann/json.hpp>

#include "runtime/task.h"

namespace qm {

// Reads the catalog cache's copy of `resource` for the store: the rows under the answer's
// `data`. Waits for a session (up to 6 reads 150 ms apart, then one more); throws
// std::runtime_error "catalog-cache requires an active merchant session" without one, and
// std::runtime_error naming the status when the service refuses. A 401 renews the session once.
Task<nlohmann::json> catalogCacheGet(std::string storeId, std::string resource);

// Tells the catalog cache to renew its copy of `resource`; throws like catalogCacheGet.
Task<void> catalogCacheRefresh(std::string storeId, std::string resource);

// Tells the store information cache to renew the store's copy. Skipped without a session;
// never throws (a failure only logs "Error refreshing store-info cache:").
Task<void> refreshStoreInfoCache(std::string storeId);

}  // namespace qm
