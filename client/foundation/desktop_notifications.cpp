/*
 * Turns feed batches into desktop host notifications and remembers raised ids in a capped set, so
 * a later batch raises each item only once. takeBatch drives the rest: it records the first batch,
 * filters later ones against the set, runs requestPermission when needed and raises each fresh
 * item through the host command "notification.notify".
 */
#include "foundation/desktop_notifications.h"

#include "foundation/console.h"
#include "foundation/platform.h"
#include "runtime/host_bridge.h"

namespace qm {
namespace {

Task<void> raiseNotification(std::string title, std::string body) {
  nlohmann::json arguments = {{"title", std::move(title)}, {"body", std::move(body)}};
  co_await invokeHost("notification.notify", std::move(arguments));
}

}  // namespace

void RaisedIdSet::insert(const std::string& id) {
  // A duplicate leaves both the set and the order untouched, so the two always hold the same ids.
  if (!ids_.insert(id).second) return;
  order_.push_back(id);
  // With the default limit of 500, the 501st distinct id pushes out the earliest one.
  while (order_.size() > limit_) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
}

Task<void> DesktopNotifications::takeBatch(std::vector<FeedNotification> batch) {
  if (!isDesktopHost() || permission_ == "denied") co_return;
  if (!firstBatchSeen_) {
    firstBatchSeen_ = true;
    for (const auto& item : batch) raised_.insert(item.id);
    co_return;
  }
  std::vector<FeedNotification> fresh;
  for (auto& item : batch)
    if (!raised_.contains(item.id)) fresh.push_back(std::move(item));
  if (fresh.empty()) co_return;
  // Fresh ids are recorded before the permission step, so items of a batch that meets a denial are
  // not raised later.
  for (const auto& item : fresh) raised_.insert(item.id);

  // At this point permission can only be "unknown" or "granted", because "denied" already returned
  // at the top.
  if (permission_ != "granted" && !co_await requestPermission()) co_return;
  // The feed is newest first; people read notifications in the order things happened.
  for (auto item = fresh.rbegin(); item != fresh.rend(); ++item) {
    try {
      co_await raiseNotification(item->title, item->message);
    } catch (const std::exception& error) {
      consoleError(std::string("Could not raise desktop notification: ") + error.what());
    }
  }
}

Task<bool> DesktopNotifications::requestPermission() {
  try {
    // Only an answer equal to JSON true counts as granted; any other answer leads to the request.
    bool granted = (co_await invokeHost("notification.isPermissionGranted")) == true;
    if (!granted) granted = (co_await invokeHost("notification.requestPermission")) == "granted";
    permission_ = granted ? "granted" : "denied";
    co_return granted;
  } catch (const std::exception& error) {
    consoleError(
        std::string("Desktop notifications unavailable (check the notification capability): ") +
        error.what());
  }
  permission_ = "denied";
  co_return false;
}

Task<bool> DesktopNotifications::sendTest() {
  try {
    co_await raiseNotification("Test", "Notifications are working 🎉");
    co_return true;
  } catch (const std::exception& error) {
    consoleError(std::string("Test notification failed: ") + error.what());
  }
  co_return false;
}

DesktopNotifications& desktopNotifications() {
  // A function-local static, created on the first call and kept for the page's life.
  static DesktopNotifications state;
  return state;
}

}  // namespace qm
