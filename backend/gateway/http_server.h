#pragma once

#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "gateway/gateway.h"

namespace qm::backend {

// Serves HTTP/1.1 with keep-alive on one address. Each connection is a coroutine on the
// io_context; handlers (which wait on the database) run on the worker pool, so a slow
// statement never holds an io thread. Idle or slow clients are
// dropped after 30 s; bodies above 8 MiB and headers above 64 KiB are refused with a JSON
// error, and a malformed request ends its connection with 400.
class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // Takes over a connection whose request asks for a WebSocket upgrade (the server no longer
  // reads or writes it).
  using UpgradeHandler = std::function<void(
      boost::beast::tcp_stream, boost::beast::http::request<boost::beast::http::string_body>)>;

  // Handlers run on `workers`, which must outlive the server's connections.
  HttpServer(boost::asio::io_context& io, boost::asio::thread_pool& workers,
             const boost::asio::ip::tcp::endpoint& endpoint, Handler handler);

  unsigned short port() const;
  // Hands WebSocket upgrades to `handler` (without one they are served as plain requests).
  // Call before start().
  void onUpgrade(UpgradeHandler handler) { upgradeHandler_ = std::move(handler); }
  void start();

 private:
  boost::asio::io_context& io_;
  boost::asio::thread_pool& workers_;
  boost::asio::ip::tcp::acceptor acceptor_;
  Handler handler_;
  UpgradeHandler upgradeHandler_;
};

}  // namespace qm::backend
