// WebSocket over the browser's WebSocket.

#include <unordered_map>

#include <emscripten/emscripten.h>
#include <nlohmann/json.hpp>

#include "runtime/page/js_bytes.h"
#include "runtime/page/page_services.h"

namespace qm::page {
namespace {

// Substituted in qm_ws_event when a close arrives with code 0; the JS side also sends this value
// itself when the browser's close event has no code or when opening threw.
constexpr int kAbnormalClosure = 1006;

// These must match the literal kinds the JS callbacks pass to _qm_ws_event (0 open, 1 message, 2
// error, 3 close); qm_ws_event handles any other kind as a close through its default branch.
enum EventKind { kOpen = 0, kMessage = 1, kError = 2, kClose = 3 };

// Held by both the caller's BrowserWebSocket and the sockets() table, so either one can go away
// first; state is advanced by qm_ws_event, and by BrowserWebSocket::close, which sets Closing.
struct SocketShared {
  SocketState state = SocketState::Connecting;
  WebSocketHandlers handlers;
};

// Maps connect ids to their shared state, created on first use; entries are added by connect and
// removed only by ~BrowserWebSocket, so events for a destroyed socket find nothing and are
// dropped.
std::unordered_map<int, std::shared_ptr<SocketShared>>& sockets() {
  static std::unordered_map<int, std::shared_ptr<SocketShared>> table;
  return table;
}

// Events reach C++ through qm_ws_event; text travels parked in Module.qmBytes.
// clang-format off
EM_JS(void, qm_js_ws_open, (int id, const char* url, const char* protocolsJson), {
  var table = Module.qmSockets || (Module.qmSockets = {});
  var encoder = new TextEncoder();
  var report = function(kind, code, text) {
    // The UTF-8 bytes stay parked in Module.qmBytes and only their length crosses to C++, where
    // qm_ws_event fetches them through takeParkedBytes.
    Module.qmBytes = encoder.encode(text || "");
    _qm_ws_event(id, kind, code, Module.qmBytes.length);
  };
  var urlText = UTF8ToString(url);
  try {
    // Any throw here, including a bad URL in the constructor, lands in the catch below and becomes
    // an error event followed by a close event.
    if (typeof WebSocket === 'undefined') throw new Error('WebSocket is not available here');
    // A JSON array of strings built by connect with nlohmann::json.
    var protocols = JSON.parse(UTF8ToString(protocolsJson));
    var socket = new WebSocket(urlText, protocols);
    // Binary frames then arrive as ArrayBuffers, which are parked as raw bytes exactly like text
    // and reach onMessage as a std::string.
    socket.binaryType = 'arraybuffer';
    socket.onopen = function() { report(0, 0, ""); };
    socket.onmessage = function(event) {
      if (typeof event.data === 'string') {
        report(1, 0, event.data);
      } else {
        Module.qmBytes = new Uint8Array(event.data);
        _qm_ws_event(id, 1, 0, Module.qmBytes.length);
      }
    };
    // The browser's error event has no detail, so the message is built from the URL.
    socket.onerror = function() { report(2, 0, 'The WebSocket connection to ' + urlText + ' failed'); };
    socket.onclose = function(event) {
      // Dropped before reporting so that later send or close calls for this id, including the
      // destructor's, find no socket.
      delete table[id];
      report(3, event.code || 1006, event.reason || "");
    };
    // Registered only once every handler is attached; on the catch path nothing is registered.
    table[id] = socket;
  } catch (error) {
    var message = 'Could not open a WebSocket to ' + urlText + ': ' + ((error && error.message) || String(error));
    // Like the browser, report failures after connect() has returned.
    setTimeout(function() { report(2, 0, message); report(3, 1006, ""); }, 0);
  }
});

// Returns 1 only if the socket exists, its readyState is OPEN (1) and send did not throw; the heap
// bytes are decoded as UTF-8, so a text frame is sent.
EM_JS(int, qm_js_ws_send, (int id, const char* text, int length), {
  var socket = Module.qmSockets && Module.qmSockets[id];
  if (!socket || socket.readyState !== 1) return 0;
  try {
    socket.send(new TextDecoder().decode(HEAPU8.subarray(text, text + length)));
    return 1;
  } catch (error) {
    return 0;
  }
});

// With silently set, the handlers are detached and the entry removed before closing, so no close
// event ever reaches C++; the destructor uses this.
EM_JS(void, qm_js_ws_close, (int id, int code, const char* reason, int silently), {
  var socket = Module.qmSockets && Module.qmSockets[id];
  if (!socket) return;
  if (silently) {
    socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
    delete Module.qmSockets[id];
  }
  try {
    // The reason arrives as a C string; a code or reason the browser refuses falls back to a plain
    // close().
    socket.close(code, UTF8ToString(reason));
  } catch (error) {
    // Codes outside 1000 and 3000-4999 and over-long reasons are refused.
    try { socket.close(); } catch (ignored) {}
  }
});
// clang-format on

class BrowserWebSocket : public WebSocket {
 public:
  BrowserWebSocket(int id, std::shared_ptr<SocketShared> shared)
      : id_(id), shared_(std::move(shared)) {}

