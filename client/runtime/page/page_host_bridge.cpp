/*
 * Reaches the desktop host through a global JavaScript object, which is looked up again on every
 * call. Commands and results cross between the two sides as JSON text.
 */
#include <emscripten/val.h>

#include "runtime/host_bridge.h"
#include "runtime/page/page_runtime.h"
#include "runtime/page/page_services.h"

namespace qm::page {
namespace {

emscripten::val hostInternals() { return emscripten::val::global("__QM_HOST_INTERNALS__"); }

}  // namespace

bool HostWindowBridge::present() const {
  emscripten::val internals = hostInternals();
  // The object must exist and must not be null, because typeof null is also 'object'. It must also
  // have a callable invoke.
  return internals.typeOf().as<std::string>() == "object" && !internals.isNull() &&
         internals["invoke"].typeOf().as<std::string>() == "function";
}

Task<nlohmann::json> HostWindowBridge::invoke(std::string command, nlohmann::json arguments) {
  if (!present()) throw HostCommandError("The desktop host is not available");
  // Values cross as JSON text: the host speaks JSON and this keeps one decoder on each side.
  emscripten::val json = emscripten::val::global("JSON");
  emscripten::val promise = hostInternals().call<emscripten::val>(
      "invoke", emscripten::val(command), json.call<emscripten::val>("parse", arguments.dump()));
  emscripten::val answer = emscripten::val::undefined();
  try {
    answer = co_await awaitPromise(promise);
  } catch (const JsError& error) {
    // A rejection from the host becomes a HostCommandError that carries the whole JS message.
    throw HostCommandError(error.message());
  }
  // An undefined or null answer yields a null JSON value, because stringify would not produce
  // parseable text for undefined.
  if (answer.isUndefined() || answer.isNull()) co_return nlohmann::json();
  co_return nlohmann::json::parse(json.call<std::string>("stringify", answer));
}

}  // namespace qm::page
