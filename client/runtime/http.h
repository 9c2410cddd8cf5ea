#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/task.h"

namespace qm {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Not an aggregate on purpose: g++ 12 miscompiles aggregate temporaries in a
// co_await operand (`co_await fetch({"GET", url})` frees a string twice);
// with these constructors the same call is safe.
struct HttpRequest {
  HttpRequest() = default;
  HttpRequest(std::string method, std::string url, HeaderList headers = {}, std::string body = {},
              double timeoutMs = 0)
      : method(std::move(method)),
        url(std::move(url)),
        headers(std::move(headers)),
        body(std::move(body)),
        timeoutMs(timeoutMs) {}

  std::string method = "GET";
  std::string url;  // absolute: http(s)://host[:port]/path?query
  HeaderList headers;
  std::string body;      // raw bytes
  double timeoutMs = 0;  // 0: no limit of our own
};

struct HttpResponse {
  int status = 0;
  std::string statusText;
  HeaderList headers;  // names in lower case
  std::string body;    // raw bytes

  bool ok() const { return status >= 200 && status < 300; }
  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

// The request never produced a response: refused connection, DNS failure,
// timeout, aborted. HTTP error statuses are responses, not NetworkErrors.
class NetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Task<HttpResponse> send(HttpRequest request) = 0;
};

HttpClient& httpClient();
void installHttpClient(HttpClient* client);

// Sends `request` with the installed client.
Task<HttpResponse> fetch(HttpRequest request);

}  // namespace qm
