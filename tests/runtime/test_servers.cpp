/*
 * Runs loopback HTTP, HTTPS and WebSocket servers for tests on the asio::io_context from
 * io_.context(), using Boost.Beast for the protocols. Each server keeps its state in a shared
 * Impl. The constructor posts accept(), and every accepted connection becomes a Session that holds
 * the Impl and keeps itself alive only through the self pointer captured by its pending handler.
 * An HTTP session reads one request, records it, asks the handler for a TestReply, waits delayMs,
 * then writes the reply or hangs up. A WebSocket session echoes text and obeys two command
 * messages. State that tests read from their own thread is guarded by each Impl's mutex.
 */
#include "test_servers.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace qm::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Builds the raw response text. Connection: close is always added because a session answers only
// one request. With chunkSize > 0 the body is sent chunked: a 10-byte body with chunkSize 4 gives
// chunks of 4, 4 and 2, then the closing 0 chunk. Otherwise a Content-Length header precedes the
// body.
std::string serialize(const TestReply& reply) {
  std::ostringstream out;
  out << "HTTP/1.1 " << reply.status << " "
      << http::obsolete_reason(static_cast<http::status>(reply.status)) << "\r\n";
  for (const auto& [name, value] : reply.headers) out << name << ": " << value << "\r\n";
  out << "Connection: close\r\n";
  if (reply.chunkSize > 0) {
    out << "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < reply.body.size(); at += reply.chunkSize) {
      const std::size_t size = std::min(reply.chunkSize, reply.body.size() - at);
      // Chunk sizes are written in hex, then the stream is switched back to decimal.
      out << std::hex << size << std::dec << "\r\n" << reply.body.substr(at, size) << "\r\n";
    }
    out << "0\r\n\r\n";
  } else {
    out << "Content-Length: " << reply.body.size() << "\r\n\r\n" << reply.body;
  }
  return out.str();
}

