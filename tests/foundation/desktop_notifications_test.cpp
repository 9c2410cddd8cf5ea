/*
 * Tests for DesktopNotifications drive it through a virtual event loop against a host double that
 * records each bridge command with its arguments. The fixture installs the loop and a console sink
 * that keeps every logged line, and its destructor restores the earlier sink and clears the loop
 * and environment reader. Feeds are built as newest-first lists of ids. The expectations cover a
 * silent first batch, later batches raising only unseen ids oldest first, permission outcomes,
 * logged host failures, the bounded memory of raised ids and the test notification.
 */
#include "foundation/desktop_notifications.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bridge_doubles.h"
#include "foundation/console.h"
#include "foundation/platform.h"
#include "runtime/native/virtual_loop.h"

namespace qm {
namespace {

using testing::HostDouble;

// Builds one item per id and derives its title and message from it, so "d" gives "Title d" and
// "Message d" and a raised title shows which id went out.
std::vector<FeedNotification> feed(std::vector<std::string> ids) {
  std::vector<FeedNotification> items;
  for (const auto& id : ids) items.push_back({id, "Title " + id, "Message " + id});
  return items;
}

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  DesktopNotificationsTest() {
    // The loop goes in before any task runs, because runTask in take and in the permission cases
    // drives the coroutines on it.
    installEventLoop(&loop);
    // The sink installed before this one is kept so the destructor can put it back, and every
    // logged line lands in console for exact comparison.
    previousSink = installConsoleSink(
        [this](ConsoleLevel, const std::string& text) { console.push_back(text); });
    // This default answer lets the fixture's own notifications object pass the permission step
    // without sending a request.
    host.answers["notification.isPermissionGranted"] = true;
    installPlatformEnvironmentReader(nullptr);
  }
  ~DesktopNotificationsTest() override {
    installConsoleSink(previousSink);
    installEventLoop(nullptr);
    installPlatformEnvironmentReader(nullptr);
  }

  // Runs the whole batch on the virtual loop before returning, so an assertion right after it sees
  // every host call the batch made.
  void take(std::vector<std::string> ids) { runTask(loop, notifications.takeBatch(feed(ids))); }

  // The titles raised, in order.
  std::vector<std::string> raised() const {
    std::vector<std::string> titles;
    // Only notify calls count here, because permission queries are recorded in host.calls as well.
    for (const auto& call : host.calls)
      if (call.command == "notification.notify") titles.push_back(call.arguments["title"]);
    return titles;
  }

