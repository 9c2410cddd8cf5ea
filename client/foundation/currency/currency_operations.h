#pragma once

// A store's currencies: the rows of `store_currencies` (records keyed by their column names),
// its base currency and the exchange-rate service. Every operation that takes a store id sets
// the store context first; every change asks the catalog cache and the store information
// cache to refresh.
//
//   nlohmann::json rows = co_await getStoreCurrencies(storeId);   // the default first
//   co_await setBaseCurrency(storeId, "KES", "USD");

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/money/currency_tables.h"
#include "runtime/task.h"

namespace qm {

// The currencies a person picks from (the pick list, sorted by name).
Task<std::vector<CurrencyInfo>> getGlobalCurrencies();

// The store's currency rows, the default first, at most DEFAULT_QUERY_CAP. Throws BackendError.
Task<nlohmann::json> getStoreCurrencies(std::string storeId);

// Inserts `row` (columns of store_currencies; its `store_id` is set to `storeId`) and answers
// the stored row. Throws BackendError (a second row for a code is refused by the backend).
Task<nlohmann::json> createStoreCurrency(std::string storeId, nlohmann::json row);

// Adds the currency `row` describes unless the store has it, through ensure_store_currency:
// `currency_code` and `currency_name` are required; absent `currency_symbol` is "",
// `exchange_rate` 1, `is_auto_conversion` true, `auto_conversion_rate` the exchange rate,
// `is_default` false, `is_active` true. Answers the store's row for the code. Throws
// BackendError.
Task<nlohmann::json> ensureStoreCurrency(std::string storeId, nlohmann::json row);

// Applies `changes` to the row `rowId` and answers it. Throws BackendError, or
// std::runtime_error "Store currency not found" when no row was changed.
Task<nlohmann::json> updateStoreCurrency(std::string rowId, nlohmann::json changes);

// Deletes the row `rowId`. Throws BackendError, or std::runtime_error "Store currency not
// found" when nothing was deleted.
Task<void> deleteStoreCurrency(std::string rowId);

// The store row's `currency`, or nothing (with "Error fetching store base currency:" in the
// console) when it cannot be read. Never throws.
Task<std::optional<std::string>> getStoreBaseCurrency(std::string storeId);

// Makes `newCode` the store's base currency through set_store_base_currency. When the store has
// no row for `newCode` and `oldCode` is not empty, the rate from the old base comes from the
// exchange-rate service (none when it has no usable rate). Throws BackendError with the
// backend's message.
Task<void> setBaseCurrency(std::string storeId, std::string newCode, std::string oldCode);

// Units of each currency for one unit of `baseCode`, from the exchange-rate service of the build
// settings (GET <exchangeRateUrl>/v6/latest/<code>). A failure logs "Error fetching exchange
// rates:" and answers no rates. Never throws.
Task<std::map<std::string, double>> getLatestExchangeRates(std::string baseCode);
// The same for one US dollar. An overload, not a defaulted argument: g++ 12 frees a defaulted
// class-type temporary twice when the call sits inside `co_await` (docs/STYLE.md).
Task<std::map<std::string, double>> getLatestExchangeRates();

// After a change to the store's currencies: the catalog cache renews "currencies" and
// "default_currency" (logging "Currency cache refreshed for store <id>" or "Error refreshing
// currency cache:"), then the store information cache renews the store. Never throws.
Task<void> refreshCurrencyCaches(std::string storeId);

}  // namespace qm
