/*
 * Turns push on and off, checks it and sends a test, through the mobile shell's push service or
 * the browser's web push. Every server request goes through the installed function call, which
 * throws until installPushFunctionCall has run. Module state links the entry points: the installed
 * browser service, the remembered device token and the flag that limits the shell listeners to one
 * set-up. Enabling on mobile runs permission, channel, token registration and then "subscribe";
 * status, unsubscribe, test sends and token-change handling all read the remembered token.
 */
#include "foundation/push.h"

#include <stdexcept>
#include <utility>

#include "foundation/console.h"
#include "foundation/mobile_shell.h"
#include "foundation/platform.h"
#include "runtime/deadline.h"

namespace qm {
namespace {

constexpr const char* kProductDisplayName = "Quillmart";
// The browser's subscribe request is raced against 10 s; enabling mobile push waits up to 15 s for
// a token and a status check up to 4 s, all in milliseconds.
constexpr double kSubscribeDeadlineMs = 10000;
constexpr double kTokenWaitMs = 15000;
constexpr double kStatusTokenWaitMs = 4000;

PushFunctionCall installedCall;
BrowserPushService* installedBrowserService = nullptr;
// Set after a successful subscribe or token-change resubscribe, and also by a status check right
// after registration; cleared by disableMobilePush and resetMobilePushState.
std::optional<std::string> rememberedToken;
bool listenersStarted = false;

Task<nlohmann::json> callPushFunction(nlohmann::json body) {
  // enableMobilePush, sendTestPush and enableBrowserPush catch this throw, while mobilePushStatus
  // and disableMobilePush let it reach their caller.
  if (!installedCall) throw std::runtime_error("The backend is not ready yet.");
  co_return co_await installedCall(std::move(body));
}

// The single failure result of enableMobilePush, returned alike for a permission other than
// granted, a missing token and any caught exception.
PushResult mobileBlocked() {
  return {false, "Could not turn on notifications",
          std::string("Android is blocking notifications for this app. Open Settings → Apps → ") +
              kProductDisplayName + " → Notifications and allow them, then try again."};
}

// --- Mobile shell ---

Task<std::string> shellPermission(const char* command) {
  const nlohmann::json answer =
      co_await mobileShellBridge().invoke(command, nlohmann::json::object());
  // An answer without "receive" gives "", which no caller treats as granted; a non-string
  // "receive" makes nlohmann::json::value throw type_error, which each caller catches as
  // std::exception.
  co_return answer.is_object() ? answer.value("receive", std::string()) : std::string();
}

// Registers with the shell's push service and waits up to `waitMs` for the device token;
// nothing when registration fails or no token comes in time.
Task<std::optional<std::string>> registerAndWait(double waitMs) {
  using Token = std::optional<std::string>;
  // Before a waiter is attached only the first settle is kept: a token followed by an error event
  // still yields the token.
  struct Wait {
    std::optional<Token> outcome;  // arrived before anyone waited
    std::optional<Pending<Token>> waiter;
    void settle(Token token) {
      if (waiter) {
        waiter->resolve(std::move(token));
      } else if (!outcome) {
        outcome = std::move(token);
      }
    }
  };
  // The destructor runs on every return from this coroutine and removes both shell listeners and
  // any pending timer; the callbacks hold their own shared_ptr to the Wait.
  struct Listeners {
    MobileShellBridge& shell;
    std::shared_ptr<Wait> wait = std::make_shared<Wait>();
    MobileShellBridge::ListenerId token = 0, error = 0;
    TimerId timer = 0;
    ~Listeners() {
      shell.removeListener(token);
      shell.removeListener(error);
      if (timer != 0) eventLoop().clearTimeout(timer);
    }
  } listeners{mobileShellBridge()};
  std::shared_ptr<Wait> wait = listeners.wait;

  // Listen first: the shell may deliver the token while register() is still answering.
  listeners.token =
      listeners.shell.addListener("push.registration", [wait](const nlohmann::json& data) {
        // Other payloads are ignored and leave the wait to the error event or the timer.
        if (data.is_object() && data.contains("value") && data["value"].is_string())
          wait->settle(data["value"].get<std::string>());
      });
  listeners.error =
      listeners.shell.addListener("push.registrationError", [wait](const nlohmann::json& data) {
        consoleError("FCM registration failed: " + data.dump());
        wait->settle(std::nullopt);
      });
  try {
    co_await listeners.shell.invoke("push.register", nlohmann::json::object());
  } catch (const std::exception& error) {
    consoleError(std::string("FCM registration failed: ") + error.what());
    co_return std::nullopt;
  }
  // A token or error that arrived during register() is answered here without starting a timer.
  if (wait->outcome) co_return *wait->outcome;
  co_return co_await awaitCallback<Token>([&](Pending<Token> done) {
    wait->waiter = done;
    // The timer settles with nothing after waitMs, e.g. 4000 ms in a status check; the token and
    // error events settle the same waiter.
    listeners.timer = eventLoop().setTimeout(waitMs, [wait] { wait->settle(std::nullopt); });
  });
}

Task<void> createAlertsChannel() {
  nlohmann::json channel = {{"id", "qm_alerts"},
                            {"name", "Store alerts"},
                            {"description", "Orders, messages and stock warnings from your store."},
                            {"importance", 5},
                            {"visibility", 1}};
  try {
    co_await mobileShellBridge().invoke("push.createChannel", std::move(channel));
  } catch (const std::exception&) {
    // Older systems have no channels; notifications still arrive.
  }
}

Task<void> subscribeToken(std::string userId, std::string storeId, std::string token) {
  nlohmann::json body = {{"action", "subscribe"},
                         {"userId", std::move(userId)},
                         {"storeId", std::move(storeId)},
                         {"subscription", {{"deviceToken", token}, {"platform", "android"}}}};
  co_await callPushFunction(std::move(body));
}

Task<void> resubscribeOnNewToken(std::string userId, std::string storeId, std::string token) {
  try {
    co_await subscribeToken(std::move(userId), std::move(storeId), token);
    // The token is remembered only after the server accepted it; after a failure the old one
    // stays, so the next registration event carrying the new token tries again.
    rememberedToken = std::move(token);
  } catch (const std::exception& error) {
    consoleError(std::string("Could not update the push registration: ") + error.what());
  }
}

Task<PushResult> sendSubscription(nlohmann::json body) {
  const nlohmann::json answer = co_await callPushFunction(std::move(body));
  // Only an explicit "success": false fails: {"success": false, "error": "x"} gives the
  // description "x", while {} or a non-object answer counts as success.
  if (answer.is_object() && answer.value("success", true) == false) {
    const std::string message =
        answer.value("error", std::string("The server refused the subscription."));
    co_return PushResult{false, "Could not enable push notifications", message};
  }
  co_return PushResult{true, "Push notifications on",
                       "This device will receive your store alerts."};
}

}  // namespace

void installPushFunctionCall(PushFunctionCall call) { installedCall = std::move(call); }

BrowserPushService* browserPushService() { return installedBrowserService; }

void installBrowserPushService(BrowserPushService* service) { installedBrowserService = service; }

// Only these two values are cleared; shell listeners added earlier stay registered.
void resetMobilePushState() {
  rememberedToken.reset();
  listenersStarted = false;
}

}  // namespace qm

