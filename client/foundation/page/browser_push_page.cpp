/*
 * Implements browser push over the service worker API. Each operation first gets the worker
 * registration, or its ready promise, and then awaits the push manager's or Notification's
 * promises as tasks. A browser without service worker support throws a runtime_error. A browser
 * without the Notification global reads as a refused permission.
 */
#include <emscripten/val.h>

#include "foundation/page/foundation_page.h"
#include "runtime/deadline.h"
#include "runtime/page/page_runtime.h"

namespace qm {
namespace {

using emscripten::val;

// Milliseconds subscribe waits, ten seconds here, for the worker to become active before it
// throws.
constexpr double kWorkerStartMs = 10000;

val serviceWorkers() {
  const val navigator = val::global("navigator");
  if (navigator.isUndefined() || navigator["serviceWorker"].isUndefined())
    throw std::runtime_error("This browser has no service workers.");
  return navigator["serviceWorker"];
}

Task<val> workerRegistration() {
  val options = val::object();
  options.set("scope", "/");
  co_return co_await awaitPromise(serviceWorkers().call<val>("register", val("/sw.js"), options));
}

class PageBrowserPush final : public BrowserPushService {
 public:
  Task<void> registerWorker() override { co_await workerRegistration(); }

  // When getSubscription answers null or undefined there is nothing to drop, and the task
  // completes without calling unsubscribe.
  Task<void> dropSubscription() override {
    const val registration = co_await workerRegistration();
    const val existing =
        co_await awaitPromise(registration["pushManager"].call<val>("getSubscription"));
    if (!existing.isNull() && !existing.isUndefined())
      co_await awaitPromise(existing.call<val>("unsubscribe"));
  }

  Task<std::string> requestPermission() override {
    const val notification = val::global("Notification");
    // Answers "denied", the value a browser gives on refusal, so callers handle a missing API like
    // a refusal.
    if (notification.isUndefined()) co_return std::string("denied");
    const val answer = co_await awaitPromise(notification.call<val>("requestPermission"));
    co_return answer.as<std::string>();
  }

  Task<nlohmann::json> subscribe(std::string applicationServerKey) override {
    // Subscribing needs the worker active, which the registration alone does not wait for.
    const val registration =
        co_await withDeadline(awaitPromise(serviceWorkers()["ready"]), kWorkerStartMs,
                              "The service worker did not start.");
    val options = val::object();
    options.set("userVisibleOnly", true);
    options.set("applicationServerKey", applicationServerKey);
    const val subscription =
        co_await awaitPromise(registration["pushManager"].call<val>("subscribe", options));
    const std::string text =
        val::global("JSON").call<std::string>("stringify", subscription.call<val>("toJSON"));
    // Parsing without exceptions turns unreadable text into a discarded JSON value rather than a
    // throw.
    co_return nlohmann::json::parse(text, nullptr, false);
  }

  std::string userAgent() const override {
    return val::global("navigator")["userAgent"].as<std::string>();
  }
};

}  // namespace

BrowserPushService* pageBrowserPushService() {
  static PageBrowserPush service;
  return &service;
}

}  // namespace qm
