// The install/accessor functions for the runtime services and the helpers
// built only on the interfaces (sleepFor, fetch, HttpResponse::header).

#include <cctype>
#include <stdexcept>
#include <string>

#include "runtime/clock.h"
#include "runtime/event_loop.h"
#include "runtime/http.h"
#include "runtime/storage.h"
#include "runtime/websocket.h"

namespace qm {
namespace {

// Not owned: the install functions only store the pointer, and nullptr means not installed, so the
// accessors below throw.
EventLoop* installedLoop = nullptr;
HttpClient* installedHttpClient = nullptr;
WebSocketFactory* installedWebSocketFactory = nullptr;
KeyValueStorage* installedLocalStorage = nullptr;
KeyValueStorage* installedSessionStorage = nullptr;
SystemServices* installedSystemServices = nullptr;

// Returns the installed service or throws std::logic_error naming the installer, e.g. "No HTTP
// client is installed: call installHttpClient at start-up ...".
template <class Service>
Service& requireInstalled(Service* service, const char* what, const char* installer) {
  if (service == nullptr) {
    throw std::logic_error(std::string("No ") + what + " is installed: call " + installer +
                           " at start-up (tests: create a NativeRuntime)");
  }
  return *service;
}

// Compares byte by byte with std::tolower after an unsigned char cast; e.g. "Content-Type" and
// "content-type" match, while strings of different length fail at once.
bool equalsIgnoringCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(left[i])) !=
        std::tolower(static_cast<unsigned char>(right[i]))) {
      return false;
    }
  }
  return true;
}

// Clears a timer when the sleeping frame is destroyed before it fired.
struct TimerGuard {
  EventLoop* loop;
  TimerId id = 0;
  // The timer is cleared only while it is pending (id not 0) and only through the loop that is
  // still installed.
  ~TimerGuard() {
    // A loop that has been uninstalled may be gone already; its timers went with it.
    if (id != 0 && loop == installedLoop) loop->clearTimeout(id);
  }
};

}  // namespace

EventLoop& eventLoop() { return requireInstalled(installedLoop, "event loop", "installEventLoop"); }
void installEventLoop(EventLoop* loop) { installedLoop = loop; }

// If the chain is cancelled while sleeping, its frame is destroyed and the guard clears the timer;
// the timeout callback would otherwise settle an abandoned Pending, which is ignored.
Task<void> sleepFor(double delayMs) {
  TimerGuard guard{&eventLoop()};
  co_await awaitCallback<void>([&guard, delayMs](Pending<void> done) {
    guard.id = guard.loop->setTimeout(delayMs, [done] { done.resolve(); });
  });
  // The timer has fired, so the guard must not clear it when the frame ends.
  guard.id = 0;
}

// Returns the first header whose name matches case-insensitively, or nullopt when none does.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

HttpClient& httpClient() {
  return requireInstalled(installedHttpClient, "HTTP client", "installHttpClient");
}
void installHttpClient(HttpClient* client) { installedHttpClient = client; }

// Forwards to the installed client and throws std::logic_error when none is installed.
Task<HttpResponse> fetch(HttpRequest request) { return httpClient().send(std::move(request)); }

WebSocketFactory& webSocketFactory() {
  return requireInstalled(installedWebSocketFactory, "WebSocket factory",
                          "installWebSocketFactory");
}
void installWebSocketFactory(WebSocketFactory* factory) { installedWebSocketFactory = factory; }

KeyValueStorage& localStorage() {
  return requireInstalled(installedLocalStorage, "local storage", "installStorage");
}
KeyValueStorage& sessionStorage() {
  return requireInstalled(installedSessionStorage, "session storage", "installStorage");
}
// Both stores are installed together; passing nullptr for either makes its accessor throw.
void installStorage(KeyValueStorage* local, KeyValueStorage* session) {
  installedLocalStorage = local;
  installedSessionStorage = session;
}

SystemServices& systemServices() {
  return requireInstalled(installedSystemServices, "system services", "installSystemServices");
}
void installSystemServices(SystemServices* services) { installedSystemServices = services; }

}  // namespace qm
