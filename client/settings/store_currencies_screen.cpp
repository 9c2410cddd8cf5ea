/*
 * Shows one store's currencies as a table and adds new ones from the pick list. A Resource keyed
 * by store id runs loadStoreCurrencies, which gathers the rows, pick list and base code, may
 * insert the base currency, and then lets followServiceRates rewrite automatically converted rows
 * to the service's rates. The component points the resource at the store id on mount and on each
 * props change. Adding runs through an Action: addCurrency writes the row, reads the rows again,
 * and replaces the resource's data only if the same store is still shown. It then reloads the
 * installed currency provider.
 */
#include "settings/store_currencies_screen.h"

#include "foundation/backend/errors.h"
#include "foundation/backend/rows.h"
#include "foundation/console.h"
#include "foundation/currency/currency_operations.h"
#include "foundation/currency/currency_provider.h"
#include "foundation/notify.h"
#include "ui/a11y.h"
#include "ui/action.h"
#include "ui/component.h"
#include "ui/resource.h"

namespace qm {
namespace {

using namespace ui;

// Equality compares only the store id.
struct StoreCurrenciesProps {
  std::string storeId;
  bool operator==(const StoreCurrenciesProps&) const = default;
};

// The row's currency code, empty when the field is missing, passed through upperCaseCode. Every
// comparison in this file uses this form against baseCode and chosen codes.
std::string codeOf(const nlohmann::json& row) {
  return upperCaseCode(RowReader(row).text("currency_code", ""));
}

// A store currency as ensureStoreCurrency and createStoreCurrency take it, named and marked
// from the pick list.
nlohmann::json newCurrencyRow(const CurrencyInfo& currency, double rate, bool isDefault) {
  // The same rate goes into exchange_rate and auto_conversion_rate, and auto conversion is on, so
  // followServiceRates keeps the row in step on later loads.
  return {{"currency_code", currency.code},
          {"currency_name", currency.name},
          {"currency_symbol", currency.symbol},
          {"exchange_rate", rate},
          {"is_auto_conversion", true},
          {"auto_conversion_rate", rate},
          {"is_default", isDefault},
          {"is_active", true}};
}

// Linear scan by normalised code; empty rows give false.
bool holds(const nlohmann::json& rows, const std::string& code) {
  for (const nlohmann::json& row : rows) {
    if (codeOf(row) == code) return true;
  }
  return false;
}

// What the screen shows of one store.
struct StoreCurrencies {
  // Starts as an empty array, so holds and render iterate nothing until rows are set.
  nlohmann::json rows = nlohmann::json::array();
  std::vector<CurrencyInfo> pickList;
  // Upper-cased; empty when the store has no base currency, and then followServiceRates is
  // skipped.
  std::string baseCode;
  std::map<std::string, double> rates;  // the service's rates against the base
};

// Rows converted automatically take the service's rate for their code.
Task<void> followServiceRates(StoreCurrencies* shown) {
  // Replaces the whole map. An exception here is not caught, so it propagates out of the load.
  shown->rates = co_await getLatestExchangeRates(shown->baseCode);
  bool changed = false;
  for (nlohmann::json& row : shown->rows) {
    auto rate = shown->rates.find(codeOf(row));
    // Skips rows with conversion off and codes the service has no rate for.
    if (!row.value("is_auto_conversion", false) || rate == shown->rates.end()) continue;
    // Exact double comparison: only rows whose stored values differ from the service's rate are
    // written.
    if (RowReader(row).number("exchange_rate") == rate->second &&
        RowReader(row).number("auto_conversion_rate") == rate->second) {
      continue;
    }
    nlohmann::json changes = {{"exchange_rate", rate->second},
                              {"auto_conversion_rate", rate->second}};
    // The row is replaced by what the update returns, so later checks and render see the stored
    // values.
    row = co_await updateStoreCurrency(RowReader(row, "store currency").requiredText("id"),
                                       std::move(changes));
    changed = true;
  }
  // Reloads the provider only after at least one write, so a store already up to date costs no
  // reload.
  if (changed) co_await useCurrency().refreshCurrency();
}

// Reads store `storeId`'s currencies, the pick list and the base currency; adds the base
// currency when it is missing (a failure is only logged) and follows the service's rates. Runs
// as the screen's load for that store, so a switch to another store cancels it.
Task<StoreCurrencies> loadStoreCurrencies(std::string storeId) {
  StoreCurrencies shown;
  // Each read completes before the next begins; a throw from any of them propagates out of the
  // load.
  nlohmann::json rows = co_await getStoreCurrencies(storeId);
  shown.pickList = co_await getGlobalCurrencies();
  std::optional<std::string> base = co_await getStoreBaseCurrency(storeId);
  shown.baseCode = upperCaseCode(base.value_or(""));
  const CurrencyInfo* basePicked = findPickListCurrency(shown.baseCode);
  // Inserts only when the base is in the pick list and not yet among the rows; a base unknown to
  // the pick list is never added.
  if (basePicked && !holds(rows, shown.baseCode)) {
    try {
      // Rate 1 and is_default true: the base measured against itself.
      co_await ensureStoreCurrency(storeId, newCurrencyRow(*basePicked, 1, true));
      // Reread so the shown rows include the server's version of the new row.
      rows = co_await getStoreCurrencies(storeId);
    } catch (...) {
      consoleError("[CurrencyManager] ensureStoreCurrency failed (non-fatal): " +
                   readError(std::current_exception()).message);
    }
  }
  shown.rows = std::move(rows);
  if (!shown.baseCode.empty()) co_await followServiceRates(&shown);
  co_return shown;
}

class StoreCurrenciesScreen final : public Component<StoreCurrenciesProps> {
 public:
  using Component::Component;

