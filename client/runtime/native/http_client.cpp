/*
 * Sends each HttpRequest over its own HTTP/1.1 connection on the IO thread and hands the outcome
 * back to the loop thread. send registers a Pending under a fresh id in LoopSide, then start
 * parses the URL, builds an Exchange on a new strand and posts its start. The Exchange goes
 * through resolve, connect, the TLS handshake for https, write and read, and ends in complete,
 * which calls its Finish callback. Finish posts to the VirtualLoop, where the id is looked up and
 * its Pending resolved with the response or failed with a NetworkError. A weak pointer to LoopSide
 * lets outcomes that arrive after the client is gone be dropped.
 */
#include "runtime/native/http_client.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <variant>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "runtime/native/url.h"

namespace qm {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Body cap of 256 MiB; a larger body makes the parser fail the read, which is reported as "Reading
// the response failed".
constexpr std::uint64_t kMaxBodyBytes = 256u * 1024 * 1024;
// Header cap of 64 KiB, enforced by the parser in the same way.
constexpr std::uint32_t kMaxHeaderBytes = 64u * 1024;

// A response, or the message of the NetworkError that replaces it.
using Outcome = std::variant<HttpResponse, std::string>;
using Finish = std::function<void(Outcome)>;

// The unsigned char parameter keeps std::tolower defined for bytes above 127.
std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// One request from resolve to the last body byte; lives on the IO thread.
template <class Stream>
class Exchange : public std::enable_shared_from_this<Exchange<Stream>> {
 public:
  // The resolver and timer use the stream's executor, which is the exchange's strand, so the
  // deadline handler never runs at the same time as the exchange's own handlers.
  Exchange(Stream stream, ParsedUrl url, std::string urlText, HttpRequest request, Finish finish)
      : stream_(std::move(stream)),
        resolver_(stream_.get_executor()),
        deadline_(stream_.get_executor()),
        url_(std::move(url)),
        urlText_(std::move(urlText)),
        timeoutMs_(request.timeoutMs),
        finish_(std::move(finish)) {
    request_.method_string(request.method);
    request_.target(url_.target);
    request_.version(11);
    request_.set(http::field::host, url_.hostHeader());
    // One connection per request, so the server is asked to close it after the response.
    request_.set(http::field::connection, "close");
    // insert rather than set, so repeated header names from the caller are all sent.
    for (const auto& [name, value] : request.headers) request_.insert(name, value);
    request_.body() = std::move(request.body);
    // Sets Content-Length for any body and also for POST, PUT and PATCH with an empty body, which
    // then send Content-Length: 0.
    if (!request_.body().empty() || request.method == "POST" || request.method == "PUT" ||
        request.method == "PATCH") {
      request_.prepare_payload();
    }
    parser_.body_limit(kMaxBodyBytes);
    parser_.header_limit(kMaxHeaderBytes);
    // A HEAD response has no body, so without skip the parser would wait for the bytes its
    // Content-Length announces.
    if (request.method == "HEAD") parser_.skip(true);
  }

  void start() {
    auto self = this->shared_from_this();
    // Zero, negative, NaN or infinite timeouts mean no deadline. Example: 1500.5 ms becomes
    // 1500500 microseconds.
    if (std::isfinite(timeoutMs_) && timeoutMs_ > 0) {
      deadline_.expires_after(std::chrono::microseconds(static_cast<long long>(timeoutMs_ * 1000)));
      deadline_.async_wait([self](beast::error_code error) {
        if (error) return;  // cancelled: the exchange ended first
        self->timedOut_ = true;
        // Cancelling and closing make whichever operation is pending fail; fail then sees
        // timedOut_ and reports the timeout instead of that error.
        self->resolver_.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(self->stream_).socket().close(ignored);
      });
    }
    resolver_.async_resolve(url_.host, url_.port,
                            [self](beast::error_code error, tcp::resolver::results_type results) {
                              self->onResolved(error, std::move(results));
                            });
  }

 private:
  void onResolved(beast::error_code error, tcp::resolver::results_type results) {
    if (error) return fail("Could not resolve host " + url_.host, error);
    auto self = this->shared_from_this();
    // Tries the resolved endpoints in turn until one connects.
    beast::get_lowest_layer(stream_).async_connect(
        results, [self](beast::error_code connectError, const tcp::endpoint&) {
          self->onConnected(connectError);
        });
  }

  void onConnected(beast::error_code error) {
    if (error) return fail("Could not connect to " + url_.host + ":" + url_.port, error);
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      write();
    } else {
      // SNI, and the certificate must name the host we asked for.
      if (!SSL_set_tlsext_host_name(stream_.native_handle(), url_.host.c_str())) {
        // An empty error code, so the message gets no ": ..." suffix.
        return fail("Could not set up TLS for " + url_.host, {});
      }
      // Together with verify_peer on the context, the certificate must chain to a trusted root and
      // name url_.host.
      stream_.set_verify_callback(asio::ssl::host_name_verification(url_.host));
      auto self = this->shared_from_this();
      stream_.async_handshake(asio::ssl::stream_base::client, [self](beast::error_code tlsError) {
        if (tlsError)
          return self->fail("TLS handshake with " + self->url_.host + " failed", tlsError);
        self->write();
      });
    }
  }

  void write() {
    auto self = this->shared_from_this();
    http::async_write(stream_, request_, [self](beast::error_code error, std::size_t) {
      if (error) return self->fail("Sending the request failed", error);
      // The parser carries the limits and the HEAD skip set in the constructor.
      http::async_read(
          self->stream_, self->buffer_, self->parser_,
          [self](beast::error_code readError, std::size_t) { self->onRead(readError); });
    });
  }

