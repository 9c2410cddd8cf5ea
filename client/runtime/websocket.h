#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qm {

enum class SocketState { Connecting, Open, Closing, Closed };

// Callbacks run on the event loop. After onClose nothing else is called.
struct WebSocketHandlers {
  std::function<void()> onOpen;
  std::function<void(const std::string& text)> onMessage;
  std::function<void(const std::string& reason)> onError;
  std::function<void(int code, const std::string& reason)> onClose;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;  // destroying an open socket closes it silently
  // Sends a text frame; returns false (nothing sent) unless the socket is open.
  virtual bool send(const std::string& text) = 0;
  virtual void close(int code = 1000, const std::string& reason = "") = 0;
  virtual SocketState state() const = 0;
};

class WebSocketFactory {
 public:
  virtual ~WebSocketFactory() = default;
  // Starts connecting to `url` (ws:// or wss://). Failures arrive as onError
  // then onClose, never as an exception.
  virtual std::unique_ptr<WebSocket> connect(const std::string& url,
                                             const std::vector<std::string>& protocols,
                                             WebSocketHandlers handlers) = 0;
};

WebSocketFactory& webSocketFactory();
void installWebSocketFactory(WebSocketFactory* factory);

}  // namespace qm
