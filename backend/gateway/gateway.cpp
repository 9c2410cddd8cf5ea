/*
 * Routes every HTTP request of the gateway: CORS preflights and health checks are answered first,
 * the request ceilings may then refuse, and the path prefix picks storage, functions, side
 * services, the REST handler or auth. The REST handler resolves the caller from the apikey and
 * bearer token, reads the Prefer, Accept and Range headers, and has SqlBuilder turn a table or
 * procedure call into one statement against a catalog snapshot. It runs that statement in one
 * pipelined transaction under the caller's role. Its first row (rows JSON, page count, optional
 * total) decides the status, Content-Range and the body as a JSON array, a single object or CSV.
 */
#include "gateway/gateway.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "gateway/api_error.h"
#include "gateway/functions/function_host.h"
#include "gateway/query.h"
#include "gateway/rate_limit_http.h"
#include "gateway/side_services.h"
#include "gateway/sql_builder.h"
#include "gateway/storage.h"

namespace qm::backend {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kObjectType = "application/vnd.pgrst.object+json";
constexpr const char* kCsvType = "text/csv; charset=utf-8";

// Lowers ASCII letters only; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Strips spaces and tabs only; an all-blank text gives an empty string.
std::string trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return "";
  std::size_t end = text.find_last_not_of(" \t");
  return std::string(text.substr(start, end - start + 1));
}