// A fresh key and a certificate for 127.0.0.1 signed by itself, both as PEM.
std::pair<std::string, std::string> selfSignedLoopbackIdentity() {
  // unique_ptr with the OpenSSL free functions releases the key and certificate on every throw
  // path.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
  if (!key || !certificate) throw std::runtime_error("OpenSSL could not make a test identity");
  // The version field counts from zero, so 2 marks an X.509 v3 certificate, which is needed for
  // the extensions below.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
  // Valid from one hour before to one hour after now, so a small clock skew between client and
  // server does not reject it.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
  X509_set_pubkey(certificate.get(), key.get());
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equal to subject makes the certificate self-signed.
  X509_set_issuer_name(certificate.get(), name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  // The IP subject alternative name lets clients verify the certificate against 127.0.0.1. CA:TRUE
  // lets the same certificate, through certificatePem(), act as its own trust root.
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    X509_add_ext(certificate.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  // X509_sign returns the signature size, so 0 means failure.
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("OpenSSL could not sign the test certificate");
  }
  // BIO_get_mem_data points into the BIO's own memory, so the text is copied into a string before
  // the BIO is freed.
  auto toPem = [](auto write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    write(bio.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
  };
  std::string certificatePem = toPem([&](BIO* bio) { PEM_write_bio_X509(bio, certificate.get()); });
  std::string keyPem = toPem([&](BIO* bio) {
    // The null cipher writes the private key unencrypted.
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return {certificatePem, keyPem};
}

tcp::acceptor listenOnLoopback(asio::io_context& context) {
  // Port 0 lets the system pick a free port, which url() reads back from local_endpoint().
  tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor;
}

}  // namespace

// onRequest stores header names lower-cased, so lower-casing the query makes the lookup
// case-insensitive. The first match wins.
std::optional<std::string> ReceivedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (key == lowerCase(name)) return value;
  }
  return std::nullopt;
}

// ---- HTTP ----

struct TestHttpServer::Impl : std::enable_shared_from_this<TestHttpServer::Impl> {
  Impl(asio::io_context& context, Handler handler)
      : acceptor(listenOnLoopback(context)), handler(std::move(handler)) {}

  template <class Stream>
  struct Session : std::enable_shared_from_this<Session<Stream>> {
    // The stream is built from the forwarded arguments: a bare socket for plain HTTP, or a socket
    // plus the shared ssl::context for HTTPS.
    template <class... StreamArgs>
    Session(std::shared_ptr<Impl> server, StreamArgs&&... streamArgs)
        : stream(std::forward<StreamArgs>(streamArgs)...),
          timer(stream.get_executor()),
          server(std::move(server)) {}

    void start() {
      auto self = this->shared_from_this();
      // Chosen at compile time. A TLS session must complete the server handshake before reading,
      // and a failed handshake drops the session because no handler holds self any more.
      if constexpr (std::is_same_v<Stream, tcp::socket>) {
        readRequest();
      } else {
        stream.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code error) {
          if (!error) self->readRequest();
        });
      }
    }

    void readRequest() {
      auto self = this->shared_from_this();
      // Raises the request body limit to 64 MiB so large test uploads are parsed, not rejected.
      parser.body_limit(64u * 1024 * 1024);
      http::async_read(stream, buffer, parser, [self](beast::error_code error, std::size_t) {
        // Any read error, including the client closing, ends the session, since no pending handler
        // keeps self.
        if (error) return;
        self->onRequest();
      });
    }

    void onRequest() {
      auto& message = parser.get();
      ReceivedRequest request;
      request.method = std::string(message.method_string());
      request.target = std::string(message.target());
      for (const auto& field : message) {
        request.headers.emplace_back(lowerCase(std::string(field.name_string())),
                                     std::string(field.value()));
      }
      request.body = message.body();
      {
        // Locked because received() copies the list from the test's thread.
        std::lock_guard lock(server->mutex);
        server->requests.push_back(request);
      }
      reply = server->handler(request);
      auto self = this->shared_from_this();
      // Even a delay of 0 goes through the timer, so answer() always runs from a later handler. A
      // cancelled wait returns early.
      timer.expires_after(std::chrono::milliseconds(reply.delayMs));
      timer.async_wait([self](beast::error_code error) {
        if (error) return;
        self->answer();
      });
    }

    void answer() {
      beast::error_code ignored;
      // Closes the TCP connection without writing anything, so clients see a dropped connection.
      if (reply.hangUp) {
        beast::get_lowest_layer(stream).close(ignored);
        return;
      }
      // Kept as a member because async_write's buffer must stay valid until the write completes.
      bytes = serialize(reply);
      auto self = this->shared_from_this();
      asio::async_write(stream, asio::buffer(bytes), [self](beast::error_code, std::size_t) {
        beast::error_code ignoredError;
        // Shutting down the send side after the write marks the end of the response. Write errors
        // are ignored.
        beast::get_lowest_layer(self->stream).shutdown(tcp::socket::shutdown_send, ignoredError);
      });
    }

    // Declared before timer, whose constructor takes the stream's executor; members initialise in
    // declaration order.
    Stream stream;
    asio::steady_timer timer;
    std::shared_ptr<Impl> server;
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    TestReply reply;
    std::string bytes;
  };

  void accept() {
    auto self = shared_from_this();
    acceptor.async_accept([self](beast::error_code error, tcp::socket socket) {
      if (error) return;
      // tls is set only for HTTPS servers.
      if (self->tls) {
        std::make_shared<Session<asio::ssl::stream<tcp::socket>>>(self, std::move(socket),
                                                                  *self->tls)
            ->start();
      } else {
        std::make_shared<Session<tcp::socket>>(self, std::move(socket))->start();
      }
      // Re-arms accept for the next connection. An accept error stops the loop.
      self->accept();
    });
  }

  tcp::acceptor acceptor;
  Handler handler;
  std::unique_ptr<asio::ssl::context> tls;  // https when set
  std::string certificatePem;
  // Mutable so the const accessors can lock it.
  mutable std::mutex mutex;
  std::vector<ReceivedRequest> requests;
};

TestHttpServer::TestHttpServer(Handler handler, bool https)
    : impl_(std::make_shared<Impl>(io_.context(), std::move(handler))) {
  if (https) {
    // tls is set before accept() is posted, so no connection is accepted without it.
    auto [certificate, key] = selfSignedLoopbackIdentity();
    impl_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(certificate));
    impl_->tls->use_private_key(asio::buffer(key), asio::ssl::context::pem);
    impl_->certificatePem = certificate;
  }
  asio::post(io_.context(), [impl = impl_] { impl->accept(); });
}

// Stopping the IO thread drops every pending session with its handlers.
TestHttpServer::~TestHttpServer() = default;

