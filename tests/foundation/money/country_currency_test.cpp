// The country-to-currency table: the rows registration relies on, and (natively) every row
// against ICU's own region data.

#include "foundation/money/country_currency.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "foundation/money/currency_tables.h"

#ifndef __EMSCRIPTEN__
#include <unicode/ucurr.h>
#endif

namespace qm {
namespace {

TEST(CountryCurrency, SuggestsTheCurrencyInUseToday) {
  struct Case {
    const char* country;
    std::optional<std::string> currency;
  };
  const Case cases[] = {
      {"KE", "KES"},      {"ke", "KES"},         {"HR", "EUR"},        {"SL", "SLE"},
      {"ZW", "ZWG"},      {"EH", "MAD"},         {"PS", "ILS"},        {"SV", "USD"},
      {"US", "USD"},      {"NG", "NGN"},         {"AQ", std::nullopt}, {"ZZ", std::nullopt},
      {"", std::nullopt}, {"KEN", std::nullopt}, {"K", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.country);
    EXPECT_EQ(currencyForCountry(c.country), c.currency);
  }
}

TEST(CountryCurrency, EveryCurrencyCanBeWrittenWithASign) {
  // Currencies newer than the two tables are written with their code.
  const std::set<std::string> newerThanTheTables = {"ZWG", "XCG"};
  std::vector<std::string> countries = countriesWithCurrency();
  EXPECT_EQ(countries.size(), 249u);
  EXPECT_TRUE(std::is_sorted(countries.begin(), countries.end()));
  for (const std::string& country : countries) {
    std::string currency = currencyForCountry(country).value_or("");
    SCOPED_TRACE(country + " " + currency);
    EXPECT_TRUE(findDisplayCurrency(currency) || newerThanTheTables.count(currency));
  }
}

#ifndef __EMSCRIPTEN__
TEST(CountryCurrency, AgreesWithIcuRegionData) {
  // Where the table knows better than the ICU data on this machine: Lesotho's own loti (ICU
  // names the rand first), and changes after that data was cut.
  const std::map<std::string, std::string> knownBetter = {
      {"LS", "LSL"}, {"ZW", "ZWG"}, {"CW", "XCG"}, {"SX", "XCG"}, {"BG", "EUR"}};
  for (const std::string& country : countriesWithCurrency()) {
    SCOPED_TRACE(country);
    UErrorCode status = U_ZERO_ERROR;
    UChar code[4] = {};
    int32_t length = ucurr_forLocale(("und_" + country).c_str(), code, 4, &status);
    ASSERT_TRUE(U_SUCCESS(status) && length == 3);
    std::string icuCurrency(code, code + 3);
    std::string expected = knownBetter.count(country) ? knownBetter.at(country) : icuCurrency;
    EXPECT_EQ(currencyForCountry(country), expected);
  }
}
#endif

}  // namespace
}  // namespace qm
