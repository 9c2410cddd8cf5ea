#pragma once

// Push notifications outside the desktop host: the mobile shell's push service and web push in
// a browser. Both register the device with the server function "push-notifications" (actions
// "subscribe", "unsubscribe" and "status", always with `userId` and `storeId`).

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/task.h"

namespace qm {

// What turning push on (or testing it) came to, worded for a toast.
struct PushResult {
  bool ok = false;
  std::string title;
  std::string description;
  bool operator==(const PushResult&) const = default;
};

// Sends `body` to the server function "push-notifications" and completes with its answer;
// throws when the call fails. Installed by the program once the backend client exists.
using PushFunctionCall = std::function<Task<nlohmann::json>(nlohmann::json body)>;
void installPushFunctionCall(PushFunctionCall call);

// The browser's side of web push (page build: the service worker and the push manager).
class BrowserPushService {
 public:
  virtual ~BrowserPushService() = default;
  // Registers the service worker "/sw.js" with scope "/". Throws when the browser cannot.
  virtual Task<void> registerWorker() = 0;
  // Drops the current push subscription, if any.
  virtual Task<void> dropSubscription() = 0;
  // Asks for notification permission: "granted", "denied" or "default" (prompt dismissed).
  virtual Task<std::string> requestPermission() = 0;
  // Subscribes with visible notifications only under `applicationServerKey` (base64url) and
  // answers {endpoint, keys: {p256dh, auth}}.
  virtual Task<nlohmann::json> subscribe(std::string applicationServerKey) = 0;
  // navigator.userAgent.
  virtual std::string userAgent() const = 0;
};

// The installed browser service: the page installs its own at start; elsewhere there is none
// (nullptr) until a test installs one. Installing nullptr removes it.
BrowserPushService* browserPushService();
void installBrowserPushService(BrowserPushService* service);

// Browser: registers the service worker, drops any old subscription, asks for permission,
// subscribes under `applicationServerKey` and sends "subscribe" with the subscription and the
// user agent, raced against 10 s. Never throws: failures come back as a result to show.
Task<PushResult> enableBrowserPush(std::string userId, std::string storeId,
                                   std::string applicationServerKey);

// Mobile shell: checks (and when asked for, requests) permission, creates the "qm_alerts"
// channel, registers and waits up to 15 s for the device token, then sends "subscribe" with it
// and remembers it. Never throws.
Task<PushResult> enableMobilePush(std::string userId, std::string storeId);

// Mobile shell: whether the server lists this device's token for the user. Uses the remembered
// token, else (only when permission is already granted) registers and waits up to 4 s.
Task<bool> mobilePushStatus(std::string userId, std::string storeId);

// Mobile shell: sends "unsubscribe" with the token and unregisters the device. Throws when the
// server call fails.
Task<void> disableMobilePush(std::string userId, std::string storeId);

// Mobile shell, once per signed-in layout: when permission is granted, sends a changed device
// token with "subscribe" again, and opens the route in a tapped notification's `clickAction`
// (when it begins with "/") through `navigate`. Later calls do nothing.
Task<void> startMobilePushListeners(std::string userId, std::string storeId,
                                    std::function<void(const std::string& route)> navigate);

// Sends the test push of type "new_order" to this user's devices ("Test sent" on success).
// Never throws.
Task<PushResult> sendTestPush(std::string userId, std::string storeId);

// Forgets the remembered token and the listeners' set-up, as a new page would. For tests.
void resetMobilePushState();

}  // namespace qm