  void onRead(beast::error_code error) {
    if (error) return fail("Reading the response failed", error);
    auto& message = parser_.get();
    HttpResponse response;
    // Any status, 4xx and 5xx included, becomes a response rather than an error.
    response.status = static_cast<int>(message.result_int());
    response.statusText = std::string(message.reason());
    // Header order and duplicates are kept; only names are lowered.
    for (const auto& field : message) {
      response.headers.emplace_back(lowerCase(std::string(field.name_string())),
                                    std::string(field.value()));
    }
    response.body = std::move(message.body());
    complete(std::move(response));
  }

  void fail(const std::string& what, beast::error_code error) {
    // The timeout wins over the error it caused. Example: timeoutMs_ 1500.7 gives "... timed out
    // after 1500 ms", since the cast truncates.
    if (timedOut_) {
      return complete("Request to " + urlText_ + " timed out after " +
                      std::to_string(static_cast<long long>(timeoutMs_)) + " ms");
    }
    // Example: "Could not connect to h:8080 (<urlText>): Connection refused".
    std::string message = what + " (" + urlText_ + ")";
    if (error) message += ": " + error.message();
    complete(std::move(message));
  }

  void complete(Outcome outcome) {
    // The deadline handler then gets an error and returns without touching the socket.
    deadline_.cancel();
    beast::error_code ignored;
    // Errors are ignored because the timeout may already have closed the socket.
    beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).socket().close(ignored);
    finish_(std::move(outcome));
  }

  Stream stream_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  ParsedUrl url_;
  std::string urlText_;
  double timeoutMs_;
  Finish finish_;
  http::request<http::string_body> request_;
  http::response_parser<http::string_body> parser_;
  beast::flat_buffer buffer_;
  bool timedOut_ = false;
};

}  // namespace

// Requests awaiting their outcome, touched on the loop thread only.
struct BeastHttpClient::LoopSide {
  // Keyed by the id from nextId_; an entry leaves only when its outcome reaches the loop.
  std::unordered_map<std::uint64_t, Pending<HttpResponse>> waiting;
};

// One TLS context is shared by all https exchanges of this client.
BeastHttpClient::BeastHttpClient(VirtualLoop& loop, IoThread& io)
    : loop_(loop),
      io_(io),
      tls_(std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client)),
      loopSide_(std::make_shared<LoopSide>()) {
  tls_->set_default_verify_paths();
  tls_->set_verify_mode(asio::ssl::verify_peer);
}

BeastHttpClient::~BeastHttpClient() = default;

// Returns false when the PEM cannot be parsed.
bool BeastHttpClient::addTrustedCertificate(const std::string& pem) {
  beast::error_code error;
  tls_->add_certificate_authority(asio::buffer(pem), error);
  return !error;
}

std::size_t BeastHttpClient::inFlight() const { return loopSide_->waiting.size(); }

Task<HttpResponse> BeastHttpClient::send(HttpRequest request) {
  const std::uint64_t id = nextId_++;
  // request is a parameter of this coroutine, so the reference stays valid as long as its frame
  // does.
  co_return co_await awaitCallback<HttpResponse>(
      [this, id, &request](Pending<HttpResponse> pending) {
        // Registered before start so that any outcome, even the immediate one for a bad URL, finds
        // its entry when the posted work runs.
        loopSide_->waiting.emplace(id, pending);
        start(id, std::move(request));
      });
}

void BeastHttpClient::start(std::uint64_t id, HttpRequest request) {
  std::weak_ptr<LoopSide> weakLoopSide = loopSide_;
  VirtualLoop* loop = &loop_;
  // Runs on the IO thread; hands the outcome to the loop thread.
  Finish finish = [loop, weakLoopSide, id](Outcome outcome) {
    loop->postFromAnyThread([weakLoopSide, id, outcome = std::move(outcome)]() mutable {
      auto loopSide = weakLoopSide.lock();
      if (!loopSide) return;  // the client is gone
      auto found = loopSide->waiting.find(id);
      // An id already removed is ignored.
      if (found == loopSide->waiting.end()) return;
      Pending<HttpResponse> pending = found->second;
      loopSide->waiting.erase(found);
      // A pending whose chain was cancelled ignores this.
      if (auto* response = std::get_if<HttpResponse>(&outcome)) {
        pending.resolve(std::move(*response));
      } else {
        pending.fail(NetworkError(std::get<std::string>(outcome)));
      }
    });
  };

  // Copied before request is moved into the Exchange.
  const std::string urlText = request.url;
  auto url = parseUrl(urlText);
  // parseUrl also accepts ws and wss; those are refused here.
  if (!url || url->scheme == "ws" || url->scheme == "wss") {
    finish("Invalid URL for an HTTP request: \"" + urlText + "\"");
    return;
  }
  // A new strand per exchange serializes its handlers.
  auto executor = asio::make_strand(io_.context());
  if (url->secure()) {
    using Stream = beast::ssl_stream<beast::tcp_stream>;
    auto exchange = std::make_shared<Exchange<Stream>>(
        Stream(executor, *tls_), std::move(*url), urlText, std::move(request), std::move(finish));
    // The lambda's copy keeps the exchange alive until start runs on the IO thread; after that
    // each handler's captured self does.
    asio::post(executor, [exchange] { exchange->start(); });
  } else {
    auto exchange = std::make_shared<Exchange<beast::tcp_stream>>(
        beast::tcp_stream(executor), std::move(*url), urlText, std::move(request),
        std::move(finish));
    asio::post(executor, [exchange] { exchange->start(); });
  }
}

}  // namespace qm
