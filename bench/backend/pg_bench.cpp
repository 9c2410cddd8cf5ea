// The database side of the gateway benchmark: the exact statements qm-backend sends for a
// request (its transaction, role and request settings, and the SQL its builder makes for
// the same query string), run straight through libpq on N connections for S seconds.
//
//   qm-pg-bench --cluster FOLDER --token JWT
//               --kind get|embed|post|rpc|count10k|ledger50|catalog50k
//               [--threads N] [--seconds S]
// Prints "requests_per_second <value>".

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "gateway/catalog.h"
#include "gateway/crypto.h"
#include "gateway/jwt.h"
#include "gateway/pg.h"
#include "gateway/query.h"
#include "gateway/sql_builder.h"

namespace {

using namespace qm::backend;

// The store used as the request's store context, and by the ledger filter, for every workload
// except catalog50k.
constexpr const char* kDemoStore = "5d000000-0000-4000-8000-000000000001";
// The store backend/scripts/seed-bench-catalogue fills.
constexpr const char* kBenchCatalogueStore = "5d000000-0000-4000-8000-0000000000be";

// One request's SQL and parameters, whether it may run in a read-only transaction, and the store
// id placed in request.headers.
struct Workload {
  SqlStatement statement;
  bool readOnly = true;
  std::string store = kDemoStore;  // the request's store context
};

// Builds the SQL with the same SqlBuilder and query-string parsing that the gateway uses, against
// the loaded catalog.
Workload workload(const Catalog& catalog, const std::string& kind) {
  SqlBuilder builder(catalog);
  Workload work;
  if (kind == "get") {
    work.statement = builder.read(
        *catalog.relation("products"),
        parseQuery(splitQueryString("select=*&id=eq.b0000000-0000-4000-8000-000000000001")), {});
  } else if (kind == "embed") {
    work.statement =
        builder.read(*catalog.relation("products"),
                     parseQuery(splitQueryString("select=id,name,product_variants(sku,price)"
                                                 "&id=eq.b0000000-0000-4000-8000-000000000003")),
                     {});
  } else if (kind == "count10k") {
    // exactCount makes the builder's statement also produce an exact row count, adding that cost
    // to the measurement.
    ReadOptions options;
    options.exactCount = true;
    work.statement =
        builder.read(*catalog.relation("products"),
                     parseQuery(splitQueryString("select=id,name&limit=10000")), options);
  } else if (kind == "ledger50") {
    ReadOptions options;
    options.exactCount = true;
    work.statement = builder.read(
        *catalog.relation("general_ledger"),
        parseQuery(splitQueryString("select=*&store_id=eq.5d000000-0000-4000-8000-000000000001"
                                    "&entry_date=not.is.null&order=entry_date.desc,created_at.desc"
                                    "&offset=0&limit=50")),
        options);
  } else if (kind == "post") {
    work.statement = builder.insert(
        *catalog.relation("products"), parseQuery({}),
        nlohmann::json::parse(
            R"({"name":"Bench item","store_id":"5d000000-0000-4000-8000-000000000001"})"),
        {});
    // An insert cannot run under BEGIN READ ONLY.
    work.readOnly = false;
  } else if (kind == "rpc") {
    CallPlan plan =
        builder.call("log_system_error",
                     nlohmann::json::parse(R"({"p_source":"bench","p_message":"benchmark"})"),
                     parseQuery({}), {});
    work.statement = std::move(plan.statement);
    // The RPC plan decides for itself whether the call is read-only.
    work.readOnly = plan.readOnly;
  } else if (kind == "catalog50k") {
    // The catalog cache's "products" rows of the bench store, aggregated by the database alone.
    work.statement.sql =
        "SELECT coalesce(json_agg(i ORDER BY i.name, i.sku), '[]')::text "
        "FROM public.inventory_view i WHERE i.store_id = $1::uuid AND i.is_active "
        "AND i.variant_is_active AND i.deleted_at IS NULL AND i.variant_deleted_at IS NULL";
    work.statement.params = {std::string(kBenchCatalogueStore)};
    // The headers then name the bench catalogue store instead of the demo store.
    work.store = kBenchCatalogueStore;
  } else {
    // An unknown kind stops the program before any connection is opened for load.
    throw std::runtime_error("unknown kind " + kind);
  }
  return work;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cluster, token, kind = "get";
  unsigned threads = 8;
  int seconds = 10;
  // Options are read in pairs. Unknown options are skipped, and a final option without a value is
  // ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i], value = argv[i + 1];
    if (option == "--cluster")
      cluster = value;
    else if (option == "--token")
      token = value;
    else if (option == "--kind")
      kind = value;
    else if (option == "--threads")
      threads = static_cast<unsigned>(std::stoi(value));
    else if (option == "--seconds")
      seconds = std::stoi(value);
  }
  if (cluster.empty() || token.empty()) {
    std::cerr << "usage: qm-pg-bench --cluster FOLDER --token JWT --kind KIND\n";
    return 2;
  }
  // Every connection logs in as authenticator, and each request then switches role inside its
  // transaction.
  std::string connectionInfo = "host=" + cluster + "/run dbname=quillmart user=authenticator";
  // The catalog is loaded once on its own connection. The workers only read it through the
  // prebuilt statement.
  PgConnection catalogConnection(connectionInfo);
  Catalog catalog = Catalog::load(catalogConnection);
  Workload work = workload(catalog, kind);
  // The claims as the gateway would pass them (not verified here: this side has no HTTP).
  std::string payload;
  // Takes the text between the first and last dot, the token's payload segment, and decodes it
  // into the claims JSON.
  base64UrlDecode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1),
                  payload);
  std::string headers = R"({"x-store-context":")" + work.store + R"("})";

  // The only state shared by the threads: a stop flag and a request counter. Relaxed ordering is
  // enough because join publishes the final count.
  std::atomic<bool> running{true};
  std::atomic<long> done{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // Each thread opens its own connection, since a libpq connection serves one request stream
      // at a time.
      PgConnection connection(connectionInfo);
      while (running.load(std::memory_order_relaxed)) {
        // The four statements of a request are sent as one pipeline. Passing true to set_config
        // limits each setting to this transaction, so COMMIT clears the role and claims before the
        // next request.
        connection.pipeline(
            {{work.readOnly ? "BEGIN READ ONLY" : "BEGIN", {}},
             {"SELECT set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
              "set_config('request.headers', $3, true), set_config('request.method', $4, true), "
              "set_config('request.path', $5, true), "
              "set_config('statement_timeout', '15s', true)",
              {std::string("authenticated"), payload, headers, std::string("GET"),
               std::string("/rest/v1/bench")}},
             {work.statement.sql, work.statement.params},
             {"COMMIT", {}}});
        // A request counts once its COMMIT has completed.
        done.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // Threads see the flag only between requests. Each finishes its current one, which is still
  // counted.
  running = false;
  for (std::thread& worker : workers) worker.join();
  // The rate divides by the planned duration, not by the measured time until all threads have
  // joined.
  std::printf("requests_per_second %.1f\n", static_cast<double>(done.load()) / seconds);
  return 0;
}