// The port is the one the system bound when the acceptor was created.
std::string TestHttpServer::url(const std::string& target) const {
  return std::string(impl_->tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + target;
}

std::string TestHttpServer::certificatePem() const { return impl_->certificatePem; }

std::vector<ReceivedRequest> TestHttpServer::received() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy taken under the lock, so the caller never reads the list while the IO thread
  // appends to it.
  return impl_->requests;
}

// ---- WebSocket ----

struct TestWebSocketServer::Impl : std::enable_shared_from_this<TestWebSocketServer::Impl> {
  explicit Impl(asio::io_context& context) : acceptor(listenOnLoopback(context)) {}

  struct Session : std::enable_shared_from_this<Session> {
    Session(tcp::socket socket, std::shared_ptr<Impl> server)
        : ws(std::move(socket)), server(std::move(server)) {}

    void start() {
      auto self = shared_from_this();
      // Reads the HTTP upgrade request by hand so its Sec-WebSocket-Protocol header can be
      // recorded before the handshake is accepted with that same request. An absent header is
      // recorded as an empty string.
      http::async_read(
          ws.next_layer(), buffer, upgrade, [self](beast::error_code error, std::size_t) {
            if (error) return;
            {
              std::lock_guard lock(self->server->mutex);
              self->server->protocolHeader =
                  std::string(self->upgrade[http::field::sec_websocket_protocol]);
            }
            self->ws.async_accept(self->upgrade, [self](beast::error_code acceptError) {
              if (!acceptError) self->read();
            });
          });
    }

    void read() {
      auto self = shared_from_this();
      ws.async_read(buffer, [self](beast::error_code error, std::size_t) {
        if (error) return;
        self->onMessage(beast::buffers_to_string(self->buffer.data()));
        // Consumes the whole message so the next read does not start with the previous one.
        self->buffer.consume(self->buffer.size());
      });
    }

    void onMessage(std::string text) {
      auto self = shared_from_this();
      // "drop" closes the TCP connection with no close frame.
      if (text == "drop") {
        beast::error_code ignored;
        ws.next_layer().close(ignored);
        return;
      }
      // "close <code> <reason>" sends a close frame: "close 4000 bye" gives code 4000 and reason
      // "bye". A code that does not parse leaves 0.
      if (text.rfind("close ", 0) == 0) {
        std::istringstream in(text.substr(6));
        int code = 0;
        in >> code;
        std::string reason;
        std::getline(in >> std::ws, reason);
        websocket::close_reason closeReason(static_cast<websocket::close_code>(code),
                                            beast::string_view(reason));
        ws.async_close(closeReason, [self](beast::error_code) {});
        return;
      }
      // The echo is kept as a member so its buffer outlives async_write. The next read starts only
      // after the write succeeds.
      echo = std::move(text);
      ws.text(true);
      ws.async_write(asio::buffer(echo), [self](beast::error_code error, std::size_t) {
        if (!error) self->read();
      });
    }

    websocket::stream<tcp::socket> ws;
    std::shared_ptr<Impl> server;
    beast::flat_buffer buffer;
    http::request<http::string_body> upgrade;
    std::string echo;
  };

  void accept() {
    auto self = shared_from_this();
    acceptor.async_accept([self](beast::error_code error, tcp::socket socket) {
      if (error) return;
      std::make_shared<Session>(std::move(socket), self)->start();
      self->accept();
    });
  }

  tcp::acceptor acceptor;
  mutable std::mutex mutex;
  // Overwritten by every connection, so it holds the header from the latest upgrade request.
  std::string protocolHeader;
};

TestWebSocketServer::TestWebSocketServer() : impl_(std::make_shared<Impl>(io_.context())) {
  asio::post(io_.context(), [impl = impl_] { impl->accept(); });
}

TestWebSocketServer::~TestWebSocketServer() = default;

std::string TestWebSocketServer::url(const std::string& target) const {
  return "ws://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + target;
}

std::string TestWebSocketServer::lastProtocolHeader() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->protocolHeader;
}

// Binds a free loopback port and returns its number. The acceptor closes when the function
// returns, so nothing is listening there afterwards.
unsigned short unusedPort() {
  asio::io_context context;
  tcp::acceptor acceptor = listenOnLoopback(context);
  return acceptor.local_endpoint().port();
}

}  // namespace qm::testing
