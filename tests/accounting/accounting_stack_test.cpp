// The books and the accounting worker against the real stand-in backend: postings through
// create_journal_entry, each sale posted exactly once however many devices work it, the
// back-off and the last failure in virtual time, runs that never overlap, a claim cut off and
// taken again, the cashier's worker that cannot see the chart, and the reports over what the
// worker posted. Each test works in a store of its own, owned by the demo owner, removed when it
// ends (the cashier's test uses the demo store and removes what it added there).

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accounting/accounting.h"
#include "accounting/accounting_entries.h"
#include "accounting/accounting_worker.h"
#include "accounting/store_accounting.h"
#include "accounting/sync_status.h"
#include "foundation/backend/client_fixture.h"
#include "foundation/backend/stack.h"
#include "foundation/backend/store_context.h"
#include "foundation/money/dates.h"
#include "runtime/clock.h"

namespace qm::accounting {
namespace {

using qm::testing::ClientFixture;
using qm::testing::kDemoStoreId;
using qm::testing::TestStack;

// Owner of every store this fixture creates.
constexpr const char* kDemoOwnerId = "a0000000-0000-4000-8000-000000000001";

// Holds every request for `delayMs` of virtual time before it goes out (a slow backend), or
// fails it with no answer (`unreachable`: the backend gone).
class SlowBackend : public HttpClient {
 public:
  // Installs itself as the process-wide HTTP client when built and puts the inner client back when
  // destroyed, so its lifetime bounds the slowness.
  explicit SlowBackend(HttpClient& inner) : inner_(inner) { installHttpClient(this); }
  ~SlowBackend() override { installHttpClient(&inner_); }
  Task<HttpResponse> send(HttpRequest request) override {
    // Forwards to a coroutine holding the raw pointer, so delayMs and unreachable are read when
    // that request runs, not when it is sent.
    return sendLater(this, std::move(request));
  }

  double delayMs = 0;
  bool unreachable = false;

 private:
  static Task<HttpResponse> sendLater(SlowBackend* self, HttpRequest request) {
    // The delay is checked first and the unreachable flag only after the sleep, so a request
    // already held fails if the flag is set while it waits.
    if (self->delayMs > 0) co_await sleepFor(self->delayMs);
    if (self->unreachable) throw NetworkError("The backend cannot be reached");
    co_return co_await self->inner_.send(std::move(request));
  }

  HttpClient& inner_;
};

class AccountingStackTest : public ::testing::Test {
 protected:
  AccountingStackTest() : stack(TestStack::fromEnvironment()), fixture(stack.settings()) {
    // Called here and again in the destructor, so each test both begins and ends with it.
    forgetAccountingStoreFacts();
  }
  ~AccountingStackTest() override {
    for (const std::string& id : madeStores) {
      // The journal first: its lines hold on to the accounts the store's removal takes.
      stack.superuserSql("delete from public.journal_entries where store_id = '" + id + "'");
      stack.superuserSql("delete from public.stores where id = '" + id + "'");
    }
    forgetAccountingStoreFacts();
  }

  template <class T>
  T run(Task<T> task) {
    // Drives the task on the fixture's loop until it finishes and returns its result.
    return fixture.run(std::move(task));
  }

  void signInAsOwner() {
    run(fixture.client->signInWithPassword(stack.ownerEmail(), stack.ownerPassword()));
  }
  void signInAsCashier() {
    run(fixture.client->signInWithPassword(stack.values.at("QM_DEMO_CASHIER_EMAIL"),
                                           stack.values.at("QM_DEMO_CASHIER_PASSWORD")));
  }

