/*
 * Reads and writes small string preferences for this device, choosing the backend on each call
 * with isMobileShell(): the page's local storage outside the shell, the shell bridge's
 * "preferences.get" and "preferences.set" commands inside it. Inside the shell any std::exception
 * from the bridge is swallowed and comes back as an absent value or false.
 */
#include "foundation/preferences.h"

#include "foundation/mobile_shell.h"
#include "foundation/platform.h"
#include "runtime/storage.h"

namespace qm {

Task<std::optional<std::string>> readLocalPreference(std::string key) {
  if (!isMobileShell()) co_return localStorage().getItem(key);
  try {
    nlohmann::json arguments = {{"key", std::move(key)}};
    const nlohmann::json answer =
        co_await mobileShellBridge().invoke("preferences.get", std::move(arguments));
    // A non-object answer, a missing "value" or a non-string one such as {"value": 3} all fall
    // through to nothing.
    const auto value = answer.is_object() ? answer.find("value") : answer.end();
    if (value != answer.end() && value->is_string()) co_return value->get<std::string>();
  } catch (const std::exception&) {
    // An unreadable preference is an absent one.
  }
  co_return std::nullopt;
}

Task<bool> writeLocalPreference(std::string key, std::string value) {
  if (!isMobileShell()) co_return localStorage().setItem(key, value);
  try {
    nlohmann::json arguments = {{"key", std::move(key)}, {"value", std::move(value)}};
    co_await mobileShellBridge().invoke("preferences.set", std::move(arguments));
    co_return true;
  } catch (const std::exception&) {
    // Reported as false: the caller decides whether that matters.
  }
  co_return false;
}

}  // namespace qm
