// The active store's currency and the currency operations against the real stand-in backend:
// each test works in a store of its own, owned by the demo owner, removed when it ends.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/auth/local_keys.h"
#include "foundation/backend/client_fixture.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/stack.h"
#include "foundation/currency/currency_operations.h"
#include "foundation/currency/currency_provider.h"
#include "foundation/money/store_currency.h"
#include "foundation/platform.h"
#include "settings/number_format_card.h"
#include "settings/store_currencies_screen.h"
#include "ui/memory_dom.h"
#include "ui/renderer.h"

namespace qm {
namespace {

using testing::ClientFixture;
using testing::TestStack;

// Written into owner_id of each store made here, so the signed-in demo owner can reach those
// stores.
constexpr const char* kDemoOwnerId = "a0000000-0000-4000-8000-000000000001";

// A store row with only an id and a base currency, which is all the provider reads in these tests.
Store storeRow(const std::string& id, const std::string& currency) {
  return Store::fromRow({{"id", id}, {"currency", currency}});
}

class CurrencyStackTest : public ::testing::Test {
 protected:
  // The provider is installed after sign-in, so useCurrency and the page-wide formatPrice resolve
  // to it throughout the test.
  CurrencyStackTest() : stack(TestStack::fromEnvironment()), fixture(stack.settings()) {
    fixture.run(fixture.client->signInWithPassword(stack.ownerEmail(), stack.ownerPassword()));
    installCurrencyProvider(&provider);
  }
  // The stores made here go with the test: other tests on the shared stack count the demo
  // owner's stores.
  ~CurrencyStackTest() override {
    // The provider is uninstalled before the stores are deleted, and every store made by newStore
    // is deleted here, even when the test failed part way.
    installCurrencyProvider(nullptr);
    for (const std::string& id : madeStores) {
      stack.superuserSql("delete from public.stores where id = '" + id + "'");
    }
  }

  // A new store of the demo owner with base currency `currency` and no store currency rows.
  std::string newStore(const std::string& currency) {
    // A store code from the first six characters of a fresh UUID, uppercased, e.g. "3f9a2c"
    // becomes "3F9A2C", so runs do not collide.
    std::string code = randomUuid().substr(0, 6);
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The insert sits in a CTE whose select prints just the new id, which superuserSql hands back
    // as bare text.
    std::string id = stack.superuserSql(
        "with added as (insert into public.stores (store_name, store_code, owner_id, currency) "
        "values ('Currency test', '" +
        code + "', '" + kDemoOwnerId + "', '" + currency + "') returning id) select id from added");
    madeStores.push_back(id);
    return id;
  }

  // Waits up to 20000 ms, then asserts, so a load that never ends fails here instead of in a later
  // comparison.
  void waitForLoad() {
    fixture.runtime.loop.runUntil([this] { return !provider.isLoading(); }, 20000);
    ASSERT_FALSE(provider.isLoading());
  }

  // The store's currency rows as "CODE rate default" lines, by code.
  std::string currencyRows(const std::string& storeId) {
    // Rows are sorted by code and joined with '|', with rates rounded to four places, e.g. "GBP
    // 0.0061 false|KES 1.0000 true". A store with no rows prints "".
    return stack.superuserSql(
        "select string_agg(currency_code || ' ' || round(exchange_rate, 4) || ' ' || is_default, "
        "'|' order by currency_code) from public.store_currencies where store_id = '" +
        storeId + "'");
  }

