#pragma once

// Queries of the backend's REST tables and procedures, written as a chain and sent through the
// backend client. The requests are the hosted platform's own REST forms (select strings with
// embeds, filters, order, ranges, counts, single rows), so the same code runs against the
// platform and the local stand-in.
//
//   nlohmann::json products = co_await from("products")
//       .select("id, name, variants:product_variants(id, sku, price)")
//       .eq("store_id", storeId)
//       .inStore(storeId)                            // its "x-store-context", kept to the end
//       .is("deleted_at", nullptr)
//       .search({"name", "sku"}, typedText)        // or=(name.ilike.%text%,sku.ilike.%text%)
//       .order("name")
//       .limit(DEFAULT_QUERY_CAP)
//       .rows();
//
//   nlohmann::json row = co_await from("customers").insert(payload).returning().one();
//   QueryResult page = co_await from("sales").select("*").range(0, 49).count().execute();
//   nlohmann::json total = co_await rpcQuery("compute_checkout_totals", args).json();
//
// Values are sent as they are (numbers and booleans in their JSON form); every key and value
// is URL-encoded. User text placed in an "or" filter must go through escapeOrTerm (search()
// does it).

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/http.h"
#include "runtime/task.h"

namespace qm {

class BackendClient;

// A value in a filter: text, a number or a boolean, written as PostgREST reads it.
class FilterValue {
 public:
  FilterValue(std::string text) : text_(std::move(text)) {}
  FilterValue(std::string_view text) : text_(text) {}
  FilterValue(const char* text) : text_(text) {}
  FilterValue(int number) : text_(std::to_string(number)) {}
  FilterValue(long number) : text_(std::to_string(number)) {}
  FilterValue(long long number) : text_(std::to_string(number)) {}
  FilterValue(double number) : text_(nlohmann::json(number).dump()) {}
  FilterValue(bool flag) : text_(flag ? "true" : "false") {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

enum class CountMode { kExact, kPlanned, kEstimated };

struct OrderOptions {
  bool ascending = true;
  std::optional<bool> nullsFirst;  // nothing: the database's default
  std::string referencedTable;     // order an embedded table's rows instead
};

struct UpsertOptions {
  std::string onConflict;  // "col" or "col1,col2"; empty: the primary key
  bool ignoreDuplicates = false;
};

// The answer of a query: its JSON (rows, a row, a procedure's value, or null), the total row
// count when one was asked for, and the HTTP status.
struct QueryResult {
  nlohmann::json data;
  std::optional<long long> count;
  int status = 0;
};

class Query {
 public:
  // A read of `table` (GET, select "*" until select() says otherwise).
  explicit Query(std::string table);

  // A call of the procedure `name` with named arguments (POST rpc/name); its rows can be
  // filtered and ordered like a table's.
  static Query procedure(std::string name, nlohmann::json arguments);

  // ---- What to answer ----

  // The columns and embeds to answer; white space outside double quotes is dropped. After a
  // write, select() (or returning()) asks for the written rows.
  Query& select(std::string_view columns = "*");
  // After insert/update/upsert/remove: answer the written rows (return=representation).
  Query& returning(std::string_view columns = "*") { return select(columns); }

  // ---- Filters (repeated filters all apply) ----

  Query& eq(std::string_view column, FilterValue value);
  Query& neq(std::string_view column, FilterValue value);
  Query& gt(std::string_view column, FilterValue value);
  Query& gte(std::string_view column, FilterValue value);
  Query& lt(std::string_view column, FilterValue value);
  Query& lte(std::string_view column, FilterValue value);
  // Patterns with "%" (or "*") as the wildcard.
  Query& like(std::string_view column, std::string_view pattern);
  Query& ilike(std::string_view column, std::string_view pattern);
  // column IS NULL / TRUE / FALSE.
  Query& is(std::string_view column, std::nullptr_t);
  Query& is(std::string_view column, bool value);
  // column IS NOT NULL.
  Query& isNotNull(std::string_view column);
  // column = one of `values` (duplicates dropped; values with "," "(" ")" or quotes are quoted).
  Query& in(std::string_view column, const std::vector<FilterValue>& values);
  Query& notIn(std::string_view column, const std::vector<FilterValue>& values);
  // A jsonb or array column contains `value` (cs).
  Query& contains(std::string_view column, const nlohmann::json& value);
  // Equality on every key of `columns` (an object of column -> value).
  Query& match(const nlohmann::json& columns);
  // column=operator.raw, written as given (for operators without a method of their own).
  Query& filter(std::string_view column, std::string_view op, std::string_view raw);
  // Rows that satisfy any condition of `conditions`: "a.eq.1,b.is.null"; on an embedded
  // table with `referencedTable`. User text inside must be cleaned with escapeOrTerm.
  Query& orWhere(std::string_view conditions, std::string_view referencedTable = {});
  // Rows where any of `columns` contains `term` ignoring case; `term` is cleaned with
  // escapeOrTerm and an empty term adds no filter.
  Query& search(std::initializer_list<std::string_view> columns, std::string_view term);
  // Only rows of the "production" environment (tables with an `environment` column).
  Query& production() { return eq("environment", "production"); }

  // ---- The store it works in ----

  // Sends the query in the store `storeId` ("x-store-context"), whatever store the page has
  // open when it is sent. Without it the query takes the page's store context when it starts
  // (store_context.h). Every operation that takes a store id names it here.
  Query& inStore(std::string storeId);

  // ---- Order, ranges, counts, shape ----

  Query& order(std::string_view column, OrderOptions options);
  // Ascending, nulls where the backend puts them. Overloads rather than defaulted options
  // throughout: g++ 12 frees a defaulted options temporary twice inside `co_await`.
  Query& order(std::string_view column);
  Query& limit(long long count, std::string_view referencedTable = {});
  // Rows `from` to `to`, both included, counted from 0.
  Query& range(long long from, long long to, std::string_view referencedTable = {});
  // Ask for the total row count too (QueryResult::count).
  Query& count(CountMode mode = CountMode::kExact);
  // Ask for the count alone, without rows (HEAD).
  Query& head();
  // Exactly one row, as an object; the backend refuses 0 or 2+ rows (PGRST116).
  Query& single();
  // At most one row: the row or null; 2+ rows are refused (PGRST116).
  Query& maybeSingle();

  // ---- Writes ----

  // Inserts one row (an object) or several (an array).
  Query& insert(nlohmann::json rows);
  Query& upsert(nlohmann::json rows, UpsertOptions options);
  // Merging duplicates.
  Query& upsert(nlohmann::json rows);
  // Updates the filtered rows with `values`.
  Query& update(nlohmann::json values);
  // Deletes the filtered rows.
  Query& remove();

  // ---- The request ----

  const std::string& method() const { return method_; }
  // The path below "rest/v1/" with its query string, as sent.
  std::string pathAndQuery() const;
  // The REST headers of this query (Accept, Prefer, profiles, Content-Type).
  HeaderList headers() const;
  // The JSON body; empty for reads and deletes.
  const std::string& body() const { return body_; }

  // ---- Sending (through backendClient(), or `client`) ----

  // Sends the query; throws BackendError with the backend's error object, NetworkError when
  // no answer came.
  Task<QueryResult> execute() const;
  Task<QueryResult> execute(BackendClient& client) const;
  // The answer's JSON alone: rows for a list, an object for single(), null for a write
  // without returning().
  Task<nlohmann::json> json() const;
  // The rows (an array; [] for an empty answer).
  Task<nlohmann::json> rows() const;
  // One row: single() is implied.
  Task<nlohmann::json> one() const;

 private:
  enum class Shape { kList, kSingle, kMaybeSingle };

  void setParam(std::string key, std::string value);
  void appendParam(std::string key, std::string value);
  Query& addFilter(std::string_view column, std::string_view op, std::string_view value);

  std::string target_;  // "table" or "rpc/name"
  std::string method_ = "GET";
  std::vector<std::pair<std::string, std::string>> params_;
  std::string resolution_;  // an upsert's Prefer resolution
  std::string body_;
  bool selectAsked_ = false;
  bool head_ = false;
  Shape shape_ = Shape::kList;
  std::optional<CountMode> count_;
  std::optional<std::string> storeId_;
};

// A query of `table` (see Query).
inline Query from(std::string table) { return Query(std::move(table)); }

// A procedure call that can be filtered (see Query::procedure).
inline Query rpcQuery(std::string name, nlohmann::json arguments = nlohmann::json::object()) {
  return Query::procedure(std::move(name), std::move(arguments));
}

// `text` encoded as URLSearchParams writes a query value: letters, digits and "*-._" stay,
// a space becomes "+", every other byte "%XX".
std::string encodeQueryValue(std::string_view text);

}  // namespace qm
