#pragma once

// How far the store's counter sales and online orders have come through the books: counts per
// accounting state, the latest records, and putting failed ones back in the worker's queue.

#include <optional>
#include <string>
#include <vector>

#include "runtime/task.h"

namespace qm::accounting {

// Records in each accounting state; `completeLast24Hours` counts those completed in the last day.
struct SyncCounts {
  long long failed = 0;
  long long pending = 0;
  long long processing = 0;
  long long completeLast24Hours = 0;
};
// The counts of sales, of online orders (production only) and their sum.
struct SyncStatusCounts {
  SyncCounts sales;
  SyncCounts onlineOrders;
  SyncCounts total;
};
// One sale or online order as the sync status lists it (an order's `total_amount` as `amount`).
struct SyncRecord {
  std::string id;
  bool onlineOrder = false;
  std::string createdAt;
  double amount = 0;
  std::string paymentMethod;
  std::string status;  // "pending", "processing", "complete", "failed"
  int retryCount = 0;
  std::string lastError;
  std::string completedAt;
};

// The store's counts.
Task<SyncStatusCounts> getAccountingSyncCounts(std::string storeId);
// Up to 100 records, newest first: up to 50 sales and up to 50 online orders, in state `status`
// when given (empty: every state).
Task<std::vector<SyncRecord>> getAccountingSyncRecords(std::string storeId, std::string status);
// "Retry": puts the sale, else the online order, `recordId` back to "pending" with count 0 and
// no error. Throws std::runtime_error "Not found in sales or online orders" when the store has
// neither.
Task<void> retryAccountingRecord(std::string storeId, std::string recordId);
// "Retry all failed": every failed sale and online order of the store back to "pending"; answers
// how many.
Task<long long> retryAllFailedAccounting(std::string storeId);

// The sync status's CSV ("Transaction ID,Date,Amount,Payment Method,Status,Retry Count,Error,
// Completed At", each field quoted).
std::string syncRecordsCsv(const std::vector<SyncRecord>& records);

}  // namespace qm::accounting
