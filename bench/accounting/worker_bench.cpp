// The accounting worker's cost per sale: one worker pass over 10 due sales of the demo store
// (read, claim, revenue and cost entries through create_journal_entry, completion: every
// request through the gateway) beside the same rows written straight through libpq in one
// transaction per sale, measured in the same run on the same cluster.
//
//   QM_TEST_STACK=.../stack.env bench_accounting_worker [ROUNDS]
// Prints the median milliseconds per sale of each and their ratio (target: the worker at most
// 50 ms per sale posted).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "accounting/accounting_worker.h"
#include "foundation/backend/client_fixture.h"
#include "foundation/backend/stack.h"
#include "foundation/backend/store_context.h"

namespace {

using qm::testing::kDemoStoreId;

// Each round seeds this many sales for each side. Per-sale times are the round time divided by it.
constexpr int kSalesPerRound = 10;

// One libpq connection as the postgres superuser over the cluster's run socket. It is not
// copyable, so PQfinish runs exactly once.
class Database {
 public:
  // Throws with the libpq message if the connection fails, so the benchmark stops before timing
  // anything.
  explicit Database(const std::string& clusterFolder)
      : connection_(PQconnectdb(
            ("host=" + clusterFolder + "/run dbname=quillmart user=postgres").c_str())) {
    if (PQstatus(connection_) != CONNECTION_OK) {
      throw std::runtime_error(PQerrorMessage(connection_));
    }
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() { PQfinish(connection_); }

  // Runs `sql` with `values` bound as $1, $2, ...; answers the first column of each row.
  std::vector<std::string> run(const std::string& sql,
                               const std::vector<std::string>& values = {}) {
    std::vector<const char*> parameters;
    for (const std::string& value : values) parameters.push_back(value.c_str());
    // Parameters are sent as text, with null types and lengths, and results come back in text
    // format.
    PGresult* result = PQexecParams(connection_, sql.c_str(), static_cast<int>(parameters.size()),
                                    nullptr, parameters.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      std::string message = PQresultErrorMessage(result);
      PQclear(result);
      throw std::runtime_error(message);
    }
    std::vector<std::string> rows;
    // Only column 0 of each row is kept. Each query here returns a single id column.
    for (int row = 0; row < PQntuples(result); ++row) rows.emplace_back(PQgetvalue(result, row, 0));
    PQclear(result);
    return rows;
  }

 private:
  PGconn* connection_;
};

// Ten due sales of one tea each, older than anything else of the store so a pass takes them.
std::vector<std::string> seedSales(Database& db, const std::string& variantId) {
  // created_at is 2001-01-01 plus 1..10 seconds, which places these sales before the store's real
  // ones. Since each sale has one item, the returned sale_id values are the ten sale ids.
  return db.run(
      "with s as (insert into public.sales (store_id, payment_method, total, subtotal_before_tax, "
      "tax_amount, created_at) select $1, 'cash', 116, 100, 16, timestamptz '2001-01-01' + g * "
      "interval '1 second' from generate_series(1, $3::int) g returning id, store_id) "
      "insert into public.sale_items (sale_id, store_id, inventory_id, quantity, price, subtotal) "
      "select id, store_id, $2, 1, 100, 100 from s returning sale_id",
      {kDemoStoreId, variantId, std::to_string(kSalesPerRound)});
}

// What the worker writes for one sale, straight into the tables: both entries with their lines
// and the completion, in one transaction.
void postDirectly(Database& db, const std::string& saleId, const std::string& userId) {
  // The explicit begin/commit puts one sale's five statements in a single transaction, matching
  // the worker's unit of work.
  db.run("begin");
  const std::string revenue =
      db.run(
            "insert into public.journal_entries (store_id, entry_number, entry_date, description, "
            "reference_type, reference_id, status, created_by) values ($1, 'JE-bench', "
            "current_date, "
            "'Sale transaction', 'SALE', $2, 'POSTED', $3) returning id",
            {kDemoStoreId, saleId, userId})
          .front();
  // Balanced revenue entry: debit 116 to account 1001 equals credit 100 to 4001 plus 16 to 2101,
  // matching the seeded total, subtotal and tax.
  db.run(
      "insert into public.journal_entry_lines (journal_entry_id, store_id, account_id, "
      "description, debit_amount, credit_amount, line_number) select $1, $2, a.id, l.d, l.dr, "
      "l.cr, l.n from (values ('1001', 'Sale payment via cash', 116, 0, 1), ('4001', 'Sales "
      "revenue', 0, 100, 2), ('2101', 'Sales tax collected', 0, 16, 3)) l(code, d, dr, cr, n) "
      "join public.chart_of_accounts a on a.store_id = $2 and a.account_code = l.code",
      {revenue, kDemoStoreId});
  const std::string cost =
      db.run(
            "insert into public.journal_entries (store_id, entry_number, entry_date, description, "
            "reference_type, reference_id, status, created_by) values ($1, 'COGS-bench', "
            "current_date, 'Cost of Goods Sold', 'SALE_COGS', $2, 'POSTED', $3) returning id",
            {kDemoStoreId, saleId, userId})
          .front();
  // The cost of 2.5 is the variant's cost_price times quantity 1, debited to 5001 and credited to
  // 1201.
  db.run(
      "insert into public.journal_entry_lines (journal_entry_id, store_id, account_id, "
      "description, debit_amount, credit_amount, line_number) select $1, $2, a.id, l.d, l.dr, "
      "l.cr, l.n from (values ('5001', 'Cost of goods sold', 2.5, 0, 1), ('1201', 'Inventory "
      "reduction', 0, 2.5, 2)) l(code, d, dr, cr, n) join public.chart_of_accounts a on "
      "a.store_id = $2 and a.account_code = l.code",
      {cost, kDemoStoreId});
  // Marks the sale as done in the same way as the worker's completion step.
  db.run(
      "update public.sales set accounting_status = 'complete', accounting_completed_at = now() "
      "where id = $1",
      {saleId});
  db.run("commit");
}

// Deletes the journal entries that reference each sale, then the sale itself, so the next round
// starts without these rows.
void removeSales(Database& db, const std::vector<std::string>& sales) {
  for (const std::string& id : sales) {
    db.run("delete from public.journal_entries where store_id = $1 and reference_id = $2",
           {kDemoStoreId, id});
    db.run("delete from public.sales where id = $1", {id});
  }
}

// Takes the vector by value, so sorting leaves the caller's data alone. For even counts it picks
// the upper middle, e.g. 4 values → index 2.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double elapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument, 5 rounds are run. A non-numeric argument makes atoi return 0, which is
  // raised to 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const qm::testing::TestStack stack = qm::testing::TestStack::fromEnvironment();
  Database db(stack.values.at("QM_TEST_CLUSTER"));
  // One variant priced 10 with cost 2.5, used by every seeded sale. The random md5 suffix gives
  // each run a different SKU.
  const std::string variantId =
      db.run(
            "with p as (insert into public.products (store_id, name) values ($1, 'Bench tea') "
            "returning id) insert into public.product_variants (product_id, store_id, sku, price, "
            "cost_price) select p.id, $1, 'BENCH-' || substr(md5(random()::text), 1, 10), 10, 2.5 "
            "from p returning id",
            {kDemoStoreId})
          .front();
  // The owner's id is used as created_by for the direct inserts.
  const std::string ownerId =
      db.run("select id::text from auth.users where email = $1", {stack.ownerEmail()}).front();

