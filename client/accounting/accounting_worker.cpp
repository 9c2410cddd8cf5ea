/*
 * Posts accounting journal entries for a store's sales and online orders, and drives that posting
 * on a timer. processPending reads the takeable records of one RecordKind and keeps those the
 * back-off allows. For each, it claims the record with a conditional update, posts whichever of
 * its revenue and cost entries the journal lacks, then marks it complete or failed.
 * AccountingWorker's timer calls tick, which reschedules itself and spawns runOnce in scope_.
 * runOnce runs the sales pass and then the online-order pass for the global store context, holding
 * busy_ through BusyFlag so that overlapping runs return at once.
 */
#include "accounting/accounting_worker.h"

#include <set>

#include "accounting/accounting.h"
#include "accounting/journal_rules.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/query.h"
#include "foundation/backend/rows.h"
#include "foundation/backend/store_context.h"
#include "foundation/console.h"
#include "foundation/money/dates.h"
#include "runtime/clock.h"

namespace qm::accounting {
namespace {

// The two kinds of record the worker posts, and where each keeps its facts.
struct RecordKind {
  const char* table;
  const char* revenueReference;
  const char* costReference;
  const char* itemsTable;
  const char* itemOwnerColumn;
  const char* itemVariantColumn;
  // onlineOrder switches on the production filter, the paid-only read, the marketplace cost-only
  // rule and the online-order entry input. The reference strings are the reference_type values the
  // journal holds for this kind.
  bool onlineOrder;
};

constexpr RecordKind kSales{"sales",   "SALE",         "SALE_COGS", "sale_items",
                            "sale_id", "inventory_id", false};
constexpr RecordKind kOnlineOrders{"online_orders",
                                   "ONLINE_ORDER",
                                   "ONLINE_ORDER_COGS",
                                   "online_order_items",
                                   "order_id",
                                   "variant_id",
                                   true};

// The records of `kind` a run may take: pending, or left "processing" since before
// `staleBefore` by a run that never finished.
std::string takeableFilter(const std::string& staleBefore) {
  // Takes rows that are pending, or processing with updated_at older than staleBefore. With the
  // 10-minute limit, a record marked processing 11 minutes ago is taken and one marked 5 minutes
  // ago is not.
  return "accounting_status.eq.pending,and(accounting_status.eq.processing,updated_at.lt." +
         staleBefore + ")";
}

Query recordsOfStore(const RecordKind& kind, const std::string& storeId) {
  Query query = from(kind.table).eq("store_id", storeId).inStore(storeId);
  // Online orders are further limited by production(), so only those rows are read, claimed or
  // marked.
  if (kind.onlineOrder) query.production();
  return query;
}

// Takes the record for this device: only one claim of a record that is waiting wins.
Task<bool> claim(const RecordKind& kind, std::string storeId, std::string id, double nowMs) {
  // The update lands only where the row still matches the status filter below, and returning("id")
  // yields a row only for a landed update. A second device racing on the same id finds
  // "processing" with a fresh updated_at and gets no row. Unlike the read filter, this one also
  // accepts status failed.
  nlohmann::json changes = {{"accounting_status", "processing"}, {"updated_at", isoInstant(nowMs)}};
  Query query = recordsOfStore(kind, storeId);
  nlohmann::json rows =
      co_await query.update(changes)
          .eq("id", id)
          .orWhere(
              "accounting_status.in.(pending,failed),and(accounting_status.eq.processing,"
              "updated_at.lt." +
              isoInstant(nowMs - kStaleProcessingMs) + ")")
          .returning("id")
          .rows();
  co_return !rows.empty();
}

Task<void> markComplete(const RecordKind& kind, std::string storeId, std::string id) {
  nlohmann::json changes = {{"accounting_status", "complete"},
                            {"accounting_completed_at", isoInstant(epochMs())},
                            {"last_accounting_error", nullptr}};
  Query query = recordsOfStore(kind, storeId);
  co_await query.update(changes).eq("id", id).execute();
}

Task<void> markFailed(const RecordKind& kind, std::string storeId, std::string id,
                      int retryCountBefore, std::string message) {
  // With 10 maximum retries, a retryCountBefore of 9 makes this the tenth failure: the count
  // becomes 10 and the status failed. At 3, the count becomes 4 and the record returns to pending
  // for the back-off.
  const bool lastAttempt = retryCountBefore >= kWorkerMaxRetries - 1;
  nlohmann::json changes = {{"accounting_retry_count", retryCountBefore + 1},
                            {"last_accounting_error", message.empty() ? "Unknown error" : message},
                            {"last_retry_at", isoInstant(epochMs())},
                            {"accounting_status", lastAttempt ? "failed" : "pending"}};
  Query query = recordsOfStore(kind, storeId);
  co_await query.update(changes).eq("id", id).execute();
}

// The reference types the store's journal already holds for record `id`.
Task<std::set<std::string>> postedReferences(const RecordKind& kind, std::string storeId,
                                             std::string id) {
  // Only this kind's two reference types are looked up, so the set holds at most these two
  // strings.
  std::vector<FilterValue> types = {kind.revenueReference, kind.costReference};
  nlohmann::json rows = co_await from("journal_entries")
                            .select("reference_type")
                            .eq("store_id", storeId)
                            .eq("reference_id", id)
                            .in("reference_type", types)
                            .inStore(storeId)
                            .rows();
  std::set<std::string> posted;
  for (const nlohmann::json& row : rows) posted.insert(RowReader(row).text("reference_type"));
  co_return posted;
}

// The record's sold quantities with each variant's current cost.
Task<std::vector<SoldItemCost>> soldItemCosts(const RecordKind& kind, std::string storeId,
                                              std::string id) {
  // Items are read up to DEFAULT_QUERY_CAP rows. The variant column differs by kind: inventory_id
  // for sales, variant_id for online orders.
  nlohmann::json items = co_await from(kind.itemsTable)
                             .select(std::string(kind.itemVariantColumn) + ", quantity")
                             .eq(kind.itemOwnerColumn, id)
                             .inStore(storeId)
                             .limit(DEFAULT_QUERY_CAP)
                             .rows();
  std::vector<FilterValue> variantIds;
  for (const nlohmann::json& item : items) {
    std::string variantId = RowReader(item).text(kind.itemVariantColumn);
    // Items with no variant id are left out of the price lookup but still produce a cost line
    // below.
    if (!variantId.empty()) variantIds.emplace_back(variantId);
  }
  std::map<std::string, double> costByVariant;
  if (!variantIds.empty()) {
    nlohmann::json variants = co_await from("product_variants")
                                  .select("id, cost_price")
                                  .in("id", variantIds)
                                  .inStore(storeId)
                                  .rows();
    for (const nlohmann::json& variant : variants) {
      const RowReader row(variant, "variant");
      costByVariant[row.requiredText("id")] = row.number("cost_price");
    }
  }
  std::vector<SoldItemCost> costs;
  for (const nlohmann::json& item : items) {
    const RowReader row(item, "sold item");
    auto cost = costByVariant.find(row.text(kind.itemVariantColumn));
    // A quantity whose variant was not found gets cost 0, so the entry still has one line per
    // item. For example, 2 of a variant at 4.5 and 1 of an unknown variant give lines (2, 4.5) and
    // (1, 0).
    costs.push_back(SoldItemCost{.quantity = row.number("quantity"),
                                 .costPrice = cost == costByVariant.end() ? 0 : cost->second});
  }
  co_return costs;
}

// Posts what the record still lacks: its revenue entry (not for an order of a marketplace
// group, whose revenue the marketplace books) and its cost entry.
Task<void> postMissingEntries(const RecordKind& kind, std::string storeId, nlohmann::json record) {
  const std::string id = RowReader(record, kind.table).requiredText("id");
  const bool costOnly =
      kind.onlineOrder && !RowReader(record).text("marketplace_order_group_id").empty();
  // Checking what is already posted makes a retry post only what is missing. If the revenue entry
  // went in and the cost entry threw, the next attempt posts just the cost entry.
  std::set<std::string> posted = co_await postedReferences(kind, storeId, id);
  if (!costOnly && !posted.count(kind.revenueReference)) {
    SaleEntryInput input =
        kind.onlineOrder ? onlineOrderEntryInput(record) : saleEntryInput(record);
    co_await createSaleJournalEntry(storeId, std::move(input));
  }
  if (!posted.count(kind.costReference)) {
    std::vector<SoldItemCost> items = co_await soldItemCosts(kind, storeId, id);
    co_await createCostOfGoodsJournalEntry(storeId, id, kind.onlineOrder, std::move(items));
  }
}

Task<WorkerPassReport> processPending(const RecordKind& kind, std::string storeId) {
  const double nowMs = epochMs();
  Query query = recordsOfStore(kind, storeId);
  // The read takes records under the retry cap that are also pending or stale-processing, oldest
  // created first, at most kWorkerReadLimit of them.
  query.select("*")
      .lt("accounting_retry_count", kWorkerMaxRetries)
      .orWhere(takeableFilter(isoInstant(nowMs - kStaleProcessingMs)))
      .order("created_at")
      .limit(kWorkerReadLimit);
  // Online orders must also be paid.
  if (kind.onlineOrder) query.eq("payment_status", "paid");
  nlohmann::json records = co_await query.rows();

  WorkerPassReport report{.read = static_cast<int>(records.size())};
  std::vector<nlohmann::json> due;
  for (const nlohmann::json& record : records) {
    const RowReader row(record, kind.table);
    const int retries = static_cast<int>(row.number("accounting_retry_count"));
    // A stale processing row skips the back-off check, since the read filter only returns such
    // rows once their claim is past the stale limit.
    const bool stale = row.text("accounting_status") == "processing";
    if (stale ||
        isAccountingDue(retries, readInstant(record.value("last_retry_at", nlohmann::json())),
                        nowMs)) {
      due.push_back(record);
    }
  }
  report.due = static_cast<int>(due.size());
  // report.due keeps the full count, but only the first kWorkerProcessLimit are worked. For
  // example, 20 read and 14 due gives due = 14 and 10 worked; the other 4 wait for a later run.
  if (due.size() > static_cast<size_t>(kWorkerProcessLimit)) due.resize(kWorkerProcessLimit);

  for (const nlohmann::json& record : due) {
    const RowReader row(record, kind.table);
    const std::string id = row.requiredText("id");
    // retries is taken from the read, before the claim, and is the count markFailed adds one to.
    const int retries = static_cast<int>(row.number("accounting_retry_count"));
    // The claim takes a new epochMs() rather than the pass's nowMs, so its updated_at and stale
    // cutoff reflect the moment of the claim.
    bool claimed = co_await claim(kind, storeId, id, epochMs());
    if (!claimed) {
      ++report.skipped;
      continue;
    }
    std::string failure;
    // Any exception while posting becomes a message written on the record, and the loop moves on
    // to the next record.
    try {
      co_await postMissingEntries(kind, storeId, record);
    } catch (...) {
      failure = errorMessage(std::current_exception(), "Unknown error");
    }
    if (failure.empty()) {
      co_await markComplete(kind, storeId, id);
      ++report.posted;
    } else {
      co_await markFailed(kind, storeId, id, retries, failure);
      ++report.failed;
    }
  }
  co_return report;
}

// Clears the busy flag however the run ends, its cancellation included.
class BusyFlag {
 public:
  // Setting busy_ in the constructor and clearing it in the destructor ties the flag to the run's
  // scope. Copies are deleted so that only one object clears it.
  explicit BusyFlag(bool& busy) : busy_(busy) { busy_ = true; }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;
  ~BusyFlag() { busy_ = false; }

