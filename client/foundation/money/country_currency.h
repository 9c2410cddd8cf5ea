#pragma once

// The currency a new store is offered from the country it is registered in.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The ISO 4217 code of the currency in use today in the country with ISO 3166 alpha-2 code
// `countryCode` (letter case ignored): "EUR" for "HR", "SLE" for "SL", "ZWG" for "ZW". Nullopt
// for a code the table lacks or a territory without a currency of its own ("AQ").
std::optional<std::string> currencyForCountry(std::string_view countryCode);

// Every country code the table holds, in order.
std::vector<std::string> countriesWithCurrency();

}  // namespace qm
