/*
 * Sends requests to two cache services outside the backend REST pipeline, authenticating each with
 * the session's access token in "x-auth-token". Catalog-cache calls post the store id, resource
 * and mode ("get" or "refresh"), wait briefly for a session first, resend once after a 401 with a
 * renewed token, and throw on any failure. The store-info cache refresh never throws and only logs
 * its errors.
 */
#include "foundation/backend/cache_services.h"

#include <stdexcept>

#include "foundation/backend/backend_client.h"
#include "foundation/console.h"
#include "runtime/event_loop.h"

namespace qm {
namespace {

constexpr int kSessionReads = 6;
constexpr double kSessionReadGapMs = 150;

// A session can still be on its way at start-up (restored from storage, being renewed).
Task<std::optional<std::string>> waitForAccessToken() {
  // Six reads 150 ms apart, then a seventh: at most 900 ms of waiting before giving up with
  // nothing.
  for (int attempt = 0; attempt < kSessionReads; ++attempt) {
    std::optional<std::string> token = co_await backendClient().accessToken();
    if (token) co_return token;
    co_await sleepFor(kSessionReadGapMs);
  }
  co_return co_await backendClient().accessToken();
}

Task<HttpResponse> postCatalogCache(std::string token, const std::string& storeId,
                                    const std::string& body) {
  HttpRequest request("POST", backendClient().settings().catalogCacheUrl,
                      {{"Content-Type", "application/json"}, {"x-auth-token", token}}, body);
  // An empty store id sends no "x-store-id" header at all.
  if (!storeId.empty()) request.headers.emplace_back("x-store-id", storeId);
  // Plain fetch, not BackendClient::send, so the client's 429 retries and store-context header do
  // not apply here.
  co_return co_await fetch(std::move(request));
}

Task<nlohmann::json> callCatalogCache(std::string storeId, std::string resource, std::string mode) {
  std::optional<std::string> token = co_await waitForAccessToken();
  if (!token) throw std::runtime_error("catalog-cache requires an active merchant session");
  std::string body =
      nlohmann::json{{"storeId", storeId}, {"resource", resource}, {"mode", mode}}.dump();
  HttpResponse response = co_await postCatalogCache(*token, storeId, body);
  // The renewal is the client's shared single-flight refresh; the request is resent only when a
  // different token comes back, otherwise the 401 falls through to the throw below.
  if (response.status == 401) {
    std::optional<std::string> renewed = co_await backendClient().refreshExpiredSession(token);
    if (renewed && renewed != token) response = co_await postCatalogCache(*renewed, storeId, body);
  }
  if (!response.ok()) {
    throw std::runtime_error("catalog-cache " + mode + " of " + resource + " failed with HTTP " +
                             std::to_string(response.status));
  }
  // Parsing without exceptions turns an unreadable body into a discarded value instead of a parse
  // error.
  nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (answer.is_discarded()) {
    throw std::runtime_error("catalog-cache answered " + resource + " with unreadable JSON");
  }
  co_return answer;
}

}  // namespace

Task<nlohmann::json> catalogCacheGet(std::string storeId, std::string resource) {
  nlohmann::json answer = co_await callCatalogCache(std::move(storeId), std::move(resource), "get");
  // Only an object whose "data" is an array yields rows; any other shape answers an empty array.
  auto data = answer.is_object() ? answer.find("data") : answer.end();
  co_return data != answer.end() && data->is_array() ? *data : nlohmann::json::array();
}

Task<void> catalogCacheRefresh(std::string storeId, std::string resource) {
  co_await callCatalogCache(std::move(storeId), std::move(resource), "refresh");
}

Task<void> refreshStoreInfoCache(std::string storeId) {
  try {
    std::optional<std::string> token = co_await backendClient().accessToken();
    // Without a session nothing is sent and nothing is logged.
    if (!token) co_return;
    HttpRequest request(
        "POST", backendClient().settings().storeInfoCacheUrl + "/v1/store/info/cache/refresh",
        {{"Content-Type", "application/json"}, {"x-auth-token", *token}},
        nlohmann::json{{"storeId", storeId}}.dump());
    HttpResponse response = co_await fetch(std::move(request));
    if (!response.ok()) {
      consoleError("Error refreshing store-info cache: HTTP " + std::to_string(response.status));
    }
  } catch (const std::exception& error) {
    consoleError(std::string("Error refreshing store-info cache: ") + error.what());
  }
}

}  // namespace qm
