#pragma once

// The two tables of currencies a store can keep its books in, keyed by ISO 4217 code.

#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One currency: upper-case ISO 4217 code, English name and the sign amounts are written with.
struct CurrencyInfo {
  std::string_view code;
  std::string_view name;
  std::string_view symbol;
};

// The table amounts are written with: 155 currencies, with unambiguous, left-to-right signs
// (KD, E£, Bds$, ...). Holds KPW but not SVC.
const std::vector<CurrencyInfo>& displayCurrencies();

// The list a person picks a currency from, sorted by English name; also names and marks a
// newly added store currency. 155 currencies with their local signs; holds SVC but not KPW.
const std::vector<CurrencyInfo>& pickListCurrencies();

// The currency under an exact upper-case `code`, or nullptr when the table lacks it.
const CurrencyInfo* findDisplayCurrency(std::string_view code);
const CurrencyInfo* findPickListCurrency(std::string_view code);

// An ISO code (currency or country) as the tables key it: surrounding spaces dropped, letters
// upper-cased (" kes" is "KES").
std::string upperCaseCode(std::string_view code);

// The sign an amount in `code` is written with: the display table's symbol, or the code itself
// when the table lacks it ("XYZ").
std::string displaySymbol(std::string_view code);

}  // namespace qm
