#pragma once

// Desktop notifications on the desktop host: each fresh batch of the in-app notification feed
// raises one system notification per item not raised before. Items that existed before the
// client started are never raised: the first batch after a page load is only recorded.

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/task.h"

namespace qm {

// How many raised ids are remembered; the earliest inserted are forgotten first.
inline constexpr std::size_t kRaisedIdLimit = 500;

// One item of the in-app notification feed.
struct FeedNotification {
  std::string id;
  std::string title;
  std::string message;
};

// Ids kept in insertion order, capped: once it holds more than `limit` ids, the ones inserted
// earliest are dropped until `limit` remain.
class RaisedIdSet {
 public:
  explicit RaisedIdSet(std::size_t limit = kRaisedIdLimit) : limit_(limit) {}
  // Adds `id` (nothing when present), then trims.
  void insert(const std::string& id);
  bool contains(const std::string& id) const { return ids_.count(id) != 0; }
  std::size_t size() const { return order_.size(); }

 private:
  std::size_t limit_;
  std::deque<std::string> order_;
  std::unordered_set<std::string> ids_;
};

// The page's desktop-notification state and the calls that change it.
class DesktopNotifications {
 public:
  // "unknown" until the permission step ran, then "granted" or "denied".
  const std::string& permission() const { return permission_; }

  // Takes one batch of the feed (newest first, as the feed arrives). Outside the desktop host,
  // or once permission is "denied", does nothing. The first batch only records its ids. Later
  // batches raise the items whose ids were never raised (or were forgotten), oldest first,
  // after the permission step when permission is not yet "granted". A notification the host
  // fails to raise is logged and the others still go out. Never throws.
  Task<void> takeBatch(std::vector<FeedNotification> batch);

  // The permission step: asks the host whether notifications are allowed and requests them if
  // not; "granted" is success. Sets permission() accordingly. A host failure logs "Desktop
  // notifications unavailable (check the notification capability):" with the error, sets
  // "denied" and reports false. Never throws.
  Task<bool> requestPermission();

  // Raises the test notification "Test" / "Notifications are working 🎉". False (after logging
  // "Test notification failed:") when the host fails. Never throws.
  Task<bool> sendTest();

  // The ids raised or recorded so far.
  const RaisedIdSet& raisedIds() const { return raised_; }

 private:
  std::string permission_ = "unknown";
  bool firstBatchSeen_ = false;
  RaisedIdSet raised_;
};

// The page's one instance; its state lasts until the page reloads.
DesktopNotifications& desktopNotifications();

}  // namespace qm