  VNode render() override {
    // Idle and loading show a loading line, and a failure shows its message; empty and ready both
    // fall through to the table built from data().
    switch (shown_.status()) {
      case ResourceStatus::kIdle:
      case ResourceStatus::kLoading:
        return section({ariaLabel("Store currencies")}, {p({}, "Loading currencies…")});
      case ResourceStatus::kFailed:
        return section({ariaLabel("Store currencies")},
                       {h2({}, "Store currencies"),
                        p({role("alert")},
                          errorMessage(shown_.error(), "Could not load the store currencies"))});
      case ResourceStatus::kEmpty:
      case ResourceStatus::kReady:
        break;
    }
    const StoreCurrencies& shown = *shown_.data();
    Children rows;
    for (const nlohmann::json& row : shown.rows) {
      std::string code = codeOf(row);
      // is_default is what marks the base row in the last column.
      bool isBase = row.value("is_default", false);
      rows.push_back(
          tr({key(code)}, {td({}, code), td({}, RowReader(row).text("currency_name", code)),
                           td({}, RowReader(row).text("currency_symbol", "")),
                           td({}, formatNumber(RowReader(row).number("exchange_rate"), 4)),
                           td({}, isBase ? "Base currency" : "")}));
    }
    Children choices;
    for (const CurrencyInfo& currency : shown.pickList) {
      std::string label = std::string(currency.name) + " (" + std::string(currency.code) + ")";
      choices.push_back(option({attr("value", currency.code)}, label));
    }
    // With nothing chosen yet, the select shows the first pick-list entry and the button adds it.
    // An empty pick list leaves chosen empty, and add() then returns early.
    const std::string chosen = chosenCode_.empty() && !shown.pickList.empty()
                                   ? std::string(shown.pickList[0].code)
                                   : chosenCode_;
    return section(
        {ariaLabel("Store currencies")},
        {h2({}, "Store currencies"),
         table({}, {thead({}, {tr({}, {th({}, "Code"), th({}, "Name"), th({}, "Symbol"),
                                       th({}, "Rate per 1 " + shown.baseCode), th({}, "")})}),
                    tbody({}, std::move(rows))}),
         label({}, {span({}, "Currency"),
                    select({ariaLabel("Currency"), value(chosen), onChange([this](Event& event) {
                              // Re-rendering makes the select's value follow the choice.
                              chosenCode_ = event.value;
                              invalidate();
                            })},
                           std::move(choices))}),
         // The choice is read when the button is pressed: a change since the last render counts.
         button({disabled(adding_.busy()), onClick([this, chosen](Event&) {
                   add(chosenCode_.empty() ? chosen : chosenCode_);
                 })},
                "Add currency")});
  }

 protected:
  // Starts the load for the initial store; the resource keys its data by this id.
  void onMount() override { shown_.follow(props().storeId); }
  void onPropsChanged(const StoreCurrenciesProps&) override {
    // Another store: its own currencies, and nothing more written for the previous one.
    adding_.cancel();
    chosenCode_.clear();
    shown_.follow(props().storeId);
  }
  // Both hold tasks that capture `this`, so they are cancelled before the component goes.
  void onUnmount() override {
    adding_.cancel();
    shown_.cancel();
  }

 private:
  void add(const std::string& code) {
    const StoreCurrencies* shown = shown_.data();
    // Ignores presses while an add runs, with no code, or before data and its key exist.
    if (adding_.busy() || code.empty() || shown == nullptr || !shown_.key()) return;
    if (holds(shown->rows, code)) {
      notifyError(code + " is already added");
      return;
    }
    auto fetched = shown->rates.find(code);
    // Missing service rate falls back to 1. Example: base EUR with rates {USD: 1.08}; adding USD
    // stores 1.08, and adding CHF stores 1.
    const double rate = fetched == shown->rates.end() ? 1 : fetched->second;
    // Uses the resource's key, the store whose data is shown, rather than reading props; isBase
    // holds only when the code is the base.
    adding_.run(addCurrency(this, *shown_.key(), code, rate, code == shown->baseCode));
  }

  // Adds `code` to store `storeId` (the store the person pressed the button in).
  static Task<void> addCurrency(StoreCurrenciesScreen* self, std::string storeId, std::string code,
                                double rate, bool isBase) {
    try {
      const CurrencyInfo* picked = findPickListCurrency(code);
      // Lands in the catch below, so the person sees "Failed to add currency".
      if (!picked) throw std::runtime_error("not in the pick list");
      co_await createStoreCurrency(storeId, newCurrencyRow(*picked, rate, isBase));
      nlohmann::json rows = co_await getStoreCurrencies(storeId);
      // Merges only into the same store's data: the copy keeps the pick list, base code and rates,
      // and swaps in the fresh rows.
      if (self->shown_.key() == storeId && self->shown_.data() != nullptr) {
        StoreCurrencies shown = *self->shown_.data();
        shown.rows = std::move(rows);
        self->shown_.replace(std::move(shown));
      }
      notifySuccess("Added " + code);
      co_await useCurrency().refreshCurrency();
    } catch (...) {
      notifyError("Failed to add currency");
    }
  }

  // The loader runs per store id; each status change re-renders the screen.
  Resource<std::string, StoreCurrencies> shown_{
      [](std::string storeId) { return loadStoreCurrencies(std::move(storeId)); },
      [this] { invalidate(); }};
  Action adding_{[this] { invalidate(); }};
  std::string chosenCode_;
};

}  // namespace

VNode storeCurrenciesScreen(std::string storeId) {
  return component<StoreCurrenciesScreen>(StoreCurrenciesProps{std::move(storeId)});
}

}  // namespace qm
