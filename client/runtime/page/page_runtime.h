#pragma once

// The runtime services over the browser: timers and animation frames, fetch,
// WebSocket, localStorage/sessionStorage, Date.now and crypto. Only in the
// WebAssembly build.

#include <stdexcept>

#include <emscripten/val.h>

#include "runtime/task.h"

namespace qm {

// Creates the browser implementations of every runtime service and installs
// them (event loop, HTTP client, WebSocket factory, storage, system services).
// Call once, at the start of main(); later calls do nothing.
void installPageRuntime();

// A JavaScript promise rejected (or a JS call threw); what() is the JS
// error's message.
class JsError : public std::runtime_error {
 public:
  explicit JsError(std::string message)
      : std::runtime_error(message), message_(std::move(message)) {}
  // The whole message; what() ends at its first NUL.
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Completes with the promise's value, or throws JsError with the rejection's
// message. Anything that is not a promise completes with itself. Cancelling
// the awaiting chain drops the result.
Task<emscripten::val> awaitPromise(emscripten::val promise);

}  // namespace qm
