/*
 * Runs batched reads of store currency codes and keeps the results, so amounts of any store can be
 * written in that store's currency. request passes over ids already answered or being read, marks
 * the rest as reading and spawns one readStoreCurrencyBatch for them. The batch stores the
 * upper-cased codes, marks the ids as answered only when the read succeeds, and always ends in
 * finishRead. currencyFor and format only read the stored codes and never start a read.
 */
#include "foundation/money/store_currency_lookup.h"

#include "foundation/money/currency_tables.h"

namespace qm {
Task<void> readStoreCurrencyBatch(StoreCurrencyLookup* lookup, std::vector<std::string> storeIds) {
  try {
    std::map<std::string, std::string> codes =
        co_await lookup->reader_.readStoreCurrencies(storeIds);
    for (auto& [storeId, code] : codes) {
      // Empty codes are not stored, so currencyOf gives empty for them just as for unknown stores.
      if (!code.empty()) lookup->codeByStore_[storeId] = upperCaseCode(code);
    }
    // Ids are marked answered even when no code came back, so stores without a currency are not
    // read again.
    lookup->answered_.insert(storeIds.begin(), storeIds.end());
  } catch (const std::exception&) {
    // Amounts stay in the fallback currency; the next request reads these stores again.
  }
  // Outside the try, so reading_ is cleared and listeners are told after a failed read too, which
  // lets the next request retry these ids.
  lookup->finishRead(storeIds);
}

StoreCurrencyLookup::StoreCurrencyLookup(StoreCurrencyReader& reader) : reader_(reader) {}

void StoreCurrencyLookup::request(const std::vector<std::string>& storeIds) {
  std::vector<std::string> unread;
  for (const std::string& storeId : storeIds) {
    if (storeId.empty() || answered_.count(storeId) || reading_.count(storeId)) continue;
    reading_.insert(storeId);
    unread.push_back(storeId);
  }
  if (!unread.empty()) reads_.spawn(readStoreCurrencyBatch(this, std::move(unread)));
}

void StoreCurrencyLookup::finishRead(const std::vector<std::string>& storeIds) {
  for (const std::string& storeId : storeIds) reading_.erase(storeId);
  listeners_.notify();
}

Subscription StoreCurrencyLookup::listen(std::function<void()> listener) {
  return listeners_.listen(std::move(listener));
}

std::string StoreCurrencyLookup::currencyOf(std::string_view storeId) const {
  auto found = codeByStore_.find(storeId);
  return found == codeByStore_.end() ? std::string() : found->second;
}

std::string StoreCurrencyLookup::currencyFor(std::string_view storeId,
                                             const std::vector<std::string>& listedStoreIds) const {
  std::string code = currencyOf(storeId);
  for (auto listed = listedStoreIds.begin(); code.empty() && listed != listedStoreIds.end();
       ++listed) {
    code = currencyOf(*listed);
  }
  // begin() is the lowest store id in string order, not the most recently read one.
  if (code.empty() && !codeByStore_.empty()) code = codeByStore_.begin()->second;
  return code.empty() ? "USD" : code;
}

std::string StoreCurrencyLookup::format(double amount, std::string_view storeId,
                                        const std::vector<std::string>& listedStoreIds,
                                        const MoneyFormatOptions& options) const {
  return formatMoney(amount, currencyFor(storeId, listedStoreIds), options);
}

}  // namespace qm
