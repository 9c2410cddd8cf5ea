/*
 * Soft-deletes, restores and lists deleted rows through backend procedures and queries, then
 * refreshes the caches that hold the changed table. softDeleteRow and restoreRow share changeRow,
 * which refreshes caches only when the backend answers ok. That refresh invalidates the page's
 * cached queries and starts the matching cache-service refreshes in the background. It then waits
 * on a shared RefreshJoin until every refresh finishes or the timer settles it first. The
 * remaining functions build confirmation texts.
 */
#include "foundation/backend/soft_delete.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "foundation/backend/backend_client.h"
#include "foundation/backend/cache_services.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/query.h"
#include "foundation/backend/query_cache.h"
#include "foundation/backend/store_context.h"
#include "foundation/console.h"

namespace qm {
namespace {

// After this many milliseconds the waiting caller resumes, even though slow refreshes keep
// running.
constexpr double kCacheRefreshBudgetMs = 8000;

// The declared size must match the entries; one more table without raising it does not compile.
constexpr std::array<std::string_view, 19> kEnvironmentTables = {
    "customers",
    "customer_addresses",
    "gift_cards",
    "online_orders",
    "online_order_items",
    "order_status_notes",
    "order_status_note_presets",
    "pending_c2b_payments",
    "promotions",
    "pricing_rules",
    "returns",
    "return_items",
    "stock_reservations",
    "store_credits",
    "store_credit_transactions",
    "audit_log",
    "system_error_logs",
    "merchant_presence",
    "event_tickets",
};

// A change to any of these tables refreshes the store info cache as a whole.
constexpr std::array<std::string_view, 6> kStoreInfoTables = {
    "promotions", "gift_cards",    "product_collections",
    "cms_posts",  "cms_lookbooks", "pricing_rules"};

// storeId goes both into the procedure's arguments and to rpc for the store context. Only
// BackendError is rewrapped, and its own text wins unless it is empty.
Task<SoftDeleteResult> changeRow(std::string procedure, std::string table, std::string rowId,
                                 std::string storeId, const char* failureText) {
  nlohmann::json answer;
  try {
    nlohmann::json arguments = {{"p_table", table}, {"p_store_id", storeId}, {"p_id", rowId}};
    answer = co_await backendClient().rpc(procedure, std::move(arguments), storeId);
  } catch (const BackendError& error) {
    throw std::runtime_error(*error.what() != '\0' ? error.what() : failureText);
  }
  // A non-object answer reports "no_response" and skips the cache refresh.
  if (!answer.is_object()) co_return SoftDeleteResult{false, "no_response"};
  SoftDeleteResult result;
  // A missing "ok" reads as false, so no refresh runs.
  result.ok = answer.value("ok", false);
  if (auto reason = answer.find("reason"); reason != answer.end() && reason->is_string()) {
    result.reason = *reason;
  }
  // Awaited, so the caller resumes only after the refreshes finish or the time budget runs out.
  if (result.ok) co_await refreshCachesAfterSoftDelete(table, storeId);
  co_return result;
}

// The refreshes one table needs, started together.
struct RefreshJoin {
  // pending counts unfinished refreshes; settled makes sure the waiters are resolved once.
  int pending = 0;
  bool settled = false;
  std::vector<Pending<void>> waiters;
  TimerId timeout = 0;
  void finishOne() {
    if (--pending == 0) settle();
  }
  void settle() {
    // Both the last finishOne and the timer can reach here; exchange makes the second call do
    // nothing, and clearing the timer stops a late firing.
    if (std::exchange(settled, true)) return;
    if (timeout != 0) eventLoop().clearTimeout(std::exchange(timeout, 0));
    for (auto& waiter : std::exchange(waiters, {})) waiter.resolve();
  }
};

// Holding the join keeps it alive after refreshCachesAfterSoftDelete has resumed on timeout.
// Catching the failure guarantees finishOne runs; otherwise pending would never reach 0 and only
// the timer could settle.
Task<void> runRefresh(Task<void> refresh, std::shared_ptr<RefreshJoin> join, std::string table) {
  try {
    co_await std::move(refresh);
  } catch (const std::exception& error) {
    // Each refresh is best effort; the row itself changed already.
    consoleError("Soft-delete cache refresh failed for " + table +
                 " (the record itself is fine): " + error.what());
  }
  join->finishOne();
}

}  // namespace

bool hasEnvironmentColumn(std::string_view table) {
  return std::find(kEnvironmentTables.begin(), kEnvironmentTables.end(), table) !=
         kEnvironmentTables.end();
}

Task<SoftDeleteResult> softDeleteRow(std::string table, std::string rowId, std::string storeId) {
  return changeRow("soft_delete_row", std::move(table), std::move(rowId), std::move(storeId),
                   "Could not delete this record");
}

Task<SoftDeleteResult> restoreRow(std::string table, std::string rowId, std::string storeId) {
  return changeRow("restore_row", std::move(table), std::move(rowId), std::move(storeId),
                   "Could not restore this record");
}

Task<nlohmann::json> listDeletedRows(std::string table, std::string storeId) {
  return listDeletedRows(std::move(table), std::move(storeId), "*");
}

Task<nlohmann::json> listDeletedRows(std::string table, std::string storeId, std::string columns) {
  // Filters by the store_id column and also names the store as the request's context.
  Query query = from(table);
  query.select(columns).eq("store_id", storeId).inStore(storeId).isNotNull("deleted_at");
  if (hasEnvironmentColumn(table)) query.production();
  query.order("deleted_at", {.ascending = false}).limit(DEFAULT_QUERY_CAP);
  try {
    co_return co_await query.rows();
  } catch (const std::exception&) {
    throw std::runtime_error("Could not load deleted records");
  }
}

Task<void> refreshCachesAfterSoftDelete(std::string table, std::string storeId) {
  // This page's own reads of the table go stale at once; the services below refresh theirs.
  invalidateCachedQueries({table, storeId});
  std::vector<Task<void>> refreshes;
  // Example: "products" starts two refreshes, so pending becomes 2.
  if (table == "products" || table == "product_variants") {
    refreshes.push_back(catalogCacheRefresh(storeId, "products"));
    refreshes.push_back(catalogCacheRefresh(storeId, "products_online"));
  } else if (table == "subcategories") {
    refreshes.push_back(catalogCacheRefresh(storeId, "subcategories"));
  } else if (table == "specification_templates") {
    refreshes.push_back(catalogCacheRefresh(storeId, "specifications"));
  } else if (std::find(kStoreInfoTables.begin(), kStoreInfoTables.end(), table) !=
             kStoreInfoTables.end()) {
    refreshes.push_back(refreshStoreInfoCache(storeId));
  }
  // A table no service holds ends here, after the invalidation only.
  if (refreshes.empty()) co_return;

  auto join = std::make_shared<RefreshJoin>();
  join->pending = static_cast<int>(refreshes.size());
  // The timer's lambda also shares the join, keeping it valid when it fires.
  join->timeout = eventLoop().setTimeout(kCacheRefreshBudgetMs, [join] {
    join->timeout = 0;
    join->settle();
  });
  for (Task<void>& refresh : refreshes) {
    backendClient().runInBackground(runRefresh(std::move(refresh), join, table));
  }
  // If every refresh finished during runInBackground, settle already emptied the waiters; a waiter
  // added now would never be resolved.
  if (join->settled) co_return;
  // A named awaiter: g++ 12 destroys a temporary one holding a shared_ptr twice.
  auto joinRefreshes =
      awaitCallback<void>([join](Pending<void> done) { join->waiters.push_back(done); });
  co_await joinRefreshes;
}

// Example: kind "product" gives "your products"; an empty kind gives "your lists".
DeleteConfirmation softDeleteConfirmation(std::string_view itemName, std::string_view kind) {
  std::string lists = kind.empty() ? "your lists" : "your " + std::string(kind) + "s";
  return {
      "Delete " + std::string(itemName) + "?",
      "It will be removed from " + lists + " right away. You can restore it for the next 90 days.",
      "Delete"};
}

// Example: kind "gift card" gives "This gift card will be permanently deleted and cannot be
// recovered."
std::string permanentDeleteText(std::string_view kind) {
  return "This " + std::string(kind.empty() ? "record" : kind) +
         " will be permanently deleted and cannot be recovered.";
}

}  // namespace qm