namespace qm {

Task<PushResult> enableMobilePush(std::string userId, std::string storeId) {
  try {
    std::string permission = co_await shellPermission("push.checkPermissions");
    // Only the two prompt states lead to a request; any other answer, such as "denied" or "", goes
    // straight to the granted check.
    if (permission == "prompt" || permission == "prompt-with-rationale")
      permission = co_await shellPermission("push.requestPermissions");
    if (permission != "granted") co_return mobileBlocked();
    co_await createAlertsChannel();
    const std::optional<std::string> token = co_await registerAndWait(kTokenWaitMs);
    if (!token) co_return mobileBlocked();
    co_await subscribeToken(std::move(userId), std::move(storeId), *token);
    // Remembered only once subscribeToken returned, so a failed subscribe leaves any earlier token
    // in place.
    rememberedToken = *token;
    co_return PushResult{true, "Push notifications on",
                         "This device will receive your store alerts."};
  } catch (const std::exception& error) {
    consoleError(std::string("Could not turn on push notifications: ") + error.what());
  }
  co_return mobileBlocked();
}

Task<bool> mobilePushStatus(std::string userId, std::string storeId) {
  std::optional<std::string> token = rememberedToken;
  if (!token) {
    try {
      if (co_await shellPermission("push.checkPermissions") != "granted") co_return false;
    } catch (const std::exception&) {
      co_return false;
    }
    token = co_await registerAndWait(kStatusTokenWaitMs);
    if (!token) co_return false;
    // Remembered from registration alone, before the server has confirmed it.
    rememberedToken = token;
  }
  nlohmann::json body = {
      {"action", "status"}, {"userId", std::move(userId)}, {"storeId", std::move(storeId)}};
  const nlohmann::json answer = co_await callPushFunction(std::move(body));
  // The expected answer is {"fcm": {"deviceTokens": [...]}}; any other shape reads as not
  // subscribed.
  if (!answer.is_object() || !answer.contains("fcm") || !answer["fcm"].is_object()) co_return false;
  const nlohmann::json tokens = answer["fcm"].value("deviceTokens", nlohmann::json::array());
  if (!tokens.is_array()) co_return false;
  // Each listed element is compared as JSON with the token string: ["a", "b"] with token "b" gives
  // true, and non-string elements never match.
  for (const auto& listed : tokens)
    if (listed == *token) co_return true;
  co_return false;
}

Task<void> disableMobilePush(std::string userId, std::string storeId) {
  nlohmann::json body = {
      {"action", "unsubscribe"}, {"userId", std::move(userId)}, {"storeId", std::move(storeId)}};
  // Without a remembered token the request carries no subscription at all.
  if (rememberedToken)
    body["subscription"] = {{"deviceToken", *rememberedToken}, {"platform", "android"}};
  // A throw here skips the rest, keeping the token and leaving the shell registered.
  co_await callPushFunction(std::move(body));
  // Cleared before unregistering, so a failing push.unregister throws with the token already
  // forgotten.
  rememberedToken.reset();
  co_await mobileShellBridge().invoke("push.unregister", nlohmann::json::object());
}

Task<void> startMobilePushListeners(std::string userId, std::string storeId,
                                    std::function<void(const std::string& route)> navigate) {
  if (listenersStarted) co_return;
  // Set before the first await, so a second call made while the permission check is pending
  // returns at once.
  listenersStarted = true;
  try {
    // A non-granted answer keeps the flag set, so later calls do nothing until
    // resetMobilePushState.
    if (co_await shellPermission("push.checkPermissions") != "granted") co_return;
  } catch (const std::exception&) {
    listenersStarted = false;  // the next signed-in layout tries again
    co_return;
  }
  MobileShellBridge& shell = mobileShellBridge();
  shell.addListener("push.registration", [userId, storeId](const nlohmann::json& data) {
    if (!data.is_object() || !data.contains("value") || !data["value"].is_string()) return;
    const std::string token = data["value"].get<std::string>();
    // An unchanged token is not sent again; a different one, or any token while none is
    // remembered, is resubscribed in the background.
    if (token == rememberedToken) return;
    spawnDetached(resubscribeOnNewToken(userId, storeId, token));
  });
  shell.addListener("push.actionPerformed", [navigate](const nlohmann::json& data) {
    const nlohmann::json* route = nullptr;
    if (data.is_object() && data.contains("notification") && data["notification"].is_object()) {
      const nlohmann::json& notification = data["notification"];
      if (notification.contains("data") && notification["data"].is_object() &&
          notification["data"].contains("clickAction"))
        route = &notification["data"]["clickAction"];
    }
    if (route == nullptr || !route->is_string()) return;
    const std::string path = route->get<std::string>();
    // Only in-app paths navigate: "/orders/42" does, while "orders/42" or "" is ignored.
    if (!path.empty() && path.front() == '/') navigate(path);
  });
}

Task<PushResult> sendTestPush(std::string userId, std::string storeId) {
  nlohmann::json data = {{"userId", std::move(userId)},
                         {"title", "Test"},
                         {"body", "Notifications are working 🎉"},
                         {"orderId", "TEST-001"},
                         {"orderAmount", 12500},
                         {"customerName", "Test Customer"}};
  // Outside the shell, or with no remembered token, the data carries no deviceToken.
  if (isMobileShell() && rememberedToken) data["deviceToken"] = *rememberedToken;
  nlohmann::json body = {
      {"storeId", std::move(storeId)}, {"type", "new_order"}, {"data", std::move(data)}};
  try {
    co_await callPushFunction(std::move(body));
    co_return PushResult{true, "Test sent", "It should arrive on this device in a moment."};
  } catch (const std::exception& error) {
    consoleError(std::string("Test notification failed: ") + error.what());
    co_return PushResult{false, "Could not send a test notification", error.what()};
  }
}

Task<PushResult> enableBrowserPush(std::string userId, std::string storeId,
                                   std::string applicationServerKey) {
  BrowserPushService* browser = browserPushService();
  const PushResult unavailable{false, "Could not enable push notifications",
                               "This browser cannot receive push notifications."};
  if (browser == nullptr) co_return unavailable;
  try {
    co_await browser->registerWorker();
    // The old subscription is dropped before permission is asked, so a refusal afterwards leaves
    // the browser with none.
    co_await browser->dropSubscription();
    const std::string permission = co_await browser->requestPermission();
    if (permission == "default")
      co_return PushResult{false, "Could not enable push notifications",
                           "The permission prompt was dismissed. Click Enable push again and "
                           "choose Allow."};
    if (permission != "granted")
      co_return PushResult{false, "Could not enable push notifications",
                           "Your browser is blocking notifications for this site. Open the padlock "
                           "icon in the address bar → Site settings → Notifications → Allow, then "
                           "try again."};
    // Missing fields in the browser's answer become an empty endpoint and an empty keys object in
    // the request.
    const nlohmann::json subscription =
        co_await browser->subscribe(std::move(applicationServerKey));
    nlohmann::json body = {{"action", "subscribe"},
                           {"userId", std::move(userId)},
                           {"storeId", std::move(storeId)},
                           {"subscription",
                            {{"endpoint", subscription.value("endpoint", std::string())},
                             {"keys", subscription.value("keys", nlohmann::json::object())}}},
                           {"userAgent", browser->userAgent()}};
    // Only the server request is raced against 10000 ms; the worker, permission and subscribe
    // steps have no limit here.
    co_return co_await withDeadline(sendSubscription(std::move(body)), kSubscribeDeadlineMs,
                                    "Request timeout after 10 seconds");
  } catch (const std::exception& error) {
    consoleError(std::string("Could not enable push notifications: ") + error.what());
    co_return PushResult{false, "Could not enable push notifications", error.what()};
  }
}

}  // namespace qm