  TestStack stack;
  ClientFixture fixture;
  CurrencyProvider provider;
  std::vector<std::string> madeStores;
};

TEST_F(CurrencyStackTest, TheDefaultRowAndTheNumberFormatMakeTheCurrencyAndItsLocalCopy) {
  std::string storeId = newStore("KES");
  stack.superuserSql(
      "insert into public.store_currencies (store_id, currency_code, currency_name, "
      "currency_symbol, is_default) values ('" +
      storeId + "', 'GBP', 'Pound', '£', false), ('" + storeId +
      "', 'KES', 'Kenyan Shilling', 'KSh', true); "
      "insert into public.localization_settings (store_id, thousands_separator, "
      "decimal_separator) values ('" +
      storeId + "', '.', ',')");

  // With no active store the provider answers US dollars.
  EXPECT_EQ(useCurrency().currencyCode(), "USD");
  EXPECT_EQ(useCurrency().currencyName(), "US Dollar");
  provider.setActiveStore(storeRow(storeId, "KES"));
  EXPECT_TRUE(provider.isLoading());
  waitForLoad();
  EXPECT_EQ(provider.currencyCode(), "KES");
  EXPECT_EQ(provider.currencyName(), "Kenyan Shilling");
  // The symbol comes from the default KES row, not the GBP one, and the separators from the
  // localization row: 1234.5 with "." for thousands and "," for decimals gives "KSh 1.234,50".
  EXPECT_EQ(provider.formatPrice(1234.5), "KSh 1.234,50");
  // A negative amount puts its minus sign before the symbol.
  EXPECT_EQ(formatPrice(-20), "-KSh 20,00") << "the page's one formatter follows the provider";

  // The loaded currency is kept under "currency_" plus the store id, and the copy is usable only
  // while its code matches the store's "KES".
  auto cached = usableCachedCurrency(readLocalKey("currency_" + storeId), "KES");
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->symbol, "KSh");
  EXPECT_EQ(cached->thousands, ".");

  // Clearing the store goes straight back to US dollar formatting without a load.
  provider.setActiveStore(std::nullopt);
  EXPECT_EQ(provider.formatPrice(1234.5), "$1,234.50");
  EXPECT_FALSE(provider.isLoading());
}

TEST_F(CurrencyStackTest, TheLocalCopyShowsAtOnceOnlyWhileItNamesTheStoreCurrency) {
  std::string storeId = newStore("KES");
  stack.superuserSql(
      "insert into public.store_currencies (store_id, currency_code, "
      "currency_name, currency_symbol, is_default) values ('" +
      storeId + "', 'KES', 'Kenyan Shilling', 'KSh', true)");
  struct Case {
    const char* cachedCode;
    const char* symbolAtOnce;  // before the backend answers
    bool copyKept;
  };
  // A copy naming KES shows its own symbol "Ksh-copy" at once and is kept. A copy naming USD is
  // discarded from local storage and "KSh" is shown instead. Either way the loaded row's "KSh"
  // wins once the backend answers.
  const Case cases[] = {{"KES", "Ksh-copy", true}, {"USD", "KSh", false}};
  for (const Case& c : cases) {
    // Clearing first makes each case start from no active store, so setting the store again begins
    // a new load.
    provider.setActiveStore(std::nullopt);
    CurrencyDescription copy;
    copy.code = c.cachedCode;
    copy.symbol = "Ksh-copy";
    writeLocalKey("currency_" + storeId, currencyToJson(copy));

    provider.setActiveStore(storeRow(storeId, "KES"));
    EXPECT_EQ(provider.currencySymbol(), c.symbolAtOnce) << c.cachedCode;
    EXPECT_EQ(readLocalKey("currency_" + storeId).has_value(), c.copyKept) << c.cachedCode;
    waitForLoad();
    EXPECT_EQ(provider.currencySymbol(), "KSh") << c.cachedCode;
  }
}

TEST_F(CurrencyStackTest, AStoreWithoutCurrencyRowsUsesItsRowCurrency) {
  std::string storeId = newStore("EUR");
  // No store_currencies rows exist, so code, name and symbol all follow the store row's EUR.
  provider.setActiveStore(storeRow(storeId, "EUR"));
  waitForLoad();
  EXPECT_EQ(provider.currencyCode(), "EUR");
  EXPECT_EQ(provider.currencyName(), "Euro");
  EXPECT_EQ(provider.formatPrice(3), "€3.00");
}

TEST_F(CurrencyStackTest, AFailedLoadFallsBackToTheStoreRowThenToThePreviousCurrency) {
  BuildSettings unreachable = stack.settings();
  // Nothing answers at this address, so every read through deadClient fails.
  unreachable.backendUrl = "http://127.0.0.1:9";
  BackendClient deadClient(unreachable, nullptr);
  installBackendClient(&deadClient);
  std::string storeId = newStore("KES");

  provider.setActiveStore(storeRow(storeId, "GHS"));
  waitForLoad();
  // The failed load falls back to the store row's GHS, not to the KES stored in the database, and
  // leaves one console line.
  EXPECT_EQ(provider.formatPrice(5), "₵5.00");
  EXPECT_EQ(fixture.consoleLines("Failed to load store currency, using fallback:").size(), 1u);

  // Without a currency on the store row, the currency shown before stays.
  provider.setActiveStore(storeRow("5d000000-0000-4000-8000-0000000000ff", ""));
  waitForLoad();
  EXPECT_EQ(provider.currencyCode(), "GHS");
  // The live client is put back so the steps after this test do not run against the dead address.
  installBackendClient(fixture.client.get());
}

TEST_F(CurrencyStackTest, UseCurrencyOutsideAProviderNamesTheMistake) {
  installCurrencyProvider(nullptr);
  try {
    useCurrency();
    FAIL() << "no provider";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "useCurrency must be used within a CurrencyProvider");
  }
}

