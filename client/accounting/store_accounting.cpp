/*
 * Provisions a store's standard books in two passes. First it reads which account type ids the
 * store has and inserts the missing standard types in one batch. Then it reads the store's account
 * codes and inserts the missing standard accounts in one batch. It finishes by reading back the
 * full chart. Types go first because each account row names an account_type_id. A duplicate
 * refusal from either batch is swallowed, so two devices provisioning at once still end with a
 * single chart.
 */
#include "accounting/store_accounting.h"

#include <set>

#include "accounting/accounting.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/query.h"
#include "foundation/backend/rows.h"
#include "foundation/backend/store_context.h"
#include "runtime/event_loop.h"

namespace qm::accounting {
namespace {

// A unique-key refusal: another device (or an earlier attempt) added the row first.
bool isDuplicate(const std::exception& error) {
  // A backend error is judged by its code. Any other exception falls back to its message, so an
  // error of any type whose text mentions "duplicate" or "unique" also counts as a duplicate.
  const auto* backend = dynamic_cast<const BackendError*>(&error);
  if (backend && backend->code == "23505") return true;
  std::string text = error.what();
  return text.find("duplicate") != std::string::npos || text.find("unique") != std::string::npos;
}

// The codes (or type ids) present in `rows` under `column`.
std::set<std::string> presentKeys(const nlohmann::json& rows, const char* column) {
  std::set<std::string> keys;
  for (const nlohmann::json& row : rows) keys.insert(RowReader(row).text(column));
  return keys;
}

}  // namespace

Task<std::vector<Account>> createStandardChartOfAccounts(std::string storeId) {
  nlohmann::json typeRows =
      co_await from("account_types").select("id").eq("store_id", storeId).inStore(storeId).rows();
  std::set<std::string> haveTypes = presentKeys(typeRows, "id");
  nlohmann::json missingTypes = nlohmann::json::array();
  for (const AccountType& type : standardAccountTypes()) {
    // Types are matched by id only, so an existing type with another name or category is left
    // untouched.
    if (haveTypes.count(type.id)) continue;
    missingTypes.push_back({{"store_id", storeId},
                            {"id", type.id},
                            {"name", type.name},
                            {"category", type.category},
                            {"normal_balance", type.normalBalance},
                            {"description", type.description}});
  }
  if (!missingTypes.empty()) {
    try {
      co_await from("account_types").insert(missingTypes).inStore(storeId).execute();
    } catch (const std::exception& error) {
      if (!isDuplicate(error)) throw;
    }
  }

  nlohmann::json accountRows = co_await from("chart_of_accounts")
                                   .select("account_code")
                                   .eq("store_id", storeId)
                                   .inStore(storeId)
                                   .limit(DEFAULT_QUERY_CAP)
                                   .rows();
  std::set<std::string> haveCodes = presentKeys(accountRows, "account_code");
  nlohmann::json missingAccounts = nlohmann::json::array();
  for (const StandardAccount& account : standardChartOfAccounts()) {
    // An existing account with the same code keeps its own name, type and balance; only absent
    // codes are added.
    if (haveCodes.count(std::string(account.code))) continue;
    missingAccounts.push_back({{"store_id", storeId},
                               {"account_code", account.code},
                               {"account_name", account.name},
                               {"account_type_id", account.typeId},
                               {"description", account.description},
                               {"is_system_account", account.isSystem},
                               {"is_active", true},
                               {"balance", 0},
                               {"opening_balance", 0}});
  }
  if (!missingAccounts.empty()) {
    try {
      co_await from("chart_of_accounts").insert(missingAccounts).inStore(storeId).execute();
    } catch (const std::exception& error) {
      // Someone else provisioned at the same moment: their chart is the store's.
      if (!isDuplicate(error)) throw;
    }
  }
  // The chart is read afresh rather than built from the inserted rows. The answer therefore
  // includes accounts the store already had and any another device added meanwhile.
  co_return co_await getChartOfAccounts(storeId);
}

Task<bool> ensureRequiredAccounts(std::string) { co_return true; }

Task<void> setupStoreAccounting(std::string storeId) {
  co_await createStandardChartOfAccounts(std::move(storeId));
}

Task<void> setupStoreAccountingWithRetry(std::string storeId) {
  // Only two waits are needed because the third failure rethrows before sleeping. Attempt 0 fails
  // and waits 2000 ms, attempt 1 fails and waits 4000 ms, and attempt 2 fails and throws, so the
  // index never passes 1.
  constexpr double kWaitsMs[] = {2000, 4000};
  for (int attempt = 0;; ++attempt) {
    try {
      co_await setupStoreAccounting(storeId);
      co_return;
    } catch (...) {
      // Every exception type is retried, not only backend errors. On the third failure the caught
      // exception propagates as it is.
      if (attempt >= 2) throw;
    }
    co_await sleepFor(kWaitsMs[attempt]);
  }
}

}  // namespace qm::accounting
