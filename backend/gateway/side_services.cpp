/*
 * Serves the side services below "/svc". handle picks a method by path, and each method refuses
 * bad input by throwing ServiceError. handle turns that, or a PgError from the database, into a
 * JSON error answer. The signed-in services run in a fixed order: signedInCaller checks the token,
 * jsonBody and storeOf read the request, and requireMember checks store access; only then is the
 * database read as that caller through runAsCaller on a pooled connection. Catalogue answers may
 * be gzip-compressed, while exchange rates are read as an anonymous caller and answer in their own
 * shape.
 */
#include "gateway/side_services.h"

#include <chrono>
#include <regex>
#include <set>
#include <zlib.h>

#include "gateway/api_error.h"
#include "gateway/caller_sql.h"
#include "gateway/tax_engine.h"

namespace qm::backend {
namespace {

// A refused side-service request.
struct ServiceError : std::runtime_error {
  ServiceError(int status, std::string code, const std::string& message)
      : std::runtime_error(message), status(status), code(std::move(code)) {}
  int status;
  std::string code;
};

HttpResponse serviceError(int status, const std::string& code, const std::string& message) {
  return HttpResponse::json(status, {{"error", code}, {"message", message}});
}

nlohmann::json jsonBody(const HttpRequest& request) {
  if (request.method != "POST") {
    throw ServiceError(405, "method_not_allowed", "This service takes POST requests");
  }
  // Parsing with exceptions off yields a discarded value on malformed text, and that value fails
  // the object test below. Bad JSON and JSON that is not an object therefore get the same 400.
  nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object()) {
    throw ServiceError(400, "invalid_request", "The body must be a JSON object");
  }
  return body;
}

std::string textField(const nlohmann::json& body, const char* key) {
  auto found = body.find(key);
  // A missing key and a non-string value both read as empty, so callers treat either as absent.
  return found != body.end() && found->is_string() ? found->get<std::string>() : "";
}

// The store a request acts on: the body's and the "x-store-id" header's, which must agree.
std::string storeOf(const HttpRequest& request, const nlohmann::json& body, const char* key) {
  std::string store = textField(body, key);
  std::string header = request.header("x-store-id");
  // The header fills in when the body names no store. When both name one, they must match exactly.
  if (store.empty()) store = header;
  if (store.empty()) throw ServiceError(400, "missing_store", std::string(key) + " is required");
  if (!header.empty() && header != store) {
    throw ServiceError(400, "store_mismatch", "x-store-id and the body name different stores");
  }
  return store;
}

// Whether the client takes a gzip-encoded answer ("gzip" among its accepted encodings, not
// refused with q=0).
bool acceptsGzip(const HttpRequest& request) {
  // Group 3 holds the q value, if any. "gzip;q=0" matches but gives 0, so it is refused. "deflate,
  // gzip;q=0.5" matches with 0.5 and is accepted. "xgzip" does not match, because gzip must follow
  // the start or a comma.
  static const std::regex kGzip(R"((^|,)\s*gzip\s*(;\s*q\s*=\s*([0-9.]+))?\s*(,|$))",
                                std::regex::icase);
  std::smatch found;
  std::string accepted = request.header("accept-encoding");
  if (!std::regex_search(accepted, found, kGzip)) return false;
  return !found[3].matched || std::strtod(found[3].str().c_str(), nullptr) > 0;
}

// `text` in the gzip format; throws std::runtime_error when zlib fails.
std::string gzipped(const std::string& text) {
  z_stream stream{};
  // 15 window bits plus 16: a gzip header and trailer rather than a bare zlib stream.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("gzip: cannot start the compressor");
  }
  // deflateBound gives the largest possible output for this input, so one deflate call with
  // Z_FINISH is expected to end the stream; total_out then trims the buffer to the bytes written.
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // The stream is released before the status is checked, so the throw below leaves no zlib state
  // behind.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("gzip: the answer did not fit");
  return out;
}

// The resource names catalogCache accepts; any other name is refused before membership or the
// database is checked.
const std::set<std::string>& catalogResources() {
  static const std::set<std::string> kResources = {
      "products",       "products_online", "categories",      "subcategories",
      "specifications", "currencies",      "default_currency"};
  return kResources;
}

}  // namespace

SideServices::SideServices(Gateway& gateway) : gateway_(gateway) {}

HttpResponse SideServices::handle(const HttpRequest& request, const std::string& path) {
  try {
    if (path == "/catalog-cache") return catalogCache(request);
    if (path == "/store-info/v1/store/info/cache/refresh") return storeInfoRefresh(request);
    if (path == "/platform/v1/tax/resolve") return tax(request, false);
    if (path == "/platform/v1/tax/refund") return tax(request, true);
    // What follows the 17-character prefix "/rates/v6/latest/" is taken as the currency code.
    if (path.rfind("/rates/v6/latest/", 0) == 0) return exchangeRates(request, path.substr(17));
    throw ServiceError(404, "not_found", "No service at " + path);
  } catch (const ServiceError& failure) {
    return serviceError(failure.status, failure.code, failure.what());
  } catch (const PgError& failure) {
    // The SQL state serves as the error code and also picks the HTTP status.
    return serviceError(httpStatusForSqlState(failure.sqlState, true), failure.sqlState,
                        failure.what());
  }
}

Caller SideServices::signedInCaller(const HttpRequest& request) const {
  std::string token = request.header("x-auth-token");
  if (token.empty()) throw ServiceError(401, "invalid_token", "x-auth-token is required");
  Caller caller;
  try {
    caller = gateway_.callerForToken(token);
  } catch (const ApiError& failure) {
    // Any token failure the gateway reports becomes 401 invalid_token carrying the gateway's
    // message.
    throw ServiceError(401, "invalid_token", failure.what());
  }
  // A valid token with any other role, such as an anonymous one, is refused as well.
  if (caller.role != "authenticated") {
    throw ServiceError(401, "invalid_token", "x-auth-token must be a signed-in session's token");
  }
  return caller;
}

