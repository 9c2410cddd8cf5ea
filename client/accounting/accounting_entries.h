#pragma once

// The postings other areas call: a sale or online order read from its row, its cost entry from
// the sold items, and the gift card and campaign postings that must never fail the operation
// that triggered them (they log "ACCOUNTING LOG: … - Manual entry required" to the console and
// answer nothing instead).

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounting/journal_rules.h"
#include "runtime/task.h"

namespace qm::accounting {

// The revenue entry of a `sales` row (saleEntryInput); answers the entry's id (the existing one
// for a sale already posted). Throws like createSaleJournalEntry.
Task<std::string> createSaleAccountingEntry(std::string storeId, nlohmann::json sale);
// The cost entry of sale `saleId` from its items' quantities and current costs; nothing for a
// cost of 0 or below. Throws like createCostOfGoodsJournalEntry.
Task<std::optional<std::string>> createCOGSAccountingEntry(std::string storeId, std::string saleId,
                                                           std::vector<SoldItemCost> items);
// The revenue entry of an `online_orders` row (onlineOrderEntryInput). Throws like
// createSaleJournalEntry.
Task<std::string> createOnlineOrderAccountingEntry(std::string storeId, nlohmann::json order);
// The cost entry of online order `orderId`. Throws like createCostOfGoodsJournalEntry.
Task<std::optional<std::string>> createOnlineOrderCOGSAccountingEntry(
    std::string storeId, std::string orderId, std::vector<SoldItemCost> items);
// The issuance entry of a gift card; never throws (a failure is logged).
Task<std::optional<std::string>> createGiftCardIssuanceAccountingEntry(std::string storeId,
                                                                       std::string giftCardId);
// The cancellation entry of a gift card; never throws (a failure is logged).
Task<std::optional<std::string>> createGiftCardCancellationAccountingEntry(std::string storeId,
                                                                           std::string giftCardId,
                                                                           double remainingBalance);
// A campaign's budget posting: true when posted (or nothing was due), false after logging
// "ACCOUNTING LOG: Campaign Budget Allocation {id} - Amount {amount} - Manual entry required".
// Never throws.
Task<bool> createCampaignBudgetAllocationEntry(std::string storeId, CampaignAllocationInput input);

}  // namespace qm::accounting
