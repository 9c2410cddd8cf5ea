// The updater's downloads over a real HTTP connection to a small server on 127.0.0.1 that
// answers each connection with a prepared reply (or with silence).

#include "platform/linux/http_fetch.h"

#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qm {
namespace {

class OneReplyServer {
 public:
  // `reply` is written after the request has arrived; an empty one answers nothing and holds the
  // connection open until the server stops.
  explicit OneReplyServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 4) != 0) {
      throw std::runtime_error("the test server cannot listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneReplyServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/package.deb"; }

 private:
  void serve() {
    pollfd waiting{listener_, POLLIN, 0};
    while (!stopping_ && ::poll(&waiting, 1, 50) == 0) {
    }
    if (stopping_) return;
    const int connection = ::accept(listener_, nullptr, nullptr);
    char request[4096];
    (void)!::read(connection, request, sizeof request);
    if (!reply_.empty()) (void)!::write(connection, reply_.data(), reply_.size());
    if (reply_.empty()) {
      while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(connection);
  }

  std::string reply_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

std::string withLength(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string attempt(const std::string& reply, std::size_t maxBytes, std::string* body) {
  OneReplyServer server(reply);
  try {
    const auto bytes = fetchOverHttp(server.url(), maxBytes, 1);
    *body = std::string(bytes.begin(), bytes.end());
    return "";
  } catch (const std::runtime_error& error) {
    return error.what();
  }
}

TEST(HttpFetch, AnswersTheBodyOnlyWithinItsCapAndTimeOut) {
  const std::string package(5000, 'p');
  const std::string tooLarge = "download failed: the file is larger than 1000 bytes";
  const std::tuple<const char*, std::string, std::size_t, std::string> cases[] = {
      {"within the cap", withLength(std::string(1000, 'p')), 1000, ""},
      {"announced larger than the cap", withLength(package), 1000, tooLarge},
      {"sent larger than announced nothing",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + package, 1000, tooLarge},
      {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       1000, "download failed: HTTP 404"},
  };
  for (const auto& [name, reply, maxBytes, error] : cases) {
    std::string body;
    EXPECT_EQ(attempt(reply, maxBytes, &body), error) << name;
    if (error.empty()) {
      EXPECT_EQ(body, std::string(1000, 'p')) << name;
    }
  }
}

TEST(HttpFetch, ASilentServerEndsInATimeOut) {
  std::string body;
  const std::string error = attempt("", 1000, &body);
  EXPECT_TRUE(error.starts_with("download failed: ")) << error;
}

}  // namespace
}  // namespace qm
