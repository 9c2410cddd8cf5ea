#pragma once

// The mobile app shell as the client sees it: one small layer of our own over the shell's
// native services, shaped like the desktop host's bridge. The shell injects the global object
// kMobileShellGlobal before the page runs; the page build talks to it, native tests install a
// double. Outside the shell present() is false and every command fails.
//
// Commands used by the client (arguments and answers are JSON objects):
//   "preferences.get" {key} -> {value: string or null}
//   "preferences.set" {key, value}        "preferences.remove" {key}
//   "push.checkPermissions" -> {receive}  "push.requestPermissions" -> {receive}
//       receive: "granted", "denied", "prompt" or "prompt-with-rationale"
//   "push.createChannel" {id, name, description, importance, visibility}
//   "push.register"                       "push.unregister"
// Events: "push.registration" {value: device token}, "push.registrationError" {error},
//   "push.actionPerformed" {notification: {data: {...}}}.

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/task.h"

namespace qm {

// The name of the global object the mobile shell injects into the page.
inline constexpr const char* kMobileShellGlobal = "__QM_MOBILE_SHELL__";

class MobileShellBridge {
 public:
  using ListenerId = std::uint64_t;

  virtual ~MobileShellBridge() = default;

  // True when the page runs inside the mobile shell.
  virtual bool present() const = 0;

  // Sends `command` with `arguments` and completes with the shell's answer. Throws
  // std::runtime_error with the shell's message when the command fails or there is no shell.
  virtual Task<nlohmann::json> invoke(std::string command, nlohmann::json arguments) = 0;

  // Calls `listener` with the event's data each time the shell raises `event`, until
  // removeListener(id). Returns 0 (and never calls) when there is no shell.
  virtual ListenerId addListener(std::string event,
                                 std::function<void(const nlohmann::json&)> listener) = 0;
  virtual void removeListener(ListenerId id) = 0;
};

// The installed shell bridge; until one is installed, a bridge with no shell behind it.
MobileShellBridge& mobileShellBridge();
// Installs `bridge` (not owned; nullptr puts back the bridge with no shell).
void installMobileShellBridge(MobileShellBridge* bridge);

}  // namespace qm
