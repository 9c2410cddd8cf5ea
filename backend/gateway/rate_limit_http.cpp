#include "gateway/rate_limit_http.h"

#include <string>

namespace qm::backend {
namespace {

// The store a write acts on, or "" when the request names none.
std::string storeOfWrite(const HttpRequest& request) {
  for (const char* header : {"x-store-context", "x-store-id"}) {
    std::string store = request.header(header);
    if (!store.empty()) return store;
  }
  const std::string objectPrefix = "/storage/v1/object/";
  if (request.path.rfind(objectPrefix, 0) == 0) {
    // object/{bucket}/{store}/...: the object's first path segment is its store.
    std::size_t bucketEnd = request.path.find('/', objectPrefix.size());
    if (bucketEnd == std::string::npos) return "";
    std::size_t storeEnd = request.path.find('/', bucketEnd + 1);
    if (storeEnd == std::string::npos) return "";
    return request.path.substr(bucketEnd + 1, storeEnd - bucketEnd - 1);
  }
  if (request.path.rfind("/functions/v1/", 0) == 0) {
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) return "";
    for (const char* key : {"storeId", "store_id"}) {
      auto found = body.find(key);
      if (found != body.end() && found->is_string()) return found->get<std::string>();
    }
  }
  return "";
}

HttpResponse tooManyRequests(const std::string& path, long retryAfterSeconds) {
  std::string message = "Too many requests. Try again in " + std::to_string(retryAfterSeconds) +
                        (retryAfterSeconds == 1 ? " second." : " seconds.");
  nlohmann::json body;
  if (path.rfind("/functions/v1/", 0) == 0) {
    body = {{"error", {{"code", "rate_limited"}, {"message", message}}}};
  } else if (path.rfind("/storage/v1/", 0) == 0) {
    body = {{"statusCode", "429"}, {"error", "rate_limited"}, {"message", message}};
  } else if (path.rfind("/auth/v1/", 0) == 0) {
    body = {{"code", "over_request_rate_limit"}, {"message", message}};
  } else if (path.rfind("/svc/", 0) == 0) {
    body = {{"error", "rate_limited"}, {"message", message}};
  } else {
    body = {
        {"code", "rate_limited"}, {"message", message}, {"details", nullptr}, {"hint", nullptr}};
  }
  HttpResponse response = HttpResponse::json(429, body);
  response.headers.emplace_back("Retry-After", std::to_string(retryAfterSeconds));
  return response;
}

}  // namespace

RequestCeilings::RequestCeilings(const Settings& settings)
    : reads_(RateLimit{settings.readsPerMinute}), writes_(RateLimit{settings.writesPerMinute}) {}

std::optional<HttpResponse> RequestCeilings::refusal(const HttpRequest& request) {
  long wait = 0;
  if (request.method == "GET" || request.method == "HEAD") {
    wait = reads_.take("ip:" + request.remoteAddress);
  } else {
    std::string store = storeOfWrite(request);
    wait = writes_.take(store.empty() ? "ip:" + request.remoteAddress : "store:" + store);
  }
  if (wait == 0) return std::nullopt;
  return tooManyRequests(request.path, wait);
}

}  // namespace qm::backend
