#pragma once

// The browser implementations behind installPageRuntime(), exposed for the
// page's own tests.

#include <functional>
#include <memory>
#include <string>

#include "runtime/clock.h"
#include "runtime/event_loop.h"
#include "runtime/host_bridge.h"
#include "runtime/http.h"
#include "runtime/storage.h"
#include "runtime/websocket.h"

namespace qm::page {

// Runs `callback`, logging instead of letting an exception reach JavaScript.
void runGuarded(const std::function<void()>& callback);

// setTimeout and requestAnimationFrame; while the page is hidden (or has no
// document, as under node) frames come from a 16 ms timer instead. One
// instance per page.
class BrowserEventLoop : public EventLoop {
 public:
  BrowserEventLoop();
  ~BrowserEventLoop() override;
  TimerId setTimeout(double delayMs, std::function<void()> callback) override;
  void clearTimeout(TimerId id) override;
  void requestFrame(std::function<void()> callback) override;
  double now() const override;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// fetch(): a rejected fetch (or the timeout) is a NetworkError; the body is
// read as bytes; header names come back in lower case.
class FetchHttpClient : public HttpClient {
 public:
  Task<HttpResponse> send(HttpRequest request) override;
};

// The browser's WebSocket. Where there is none (node) every connection fails
// with onError then onClose(1006).
class BrowserWebSocketFactory : public WebSocketFactory {
 public:
  std::unique_ptr<WebSocket> connect(const std::string& url,
                                     const std::vector<std::string>& protocols,
                                     WebSocketHandlers handlers) override;
};

// window.localStorage or window.sessionStorage; storage that is missing,
// disabled or full reads as empty and refuses writes.
class BrowserStorage : public KeyValueStorage {
 public:
  explicit BrowserStorage(bool session) : session_(session) {}
  std::optional<std::string> getItem(const std::string& key) const override;
  bool setItem(const std::string& key, const std::string& value) override;
  void removeItem(const std::string& key) override;
  std::vector<std::string> keys() const override;

 private:
  bool session_;
};

// Date.now() and crypto.randomUUID() (or crypto.getRandomValues()).
class BrowserSystemServices : public SystemServices {
 public:
  double epochMs() const override;
  std::string randomUuid() override;
};

// The desktop host's bridge objects (window.__QM_HOST_INTERNALS__), looked up at each call so
// that a page outside the host simply finds none.
class HostWindowBridge : public HostBridge {
 public:
  bool present() const override;
  Task<nlohmann::json> invoke(std::string command, nlohmann::json arguments) override;
};

}  // namespace qm::page
