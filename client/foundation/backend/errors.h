#pragma once

// The backend's errors as C++ exceptions, and their translation into words for the person at
// the counter. Screens catch once and show errorMessage(error, fallback) in a toast, a form or
// a panel; the translation knows the backend's permission, store, session and network failures
// and the machine codes its procedures answer.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/http.h"

namespace qm {

// A failed REST request or procedure call: the backend's error object {code, message,
// details, hint} and the HTTP status (0 when there was no answer).
class BackendError : public std::runtime_error {
 public:
  BackendError(std::string message, std::string code = {}, std::string details = {},
               std::string hint = {}, int status = 0)
      : std::runtime_error(std::move(message)),
        code(std::move(code)),
        details(std::move(details)),
        hint(std::move(hint)),
        status(status) {}

  std::string code;
  std::string details;
  std::string hint;
  int status;
};

// A failed server function call. what() is the text the person may see; rawMessage the
// server's own message.
class EdgeFunctionError : public std::runtime_error {
 public:
  EdgeFunctionError(std::string message, std::optional<std::string> code, std::string rawMessage,
                    int status, nlohmann::json details)
      : std::runtime_error(std::move(message)),
        code(std::move(code)),
        rawMessage(std::move(rawMessage)),
        status(status),
        details(std::move(details)) {}

  // The error class's name, as reported to the system error log.
  static constexpr const char* name = "EdgeFunctionError";

  std::optional<std::string> code;  // the server's machine code, if it sent one
  std::string rawMessage;           // the server's own message
  int status;                       // HTTP status; 0 when unknown
  nlohmann::json details;           // the server's error object when it sent one, else null
};

// What translation reads from an error: every field a text, empty when absent.
struct ErrorFields {
  std::string code;
  std::string message;
  std::string details;
  std::string hint;
  bool network = false;  // the request never got an answer (NetworkError)
};

// Reads the fields of a caught error: BackendError and EdgeFunctionError give their code (and
// details and hint); an EdgeFunctionError's message is the server's own when that is a machine
// code (so the code table words it), else the text made for the person (what()); NetworkError
// is marked as a network failure; any other std::exception gives its what(); anything else
// reads as empty.
ErrorFields readError(const std::exception_ptr& error);
// A JSON error value: a text is the message, an object gives its text fields code, message,
// details and hint; anything else reads as empty.
ErrorFields readError(const nlohmann::json& error);

struct TranslatedError {
  std::string title;
  std::string description;
  bool isPermission = false;  // a missing right or the wrong store
  bool operator==(const TranslatedError&) const = default;
};

inline constexpr std::string_view kDefaultErrorTitle = "Something went wrong";
inline constexpr std::string_view kDefaultErrorFallback = "Something went wrong. Please try again.";

// Turns an error into a title and a sentence for the user: permission and row-level security
// refusals, the wrong store, an expired session, an unreachable server, the procedures'
// machine codes, else the message itself under `fallbackTitle`.
TranslatedError translateError(const ErrorFields& error,
                               std::string_view fallbackTitle = kDefaultErrorTitle);
TranslatedError translateError(const std::exception_ptr& error,
                               std::string_view fallbackTitle = kDefaultErrorTitle);

// The machine code a backend message stands for ("not_found", "billing: last_owner" ->
// "last_owner"), or nothing when the message is a sentence.
std::optional<std::string> machineCodeOf(std::string_view message);

// The sentence for a procedure's machine code, when the code table knows it.
std::optional<std::string_view> machineCodeText(std::string_view code);

// The one sentence a person reads for any caught error, in a toast, a form or a panel: the
// description translateError gives; `fallback` when the error has neither a message nor a
// code, or the description is empty.
std::string errorMessage(const std::exception_ptr& error,
                         std::string_view fallback = kDefaultErrorFallback);
std::string errorMessage(const ErrorFields& error,
                         std::string_view fallback = kDefaultErrorFallback);

// The backend's error object {code, message, details, hint} of a failed REST answer as a
// BackendError; a body that is not such an object becomes the message (or, when empty,
// "Request failed with HTTP " + status).
BackendError backendErrorFrom(const HttpResponse& response);

}  // namespace qm
