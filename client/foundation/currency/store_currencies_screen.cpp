/*
 * Shows one store's currencies, each with its rate against the base currency, and lets the user
 * add one from the pick list. Mounting spawns open, which reads the store's rows, the pick list
 * and the base code, adds a base row when the store lacks one and draws the table. It then moves
 * auto-converted rows to the service's latest rates. Adding checks for a duplicate, sets adding_
 * and spawns addCurrency, which creates the row at the rate open fetched and reads the rows again.
 * Both tasks work through the screen pointer on the members render reads, call invalidate to
 * redraw, and ask the page's currency provider to reload after rows change.
 */
#include "foundation/currency/store_currencies_screen.h"

#include "foundation/backend/errors.h"
#include "foundation/console.h"
#include "foundation/currency/currency_operations.h"
#include "foundation/currency/currency_provider.h"
#include "foundation/notify.h"
#include "ui/a11y.h"
#include "ui/component.h"

namespace qm {
namespace {

using namespace ui;

struct StoreCurrenciesProps {
  std::string storeId;
  bool operator==(const StoreCurrenciesProps&) const = default;
};

// The text in `row`'s column `key`, or `fallback` when it is missing, null or not text.
std::string textOr(const nlohmann::json& row, const char* key, std::string fallback) {
  // A value that is present but not text, such as a number, also gives the fallback.
  auto found = row.find(key);
  return found != row.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The code is trimmed and upper-cased, so " eur" and "EUR" compare equal; a row without a text
// code yields an empty code.
std::string codeOf(const nlohmann::json& row) {
  return upperCaseCode(textOr(row, "currency_code", ""));
}

// A missing or non-numeric column reads as 0, so a row without a rate shows and compares as 0.
double numberOf(const nlohmann::json& row, const char* key) {
  auto found = row.find(key);
  return found != row.end() && found->is_number() ? found->get<double>() : 0;
}

// A store currency as ensureStoreCurrency and createStoreCurrency take it, named and marked
// from the pick list.
nlohmann::json newCurrencyRow(const CurrencyInfo& currency, double rate, bool isDefault) {
  // The one rate fills both exchange_rate and auto_conversion_rate, and the row is marked
  // auto-converted, so followServiceRates will later keep it in step with the service.
  return {{"currency_code", currency.code},
          {"currency_name", currency.name},
          {"currency_symbol", currency.symbol},
          {"exchange_rate", rate},
          {"is_auto_conversion", true},
          {"auto_conversion_rate", rate},
          {"is_default", isDefault},
          {"is_active", true}};
}

class StoreCurrenciesScreen final : public Component<StoreCurrenciesProps> {
 public:
  using Component::Component;

  VNode render() override {
    // Until open ends, with data or with an error, only the placeholder is drawn.
    if (!loaded_) return section({ariaLabel("Store currencies")}, {p({}, "Loading currencies…")});
    Children rows;
    for (const nlohmann::json& row : rows_) {
      std::string code = codeOf(row);
      bool isBase = row.value("is_default", false);
      rows.push_back(tr({key(code)}, {td({}, code), td({}, textOr(row, "currency_name", code)),
                                      td({}, textOr(row, "currency_symbol", "")),
                                      td({}, formatNumber(numberOf(row, "exchange_rate"), 4)),
                                      td({}, isBase ? "Base currency" : "")}));
    }
    Children choices;
    for (const CurrencyInfo& currency : pickList_) {
      std::string label = std::string(currency.name) + " (" + std::string(currency.code) + ")";
      choices.push_back(option({attr("value", currency.code)}, label));
    }
    return section(
        {ariaLabel("Store currencies")},
        {h2({}, "Store currencies"), when(!loadError_.empty(), p({role("alert")}, loadError_)),
         table({}, {thead({}, {tr({}, {th({}, "Code"), th({}, "Name"), th({}, "Symbol"),
                                       th({}, "Rate per 1 " + baseCode_), th({}, "")})}),
                    tbody({}, std::move(rows))}),
         label({}, {span({}, "Currency"),
                    select({ariaLabel("Currency"), value(chosenCode_),
                            onChange([this](Event& event) { chosenCode_ = event.value; })},
                           std::move(choices))}),
         button({disabled(adding_), onClick([this](Event&) { add(); })}, "Add currency")});
  }

 protected:
  void onMount() override { spawn(open(this, props().storeId)); }

 private:
  // Static and given the screen pointer so it can run as a spawned task. The three reads run in
  // order, and a failure in any of them ends in loadError_. The default choice is the first
  // pick-list entry. A base row (rate 1, default) is added only when the base code is in the pick
  // list and no row holds it; if that fails, the error is logged and the first read of rows is
  // kept.
  static Task<void> open(StoreCurrenciesScreen* self, std::string storeId) {
    try {
      nlohmann::json rows = co_await getStoreCurrencies(storeId);
      self->pickList_ = co_await getGlobalCurrencies();
      std::optional<std::string> base = co_await getStoreBaseCurrency(storeId);
      self->baseCode_ = upperCaseCode(base.value_or(""));
      if (!self->pickList_.empty()) self->chosenCode_ = std::string(self->pickList_[0].code);
      const CurrencyInfo* basePicked = findPickListCurrency(self->baseCode_);
      if (basePicked && !self->holds(rows, self->baseCode_)) {
        try {
          co_await ensureStoreCurrency(storeId, newCurrencyRow(*basePicked, 1, true));
          rows = co_await getStoreCurrencies(storeId);
        } catch (...) {
          consoleError("[CurrencyManager] ensureStoreCurrency failed (non-fatal): " +
                       readError(std::current_exception()).message);
        }
      }
      // Rows are shown and loaded_ is set before the rate sync, so the table appears without
      // waiting for the service.
      self->rows_ = std::move(rows);
      self->loaded_ = true;
      self->invalidate();
      // Without a base code the sync is skipped, so rates_ stays empty and addCurrency falls back
      // to rate 1.
      if (!self->baseCode_.empty()) co_await self->followServiceRates();
    } catch (...) {
      self->loadError_ =
          errorMessage(std::current_exception(), "Could not load the store currencies");
      self->loaded_ = true;
    }
    self->invalidate();
  }

  // Rows converted automatically take the service's rate for their code.
  Task<void> followServiceRates() {
    // The rates are kept in rates_ so addCurrency can price a new row at the same rates.
    rates_ = co_await getLatestExchangeRates(baseCode_);
    bool changed = false;
    for (nlohmann::json& row : rows_) {
      auto rate = rates_.find(codeOf(row));
      // Only auto-converted rows whose code the service quotes are touched.
      if (!row.value("is_auto_conversion", false) || rate == rates_.end()) continue;
      // The comparison is exact: a row is skipped only when both stored rates already equal the
      // quote, e.g. 0.92 and 0.92 against 0.92.
      if (numberOf(row, "exchange_rate") == rate->second &&
          numberOf(row, "auto_conversion_rate") == rate->second) {
        continue;
      }
      nlohmann::json changes = {{"exchange_rate", rate->second},
                                {"auto_conversion_rate", rate->second}};
      // The row is replaced by the server's answer; rows are updated one at a time.
      row = co_await updateStoreCurrency(textOr(row, "id", ""), std::move(changes));
      changed = true;
    }
    // The provider reloads only when some row actually changed.
    if (changed) co_await useCurrency().refreshCurrency();
  }

  // Codes are compared through codeOf, so a stored lower-case code still matches an upper-case
  // pick-list code.
  bool holds(const nlohmann::json& rows, const std::string& code) const {
    for (const nlohmann::json& row : rows) {
      if (codeOf(row) == code) return true;
    }
    return false;
  }

  void add() {
    // Clicks are ignored while an add runs or when nothing is chosen.
    if (adding_ || chosenCode_.empty()) return;
    if (holds(rows_, chosenCode_)) {
      notifyError(chosenCode_ + " is already added");
      return;
    }
    adding_ = true;
    // The screen redraws first, so the button shows as disabled before the task starts.
    invalidate();
    spawn(addCurrency(this, props().storeId, chosenCode_));
  }

  static Task<void> addCurrency(StoreCurrenciesScreen* self, std::string storeId,
                                std::string code) {
    try {
      // A code that is not in the pick list fails with the same generic message as a server error.
      const CurrencyInfo* picked = findPickListCurrency(code);
      if (!picked) throw std::runtime_error("not in the pick list");
      auto fetched = self->rates_.find(code);
      // The rate comes from the last sync. With rates_["EUR"] = 0.92 a new EUR row gets 0.92; a
      // code the sync never quoted, or any code when no sync ran, gets 1.
      double rate = fetched == self->rates_.end() ? 1 : fetched->second;
      // The new row is the default only when it is the base currency itself.
      co_await createStoreCurrency(storeId, newCurrencyRow(*picked, rate, code == self->baseCode_));
      self->rows_ = co_await getStoreCurrencies(storeId);
      notifySuccess("Added " + code);
      co_await useCurrency().refreshCurrency();
    } catch (...) {
      notifyError("Failed to add currency");
    }
    // Reached on success and on failure alike, so the button is always enabled again.
    self->adding_ = false;
    self->invalidate();
  }

  bool loaded_ = false;
  std::string loadError_;
  nlohmann::json rows_ = nlohmann::json::array();
  std::vector<CurrencyInfo> pickList_;
  std::string baseCode_;
  std::map<std::string, double> rates_;
  std::string chosenCode_;
  bool adding_ = false;
};

}  // namespace

VNode storeCurrenciesScreen(std::string storeId) {
  return component<StoreCurrenciesScreen>(StoreCurrenciesProps{std::move(storeId)});
}

}  // namespace qm
