/*
 * Serves HTTP/1.1 with Asio coroutines. acceptLoop accepts each socket on a strand of its own and
 * spawns serveConnection. That coroutine reads requests one after another under size and idle
 * limits, turns each into an HttpRequest, calls the handler inline and writes the converted answer
 * back. A request that fails to parse gets a JSON refusal, and then the connection ends. A
 * WebSocket upgrade hands the stream and request to the upgrade handler, which then owns them.
 * start() copies both handlers into the accept loop, so onUpgrade must come before it.
 */
#include "gateway/http_server.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "gateway/query.h"

namespace qm::backend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// These limits apply to each request, since the parser is rebuilt for every message; a keep-alive
// connection has no cap on its total.
constexpr std::uint64_t kBodyLimit = 8 * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Re-armed before every read and write; a client silent this long while a request is read loses
// the connection without an answer.
constexpr auto kIdleTimeout = std::chrono::seconds(30);

HttpRequest toRequest(const http::request<http::string_body>& message) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  std::string_view target(message.target().data(), message.target().size());
  std::size_t question = target.find('?');
  std::string_view rawPath = target.substr(0, question);
  // When percentDecode reports failure, the raw path is kept rather than refusing the request.
  if (!percentDecode(rawPath, request.path, false)) request.path = std::string(rawPath);
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  for (const auto& field : message) {
    std::string name(field.name_string());
    // Lower-casing makes "Prefer" and "prefer" one key, so they are joined below.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string value(field.value());
    auto [slot, inserted] = request.headers.emplace(name, value);
    // Repeated headers (several Prefer lines) are joined as one list.
    if (!inserted) slot->second += ", " + value;
  }
  request.body = message.body();
  return request;
}

http::response<http::string_body> toMessage(const HttpResponse& response, unsigned version,
                                            bool keepAlive) {
  // The version is the request's, or 11 (HTTP/1.1) for refusals sent before a request was read.
  http::response<http::string_body> message{static_cast<http::status>(response.status), version};
  for (const auto& [name, value] : response.headers) message.insert(name, value);
  message.body() = response.body;
  message.keep_alive(keepAlive);
  // Sets Content-Length from the body now, before a HEAD answer's body is cleared.
  message.prepare_payload();
  return message;
}

HttpResponse refusal(int status, const std::string& code, const std::string& message) {
  return HttpResponse::json(
      status, {{"code", code}, {"message", message}, {"details", nullptr}, {"hint", nullptr}});
}

