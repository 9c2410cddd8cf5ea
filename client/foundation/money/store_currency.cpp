/*
 * Chooses a store's currency description from its backend rows, a locally stored JSON copy or the
 * store row's code, and holds the active description that formatPrice writes amounts with.
 * resolveStoreCurrency and fallbackStoreCurrency build descriptions, filling a missing symbol or
 * name from the display table. currencyToJson and usableCachedCurrency write and read the local
 * copy, which is only accepted while its code still matches the store row's. The active
 * description lives in one function-local static; change it only through setActiveCurrency, which
 * also pushes its separators to setNumberSeparators.
 */
#include "foundation/money/store_currency.h"

#include <cmath>

#include "foundation/money/currency_tables.h"

namespace qm {
namespace {

std::string textField(const nlohmann::json& row, const char* key) {
  auto found = row.find(key);
  // A missing key or a value that is not a string, such as a number or null, reads as empty, which
  // the callers treat as absent.
  return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::optional<std::string> optionalText(const nlohmann::json& row, const char* key) {
  // `numberFormat` may be null, so the row is checked to be an object before the lookup; unlike
  // textField, a missing or non-string value gives nullopt rather than an empty text.
  if (!row.is_object()) return std::nullopt;
  auto found = row.find(key);
  if (found == row.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A code written with the display table's sign and name (the code itself where it has none).
CurrencyDescription tableCurrency(const std::string& code) {
  CurrencyDescription currency;
  currency.code = code;
  currency.symbol = displaySymbol(code);
  // A null pointer means the table lacks the code, so the code doubles as the name; "XYZ" gets the
  // name "XYZ" and whatever displaySymbol gives for it.
  const CurrencyInfo* known = findDisplayCurrency(code);
  currency.name = known ? std::string(known->name) : code;
  return currency;
}

CurrencyDescription& activeCurrencySlot() {
  // Initialised on the first call, so activeCurrency before any setActiveCurrency gives
  // defaultCurrency().
  static CurrencyDescription currency = defaultCurrency();
  return currency;
}

}  // namespace

CurrencyDescription defaultCurrency() {
  CurrencyDescription currency;
  currency.code = "USD";
  currency.symbol = "$";
  currency.name = "US Dollar";
  return currency;
}

std::string currencyCacheName(std::string_view storeId) {
  return "currency_" + std::string(storeId);
}

std::string currencyToJson(const CurrencyDescription& currency) {
  // The separator keys are written as null first so the stored JSON always has all five keys;
  // usableCachedCurrency reads a null back as nullopt.
  nlohmann::json stored = {{"code", currency.code},
                           {"symbol", currency.symbol},
                           {"name", currency.name},
                           {"thousands", nullptr},
                           {"decimal", nullptr}};
  if (currency.thousands) stored["thousands"] = *currency.thousands;
  if (currency.decimal) stored["decimal"] = *currency.decimal;
  return stored.dump();
}

std::optional<CurrencyDescription> usableCachedCurrency(const std::optional<std::string>& stored,
                                                        std::string_view storeRowCurrency) {
  if (!stored) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value instead of a throw, and the object
  // check below rejects it.
  auto parsed = nlohmann::json::parse(*stored, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;  // a damaged copy is no copy
  CurrencyDescription currency;
  // Both sides are upper-cased, so a stored "usd" matches a row's "USD"; an empty code, or a row
  // that has since changed currency, drops the copy.
  currency.code = upperCaseCode(textField(parsed, "code"));
  if (currency.code.empty() || currency.code != upperCaseCode(storeRowCurrency)) {
    return std::nullopt;
  }
  currency.symbol = textField(parsed, "symbol");
  currency.name = textField(parsed, "name");
  currency.thousands = optionalText(parsed, "thousands");
  currency.decimal = optionalText(parsed, "decimal");
  return currency;
}

CurrencyDescription resolveStoreCurrency(const nlohmann::json& storeCurrencies,
                                         const nlohmann::json& numberFormat,
                                         std::string_view storeRowCurrency) {
  const nlohmann::json* chosen = nullptr;
  if (storeCurrencies.is_array()) {
    // The first row with a code is kept as the choice; the first row whose is_default is the JSON
    // boolean true replaces it and ends the search. With rows EUR, GBP (default), JPY (default),
    // GBP is chosen.
    for (const nlohmann::json& row : storeCurrencies) {
      if (!row.is_object() || upperCaseCode(textField(row, "currency_code")).empty()) continue;
      if (!chosen) chosen = &row;
      auto isDefault = row.find("is_default");
      if (isDefault != row.end() && *isDefault == true) {
        chosen = &row;
        break;
      }
    }
  }
  CurrencyDescription currency;
  if (chosen) {
    currency.code = upperCaseCode(textField(*chosen, "currency_code"));
    currency.symbol = textField(*chosen, "currency_symbol");
    // An empty symbol falls back to the display table's, and an empty name to the code.
    if (currency.symbol.empty()) currency.symbol = displaySymbol(currency.code);
    currency.name = textField(*chosen, "currency_name");
    if (currency.name.empty()) currency.name = currency.code;
  } else {
    std::string code = upperCaseCode(storeRowCurrency);
    // With no usable row, an empty store-row code gives the USD default; any other code is
    // described from the display table.
    currency = code.empty() ? defaultCurrency() : tableCurrency(code);
  }
  // Separators always come from the number format, whichever branch chose the code; keys it lacks
  // leave them nullopt.
  currency.thousands = optionalText(numberFormat, "thousands_separator");
  currency.decimal = optionalText(numberFormat, "decimal_separator");
  return currency;
}

CurrencyDescription fallbackStoreCurrency(std::string_view storeRowCurrency,
                                          const std::optional<CurrencyDescription>& previous) {
  std::string code = upperCaseCode(storeRowCurrency);
  // The store row's code wins over `previous`, which is used only when the row has no code.
  if (!code.empty()) return tableCurrency(code);
  return previous.value_or(defaultCurrency());
}

const CurrencyDescription& activeCurrency() { return activeCurrencySlot(); }

void setActiveCurrency(CurrencyDescription currency) {
  // The separators are read before the move below, after which the contents of `currency` are
  // unspecified.
  setNumberSeparators(currency.thousands, currency.decimal);
  activeCurrencySlot() = std::move(currency);
}

std::string formatPrice(double amount, const MoneyFormatOptions& options) {
  return formatAmount(amount, activeCurrency(), options);
}

std::map<std::string, double> exchangeRatesOf(const nlohmann::json& answer) {
  std::map<std::string, double> rates;
  if (!answer.is_object()) return rates;
  auto found = answer.find("rates");
  if (found == answer.end() || !found->is_object()) return rates;
  for (const auto& [code, rate] : found->items()) {
    // Only finite numbers above 0 are kept, so NaN, infinity, 0 and negative rates are all
    // dropped, as are non-numeric entries.
    if (!rate.is_number()) continue;
    double value = rate.get<double>();
    if (std::isfinite(value) && value > 0) rates.emplace(code, value);
  }
  return rates;
}

}  // namespace qm