TEST_F(CurrencyStackTest, ChangingTheBaseCurrencyConvertsWithTheServiceRateWhenItHasOne) {
  std::string storeId = newStore("KES");
  // Creates the base KES row with rate 1 as the default.
  fixture.run(ensureStoreCurrency(
      storeId,
      {{"currency_code", "KES"}, {"currency_name", "Kenyan Shilling"}, {"is_default", true}}));
  EXPECT_EQ(currencyRows(storeId), "KES 1.0000 true");

  // The service's rate from KES to USD (1/129.5, to six decimals: 0.007722) restates the
  // shilling against the dollar.
  fixture.run(setBaseCurrency(storeId, "USD", "KES"));
  // 1/0.007722 is 129.50013, printed as 129.5001 after the query's four-place rounding. USD
  // becomes the default at rate 1.
  EXPECT_EQ(currencyRows(storeId), "KES 129.5001 false|USD 1.0000 true");
  // The new USD row gets its name and symbol filled in, not only its code.
  EXPECT_EQ(stack.superuserSql("select currency_name || ' ' || currency_symbol from "
                               "public.store_currencies where currency_code = 'USD' and "
                               "store_id = '" +
                               storeId + "'"),
            "US Dollar $");
  EXPECT_EQ(fixture.run(getStoreBaseCurrency(storeId)), std::optional<std::string>("USD"));

  // The service knows no rate for ISK: the base changes, the other rates stay.
  fixture.run(setBaseCurrency(storeId, "ISK", "USD"));
  // Without a service rate for ISK, KES and USD keep their rates, and only the default flag moves
  // to ISK.
  EXPECT_EQ(currencyRows(storeId), "ISK 1.0000 true|KES 129.5001 false|USD 1.0000 false");
  // Exactly three refresh lines, the same number as the writes made above: one ensure and two base
  // changes.
  EXPECT_EQ(fixture.consoleLines("Currency cache refreshed for store " + storeId).size(), 3u);
}

TEST_F(CurrencyStackTest, RatesComeFromTheServiceAndAnUnreachableOneGivesNone) {
  // A lowercase base is accepted, and the rates come back keyed by uppercase code.
  std::map<std::string, double> rates = fixture.run(getLatestExchangeRates("usd"));
  EXPECT_DOUBLE_EQ(rates.at("KES"), 129.5);
  EXPECT_DOUBLE_EQ(rates.at("USD"), 1);

  BuildSettings deadService = stack.settings();
  deadService.exchangeRateUrl = "http://127.0.0.1:9/svc/rates";
  BackendClient client(deadService, nullptr);
  installBackendClient(&client);
  // An unreachable service and an invalid code both answer an empty map instead of throwing.
  EXPECT_TRUE(fixture.run(getLatestExchangeRates("USD")).empty());
  EXPECT_TRUE(fixture.run(getLatestExchangeRates("not a code")).empty());
  installBackendClient(fixture.client.get());
  // Even with the live service, an unknown code such as "ZZZ" gets no rates.
  EXPECT_TRUE(fixture.run(getLatestExchangeRates("ZZZ")).empty());
  // Each of the three empty answers above leaves one error line.
  EXPECT_EQ(fixture.consoleLines("Error fetching exchange rates:").size(), 3u);
}