asio::awaitable<void> serveConnection(beast::tcp_stream stream, HttpServer::Handler handler,
                                      HttpServer::UpgradeHandler upgradeHandler) {
  beast::flat_buffer buffer;
  beast::error_code addressError;
  // If the peer has already gone, the lookup error lands in addressError and an unspecified
  // address is used, rather than throwing.
  std::string remoteAddress = stream.socket().remote_endpoint(addressError).address().to_string();
  try {
    while (true) {
      // The buffer outlives the parser, so bytes already read past one request stay for the next.
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      parser.header_limit(kHeaderLimit);
      stream.expires_after(kIdleTimeout);
      beast::error_code error;
      co_await http::async_read(stream, buffer, parser,
                                asio::redirect_error(asio::use_awaitable, error));
      // These are normal ends of a connection (client closed, idle timeout, reset), so they end it
      // quietly with no answer.
      if (error == http::error::end_of_stream || error == beast::error::timeout ||
          error == asio::error::connection_reset || error == asio::error::eof) {
        break;
      }
      if (error) {
        // A 9 MiB body, for example, gets 413 with PGRST413; any other parse error gets 400.
        HttpResponse response =
            error == http::error::body_limit
                ? refusal(413, "PGRST413", "The request body is too large")
            : error == http::error::header_limit
                ? refusal(431, "PGRST431", "The request headers are too large")
                : refusal(400, "PGRST100", "Malformed HTTP request: " + error.message());
        // Keep-alive is false, so the refusal announces that the connection closes.
        auto message = toMessage(response, 11, false);
        stream.expires_after(kIdleTimeout);
        co_await http::async_write(stream, message,
                                   asio::redirect_error(asio::use_awaitable, error));
        // Closing with unread input would reset the connection and lose the answer: stop
        // sending, then drain what the client still sends (bounded in bytes and time).
        stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, error);
        stream.expires_after(std::chrono::seconds(5));
        std::array<char, 16384> sink;
        // Draining stops at 4 × 8 MiB = 32 MiB, or when the 5 s timer fails the read, whichever
        // comes first.
        for (std::size_t drained = 0; drained < 4 * kBodyLimit;) {
          std::size_t got = co_await stream.async_read_some(
              asio::buffer(sink), asio::redirect_error(asio::use_awaitable, error));
          if (error) break;
          drained += got;
        }
        break;
      }
      // Checked before release so the upgrade handler receives the whole request. After co_return
      // this coroutine no longer touches the stream, not even for the final shutdown.
      if (upgradeHandler && beast::websocket::is_upgrade(parser.get())) {
        upgradeHandler(std::move(stream), parser.release());
        co_return;
      }
      http::request<http::string_body> request = parser.release();
      HttpResponse response;
      // A throwing handler becomes a generic 500; the detail goes only to the log.
      try {
        HttpRequest incoming = toRequest(request);
        incoming.remoteAddress = remoteAddress;
        response = handler(incoming);
      } catch (const std::exception& failure) {
        std::cerr << "qm-backend: request failed: " << failure.what() << "\n";
        response = refusal(500, "XX000", "internal error");
      }
      // Read from the request, so an HTTP/1.0 request without keep-alive closes after its one
      // answer.
      bool keepAlive = request.keep_alive();
      auto message = toMessage(response, request.version(), keepAlive);
      if (request.method() == http::verb::head) message.body().clear();
      stream.expires_after(kIdleTimeout);
      // For HEAD only the header is written. Its Content-Length still gives the full body's
      // length, because prepare_payload ran before the body was cleared.
      if (request.method() == http::verb::head) {
        http::response_serializer<http::string_body> serializer(message);
        co_await http::async_write_header(stream, serializer,
                                          asio::redirect_error(asio::use_awaitable, error));
      } else {
        co_await http::async_write(stream, message,
                                   asio::redirect_error(asio::use_awaitable, error));
      }
      if (error || !keepAlive) break;
    }
  } catch (const std::exception& failure) {
    std::cerr << "qm-backend: connection failed: " << failure.what() << "\n";
  }
  beast::error_code ignored;
  // Half-closes the sending side; the socket itself closes when the stream is destroyed as the
  // coroutine ends.
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> acceptLoop(asio::ip::tcp::acceptor& acceptor, HttpServer::Handler handler,
                                 HttpServer::UpgradeHandler upgradeHandler) {
  while (true) {
    beast::error_code error;
    // Each connection on a strand of its own: the stream's timer and its reads and writes
    // complete on several io threads, and must never run at once.
    asio::ip::tcp::socket socket =
        co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()),
                                       asio::redirect_error(asio::use_awaitable, error));
    // operation_aborted means the acceptor was closed or cancelled, which ends the loop. Other
    // accept errors only skip that connection.
    if (error == asio::error::operation_aborted) co_return;
    if (error) continue;
    // Disables Nagle so small answers go out at once; a failure here is ignored.
    socket.set_option(asio::ip::tcp::no_delay(true), error);
    auto executor = socket.get_executor();
    // Detached is possible because serveConnection catches its own exceptions.
    asio::co_spawn(executor,
                   serveConnection(beast::tcp_stream(std::move(socket)), handler, upgradeHandler),
                   asio::detached);
  }
}

}  // namespace

HttpServer::HttpServer(asio::io_context& io, const asio::ip::tcp::endpoint& endpoint,
                       Handler handler)
    : io_(io), acceptor_(io, endpoint), handler_(std::move(handler)) {}

// Reports the bound port, so a server started on port 0 can tell which free port it got.
unsigned short HttpServer::port() const { return acceptor_.local_endpoint().port(); }

void HttpServer::start() {
  asio::co_spawn(io_, acceptLoop(acceptor_, handler_, upgradeHandler_), asio::detached);
}

}  // namespace qm::backend
