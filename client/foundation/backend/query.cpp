/*
 * Builds REST requests for the platform's data API and sends them. A Query collects a table or
 * rpc/ procedure target, a method, ordered URL parameters, Prefer options, a store id and a body,
 * and execute turns these into a BackendRequest sent through a BackendClient. Filters always
 * append parameters, select, limit, range and on_conflict replace a key already present, and order
 * merges into one comma list. sendQuery checks the status, reads the total when counting, parses
 * the body and applies the maybe-single shape; json, rows and one unwrap that result.
 */
#include "foundation/backend/query.h"

#include <algorithm>
#include <cstdlib>

#include "foundation/backend/backend_client.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/store_context.h"

namespace qm {
namespace {

// Maps the count mode to its Prefer count= value; kExact, and any value outside the switch, give
// "exact".
const char* countName(CountMode mode) {
  switch (mode) {
    case CountMode::kPlanned:
      return "planned";
    case CountMode::kEstimated:
      return "estimated";
    case CountMode::kExact:
      break;
  }
  return "exact";
}

// Drops white space outside double quotes, as the platform's own client does.
std::string compactSelect(std::string_view columns) {
  // The quote state flips on every double quote, so white space inside a quoted name is kept: id,
  // "my col" becomes id,"my col".
  std::string compact;
  bool quoted = false;
  for (char c : columns) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
    compact.push_back(c);
  }
  return compact;
}

// A list item of in.(...): quoted when it holds a character of the list grammar.
std::string listItem(const std::string& value) {
  // Quotes only a value holding a comma, parenthesis, quote or backslash, and escapes quotes and
  // backslashes inside it with a backslash. So a,b is sent as "a,b".
  if (value.find_first_of(",()\"\\") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

std::string listOf(const std::vector<FilterValue>& values) {
  // Values with the same text are dropped, keeping first-seen order: 1, 2, 1 gives (1,2). An empty
  // vector gives ().
  std::vector<std::string> seen;
  std::string list = "(";
  for (const FilterValue& value : values) {
    if (std::find(seen.begin(), seen.end(), value.text()) != seen.end()) continue;
    if (!seen.empty()) list += ",";
    seen.push_back(value.text());
    list += listItem(value.text());
  }
  return list + ")";
}

// Scopes a parameter to an embedded resource: "items" and "limit" give "items.limit". An empty
// table name leaves the key plain.
std::string prefixed(std::string_view referencedTable, std::string_view key) {
  if (referencedTable.empty()) return std::string(key);
  return std::string(referencedTable) + "." + std::string(key);
}

// "a","b": the union of the keys of the rows, for a bulk insert.
std::string columnsOf(const nlohmann::json& rows) {
  // Keys are gathered in first-seen order across all rows, skipping rows that are not objects.
  // Rows {a} and {b,a} give "a","b".
  std::vector<std::string> columns;
  for (const auto& row : rows) {
    if (!row.is_object()) continue;
    for (const auto& [key, value] : row.items()) {
      if (std::find(columns.begin(), columns.end(), key) == columns.end()) columns.push_back(key);
    }
  }
  std::string joined;
  for (const std::string& column : columns) {
    if (!joined.empty()) joined += ",";
    joined += "\"" + column + "\"";
  }
  return joined;
}

// Takes what follows "/" in a header such as "0-24/318", giving 318. A missing header, a "*" total
// or any trailing non-digit gives nothing.
std::optional<long long> totalOf(const HttpResponse& response) {
  std::optional<std::string> range = response.header("content-range");
  if (!range) return std::nullopt;
  std::size_t slash = range->find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::string total = range->substr(slash + 1);
  char* end = nullptr;
  long long value = std::strtoll(total.c_str(), &end, 10);
  if (total.empty() || end != total.c_str() + total.size()) return std::nullopt;
  return value;
}

// A response that is not ok() is thrown as a BackendError built from its body. An empty body gives
// null data.
Task<QueryResult> sendQuery(BackendClient* client, BackendRequest request, bool maybeSingle,
                            bool counted) {
  HttpResponse response = co_await client->send(std::move(request));
  if (!response.ok()) throw backendErrorFrom(response);
  QueryResult result;
  result.status = response.status;
  if (counted) result.count = totalOf(response);
  if (response.body.empty()) {
    result.data = nullptr;
    co_return result;
  }
  result.data = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  // A body that is not JSON is thrown with the raw body as the message and the response status.
  if (result.data.is_discarded()) throw BackendError(response.body, {}, {}, {}, response.status);
  // Maybe-single is applied here on the client. One row becomes that object and zero rows become
  // null. More than one row raises a BackendError with code PGRST116 and status 406 that names the
  // row count.
  if (maybeSingle && result.data.is_array()) {
    if (result.data.size() > 1) {
      throw BackendError("JSON object requested, multiple (or no) rows returned", "PGRST116",
                         "Results contain " + std::to_string(result.data.size()) +
                             " rows, application/vnd.pgrst.object+json requires 1 row",
                         {}, 406);
    }
    result.data = result.data.empty() ? nlohmann::json(nullptr) : result.data[0];
  }
  co_return result;
}

// Awaits the query and keeps only its data, dropping the status and count.
Task<nlohmann::json> dataOf(Task<QueryResult> pending) {
  QueryResult result = co_await std::move(pending);
  co_return std::move(result.data);
}

// Null data, from an empty body or a maybe-single query with no row, becomes an empty array so
// callers can iterate it.
Task<nlohmann::json> rowsOf(Task<QueryResult> pending) {
  QueryResult result = co_await std::move(pending);
  if (result.data.is_null()) co_return nlohmann::json::array();
  co_return std::move(result.data);
}

}  // namespace

// Percent-encodes every byte except letters, digits and * - . _ and writes a space as "+".
// Multi-byte characters are encoded byte by byte, and "a b,c" gives "a+b%2Cc".
std::string encodeQueryValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
                byte == '_';
    if (kept) {
      encoded.push_back(c);
    } else if (byte == ' ') {
      encoded.push_back('+');
    } else {
      encoded += {'%', kHex[byte >> 4], kHex[byte & 0x0f]};
    }
  }
  return encoded;
}

