/*
 * Carries out a store's currency operations: store_currencies reads and writes through the query
 * builder, two backend procedures, and a GET to the exchange-rate service. Each change ends in
 * refreshCurrencyCaches, which refreshes the catalog cache's "currencies" and then
 * "default_currency", and after that the store information cache. setBaseCurrency consults the
 * rate service only when the new code has no row yet. getLatestExchangeRates and
 * getStoreBaseCurrency log failures to the console and answer empty instead of throwing.
 */
#include "foundation/currency/currency_operations.h"

#include <stdexcept>

#include "foundation/backend/backend_client.h"
#include "foundation/backend/cache_services.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/query.h"
#include "foundation/backend/store_context.h"
#include "foundation/console.h"
#include "foundation/money/store_currency.h"
#include "runtime/http.h"

namespace qm {
namespace {

// A rate service that does not answer in time counts as unreachable.
constexpr double kExchangeRateTimeoutMs = 15000;

// The value of `key` in `row`, or `fallback` when the row lacks it or holds null.
nlohmann::json valueOr(const nlohmann::json& row, const char* key, nlohmann::json fallback) {
  // A present null counts as absent; for example {"exchange_rate": null} yields the fallback 1 in
  // ensureStoreCurrency.
  auto found = row.find(key);
  return found == row.end() || found->is_null() ? std::move(fallback) : *found;
}

Task<void> refreshCatalogCurrencies(std::string storeId) {
  // The second refresh starts only after the first finishes; if the first throws, the second is
  // skipped.
  co_await catalogCacheRefresh(storeId, "currencies");
  co_await catalogCacheRefresh(storeId, "default_currency");
}

}  // namespace

// Answers straight from the local pick list, with no backend request.
Task<std::vector<CurrencyInfo>> getGlobalCurrencies() { co_return pickListCurrencies(); }

Task<nlohmann::json> getStoreCurrencies(std::string storeId) {
  // Built before the co_await: g++ 12 frees the options' temporaries twice inside one.
  OrderOptions defaultFirst{.ascending = false};
  Query query = from("store_currencies");
  // Ordering is_default with ascending false puts the default row first; currency_code then orders
  // rows with default options.
  query.select("*")
      .eq("store_id", storeId)
      .inStore(storeId)
      .order("is_default", defaultFirst)
      .order("currency_code", OrderOptions{})
      .limit(DEFAULT_QUERY_CAP);
  co_return co_await query.rows();
}

Task<nlohmann::json> createStoreCurrency(std::string storeId, nlohmann::json row) {
  // This overwrites any store_id already in the row, so the insert always targets storeId.
  row["store_id"] = storeId;
  nlohmann::json created =
      co_await from("store_currencies").insert(std::move(row)).returning().inStore(storeId).one();
  // A failed insert throws before any cache refresh happens.
  co_await refreshCurrencyCaches(storeId);
  co_return created;
}

Task<nlohmann::json> ensureStoreCurrency(std::string storeId, nlohmann::json row) {
  // Read once so the auto-conversion rate can default to it: a row with exchange_rate 130 and no
  // auto_conversion_rate sends 130 for both.
  nlohmann::json exchangeRate = valueOr(row, "exchange_rate", 1);
  // An absent code and name are sent as null; nothing is checked here.
  nlohmann::json arguments = {
      {"p_store_id", storeId},
      {"p_currency_code", valueOr(row, "currency_code", nullptr)},
      {"p_currency_name", valueOr(row, "currency_name", nullptr)},
      {"p_currency_symbol", valueOr(row, "currency_symbol", "")},
      {"p_exchange_rate", exchangeRate},
      {"p_is_auto_conversion", valueOr(row, "is_auto_conversion", true)},
      {"p_auto_conversion_rate", valueOr(row, "auto_conversion_rate", exchangeRate)},
      {"p_is_default", valueOr(row, "is_default", false)},
      {"p_is_active", valueOr(row, "is_active", true)}};
  nlohmann::json stored =
      co_await backendClient().rpc("ensure_store_currency", std::move(arguments), storeId);
  co_await refreshCurrencyCaches(storeId);
  co_return stored;
}

Task<nlohmann::json> updateStoreCurrency(std::string rowId, nlohmann::json changes) {
  nlohmann::json rows = co_await from("store_currencies")
                            .update(std::move(changes))
                            .eq("id", rowId)
                            .returning()
                            .rows();
  // An empty answer means no row matched rowId.
  if (rows.empty()) throw std::runtime_error("Store currency not found");
  // The store id comes from the returned row because callers pass only the row id; a row without
  // store_id yields "".
  std::string storeId = rows[0].value("store_id", "");
  co_await refreshCurrencyCaches(storeId);
  co_return rows[0];
}

Task<void> deleteStoreCurrency(std::string rowId) {
  nlohmann::json rows =
      co_await from("store_currencies").remove().eq("id", rowId).returning("store_id").rows();
  if (rows.empty()) throw std::runtime_error("Store currency not found");
  co_await refreshCurrencyCaches(rows[0].value("store_id", ""));
}

Task<std::optional<std::string>> getStoreBaseCurrency(std::string storeId) {
  try {
    nlohmann::json store =
        co_await from("stores").select("currency").eq("id", storeId).inStore(storeId).one();
    // A missing or non-string currency answers nothing without a console line; only thrown errors
    // are logged.
    auto currency = store.find("currency");
    if (currency != store.end() && currency->is_string()) {
      co_return currency->get<std::string>();
    }
    co_return std::nullopt;
  } catch (...) {
    consoleError("Error fetching store base currency: " +
                 readError(std::current_exception()).message);
  }
  co_return std::nullopt;
}

Task<void> setBaseCurrency(std::string storeId, std::string newCode, std::string oldCode) {
  // Both codes pass through upperCaseCode first, so the row lookup, the rate-map key and the
  // backend arguments all use the same form.
  newCode = upperCaseCode(newCode);
  oldCode = upperCaseCode(oldCode);
  nlohmann::json existing = co_await from("store_currencies")
                                .select("id")
                                .eq("store_id", storeId)
                                .eq("currency_code", newCode)
                                .inStore(storeId)
                                .limit(1)
                                .rows();
  // Stays null when the store already has the row, when oldCode is empty, or when the service
  // gives no rate for newCode.
  nlohmann::json rateFromCurrentBase = nullptr;
  if (existing.empty() && !oldCode.empty()) {
    // A failed fetch answers an empty map, so it leaves the rate null instead of stopping the
    // change.
    std::map<std::string, double> rates = co_await getLatestExchangeRates(oldCode);
    // exchangeRatesOf already left out rates that are not finite numbers above 0.
    if (auto rate = rates.find(newCode); rate != rates.end()) rateFromCurrentBase = rate->second;
  }
  // A code missing from the pick list sends a null name and symbol.
  const CurrencyInfo* picked = findPickListCurrency(newCode);
  nlohmann::json arguments = {
      {"p_store_id", storeId},
      {"p_currency_code", newCode},
      {"p_rate_from_current_base", rateFromCurrentBase},
      {"p_currency_name", picked ? nlohmann::json(picked->name) : nlohmann::json(nullptr)},
      {"p_currency_symbol", picked ? nlohmann::json(picked->symbol) : nlohmann::json(nullptr)}};
  co_await backendClient().rpc("set_store_base_currency", std::move(arguments), storeId);
  co_await refreshCurrencyCaches(storeId);
}

Task<std::map<std::string, double>> getLatestExchangeRates() {
  return getLatestExchangeRates("USD");
}

Task<std::map<std::string, double>> getLatestExchangeRates(std::string baseCode) {
  try {
    const std::string& service = backendClient().settings().exchangeRateUrl;
    // A missing address is thrown and caught below, so it is logged like any other failure and
    // answers no rates.
    if (service.empty()) throw std::runtime_error("no exchange-rate service in the build settings");
    HttpRequest request("GET", service + "/v6/latest/" + encodeQueryValue(upperCaseCode(baseCode)),
                        {{"Accept", "application/json"}}, {}, kExchangeRateTimeoutMs);
    HttpResponse response = co_await fetch(std::move(request));
    // A response that is not ok counts as a failure, and its status goes into the logged message.
    if (!response.ok()) throw std::runtime_error("status " + std::to_string(response.status));
    auto answer = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    if (answer.is_discarded()) throw std::runtime_error("the answer is not JSON");
    co_return exchangeRatesOf(answer);
  } catch (...) {
    consoleError("Error fetching exchange rates: " + readError(std::current_exception()).message);
  }
  // Reached only after a caught failure.
  co_return std::map<std::string, double>{};
}

Task<void> refreshCurrencyCaches(std::string storeId) {
  try {
    // A catalog cache failure is logged and swallowed, and the store information refresh below
    // still runs.
    co_await refreshCatalogCurrencies(storeId);
    consoleLog("Currency cache refreshed for store " + storeId);
  } catch (...) {
    consoleError("Error refreshing currency cache: " + readError(std::current_exception()).message);
  }
  co_await refreshStoreInfoCache(storeId);
}

}  // namespace qm
