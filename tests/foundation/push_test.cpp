/*
 * Drives browser and mobile push set-up against recording doubles on a virtual event loop. The
 * fixture points the global `server` at its own PushServer, routes the push server function to
 * answerFromServer, captures console text and resets mobile push state. Its destructor clears
 * these hooks, and the browser service a test installs, before they are destroyed. Browser tests
 * install a FakeBrowserPush whose call log shows the order of the browser steps. Mobile tests
 * answer shell commands through a ShellDouble and raise its events to deliver tokens or taps.
 * Timeouts are reached by advancing the loop's virtual clock.
 */
#include "foundation/push.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bridge_doubles.h"
#include "foundation/console.h"
#include "foundation/platform.h"
#include "runtime/native/virtual_loop.h"

namespace qm {
namespace {

using testing::ShellDouble;

// The server function "push-notifications" as the tests see it: every body is recorded and the
// answer is whatever the test put in `answer`.
struct PushServer {
  // Every request body in arrival order, including calls that then throw or stall, because
  // answerFromServer records before it checks the flags.
  std::vector<nlohmann::json> bodies;
  // Defaults to success; a test that changes it keeps its value until the test changes it again.
  nlohmann::json answer = {{"success", true}};
  // Makes answerFromServer throw after recording the body; the message is what the test-push case
  // expects to see logged.
  bool fails = false;
  // Sleeps 60000 virtual ms before answering, far past the 10-second timeout the browser flow
  // reports, so only that timeout can end the call.
  bool neverAnswers = false;
};
// Global because installPushFunctionCall takes a plain function with no place for state; the
// fixture sets it to its own PushServer and resets it to null on teardown.
PushServer* server = nullptr;

// The body is recorded before the failure checks, so `bodies` counts every attempt; a throw
// reaches the push code as the server failing.
Task<nlohmann::json> answerFromServer(nlohmann::json body) {
  server->bodies.push_back(body);
  if (server->fails) throw std::runtime_error("push-notifications is down");
  if (server->neverAnswers) co_await sleepFor(60000);
  co_return server->answer;
}

// Browser push service that appends each step's name to `calls` so tests can check their order,
// hands back whatever `permission` holds, and always returns the same subscription.
class FakeBrowserPush final : public BrowserPushService {
 public:
  Task<void> registerWorker() override {
    calls.push_back("register");
    co_return;
  }
  Task<void> dropSubscription() override {
    calls.push_back("drop");
    co_return;
  }
  Task<std::string> requestPermission() override {
    calls.push_back("permission");
    co_return permission;
  }
  // The subscription carries expirationTime as null, but the expected server body holds only
  // endpoint and keys, so that field is not passed on.
  Task<nlohmann::json> subscribe(std::string key) override {
    calls.push_back("subscribe " + key);
    co_return nlohmann::json{{"endpoint", "https://push.example/abc"},
                             {"expirationTime", nullptr},
                             {"keys", {{"p256dh", "BPk"}, {"auth", "au"}}}};
  }
  std::string userAgent() const override { return "Chrome/120"; }

  std::vector<std::string> calls;
  std::string permission = "granted";
};

class PushTest : public ::testing::Test {
 protected:
  // installConsoleSink returns the sink it replaces; it is kept so the destructor can put it back.
  PushTest() {
    installEventLoop(&loop);
    server = &pushServer;
    installPushFunctionCall(answerFromServer);
    previousSink = installConsoleSink(
        [this](ConsoleLevel, const std::string& text) { console.push_back(text); });
    resetMobilePushState();
    installPlatformEnvironmentReader(nullptr);
  }
  ~PushTest() override {
    installConsoleSink(previousSink);
    installPushFunctionCall(nullptr);
    installBrowserPushService(nullptr);
    installEventLoop(nullptr);
    installPlatformEnvironmentReader(nullptr);
    server = nullptr;
  }

