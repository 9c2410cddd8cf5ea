#pragma once

// A store's books made ready: the 17 account types and the 43 standard accounts every store
// starts with, added where the store lacks them.

#include <string>
#include <vector>

#include "accounting/journal_rules.h"
#include "runtime/task.h"

namespace qm::accounting {

// Adds the account types the store lacks (a duplicate counts as added), then every standard
// account whose code the store has not got (active, balance and opening balance 0), and answers
// the store's chart. A duplicate while adding accounts (another device at it) reads the chart
// instead. Throws BackendError for any other failure.
Task<std::vector<Account>> createStandardChartOfAccounts(std::string storeId);
// Kept for the callers that ask for it: always true, checks nothing.
Task<bool> ensureRequiredAccounts(std::string storeId);
// createStandardChartOfAccounts once. Throws its errors.
Task<void> setupStoreAccounting(std::string storeId);
// setupStoreAccounting up to 3 times, waiting 2 s and then 4 s between attempts; throws the last
// attempt's error.
Task<void> setupStoreAccountingWithRetry(std::string storeId);

}  // namespace qm::accounting
