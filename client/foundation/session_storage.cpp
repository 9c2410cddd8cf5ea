/*
 * Creates the session storage adapter for the detected platform: one backed by the desktop host's
 * key-value store commands, one by the mobile shell's preferences commands, or none in a browser.
 * Both adapters read and write one shared in-memory map, which is consulted before any native
 * call, and neither catches errors from the host or the shell.
 */
#include "foundation/session_storage.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "foundation/mobile_shell.h"
#include "foundation/platform.h"
#include "runtime/host_bridge.h"

namespace qm {
namespace {

// One cache for both native adapters, for the page's life.
std::map<std::string, std::string>& adapterCache() {
  // Keyed by key alone, so a value cached through one adapter instance or class answers reads from
  // every other.
  static std::map<std::string, std::string> cache;
  return cache;
}

nlohmann::json storeArguments(const std::string& key) {
  return {{"name", kSessionStoreFile}, {"key", key}};
}

// Opening the file each time is cheap: the host hands back the store it already has open.
Task<void> openSessionStore() {
  // Sent before every native get, set and delete, asking for the file with autoSave on.
  nlohmann::json arguments = {{"name", kSessionStoreFile}, {"autoSave", true}};
  co_await invokeHost("store.load", std::move(arguments));
}

class HostStoreAdapter final : public SessionStorageAdapter {
 public:
  Task<std::optional<std::string>> getItem(std::string key) override {
    // A cache hit skips the host entirely, so a change made to the file outside this adapter is
    // not seen until the cache is cleared.
    if (const auto cached = adapterCache().find(key); cached != adapterCache().end())
      co_return cached->second;
    co_await openSessionStore();
    const nlohmann::json value = co_await invokeHost("store.get", storeArguments(key));
    // The adapter only ever stores strings; anything else in the file is not a session.
    if (!value.is_string()) co_return std::nullopt;
    adapterCache()[key] = value.get<std::string>();
    co_return value.get<std::string>();
  }

  Task<void> setItem(std::string key, std::string value) override {
    // The cache takes the value before the host call; if store.set throws, reads still answer the
    // new value.
    adapterCache()[key] = value;
    co_await openSessionStore();
    nlohmann::json arguments = storeArguments(key);
    arguments["value"] = std::move(value);
    co_await invokeHost("store.set", std::move(arguments));
  }

  Task<void> removeItem(std::string key) override {
    // Erased first; if store.delete then throws, the next read goes back to the host and can see
    // the old value.
    adapterCache().erase(key);
    co_await openSessionStore();
    co_await invokeHost("store.delete", storeArguments(key));
  }
};

class ShellPreferencesAdapter final : public SessionStorageAdapter {
 public:
  Task<std::optional<std::string>> getItem(std::string key) override {
    if (const auto cached = adapterCache().find(key); cached != adapterCache().end())
      co_return cached->second;
    nlohmann::json arguments = {{"key", key}};
    const nlohmann::json answer =
        co_await mobileShellBridge().invoke("preferences.get", std::move(arguments));
    const auto value = answer.is_object() ? answer.find("value") : answer.end();
    // As in the host adapter, absent or non-string values are not cached.
    if (value == answer.end() || !value->is_string()) co_return std::nullopt;
    adapterCache()[key] = value->get<std::string>();
    co_return value->get<std::string>();
  }

  Task<void> setItem(std::string key, std::string value) override {
    adapterCache()[key] = value;
    nlohmann::json arguments = {{"key", std::move(key)}, {"value", std::move(value)}};
    co_await mobileShellBridge().invoke("preferences.set", std::move(arguments));
  }

  Task<void> removeItem(std::string key) override {
    adapterCache().erase(key);
    nlohmann::json arguments = {{"key", std::move(key)}};
    co_await mobileShellBridge().invoke("preferences.remove", std::move(arguments));
  }
};

}  // namespace

std::unique_ptr<SessionStorageAdapter> createSessionStorageAdapter() {
  switch (detectPlatform()) {
    case PlatformKind::kDesktopHost:
      return std::make_unique<HostStoreAdapter>();
    case PlatformKind::kMobileShell:
      return std::make_unique<ShellPreferencesAdapter>();
    case PlatformKind::kBrowser:
      break;
  }
  return nullptr;
}

void clearSessionAdapterCache() { adapterCache().clear(); }

}  // namespace qm
