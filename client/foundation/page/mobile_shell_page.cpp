/*
 * Connects the mobile shell bridge to the shell object on the page. Commands go through invoke:
 * the JSON arguments are re-parsed into JavaScript values, and the answer is stringified back into
 * JSON. Listeners live in a C++ map keyed by id, and the JavaScript handles live in
 * Module.qmShellListeners under the same id. Each event is JSON-encoded into Module.qmBytes and
 * delivered through qm_mobile_shell_event.
 */
#include <map>

#include <emscripten/emscripten.h>
#include <emscripten/val.h>

#include "foundation/mobile_shell.h"
#include "foundation/page/foundation_page.h"
#include "runtime/page/js_bytes.h"
#include "runtime/page/page_runtime.h"
#include "runtime/page/page_services.h"

namespace qm {
namespace {

using emscripten::val;

// clang-format off
EM_JS(void, qm_js_shell_listen, (int id, const char* event), {
  try {
    const shell = globalThis.__QM_MOBILE_SHELL__;
    // An undefined payload is sent as null, so stringify still yields text. The byte length goes
    // along so the C++ side takes exactly the parked bytes.
    const handle = shell.addListener(UTF8ToString(event), (data) => {
      Module.qmBytes = new TextEncoder().encode(JSON.stringify(data === undefined ? null : data));
      _qm_mobile_shell_event(id, Module.qmBytes.length);
    });
    (Module.qmShellListeners = Module.qmShellListeners || new Map()).set(id, handle);
  } catch (error) {
    console.error("The mobile app did not take the listener:", error);
  }
});

EM_JS(void, qm_js_shell_unlisten, (int id), {
  const listeners = Module.qmShellListeners;
  const handle = listeners && listeners.get(id);
  if (!handle) return;
  listeners.delete(id);
  try {
    if (typeof handle.remove === "function") handle.remove();
  } catch (error) {
    console.error("The mobile app did not drop the listener:", error);
  }
});
// clang-format on

std::map<MobileShellBridge::ListenerId, std::function<void(const nlohmann::json&)>>& listeners() {
  static std::map<MobileShellBridge::ListenerId, std::function<void(const nlohmann::json&)>> map;
  return map;
}

val shellObject() { return val::global("globalThis")[kMobileShellGlobal]; }

// The shell's object: invoke(name, args) answers a promise; addListener(event, callback)
// answers a handle with remove().
class PageMobileShellBridge final : public MobileShellBridge {
 public:
  bool present() const override {
    const val shell = shellObject();
    return shell.typeOf().as<std::string>() == "object" && !shell.isNull() &&
           shell["invoke"].typeOf().as<std::string>() == "function";
  }

  Task<nlohmann::json> invoke(std::string command, nlohmann::json arguments) override {
    if (!present()) throw std::runtime_error("The mobile app is not available");
    const val json = val::global("JSON");
    val answer = val::undefined();
    try {
      answer = co_await awaitPromise(shellObject().call<val>(
          "invoke", val(command), json.call<val>("parse", arguments.dump())));
    } catch (const JsError& error) {
      throw std::runtime_error(error.what());
    }
    // A null or undefined answer becomes an empty JSON value without going through stringify.
    if (answer.isUndefined() || answer.isNull()) co_return nlohmann::json();
    co_return nlohmann::json::parse(json.call<std::string>("stringify", answer), nullptr, false);
  }

  ListenerId addListener(std::string event,
                         std::function<void(const nlohmann::json&)> listener) override {
    // Outside the shell nothing is registered and 0 is returned. Real ids start at 1, so 0 never
    // names a listener.
    if (!present()) return 0;
    static ListenerId nextId = 1;
    const ListenerId id = nextId++;
    listeners().emplace(id, std::move(listener));
    qm_js_shell_listen(static_cast<int>(id), event.c_str());
    return id;
  }

  void removeListener(ListenerId id) override {
    // The JavaScript handle is released only when the id was still in the map, so removing twice,
    // or removing 0, does nothing.
    if (listeners().erase(id) != 0) qm_js_shell_unlisten(static_cast<int>(id));
  }
};

}  // namespace

MobileShellBridge& pageMobileShellBridge() {
  static PageMobileShellBridge bridge;
  return bridge;
}

}  // namespace qm

// The parked bytes are taken before the lookup, so they are consumed even when the id was already
// removed and the event is dropped.
extern "C" EMSCRIPTEN_KEEPALIVE void qm_mobile_shell_event(int id, int length) {
  const std::string text = qm::page::takeParkedBytes(length);
  const auto found = qm::listeners().find(static_cast<qm::MobileShellBridge::ListenerId>(id));
  if (found == qm::listeners().end()) return;
  // Text that does not parse reaches the listener as an empty JSON value.
  const nlohmann::json data = nlohmann::json::parse(text, nullptr, false);
  // Copied: a listener may remove itself while it runs.
  const auto listener = found->second;
  qm::page::runGuarded([&] { listener(data.is_discarded() ? nlohmann::json() : data); });
}
