/*
 * Guards and routes calls from the web page to host commands. Command names are checked against a
 * sorted allow-list, both when handlers are registered and when calls are dispatched.
 * `CommandArgs` wraps a call's JSON object and turns a missing or mistyped argument into an
 * `ArgumentError` with a readable message. `BridgeDispatcher` runs the handler inside a try block
 * and wraps the reply so it fires at most once. A random per-session secret gates
 * `parseBridgeCall`, and results and events go back to the page as script strings.
 */
#include "core/bridge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

#include <sodium.h>

namespace qm {
namespace {

using json = nlohmann::ordered_json;

// Sorted: isAllowedCommand() is a binary search.
constexpr auto kAllowedCommands = std::to_array<std::string_view>({
    "app.bundleType",
    "app.hostVersion",
    "app.identifier",
    "app.name",
    "app.registerListener",
    "app.removeListener",
    "app.supportsMultipleWindows",
    "app.version",
    "dialog.message",
    "dialog.open",
    "dialog.save",
    "event.emit",
    "event.emitTo",
    "event.listen",
    "event.unlisten",
    "image.fromBytes",
    "image.fromPath",
    "image.new",
    "image.rgba",
    "image.size",
    "list_printers",
    "menu.append",
    "menu.get",
    "menu.insert",
    "menu.items",
    "menu.new",
    "menu.popup",
    "menu.prepend",
    "menu.remove",
    "menu.removeAt",
    "menu.setEnabled",
    "menu.setText",
    "notification.cancel",
    "notification.createChannel",
    "notification.deleteChannel",
    "notification.getActive",
    "notification.getPending",
    "notification.isPermissionGranted",
    "notification.listChannels",
    "notification.notify",
    "notification.registerActionTypes",
    "notification.registerListener",
    "notification.removeActive",
    "notification.requestPermission",
    "notification.schedule",
    "path.basename",
    "path.dirname",
    "path.extname",
    "path.isAbsolute",
    "path.join",
    "path.normalize",
    "path.resolve",
    "print_escpos",
    "process.exit",
    "process.restart",
    "resources.close",
    "shell.open",
    "store.clear",
    "store.delete",
    "store.entries",
    "store.get",
    "store.has",
    "store.keys",
    "store.length",
    "store.load",
    "store.reload",
    "store.save",
    "store.set",
    "tray.setIcon",
    "tray.setMenu",
    "tray.setTitle",
    "tray.setTooltip",
    "tray.setVisible",
    "updater.check",
    "updater.downloadAndInstall",
    "webview.getAllWebviews",
    "webview.position",
    "webview.size",
    "webview.toggleDevtools",
    "window.availableMonitors",
    "window.currentMonitor",
    "window.cursorPosition",
    "window.getAllWindows",
    "window.hide",
    "window.innerPosition",
    "window.innerSize",
    "window.isAlwaysOnTop",
    "window.isClosable",
    "window.isDecorated",
    "window.isEnabled",
    "window.isFocused",
    "window.isFullscreen",
    "window.isMaximizable",
    "window.isMaximized",
    "window.isMinimizable",
    "window.isMinimized",
    "window.isResizable",
    "window.isVisible",
    "window.monitorFromPoint",
    "window.outerPosition",
    "window.outerSize",
    "window.primaryMonitor",
    "window.scaleFactor",
    "window.setFocus",
    "window.show",
    "window.theme",
    "window.title",
    "window.toggleMaximize",
    "window.unminimize",
});

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Compact output (indent -1) with ensure_ascii off, so non-ASCII text is written as UTF-8.
std::string dumpForScript(const json& value) {
  // Page strings may hold broken UTF-8; replacing keeps the answer deliverable.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// Null args are treated as an empty object. Any other non-object, such as an array or a number, is
// rejected.
CommandArgs::CommandArgs(std::string_view command, const json& args)
    : command_(command), args_(args.is_null() ? json::object() : args) {
  if (!args_.is_object()) {
    throw ArgumentError("Invalid arguments for " + command_ + ": expected an object.");
  }
}

// A member whose value is null counts as absent, which lets the optional getters return nullopt
// for it.
bool CommandArgs::has(std::string_view name) const {
  const auto it = args_.find(name);
  return it != args_.end() && !it->is_null();
}

// Shared by the typed getters, so missing and null both produce the same "Missing argument" error.
const json& CommandArgs::member(std::string_view name) const {
  const auto it = args_.find(name);
  if (it == args_.end() || it->is_null()) {
    throw ArgumentError("Missing argument " + quoted(name) + " for " + command_ + ".");
  }
  return *it;
}

// Always throws; the getters rely on this to never return an unchecked value.
void CommandArgs::invalid(std::string_view name, std::string_view why) const {
  throw ArgumentError("Invalid argument " + quoted(name) + " for " + command_ + ": " +
                      std::string(why) + ".");
}

std::string CommandArgs::string(std::string_view name) const {
  const json& value = member(name);
  if (!value.is_string()) invalid(name, "expected a string");
  return value.get<std::string>();
}

std::optional<std::string> CommandArgs::optionalString(std::string_view name) const {
  if (!has(name)) return std::nullopt;
  return string(name);
}

std::int64_t CommandArgs::integer(std::string_view name) const {
  const json& value = member(name);
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // A float with a whole value is accepted while its magnitude is below 9e15. That bound is
    // under 2^53, so the conversion is exact. Example: 3.0 gives 3, while 3.5 or 1e16 is rejected.
    if (std::trunc(number) == number && std::abs(number) < 9.0e15) {
      return static_cast<std::int64_t>(number);
    }
  }
  invalid(name, "expected an integer");
}

std::optional<std::int64_t> CommandArgs::optionalInteger(std::string_view name) const {
  if (!has(name)) return std::nullopt;
  return integer(name);
}

std::optional<bool> CommandArgs::optionalBoolean(std::string_view name) const {
  if (!has(name)) return std::nullopt;
  const json& value = member(name);
  if (!value.is_boolean()) invalid(name, "expected true or false");
  return value.get<bool>();
}

// Integer JSON values pass `is_number()` too and are returned as doubles.
double CommandArgs::number(std::string_view name) const {
  const json& value = member(name);
  if (!value.is_number()) invalid(name, "expected a number");
  return value.get<double>();
}

std::vector<std::uint8_t> CommandArgs::bytes(std::string_view name) const {
  const json& value = member(name);
  if (!value.is_array()) invalid(name, "expected an array of integers from 0 to 255");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  // Each element may be unsigned, signed or a whole float in [0, 255]. Example: [1, 2.0, 255] is
  // accepted, while -1, 256 or 1.5 is rejected with the element's index and value.
  for (std::size_t i = 0; i < value.size(); ++i) {
    const json& element = value[i];
    bool inRange = false;
    if (element.is_number_unsigned()) {
      inRange = element.get<std::uint64_t>() <= 255;
    } else if (element.is_number_integer()) {
      const std::int64_t number = element.get<std::int64_t>();
      inRange = number >= 0 && number <= 255;
    } else if (element.is_number_float()) {
      const double number = element.get<double>();
      inRange = number >= 0 && number <= 255 && std::trunc(number) == number;
    }
    if (!inRange) {
      invalid(name, "element " + std::to_string(i) + " is " + dumpForScript(element) +
                        ", not an integer from 0 to 255");
    }
    // Converting through double is exact for every value the range check lets through.
    bytes.push_back(static_cast<std::uint8_t>(element.get<double>()));
  }
  return bytes;
}

std::vector<std::string> CommandArgs::stringList(std::string_view name) const {
  const json& value = member(name);
  if (!value.is_array()) invalid(name, "expected an array of strings");
  std::vector<std::string> list;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) invalid(name, "element " + std::to_string(i) + " is not a string");
    list.push_back(value[i].get<std::string>());
  }
  return list;
}