  VirtualLoop loop;
  PushServer pushServer;
  std::vector<std::string> console;
  ConsoleSink previousSink;
};

const PushResult kBrowserBlocked{
    false, "Could not enable push notifications",
    "Your browser is blocking notifications for this site. Open the padlock icon in the address "
    "bar → Site settings → Notifications → Allow, then try again."};
const PushResult kBrowserDismissed{
    false, "Could not enable push notifications",
    "The permission prompt was dismissed. Click Enable push again and choose Allow."};
const PushResult kPushOn{true, "Push notifications on",
                         "This device will receive your store alerts."};

TEST_F(PushTest, BrowserSubscriptionReachesTheServer) {
  FakeBrowserPush browser;
  installBrowserPushService(&browser);
  // runTask drives the loop until the task ends; the default answer {"success": true} yields
  // kPushOn.
  EXPECT_EQ(runTask(loop, enableBrowserPush("u1", "s1", "PUBKEY")), kPushOn);
  // Register, drop, ask permission, then subscribe with the key given to enableBrowserPush, in
  // that order.
  EXPECT_EQ(browser.calls,
            (std::vector<std::string>{"register", "drop", "permission", "subscribe PUBKEY"}));
  ASSERT_EQ(pushServer.bodies.size(), 1u);
  // The body names the action, both ids and the user agent, and the subscription keeps only
  // endpoint and keys.
  EXPECT_EQ(pushServer.bodies[0], (nlohmann::json{{"action", "subscribe"},
                                                  {"userId", "u1"},
                                                  {"storeId", "s1"},
                                                  {"subscription",
                                                   {{"endpoint", "https://push.example/abc"},
                                                    {"keys", {{"p256dh", "BPk"}, {"auth", "au"}}}}},
                                                  {"userAgent", "Chrome/120"}}));
}

TEST_F(PushTest, BrowserFailuresBecomeMessages) {
  struct Case {
    std::string permission;
    nlohmann::json answer;
    bool neverAnswers;
    PushResult expected;
  };
  // The first two cases differ only in the permission string; a granted permission with success
  // false surfaces the server's own error text, and a server that never answers yields the timeout
  // message.
  const Case cases[] = {
      {"denied", nullptr, false, kBrowserBlocked},
      {"default", nullptr, false, kBrowserDismissed},
      {"granted",
       {{"success", false}, {"error", "No such user"}},
       false,
       {false, "Could not enable push notifications", "No such user"}},
      {"granted",
       {{"success", true}},
       true,
       {false, "Could not enable push notifications", "Request timeout after 10 seconds"}},
  };
  // The fixture is shared by every iteration, so each case sets both answer and neverAnswers
  // instead of relying on defaults.
  for (const auto& [permission, answer, neverAnswers, expected] : cases) {
    FakeBrowserPush browser;
    browser.permission = permission;
    installBrowserPushService(&browser);
    pushServer.answer = answer;
    pushServer.neverAnswers = neverAnswers;
    std::optional<PushResult> result;
    // Declared after `result`, so it is destroyed first at the end of each iteration, before the
    // optional that the spawned task writes through.
    TaskScope scope;
    // result.emplace() builds a default PushResult and passes its address, so *result can be read
    // even when the task was ended by the timeout.
    scope.spawn([](PushResult* out) -> Task<void> {
      // Named parameters only: this lambda captures nothing.
      *out = co_await enableBrowserPush("u1", "s1", "KEY");
    }(&result.emplace()));
    // 9999 + 1 = 10000 virtual ms, exactly the 10-second timeout; the never-answering case's 60000
    // ms sleep is still pending, so its result comes from the timeout, and cases that finished
    // sooner are unaffected.
    loop.advanceBy(9999);
    loop.advanceBy(1);
    // The permission is streamed so a failure names its case.
    EXPECT_EQ(*result, expected) << permission;
  }
}

TEST_F(PushTest, MobileTurnOnWithTokenFromTheShell) {
  ShellDouble shell;
  installPlatformEnvironmentReader(nullptr);
  // A "prompt" answer leads the flow to requestPermissions, whose "granted" lets registration go
  // ahead.
  shell.answers["push.checkPermissions"] = {{"receive", "prompt"}};
  shell.answers["push.requestPermissions"] = {{"receive", "granted"}};
  shell.failing = {"push.createChannel"};  // ignored
  std::optional<PushResult> result;
  TaskScope scope;
  scope.spawn([](PushResult* out) -> Task<void> {
    *out = co_await enableMobilePush("u1", "s1");
  }(&result.emplace()));
  // Runs until the flow waits on the registration event; the token arrives only through
  // shell.raise.
  loop.runUntilIdle();
  EXPECT_EQ(pushServer.bodies.size(), 0u);  // waiting for the token
  shell.raise("push.registration", {{"value", "tok-1"}});
  loop.runUntilIdle();
  EXPECT_EQ(*result, kPushOn);
  ASSERT_EQ(pushServer.bodies.size(), 1u);
  // Mobile subscriptions carry the device token and the platform instead of browser keys.
  EXPECT_EQ(pushServer.bodies[0]["subscription"],
            (nlohmann::json{{"deviceToken", "tok-1"}, {"platform", "android"}}));
  // calls[2] is the third shell command; its arguments show the alert channel is still requested
  // with these settings even though the shell fails that command.
  EXPECT_EQ(shell.calls[2].arguments,
            (nlohmann::json{{"id", "qm_alerts"},
                            {"name", "Store alerts"},
                            {"description", "Orders, messages and stock warnings from your store."},
                            {"importance", 5},
                            {"visibility", 1}}));

  // The remembered token answers the status without registering again.
  pushServer.answer = {{"fcm", {{"deviceTokens", {"other", "tok-1"}}}}};
  // The server's deviceTokens list holds tok-1, the token remembered from the registration above,
  // so the status is true.
  EXPECT_TRUE(runTask(loop, mobilePushStatus("u1", "s1")));
  pushServer.answer = {{"fcm", {{"deviceTokens", {"other"}}}}};
  // Without tok-1 in the list the status is false, with no new registration.
  EXPECT_FALSE(runTask(loop, mobilePushStatus("u1", "s1")));
}

TEST_F(PushTest, MobileTurnOnFailures) {
  const PushResult blocked{false, "Could not turn on notifications",
                           "Android is blocking notifications for this app. Open Settings → Apps "
                           "→ Quillmart → Notifications and allow them, then try again."};
  // All four rows end in the same `blocked` result: an outright denial, a denied request after a
  // rationale prompt, a registration error event, and silence until the 15-second wait runs out.
  struct Case {
    const char* checked;
    const char* requested;
    const char* tokenEvent;  // raised while waiting; nullptr: none comes
  };
  const Case cases[] = {
      {"denied", nullptr, nullptr},
      {"prompt-with-rationale", "denied", nullptr},
      {"granted", nullptr, "push.registrationError"},
      {"granted", nullptr, nullptr},  // no token within 15 s
  };
  for (const auto& [checked, requested, tokenEvent] : cases) {
    ShellDouble shell;
    installPlatformEnvironmentReader(nullptr);
    shell.answers["push.checkPermissions"] = {{"receive", checked}};
    // Only the rationale case answers requestPermissions; for the others `requested` is null.
    if (requested) shell.answers["push.requestPermissions"] = {{"receive", requested}};
    // Cleared per case so the single-line console check below sees only this case's output.
    console.clear();
    std::optional<PushResult> result;
    TaskScope scope;
    scope.spawn([](PushResult* out) -> Task<void> {
      *out = co_await enableMobilePush("u1", "s1");
    }(&result.emplace()));
    loop.runUntilIdle();
    if (tokenEvent) shell.raise(tokenEvent, {{"error", "no play services"}});
    // 15000 virtual ms covers the token wait in the silent case; cases already finished ignore the
    // extra time.
    loop.advanceBy(15000);
    EXPECT_EQ(*result, blocked) << checked;
    EXPECT_TRUE(pushServer.bodies.empty());
    if (tokenEvent) {
      ASSERT_EQ(console.size(), 1u);
      // rfind at position 0 can only match at the start, so this is a starts-with test on the
      // logged line.
      EXPECT_EQ(console[0].rfind("FCM registration failed:", 0), 0u);
    }
  }
}

TEST_F(PushTest, MobileListenersResubscribeAndOpenTappedRoutes) {
  ShellDouble shell;
  installPlatformEnvironmentReader(nullptr);
  shell.answers["push.checkPermissions"] = {{"receive", "granted"}};
  std::vector<std::string> routes;
  runTask(loop, startMobilePushListeners(
                    "u1", "s1", [&](const std::string& route) { routes.push_back(route); }));
  // A second set-up with a different route callback; the routes checked below carry no "second
  // set-up:" prefix, so taps reach only the first callback.
  runTask(loop, startMobilePushListeners("u1", "s1", [&](const std::string& route) {
            routes.push_back("second set-up: " + route);
          }));
  // The new token is sent to the server once the loop runs.
  shell.raise("push.registration", {{"value", "tok-2"}});
  loop.runUntilIdle();
  ASSERT_EQ(pushServer.bodies.size(), 1u);
  EXPECT_EQ(pushServer.bodies[0]["subscription"]["deviceToken"], "tok-2");
  shell.raise("push.registration", {{"value", "tok-2"}});  // unchanged: not sent again
  loop.runUntilIdle();
  EXPECT_EQ(pushServer.bodies.size(), 1u);

  // Of the three taps, only the relative clickAction reaches `routes`; a full address to another
  // site and a missing clickAction are both dropped.
  shell.raise("push.actionPerformed",
              {{"notification", {{"data", {{"clickAction", "/orders/7"}}}}}});
  shell.raise("push.actionPerformed",
              {{"notification", {{"data", {{"clickAction", "https://elsewhere.example"}}}}}});
  shell.raise("push.actionPerformed", {{"notification", {{"data", nlohmann::json::object()}}}});
  EXPECT_EQ(routes, (std::vector<std::string>{"/orders/7"}));
}

TEST_F(PushTest, TestPushCarriesTheFixedOrder) {
  // A test push goes out as a new_order event whose order data is fixed inside sendTestPush, such
  // as TEST-001 and an amount of 12500.
  EXPECT_EQ(runTask(loop, sendTestPush("u1", "s1")),
            (PushResult{true, "Test sent", "It should arrive on this device in a moment."}));
  EXPECT_EQ(pushServer.bodies.back(), (nlohmann::json{{"storeId", "s1"},
                                                      {"type", "new_order"},
                                                      {"data",
                                                       {{"userId", "u1"},
                                                        {"title", "Test"},
                                                        {"body", "Notifications are working 🎉"},
                                                        {"orderId", "TEST-001"},
                                                        {"orderAmount", 12500},
                                                        {"customerName", "Test Customer"}}}}));
  // With the server throwing, the result is not ok and the exception text is logged after "Test
  // notification failed: ".
  pushServer.fails = true;
  EXPECT_FALSE(runTask(loop, sendTestPush("u1", "s1")).ok);
  EXPECT_EQ(console.back(), "Test notification failed: push-notifications is down");
}

}  // namespace
}  // namespace qm
