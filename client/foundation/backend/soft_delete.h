#pragma once

// Soft deletion of archivable rows (those with `deleted_at`): removed from every list at once,
// restorable for 90 days. After a change the cache services holding the table's data are told to
// refresh.
//
//   DeleteConfirmation ask = softDeleteConfirmation(product["name"], "product");
//   if (co_await confirm(dialogs, ask...)) {
//     SoftDeleteResult done = co_await softDeleteRow("products", productId, storeId);
//     if (done.ok) notifyUndo("Product deleted", [=] { ... restoreRow(...) ... });
//   }

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/task.h"

namespace qm {

struct SoftDeleteResult {
  bool ok = false;
  std::string reason;  // "not_found", "unsupported_table", "no_response", ...
};

// Marks the row deleted (soft_delete_row) after setting the store context. Throws
// std::runtime_error with the backend's message, or "Could not delete this record".
Task<SoftDeleteResult> softDeleteRow(std::string table, std::string rowId, std::string storeId);

// Brings the row back (restore_row); throws like softDeleteRow with "Could not restore this
// record".
Task<SoftDeleteResult> restoreRow(std::string table, std::string rowId, std::string storeId);

// The store's deleted rows of `table`, newest deletion first, at most DEFAULT_QUERY_CAP;
// production rows only for tables with an environment. Throws std::runtime_error "Could not
// load deleted records".
Task<nlohmann::json> listDeletedRows(std::string table, std::string storeId, std::string columns);
// The same with every column ("*"). An overload, not a defaulted argument (docs/STYLE.md).
Task<nlohmann::json> listDeletedRows(std::string table, std::string storeId);

// Makes the page's cached reads of `table` in the store stale (keys {table, storeId, ...},
// query_cache.h) and tells the cache services that hold `table`'s data to refresh, all at once,
// within 8 s (then abandoned). Never throws: a failure only logs "Soft-delete cache refresh failed
// for " + table
// + " (the record itself is fine):".
Task<void> refreshCachesAfterSoftDelete(std::string table, std::string storeId);

// True for the tables whose rows carry an `environment` (read and written as "production").
bool hasEnvironmentColumn(std::string_view table);

// The question asked before a soft delete.
struct DeleteConfirmation {
  std::string title;         // "Delete " + name + "?"
  std::string text;          // what happens, and that it can be restored
  std::string confirmLabel;  // "Delete", in the danger tone
};

// For `itemName` of `kind` ("product"; empty: any record).
DeleteConfirmation softDeleteConfirmation(std::string_view itemName, std::string_view kind = {});

// The text of a permanent deletion: "This " + kind + " will be permanently deleted and cannot be
// recovered." ("record" when no kind is named).
std::string permanentDeleteText(std::string_view kind = {});

}  // namespace qm
