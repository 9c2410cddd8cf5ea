#pragma once

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "gateway/gateway.h"

namespace qm::backend {

class PaymentSandbox;

// A server function's refusal. Answered as {"error": {"code", "message"}} or, with
// `bareCode`, as {"error": code, "message": message}; both are shapes the client reads.
struct FunctionError : std::runtime_error {
  FunctionError(int status, std::string code, const std::string& message, bool bareCode = false)
      : std::runtime_error(message), status(status), code(std::move(code)), bareCode(bareCode) {}
  int status;
  std::string code;
  bool bareCode;
};

// One call of a server function.
struct FunctionCall {
  const HttpRequest& request;
  Caller caller;
  nlohmann::json body;  // the JSON body; an empty object when there was none
  Gateway& gateway;

  // Runs one statement as the caller (the caller's role, claims and headers, one transaction)
  // and answers the JSON value of its first column and row (null when there is no row).
  // Throws PgError.
  nlohmann::json queryAsCaller(const std::string& sql, const std::vector<PgParam>& params);
  // The body's text field `key` (or its alternative spelling), or "" when absent.
  std::string text(const char* key, const char* alternative = nullptr) const;
  // The store the body names (`storeId` or `store_id`); throws FunctionError 400
  // "missing_required_fields" when absent, 400 "invalid_store" when it is not an id, 403
  // "not_a_member" when the caller may not reach it (or it does not exist).
  std::string requireStore();
};

using FunctionHandler = std::function<nlohmann::json(FunctionCall&)>;

// The functions of one family register here.
class FunctionRegistry {
 public:
  struct Entry {
    FunctionHandler handler;
    bool signedInOnly = true;  // refuse the anonymous key with 401
  };
  void add(const std::string& name, FunctionHandler handler, bool signedInOnly = true);
  const Entry* find(const std::string& name) const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// "functions/v1/NAME": checks the caller's token, parses the JSON body and runs the named
// handler; a handler's answer is sent as JSON with 200. Unknown names answer 404 with
// "x-relay-error: true" (the platform's routing failure); failures answer the error shapes
// above. Thread-safe.
class FunctionHost {
 public:
  explicit FunctionHost(Gateway& gateway);
  ~FunctionHost();

  HttpResponse handle(const HttpRequest& request, const std::string& name);

 private:
  Gateway& gateway_;
  FunctionRegistry registry_;
  std::unique_ptr<PaymentSandbox> sandbox_;
};

// The function families (one file each).
void registerSettingsCache(FunctionRegistry& registry);
void registerPaymentSandbox(FunctionRegistry& registry, PaymentSandbox& sandbox, bool testControls);
void registerAuthFunctions(FunctionRegistry& registry);
void registerPushNotifications(FunctionRegistry& registry);
void registerMediaUpload(FunctionRegistry& registry);

}  // namespace qm::backend