// Splits a comma-separated header list (several headers arrive joined) into trimmed items.
std::vector<std::string> headerList(const std::string& header) {
  // Empty items are dropped, so "a, ,b," gives {"a", "b"}; the loop runs while start <= size so
  // that a final item after the last comma is still read.
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= header.size()) {
    std::size_t comma = header.find(',', start);
    std::string item = trim(std::string_view(header).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!item.empty()) items.push_back(std::move(item));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// The Prefer header: name=value preferences, order-insensitive. Unknown names and values
// are ignored, or refused under handling=strict.
struct Preferences {
  std::map<std::string, std::string> values;  // the understood ones, by name
  std::vector<std::string> invalid;           // the rest, as sent

  // An absent preference reads as an empty string, so callers can compare with a value without
  // checking presence first.
  std::string operator[](const std::string& name) const {
    auto found = values.find(name);
    return found == values.end() ? std::string() : found->second;
  }
  bool strict() const { return (*this)["handling"] == "strict"; }
  // std::stoll cannot overflow here, because parsePreferences accepts only up to 17 digits for
  // max-affected.
  std::optional<long long> maxAffected() const {
    std::string text = (*this)["max-affected"];
    return text.empty() ? std::nullopt : std::optional<long long>(std::stoll(text));
  }
};

Preferences parsePreferences(const std::string& header) {
  // The accepted names and their values, matched after lowering; max-affected takes digits instead
  // and is checked apart.
  static const std::map<std::string, std::set<std::string>, std::less<>> kAccepted = {
      {"return", {"minimal", "headers-only", "representation"}},
      {"count", {"exact", "planned", "estimated"}},
      {"resolution", {"merge-duplicates", "ignore-duplicates"}},
      {"missing", {"default", "null"}},
      {"handling", {"strict", "lenient"}},
      {"tx", {"commit", "rollback"}}};
  Preferences out;
  for (const std::string& item : headerList(header)) {
    std::size_t equals = item.find('=');
    // An item without '=' gets an empty value, which no name accepts, so it lands in `invalid`; a
    // repeated name keeps its last valid value.
    std::string name = lower(trim(item.substr(0, equals)));
    std::string value = equals == std::string::npos ? "" : lower(trim(item.substr(equals + 1)));
    auto accepted = kAccepted.find(name);
    // Fewer than 18 digits keeps max-affected below the range of long long; any other unknown name
    // is invalid.
    bool valid = accepted != kAccepted.end() ? accepted->second.count(value) > 0
                 : name == "max-affected"
                     ? !value.empty() && value.size() < 18 &&
                           std::all_of(value.begin(), value.end(),
                                       [](unsigned char c) { return std::isdigit(c); })
                     : false;
    if (valid) {
      out.values[name] = value;
    } else {
      out.invalid.push_back(item);
    }
  }
  return out;
}

// What the Accept header asks for: a JSON array (the default), one JSON object, or CSV;
// ";nulls=stripped" leaves null values out of the rows.
struct Representation {
  bool single = false;
  bool csv = false;
  bool stripNulls = false;
};

// The first item the gateway can serve wins, in header order; q-weights are not weighed. A blank
// header gives the default JSON array, and a header with nothing servable is refused with 406.
Representation negotiate(const std::string& accept) {
  if (trim(accept).empty()) return {};
  for (const std::string& item : headerList(accept)) {
    std::size_t semicolon = item.find(';');
    std::string type = lower(trim(item.substr(0, semicolon)));
    // Parameters are lowered and their spaces removed, so "; Nulls = stripped" still matches
    // ";nulls=stripped".
    std::string parameters = semicolon == std::string::npos ? "" : lower(item.substr(semicolon));
    parameters.erase(std::remove(parameters.begin(), parameters.end(), ' '), parameters.end());
    Representation chosen;
    chosen.stripNulls = parameters.find(";nulls=stripped") != std::string::npos;
    // Compared against the lowered type without its parameters, so a charset parameter does not
    // stop the match.
    if (type == kObjectType) {
      chosen.single = true;
      return chosen;
    }
    if (type == "application/json" || type == "application/vnd.pgrst.array+json" ||
        type == "application/*" || type == "*/*") {
      return chosen;
    }
    if (type == "text/csv") {
      chosen.csv = true;
      return chosen;
    }
  }
  throw ApiError(406, "PGRST107", "None of these media types are available: " + accept);
}

// One CSV field (RFC 4180): quoted when it holds a separator, a quote or a line break.
std::string csvField(const nlohmann::ordered_json& value) {
  // Null becomes an empty field, strings are written as their text, and any other value as compact
  // JSON with invalid UTF-8 replaced.
  if (value.is_null()) return "";
  std::string text = value.is_string()
                         ? value.get<std::string>()
                         : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Quoting doubles each quote: a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The rows (a JSON array of objects whose values are PostgreSQL's texts) as CSV: a header
// line of the first row's keys, then one line per row.
std::string csvFromRows(const std::string& rowsJson) {
  // ordered_json keeps the keys in the order SQL produced them, so the columns follow the
  // statement's column order.
  nlohmann::ordered_json rows = nlohmann::ordered_json::parse(rowsJson);
  // An empty result gives an empty body, without even a header line.
  if (rows.empty()) return "";
  std::string out;
  std::vector<std::string> columns;
  // Columns come from the first row only: a key that later rows lack gives an empty field, and a
  // key only later rows have is dropped.
  for (const auto& [key, value] : rows.front().items()) columns.push_back(key);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out += (i ? "," : "") + csvField(nlohmann::ordered_json(columns[i]));
  }
  for (const auto& row : rows) {
    // Lines are joined with "\n" and the last line has no line break after it.
    out += "\n";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      auto found = row.find(columns[i]);
      out += (i ? "," : "") + (found == row.end() ? std::string() : csvField(*found));
    }
  }
  return out;
}

HttpResponse errorResponse(const ApiError& error) {
  HttpResponse response = HttpResponse::json(error.status, error.body());
  return response;
}

// Empty detail and hint go out as JSON null; the HTTP status depends on the SQLSTATE and on
// whether the caller had a role other than anon.
HttpResponse pgErrorResponse(const PgError& error, bool authenticated) {
  nlohmann::json body = {
      {"code", error.sqlState},
      {"message", std::string(error.what())},
      {"details", error.detail.empty() ? nlohmann::json(nullptr) : nlohmann::json(error.detail)},
      {"hint", error.hint.empty() ? nlohmann::json(nullptr) : nlohmann::json(error.hint)}};
  return HttpResponse::json(httpStatusForSqlState(error.sqlState, authenticated), body);
}

// Used where an answer is already decided, so a failing rollback must not replace that answer.
void rollbackQuietly(PgConnection& connection) {
  try {
    connection.exec("ROLLBACK");
  } catch (const PgError&) {
    // The connection is broken; the pool resets it on its next use.
  }
}

// "0-19" or "10-" (Range: items).
bool parseRange(const std::string& header, long long& offset, std::optional<long long>& limit) {
  // "0-19" gives offset 0 and limit 20; "10-" gives offset 10 and no limit; "-5", "5-3" and
  // trailing junk such as "1x-3" are refused, and a number too large makes std::stoll throw, which
  // also returns false.
  std::size_t dash = header.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  try {
    std::size_t used = 0;
    offset = std::stoll(header.substr(0, dash), &used);
    // `used` must reach the dash, so a first number followed by other characters is refused.
    if (used != dash || offset < 0) return false;
    std::string last = header.substr(dash + 1);
    if (last.empty()) return true;
    long long end = std::stoll(last, &used);
    if (used != last.size() || end < offset) return false;
    limit = end - offset + 1;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// An absent header reads as an empty string, which every caller here treats as not sent.
std::string HttpRequest::header(const std::string& name) const {
  auto found = headers.find(name);
  return found == headers.end() ? std::string() : found->second;
}

// Invalid UTF-8 in the body is replaced rather than thrown, so building an error answer cannot
// fail on bad text.
HttpResponse HttpResponse::json(int status, const nlohmann::json& body) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", kJsonType);
  response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return response;
}

Gateway::Gateway(const Settings& settings, PgPool& pool, std::string publicUrl)
    : settings_(settings),
      pool_(pool),
      publicUrl_(std::move(publicUrl)),
      signer_(settings.jwtSecret) {
  // The catalog is loaded before the services are built, so the first request already has a
  // snapshot; the services receive the gateway itself.
  reloadCatalog();
  ceilings_ = std::make_unique<RequestCeilings>(settings_);
  storage_ = std::make_unique<StorageService>(*this);
  functions_ = std::make_unique<FunctionHost>(*this);
  sideServices_ = std::make_unique<SideServices>(*this);
}

Gateway::~Gateway() = default;

// Loading happens outside the lock so readers are not blocked during the load; only the pointer
// swap is guarded.
void Gateway::reloadCatalog() {
  PgPool::Lease connection = pool_.acquire();
  auto loaded = std::make_shared<const Catalog>(Catalog::load(*connection));
  std::lock_guard lock(catalogMutex_);
  catalog_ = std::move(loaded);
}

// Returns a shared copy, so a request keeps its snapshot alive even if a reload swaps in a new one
// meanwhile.
std::shared_ptr<const Catalog> Gateway::catalog() const {
  std::lock_guard lock(catalogMutex_);
  return catalog_;
}

// Preflights and /health come before the ceilings, so they are never refused; every other route
// passes the ceilings first.
HttpResponse Gateway::handle(const HttpRequest& request) {
  HttpResponse response;
  if (request.method == "OPTIONS") {
    // A CORS preflight: any origin (tokens, not cookies, carry the identity).
    response.status = 204;
    // Echoes the headers the browser asked for, and falls back to the fixed list when it asked for
    // none.
    std::string asked = request.header("access-control-request-headers");
    response.headers = {
        {"Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS"},
        {"Access-Control-Allow-Headers",
         asked.empty() ? "authorization, x-client-info, apikey, content-type, x-retry-count, "
                         "prefer, accept-profile, content-profile, range, range-unit, "
                         "x-supabase-api-version, x-upsert, cache-control, x-metadata, "
                         "x-store-context, x-auth-token, x-store-id, x-region"
                       : asked},
        {"Access-Control-Max-Age", "86400"}};
  } else if (request.path == "/health") {
    response = HttpResponse::json(200, {{"status", "ok"}});
  } else if (std::optional<HttpResponse> refused = ceilings_->refusal(request)) {
    response = std::move(*refused);
  } else if (request.path.rfind("/storage/v1/", 0) == 0) {
    // substr(12) drops "/storage/v1/"; the functions route likewise drops its prefix, while
    // "/svc/" keeps its slash because substr(4) cuts only "/svc".
    response = storage_->handle(request, request.path.substr(12));
  } else if (request.path.rfind("/functions/v1/", 0) == 0) {
    response = functions_->handle(request, request.path.substr(14));
  } else if (request.path.rfind("/svc/", 0) == 0) {
    response = sideServices_->handle(request, request.path.substr(4));
  } else if (request.path.rfind("/rest/v1", 0) == 0) {
    // "/rest/v1" has no trailing slash in the match, so "/rest/v1" and "/rest/v1/" both reach the
    // root with an empty resource.
    std::string resource = request.path.substr(8);
    if (!resource.empty() && resource[0] == '/') resource.erase(0, 1);
    response = handleRest(request, resource);
  } else if (request.path.rfind("/auth/v1/", 0) == 0) {
    response = handleAuth(request, request.path.substr(9));
  } else {
    response = HttpResponse::json(
        404, {{"code", "not_found"}, {"message", "no route for " + request.path}});
  }
  // Added after routing, so errors, refusals and preflights all carry the CORS headers.
  response.headers.emplace_back("Access-Control-Allow-Origin", "*");
  response.headers.emplace_back("Access-Control-Expose-Headers",
                                "Content-Range, Content-Profile, Preference-Applied, "
                                "X-Supabase-Api-Version, Range-Unit, Retry-After, "
                                "X-Relay-Error");
  return response;
}

Caller Gateway::callerOf(const HttpRequest& request) const {
  // The key names the platform the call is meant for: a key not signed here is refused even
  // when the bearer token is genuine.
  std::string apiKey = request.header("apikey");
  if (!apiKey.empty() &&
      signer_.verify(apiKey, unixSecondsNow()).verdict != JwtSigner::Verdict::kValid) {
    throw ApiError(401, "PGRST301", "Invalid API key", nullptr,
                   "The apikey header must hold a key of this platform");
  }
  std::string token;
  std::string authorization = request.header("authorization");
  if (!authorization.empty()) {
    // The scheme is compared without case; a header shorter than seven characters never matches
    // and is refused.
    if (lower(authorization.substr(0, 7)) != "bearer ") {
      throw ApiError(401, "PGRST301", "Expected a Bearer token in the Authorization header");
    }
    token = trim(authorization.substr(7));
  } else {
    // Without Authorization, the apikey itself is the token, which makes the caller's role the
    // key's role.
    token = request.header("apikey");
  }
  return callerForToken(token);
}

// An expired token is reported apart from a malformed or wrongly signed one, so clients can tell
// when to refresh.
Caller Gateway::callerForToken(const std::string& token) const {
  if (token.empty()) {
    throw ApiError(401, "PGRST302", "No API key found in request", nullptr,
                   "No `apikey` request header or url param was found.");
  }
  JwtSigner::Verification verified = signer_.verify(token, unixSecondsNow());
  switch (verified.verdict) {
    case JwtSigner::Verdict::kExpired:
      throw ApiError(401, "PGRST303", "JWT expired");
    case JwtSigner::Verdict::kMalformed:
    case JwtSigner::Verdict::kBadSignature:
      throw ApiError(401, "PGRST301", "Invalid JWT", nullptr,
                     "The token is malformed or its signature does not match");
    case JwtSigner::Verdict::kValid:
      break;
  }
  Caller caller;
  caller.claims = std::move(verified.claims);
  auto role = caller.claims.find("role");
  // A token without a string role claim runs as anon.
  caller.role =
      role != caller.claims.end() && role->is_string() ? role->get<std::string>() : "anon";
  static const std::set<std::string, std::less<>> kRoles = {"anon", "authenticated",
                                                            "service_role"};
  // Only these three roles can be set as the transaction's role.
  if (!kRoles.count(caller.role)) {
    throw ApiError(401, "PGRST301", "The token names an unknown role");
  }
  return caller;
}

HttpResponse Gateway::handleRest(const HttpRequest& request, const std::string& resource) {
  // `authenticated` stays false until the caller is known, so errors before that are mapped to
  // status codes as for anon.
  Caller caller;
  bool authenticated = false;
  try {
    caller = callerOf(request);
    authenticated = caller.role != "anon";
    for (const char* profileHeader : {"accept-profile", "content-profile"}) {
      std::string profile = request.header(profileHeader);
      if (!profile.empty() && profile != "public") {
        throw ApiError(406, "PGRST106", "The schema must be one of the following: public");
      }
    }
    // The bare REST root answers a minimal description to GET and HEAD only.
    if (resource.empty()) {
      if (request.method != "GET" && request.method != "HEAD") {
        throw ApiError(405, "PGRST117", "Unsupported HTTP method: " + request.method);
      }
      return HttpResponse::json(200, {{"swagger", "2.0"}, {"info", {{"title", "rest"}}}});
    }

    std::shared_ptr<const Catalog> schema = catalog();
    const std::string& method = request.method;
    bool isRpc = resource.rfind("rpc/", 0) == 0;
    std::string name = isRpc ? resource.substr(4) : resource;
    Preferences prefer = parsePreferences(request.header("prefer"));
    // Unknown preferences are ignored unless handling=strict, where they are listed back in the
    // error.
    if (prefer.strict() && !prefer.invalid.empty()) {
      std::string invalid;
      for (const std::string& item : prefer.invalid)
        invalid += (invalid.empty() ? "" : ", ") + item;
      throw ApiError(400, "PGRST122", "Invalid preferences given with handling=strict",
                     "Invalid preferences: " + invalid);
    }
    Representation representation = negotiate(request.header("accept"));
    bool single = representation.single;
    // Any accepted count value (exact, planned, estimated) asks for the exact count.
    bool wantsCount = !prefer["count"].empty();
    bool returnRows = prefer["return"] == "representation";
    bool rollback = prefer["tx"] == "rollback";
    // max-affected binds only under handling=strict, and only updates and deletes.
    std::optional<long long> maxAffected =
        prefer.strict() && (method == "PATCH" || method == "DELETE") ? prefer.maxAffected()
                                                                     : std::nullopt;

    ReadOptions readOptions;
    readOptions.exactCount = wantsCount;
    readOptions.stripNulls = representation.stripNulls;
    readOptions.textValues = representation.csv;
    if (method == "PUT" && !request.header("range").empty()) {
      throw ApiError(400, "PGRST114", "Range header is not allowed for PUT");
    }
    // Range is read only for GET and HEAD; for other writes it is ignored, and for PUT it is
    // refused.
    if (!request.header("range").empty() && (method == "GET" || method == "HEAD")) {
      long long offset = 0;
      std::optional<long long> limit;
      if (!parseRange(request.header("range"), offset, limit)) {
        throw ApiError(416, "PGRST103", "Requested range not satisfiable",
                       "The Range header must read first-last or first-");
      }
      readOptions.rangeOffset = offset;
      readOptions.rangeLimit = limit;
    }

    nlohmann::json body;
    bool writes = method == "POST" || method == "PATCH" || method == "PUT";
    if (writes) {
      std::string type = lower(request.header("content-type"));
      // A missing Content-Type is accepted; the substring test lets "application/json;
      // charset=utf-8" through.
      if (!type.empty() && type.find("application/json") == std::string::npos) {
        throw ApiError(415, "PGRST107", "Content-Type not acceptable: " + type);
      }
      if (request.body.empty()) {
        // An empty body calls a procedure with no arguments, while a table write gets JSON null.
        body = isRpc ? nlohmann::json::object() : nlohmann::json();
      } else {
        // Parsed without exceptions; a discarded result means the text was not JSON.
        body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded()) {
          throw ApiError(400, "PGRST102", "Empty or invalid json");
        }
      }
    }

    SqlBuilder builder(*schema);
    SqlStatement statement;
    bool readOnly = true;
    bool answersRows = true;
    // The Range offset is the default; a top-level offset in the query string overrides it below.
    long long offset = readOptions.rangeOffset.value_or(0);
    int successStatus = 200;
    CallShape shape = CallShape::kRows;
    if (isRpc) {
      if (method != "GET" && method != "HEAD" && method != "POST") {
        throw ApiError(405, "PGRST101", "Only GET, HEAD and POST reach procedures");
      }
      // Every overload of the name; their input names decide which query keys are arguments.
      std::vector<const Function*> candidates = schema->functions(name);
      nlohmann::json arguments = nlohmann::json::object();
      ParsedQuery query;
      if (method == "POST") {
        if (!body.is_object()) {
          throw ApiError(400, "PGRST102", "Empty or invalid json",
                         "The arguments must be a JSON object");
        }
        arguments = body;
        query = parseQuery(splitQueryString(request.query));
      } else {
        // On GET and HEAD, a query key that names an input of any overload becomes an argument
        // instead of a filter.
        auto isArgument = [&](const std::string& key) {
          for (const Function* function : candidates) {
            for (const FunctionArgument* input : function->inputs()) {
              if (input->name == key) return true;
            }
          }
          return false;
        };
        query = parseQuery(splitQueryString(request.query), isArgument);
        for (const auto& [key, value] : query.arguments) arguments[key] = value;
      }
      if (auto top = query.scopes.find(""); top != query.scopes.end() && top->second.offset) {
        offset = *top->second.offset;
      }
      CallPlan plan = builder.call(name, arguments, query, readOptions);
      statement = std::move(plan.statement);
      // A call by GET or HEAD is always read-only; a POST is read-only only when the plan says so.
      readOnly = plan.readOnly || method != "POST";
      shape = plan.shape;
      // CSV is served only for shapes answering rows; scalar and void procedures are refused with
      // 406.
      if (representation.csv && shape != CallShape::kRows && shape != CallShape::kSingleRow) {
        throw ApiError(406, "PGRST107", "None of these media types are available: text/csv",
                       "Only procedures answering rows answer CSV");
      }
    } else {
      const Relation* table = schema->relation(name);
      if (table == nullptr) {
        throw ApiError(404, "PGRST205",
                       "Could not find the table 'public." + name + "' in the schema cache");
      }
      ParsedQuery query = parseQuery(splitQueryString(request.query));
      if (auto top = query.scopes.find(""); top != query.scopes.end() && top->second.offset) {
        offset = *top->second.offset;
      }
      WriteOptions writeOptions;
      // A single-object answer needs the written rows, so it forces the rows to be returned.
      writeOptions.returnRows = returnRows || single;
      writeOptions.stripNulls = representation.stripNulls;
      writeOptions.textValues = representation.csv;
      writeOptions.missingDefault = prefer["missing"] == "default";
      if (method == "GET" || method == "HEAD") {
        statement = builder.read(*table, query, readOptions);
      } else if (method == "POST") {
        std::string resolution = prefer["resolution"];
        writeOptions.resolution = resolution == "merge-duplicates" ? Resolution::kMergeDuplicates
                                  : resolution == "ignore-duplicates"
                                      ? Resolution::kIgnoreDuplicates
                                      : Resolution::kNone;
        statement = builder.insert(*table, query, body, writeOptions);
        successStatus = 201;
        readOnly = false;
      } else if (method == "PATCH") {
        statement = builder.update(*table, query, body, writeOptions);
        readOnly = false;
      } else if (method == "DELETE") {
        statement = builder.remove(*table, query, writeOptions);
        readOnly = false;
      } else if (method == "PUT") {
        statement = builder.put(*table, query, body, writeOptions);
        readOnly = false;
      } else {
        throw ApiError(405, "PGRST117", "Unsupported HTTP method: " + method);
      }
      if (!readOnly) answersRows = writeOptions.returnRows;
      // A write that returns no rows answers 201 for POST and 204 for the others, with an empty
      // body.
      if (!answersRows) successStatus = method == "POST" ? 201 : 204;
    }

    // One transaction, as the caller's role, with claims and headers visible to SQL.
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [key, value] : request.headers) headers[key] = value;
    PgPool::Lease connection = pool_.acquire();
    std::string rowsJson;
    long long pageCount = 0;
    std::optional<long long> total;
    try {
      // The transaction, the request settings, the statement and (unless the answer decides
      // it) the end of the transaction go in one round trip.
      bool decideAfter = (single || maxAffected) && !readOnly;
      // The third set_config argument makes each setting local to the transaction, so nothing
      // carries over on the pooled connection to the next request.
      std::vector<PgConnection::Statement> statements = {
          {readOnly ? "BEGIN READ ONLY" : "BEGIN", {}},
          {"SELECT set_config('role', $1, true), set_config('request.jwt.claims', $2, true), "
           "set_config('request.headers', $3, true), set_config('request.method', $4, true), "
           "set_config('request.path', $5, true), set_config('statement_timeout', '15s', true)",
           {caller.role, caller.claims.dump(),
            headers.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), method,
            request.path}},
          {statement.sql, statement.params}};
      if (!decideAfter) statements.push_back({rollback ? "ROLLBACK" : "COMMIT", {}});
      std::vector<PgResult> results = connection->pipeline(statements);
      // Index 2 is the statement's result, after BEGIN and set_config; its first row holds the
      // rows JSON, the page count and the total (null when not counted).
      const PgResult& result = results[2];
      rowsJson = result.text(0, 0);
      pageCount = std::stoll(result.text(0, 1));
      if (!result.isNull(0, 2)) total = std::stoll(result.text(0, 2));
      // Only the plain-rows shape is checked: 0 or 2 rows with an object asked for give 406, and a
      // pending write is rolled back first.
      if (single && pageCount != 1 && shape == CallShape::kRows) {
        if (decideAfter) rollbackQuietly(*connection);
        return HttpResponse::json(
            406, {{"code", "PGRST116"},
                  {"message", "JSON object requested, multiple (or no) rows returned"},
                  {"details", "The result contains " + std::to_string(pageCount) + " rows"},
                  {"hint", nullptr}});
      }
      // max-affected is set only for PATCH and DELETE, which are never read-only, so decideAfter
      // holds here; for example, max-affected=5 with 6 rows rolls back and answers 400.
      if (maxAffected && pageCount > *maxAffected) {
        rollbackQuietly(*connection);
        return HttpResponse::json(
            400, {{"code", "PGRST124"},
                  {"message", "Query result exceeds max-affected preference constraint"},
                  {"details", "The query affects " + std::to_string(pageCount) + " rows"},
                  {"hint", nullptr}});
      }
      if (decideAfter) connection->exec(rollback ? "ROLLBACK" : "COMMIT");
    } catch (const PgError& error) {
      // A database error rolls back before answering, so the connection goes back to the pool
      // outside any transaction.
      rollbackQuietly(*connection);
      return pgErrorResponse(error, authenticated);
    }

    HttpResponse response;
    response.status = successStatus;
    if (method == "GET" || method == "HEAD" || isRpc) {
      std::string range =
          pageCount > 0 ? std::to_string(offset) + "-" + std::to_string(offset + pageCount - 1)
                        : "*";
      std::string totalText = total ? std::to_string(*total) : "*";
      response.headers.emplace_back("Content-Range", range + "/" + totalText);
      // An offset at or past the total, such as offset 50 with 42 rows, is refused with 416
      // instead of an empty page.
      if (total && pageCount == 0 && offset > 0 && offset >= *total) {
        return HttpResponse::json(416, {{"code", "PGRST103"},
                                        {"message", "Requested range not satisfiable"},
                                        {"details", "An offset of " + std::to_string(offset) +
                                                        " was requested, but there are only " +
                                                        std::to_string(*total) + " rows."},
                                        {"hint", nullptr}});
      }
      // A table read showing fewer rows than the total answers 206 Partial Content; procedures
      // keep 200.
      if (total && pageCount < *total && !isRpc) response.status = 206;
    } else if (wantsCount) {
      response.headers.emplace_back("Content-Range", "*/" + std::to_string(pageCount));
    }
    std::string applied;
    // Lists each understood preference, in name order because the map is sorted.
    for (const auto& [name, value] : prefer.values) {
      applied += (applied.empty() ? "" : ", ") + name + "=" + value;
    }
    if (!applied.empty()) response.headers.emplace_back("Preference-Applied", applied);

    if (!answersRows) {
      response.body.clear();
    } else if (representation.csv) {
      response.headers.emplace_back("Content-Type", kCsvType);
      response.body = csvFromRows(rowsJson);
    } else if (shape == CallShape::kVoid) {
      response.headers.emplace_back("Content-Type", kJsonType);
      response.body = "null";
    } else if (shape == CallShape::kValue || shape == CallShape::kValues) {
      response.headers.emplace_back("Content-Type", kJsonType);
      response.body = rowsJson;
    } else if (single || shape == CallShape::kSingleRow) {
      if (pageCount == 1) {
        // json_agg's one-element array: the object between the brackets.
        response.body = rowsJson.substr(1, rowsJson.size() - 2);
      } else {
        // Reached when a procedure answers one row but produced none or several, since an object
        // request on plain rows already answered 406.
        response.body = "null";
      }
      response.headers.emplace_back(
          "Content-Type",
          single ? std::string(kObjectType) + "; charset=utf-8" : std::string(kJsonType));
    } else {
      response.headers.emplace_back("Content-Type", kJsonType);
      response.body = rowsJson;
    }
    // HEAD keeps the status and headers of the GET but sends no body.
    if (method == "HEAD") response.body.clear();
    return response;
  } catch (const ApiError& error) {
    HttpResponse response = errorResponse(error);
    // A 401 also names the reason in WWW-Authenticate, as bearer-token clients expect.
    if (error.status == 401) {
      response.headers.emplace_back("WWW-Authenticate",
                                    "Bearer error=\"invalid_token\", error_description=\"" +
                                        std::string(error.what()) + "\"");
    }
    return response;
  } catch (const PgError& error) {
    return pgErrorResponse(error, authenticated);
  }
}

}  // namespace qm::backend