void SideServices::requireMember(const HttpRequest& request, const Caller& caller,
                                 const std::string& store) {
  bool reachable = false;
  try {
    reachable = callerReachesStore(gateway_.pool(), caller, request, store);
  } catch (const std::invalid_argument& failure) {
    // A std::invalid_argument from callerReachesStore becomes 400 invalid_store rather than a
    // membership refusal.
    throw ServiceError(400, "invalid_store", failure.what());
  }
  // An unknown store and another's look the same, so store ids cannot be probed.
  if (!reachable) throw ServiceError(403, "not_a_member", "You are not a member of this store");
}

HttpResponse SideServices::catalogCache(const HttpRequest& request) {
  Caller caller = signedInCaller(request);
  nlohmann::json body = jsonBody(request);
  std::string store = storeOf(request, body, "storeId");
  std::string resource = textField(body, "resource");
  // The resource and mode are checked before membership, so a malformed request gets a 400
  // whichever store it names.
  if (!catalogResources().count(resource)) {
    throw ServiceError(400, "unknown_resource", "Unknown resource \"" + resource + "\"");
  }
  std::string mode = textField(body, "mode");
  if (mode != "get" && mode != "refresh") {
    throw ServiceError(400, "invalid_mode", "mode must be \"get\" or \"refresh\"");
  }
  // Membership is checked before either mode answers, so even a refresh of someone else's store is
  // refused with 403.
  requireMember(request, caller, store);
  // The stand-in keeps no copy: every "get" is built live, so a "refresh" has nothing to
  // renew and the next "get" always shows the latest writes.
  if (mode == "refresh") {
    return HttpResponse::json(200, {{"refreshed", true}, {"resource", resource}});
  }
  PgPool::Lease connection = gateway_.pool().acquire();
  std::vector<PgResult> results =
      runAsCaller(*connection, caller, request,
                  {{"SELECT app.catalog_resource($1::uuid, $2)::text", {store, resource}}}, true);
  HttpResponse response;
  response.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  // The same URL may answer gzip or plain text, so caches must key on Accept-Encoding.
  response.headers.emplace_back("Vary", "Accept-Encoding");
  // The database's JSON text is spliced into the envelope as it is, without being parsed on the
  // way through.
  response.body = "{\"data\":" + results[0].text(0, 0) + "}";
  // A store's whole catalogue is tens of megabytes of JSON and compresses about fifteen-fold.
  if (acceptsGzip(request)) {
    response.body = gzipped(response.body);
    response.headers.emplace_back("Content-Encoding", "gzip");
  }
  return response;
}

HttpResponse SideServices::storeInfoRefresh(const HttpRequest& request) {
  Caller caller = signedInCaller(request);
  nlohmann::json body = jsonBody(request);
  std::string store = storeOf(request, body, "storeId");
  // Like the catalogue refresh, this answers only after the token, the store and membership have
  // all passed.
  requireMember(request, caller, store);
  // Store pages are built live as well; the refresh only confirms the store and the caller.
  return HttpResponse::json(200, {{"refreshed", true}, {"storeId", store}});
}

HttpResponse SideServices::tax(const HttpRequest& request, bool refund) {
  Caller caller = signedInCaller(request);
  nlohmann::json body = jsonBody(request);
  std::string store = storeOf(request, body, "store_id");
  requireMember(request, caller, store);
  try {
    // quoteTax and refundTax receive the whole body, store_id included. A TaxError becomes 422
    // with the engine's own error code.
    return HttpResponse::json(200, refund ? refundTax(body) : quoteTax(body));
  } catch (const TaxError& failure) {
    throw ServiceError(422, failure.code, failure.what());
  }
}

HttpResponse SideServices::exchangeRates(const HttpRequest& request, const std::string& base) {
  // Errors here answer {"result": "error", "error-type": …}, not the {"error", "message"} shape
  // the other services use.
  auto failure = [](int status, const std::string& type) {
    return HttpResponse::json(status, {{"result", "error"}, {"error-type", type}});
  };
  if (request.method != "GET" && request.method != "HEAD") return failure(405, "bad-method");
  static const std::regex kCode("[A-Za-z]{3}");
  // The code must be exactly three ASCII letters. "usd" is accepted and upper-cased to "USD"
  // below, while "usd1" or "us" answer 404.
  if (!std::regex_match(base, kCode)) return failure(404, "unsupported-code");
  std::string code = base;
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The rates are read under the anon role with no token, so this service needs no sign-in.
  Caller anonymous;
  anonymous.role = "anon";
  anonymous.claims = {{"role", "anon"}};
  PgPool::Lease connection = gateway_.pool().acquire();
  std::vector<PgResult> results = runAsCaller(
      *connection, anonymous, request, {{"SELECT app.exchange_rates_for($1)::text", {code}}}, true);
  nlohmann::json rates = firstJson(results[0]);
  // A null from the database means there are no rates for the code, which is answered like a
  // malformed code.
  if (rates.is_null()) return failure(404, "unsupported-code");
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  // The same rates go out under both "rates" and "conversion_rates". The update time is the moment
  // of this answer.
  return HttpResponse::json(200, {{"result", "success"},
                                  {"base_code", code},
                                  {"time_last_update_unix", now},
                                  {"rates", rates},
                                  {"conversion_rates", rates}});
}

}  // namespace qm::backend