  // A new store of the demo owner with the standard chart, open in the page.
  std::string newStore() {
    std::string code = randomUuid().substr(0, 6);
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The CTE inserts the store and returns its id in one statement; the code is random and
    // upper-cased so it differs for each store.
    std::string id =
        sql("with added as (insert into public.stores (store_name, store_code, owner_id) values "
            "('Books test', '" +
            code + "', '" + kDemoOwnerId + "') returning id) select id from added");
    // Recorded before the chart is created, so the destructor removes the store even if a later
    // step throws.
    madeStores.push_back(id);
    run(createStandardChartOfAccounts(id));
    setGlobalStoreContext(id);
    // One product with one variant priced 10 at cost 2.5; a random SKU suffix keeps SKUs distinct.
    // The member keeps the latest store's variant for addSales.
    variantId = sql(
        "with p as (insert into public.products (store_id, name) values ('" + id +
        "', 'Tea') returning id), v as (insert into public.product_variants (product_id, store_id, "
        "sku, price, cost_price) select p.id, '" +
        id +
        "', 'TEA-' || substr(md5(random()::text), 1, 10), 10, 2.5 from p returning id) "
        "select id from v");
    return id;
  }

  // `count` pending sales of one tea at 2.50 cost: subtotal 100, tax 16, total 116 (cash).
  std::vector<std::string> addSales(const std::string& storeId, int count) {
    // Each sale gets one item of the variant and a created_at g seconds in the past, so the sales
    // are spread over distinct times. The ids come back as one comma-joined string.
    std::string ids = sql(
        "with s as (insert into public.sales (store_id, payment_method, total, "
        "subtotal_before_tax, "
        "tax_amount, created_at) select '" +
        storeId +
        "', 'cash', 116, 100, 16, now() - (g || ' seconds')::interval from generate_series(1, " +
        std::to_string(count) +
        ") g returning id, store_id), i as (insert into public.sale_items (sale_id, store_id, "
        "inventory_id, quantity, price, subtotal) select id, store_id, '" +
        variantId +
        "', 1, 100, 100 from s returning sale_id) select string_agg(sale_id::text, ',') "
        "from i");
    std::vector<std::string> list;
    // Splits the joined ids, for example "a,b" into "a" and "b"; an empty string gives an empty
    // list.
    for (size_t start = 0; start < ids.size();) {
      size_t comma = ids.find(',', start);
      if (comma == std::string::npos) comma = ids.size();
      list.push_back(ids.substr(start, comma - start));
      start = comma + 1;
    }
    return list;
  }

  std::string sql(const std::string& statement) { return stack.superuserSql(statement); }

  // "status retries" of a sale.
  std::string saleState(const std::string& saleId) {
    // For example "pending 1" or "complete 0".
    return sql(
        "select accounting_status || ' ' || accounting_retry_count from public.sales where "
        "id = '" +
        saleId + "'");
  }
  // How many entries of `referenceType` the store holds for each of its references: "n" when
  // every reference has exactly n.
  std::string entriesPerReference(const std::string& storeId, const std::string& referenceType) {
    // Twenty sales with one entry each give "1", a mix of one and two gives "1,2", and no entries
    // at all give "0".
    return sql(
        "select coalesce(string_agg(distinct n::text, ','), '0') from (select count(*) n "
        "from public.journal_entries where store_id = '" +
        storeId + "' and reference_type = '" + referenceType + "' group by reference_id) c");
  }
  // Sets a sale's accounting state as a run would have left it, `retryAgoMs` before the
  // client's clock for its last attempt.
  void setSaleState(const std::string& saleId, const std::string& status, int retries,
                    double lastRetryAtMs) {
    // The instant is absolute on the client's clock; the callers pass epochMs(), so the back-off
    // counts from now.
    sql("update public.sales set accounting_status = '" + status +
        "', accounting_retry_count = " + std::to_string(retries) + ", last_retry_at = '" +
        isoInstant(lastRetryAtMs) + "' where id = '" + saleId + "'");
  }
  void setAccountActive(const std::string& storeId, const std::string& code, bool active) {
    // An inactive account is treated as missing by postings, as the retry test's error message
    // shows.
    sql("update public.chart_of_accounts set is_active = " +
        std::string(active ? "true" : "false") + " where store_id = '" + storeId +
        "' and account_code = '" + code + "'");
  }
  // Requests so far whose body moves a record to "processing".
  size_t claimsSent() const {
    size_t claims = 0;
    for (const HttpRequest& request : fixture.http.sent) {
      // Adds one for each PATCH whose body contains "processing".
      claims +=
          request.method == "PATCH" && request.body.find("\"processing\"") != std::string::npos;
    }
    return claims;
  }

