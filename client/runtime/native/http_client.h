#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "runtime/http.h"
#include "runtime/native/io_thread.h"
#include "runtime/native/virtual_loop.h"

namespace boost::asio::ssl {
class context;
}

namespace qm {

// HTTP/1.1 over Boost.Beast (http and https), one connection per request.
// The network work runs on `io`; results come back through `loop`'s posted
// work, so a request completes only while the test runs the loop (runTask,
// runUntil). Both must outlive the client.
class BeastHttpClient : public HttpClient {
 public:
  BeastHttpClient(VirtualLoop& loop, IoThread& io);
  ~BeastHttpClient() override;

  // Refused connections, DNS failures, timeouts and broken connections are
  // NetworkErrors; any status the server sends is a response.
  Task<HttpResponse> send(HttpRequest request) override;

  // Trusts the PEM certificate(s) in `pem` in addition to the system's
  // (https tests against a self-signed server). False if unreadable.
  bool addTrustedCertificate(const std::string& pem);

  // Requests whose outcome has not reached the loop yet, cancelled ones included.
  std::size_t inFlight() const;

 private:
  struct LoopSide;
  void start(std::uint64_t id, HttpRequest request);

  VirtualLoop& loop_;
  IoThread& io_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  std::shared_ptr<LoopSide> loopSide_;
  std::uint64_t nextId_ = 1;
};

}  // namespace qm
