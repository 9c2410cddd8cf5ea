/*
 * Sends system error reports and audit events to backend procedures. logSystemError starts
 * reportSystemError in the background and returns at once. reportSystemError builds the procedure
 * arguments with systemErrorArguments, or only warns on the console when the page runs on a
 * development address. A std::exception during logging goes to the console instead of reaching the
 * caller.
 */
#include "foundation/backend/system_log.h"

#include "foundation/backend/backend_client.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/store_context.h"
#include "foundation/console.h"
#include "foundation/platform.h"

namespace qm {
namespace {

// The first `limit` characters of UTF-8 `text`, never splitting a character.
std::string firstCharacters(const std::string& text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte starts a character unless its top bits are 10 (a UTF-8 continuation byte). Example
    // with limit 2 on "héllo": h and the lead byte of é are counted, then the first l is the third
    // start, so "hé" is returned.
    bool startsCharacter = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (startsCharacter && characters++ == limit) return text.substr(0, i);
  }
  return text;
}

nlohmann::json optionalText(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

bool isDevelopmentAddress() {
  // A desktop host never counts as a development address, whatever its host name.
  if (isDesktopHost()) return false;
  std::string host = readPlatformEnvironment().hostName;
  // rfind at position 0 is a prefix test on the host name.
  for (const char* prefix : {"192.168.", "10.", "172."}) {
    if (host.rfind(prefix, 0) == 0) return true;
  }
  return host == "localhost" || host == "127.0.0.1";
}

nlohmann::json systemErrorArguments(const std::string& source, const std::string& message,
                                    const SystemErrorOptions& options) {
  nlohmann::json detail = nullptr;
  // String details are cut to kSystemErrorDetailLimit characters, other non-null details are
  // wrapped as they are, and a null detail is sent as null.
  if (options.detail.is_string()) {
    detail = {
        {"detail", firstCharacters(options.detail.get<std::string>(), kSystemErrorDetailLimit)}};
  } else if (!options.detail.is_null()) {
    detail = {{"detail", options.detail}};
  }
  // Without a store in the options, the page's current store is recorded.
  std::optional<std::string> storeId = options.storeId ? options.storeId : getGlobalStoreContext();
  return {{"p_source", source},
          {"p_message", message},
          {"p_error_code", optionalText(options.code)},
          {"p_detail", detail},
          {"p_store_id", optionalText(storeId)},
          {"p_environment", optionalText(options.environment)}};
}

Task<void> reportSystemError(std::string source, std::string message, SystemErrorOptions options) {
  try {
    if (isDevelopmentAddress()) {
      // Non-string details are printed as their JSON text.
      std::string detail =
          options.detail.is_string() ? options.detail.get<std::string>() : options.detail.dump();
      consoleWarn("[dev] system error not logged (" + source + "): " + message + " " + detail);
      co_return;
    }
    nlohmann::json arguments = systemErrorArguments(source, message, options);
    co_await backendClient().rpc("log_system_error", std::move(arguments));
  } catch (const std::exception& error) {
    consoleWarn(std::string("The system error could not be logged: ") + error.what());
  }
}

void logSystemError(std::string source, std::string message, SystemErrorOptions options) {
  try {
    // Starting the background task can itself throw; catching it keeps the caller unaffected.
    backendClient().runInBackground(
        reportSystemError(std::move(source), std::move(message), std::move(options)));
  } catch (const std::exception& error) {
    consoleWarn(std::string("The system error could not be logged: ") + error.what());
  }
}

Task<void> logAuditEvent(std::string storeId, AuditEvent event) {
  try {
    nlohmann::json arguments = {
        {"p_store_id", storeId},
        {"p_action", event.action},
        {"p_summary", optionalText(event.summary)},
        {"p_entity_type", optionalText(event.entityType)},
        {"p_entity_id", optionalText(event.entityId)},
        {"p_entity_label", optionalText(event.entityLabel)},
        {"p_metadata", event.metadata.is_null() ? nlohmann::json::object() : event.metadata},
        {"p_source", nullptr}};
    // storeId also goes to rpc as the request's store context.
    co_await backendClient().rpc("log_audit_event", std::move(arguments), storeId);
  } catch (const std::exception& error) {
    consoleError(std::string("logAuditEvent failed: ") + error.what());
  }
}

}  // namespace qm
