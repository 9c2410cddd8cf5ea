/*
 * FunctionHost fills one registry at construction from the function families. It then answers each
 * request by looking up the name, resolving the caller, refusing anonymous callers where the entry
 * requires sign-in, parsing the body into a FunctionCall and sending the handler's JSON with 200.
 * FunctionCall gives handlers body fields, store membership checks and caller-scoped queries.
 * Thrown FunctionError, ApiError and PgError become one of two error shapes.
 */
#include "gateway/functions/function_host.h"

#include "gateway/api_error.h"
#include "gateway/caller_sql.h"
#include "gateway/functions/payment_sandbox.h"

namespace qm::backend {
namespace {

HttpResponse functionError(int status, const std::string& code, const std::string& message,
                           bool bareCode) {
  // With bareCode the code sits beside the message; otherwise both are nested under "error".
  nlohmann::json body = bareCode
                            ? nlohmann::json{{"error", code}, {"message", message}}
                            : nlohmann::json{{"error", {{"code", code}, {"message", message}}}};
  return HttpResponse::json(status, body);
}

}  // namespace

nlohmann::json FunctionCall::queryAsCaller(const std::string& sql,
                                           const std::vector<PgParam>& params) {
  PgPool::Lease connection = gateway.pool().acquire();
  // The batch holds a single statement, so results[0] is its result.
  std::vector<PgResult> results = runAsCaller(*connection, caller, request, {{sql, params}});
  return firstJson(results[0]);
}

std::string FunctionCall::text(const char* key, const char* alternative) const {
  // key is tried before alternative. A non-string value, such as a numeric storeId, counts as
  // absent.
  for (const char* name : {key, alternative}) {
    if (name == nullptr) continue;
    auto found = body.find(name);
    if (found != body.end() && found->is_string()) return found->get<std::string>();
  }
  return "";
}

std::string FunctionCall::requireStore() {
  std::string store = text("storeId", "store_id");
  if (store.empty()) throw FunctionError(400, "missing_required_fields", "storeId is required");
  bool reachable = false;
  try {
    // callerReachesStore's std::invalid_argument, for example for an id that is not one, becomes a
    // 400 carrying its message.
    reachable = callerReachesStore(gateway.pool(), caller, request, store);
  } catch (const std::invalid_argument& failure) {
    throw FunctionError(400, "invalid_store", failure.what());
  }
  // An unknown store and another's look the same, so store ids cannot be probed.
  if (!reachable) throw FunctionError(403, "not_a_member", "You are not a member of this store");
  return store;
}

void FunctionRegistry::add(const std::string& name, FunctionHandler handler, bool signedInOnly) {
  // Adding a name a second time replaces the earlier entry.
  entries_[name] = Entry{std::move(handler), signedInOnly};
}

const FunctionRegistry::Entry* FunctionRegistry::find(const std::string& name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

FunctionHost::FunctionHost(Gateway& gateway)
    : gateway_(gateway), sandbox_(std::make_unique<PaymentSandbox>(gateway.pool())) {
  registerSettingsCache(registry_);
  registerPaymentSandbox(registry_, *sandbox_, gateway.settings().testControls);
  registerAuthFunctions(registry_);
  registerPushNotifications(registry_);
  registerMediaUpload(registry_);
}

FunctionHost::~FunctionHost() = default;

HttpResponse FunctionHost::handle(const HttpRequest& request, const std::string& name) {
  const FunctionRegistry::Entry* entry = registry_.find(name);
  if (entry == nullptr) {
    HttpResponse response =
        functionError(404, "not_found", "Requested function was not found", false);
    response.headers.emplace_back("x-relay-error", "true");
    return response;
  }
  try {
    Caller caller = gateway_.callerOf(request);
    if (entry->signedInOnly && caller.role == "anon") {
      throw FunctionError(401, "not_authenticated", "Sign in to use this function");
    }
    nlohmann::json body = nlohmann::json::object();
    if (!request.body.empty()) {
      // Parsing without exceptions yields a discarded value for invalid JSON, which is not an
      // object and so answers 400. An empty body stays {}.
      body = nlohmann::json::parse(request.body, nullptr, false);
      if (!body.is_object()) {
        throw FunctionError(400, "invalid_request", "The body must be a JSON object");
      }
    }
    FunctionCall call{request, std::move(caller), std::move(body), gateway_};
    return HttpResponse::json(200, entry->handler(call));
  } catch (const FunctionError& failure) {
    return functionError(failure.status, failure.code, failure.what(), failure.bareCode);
  } catch (const ApiError& failure) {
    return functionError(failure.status, failure.code, failure.what(), false);
  } catch (const PgError& failure) {
    return functionError(httpStatusForSqlState(failure.sqlState, true), failure.sqlState,
                         failure.what(), false);
  }
}

}  // namespace qm::backend
