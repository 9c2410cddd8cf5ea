#pragma once

// The books of a store against the backend: the chart of accounts, journal entries posted
// through the one atomic procedure (create_journal_entry), the postings of sales, stock, gift
// cards and campaigns, and the reports as typed results. Every operation names its store on its
// requests (Query::inStore), so a late step stays in that store after the page switched.
// Failures throw: BackendError with the backend's message, RowError for a malformed row,
// std::runtime_error for the books' own refusals ("Cannot post …", "Refusing to post unbalanced
// journal entry …"). Screens word them with errorMessage.
//
//   std::vector<accounting::Account> chart = co_await accounting::getChartOfAccounts(storeId);
//   accounting::TrialBalance trial = co_await accounting::getTrialBalance(storeId);

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "accounting/journal_rules.h"
#include "foundation/money/money.h"
#include "runtime/task.h"

namespace qm::accounting {

// ---- Chart of accounts ----

// Every account type of the store, ordered by category.
Task<std::vector<AccountType>> getAccountTypes(std::string storeId);
// The store's active accounts with their types, ordered by code, at most 10,000.
Task<std::vector<Account>> getChartOfAccounts(std::string storeId);
// Adds an account to the store (the request's store context decides the store: no `store_id`
// is sent) and answers it.
Task<Account> createAccount(std::string storeId, AccountDraft draft);
// Writes `draft` over the account `accountId` with `updated_at` now and answers it; throws
// std::runtime_error "Account not found" when no row changed.
Task<Account> updateAccount(std::string storeId, std::string accountId, AccountDraft draft);
// Deletes the account; throws std::runtime_error "System accounts cannot be deleted" for a
// system account and "Account not found" when no row was deleted.
Task<void> deleteAccount(std::string storeId, std::string accountId);

// ---- Journal entries ----

// Which entries a journal page shows. Empty texts filter nothing; `search` matches entry number
// or description.
struct JournalEntryFilter {
  long long limit = 50;
  long long offset = 0;
  std::string search;
  std::string status;     // "POSTED", "DRAFT", "REVERSED"
  std::string startDate;  // YYYY-MM-DD, inclusive
  std::string endDate;    // YYYY-MM-DD, inclusive
};
// A page of entries with the exact number of entries the filter matches.
struct JournalEntryPage {
  std::vector<JournalEntry> entries;
  long long totalCount = 0;
};
// Entries with their lines, newest `entry_date` first, then newest `created_at`.
Task<JournalEntryPage> getJournalEntries(std::string storeId, JournalEntryFilter filter);
// The first 50 entries.
Task<JournalEntryPage> getJournalEntries(std::string storeId);

// Posts header and lines in one transaction through create_journal_entry and answers the new
// entry's id. Throws BackendError with the backend's message, or std::runtime_error "Journal
// entry was not created" for an empty answer.
Task<std::string> postJournalEntryAtomic(std::string storeId, JournalHeader header,
                                         std::vector<JournalLine> lines);
// Posts a manual entry (prepareManualEntry's checks first: its std::invalid_argument carries the
// form's message) and answers its id.
Task<std::string> postManualJournalEntry(std::string storeId, ManualEntryDraft draft);

// The ids of the store's active accounts with `codes`, by code (codes it lacks are absent).
Task<AccountIdsByCode> resolveAccountIds(std::string storeId, std::vector<std::string> codes);

// ---- Reports ----

// Which ledger rows to read: empty texts filter nothing.
struct LedgerFilter {
  std::string accountId;
  std::string fromDate;  // YYYY-MM-DD, inclusive
  std::string toDate;    // YYYY-MM-DD, inclusive
  long long limit = 50;
  long long offset = 0;
};
// A page of the ledger and the exact number of rows the filter matches.
struct LedgerPage {
  std::vector<LedgerRow> rows;
  long long totalCount = 0;
};
// `general_ledger` rows with a date, newest first.
Task<LedgerPage> getGeneralLedger(std::string storeId, LedgerFilter filter);
// The store's trial balance.
Task<TrialBalance> getTrialBalance(std::string storeId);
// The income statement from `startDate` to `endDate` (YYYY-MM-DD, both included); throws
// std::invalid_argument "Please select start and end dates" when either is empty.
Task<IncomeStatement> getIncomeStatement(std::string storeId, std::string startDate,
                                         std::string endDate);
// The balance sheet as of `asOfDate`; throws std::invalid_argument "Please select as-of date"
// when it is empty.
Task<BalanceSheet> getBalanceSheet(std::string storeId, std::string asOfDate);
// The cash flow from `startDate` to `endDate`; throws std::invalid_argument "Please select start
// and end dates" when either is empty.
Task<CashFlowStatement> getCashFlowStatement(std::string storeId, std::string startDate,
                                             std::string endDate);
// store_profit_summary for the period (empty dates: unbounded); nothing when the backend fails
// or answers no row.
Task<std::optional<ProfitSummary>> getProfitSummary(std::string storeId, std::string fromDate,
                                                    std::string toDate);

// The store's default currency (its `store_currencies` row with `is_default`: code and symbol,
// the symbol from the code when the row has none), else USD "$"; read once per store and page.
Task<CurrencyDescription> getStoreCurrencyDescriptor(std::string storeId);
// Today's date in the store's time zone (its `timezone`, read once per store and page; UTC when
// missing or not a known zone, or when the read fails).
Task<std::string> storeEntryDate(std::string storeId);
// Forgets the currencies and time zones read so far (a new person, a test).
void forgetAccountingStoreFacts();

// ---- Postings ----

// Posts a sale's (or online order's) revenue entry (prepareSaleEntry: its refusals are thrown)
// numbered "JE-…" and dated today UTC, and answers its id. When the store already holds an entry
// for the reference (the backend names idx_journal_entries_reference_unique), answers that
// entry's id instead (empty when this reader may not see it: it exists all the same). A sale
// of nothing (no payment, revenue or tax) posts nothing and answers an empty id.
Task<std::string> createSaleJournalEntry(std::string storeId, SaleEntryInput input);
// Posts the cost entry of a sale or online order (prepareCostOfGoodsEntry), dated today in the
// store's zone; nothing (and no request) for a cost of 0 or below. Duplicates as above.
Task<std::optional<std::string>> createCostOfGoodsJournalEntry(std::string storeId,
                                                               std::string referenceId,
                                                               bool onlineOrder,
                                                               std::vector<SoldItemCost> items);
// Posts a stock addition ("INV-…", dated today in the store's zone); nothing for a zero amount.
Task<std::optional<std::string>> createInventoryRestockJournalEntry(std::string storeId,
                                                                    InventoryAdditionInput input);
// Posts a write-down ("INVADJ-…"); nothing unless units and cost are above 0.
Task<std::optional<std::string>> createInventoryWriteDownEntry(std::string storeId,
                                                               InventoryWriteDownInput input);
// Posts a cost change ("INVADJ-…"); nothing when the difference is under 0.01.
Task<std::optional<std::string>> createInventoryCostPriceAdjustmentEntry(
    std::string storeId, InventoryCostAdjustmentInput input);
// Has the backend post a gift card's issuance (post_gift_card_issuance_journal) and answers the
// entry's id, or nothing when the backend posted none.
Task<std::optional<std::string>> createGiftCardIssuanceJournalEntry(std::string storeId,
                                                                    std::string giftCardId);
// Posts a cancellation ("GCC-…"); nothing when the remaining balance is 0 or below.
Task<std::optional<std::string>> createGiftCardCancellationJournalEntry(std::string storeId,
                                                                        std::string giftCardId,
                                                                        double remainingBalance);
// Posts a reinstatement ("GCR-…"); nothing when the balance is 0 or below.
Task<std::optional<std::string>> createGiftCardReinstatementJournalEntry(std::string storeId,
                                                                         std::string giftCardId,
                                                                         double balance);
// Posts a campaign's budget allocation ("CAM-ALLOC-…") or increase ("CAM-UPDATE-…"), naming the
// store's production campaign (else, or when it cannot be read, "Campaign #{id}") and the amount
// in the store currency.
Task<std::optional<std::string>> createCampaignBudgetAllocation(std::string storeId,
                                                                CampaignAllocationInput input);

// The id of the store's entry for a reference, if any.
Task<std::optional<std::string>> findJournalEntryId(std::string storeId, std::string referenceType,
                                                    std::string referenceId);

}  // namespace qm::accounting