  VirtualLoop loop;
  HostDouble host;
  DesktopNotifications notifications;
  std::vector<std::string> console;
  ConsoleSink previousSink;
};

TEST_F(DesktopNotificationsTest, FirstBatchIsOnlyRecordedLaterOnesRaiseNewItemsOldestFirst) {
  take({"c", "b", "a"});  // unread before the client started
  EXPECT_TRUE(host.calls.empty());
  // Only "d" and "e" are unseen. They arrive newest first but are expected oldest first, so the
  // last notify call carries e's body.
  take({"e", "d", "c", "b", "a"});
  EXPECT_EQ(raised(), (std::vector<std::string>{"Title d", "Title e"}));
  EXPECT_EQ(host.calls.back().arguments["body"], "Message e");
  // Every id here was already recorded, so the count of raised titles stays at two.
  take({"e", "d", "c"});  // nothing new
  EXPECT_EQ(raised().size(), 2u);
  EXPECT_EQ(notifications.permission(), "granted");
}

TEST_F(DesktopNotificationsTest, PermissionStepOutcomes) {
  struct Case {
    nlohmann::json granted;
    nlohmann::json requestAnswer;
    bool hostFails;
    const char* permission;
    std::size_t raisedCount;
  };
  // Each row gives the isPermissionGranted answer, the requestPermission answer, whether the query
  // fails in the host, the expected permission text and the expected number of notify calls. A
  // "default" answer to the request is expected to end as "denied", the same as a refusal, and a
  // failing query also ends as "denied" and logs one line.
  const Case cases[] = {
      {true, nullptr, false, "granted", 1},  {false, "granted", false, "granted", 1},
      {false, "denied", false, "denied", 0}, {false, "default", false, "denied", 0},
      {nullptr, nullptr, true, "denied", 0},
  };
  for (const auto& [granted, requestAnswer, hostFails, permission, raisedCount] : cases) {
    // A fresh double and a fresh DesktopNotifications in each row keep answers, calls and recorded
    // ids from carrying over between rows.
    HostDouble caseHost;
    caseHost.answers["notification.isPermissionGranted"] = granted;
    caseHost.answers["notification.requestPermission"] = requestAnswer;
    if (hostFails) caseHost.failing = {"notification.isPermissionGranted"};
    console.clear();
    DesktopNotifications state;
    // The first batch only records "a". The second brings "b" as its one new id, and that is the
    // notification raisedCount measures.
    runTask(loop, state.takeBatch(feed({"a"})));
    runTask(loop, state.takeBatch(feed({"b", "a"})));
    EXPECT_EQ(state.permission(), permission);
    std::size_t count = 0;
    for (const auto& call : caseHost.calls) count += call.command == "notification.notify";
    EXPECT_EQ(count, raisedCount) << permission;
    EXPECT_EQ(console.size(), hostFails ? 1u : 0u);
    if (hostFails) {
      EXPECT_EQ(console[0],
                "Desktop notifications unavailable (check the notification capability): "
                "notification.isPermissionGranted failed in the host");
    }
    // Once denied, later batches do nothing at all.
    const std::size_t callsBefore = caseHost.calls.size();
    // "c" is new here. Only the denied rows assert that the host then sees no call of any kind,
    // not even a permission query.
    runTask(loop, state.takeBatch(feed({"c", "b", "a"})));
    if (std::string(permission) == "denied") {
      EXPECT_EQ(caseHost.calls.size(), callsBefore);
    }
  }
}

TEST_F(DesktopNotificationsTest, AFailedNotificationIsLoggedAndTheRestGoOut) {
  // Recording "a" first leaves two new ids, "b" and "c", for the failing batch.
  take({"a"});
  host.failing = {"notification.notify"};
  take({"c", "b", "a"});
  // There is one log line for each failed notify, so both new ids are tried and the first failure
  // does not stop the second.
  EXPECT_EQ(console, (std::vector<std::string>{
                         "Could not raise desktop notification: notification.notify failed in "
                         "the host",
                         "Could not raise desktop notification: notification.notify failed in "
                         "the host"}));
}

TEST_F(DesktopNotificationsTest, OutsideTheHostNothingHappens) {
  // With no bridge and no environment reader nothing is recorded, and the permission stays
  // "unknown" instead of being asked.
  installHostBridge(nullptr);
  installPlatformEnvironmentReader(nullptr);
  take({"a"});
  take({"b", "a"});
  EXPECT_EQ(notifications.raisedIds().size(), 0u);
  EXPECT_EQ(notifications.permission(), "unknown");
}

TEST_F(DesktopNotificationsTest, RaisedIdsForgetTheEarliestBeyondTheLimit) {
  // 501 ids in the first batch: the very first one is forgotten and so raised again later.
  std::vector<std::string> ids;
  for (int i = 501; i >= 1; --i) ids.push_back("n" + std::to_string(i));
  take(ids);
  EXPECT_EQ(notifications.raisedIds().size(), kRaisedIdLimit);
  EXPECT_FALSE(notifications.raisedIds().contains("n501"));  // inserted first (newest first)
  EXPECT_TRUE(notifications.raisedIds().contains("n1"));
  // "n501" is no longer remembered and is raised again, while "n500" is still held, so only one
  // title goes out.
  take({"n501", "n500"});
  EXPECT_EQ(raised(), (std::vector<std::string>{"Title n501"}));
}

TEST(RaisedIdSet, KeepsInsertionOrderAndIgnoresRepeats) {
  struct Case {
    std::vector<std::string> inserted;
    std::vector<std::string> kept, forgotten;
  };
  // The capacity is 3 in every row. Inserting past it evicts the earliest inserted id, and a
  // repeat of a held id neither adds nor moves it. In the last row a, b, c are held, then "d"
  // evicts a and "e" evicts b. The final "a" is then new and evicts c, leaving d, e, a.
  const Case cases[] = {
      {{"a", "b", "c"}, {"a", "b", "c"}, {}},
      {{"a", "b", "c", "d"}, {"b", "c", "d"}, {"a"}},
      {{"a", "b", "a", "c", "d"}, {"b", "c", "d"}, {"a"}},  // a repeat does not refresh
      {{"a", "b", "c", "d", "e", "a"}, {"d", "e", "a"}, {"b", "c"}},
  };
  for (const auto& [inserted, kept, forgotten] : cases) {
    RaisedIdSet set(3);
    for (const auto& id : inserted) set.insert(id);
    EXPECT_EQ(set.size(), kept.size());
    for (const auto& id : kept) EXPECT_TRUE(set.contains(id)) << id;
    for (const auto& id : forgotten) EXPECT_FALSE(set.contains(id)) << id;
  }
}

TEST_F(DesktopNotificationsTest, TestNotification) {
  // sendTest yields true when the host accepts the notify call and false when it fails, and the
  // failure is logged with the host's error text.
  EXPECT_TRUE(runTask(loop, notifications.sendTest()));
  EXPECT_EQ(host.calls.back().arguments,
            (nlohmann::json{{"title", "Test"}, {"body", "Notifications are working 🎉"}}));
  host.failing = {"notification.notify"};
  EXPECT_FALSE(runTask(loop, notifications.sendTest()));
  EXPECT_EQ(console.back(), "Test notification failed: notification.notify failed in the host");
}

}  // namespace
}  // namespace qm
