/*
 * Tests the notification commands through BridgeDispatcher, with FakeNotifier standing in for the
 * desktop, ManualLoop holding scheduled ones and SentEvents recording what reaches the page. The
 * fixture registers the commands once per test with "Quillmart" as the application name, and ok()
 * runs a command that must succeed. The tests cover how channels, action types and listeners shape
 * what is shown and sent, scheduling and cancelling on the loop, refusal of bad arguments, and a
 * failing or absent server.
 */
#include "core/notifications.h"

#include <gtest/gtest.h>

#include "fake_platform.h"

namespace qm {
namespace {

using json = nlohmann::ordered_json;
using testing::call;

// A desktop that records what it shows and lets the test click and close notifications.
struct FakeNotifier : Notifier {
  // One notification on screen, together with the callbacks the commands handed over, so a test
  // can act as a user clicking an action or as the desktop closing it.
  struct Shown {
    NotificationContent content;
    std::function<void(const std::string&)> performed;
    std::function<void()> closed;
  };

  bool serverAnswers = true;
  std::string failure;  // when set, show() fails with it
  std::map<std::int64_t, Shown> onScreen;
  std::vector<std::int64_t> closedByHost;

  // Answers with serverAnswers; false stands for a desktop without a notification server.
  bool available() override { return serverAnswers; }
  void show(const NotificationContent& notification,
            std::function<void(const std::string&)> performed,
            std::function<void()> closed) override {
    if (!failure.empty()) throw CommandError(failure);
    onScreen[notification.id] = {notification, std::move(performed), std::move(closed)};
  }
  // Records an id only when it was on screen, so closedByHost lists exactly what the host took
  // down.
  void close(std::int64_t id) override {
    if (onScreen.erase(id) != 0) closedByHost.push_back(id);
  }
};

class NotificationCommands : public ::testing::Test {
 protected:
  NotificationCommands() {
    registerNotificationCommands(dispatcher_, notifier_, loop_, "Quillmart", events_.emitter());
  }

  // Returns the value even on failure, after marking the test failed with the command, its
  // arguments and the answer.
  json ok(std::string_view command, const json& args) {
    const CallResult result = call(dispatcher_, command, args);
    EXPECT_TRUE(result.ok) << command << " " << args.dump() << ": " << result.value.dump();
    return result.value;
  }

