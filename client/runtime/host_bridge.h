#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/task.h"

namespace qm {

// The host refused or failed a command. message() is the host's own message, whole and
// unchanged, so that screens can show it as the host wrote it (what() ends at a NUL, which a
// quoted printer name may hold).
class HostCommandError : public std::runtime_error {
 public:
  explicit HostCommandError(std::string message)
      : std::runtime_error(message), message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The desktop host's command bridge as the page sees it. In a plain browser there is no host:
// present() is false and every command fails.
class HostBridge {
 public:
  virtual ~HostBridge() = default;

  // True when the page runs inside the desktop host.
  virtual bool present() const = 0;

  // Sends `command` with `arguments` (a JSON object) and completes with the host's answer.
  // Throws HostCommandError with the host's message when it refuses or fails the command, or
  // "The desktop host is not available" when there is no host.
  virtual Task<nlohmann::json> invoke(std::string command, nlohmann::json arguments) = 0;
};

// The installed bridge; until one is installed, a bridge with no host behind it.
HostBridge& hostBridge();
// Installs `bridge` (not owned; nullptr puts back the bridge with no host).
void installHostBridge(HostBridge* bridge);

// Shorthand for hostBridge().invoke(...).
Task<nlohmann::json> invokeHost(std::string command, nlohmann::json arguments);
// The same with no arguments ({}). An overload, not a defaulted argument: g++ 12 frees a
// defaulted class-type temporary twice inside `co_await`.
Task<nlohmann::json> invokeHost(std::string command);

}  // namespace qm
