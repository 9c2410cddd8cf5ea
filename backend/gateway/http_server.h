#pragma once

#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "gateway/gateway.h"

namespace qm::backend {

// Serves HTTP/1.1 with keep-alive on one address. Each connection is a coroutine on the
// io_context; handlers run on the thread that reads the request. Idle or slow clients are
// dropped after 30 s; bodies above 8 MiB and headers above 64 KiB are refused with a JSON
// error, and a malformed request ends its connection with 400.
class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // Takes over a connection whose request asks for a WebSocket upgrade (the server no longer
  // reads or writes it).
  using UpgradeHandler = std::function<void(
      boost::beast::tcp_stream, boost::beast::http::request<boost::beast::http::string_body>)>;

  HttpServer(boost::asio::io_context& io, const boost::asio::ip::tcp::endpoint& endpoint,
             Handler handler);

  unsigned short port() const;
  // Hands WebSocket upgrades to `handler` (without one they are served as plain requests).
  // Call before start().
  void onUpgrade(UpgradeHandler handler) { upgradeHandler_ = std::move(handler); }
  void start();

 private:
  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Handler handler_;
  UpgradeHandler upgradeHandler_;
};

}  // namespace qm::backend
