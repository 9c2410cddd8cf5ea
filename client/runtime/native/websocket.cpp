/*
 * Implements browser-like WebSockets in two halves per socket: a BeastConnection that runs
 * resolve, connect, the TLS handshake for wss, the WebSocket handshake, reads and queued writes on
 * its own strand on the IO thread, and a BeastWebSocket handle used on the loop thread. The
 * connection reports through a Reporter, which posts each event to the VirtualLoop; there each
 * event checks and updates the SocketShared state, so handlers see open, messages, error and close
 * in browser order and nothing after close. The handle reads that state directly and sends and
 * closes by dispatching onto the connection's strand.
 */
#include "runtime/native/websocket.h"

#include <algorithm>
#include <chrono>
#include <deque>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "runtime/native/url.h"

namespace qm {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Covers the TCP connect and the TLS handshake; cleared with expires_never once each succeeds.
constexpr auto kConnectTimeout = std::chrono::seconds(10);
// The close code WebSockets use when no close frame was exchanged.
constexpr int kAbnormalClosure = 1006;

// What the loop thread knows of one socket. Touched on the loop thread only.
struct SocketShared {
  SocketState state = SocketState::Connecting;
  WebSocketHandlers handlers;
  // Set by the handle's destructor; reports already posted then do nothing.
  bool detached = false;  // the WebSocket object is gone: report nothing more
};

// The IO-thread half, driven through its strand.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual void start() = 0;
  virtual void send(std::string text) = 0;
  virtual void close(int code, std::string reason) = 0;
};

// Delivers IO events to the loop thread in browser order.
class Reporter {
 public:
  Reporter(VirtualLoop& loop, std::shared_ptr<SocketShared> shared)
      : loop_(&loop), shared_(std::move(shared)) {}

  void opened() const {
    loop_->postFromAnyThread([shared = shared_] {
      // Only from Connecting: after the handle's close() moved state to Closing, a late open is
      // dropped.
      if (shared->detached || shared->state != SocketState::Connecting) return;
      shared->state = SocketState::Open;
      if (auto onOpen = shared->handlers.onOpen) onOpen();
    });
  }
  void message(std::string text) const {
    loop_->postFromAnyThread([shared = shared_, text = std::move(text)] {
      // Messages only while Open, so none arrive after close() is called on the handle.
      if (shared->detached || shared->state != SocketState::Open) return;
      if (auto onMessage = shared->handlers.onMessage) onMessage(text);
    });
  }
  void failed(std::string reason) const {
    loop_->postFromAnyThread([shared = shared_, reason = std::move(reason)] {
      if (shared->detached || shared->state == SocketState::Closed) return;
      if (auto onError = shared->handlers.onError) onError(reason);
    });
  }
  void closed(int code, std::string reason) const {
    loop_->postFromAnyThread([shared = shared_, code, reason = std::move(reason)] {
      // Closed at most once; a second close or error report is ignored.
      if (shared->detached || shared->state == SocketState::Closed) return;
      shared->state = SocketState::Closed;
      // Nothing is called after onClose: drop the handlers (and what they hold).
      auto onClose = std::move(shared->handlers.onClose);
      shared->handlers = {};
      if (onClose) onClose(code, reason);
    });
  }

 private:
  VirtualLoop* loop_;
  std::shared_ptr<SocketShared> shared_;
};