// Unlike `member()`, a present null is returned rather than reported as missing.
const json& CommandArgs::value(std::string_view name) const {
  const auto it = args_.find(name);
  if (it == args_.end()) {
    throw ArgumentError("Missing argument " + quoted(name) + " for " + command_ + ".");
  }
  return *it;
}

bool isAllowedCommand(std::string_view command) {
  // Binary search; a name added out of order to the list would stop being found.
  return std::binary_search(kAllowedCommands.begin(), kAllowedCommands.end(), command);
}

std::span<const std::string_view> allowedCommands() { return kAllowedCommands; }

void BridgeDispatcher::on(std::string_view command, Handler handler) {
  // Registering a name outside the allow-list is a programming error and throws at setup.
  // Registering the same name again replaces the handler.
  if (!isAllowedCommand(command)) {
    throw std::logic_error("handler for a command outside the allow-list: " + std::string(command));
  }
  handlers_[std::string(command)] = std::move(handler);
}

void BridgeDispatcher::onSync(std::string_view command, SyncHandler handler) {
  // The sync result is wrapped as a resolved reply. An exception from the handler propagates to
  // `dispatch()`'s catch and becomes a rejection.
  on(command, [handler = std::move(handler)](const CommandArgs& args, Reply reply) {
    reply(CallResult::resolved(handler(args)));
  });
}

