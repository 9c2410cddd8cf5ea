#pragma once

// The tabs of "/accounting", each a component for one store. Only accounting_screen.cpp puts
// them together; tests draw them one at a time.

#include <functional>
#include <string>

#include "ui/vnode.h"

namespace qm::accounting {

// The chart of accounts by category, with search, a category filter, the account form and
// deleting.
ui::VNode chartOfAccountsPanel(std::string storeId);
// The journal, 50 entries a page, with search, status and date filters, and "New journal entry".
ui::VNode journalEntriesPanel(std::string storeId);
// The general ledger, 50 rows a page behind the exact count, by account and dates, with its CSV
// and PDF exports.
ui::VNode generalLedgerPanel(std::string storeId);
// The trial balance by category with its status, CSV and PDF.
ui::VNode trialBalancePanel(std::string storeId);
// The income statement over chosen dates.
ui::VNode incomeStatementPanel(std::string storeId);
// The balance sheet as of a chosen date.
ui::VNode balanceSheetPanel(std::string storeId);
// The cash flow over chosen dates.
ui::VNode cashFlowPanel(std::string storeId);
// The profit summary over chosen dates.
ui::VNode profitSummaryPanel(std::string storeId);
// Where the store's sales and online orders are in the books: counts, the latest records,
// "Retry", "Retry all failed" and the CSV export. `changed` runs after a retry changed states.
ui::VNode syncStatusPanel(std::string storeId, std::function<void()> changed);

}  // namespace qm::accounting