Query::Query(std::string table) : target_(std::move(table)) {}

// Procedures are POSTed to rpc/<name> with their arguments as the JSON body.
Query Query::procedure(std::string name, nlohmann::json arguments) {
  Query query("rpc/" + name);
  query.method_ = "POST";
  query.body_ = arguments.dump();
  return query;
}

Query& Query::select(std::string_view columns) {
  // Besides the select parameter, this marks the query so that a table write asks for the written
  // rows back in headers().
  setParam("select", compactSelect(columns));
  selectAsked_ = true;
  return *this;
}

// Overwrites the first parameter with this key in place, keeping its position, or appends a new
// one.
void Query::setParam(std::string key, std::string value) {
  for (auto& [existingKey, existingValue] : params_) {
    if (existingKey == key) {
      existingValue = std::move(value);
      return;
    }
  }
  params_.emplace_back(std::move(key), std::move(value));
}

// Appends even when the key already exists, so two filters on one column both apply:
// eq("a",1).gt("a",0) sends a=eq.1&a=gt.0.
void Query::appendParam(std::string key, std::string value) {
  params_.emplace_back(std::move(key), std::move(value));
}

Query& Query::addFilter(std::string_view column, std::string_view op, std::string_view value) {
  // The value is written as op.value with no quoting; percent-encoding happens later, in
  // pathAndQuery.
  appendParam(std::string(column), std::string(op) + "." + std::string(value));
  return *this;
}

Query& Query::eq(std::string_view column, FilterValue value) {
  return addFilter(column, "eq", value.text());
}
Query& Query::neq(std::string_view column, FilterValue value) {
  return addFilter(column, "neq", value.text());
}
Query& Query::gt(std::string_view column, FilterValue value) {
  return addFilter(column, "gt", value.text());
}
Query& Query::gte(std::string_view column, FilterValue value) {
  return addFilter(column, "gte", value.text());
}
Query& Query::lt(std::string_view column, FilterValue value) {
  return addFilter(column, "lt", value.text());
}
Query& Query::lte(std::string_view column, FilterValue value) {
  return addFilter(column, "lte", value.text());
}
Query& Query::like(std::string_view column, std::string_view pattern) {
  return addFilter(column, "like", pattern);
}
Query& Query::ilike(std::string_view column, std::string_view pattern) {
  return addFilter(column, "ilike", pattern);
}
Query& Query::is(std::string_view column, std::nullptr_t) {
  return addFilter(column, "is", "null");
}
Query& Query::is(std::string_view column, bool value) {
  return addFilter(column, "is", value ? "true" : "false");
}
// The not. prefix negates the is filter.
Query& Query::isNotNull(std::string_view column) { return addFilter(column, "not.is", "null"); }
Query& Query::in(std::string_view column, const std::vector<FilterValue>& values) {
  return addFilter(column, "in", listOf(values));
}
Query& Query::notIn(std::string_view column, const std::vector<FilterValue>& values) {
  return addFilter(column, "not.in", listOf(values));
}