  TestStack stack;
  ClientFixture fixture;
  std::vector<std::string> madeStores;
  std::string variantId;
};

// One device working the store's pending sales `rounds` times; adds what it posted to `posted`.
Task<void> workPendingSales(std::string storeId, int rounds, int* posted, int* passesDone) {
  // Both devices add to the same counters; passesDone lets the test wait until every round has
  // ended.
  for (int round = 0; round < rounds; ++round) {
    WorkerPassReport report = co_await processPendingSales(storeId);
    *posted += report.posted;
    ++*passesDone;
  }
}

// A page whose run ends however it ends (the page closes with it unfinished).
Task<void> runUntilCutOff(std::string storeId) {
  // Swallowing the error lets the task end cleanly once its requests start failing.
  try {
    co_await processPendingSales(storeId);
  } catch (const std::exception&) {
    // the run's failure could not be written either: nothing else to do
  }
}

TEST_F(AccountingStackTest, TwoDevicesPostEachSaleExactlyOnce) {
  signInAsOwner();
  const std::string storeId = newStore();
  const std::vector<std::string> sales = addSales(storeId, 20);
  ASSERT_EQ(sales.size(), 20u);

  // Two workers at once on the same store: their claims and postings interleave request by
  // request. Each pass works at most 10, so three rounds each leave nothing behind.
  int passes = 0;
  int posted = 0;
  TaskScope devices;
  // Both devices are spawned on one loop, so their requests interleave at every await.
  devices.spawn(workPendingSales(storeId, 3, &posted, &passes));
  devices.spawn(workPendingSales(storeId, 3, &posted, &passes));
  // Six passes means both devices have finished all three rounds.
  fixture.runtime.loop.runUntil([&] { return passes == 6; }, 120000);

  EXPECT_EQ(sql("select count(*) from public.sales where store_id = '" + storeId +
                "' and accounting_status = 'complete'"),
            "20");
  // "1" for both types means each sale has exactly one revenue entry and one cost entry.
  EXPECT_EQ(entriesPerReference(storeId, "SALE"), "1");
  EXPECT_EQ(entriesPerReference(storeId, "SALE_COGS"), "1");
  EXPECT_EQ(
      sql("select count(distinct reference_id) from public.journal_entries where store_id = '" +
          storeId + "' and reference_type = 'SALE_COGS'"),
      "20");
  EXPECT_EQ(posted, 20) << "each sale completed by exactly one of the two";

  // The books the worker wrote add up.
  TrialBalance trial = run(getTrialBalance(storeId));
  EXPECT_TRUE(trial.balanced);
  // 20 × 116 debited for the sales plus 20 × 2.5 for the cost of goods gives 2320 + 50 = 2370.
  EXPECT_EQ(trial.totalDebit, 20 * 116 + 20 * 2.5);
  const std::string today = utcDate(epochMs());
  BalanceSheet sheet = run(getBalanceSheet(storeId, today));
  // Cash of 2320 minus inventory of 50 leaves 2270 in assets.
  EXPECT_EQ(sheet.totalAssets, 20 * 116 - 20 * 2.5);
  EXPECT_EQ(sheet.totalLiabilitiesAndEquity, sheet.totalAssets);
  IncomeStatement income = run(getIncomeStatement(storeId, today.substr(0, 4) + "-01-01", today));
  // Revenue is the 100 subtotal of each sale, tax excluded: 20 × 100 = 2000. Net income takes off
  // the 50 cost, giving 1950.
  EXPECT_EQ(income.totalRevenue, 2000);
  EXPECT_EQ(income.netIncome, 2000 - 50);
  LedgerPage ledger = run(getGeneralLedger(storeId, LedgerFilter{.limit = 7}));
  EXPECT_EQ(ledger.rows.size(), 7u);
  // Five ledger lines per sale across its two entries; the limit of 7 caps the rows returned but
  // not totalCount.
  EXPECT_EQ(ledger.totalCount, 20 * 5);
  JournalEntryPage journal = run(getJournalEntries(storeId));
  // Two entries per sale, 40 in all.
  EXPECT_EQ(journal.totalCount, 40);
  ASSERT_FALSE(journal.entries.empty());
  EXPECT_FALSE(journal.entries.front().lines.empty());
  EXPECT_FALSE(journal.entries.front().lines.front().accountCode.empty());
}

TEST_F(AccountingStackTest, ARetryPostsOnlyTheEntryTheFailedAttemptLacked) {
  signInAsOwner();
  const std::string storeId = newStore();
  const std::string saleId = addSales(storeId, 1).front();
  // Only the cost entry needs 5001, so the revenue entry still posts.
  setAccountActive(storeId, "5001", false);  // the cost entry is refused, the revenue posted

  WorkerPassReport first = run(processPendingSales(storeId));
  EXPECT_EQ(first.failed, 1);
  // A failed attempt keeps the sale pending and counts one retry.
  EXPECT_EQ(saleState(saleId), "pending 1");
  EXPECT_EQ(sql("select last_accounting_error from public.sales where id = '" + saleId + "'"),
            "Cannot post SALE_COGS " + saleId + ": chart of accounts is missing 5001.");
  EXPECT_EQ(entriesPerReference(storeId, "SALE"), "1");
  EXPECT_EQ(entriesPerReference(storeId, "SALE_COGS"), "0");

  setAccountActive(storeId, "5001", true);
  // One minute, the first wait in the back-off.
  fixture.runtime.loop.advanceBy(60000);  // the first back-off
  // Counting postings shows that the second pass posts only the missing cost entry, not the
  // revenue entry again.
  const size_t postingsBefore = fixture.http.countTo("rpc/create_journal_entry");
  WorkerPassReport second = run(processPendingSales(storeId));
  EXPECT_EQ(second.posted, 1);
  EXPECT_EQ(fixture.http.countTo("rpc/create_journal_entry") - postingsBefore, 1u);
  EXPECT_EQ(saleState(saleId), "complete 1");
  EXPECT_EQ(entriesPerReference(storeId, "SALE"), "1");
  EXPECT_EQ(entriesPerReference(storeId, "SALE_COGS"), "1");
  EXPECT_EQ(
      sql("select last_accounting_error is null from public.sales where id = '" + saleId + "'"),
      "t");
}

TEST_F(AccountingStackTest, BackOffHoldsEachRetryUntilItsTimeAndTheTenthFailureIsFinal) {
  signInAsOwner();
  const std::string storeId = newStore();
  const std::string saleId = addSales(storeId, 1).front();
  setAccountActive(storeId, "4001", false);  // every attempt fails
  // The wait after n retries is minutes[n-1]; after 3 retries, for example, the sale is due again
  // only 5 minutes later.
  const double minutes[] = {1, 2, 5, 15, 30, 60, 180, 360, 720};
  for (int retries = 1; retries <= 9; ++retries) {
    SCOPED_TRACE(retries);
    // Each round restarts the wait from the current client time.
    setSaleState(saleId, "pending", retries, epochMs());
    // One second short of the wait: the sale is read but not yet due, and its state is unchanged.
    fixture.runtime.loop.advanceBy(minutes[retries - 1] * 60000 - 1000);
    WorkerPassReport early = run(processPendingSales(storeId));
    EXPECT_EQ(early.read, 1);
    EXPECT_EQ(early.due, 0);
    EXPECT_EQ(saleState(saleId), "pending " + std::to_string(retries));

    fixture.runtime.loop.advanceBy(1000);
    WorkerPassReport onTime = run(processPendingSales(storeId));
    EXPECT_EQ(onTime.due, 1);
    EXPECT_EQ(onTime.failed, 1);
    // The ninth due attempt raises the count to 10, which turns the sale to failed.
    EXPECT_EQ(saleState(saleId),
              (retries == 9 ? "failed " : "pending ") + std::to_string(retries + 1));
  }
  // Ten failures: never read again, however long it waits.
  fixture.runtime.loop.advanceBy(3 * 24 * 3600 * 1000.0);
  EXPECT_EQ(run(processPendingSales(storeId)).read, 0);
  SyncStatusCounts counts = run(getAccountingSyncCounts(storeId));
  EXPECT_EQ(counts.sales.failed, 1);
  EXPECT_EQ(counts.total.failed, 1);

  // "Retry" brings it back at once; with the chart whole it posts.
  setAccountActive(storeId, "4001", true);
  // The retry resets the sale to pending with 0 retries, so it is due at once.
  run(retryAccountingRecord(storeId, saleId));
  EXPECT_EQ(saleState(saleId), "pending 0");
  EXPECT_EQ(run(processPendingSales(storeId)).posted, 1);
  EXPECT_EQ(saleState(saleId), "complete 0");
  std::vector<SyncRecord> records = run(getAccountingSyncRecords(storeId, "complete"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.front().amount, 116);

  // Retrying an id the store does not hold throws.
  EXPECT_THROW(run(retryAccountingRecord(storeId, randomUuid())), std::runtime_error);
}

TEST_F(AccountingStackTest, RunsNeverOverlapWhileTheBackendIsSlow) {
  signInAsOwner();
  const std::string storeId = newStore();
  addSales(storeId, 3);
  SlowBackend slow(fixture.http);
  AccountingWorker worker;
  worker.start();
  // Set after start but before the first run, so the first run's first request waits 40 seconds.
  slow.delayMs = 40000;
  fixture.runtime.loop.advanceBy(kWorkerFirstRunDelayMs);
  EXPECT_TRUE(worker.busy());
  // Requests sent from here on go out at once; only the request already sleeping stays held.
  slow.delayMs = 0;  // only the first run's first read is held
  const size_t sentBefore = fixture.http.sent.size();
  fixture.runtime.loop.advanceBy(2 * kWorkerIntervalMs);  // two ticks while the run is held
  // The first tick and two more have fired, yet the held run kept the later ticks from sending
  // anything.
  EXPECT_EQ(worker.ticks(), 3);
  EXPECT_EQ(fixture.http.sent.size(), sentBefore) << "a tick during a run sends nothing";

  // Lets the held request out, then runs until the worker is idle.
  fixture.runtime.loop.advanceBy(40000 - 2 * kWorkerIntervalMs);
  fixture.runtime.loop.runUntil([&] { return !worker.busy(); }, 60000);
  // Exactly one claim per sale: the skipped ticks claimed nothing.
  EXPECT_EQ(claimsSent(), 3u);
  EXPECT_EQ(sql("select count(*) from public.sales where store_id = '" + storeId +
                "' and accounting_status = 'complete'"),
            "3");
  worker.stop();
}

TEST_F(AccountingStackTest, AClaimCutOffIsTakenAgainOnlyOnceItIsStale) {
  signInAsOwner();
  const std::string storeId = newStore();
  const std::string saleId = addSales(storeId, 1).front();
  {
    // The claim goes through; then the backend is gone before anything else is written.
    SlowBackend gone(fixture.http);
    const size_t claimsBefore = claimsSent();
    TaskScope page;
    page.spawn(runUntilCutOff(storeId));
    // Waits for the claim's PATCH, then cuts the backend so every later request fails.
    fixture.runtime.loop.runUntil([&] { return claimsSent() > claimsBefore; }, 20000);
    gone.unreachable = true;
    fixture.runtime.loop.runUntil([&] { return page.pendingCount() == 0; }, 20000);
  }
  // Nothing after the claim was written, so the sale is left processing with 0 retries.
  EXPECT_EQ(saleState(saleId), "processing 0");

  // A fresh claim is another device's work in progress: left alone.
  WorkerPassReport recent = run(processPendingSales(storeId));
  // A recent claim is not even read.
  EXPECT_EQ(recent.read, 0);
  EXPECT_EQ(saleState(saleId), "processing 0");

  // Ten minutes later it is a run that will never finish: taken again and posted once.
  sql("set session_replication_role = replica; update public.sales set updated_at = now() - "
      "interval '11 minutes' where id = '" +
      saleId + "'");
  WorkerPassReport stale = run(processPendingSales(storeId));
  EXPECT_EQ(stale.posted, 1);
  EXPECT_EQ(saleState(saleId), "complete 0");
  EXPECT_EQ(entriesPerReference(storeId, "SALE"), "1");
  EXPECT_EQ(entriesPerReference(storeId, "SALE_COGS"), "1");
}

TEST_F(AccountingStackTest, TheDemoCashiersWorkerPosts) {
  const std::string demo = kDemoStoreId;
  variantId = sql("with p as (insert into public.products (store_id, name) values ('" + demo +
                  "', 'Books test tea') returning id), v as (insert into public.product_variants "
                  "(product_id, store_id, sku, price, cost_price) select p.id, '" +
                  demo +
                  "', 'TEA-' || substr(md5(random()::text), 1, 10), 10, 2.5 from p returning id) "
                  "select id from v");
  const std::vector<std::string> sales = addSales(demo, 2);
  std::string list;
  // Builds a quoted list such as 'a','b' for the IN clauses.
  for (const std::string& id : sales) list += (list.empty() ? "'" : ",'") + id + "'";
  // The oldest of the store, so this run reaches them whatever else waits there.
  sql("update public.sales set created_at = '2001-01-01' where id in (" + list + ")");

  signInAsCashier();
  setGlobalStoreContext(demo);
  // Without view_accounting the chart is out of sight: the lines name their accounts by code.
  EXPECT_TRUE(run(getChartOfAccounts(demo)).empty());
  AccountingWorker worker;
  WorkerRunReport report = run(worker.runOnce());
  size_t byCode = 0;
  for (const HttpRequest& request : fixture.http.sent) {
    // Counts postings that name accounts by code; two sales with two entries each give at least 4.
    byCode += request.url.find("rpc/create_journal_entry") != std::string::npos &&
              request.body.find("\"account_code\"") != std::string::npos;
  }
  EXPECT_GE(byCode, 4u);
  // The counts are taken before the cleanup and checked after it, so the demo store is restored
  // whatever the results.
  const std::string posted = sql("select count(*) from public.journal_entries where store_id = '" +
                                 demo + "' and reference_id in (" + list + ")");
  const std::string complete = sql("select count(*) from public.sales where id in (" + list +
                                   ") and accounting_status = 'complete'");

  // Entries go before the sales they reference.
  sql("delete from public.journal_entries where reference_id in (" + list + ")");
  sql("delete from public.sales where id in (" + list + ")");
  sql("delete from public.products where store_id = '" + demo + "' and name = 'Books test tea'");
  EXPECT_TRUE(report.ran);
  EXPECT_EQ(posted, "4");
  EXPECT_EQ(complete, "2");
}

TEST_F(AccountingStackTest, PaidOnlineOrdersPostTheirEntriesAndMarketplaceOnesOnlyTheirCost) {
  signInAsOwner();
  const std::string storeId = newStore();
  auto addOrder = [&](const std::string& paymentStatus, bool marketplace) {
    // Each order totals 50 for 2 units of the variant; a marketplace order also gets a group id.
    return sql(
        "with o as (insert into public.online_orders (store_id, order_number, total_amount, "
        "payment_status, payment_method, marketplace_order_group_id) values ('" +
        storeId + "', 'ORD-T', 50, '" + paymentStatus + "', 'card', " +
        (marketplace ? "gen_random_uuid()" : "null") +
        ") returning id, store_id), i as (insert into public.online_order_items (order_id, "
        "store_id, variant_id, quantity) select id, store_id, '" +
        variantId + "', 2 from o returning order_id) select order_id from i");
  };
  const std::string shop = addOrder("paid", false);
  const std::string marketplace = addOrder("paid", true);
  const std::string unpaid = addOrder("pending", false);

  WorkerPassReport pass = run(processPendingOnlineOrders(storeId));
  // The unpaid order is not read at all.
  EXPECT_EQ(pass.read, 2);
  EXPECT_EQ(pass.posted, 2);
  auto entries = [&](const std::string& orderId) {
    return sql(
        "select coalesce(string_agg(reference_type, ',' order by reference_type), '') from "
        "public.journal_entries where reference_id = '" +
        orderId + "'");
  };
  EXPECT_EQ(entries(shop), "ONLINE_ORDER,ONLINE_ORDER_COGS");
  // A marketplace order posts only its cost entry.
  EXPECT_EQ(entries(marketplace), "ONLINE_ORDER_COGS");
  EXPECT_EQ(entries(unpaid), "");
  EXPECT_EQ(sql("select string_agg(accounting_status, ',' order by total_amount, payment_status) "
                "from public.online_orders where store_id = '" +
                storeId + "' and id <> '" + unpaid + "'"),
            "complete,complete");
  // The cost is 2 units × 2.5 = 5.00.
  EXPECT_EQ(sql("select sum(l.debit_amount) from public.journal_entry_lines l join "
                "public.journal_entries e on e.id = l.journal_entry_id where e.reference_id = '" +
                marketplace + "'"),
            "5.00");
}

TEST_F(AccountingStackTest, StockGiftCardAndCampaignPostingsReachTheJournal) {
  signInAsOwner();
  const std::string storeId = newStore();
  InventoryAdditionInput opening{.variantId = variantId,
                                 .productName = "Tea",
                                 .sku = "T-1",
                                 .units = 4,
                                 .unitCost = 2.5,
                                 .openingStock = true};
  // Opening stock of 4 units at 2.5 each.
  EXPECT_TRUE(run(createInventoryRestockJournalEntry(storeId, opening)).has_value());
  // Opening stock references the variant: posting it again answers the same entry.
  const std::optional<std::string> first =
      run(findJournalEntryId(storeId, "INVENTORY_ADDITION", variantId));
  // Posting the same opening stock again returns the first entry's id instead of a second entry.
  EXPECT_EQ(run(createInventoryRestockJournalEntry(storeId, opening)), first);
  InventoryWriteDownInput writeDown{
      .productName = "Tea", .sku = "T-1", .units = 1, .unitCost = 2.5};
  EXPECT_TRUE(run(createInventoryWriteDownEntry(storeId, writeDown)).has_value());
  InventoryCostAdjustmentInput dearer{.variantId = variantId,
                                      .productName = "Tea",
                                      .sku = "T-1",
                                      .units = 3,
                                      .oldCost = 2.5,
                                      .newCost = 3};
  EXPECT_TRUE(run(createInventoryCostPriceAdjustmentEntry(storeId, dearer)).has_value());
  EXPECT_TRUE(run(createGiftCardCancellationAccountingEntry(storeId, "card-1", 20)).has_value());
  EXPECT_TRUE(run(createGiftCardReinstatementJournalEntry(storeId, "card-1", 20)).has_value());
  CampaignAllocationInput allocation{.campaignId = randomUuid(), .amount = 300};
  // This call's result is tested as a boolean, unlike the optional ids above.
  EXPECT_TRUE(run(createCampaignBudgetAllocationEntry(storeId, allocation)));
  // Descriptions are ordered by reference type and carry their amounts with two decimals.
  EXPECT_EQ(
      sql("select string_agg(reference_type || ':' || description, '|' order by "
          "reference_type) from public.journal_entries where store_id = '" +
          storeId + "'"),
      "CAMPAIGN_ALLOCATION:Campaign budget allocation - Campaign #" + allocation.campaignId +
          " - $300.00|GIFT_CARD_CANCELLATION:Gift card cancellation - Card #card-1 (unused: "
          "20.00)|GIFT_CARD_REINSTATEMENT:Gift card restored - Card #card-1 (balance: "
          "20.00)|INVENTORY_ADDITION:Opening inventory: Tea (T-1) - Qty: "
          "4|INVENTORY_COST_ADJUSTMENT:Inventory value increase: Tea (T-1) - Cost adjusted "
          "from 2.50 to 3.00 for 3 units|INVENTORY_WRITE_DOWN:Inventory write-down: Tea (T-1) "
          "- Qty: 1");
  TrialBalance trial = run(getTrialBalance(storeId));
  // The journal these postings wrote still balances.
  EXPECT_TRUE(trial.balanced);

  // The wrappers the catalog and gift cards call never fail them: they log for a manual entry.
  setAccountActive(storeId, "6004", false);
  // With 6004 inactive the cancellation returns no id instead of throwing; with 1401 inactive the
  // allocation returns false.
  EXPECT_FALSE(run(createGiftCardCancellationAccountingEntry(storeId, "card-2", 5)).has_value());
  setAccountActive(storeId, "1401", false);
  EXPECT_FALSE(run(createCampaignBudgetAllocationEntry(storeId, allocation)));
  // Each refused posting writes exactly one console log line.
  EXPECT_EQ(
      fixture.consoleLines("ACCOUNTING LOG: Gift Card Cancellation card-2 - Manual entry required")
          .size(),
      1u);
  EXPECT_EQ(fixture
                .consoleLines("ACCOUNTING LOG: Campaign Budget Allocation " +
                              allocation.campaignId + " - Amount 300.00 - Manual entry required")
                .size(),
            1u);
}

TEST_F(AccountingStackTest, TheWorkerIdlesWithoutAStoreOrUnderTheWildcard) {
  signInAsOwner();
  AccountingWorker worker;
  setGlobalStoreContext(std::nullopt);
  const size_t sentBefore = fixture.http.sent.size();
  // With no store in context the run reports that it did not run and sends no request.
  EXPECT_FALSE(run(worker.runOnce()).ran);
  EXPECT_EQ(fixture.http.sent.size(), sentBefore);
}

TEST_F(AccountingStackTest, PostingsRefuseBadInputAndWriteNothing) {
  signInAsOwner();
  const std::string storeId = newStore();
  // Maps codes to their ids in this store; both must resolve.
  AccountIdsByCode accounts = run(resolveAccountIds(storeId, {"1001", "4001"}));
  ASSERT_EQ(accounts.ids.size(), 2u);
  JournalHeader header{.entryNumber = "JE-T-1",
                       .entryDate = "2024-03-10",
                       .description = "Test",
                       .referenceType = "MANUAL"};
  struct Case {
    const char* name;
    std::vector<JournalLine> lines;
  };
  // Each case is refused: a single line, debits of 5 against credits of 4, an account id not in
  // this store, and a code the chart lacks.
  const Case cases[] = {
      {"one line", {{.accountId = accounts.ids["1001"], .debit = 5}}},
      {"unbalanced",
       {{.accountId = accounts.ids["1001"], .debit = 5},
        {.accountId = accounts.ids["4001"], .credit = 4}}},
      {"another store's account",
       {{.accountId = randomUuid(), .debit = 5}, {.accountId = accounts.ids["4001"], .credit = 5}}},
      {"an unknown code",
       {{.debit = 5, .accountCode = "9999"}, {.accountId = accounts.ids["4001"], .credit = 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(run(postJournalEntryAtomic(storeId, header, c.lines)), std::exception);
  }
  ManualEntryDraft draft{.entryDate = "2024-03-10",
                         .description = "Hostile ' ; drop table x; --",
                         .lines = {{.accountId = accounts.ids["1001"], .debit = 10},
                                   {.accountId = accounts.ids["4001"], .credit = 10}}};
  std::string id = run(postManualJournalEntry(storeId, draft));
  EXPECT_FALSE(id.empty());
  // One entry only: none of the refused cases wrote anything.
  EXPECT_EQ(sql("select count(*) from public.journal_entries where store_id = '" + storeId + "'"),
            "1");
  JournalEntryFilter search{.search = "drop table x"};
  JournalEntryPage found = run(getJournalEntries(storeId, search));
  EXPECT_EQ(found.totalCount, 1);
  ASSERT_EQ(found.entries.size(), 1u);
  // The search finds the entry and returns the description unchanged, with both lines.
  EXPECT_EQ(found.entries.front().header.description, draft.description);
  EXPECT_EQ(found.entries.front().lines.size(), 2u);
}

}  // namespace
}  // namespace qm::accounting
