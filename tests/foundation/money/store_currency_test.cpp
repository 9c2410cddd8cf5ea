// Choosing the active store's currency from its rows, its local copy, and writing prices with it.

#include "foundation/money/store_currency.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

class StoreCurrencyTest : public ::testing::Test {
 protected:
  // Tests here change the process-wide active currency, so putting the default back keeps a later
  // formatPrice from writing an earlier test's KES or EUR.
  void TearDown() override { setActiveCurrency(defaultCurrency()); }
};

// Compares field by field, the two optional separators included, so a failure names the field that
// differs.
void expectCurrency(const CurrencyDescription& actual, const CurrencyDescription& expected) {
  EXPECT_EQ(actual.code, expected.code);
  EXPECT_EQ(actual.symbol, expected.symbol);
  EXPECT_EQ(actual.name, expected.name);
  EXPECT_EQ(actual.thousands, expected.thousands);
  EXPECT_EQ(actual.decimal, expected.decimal);
}

// Rows are tried in this order: the row marked is_default, then the first row with a code, then
// the store row's code. Entries with an empty code and entries that are not objects are passed
// over, and codes are upper-cased. For a chosen row, an empty symbol comes from the display table
// and a null or missing name becomes the code. Separators come only from the number-format object;
// null or an array leaves them unset. With nothing at all, the result is USD.
TEST_F(StoreCurrencyTest, ChoosesTheDefaultRowThenTheFirstThenTheStoreRow) {
  using nlohmann::json;
  json kes = {{"currency_code", "KES"},
              {"currency_symbol", "KSh"},
              {"currency_name", "Kenyan Shilling"},
              {"is_default", false}};
  json eurDefault = {{"currency_code", "EUR"},
                     {"currency_symbol", ""},
                     {"currency_name", nullptr},
                     {"is_default", true}};
  json spaceAndComma = {{"thousands_separator", " "}, {"decimal_separator", ","}};
  struct Case {
    const char* name;
    json rows;
    json numberFormat;
    const char* storeRow;
    CurrencyDescription expected;
  };
  const Case cases[] = {
      {"the default row, symbol and name filled from the table",
       json::array({kes, eurDefault}),
       spaceAndComma,
       "KES",
       {"EUR", "€", "EUR", " ", ","}},
      {"the first row",
       json::array({kes}),
       nullptr,
       "EUR",
       {"KES", "KSh", "Kenyan Shilling", std::nullopt, std::nullopt}},
      {"rows without a code are passed over",
       json::array({json{{"currency_code", ""}}, 7,
                    json{{"is_default", nullptr}, {"currency_code", "ngn"}}}),
       nullptr,
       "",
       {"NGN", "₦", "NGN", std::nullopt, std::nullopt}},
      {"no rows: the store row's code",
       json::array(),
       spaceAndComma,
       "ugx",
       {"UGX", "UGX", "Ugandan Shilling", " ", ","}},
      {"no rows, code outside the table",
       nullptr,
       nullptr,
       "XYZ",
       {"XYZ", "XYZ", "XYZ", std::nullopt, std::nullopt}},
      {"nothing at all",
       json::array(),
       json::array(),
       "",
       {"USD", "$", "US Dollar", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectCurrency(resolveStoreCurrency(c.rows, c.numberFormat, c.storeRow), c.expected);
  }
}

// A store code is looked up in the display table without separators. With no code, the previous
// currency is kept whole, separators included, and with neither the default comes back.
TEST_F(StoreCurrencyTest, FallsBackToTheStoreRowThenThePreviousThenUsd) {
  CurrencyDescription previous{"GHS", "₵", "Ghanaian Cedi", ".", ","};
  expectCurrency(fallbackStoreCurrency("KES", previous),
                 {"KES", "KSh", "Kenyan Shilling", std::nullopt, std::nullopt});
  expectCurrency(fallbackStoreCurrency("", previous), previous);
  expectCurrency(fallbackStoreCurrency("", std::nullopt), defaultCurrency());
}

// The cases accept the stored copy when it parses as a JSON object whose string code matches the
// store row's code, ignoring case. They refuse another code, an empty store code, no copy, broken
// JSON, an array and a numeric code.
TEST_F(StoreCurrencyTest, UsesTheLocalCopyOnlyForTheStoresCurrentCode) {
  CurrencyDescription kes{"KES", "KSh", "Kenyan Shilling", ".", ","};
  std::string stored = currencyToJson(kes);
  EXPECT_EQ(currencyCacheName("store-1"), "currency_store-1");
  struct Case {
    std::optional<std::string> stored;
    const char* storeRow;
    bool usable;
  };
  const Case cases[] = {
      {stored, "KES", true},
      {stored, "kes", true},
      {stored, "UGX", false},  // the base currency changed: the copy is outdated
      {stored, "", false},
      {std::nullopt, "KES", false},
      {"{not json", "KES", false},
      {"[\"KES\"]", "KES", false},
      {R"({"code":42})", "KES", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)") + " for " + c.storeRow);
    auto cached = usableCachedCurrency(c.stored, c.storeRow);
    ASSERT_EQ(cached.has_value(), c.usable);
    if (cached) expectCurrency(*cached, kes);
  }
  // A currency without separators comes back from the JSON round trip with them still unset.
  auto withoutSeparators = usableCachedCurrency(currencyToJson(defaultCurrency()), "USD");
  ASSERT_TRUE(withoutSeparators);
  expectCurrency(*withoutSeparators, defaultCurrency());
}

TEST_F(StoreCurrencyTest, PricesAreWrittenInTheActiveCurrencyAndItsSeparators) {
  // formatPrice uses the active currency's symbol and separators, starting from the default: $
  // with comma and dot.
  EXPECT_EQ(formatPrice(1234567.89), "$1,234,567.89");
  setActiveCurrency({"KES", "KSh", "Kenyan Shilling", ".", ","});
  EXPECT_EQ(formatPrice(1234567.89), "KSh 1.234.567,89");
  EXPECT_EQ(activeCurrency().code, "KES");
  // Equal separators never reach the page.
  setActiveCurrency({"EUR", "€", "Euro", ",", ","});
  // The equal pair falls back to comma and dot, so the euro amount still groups with commas.
  EXPECT_EQ(formatPrice(-1234.5), "-€1,234.50");
  MoneyFormatOptions options;
  options.showCode = true;
  options.decimals = 0;
  // Options still apply on top of the active currency: showCode adds EUR, and zero decimals round
  // 1234.5 up to 1,235.
  EXPECT_EQ(formatPrice(1234.5, options), "€1,235 EUR");
}

// exchangeRatesOf keeps the entries of the rates object whose values are positive numbers,
// dropping the string, the zero and the negative. An answer that is null, is an array, holds rates
// as an array, or has no rates gives an empty map.
TEST_F(StoreCurrencyTest, ReadsExchangeRatesLeavingOutUnusableOnes) {
  using nlohmann::json;
  json answer = json::parse(
      R"({"result":"success","base_code":"USD","rates":{"USD":1,"KES":129.5,"EUR":0.92,
          "BAD":"x","ZERO":0,"NEG":-1}})");
  std::map<std::string, double> expected = {{"USD", 1}, {"KES", 129.5}, {"EUR", 0.92}};
  EXPECT_EQ(exchangeRatesOf(answer), expected);
  for (const json& unusable : {json(nullptr), json::array(), json{{"rates", json::array()}},
                               json{{"error", "unknown-code"}}}) {
    SCOPED_TRACE(unusable.dump());
    EXPECT_TRUE(exchangeRatesOf(unusable).empty());
  }
}

}  // namespace
}  // namespace qm
