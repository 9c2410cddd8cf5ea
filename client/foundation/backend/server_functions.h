#pragma once

// Calls of the backend's named server functions ("functions/v1/NAME").
//
//   nlohmann::json receipt = co_await invokeServerFunction("send-receipt", payload);
//   ...
//   catch (...) { notifyError("Could not send the receipt", std::current_exception()); }

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/task.h"

namespace qm {

struct ServerFunctionOptions {
  bool skipLog = false;              // never write the failure to the system error log
  bool logServerErrorsOnly = false;  // do not log answers with a status from 400 to 499
  std::string genericMessage;        // the text for the user instead of the default
};

inline constexpr const char* kServerFunctionFailedText =
    "Something went wrong completing that action. Our team has been notified — please try "
    "again.";
inline constexpr const char* kServerFunctionRateLimitedText =
    "Too many attempts. Please wait a few minutes and try again.";

// Posts `body` (when given) to the server function `name` and answers its JSON result.
// Throws EdgeFunctionError: for the code "rate_limited" with the server's message and nothing
// logged; for any other failure (an error status, an "error" in a 200 answer, no answer at all)
// with `genericMessage` or kServerFunctionFailedText, after logging it as "edge:" + name with
// the names (never the values) of the body's keys.
Task<nlohmann::json> invokeServerFunction(std::string name, std::optional<nlohmann::json> body,
                                          ServerFunctionOptions options);
// The same with the default options. Overloads, not defaulted arguments: g++ 12 frees a
// defaulted class-type temporary twice when the call sits inside `co_await` (docs/STYLE.md).
Task<nlohmann::json> invokeServerFunction(std::string name, std::optional<nlohmann::json> body);
// The same with no body and the default options.
Task<nlohmann::json> invokeServerFunction(std::string name);

}  // namespace qm
