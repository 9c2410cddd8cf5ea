#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm {

// A command's failure as the page sees it: the call is rejected with `message` as a plain
// string.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(std::string message)
      : std::runtime_error(message), message_(std::move(message)) {}
  // The whole message; what() ends at the first NUL, which a quoted page value may hold.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Arguments that do not decode for a command; rejected before the command runs.
class ArgumentError : public CommandError {
 public:
  using CommandError::CommandError;
};

// Typed, checked access to one call's JSON arguments. Every accessor throws ArgumentError with a
// message naming the command and the argument.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::ordered_json& args);

  std::string_view command() const { return command_; }
  const nlohmann::ordered_json& raw() const { return args_; }
  bool has(std::string_view name) const;

  std::string string(std::string_view name) const;
  std::optional<std::string> optionalString(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  std::optional<std::int64_t> optionalInteger(std::string_view name) const;
  std::optional<bool> optionalBoolean(std::string_view name) const;
  double number(std::string_view name) const;
  // An array of integers 0-255.
  std::vector<std::uint8_t> bytes(std::string_view name) const;
  std::vector<std::string> stringList(std::string_view name) const;
  // Any JSON value; missing members are an error.
  const nlohmann::ordered_json& value(std::string_view name) const;

 private:
  const nlohmann::ordered_json& member(std::string_view name) const;
  [[noreturn]] void invalid(std::string_view name, std::string_view why) const;

  std::string command_;
  nlohmann::ordered_json args_;
};

// How a call ends: resolved with a JSON value or rejected with a message.
struct CallResult {
  bool ok = true;
  nlohmann::ordered_json value;

  static CallResult resolved(nlohmann::ordered_json value = nullptr) {
    return {true, std::move(value)};
  }
  static CallResult rejected(std::string message) { return {false, std::move(message)}; }
};

using Reply = std::function<void(CallResult)>;

// Whether the page may call `command` at all (the host's allow-list).
bool isAllowedCommand(std::string_view command);

// Every allow-listed command name.
std::span<const std::string_view> allowedCommands();

// Routes the page's calls to the host's handlers. A name outside the allow-list is refused with
// a permission error before any handler is looked up; the program's own commands are the bare
// names without a dot, and a bare name without a handler is an unknown command.
class BridgeDispatcher {
 public:
  // Handlers answer through `reply` exactly once, now or later (dialogs answer later). A
  // CommandError thrown before replying rejects the call with its message.
  using Handler = std::function<void(const CommandArgs&, Reply)>;
  using SyncHandler = std::function<nlohmann::ordered_json(const CommandArgs&)>;

  // Registers the handler for an allow-listed command; throws std::logic_error otherwise (a
  // handler the page could never reach is a programming error).
  void on(std::string_view command, Handler handler);
  void onSync(std::string_view command, SyncHandler handler);

  // Runs one call. `reply` is called exactly once.
  void dispatch(std::string_view command, const nlohmann::ordered_json& args,
                const Reply& reply) const;

  bool handles(std::string_view command) const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// One call as the page's bridge script posts it.
struct BridgeCall {
  std::string token;  // identifies the page load; answers to an older load are dropped
  std::int64_t id = 0;
  std::string command;
  nlohmann::ordered_json args;
};

// A fresh secret for one run of the host (32 hexadecimal digits from the system's random source).
// The bridge script keeps it out of the page's reach and sends it with every call, so only the
// script the host injected into its main frame can make calls: a frame of another origin inside
// the page can post messages but cannot know it.
std::string drawBridgeSecret();

// Parses the text the page posted; nullopt when it is not a well-formed call or does not carry
// `secret`.
std::optional<BridgeCall> parseBridgeCall(std::string_view text, std::string_view secret);

// The script that settles `call`'s promise in the page.
std::string settleScript(const BridgeCall& call, const CallResult& result);

// The script that delivers a host event to the page's listeners.
std::string eventScript(std::string_view event, const nlohmann::ordered_json& payload);

// The script injected at document start, before the page's own code: defines the bridge objects
// window.__QM_HOST_INTERNALS__ (invoke/settle) and window.__QM_HOST__ (the public interface),
// and the services' page scripts (external links, alert, Notification). `postExpression` is a
// JS function expression that hands one message string to the host; `secret` (from
// drawBridgeSecret) goes with every message. Inject it into the main frame only.
std::string bridgeScript(std::string_view postExpression, std::string_view secret);

}  // namespace qm
