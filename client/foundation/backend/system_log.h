#pragma once

// The backend's system error log and activity log. Reports never throw and never hold up the
// caller's own error handling.
//
//   logSystemError("sale:record", errorMessage(error), {.code = "P0001", .detail = payload});
//   co_await logAuditEvent(storeId, {.action = "sale.created", .entityType = "sale",
//                                    .entityId = saleId});

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/task.h"

namespace qm {

// The longest detail text sent to the system error log.
inline constexpr std::size_t kSystemErrorDetailLimit = 3500;

struct SystemErrorOptions {
  std::optional<std::string> code;
  // A text (cut to its first 3500 characters) or any JSON value; null: no detail.
  nlohmann::json detail;
  std::optional<std::string> storeId;  // default: the current store context
  std::optional<std::string> environment;
};

// Writes a row to the backend's system error log (log_system_error) in the background. From a
// development address (a page served from localhost, 127.0.0.1, 192.168.*, 10.* or 172.*)
// nothing is sent; the console shows "[dev] system error not logged (source):" with the
// message and detail instead.
void logSystemError(std::string source, std::string message, SystemErrorOptions options = {});

// The same, awaitable: completes when the backend answered (or the report was dropped).
// Never throws.
Task<void> reportSystemError(std::string source, std::string message,
                             SystemErrorOptions options = {});

// The arguments log_system_error receives for such a report (p_source, p_message, ...).
nlohmann::json systemErrorArguments(const std::string& source, const std::string& message,
                                    const SystemErrorOptions& options);

// True when the page is served from a development address (see logSystemError). The desktop
// host's own app origin is not one.
bool isDevelopmentAddress();

struct AuditEvent {
  std::string action;  // "sale.created", "refund.issued", "role.changed", ...
  std::optional<std::string> summary;
  std::optional<std::string> entityType;
  std::optional<std::string> entityId;
  std::optional<std::string> entityLabel;
  nlohmann::json metadata = nlohmann::json::object();
};

// Records a staff action in the store's activity log (log_audit_event) after setting the store
// context. Never throws: a failure only logs "logAuditEvent failed:" with its message.
Task<void> logAuditEvent(std::string storeId, AuditEvent event);

}  // namespace qm