 private:
  bool& busy_;
};

// The coroutine holds the raw worker pointer. It is spawned into the worker's scope_, which stop()
// cancels, and the destructor calls stop().
Task<void> runInBackground(AccountingWorker* worker) { co_await worker->runOnce(); }

}  // namespace

Task<WorkerPassReport> processPendingSales(std::string storeId) {
  co_return co_await processPending(kSales, std::move(storeId));
}

Task<WorkerPassReport> processPendingOnlineOrders(std::string storeId) {
  co_return co_await processPending(kOnlineOrders, std::move(storeId));
}

AccountingWorker::~AccountingWorker() { stop(); }

void AccountingWorker::start() {
  // started_ keeps a second start() from beginning a second timer chain.
  if (started_) return;
  started_ = true;
  scheduleNext(kWorkerFirstRunDelayMs);
}

void AccountingWorker::stop() {
  // Clearing the timer and resetting started_ lets a later start() begin a new chain. Cancelling
  // scope_ ends any spawned run, whose BusyFlag then clears busy_.
  if (timer_ != 0) eventLoop().clearTimeout(timer_);
  timer_ = 0;
  started_ = false;
  scope_.cancelAll();
}

void AccountingWorker::scheduleNext(double delayMs) {
  // Each call replaces timer_ with the newest timeout id, which is the one stop() clears.
  timer_ = eventLoop().setTimeout(delayMs, [this] { tick(); });
}

void AccountingWorker::tick() {
  ++ticks_;
  // The next tick is scheduled before the run is spawned, so the chain continues whatever the run
  // does. A tick during a busy run still counts, and its runOnce returns at once.
  scheduleNext(kWorkerIntervalMs);
  scope_.spawn(runInBackground(this));
}

Task<WorkerRunReport> AccountingWorker::runOnce() {
  WorkerRunReport report;
  // These early returns come before BusyFlag, so they leave busy_ untouched and report ran as
  // false.
  if (busy_ || isSuperAdminWildcardActive()) co_return report;
  std::optional<std::string> storeId = getGlobalStoreContext();
  if (!storeId || storeId->empty()) co_return report;
  BusyFlag busy(busy_);
  report.ran = true;
  // Each pass has its own try, so a failing sales pass is logged and the online-order pass still
  // runs. The failing pass's report stays at zeros.
  try {
    report.sales = co_await processPendingSales(*storeId);
  } catch (...) {
    consoleError("Accounting worker could not read the sales: " +
                 errorMessage(std::current_exception(), "Unknown error"));
  }
  try {
    report.onlineOrders = co_await processPendingOnlineOrders(*storeId);
  } catch (...) {
    consoleError("Accounting worker could not read the online orders: " +
                 errorMessage(std::current_exception(), "Unknown error"));
  }
  co_return report;
}

}  // namespace qm::accounting
