/*
 * Posts a JSON body to a named server function through the installed backend client and turns
 * every way it can fail into one EdgeFunctionError. All three public overloads end in the one
 * taking options. That overload fills a FunctionFailure from the HTTP status and the answer's
 * "error" field. The code "rate_limited" is thrown at once with the server's text and is not
 * logged. Any other failure is logged unless the options say not to, and is then thrown with the
 * generic text.
 */
#include "foundation/backend/server_functions.h"

#include "foundation/backend/backend_client.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/system_log.h"

namespace qm {
namespace {

// status stays 0 when no HTTP answer arrived, so a network failure never counts as a 400–499
// client error.
struct FunctionFailure {
  std::string message;
  std::optional<std::string> code;
  nlohmann::json details;
  int status = 0;
};

// Decides whether a plain-string "error" is a machine code: "rate_limited" passes, while "Out of
// stock" fails on its space and stays message only.
bool isCodeText(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '.' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// An empty answer means the key is missing or not text; callers treat empty as absent.
std::string textAt(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// Reads the code and message of an answer's "error" into `failure`; false when it has none.
bool readErrorBody(const nlohmann::json& body, FunctionFailure& failure) {
  if (!body.is_object()) return false;
  auto error = body.find("error");
  if (error == body.end() || error->is_null()) return false;
  if (error->is_object()) {
    failure.details = *error;
    std::string code = textAt(*error, "code");
    if (!code.empty()) failure.code = code;
    std::string message = textAt(*error, "message");
    // With only a code, e.g. {"code":"rate_limited"}, the code doubles as the message.
    if (message.empty()) message = code;
    if (!message.empty()) failure.message = message;
  } else if (error->is_string()) {
    std::string text = error->get<std::string>();
    if (isCodeText(text)) failure.code = text;
    std::string message = textAt(body, "message");
    // The sibling "message" key wins; otherwise the string itself is shown.
    failure.message = message.empty() ? text : message;
  }
  // Also true when "error" is neither an object nor a string, such as a number, so the answer
  // still counts as a failure, with no code.
  return true;
}

// Only the names are collected, so the log records which fields were sent but not their values.
nlohmann::json keysOf(const std::optional<nlohmann::json>& body) {
  nlohmann::json keys = nlohmann::json::array();
  if (body && body->is_object()) {
    for (const auto& [key, value] : body->items()) keys.push_back(key);
  }
  return keys;
}

}  // namespace

Task<nlohmann::json> invokeServerFunction(std::string name) {
  return invokeServerFunction(std::move(name), std::nullopt);
}

Task<nlohmann::json> invokeServerFunction(std::string name, std::optional<nlohmann::json> body) {
  // A plain function: the options object is built here, outside any co_await expression.
  ServerFunctionOptions defaults;
  return invokeServerFunction(std::move(name), std::move(body), std::move(defaults));
}

Task<nlohmann::json> invokeServerFunction(std::string name, std::optional<nlohmann::json> body,
                                          ServerFunctionOptions options) {
  BackendClient& client = backendClient();
  HttpRequest http("POST", client.functionsUrl(name));
  if (body) {
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = body->dump();
  }
  BackendRequest request(std::move(http), body ? BodyKind::kText : BodyKind::kNone);

  FunctionFailure failure;
  try {
    HttpResponse response = co_await client.send(std::move(request));
    // A body that is not JSON yields a discarded value instead of throwing; the branches below
    // test for that.
    nlohmann::json answer =
        nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    // A non-2xx status is checked first, so its "error" details refine the failure but never turn
    // it into a result.
    if (!response.ok()) {
      failure.status = response.status;
      failure.message = "Edge Function returned a non-2xx status code";
      if (!answer.is_discarded()) readErrorBody(answer, failure);
    } else if (!answer.is_discarded() && readErrorBody(answer, failure)) {
      failure.status = response.status;
    } else if (answer.is_discarded()) {
      // A text answer is the function's result as it is.
      co_return nlohmann::json(response.body);
    } else {
      co_return answer;
    }
  } catch (const NetworkError& error) {
    // Only NetworkError is caught here, leaving status 0 and no code; other exceptions propagate
    // without being logged.
    failure.message = error.what();
  }

  // Checked before logging, so a rate limit is never logged whatever the options say.
  if (failure.code == "rate_limited") {
    throw EdgeFunctionError(
        failure.message.empty() ? kServerFunctionRateLimitedText : failure.message, failure.code,
        failure.message, failure.status, failure.details);
  }
  // With status 0 this is false, so network failures are logged even under logServerErrorsOnly.
  bool clientError = failure.status >= 400 && failure.status <= 499;
  if (!options.skipLog && !(options.logServerErrorsOnly && clientError)) {
    SystemErrorOptions log;
    log.code = failure.code;
    log.detail = {{"function", name}, {"bodyKeys", keysOf(body)}, {"rawMessage", failure.message}};
    logSystemError("edge:" + name,
                   failure.message.empty() ? "Edge function failed" : failure.message,
                   std::move(log));
  }
  throw EdgeFunctionError(
      options.genericMessage.empty() ? kServerFunctionFailedText : options.genericMessage,
      failure.code, failure.message, failure.status, failure.details);
}

}  // namespace qm
