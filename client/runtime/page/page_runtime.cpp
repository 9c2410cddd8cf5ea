/*
 * Turns JavaScript promises into awaitable tasks and installs the browser runtime services.
 * awaitPromise registers a pending result under a fresh id and hands the value to JS. JS later
 * calls qm_promise_settled, which looks up the id, removes it, and either resolves with the value
 * or fails with a JsError carrying the parked rejection message.
 */
#include "runtime/page/page_runtime.h"

#include <unordered_map>

#include <emscripten/emscripten.h>

#include "runtime/page/js_bytes.h"
#include "runtime/page/page_services.h"

namespace qm {
namespace {

std::unordered_map<int, Pending<emscripten::val>>& awaitedPromises() {
  static std::unordered_map<int, Pending<emscripten::val>> promises;
  return promises;
}

// Settles through qm_promise_settled: the value as an emval handle, or the
// rejection's message parked in Module.qmBytes.
// clang-format off
EM_JS(void, qm_js_await_promise, (int id, emscripten::EM_VAL handle), {
  var settleWithError = function(error) {
    var message = (error && error.message) || String(error);
    Module.qmBytes = new TextEncoder().encode(message);
    // The message length goes along so that C++ can take the parked bytes.
    _qm_promise_settled(id, 0, 0, Module.qmBytes.length);
  };
  try {
    Promise.resolve(Emval.toValue(handle)).then(function(value) {
      // A fulfilled value crosses as a new emval handle, which C++ must take ownership of so that
      // it is released.
      _qm_promise_settled(id, 1, Emval.toHandle(value), 0);
    }, settleWithError);
  } catch (error) {
    // A synchronous throw from toValue or Promise.resolve settles during this call instead of
    // later.
    settleWithError(error);
  }
});
// clang-format on

}  // namespace

Task<emscripten::val> awaitPromise(emscripten::val promise) {
  static int nextId = 1;
  const int id = nextId++;
  co_return co_await awaitCallback<emscripten::val>(
      [id, &promise](Pending<emscripten::val> pending) {
        // Registered before the JS call, because a synchronous failure settles while that call is
        // still running.
        awaitedPromises().emplace(id, pending);
        qm_js_await_promise(id, promise.as_handle());
      });
}

void installPageRuntime() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Function statics, so each service lives for the rest of the program once installed.
  static page::BrowserEventLoop loop;
  static page::FetchHttpClient http;
  static page::BrowserWebSocketFactory webSockets;
  static page::BrowserStorage local(false);
  static page::BrowserStorage session(true);
  static page::BrowserSystemServices services;
  static page::HostWindowBridge host;
  installEventLoop(&loop);
  installHttpClient(&http);
  installWebSocketFactory(&webSockets);
  installStorage(&local, &session);
  installSystemServices(&services);
  installHostBridge(&host);
}

}  // namespace qm

extern "C" EMSCRIPTEN_KEEPALIVE void qm_promise_settled(int id, int fulfilled,
                                                        emscripten::EM_VAL value,
                                                        int messageLength) {
  using namespace qm;
  // The parked message is taken before the id lookup, so the slot is cleared even when the id is
  // unknown.
  std::string message = fulfilled ? std::string() : page::takeParkedBytes(messageLength);
  auto& promises = awaitedPromises();
  auto found = promises.find(id);
  if (found == promises.end()) {
    if (fulfilled) emscripten::val::take_ownership(value);  // releases the handle
    return;
  }
  // The entry is copied out and erased before it settles, so the code it runs can await new
  // promises without touching this entry.
  Pending<emscripten::val> pending = found->second;
  promises.erase(found);
  page::runGuarded([&] {
    if (fulfilled) {
      pending.resolve(emscripten::val::take_ownership(value));
    } else {
      pending.fail(JsError(message));
    }
  });
}