template <class NextLayer>
class BeastConnection : public Connection,
                        public std::enable_shared_from_this<BeastConnection<NextLayer>> {
 public:
  BeastConnection(NextLayer next, ParsedUrl url, std::vector<std::string> protocols,
                  Reporter reporter)
      : ws_(std::move(next)),
        resolver_(ws_.get_executor()),
        url_(std::move(url)),
        protocols_(std::move(protocols)),
        reporter_(std::move(reporter)) {}

  void start() override {
    auto self = this->shared_from_this();
    // Dispatched onto the strand, so the resolve starts there even when called from the loop
    // thread.
    asio::dispatch(ws_.get_executor(), [self] {
      self->resolver_.async_resolve(
          self->url_.host, self->url_.port,
          [self](beast::error_code error, tcp::resolver::results_type results) {
            if (error) return self->fail("Could not resolve host " + self->url_.host, error);
            auto& tcpStream = beast::get_lowest_layer(self->ws_);
            tcpStream.expires_after(kConnectTimeout);
            tcpStream.async_connect(results,
                                    [self](beast::error_code connectError, const tcp::endpoint&) {
                                      self->onConnected(connectError);
                                    });
          });
    });
  }

  void send(std::string text) override {
    auto self = this->shared_from_this();
    asio::dispatch(ws_.get_executor(), [self, text = std::move(text)]() mutable {
      // Text sent after close was requested or after the end is dropped.
      if (self->finished_ || self->closeRequested_) return;
      self->outgoing_.push_back(std::move(text));
      if (!self->writing_) self->writeNext();
    });
  }

  void close(int code, std::string reason) override {
    auto self = this->shared_from_this();
    asio::dispatch(ws_.get_executor(), [self, code, reason = std::move(reason)] {
      if (self->finished_ || self->closeRequested_) return;
      self->closeRequested_ = true;
      // Cancelling the resolver or closing the socket makes the pending step fail; fail then sees
      // closeRequested_ without open_ and reports only a 1006 close, no error.
      if (!self->open_) {
        // Still connecting: give up on the connection.
        self->resolver_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
        return;
      }
      // Close frames carry at most 123 bytes of reason. (static_string::assign
      // drops the text in this Boost: use the constructor.)
      websocket::close_reason closeReason(
          static_cast<websocket::close_code>(code),
          beast::string_view(reason.data(), std::min<std::size_t>(reason.size(), 123)));
      // The reported code and reason are the server's answer, or 1006 and empty if the close
      // handshake failed.
      self->ws_.async_close(closeReason, [self](beast::error_code error) {
        // Like a browser, report the code and reason the server answered with.
        if (error) return self->finish(kAbnormalClosure, "");
        const auto& answer = self->ws_.reason();
        self->finish(answer.code, std::string(answer.reason.data(), answer.reason.size()));
      });
    });
  }

 private:
  void onConnected(beast::error_code error) {
    if (error) return fail("Could not connect to " + url_.host + ":" + url_.port, error);
    // Beast's websocket stream expects the tcp_stream timer off once it manages its own timeouts
    // (set in handshake).
    beast::get_lowest_layer(ws_).expires_never();
    if constexpr (std::is_same_v<NextLayer, beast::tcp_stream>) {
      handshake();
    } else {
      if (!SSL_set_tlsext_host_name(ws_.next_layer().native_handle(), url_.host.c_str())) {
        return fail("Could not set up TLS for " + url_.host, {});
      }
      ws_.next_layer().set_verify_callback(asio::ssl::host_name_verification(url_.host));
      auto self = this->shared_from_this();
      beast::get_lowest_layer(ws_).expires_after(kConnectTimeout);
      ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                       [self](beast::error_code tlsError) {
                                         if (tlsError) {
                                           return self->fail("TLS handshake failed", tlsError);
                                         }
                                         beast::get_lowest_layer(self->ws_).expires_never();
                                         self->handshake();
                                       });
    }
  }

  void handshake() {
    // Beast's suggested client timeouts for the handshake and idle connection replace
    // kConnectTimeout from here on.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    std::string protocolList;
    for (const auto& protocol : protocols_) {
      // Example: {"a", "b"} gives "a, b".
      protocolList += (protocolList.empty() ? "" : ", ") + protocol;
    }
    ws_.set_option(
        websocket::stream_base::decorator([protocolList](websocket::request_type& request) {
          // The header is sent only when protocols were given.
          if (!protocolList.empty())
            request.set(beast::http::field::sec_websocket_protocol, protocolList);
        }));
    auto self = this->shared_from_this();
    ws_.async_handshake(url_.hostHeader(), url_.target, [self](beast::error_code error) {
      if (error) return self->fail("WebSocket handshake failed", error);
      // close() was called during the handshake: end without ever reporting open.
      if (self->closeRequested_) return self->finish(kAbnormalClosure, "");
      self->open_ = true;
      self->reporter_.opened();
      self->readNext();
    });
  }

  void readNext() {
    auto self = this->shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code error, std::size_t) {
      // The peer's close frame ended the read: report the code and reason it sent.
      if (error == websocket::error::closed) {
        const auto& reason = self->ws_.reason();
        return self->finish(reason.code, std::string(reason.reason.data(), reason.reason.size()));
      }
      if (error) {
        if (self->closeRequested_) return;  // the close handshake reports the end
        return self->fail("The connection was lost", error);
      }
      self->reporter_.message(beast::buffers_to_string(self->buffer_.data()));
      // Emptied so the next message starts in a fresh buffer.
      self->buffer_.consume(self->buffer_.size());
      self->readNext();
    });
  }

  void writeNext() {
    // One write at a time, since Beast allows only one outstanding write; the queue keeps the
    // order of send calls.
    if (outgoing_.empty() || closeRequested_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.text(true);
    auto self = this->shared_from_this();
    // deque push_back leaves references to existing elements valid, so the front string stays in
    // place while send appends more.
    ws_.async_write(asio::buffer(outgoing_.front()), [self](beast::error_code error, std::size_t) {
      self->outgoing_.pop_front();
      if (error) {
        self->writing_ = false;
        return;  // the pending read reports the broken connection
      }
      self->writeNext();
    });
  }

  void fail(const std::string& what, beast::error_code error) {
    if (finished_) return;
    // A connection given up while still connecting closes with 1006 and no error report.
    if (closeRequested_ && !open_) return finish(kAbnormalClosure, "");
    std::string message = what + " (" + url_.scheme + "://" + url_.hostHeader() + url_.target + ")";
    if (error) message += ": " + error.message();
    reporter_.failed(std::move(message));
    finish(kAbnormalClosure, "");
  }

  void finish(int code, std::string reason) {
    // Runs once; closing the socket also ends any pending read.
    if (finished_) return;
    finished_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    reporter_.closed(code, std::move(reason));
  }

  websocket::stream<NextLayer> ws_;
  tcp::resolver resolver_;
  ParsedUrl url_;
  std::vector<std::string> protocols_;
  Reporter reporter_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outgoing_;
  bool writing_ = false;
  bool open_ = false;
  bool closeRequested_ = false;
  bool finished_ = false;
};

