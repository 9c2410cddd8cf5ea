#pragma once

#include <memory>
#include <string>

#include "runtime/native/io_thread.h"
#include "runtime/native/virtual_loop.h"
#include "runtime/websocket.h"

namespace boost::asio::ssl {
class context;
}

namespace qm {

// WebSockets (ws and wss) over Boost.Beast. Network work runs on `io`; the
// handlers run on `loop`'s thread inside its run* calls. Both must outlive the
// factory and every socket it made.
class BeastWebSocketFactory : public WebSocketFactory {
 public:
  BeastWebSocketFactory(VirtualLoop& loop, IoThread& io);
  ~BeastWebSocketFactory() override;

  std::unique_ptr<WebSocket> connect(const std::string& url,
                                     const std::vector<std::string>& protocols,
                                     WebSocketHandlers handlers) override;

  // Trusts the PEM certificate(s) in `pem` in addition to the system's.
  bool addTrustedCertificate(const std::string& pem);

 private:
  VirtualLoop& loop_;
  IoThread& io_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace qm