// An array becomes a {…} literal, with strings written raw and other values as JSON, so ["x",2]
// gives cs.{x,2}. Any other value is sent as its JSON text.
Query& Query::contains(std::string_view column, const nlohmann::json& value) {
  if (value.is_array()) {
    std::string list = "{";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) list += ",";
      list += value[i].is_string() ? value[i].get<std::string>() : value[i].dump();
    }
    return addFilter(column, "cs", list + "}");
  }
  return addFilter(column, "cs", value.dump());
}

// Each key of the object becomes an eq filter. Strings are used raw and other values as their JSON
// text, so true gives eq.true.
Query& Query::match(const nlohmann::json& columns) {
  for (const auto& [column, value] : columns.items()) {
    eq(column, value.is_string() ? value.get<std::string>() : value.dump());
  }
  return *this;
}

Query& Query::filter(std::string_view column, std::string_view op, std::string_view raw) {
  return addFilter(column, op, raw);
}

Query& Query::orWhere(std::string_view conditions, std::string_view referencedTable) {
  // Wraps the comma-separated conditions in parentheses under "or", or under "<table>.or" for an
  // embedded resource.
  appendParam(prefixed(referencedTable, "or"), "(" + std::string(conditions) + ")");
  return *this;
}

Query& Query::search(std::initializer_list<std::string_view> columns, std::string_view term) {
  // The term goes through escapeOrTerm first; an empty result, or no columns, leaves the query
  // unchanged. Columns name and sku with the term "tea" give
  // or=(name.ilike.%tea%,sku.ilike.%tea%).
  std::string cleaned = escapeOrTerm(term);
  if (cleaned.empty() || columns.size() == 0) return *this;
  std::string conditions;
  for (std::string_view column : columns) {
    if (!conditions.empty()) conditions += ",";
    conditions += std::string(column) + ".ilike.%" + cleaned + "%";
  }
  return orWhere(conditions);
}

Query& Query::order(std::string_view column) {
  OrderOptions defaults;
  return order(column, std::move(defaults));
}

// Later order calls in the same scope extend one comma list, so ordering by a then b sends a
// single order=a.asc,b.desc. The nulls suffix is added only when nullsFirst is set.
Query& Query::order(std::string_view column, OrderOptions options) {
  std::string term = std::string(column) + (options.ascending ? ".asc" : ".desc");
  if (options.nullsFirst) term += *options.nullsFirst ? ".nullsfirst" : ".nullslast";
  std::string key = prefixed(options.referencedTable, "order");
  for (auto& [existingKey, existingValue] : params_) {
    if (existingKey == key) {
      existingValue += "," + term;
      return *this;
    }
  }
  params_.emplace_back(std::move(key), std::move(term));
  return *this;
}

// Replaces any earlier limit in the same scope, including one set by range.
Query& Query::limit(long long count, std::string_view referencedTable) {
  setParam(prefixed(referencedTable, "limit"), std::to_string(count));
  return *this;
}

// Both bounds are inclusive: range(10, 19) sends offset=10 and limit=10.
Query& Query::range(long long from, long long to, std::string_view referencedTable) {
  setParam(prefixed(referencedTable, "offset"), std::to_string(from));
  setParam(prefixed(referencedTable, "limit"), std::to_string(to - from + 1));
  return *this;
}

Query& Query::count(CountMode mode) {
  count_ = mode;
  return *this;
}

// Only a GET becomes HEAD; a write or procedure keeps its method. Head also asks for an exact
// count unless a count mode was already set.
Query& Query::head() {
  head_ = true;
  if (method_ == "GET") method_ = "HEAD";
  if (!count_) count_ = CountMode::kExact;
  return *this;
}

