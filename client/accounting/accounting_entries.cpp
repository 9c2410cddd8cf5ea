/*
 * Wraps the journal postings for callers elsewhere. Sale and online order rows are turned into
 * posting inputs and passed straight through, so their failures reach the caller. Gift card and
 * campaign postings instead catch any failure, log it as needing a manual entry and answer an
 * empty result.
 */
#include "accounting/accounting_entries.h"

#include "accounting/accounting.h"
#include "foundation/backend/errors.h"
#include "foundation/console.h"

namespace qm::accounting {
namespace {

// The line the books' keeper looks for when a posting must be made by hand.
void logManualEntryRequired(const std::string& what, const std::exception_ptr& error) {
  // Every swallowed failure logs this one line; errorMessage supplies the fallback text "Unknown
  // error" when the exception carries no message of its own.
  consoleError("ACCOUNTING LOG: " + what + " - Manual entry required (" +
               errorMessage(error, "Unknown error") + ")");
}

}  // namespace

Task<std::string> createSaleAccountingEntry(std::string storeId, nlohmann::json sale) {
  // saleEntryInput builds the posting input from the `sales` row; any refusal or backend error
  // propagates to the caller unchanged.
  co_return co_await createSaleJournalEntry(std::move(storeId), saleEntryInput(sale));
}

Task<std::optional<std::string>> createCOGSAccountingEntry(std::string storeId, std::string saleId,
                                                           std::vector<SoldItemCost> items) {
  // false marks a sale, so the cost entry references the sale rather than an online order; the
  // online order wrapper below passes true.
  co_return co_await createCostOfGoodsJournalEntry(std::move(storeId), std::move(saleId), false,
                                                   std::move(items));
}

Task<std::string> createOnlineOrderAccountingEntry(std::string storeId, nlohmann::json order) {
  co_return co_await createSaleJournalEntry(std::move(storeId), onlineOrderEntryInput(order));
}

Task<std::optional<std::string>> createOnlineOrderCOGSAccountingEntry(
    std::string storeId, std::string orderId, std::vector<SoldItemCost> items) {
  co_return co_await createCostOfGoodsJournalEntry(std::move(storeId), std::move(orderId), true,
                                                   std::move(items));
}

Task<std::optional<std::string>> createGiftCardIssuanceAccountingEntry(std::string storeId,
                                                                       std::string giftCardId) {
  std::exception_ptr failure;
  try {
    // giftCardId is copied, not moved, into the call because the log line below still needs it; a
    // successful answer returns here, so only a failure reaches the logging.
    co_return co_await createGiftCardIssuanceJournalEntry(std::move(storeId), giftCardId);
  } catch (...) {
    failure = std::current_exception();
  }
  // Logging happens after the try block, from the captured exception, and the caller gets nothing
  // back.
  logManualEntryRequired("Gift Card Issuance " + giftCardId, failure);
  co_return std::nullopt;
}

Task<std::optional<std::string>> createGiftCardCancellationAccountingEntry(
    std::string storeId, std::string giftCardId, double remainingBalance) {
  std::exception_ptr failure;
  try {
    co_return co_await createGiftCardCancellationJournalEntry(std::move(storeId), giftCardId,
                                                              remainingBalance);
  } catch (...) {
    failure = std::current_exception();
  }
  // As with issuance, giftCardId stays available for this line because only a copy went into the
  // posting call.
  logManualEntryRequired("Gift Card Cancellation " + giftCardId, failure);
  co_return std::nullopt;
}

Task<bool> createCampaignBudgetAllocationEntry(std::string storeId, CampaignAllocationInput input) {
  std::exception_ptr failure;
  try {
    // The posting's answer is discarded, so an allocation that posted nothing still counts as
    // success; input is copied so its campaign id and amount remain for the log line.
    co_await createCampaignBudgetAllocation(std::move(storeId), input);
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  logManualEntryRequired("Campaign Budget Allocation " + input.campaignId + " - Amount " +
                             formatPlainNumber(input.amount, 2),
                         failure);
  co_return false;
}

}  // namespace qm::accounting
