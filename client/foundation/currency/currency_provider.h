#pragma once

// The active store's currency for every screen of the page. The store provider hands it the
// active store; it shows the store's local copy at once when that copy still names the store's
// currency, then reads the store's currencies and number format and keeps the result as the
// new local copy ("currency_<store id>", namespaced).
//
//   CurrencyProvider currency;                 // once at start
//   installCurrencyProvider(&currency);
//   currency.setActiveStore(activeStore);      // whenever the active store changes
//   ... useCurrency().formatPrice(total) ...   // in any screen

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "foundation/auth/app_user.h"
#include "foundation/money/money.h"
#include "runtime/listeners.h"
#include "runtime/task.h"

namespace qm {

class CurrencyProvider {
 public:
  // Starts with "USD", "$", "US Dollar" and no store; runs on the installed event loop.
  CurrencyProvider();
  CurrencyProvider(const CurrencyProvider&) = delete;
  CurrencyProvider& operator=(const CurrencyProvider&) = delete;
  // Stops a load under way.
  ~CurrencyProvider();

  // The active store changed (nullopt: none). Without a store the currency is the default
  // one. With a store whose id or `currency` differs from the last one: its local copy is used
  // at once when its code equals the store row's `currency` and dropped otherwise (the
  // currency meanwhile is the store row's), then the store's currency is loaded in the
  // background. The same store again changes nothing.
  void setActiveStore(std::optional<Store> store);

  // Loads the active store's currency again (after its number format or currencies changed);
  // completes when the load has ended. Does nothing without a store. Never throws.
  Task<void> refreshCurrency();

  // The active currency: code, sign, name and the store's separators.
  const CurrencyDescription& currency() const { return currency_; }
  const std::string& currencyCode() const { return currency_.code; }
  const std::string& currencySymbol() const { return currency_.symbol; }
  const std::string& currencyName() const { return currency_.name; }
  // True while the store's currency is being read.
  bool isLoading() const { return loading_; }

  // `amount` in the active currency with its separators.
  std::string formatPrice(double amount, const MoneyFormatOptions& options = {}) const;

  // Calls `listener` after every change of the currency or of isLoading(), for as long as the
  // returned subscription lives.
  Subscription listen(std::function<void()> listener);

 private:
  friend Task<void> loadStoreCurrency(CurrencyProvider* provider, Store store,
                                      std::uint64_t generation);
  // Ends the loading state when a load of the current generation ends, finished or cancelled.
  struct LoadingEnd {
    CurrencyProvider* provider;
    std::uint64_t generation;
    ~LoadingEnd() {
      if (provider->generation_ == generation) provider->setLoading(false);
    }
  };
  void show(CurrencyDescription currency);
  void setLoading(bool loading);
  void notifyListeners();

  std::optional<Store> store_;
  CurrencyDescription currency_;
  bool loading_ = false;
  // Each load carries the generation it started in; a newer store or refresh outdates it.
  std::uint64_t generation_ = 0;
  ListenerList<> listeners_;
  TaskScope loads_;
};

// The page's currency provider. Throws std::logic_error "useCurrency must be used within a
// CurrencyProvider" when none is installed.
CurrencyProvider& useCurrency();

// Makes `provider` the page's currency provider (nullptr: none). Set once at start; tests
// install theirs.
void installCurrencyProvider(CurrencyProvider* provider);

}  // namespace qm