TEST_F(CurrencyStackTest, RowsAreAddedUpdatedAndRemovedWithTheStoreCachesRefreshed) {
  std::string storeId = newStore("KES");
  nlohmann::json added = fixture.run(createStoreCurrency(
      storeId, {{"currency_code", "EUR"}, {"currency_name", "Euro"}, {"exchange_rate", 0.0071}}));
  // A second EUR row for the same store is refused by the backend.
  EXPECT_THROW(fixture.run(createStoreCurrency(storeId, {{"currency_code", "EUR"}})), BackendError);
  fixture.run(updateStoreCurrency(added["id"].get<std::string>(), {{"exchange_rate", 0.0072}}));
  EXPECT_EQ(currencyRows(storeId), "EUR 0.0072 false");
  nlohmann::json rows = fixture.run(getStoreCurrencies(storeId));
  ASSERT_EQ(rows.size(), 1u);
  fixture.run(deleteStoreCurrency(added["id"].get<std::string>()));
  EXPECT_EQ(currencyRows(storeId), "");
  // Deleting a row that is already gone throws instead of passing silently.
  EXPECT_THROW(fixture.run(deleteStoreCurrency(added["id"].get<std::string>())),
               std::runtime_error);
  // Three refresh lines, one for each of the create, update and delete that succeeded; the refused
  // duplicate and the second delete are not among them.
  EXPECT_EQ(fixture.consoleLines("Currency cache refreshed for store " + storeId).size(), 3u);
  // An unknown store answers no base currency and logs one console line instead of throwing.
  EXPECT_EQ(fixture.run(getStoreBaseCurrency("00000000-0000-4000-8000-000000000000")),
            std::nullopt);
  EXPECT_EQ(fixture.consoleLines("Error fetching store base currency:").size(), 1u);
}

// A screen drawn into an in-memory document on the fixture's loop.
class CurrencyScreenTest : public CurrencyStackTest {
 protected:
  // Flushing right after render puts the screen into dom before the test looks at it.
  void show(ui::VNode screen) {
    renderer.render(std::move(screen));
    renderer.flush();
  }

  // Runs the loop until `done` holds for the drawn document.
  void settleUntil(const std::function<bool()>& done) { fixture.settleUntil(renderer, done); }

  // Whether a toast has said `words` (as its title or its message).
  bool toastShown(const std::string& words) const { return fixture.toastShown(words); }

  ui::MemoryDom dom;
  // dom is declared before renderer, so the renderer's reference points at a constructed document.
  // Its work runs on the fixture's loop, which settleUntil drives.
  ui::Renderer renderer{dom, fixture.runtime.loop};
};

TEST_F(CurrencyScreenTest, TheNumberFormatCardSavesDifferentSeparatorsOnly) {
  std::string storeId = newStore("KES");
  stack.superuserSql(
      "insert into public.store_currencies (store_id, currency_code, "
      "currency_symbol, is_default) values ('" +
      storeId +
      "', 'KES', 'KSh', true); insert into public.localization_settings "
      "(store_id) values ('" +
      storeId + "')");
  provider.setActiveStore(storeRow(storeId, "KES"));
  waitForLoad();
  show(numberFormatCard(storeId));
  // byText answers 0 when no node holds the text. The localization row was inserted with its
  // column defaults, which print 1,234,567.89.
  EXPECT_NE(dom.byText("How amounts are written on screens and receipts. Currently: "
                       "KSh 1,234,567.89"),
            0u);

  // "." for thousands while the decimal is still "." makes both the same, so the warning shows and
  // Save is disabled.
  dom.choose(dom.byRole("combobox", "Thousands separator"), ".");
  renderer.flush();
  EXPECT_NE(dom.byText("The thousands and decimal separators must be different."), 0u);
  EXPECT_TRUE(dom.isDisabled(dom.byRole("button", "Save")));

  // A "," decimal makes the pair differ, so the warning goes, the example updates, and Save can be
  // pressed.
  dom.choose(dom.byRole("combobox", "Decimal separator"), ",");
  renderer.flush();
  EXPECT_NE(dom.byText("Example: 1.234.567,89"), 0u);
  EXPECT_EQ(dom.byText("The thousands and decimal separators must be different."), 0u);
  dom.click(dom.byRole("button", "Save"));
  settleUntil([&] { return toastShown("Number format saved"); });
  // After the save the provider formats with the new separators, without another setActiveStore
  // call.
  EXPECT_EQ(provider.formatPrice(1234567.89), "KSh 1.234.567,89");
  EXPECT_NE(dom.byText("How amounts are written on screens and receipts. Currently: "
                       "KSh 1.234.567,89"),
            0u);
  EXPECT_EQ(stack.superuserSql("select thousands_separator || decimal_separator from "
                               "public.localization_settings where store_id = '" +
                               storeId + "'"),
            ".,");

  // A store the owner does not belong to refuses the write.
  show(ui::VNode());
  show(numberFormatCard("00000000-0000-4000-8000-000000000000"));
  dom.click(dom.byRole("button", "Save"));
  // The count is taken so the wait below ends on any new toast, error or not.
  std::size_t toastsBefore = fixture.toasts.size();
  settleUntil([&] { return fixture.toasts.size() > toastsBefore; });
  ASSERT_GT(fixture.toasts.size(), toastsBefore);
  EXPECT_EQ(fixture.toasts.back().kind, ui::ToastKind::kError);
}

