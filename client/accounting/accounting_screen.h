#pragma once

// "/accounting": the store's books in tabs (chart of accounts, journal entries, general ledger,
// trial balance, income statement, balance sheet, cash flow, profit summary, sync status).

#include <string>

#include "ui/vnode.h"

namespace qm::accounting {

// The books of store `storeId`, opening on the chart of accounts.
ui::VNode accountingScreen(std::string storeId);
// The books of the active store, following store switches.
ui::VNode activeStoreAccountingScreen();

}  // namespace qm::accounting
