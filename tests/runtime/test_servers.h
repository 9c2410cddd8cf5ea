#pragma once

// Real servers on 127.0.0.1 for the native transport tests, each on its own
// IO thread, stopped (connections and all) on destruction.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/http.h"
#include "runtime/native/io_thread.h"

namespace qm::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  HeaderList headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(const std::string& name) const;
};

struct TestReply {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::size_t chunkSize = 0;  // > 0: send the body chunked, this many bytes a chunk
  int delayMs = 0;            // real time to wait before answering
  bool hangUp = false;        // close the connection without answering
};

class TestHttpServer {
 public:
  using Handler = std::function<TestReply(const ReceivedRequest&)>;
  // With `https`, serves TLS with a fresh self-signed certificate for 127.0.0.1.
  explicit TestHttpServer(Handler handler, bool https = false);
  ~TestHttpServer();

  std::string url(const std::string& target = "/") const;
  // The https server's certificate (PEM), for the client to trust.
  std::string certificatePem() const;
  // Requests read so far (the server keeps them all).
  std::vector<ReceivedRequest> received() const;

 private:
  struct Impl;
  IoThread io_;
  std::shared_ptr<Impl> impl_;
};

// Echoes every text message back. Two messages act as commands instead:
// "close <code> <reason>" closes with that code, "drop" cuts the TCP
// connection without a close frame (a server that died).
class TestWebSocketServer {
 public:
  TestWebSocketServer();
  ~TestWebSocketServer();

  std::string url(const std::string& target = "/") const;
  // The Sec-WebSocket-Protocol header of the last handshake.
  std::string lastProtocolHeader() const;

 private:
  struct Impl;
  IoThread io_;
  std::shared_ptr<Impl> impl_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
unsigned short unusedPort();

}  // namespace qm::testing
