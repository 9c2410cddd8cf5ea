/*
 * Makes sure a store's set-up has finished, at most once per store on this device. A local-storage
 * flag skips the check; otherwise the store's setup_complete column is read and, when not true,
 * repair_store_provisioning is called before the flag is set. Any failure is swallowed and leaves
 * the flag unset.
 */
#include "foundation/stores/store_setup.h"

#include <nlohmann/json.hpp>

#include "foundation/backend/query.h"
#include "foundation/backend/store_context.h"
#include "runtime/storage.h"

namespace qm {

std::string storeSetupCompleteKey(std::string_view storeId) {
  // For store "s1" the key is "store_s1_setup_complete"; the id goes in as it is.
  return "store_" + std::string(storeId) + "_setup_complete";
}

Task<void> ensureStoreSetUp(std::string storeId) {
  if (storeId.empty()) co_return;
  const std::string key = storeSetupCompleteKey(storeId);
  if (localStorage().getItem(key) == "true") co_return;
  try {
    Query read =
        from("stores").select("setup_complete").eq("id", storeId).inStore(storeId).maybeSingle();
    nlohmann::json row = co_await read.json();
    // A missing row, a null or a non-boolean value all count as not complete.
    const bool complete = row.is_object() && row.contains("setup_complete") &&
                          row["setup_complete"].is_boolean() && row["setup_complete"].get<bool>();
    if (!complete) {
      nlohmann::json arguments = {{"p_store_id", storeId}};
      Query repair = rpcQuery("repair_store_provisioning", std::move(arguments));
      repair.inStore(storeId);
      co_await repair.json();
    }
    localStorage().setItem(key, "true");
  } catch (...) {
    // The check is a courtesy: the store works as it is, and the next activation tries again.
  }
}

}  // namespace qm
