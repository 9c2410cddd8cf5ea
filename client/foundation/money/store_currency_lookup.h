#pragma once

// Amounts of records that may belong to other stores than the active one (order details, lists
// across stores) are written in their own store's currency, read from `stores` once per page.

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/money/money.h"
#include "runtime/listeners.h"
#include "runtime/task.h"

namespace qm {

// Reads the `currency` of stores: the store work fills it with a read of `stores`.
class StoreCurrencyReader {
 public:
  virtual ~StoreCurrencyReader() = default;
  // The currency code of each of `storeIds` that has one; stores without one are left out.
  // Throws when the read fails.
  virtual Task<std::map<std::string, std::string>> readStoreCurrencies(
      std::vector<std::string> storeIds) = 0;
};

// The per-page lookup of store currencies. Several lists may ask for the same store at once: an
// id already read (with or without a currency) or being read is not read again, and every listener
// is told when a read ends. A failed read is forgotten, so the ids are read again at the next
// request.
class StoreCurrencyLookup {
 public:
  // `reader` must outlive the lookup. Reads still under way end with the lookup.
  explicit StoreCurrencyLookup(StoreCurrencyReader& reader);

  // Starts one read of those of `storeIds` (empty ones skipped) neither read nor being read.
  void request(const std::vector<std::string>& storeIds);

  // Calls `listener` after every read ends, whether it succeeded or not, for as long as the
  // returned subscription lives.
  Subscription listen(std::function<void()> listener);

  // The upper-case currency code read for `storeId`, or empty while unknown.
  std::string currencyOf(std::string_view storeId) const;

  // The code an amount of `storeId` is written in: its store's when known, else that of the first
  // of `listedStoreIds` that is known, else any read so far, else "USD".
  std::string currencyFor(std::string_view storeId,
                          const std::vector<std::string>& listedStoreIds) const;

  // `amount` written with formatMoney in currencyFor(storeId, listedStoreIds).
  std::string format(double amount, std::string_view storeId,
                     const std::vector<std::string>& listedStoreIds,
                     const MoneyFormatOptions& options = {}) const;

 private:
  friend Task<void> readStoreCurrencyBatch(StoreCurrencyLookup* lookup,
                                           std::vector<std::string> storeIds);
  void finishRead(const std::vector<std::string>& storeIds);

  StoreCurrencyReader& reader_;
  std::map<std::string, std::string, std::less<>> codeByStore_;
  std::set<std::string> reading_;
  std::set<std::string> answered_;  // read, with or without a currency
  ListenerList<> listeners_;
  TaskScope reads_;
};

}  // namespace qm