Query& Query::single() {
  shape_ = Shape::kSingle;
  return *this;
}

// Unlike single, this sends no object Accept header; sendQuery reduces the returned array to one
// row or null.
Query& Query::maybeSingle() {
  shape_ = Shape::kMaybeSingle;
  return *this;
}

Query& Query::insert(nlohmann::json rows) {
  method_ = "POST";
  // Only an array of rows gets the columns parameter, built from the union of their keys; a single
  // object is sent without it.
  if (rows.is_array()) setParam("columns", columnsOf(rows));
  body_ = rows.dump();
  return *this;
}

Query& Query::upsert(nlohmann::json rows) {
  UpsertOptions defaults;
  return upsert(std::move(rows), std::move(defaults));
}

// An upsert is an insert plus a resolution preference. on_conflict is sent only when its columns
// are given.
Query& Query::upsert(nlohmann::json rows, UpsertOptions options) {
  insert(std::move(rows));
  resolution_ =
      options.ignoreDuplicates ? "resolution=ignore-duplicates" : "resolution=merge-duplicates";
  if (!options.onConflict.empty()) setParam("on_conflict", options.onConflict);
  return *this;
}

Query& Query::update(nlohmann::json values) {
  method_ = "PATCH";
  body_ = values.dump();
  return *this;
}

// Clears any body left by an earlier insert or update, so execute sends the DELETE with no body.
Query& Query::remove() {
  method_ = "DELETE";
  body_.clear();
  return *this;
}

// Parameters are written in the order they were added, each key and value percent-encoded.
std::string Query::pathAndQuery() const {
  std::string path = target_;
  char separator = '?';
  for (const auto& [key, value] : params_) {
    path += separator;
    path += encodeQueryValue(key) + "=" + encodeQueryValue(value);
    separator = '&';
  }
  return path;
}

HeaderList Query::headers() const {
  HeaderList headers;
  // GET and HEAD name the schema with Accept-Profile, and every other method uses Content-Profile.
  bool reading = method_ == "GET" || method_ == "HEAD";
  headers.emplace_back(reading ? "Accept-Profile" : "Content-Profile", "public");
  if (shape_ == Shape::kSingle) headers.emplace_back("Accept", "application/vnd.pgrst.object+json");
  if (!reading) headers.emplace_back("Content-Type", "application/json");
  // In the order the platform's own client writes them.
  std::vector<std::string> prefer;
  if (!resolution_.empty()) prefer.push_back(resolution_);
  if (count_) prefer.push_back(std::string("count=") + countName(*count_));
  // return=representation is requested only for table writes after select, never for rpc/ targets.
  bool writing = !reading && target_.rfind("rpc/", 0) != 0;
  if (writing && selectAsked_) prefer.push_back("return=representation");
  std::string joined;
  // Items are joined with ", ", for example "resolution=merge-duplicates, count=exact,
  // return=representation".
  for (const std::string& item : prefer) joined += (joined.empty() ? "" : ", ") + item;
  if (!joined.empty()) headers.emplace_back("Prefer", joined);
  return headers;
}

// The store id travels on the BackendRequest, not in the URL.
Query& Query::inStore(std::string storeId) {
  storeId_ = std::move(storeId);
  return *this;
}

// Sends through the shared client returned by backendClient().
Task<QueryResult> Query::execute() const { return execute(backendClient()); }

Task<QueryResult> Query::execute(BackendClient& client) const {
  // An empty body, as after remove or on a plain read, is sent as no body at all.
  BodyKind kind = body_.empty() ? BodyKind::kNone : BodyKind::kText;
  BackendRequest request(HttpRequest(method_, client.restUrl(pathAndQuery()), headers(), body_),
                         kind);
  request.storeId = storeId_;
  return sendQuery(&client, std::move(request), shape_ == Shape::kMaybeSingle, count_.has_value());
}

Task<nlohmann::json> Query::json() const { return dataOf(execute()); }

Task<nlohmann::json> Query::rows() const { return rowsOf(execute()); }

// Works on a copy, so calling one leaves this query's own shape unchanged while the copy sends the
// object Accept header.
Task<nlohmann::json> Query::one() const {
  Query single = *this;
  single.single();
  return dataOf(single.execute());
}

}  // namespace qm