  // Erasing the entry first makes qm_ws_event drop any event still queued for this id; a socket
  // not yet Closed is closed silently with 1000, so no handler runs once the owner is gone.
  ~BrowserWebSocket() override {
    sockets().erase(id_);
    if (shared_->state != SocketState::Closed) qm_js_ws_close(id_, 1000, "", 1);
  }

  // Checks the C++ state first; the JS side rechecks readyState, so a send racing a close still
  // returns false.
  bool send(const std::string& text) override {
    if (shared_->state != SocketState::Open) return false;
    return qm_js_ws_send(id_, text.data(), static_cast<int>(text.size())) != 0;
  }

  // Repeated calls do nothing; onClose still arrives later through the browser's close event,
  // which qm_ws_event accepts from Closing.
  void close(int code, const std::string& reason) override {
    if (shared_->state == SocketState::Closing || shared_->state == SocketState::Closed) return;
    shared_->state = SocketState::Closing;
    qm_js_ws_close(id_, code, reason.c_str(), 0);
  }

  SocketState state() const override { return shared_->state; }

 private:
  int id_;
  std::shared_ptr<SocketShared> shared_;
};

}  // namespace

// Ids start at 1 and grow with each connect; the table entry is inserted before the JS open so the
// first event can always find it.
std::unique_ptr<WebSocket> BrowserWebSocketFactory::connect(
    const std::string& url, const std::vector<std::string>& protocols, WebSocketHandlers handlers) {
  static int nextId = 1;
  const int id = nextId++;
  auto shared = std::make_shared<SocketShared>();
  shared->handlers = std::move(handlers);
  sockets().emplace(id, shared);
  // The protocols travel as a JSON array, for example {"chat", "v2"} becomes ["chat","v2"].
  qm_js_ws_open(id, url.c_str(), nlohmann::json(protocols).dump().c_str());
  return std::make_unique<BrowserWebSocket>(id, shared);
}

}  // namespace qm::page

// Entry point called from JS for every socket event; text holds the parked bytes, and code matters
// only for close.
extern "C" EMSCRIPTEN_KEEPALIVE void qm_ws_event(int id, int kind, int code, int length) {
  using namespace qm;
  // Taken before the id lookup, so the parked buffer is consumed even when the socket is already
  // gone.
  std::string text = page::takeParkedBytes(length);
  auto found = page::sockets().find(id);
  if (found == page::sockets().end()) return;
  // The copy keeps the state alive if a handler destroys the BrowserWebSocket, which erases the
  // table entry.
  auto shared = found->second;  // a handler may destroy the socket
  page::runGuarded([&] {
    switch (kind) {
      case page::kOpen:
        // Open is honoured only from Connecting; a late open after close() was called is ignored.
        if (shared->state != SocketState::Connecting) return;
        shared->state = SocketState::Open;
        if (auto onOpen = shared->handlers.onOpen) onOpen();
        return;
      case page::kMessage:
        // Messages are dropped unless Open, so none are delivered once close() has moved the state
        // to Closing.
        if (shared->state != SocketState::Open) return;
        if (auto onMessage = shared->handlers.onMessage) onMessage(text);
        return;
      case page::kError:
        if (shared->state == SocketState::Closed) return;
        if (auto onError = shared->handlers.onError) onError(text);
        return;
      default: {
        if (shared->state == SocketState::Closed) return;
        // Closed is set and every handler cleared before onClose runs, so nothing fires after it;
        // onClose is moved out first so clearing does not destroy it.
        shared->state = SocketState::Closed;
        auto onClose = std::move(shared->handlers.onClose);
        shared->handlers = {};
        // A code of 0 is reported as 1006, for example a close reported with no code.
        if (onClose) onClose(code ? code : page::kAbnormalClosure, text);
      }
    }
  });
}