  // The worker goes through the gateway as the signed-in owner with the demo store as its context.
  // Both must be set before the first pass.
  qm::testing::ClientFixture fixture(stack.settings());
  fixture.run(fixture.client->signInWithPassword(stack.ownerEmail(), stack.ownerPassword()));
  qm::setGlobalStoreContext(std::string(kDemoStoreId));

  std::vector<double> workerMs;
  std::vector<double> directMs;
  for (int round = 0; round < rounds; ++round) {
    const std::vector<std::string> forWorker = seedSales(db, variantId);
    auto start = std::chrono::steady_clock::now();
    qm::accounting::WorkerPassReport report =
        fixture.runtime.run(qm::accounting::processPendingSales(kDemoStoreId), 60000);
    // Time per sale covers the whole pass divided by 10, including the worker's reads and claims.
    workerMs.push_back(elapsedMs(start) / kSalesPerRound);
    // A short pass is only reported, and its time still counts toward the median.
    if (report.posted != kSalesPerRound) {
      std::fprintf(stderr, "the worker posted %d of %d sales\n", report.posted, kSalesPerRound);
    }
    // Removing the worker's sales before seeding again keeps the libpq side from seeing leftover
    // due sales.
    removeSales(db, forWorker);

    const std::vector<std::string> forLibpq = seedSales(db, variantId);
    start = std::chrono::steady_clock::now();
    for (const std::string& id : forLibpq) postDirectly(db, id, ownerId);
    directMs.push_back(elapsedMs(start) / kSalesPerRound);
    removeSales(db, forLibpq);
  }
  // Drops the bench product after the last round, matching on its name within the store.
  db.run("delete from public.products where store_id = $1 and name = 'Bench tea'", {kDemoStoreId});

  const double worker = median(workerMs);
  const double direct = median(directMs);
  std::printf("accounting worker   %8.2f ms per sale posted (median of %d passes of %d sales)\n",
              worker, rounds, kSalesPerRound);
  std::printf("libpq, same rows    %8.2f ms per sale\n", direct);
  // The target compares the worker's absolute median against 50 ms. The ratio is printed for
  // information only.
  std::printf("ratio worker/libpq  %8.2f   (target: the worker at most 50 ms per sale: %s)\n",
              worker / direct, worker <= 50 ? "met" : "missed");
  return 0;
}
