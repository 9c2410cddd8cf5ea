#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace qm::backend {

// A failed request, answered as the platform's REST error object
// {code, message, details, hint} with its HTTP status.
struct ApiError : std::runtime_error {
  ApiError(int status, std::string code, std::string message, nlohmann::json details = nullptr,
           nlohmann::json hint = nullptr)
      : std::runtime_error(message),
        status(status),
        code(std::move(code)),
        details(std::move(details)),
        hint(std::move(hint)) {}

  nlohmann::json body() const {
    return {{"code", code}, {"message", what()}, {"details", details}, {"hint", hint}};
  }

  int status;
  std::string code;
  nlohmann::json details;
  nlohmann::json hint;
};

// The HTTP status for a PostgreSQL error code. 42501 (insufficient privilege) is 403 for a
// signed-in caller and 401 for an anonymous one; "PTxyz" asks for status xyz.
int httpStatusForSqlState(const std::string& sqlState, bool authenticated);

}  // namespace qm::backend
