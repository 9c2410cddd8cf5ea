#include "foundation/currency/currency_provider.h"

#include <stdexcept>

#include "foundation/auth/local_keys.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/query.h"
#include "foundation/console.h"
#include "foundation/currency/currency_operations.h"
#include "foundation/money/store_currency.h"

namespace qm {
namespace {

CurrencyProvider* installedProvider = nullptr;

// The store's first number format row, or null: a failed read counts as none.
Task<nlohmann::json> readNumberFormat(std::string storeId) {
  try {
    // Built before the co_await: g++ 12 frees the order options' temporary twice inside one.
    Query query = from("localization_settings");
    query.select("thousands_separator,decimal_separator")
        .eq("store_id", storeId)
        .order("created_at", OrderOptions{})
        .limit(1);
    nlohmann::json rows = co_await query.rows();
    if (!rows.empty()) co_return rows[0];
  } catch (...) {
    // No separators read: the currency's own apply.
  }
  co_return nullptr;
}

}  // namespace

Task<void> loadStoreCurrency(CurrencyProvider* provider, Store store, std::uint64_t generation) {
  // A load that is cancelled must not leave the provider loading.
  CurrencyProvider::LoadingEnd loadingEnd{provider, generation};

  std::optional<CurrencyDescription> loaded;
  std::string failure;
  try {
    nlohmann::json storeCurrencies = co_await getStoreCurrencies(store.id());
    nlohmann::json numberFormat = co_await readNumberFormat(store.id());
    loaded = resolveStoreCurrency(storeCurrencies, numberFormat, store.currency());
  } catch (...) {
    failure = readError(std::current_exception()).message;
  }
  if (provider->generation_ != generation) co_return;
  if (loaded) {
    writeLocalKey(currencyCacheName(store.id()), currencyToJson(*loaded));
    provider->show(std::move(*loaded));
  } else {
    consoleError("Failed to load store currency, using fallback: " + failure);
    provider->show(fallbackStoreCurrency(store.currency(), provider->currency_));
  }
}

CurrencyProvider::CurrencyProvider() : currency_(defaultCurrency()) {}

CurrencyProvider::~CurrencyProvider() {
  // Outdate the load first, so its cancellation touches nothing.
  ++generation_;
  loads_.cancelAll();
}

void CurrencyProvider::setActiveStore(std::optional<Store> store) {
  if (store && store_ && store->id() == store_->id() && store->currency() == store_->currency()) {
    return;
  }
  ++generation_;
  loads_.cancelAll();
  store_ = std::move(store);
  if (!store_ || store_->id().empty()) {
    store_.reset();
    loading_ = false;
    show(defaultCurrency());
    return;
  }
  std::string cacheName = currencyCacheName(store_->id());
  std::optional<CurrencyDescription> cached =
      usableCachedCurrency(readLocalKey(cacheName), store_->currency());
  if (cached) {
    show(std::move(*cached));
  } else {
    removeLocalKey(cacheName);
    // Never the previous store's currency while this one's is read.
    show(fallbackStoreCurrency(store_->currency(), currency_));
  }
  setLoading(true);
  loads_.spawn(loadStoreCurrency(this, *store_, generation_));
}

Task<void> CurrencyProvider::refreshCurrency() {
  if (!store_) co_return;
  std::uint64_t generation = ++generation_;
  loads_.cancelAll();
  setLoading(true);
  Store store = *store_;
  co_await loadStoreCurrency(this, std::move(store), generation);
}

std::string CurrencyProvider::formatPrice(double amount, const MoneyFormatOptions& options) const {
  return formatAmount(amount, currency_, options);
}

Subscription CurrencyProvider::listen(std::function<void()> listener) {
  return listeners_.listen(std::move(listener));
}

void CurrencyProvider::show(CurrencyDescription currency) {
  // The page's separators and the one formatPrice follow the provider.
  setActiveCurrency(currency);
  currency_ = std::move(currency);
  notifyListeners();
}

void CurrencyProvider::setLoading(bool loading) {
  if (loading_ == loading) return;
  loading_ = loading;
  notifyListeners();
}

void CurrencyProvider::notifyListeners() { listeners_.notify(); }

CurrencyProvider& useCurrency() {
  if (!installedProvider) {
    throw std::logic_error("useCurrency must be used within a CurrencyProvider");
  }
  return *installedProvider;
}

void installCurrencyProvider(CurrencyProvider* provider) { installedProvider = provider; }

}  // namespace qm