  // Wall-clock milliseconds since the epoch, the scale these tests use for schedule.at.
  static double nowMs() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  BridgeDispatcher dispatcher_;
  FakeNotifier notifier_;
  testing::ManualLoop loop_;
  testing::SentEvents events_;
};

// What the page sets up (channels, action types, listeners) shapes what the desktop shows and
// what comes back to the page.
TEST_F(NotificationCommands, ShowsWhatThePageAskedAndReportsClicksBack) {
  // A channel's importance sets urgency: 5 on "alarm" shows as critical, 1 on "low" shows as low,
  // and a notification without a channel shows as normal.
  ok("notification.createChannel", {{"id", "low"}, {"name", "Quiet"}, {"importance", 1}});
  ok("notification.createChannel", {{"id", "alarm"}, {"name", "Alarm"}, {"importance", 5}});
  ok("notification.registerActionTypes",
     {{"types",
       {{{"id", "stock"},
         {"actions",
          {{{"id", "order"}, {"title", "Order more"}}, {{"id", "skip"}, {"title", "Skip"}}}}}}}});
  EXPECT_EQ(ok("notification.isPermissionGranted", json::object()), true);
  EXPECT_EQ(ok("notification.requestPermission", json::object()), "granted");

  // Before a listener is registered nothing is sent to the page.
  const json first = ok("notification.notify", {{"body", "Shift starts"}});
  EXPECT_EQ(first, 1);
  EXPECT_TRUE(events_.sent.empty());
  EXPECT_EQ(notifier_.onScreen.at(1).content.title, "Quillmart");

  // With both listeners registered, each later notify sends "notification:received", and an action
  // click sends "notification:action-performed".
  ok("notification.registerListener", {{"event", "notification"}});
  ok("notification.registerListener", {{"event", "actionPerformed"}});
  const json stock = ok("notification.notify", {{"title", "Low stock"},
                                                {"channelId", "alarm"},
                                                {"actionTypeId", "stock"},
                                                {"extra", {{"sku", "A-1"}}}});
  ok("notification.notify", {{"id", 9}, {"title", "Quiet"}, {"channelId", "low"}});
  const NotificationContent& shown = notifier_.onScreen.at(stock.get<std::int64_t>()).content;
  EXPECT_EQ(shown.urgency, NotificationContent::Urgency::kCritical);
  EXPECT_EQ(shown.actions, (std::vector<std::pair<std::string, std::string>>{
                               {"order", "Order more"}, {"skip", "Skip"}}));
  EXPECT_EQ(notifier_.onScreen.at(9).content.urgency, NotificationContent::Urgency::kLow);
  EXPECT_EQ(notifier_.onScreen.at(1).content.urgency, NotificationContent::Urgency::kNormal);

  // Two events: one for the stock notification and one for id 9. The first notification came
  // before any listener and sent none.
  ASSERT_EQ(events_.sent.size(), 2u);
  EXPECT_EQ(events_.sent[0].first, "notification:received");
  EXPECT_EQ(events_.sent[0].second["notification"]["extra"]["sku"], "A-1");

  // Calling performed stands for the user clicking "Order more". The event carries the action id
  // and the notification as it was sent.
  notifier_.onScreen.at(stock.get<std::int64_t>()).performed("order");
  ASSERT_EQ(events_.sent.size(), 3u);
  EXPECT_EQ(events_.sent[2].first, "notification:action-performed");
  EXPECT_EQ(events_.sent[2].second["actionId"], "order");
  EXPECT_EQ(events_.sent[2].second["notification"]["title"], "Low stock");

  // Closed by the desktop: no longer active. Removed by the page: taken off the screen.
  notifier_.onScreen.at(1).closed();
  notifier_.onScreen.erase(1);
  EXPECT_EQ(ok("notification.getActive", json::object()).size(), 2u);
  ok("notification.removeActive", {{"ids", {9}}});
  EXPECT_EQ(notifier_.closedByHost, std::vector<std::int64_t>{9});
  ok("notification.removeActive", json::object());
  EXPECT_TRUE(notifier_.onScreen.empty());
  EXPECT_EQ(ok("notification.getActive", json::object()), json::array());
}

TEST_F(NotificationCommands, ScheduledOnesWaitOnTheLoopUntilDueOrCancelled) {
  const double inTenMinutes = nowMs() + 10 * 60 * 1000;
  ok("notification.schedule",
     {{"id", 4}, {"title", "Close the till"}, {"schedule", {{"at", inTenMinutes}}}});
  ok("notification.schedule",
     {{"id", 5}, {"title", "Count cash"}, {"schedule", {{"at", inTenMinutes}}}});
  // Both notifications wait as loop timers. Each delay is ten minutes less the time since nowMs
  // was read, hence the 9-to-10-minute range.
  const auto waiting = loop_.waiting();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_GT(waiting.begin()->second, std::chrono::minutes(9));
  EXPECT_LE(waiting.begin()->second, std::chrono::minutes(10));
  EXPECT_EQ(ok("notification.getPending", json::object())[0]["schedule"]["at"], inTenMinutes);
  EXPECT_TRUE(notifier_.onScreen.empty());

  // Cancelling 5 drops its timer. fire() then runs 4's timer as if due, which shows it and takes
  // it off the pending list.
  ok("notification.cancel", {{"ids", {5}}});
  ASSERT_EQ(loop_.waiting().size(), 1u);
  loop_.fire(loop_.waiting().begin()->first);
  EXPECT_EQ(notifier_.onScreen.at(4).content.title, "Close the till");
  EXPECT_EQ(ok("notification.getPending", json::object()), json::array());

  // A time already past shows it at the loop's next turn.
  ok("notification.schedule", {{"id", 6}, {"schedule", {{"at", 0}}}});
  EXPECT_EQ(loop_.waiting().begin()->second, std::chrono::milliseconds(0));
}

// Every bad call is a clear error and shows, schedules and keeps nothing.
TEST_F(NotificationCommands, RefusesBadCallsWithoutShowingAnything) {
  ok("notification.createChannel", {{"id", "c"}, {"name", "C"}});
  // 31 days, one day past the 30-day limit on scheduling.
  const double tooLate = nowMs() + 31.0 * 24 * 60 * 60 * 1000;
  // Each case must fail with an error that contains the given fragment. The ids 0 and 2147483648
  // fall outside the accepted id range, one at each end.
  const std::tuple<const char*, json, const char*> cases[] = {
      {"notification.notify", {{"id", 0}}, "Invalid argument \"id\""},
      {"notification.notify", {{"id", 2147483648}}, "Invalid argument \"id\""},
      {"notification.notify", {{"title", 5}}, "Invalid argument \"title\""},
      {"notification.notify",
       {{"channelId", "nope"}},
       "There is no notification channel \"nope\"."},
      {"notification.notify", {{"actionTypeId", "nope"}}, "There is no notification action type"},
      {"notification.notify", {{"schedule", {{"at", "soon"}}}}, "Invalid argument \"schedule\""},
      {"notification.schedule", {{"title", "t"}}, "Missing argument \"schedule\""},
      {"notification.schedule", {{"schedule", {{"at", tooLate}}}}, "at most 30 days ahead"},
      {"notification.cancel", {{"ids", "all"}}, "Invalid argument \"ids\""},
      {"notification.removeActive", {{"ids", {1.5}}}, "Invalid argument \"ids\""},
      {"notification.createChannel",
       {{"id", "x"}, {"name", "X"}, {"importance", 6}},
       "importance from 0 to 5"},
      {"notification.deleteChannel", {{"id", "nope"}}, "There is no notification channel"},
      {"notification.registerActionTypes",
       {{"types", {{{"id", "t"}, {"actions", {{{"id", ""}, {"title", "T"}}}}}}}},
       "\"id\" must be a non-empty string"},
      {"notification.registerListener", {{"event", "closed"}}, "Invalid argument \"event\""},
  };
  for (const auto& [command, args, error] : cases) {
    const CallResult result = call(dispatcher_, command, args);
    EXPECT_FALSE(result.ok) << command << " " << args.dump();
    EXPECT_NE(result.value.get<std::string>().find(error), std::string::npos)
        << command << ": " << result.value.dump();
  }
  // After all the refusals: nothing shown, nothing waiting on the loop, only the one channel
  // created above, and nothing pending.
  EXPECT_TRUE(notifier_.onScreen.empty());
  EXPECT_TRUE(loop_.waiting().empty());
  EXPECT_EQ(ok("notification.listChannels", json::object()).size(), 1u);
  EXPECT_EQ(ok("notification.getPending", json::object()), json::array());
}

TEST_F(NotificationCommands, AFailedShowAndAMissingServerLeaveNothingBehind) {
  // The notifier's error text becomes the call's error, and the failed notification is not kept as
  // active.
  notifier_.failure = "the server is gone";
  CallResult result = call(dispatcher_, "notification.notify", {{"title", "t"}});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "the server is gone");
  EXPECT_EQ(ok("notification.getActive", json::object()), json::array());

  // With no server, permission reads as false and "denied", and notify fails with its own message
  // before reaching show.
  notifier_.serverAnswers = false;
  EXPECT_EQ(ok("notification.isPermissionGranted", json::object()), false);
  EXPECT_EQ(ok("notification.requestPermission", json::object()), "denied");
  result = call(dispatcher_, "notification.notify", {{"title", "t"}});
  EXPECT_EQ(result.value, "Notifications are not available.");
}

}  // namespace
}  // namespace qm