TEST_F(CurrencyScreenTest, TheCurrenciesScreenAddsTheBaseFollowsRatesAndRefusesDuplicates) {
  std::string storeId = newStore("KES");
  // A pound kept at a stale rate, converted automatically.
  stack.superuserSql(
      "insert into public.store_currencies (store_id, currency_code, "
      "currency_name, exchange_rate, is_auto_conversion, auto_conversion_rate) "
      "values ('" +
      storeId + "', 'GBP', 'British Pound', 1, true, 1)");
  provider.setActiveStore(storeRow(storeId, "KES"));
  waitForLoad();
  show(storeCurrenciesScreen(storeId));
  // Opening the screen adds the missing base KES row and moves the auto-converted pound from its
  // stale rate 1 to the service rate 0.0061.
  settleUntil([&] { return currencyRows(storeId) == "GBP 0.0061 false|KES 1.0000 true"; });
  EXPECT_EQ(currencyRows(storeId), "GBP 0.0061 false|KES 1.0000 true");
  settleUntil([&] { return dom.byText("Base currency") != 0; });
  EXPECT_NE(dom.byText("Kenyan Shilling"), 0u);

  dom.choose(dom.byRole("combobox", "Currency"), "KES");
  dom.click(dom.byRole("button", "Add currency"));
  // The duplicate KES is refused on the screen with a toast, and no row is written.
  settleUntil([&] { return toastShown("KES is already added"); });

  dom.choose(dom.byRole("combobox", "Currency"), "EUR");
  dom.click(dom.byRole("button", "Add currency"));
  settleUntil([&] { return toastShown("Added EUR"); });
  // EUR is added at the service rate 0.0071.
  EXPECT_EQ(currencyRows(storeId), "EUR 0.0071 false|GBP 0.0061 false|KES 1.0000 true");
  settleUntil([&] { return dom.byText("EUR") != 0; });
  EXPECT_NE(dom.byText("EUR"), 0u);
}

TEST_F(CurrencyScreenTest, SwitchingStoresStopsTheCurrenciesScreenWritingToTheOldStore) {
  // Store A would get its base currency added and its pound's rate followed on opening.
  std::string storeA = newStore("KES");
  stack.superuserSql(
      "insert into public.store_currencies (store_id, currency_code, "
      "currency_name, exchange_rate, is_auto_conversion, auto_conversion_rate) "
      "values ('" +
      storeA + "', 'GBP', 'British Pound', 1, true, 1)");
  std::string storeB = newStore("EUR");
  provider.setActiveStore(storeRow(storeA, "KES"));
  waitForLoad();
  show(storeCurrenciesScreen(storeA));
  // The person switches to store B while A's currencies are still being read.
  show(storeCurrenciesScreen(storeB));
  // B gets its base EUR row and shows it, with none of A's rows on the page.
  settleUntil([&] { return currencyRows(storeB) == "EUR 1.0000 true" && dom.byText("Euro") != 0; });
  EXPECT_EQ(dom.byText("British Pound"), 0u) << "store A's rows on store B's screen";
  // Time for any answer of A's reads to arrive, had A's load gone on.
  const auto quietUntil = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  fixture.runtime.loop.runUntil([&] { return std::chrono::steady_clock::now() >= quietUntil; },
                                3000);
  // A is untouched: the pound keeps its rate of 1 and no KES base row was added.
  EXPECT_EQ(currencyRows(storeA), "GBP 1.0000 false") << "store A was written after the switch";
}

}  // namespace
}  // namespace qm