bool BridgeDispatcher::handles(std::string_view command) const {
  return handlers_.find(command) != handlers_.end();
}

void BridgeDispatcher::dispatch(std::string_view command, const json& args,
                                const Reply& reply) const {
  if (!isAllowedCommand(command)) {
    // Names without a dot get "Unknown command"; dotted names outside the list get "Permission
    // denied".
    if (command.find('.') == std::string_view::npos) {
      reply(CallResult::rejected("Unknown command " + quoted(command) + "."));
    } else {
      reply(CallResult::rejected("Permission denied: the host does not allow " + quoted(command) +
                                 "."));
    }
    return;
  }
  const auto it = handlers_.find(command);
  if (it == handlers_.end()) {
    const bool programCommand = command.find('.') == std::string_view::npos;
    reply(CallResult::rejected(programCommand
                                   ? "Unknown command " + quoted(command) + "."
                                   : quoted(command) + " is not available in this host."));
    return;
  }
  // A handler that throws after replying must not answer twice.
  auto replied = std::make_shared<bool>(false);
  // The flag is shared through a shared_ptr, so every copy of `once` a handler keeps sees the same
  // state.
  Reply once = [replied, reply](CallResult result) {
    if (*replied) return;
    *replied = true;
    reply(std::move(result));
  };
  try {
    // Built inside the try block, so arguments that are not an object become a rejected reply
    // instead of an escaping exception.
    const CommandArgs decoded(command, args);
    it->second(decoded, once);
  } catch (const CommandError& error) {
    once(CallResult::rejected(error.message()));
  } catch (const std::exception& error) {
    once(CallResult::rejected(error.what()));
  }
}

std::string drawBridgeSecret() {
  // Produces 16 random bytes as 32 lowercase hex characters. `sodium_bin2hex` writes a terminating
  // NUL into the 33rd byte, which `pop_back()` then removes.
  if (sodium_init() < 0) throw std::runtime_error("the random source cannot start");
  std::array<unsigned char, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string secret(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(secret.data(), secret.size(), bytes.data(), bytes.size());
  secret.pop_back();
  return secret;
}

std::optional<BridgeCall> parseBridgeCall(std::string_view text, std::string_view secret) {
  // Parses without exceptions; malformed text yields a discarded value and the call is dropped.
  const json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::nullopt;
  const auto sent = message.find("secret");
  // An empty expected secret rejects every message.
  if (secret.empty() || sent == message.end() || !sent->is_string()) return std::nullopt;
  const std::string& sentSecret = sent->get_ref<const std::string&>();
  // The size check comes first because `sodium_memcmp` compares a fixed length. The comparison
  // itself takes the same time wherever the bytes differ.
  if (sentSecret.size() != secret.size() ||
      sodium_memcmp(sentSecret.data(), secret.data(), secret.size()) != 0) {
    return std::nullopt;
  }
  const auto token = message.find("token");
  const auto id = message.find("id");
  const auto command = message.find("cmd");
  // `id` must be a JSON integer; a float id such as 1.0 makes the message invalid.
  if (token == message.end() || !token->is_string() || id == message.end() ||
      !id->is_number_integer() || command == message.end() || !command->is_string()) {
    return std::nullopt;
  }
  BridgeCall call;
  call.token = token->get<std::string>();
  call.id = id->get<std::int64_t>();
  call.command = command->get<std::string>();
  const auto args = message.find("args");
  // A missing args member becomes an empty object. A present one is passed through unchanged, even
  // null, which `CommandArgs` then treats as empty.
  call.args = args == message.end() ? json::object() : *args;
  return call;
}

// The call is guarded by an existence check, so the script does nothing if the page has no
// internals object. The token is dumped as a JSON string literal rather than spliced in raw.
std::string settleScript(const BridgeCall& call, const CallResult& result) {
  return "window.__QM_HOST_INTERNALS__&&window.__QM_HOST_INTERNALS__.settle(" +
         dumpForScript(call.token) + "," + std::to_string(call.id) + "," +
         (result.ok ? "true" : "false") + "," + dumpForScript(result.value) + ");";
}

// The event name and payload are emitted as JSON literals, so quotes inside them cannot break the
// script.
std::string eventScript(std::string_view event, const json& payload) {
  return "window.__QM_HOST_INTERNALS__&&window.__QM_HOST_INTERNALS__.dispatchEvent(" +
         dumpForScript(std::string(event)) + "," + dumpForScript(payload) + ");";
}

}  // namespace qm
