#pragma once

// The active store's currency: how it is chosen from what the backend holds, its local copy,
// and the one holder every screen of the active store writes amounts through. The store
// provider reads the rows and calls these; nothing here reaches the backend.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "foundation/money/money.h"

namespace qm {

// The currency when no store is active: "USD", "$", "US Dollar", default separators.
CurrencyDescription defaultCurrency();

// The name of the local key (before the sign-in namespace is put in front) holding store
// `storeId`'s currency description: "currency_" + store id.
std::string currencyCacheName(std::string_view storeId);

// `currency` as the JSON the local copy holds: code, symbol, name, thousands, decimal (null when
// absent).
std::string currencyToJson(const CurrencyDescription& currency);

// The local copy `stored` when it reads as a description whose code equals the store row's
// `currency` (letter case ignored); nullopt for a missing, damaged or outdated copy, which the
// caller drops.
std::optional<CurrencyDescription> usableCachedCurrency(const std::optional<std::string>& stored,
                                                        std::string_view storeRowCurrency);

// The store's currency from its `store_currencies` rows (`storeCurrencies`, an array) and its
// first `localization_settings` row (`numberFormat`, an object or null): the default row, else
// the first, with its symbol (or the display table's) and name (or the code). Without rows, the
// store row's `currency` (`storeRowCurrency`, may be empty) with the display table's symbol and
// name, else "USD". Rows without a code are passed over. Separators come from the number format.
CurrencyDescription resolveStoreCurrency(const nlohmann::json& storeCurrencies,
                                         const nlohmann::json& numberFormat,
                                         std::string_view storeRowCurrency);

// The currency after a failed load: the store row's `currency` with the display table's symbol
// and name, else `previous`, else "USD".
CurrencyDescription fallbackStoreCurrency(std::string_view storeRowCurrency,
                                          const std::optional<CurrencyDescription>& previous);

// The active store's currency (defaultCurrency() until one is set).
const CurrencyDescription& activeCurrency();

// Makes `currency` the active one and sets the page's separators from it.
void setActiveCurrency(CurrencyDescription currency);

// `amount` in the active currency with the page's separators: how the counter and every screen
// of the active store write amounts.
std::string formatPrice(double amount, const MoneyFormatOptions& options = {});

// The `rates` of an exchange-rate answer: units of each currency per one unit of the base.
// Entries that are not finite numbers above 0 are left out; an answer without a `rates` object
// gives none.
std::map<std::string, double> exchangeRatesOf(const nlohmann::json& answer);

}  // namespace qm
