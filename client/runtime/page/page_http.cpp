// HttpClient over fetch().

#include <unordered_map>

#include <emscripten/emscripten.h>
#include <nlohmann/json.hpp>

#include "runtime/page/js_bytes.h"
#include "runtime/page/page_services.h"

namespace qm::page {
namespace {

// Holds the requests that are waiting for their fetch outcome, keyed by id. qm_fetch_done removes
// an entry when it takes it, so a repeated completion for the same id finds nothing.
std::unordered_map<int, Pending<HttpResponse>>& waiting() {
  static std::unordered_map<int, Pending<HttpResponse>> requests;
  return requests;
}

// Starts fetch(); the outcome comes back through qm_fetch_done with the
// parts parked in Module.qmFetch[id] until C++ has taken them.
// clang-format off
EM_JS(void, qm_js_fetch, (int id, const char* method, const char* url, const char* headersJson,
                          const char* body, int bodyLength, double timeoutMs), {
  var urlText = UTF8ToString(url);
  var store = Module.qmFetch || (Module.qmFetch = {});
  var timedOut = false;
  var timer = 0;
  var settle = function(parts) {
    // Clearing the timer here keeps the abort from firing against a request that has already
    // settled.
    if (timer) clearTimeout(timer);
    // The parts exist only during the synchronous qm_fetch_done call and are deleted right after
    // it. C++ must therefore read every part it needs before that call returns.
    store[id] = parts;
    _qm_fetch_done(id, parts.error ? 0 : 1, parts.status || 0);
    delete store[id];
  };
  try {
    var init = {method: UTF8ToString(method), headers: JSON.parse(UTF8ToString(headersJson))};
    // slice copies the body out of the wasm heap, so the request does not depend on that memory
    // after this call.
    if (bodyLength > 0) init.body = HEAPU8.slice(body, body + bodyLength);
    // The timeout applies only where AbortController exists. Without it the request has no time
    // limit.
    if (timeoutMs > 0 && typeof AbortController !== 'undefined') {
      var controller = new AbortController();
      init.signal = controller.signal;
      // timedOut marks the abort as one this code made, so the catch below reports a timeout
      // instead of a generic failure.
      timer = setTimeout(function() { timedOut = true; controller.abort(); }, timeoutMs);
    }
    fetch(urlText, init).then(function(response) {
      return response.arrayBuffer().then(function(buffer) {
        var headers = [];
        // Headers are collected as [name, value] pairs with the names lower-cased.
        response.headers.forEach(function(value, name) { headers.push([name.toLowerCase(), value]); });
        var encoder = new TextEncoder();
        // The text parts are UTF-8 encoded, so every part reaches C++ as bytes through the same
        // parked-bytes path.
        settle({status: response.status,
                statusText: encoder.encode(response.statusText),
                headers: encoder.encode(JSON.stringify(headers)),
                body: new Uint8Array(buffer)});
      });
                // clang-format on
              })
              .catch(function(error) {
                var message =
                    timedOut ? 'Request to ' + urlText + ' timed out after ' + timeoutMs + ' ms'
                             : 'Request to ' + urlText + ' failed: ' +
                                   ((error && error.message) || String(error));
                settle({error : new TextEncoder().encode(message)});
              });
        } catch (error) {
          // Bad arguments throw synchronously; report them like any failure, later.
          var message =
              'Request to ' + urlText + ' failed: ' + ((error && error.message) || String(error));
          setTimeout(
              function() { settle({error : new TextEncoder().encode(message)}); }, 0);
        }
      });

// Parks part `name` of fetch `id` in Module.qmBytes; returns its length.
// clang-format off
EM_JS(int, qm_js_fetch_part, (int id, const char* name), {
  var part = Module.qmFetch[id][UTF8ToString(name)];
  Module.qmBytes = part;
  return part ? part.length : -1;
});
// clang-format on

std::string fetchPart(int id, const char* name) {
  // A missing part gives -1, which takeParkedBytes turns into an empty string.
  return takeParkedBytes(qm_js_fetch_part(id, name));
}

}  // namespace

Task<HttpResponse> FetchHttpClient::send(HttpRequest request) {
  static int nextId = 1;
  const int id = nextId++;
  co_return co_await awaitCallback<HttpResponse>([id, &request](Pending<HttpResponse> pending) {
    nlohmann::json headers = nlohmann::json::array();
    // Headers reach JS as a JSON array of [name, value] pairs, which fetch accepts as a header
    // sequence.
    for (const auto& [name, value] : request.headers) headers.push_back({name, value});
    // The pending result is registered before fetch starts, so the asynchronous settle always
    // finds it.
    waiting().emplace(id, pending);
    // The C strings and the body pointer only need to live through this call, because the JS side
    // copies them at once with UTF8ToString and slice.
    qm_js_fetch(id, request.method.c_str(), request.url.c_str(), headers.dump().c_str(),
                request.body.data(), static_cast<int>(request.body.size()), request.timeoutMs);
  });
}

}  // namespace qm::page

extern "C" EMSCRIPTEN_KEEPALIVE void qm_fetch_done(int id, int succeeded, int status) {
  using namespace qm;
  auto& waiting = page::waiting();
  auto found = waiting.find(id);
  if (found == waiting.end()) return;
  // The entry is copied out and erased before it is resolved, so code run by resolve that starts a
  // new request cannot disturb it.
  Pending<HttpResponse> pending = found->second;
  waiting.erase(found);
  page::runGuarded([&] {
    if (!succeeded) {
      // On failure only the error part exists, and its message becomes the NetworkError.
      pending.fail(NetworkError(page::fetchPart(id, "error")));
      return;
    }
    HttpResponse response;
    response.status = status;
    response.statusText = page::fetchPart(id, "statusText");
    // The headers part is a JSON array of pairs. For example, [["content-type","text/html"]]
    // yields one header.
    for (const auto& pair : nlohmann::json::parse(page::fetchPart(id, "headers"))) {
      response.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    response.body = page::fetchPart(id, "body");
    pending.resolve(std::move(response));
  });
}
