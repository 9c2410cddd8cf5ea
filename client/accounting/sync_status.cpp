/*
 * Reads and resets the accounting state of a store's sales and online orders. Both tables go
 * through one store-scoped query builder that also limits online orders to production rows. Counts
 * come from four count-only queries per table. Lists come from one newest-first query per table,
 * which the public reader merges and re-sorts by date. Retrying writes "pending", a zero retry
 * count and a null error onto one record or onto every failed one, and counts the changed rows
 * from the ids the update returns. All queries are awaited one after another.
 */
#include "accounting/sync_status.h"

#include <algorithm>
#include <stdexcept>

#include "export/csv.h"
#include "foundation/backend/query.h"
#include "foundation/backend/rows.h"
#include "foundation/money/dates.h"
#include "foundation/money/money.h"
#include "runtime/clock.h"

namespace qm::accounting {
namespace {

// This is 86 400 000 ms, subtracted from the current epoch time to get the lower bound of the
// completed-in-the-last-day count.
constexpr double kDayMs = 24 * 60 * 60 * 1000;
constexpr int kListedPerTable = 50;

// The table's records of the store (online orders: production only).
Query storeRecords(const std::string& table, const std::string& storeId) {
  Query query = from(table).eq("store_id", storeId).inStore(storeId);
  if (table == "online_orders") query.production();
  return query;
}

Task<long long> countWhere(std::string table, std::string storeId, std::string status,
                           std::string completedSince) {
  Query query = storeRecords(table, storeId);
  // head() with count() asks for the number of matching rows without the rows themselves. A result
  // with no count reads as 0.
  query.select("id").eq("accounting_status", status).head().count();
  // Only the completed count passes a lower bound; an empty string means no date filter.
  if (!completedSince.empty()) query.gte("accounting_completed_at", completedSince);
  QueryResult result = co_await query.execute();
  co_return result.count.value_or(0);
}

Task<SyncCounts> countsOf(std::string table, std::string storeId) {
  const std::string dayAgo = isoInstant(epochMs() - kDayMs);
  SyncCounts counts;
  counts.failed = co_await countWhere(table, storeId, "failed", "");
  counts.pending = co_await countWhere(table, storeId, "pending", "");
  counts.processing = co_await countWhere(table, storeId, "processing", "");
  counts.completeLast24Hours = co_await countWhere(table, storeId, "complete", dayAgo);
  co_return counts;
}

SyncRecord syncRecordFrom(const nlohmann::json& row, bool onlineOrder) {
  // The label handed to RowReader is the record kind. A row without accounting_status reads as
  // "pending".
  const RowReader reader(row, onlineOrder ? "online order" : "sale");
  return SyncRecord{.id = reader.requiredText("id"),
                    .onlineOrder = onlineOrder,
                    .createdAt = reader.text("created_at"),
                    .amount = reader.number(onlineOrder ? "total_amount" : "total"),
                    .paymentMethod = reader.text("payment_method"),
                    .status = reader.text("accounting_status", "pending"),
                    .retryCount = static_cast<int>(reader.number("accounting_retry_count")),
                    .lastError = reader.text("last_accounting_error"),
                    .completedAt = reader.text("accounting_completed_at")};
}

Task<std::vector<SyncRecord>> recordsOf(std::string table, std::string storeId,
                                        std::string status) {
  const bool onlineOrder = table == "online_orders";
  Query query = storeRecords(table, storeId);
  // The amount column differs per table: sales keep "total" and online orders keep "total_amount".
  // Both land in SyncRecord::amount.
  query.select(std::string("id, created_at, payment_method, accounting_status, "
                           "accounting_retry_count, last_accounting_error, "
                           "accounting_completed_at, ") +
               (onlineOrder ? "total_amount" : "total"));
  if (!status.empty()) query.eq("accounting_status", status);
  OrderOptions newestFirst{.ascending = false};
  // Each table yields at most kListedPerTable (50) rows, newest first, so the merged list holds at
  // most 100.
  nlohmann::json rows =
      co_await query.order("created_at", newestFirst).limit(kListedPerTable).rows();
  std::vector<SyncRecord> records;
  for (const nlohmann::json& row : rows) records.push_back(syncRecordFrom(row, onlineOrder));
  co_return records;
}

nlohmann::json queuedAgain() {
  return {{"accounting_status", "pending"},
          {"accounting_retry_count", 0},
          {"last_accounting_error", nullptr}};
}

Task<long long> requeue(std::string table, std::string storeId, std::string recordId) {
  Query query = storeRecords(table, storeId);
  query.update(queuedAgain()).returning("id");
  // An empty id switches from one record to every failed record of the store. A given id is
  // requeued whatever its current state.
  if (recordId.empty()) {
    query.eq("accounting_status", "failed");
  } else {
    query.eq("id", recordId);
  }
  nlohmann::json rows = co_await query.rows();
  // The update returns the ids of the rows it changed, so their number is how many were requeued;
  // it is 0 when nothing matched.
  co_return static_cast<long long>(rows.size());
}

}  // namespace

Task<SyncStatusCounts> getAccountingSyncCounts(std::string storeId) {
  SyncStatusCounts counts;
  counts.sales = co_await countsOf("sales", storeId);
  counts.onlineOrders = co_await countsOf("online_orders", storeId);
  // The total is the field-by-field sum of the two tables, so it never needs its own queries.
  counts.total = SyncCounts{.failed = counts.sales.failed + counts.onlineOrders.failed,
                            .pending = counts.sales.pending + counts.onlineOrders.pending,
                            .processing = counts.sales.processing + counts.onlineOrders.processing,
                            .completeLast24Hours = counts.sales.completeLast24Hours +
                                                   counts.onlineOrders.completeLast24Hours};
  co_return counts;
}

Task<std::vector<SyncRecord>> getAccountingSyncRecords(std::string storeId, std::string status) {
  std::vector<SyncRecord> records = co_await recordsOf("sales", storeId, status);
  std::vector<SyncRecord> orders = co_await recordsOf("online_orders", storeId, status);
  records.insert(records.end(), orders.begin(), orders.end());
  // The sort compares parsed instants rather than strings. An empty or unparsable date counts as 0
  // and sinks to the end. stable_sort keeps sales ahead of online orders when dates tie.
  std::stable_sort(records.begin(), records.end(), [](const SyncRecord& a, const SyncRecord& b) {
    return readInstant(a.createdAt).value_or(0) > readInstant(b.createdAt).value_or(0);
  });
  co_return records;
}

Task<void> retryAccountingRecord(std::string storeId, std::string recordId) {
  // An empty id is refused here because requeue would otherwise read it as "every failed record".
  if (recordId.empty()) throw std::runtime_error("Not found in sales or online orders");
  long long sales = co_await requeue("sales", storeId, recordId);
  // A matching sale ends the search, so the online orders table is only touched when no sale had
  // this id.
  if (sales > 0) co_return;
  long long orders = co_await requeue("online_orders", storeId, recordId);
  if (orders == 0) throw std::runtime_error("Not found in sales or online orders");
}

Task<long long> retryAllFailedAccounting(std::string storeId) {
  long long sales = co_await requeue("sales", storeId, "");
  long long orders = co_await requeue("online_orders", storeId, "");
  co_return sales + orders;
}

std::string syncRecordsCsv(const std::vector<SyncRecord>& records) {
  exports::CsvWriter csv;
  csv.row({"Transaction ID", "Date", "Amount", "Payment Method", "Status", "Retry Count", "Error",
           "Completed At"});
  for (const SyncRecord& record : records) {
    // The header row goes through row() and each record through quotedRow(). The amount is written
    // with two decimal places.
    csv.quotedRow({record.id, record.createdAt, formatPlainNumber(record.amount, 2),
                   record.paymentMethod, record.status, std::to_string(record.retryCount),
                   record.lastError, record.completedAt});
  }
  return csv.text();
}

}  // namespace qm::accounting