// The loop-thread handle.
class BeastWebSocket : public WebSocket {
 public:
  BeastWebSocket(std::shared_ptr<SocketShared> shared, std::shared_ptr<Connection> connection)
      : shared_(std::move(shared)), connection_(std::move(connection)) {}

  // Marks the shared state detached and drops handlers first, so reports already posted call
  // nothing, then closes with 1000 unless already closed.
  ~BeastWebSocket() override {
    shared_->detached = true;
    shared_->handlers = {};
    if (connection_ && shared_->state != SocketState::Closed) connection_->close(1000, "");
  }

  bool send(const std::string& text) override {
    // Returns false unless Open, so sends while connecting or closing are refused.
    if (shared_->state != SocketState::Open) return false;
    connection_->send(text);
    return true;
  }

  void close(int code, const std::string& reason) override {
    if (shared_->state == SocketState::Closing || shared_->state == SocketState::Closed) return;
    // Closing is set at once on the loop thread; with no connection (a bad URL) only the state
    // changes.
    shared_->state = SocketState::Closing;
    if (connection_) connection_->close(code, reason);
  }

  SocketState state() const override { return shared_->state; }

 private:
  std::shared_ptr<SocketShared> shared_;
  std::shared_ptr<Connection> connection_;
};

}  // namespace

// One TLS context is shared by all wss connections of this factory.
BeastWebSocketFactory::BeastWebSocketFactory(VirtualLoop& loop, IoThread& io)
    : loop_(loop),
      io_(io),
      tls_(std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client)) {
  tls_->set_default_verify_paths();
  tls_->set_verify_mode(asio::ssl::verify_peer);
}

BeastWebSocketFactory::~BeastWebSocketFactory() = default;

// Returns false when the PEM cannot be parsed.
bool BeastWebSocketFactory::addTrustedCertificate(const std::string& pem) {
  beast::error_code error;
  tls_->add_certificate_authority(asio::buffer(pem), error);
  return !error;
}

std::unique_ptr<WebSocket> BeastWebSocketFactory::connect(const std::string& url,
                                                          const std::vector<std::string>& protocols,
                                                          WebSocketHandlers handlers) {
  auto shared = std::make_shared<SocketShared>();
  shared->handlers = std::move(handlers);
  Reporter reporter(loop_, shared);
  auto parsed = parseUrl(url);
  // http and https URLs parse but are refused here.
  if (!parsed || (parsed->scheme != "ws" && parsed->scheme != "wss")) {
    // Both reports are posted, so the handlers hear of the bad URL only when the loop runs, after
    // connect has returned the handle.
    reporter.failed("Invalid WebSocket URL: \"" + url + "\"");
    reporter.closed(kAbnormalClosure, "");
    return std::make_unique<BeastWebSocket>(shared, nullptr);
  }
  // A new strand per connection serializes its handlers.
  auto executor = asio::make_strand(io_.context());
  std::shared_ptr<Connection> connection;
  if (parsed->secure()) {
    using Layer = beast::ssl_stream<beast::tcp_stream>;
    connection = std::make_shared<BeastConnection<Layer>>(Layer(executor, *tls_),
                                                          std::move(*parsed), protocols, reporter);
  } else {
    connection = std::make_shared<BeastConnection<beast::tcp_stream>>(
        beast::tcp_stream(executor), std::move(*parsed), protocols, reporter);
  }
  // Events reach the handlers only through loop posts, so none run before the caller holds the
  // returned handle.
  connection->start();
  return std::make_unique<BeastWebSocket>(shared, connection);
}

}  // namespace qm
