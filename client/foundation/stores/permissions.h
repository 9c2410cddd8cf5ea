#pragma once

// A person's permissions in the active store. The store's owner holds every permission; anyone
// else holds the list of the role they have there (their membership's role, or for the store of
// their `users` row that row's role), read from the store's roles. Without a role row the
// `users` row's own list applies. The device keeps a copy of the list for five minutes, but
// anyone at the machine can edit it: it only paints the first screen, and the list is always
// read again from the backend right after.
//
//   PermissionsProvider permissions(auth, stores);   // once per page, after both
//   installPermissionsProvider(&permissions);
//   if (usePermissions().hasPermission(PermissionKey::VIEW_REPORTS)) ...

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/auth/app_user.h"
#include "foundation/auth/auth_context.h"
#include "foundation/stores/roles.h"
#include "foundation/stores/store_provider.h"
#include "runtime/listeners.h"
#include "runtime/task.h"

namespace qm {

// How long a cached permission list may paint the first screen.
inline constexpr double kPermissionCacheMs = 300000;

// The device-wide (not namespaced) key of the cached list of `userId` in `storeId`:
// "user_permissions_cache_<store>_<user>".
std::string permissionCacheKey(std::string_view storeId, std::string_view userId);

// The role `person` has in `store`: "owner" for the store's owner, else the role of their
// active membership there, else the `users` row's role when it is the store of that row;
// nothing otherwise.
std::optional<std::string> roleInStore(const AppUser& person, const Store& store);

struct DerivedPermissions {
  std::vector<std::string> permissions;
  std::optional<Role> roleData;
};

// The permissions of `person` in `store` as the backend has them now (see the top of this
// file); the device's copy is written, never read. Never throws: a failed role read falls back
// to the `users` row's list, a failed copy write is ignored.
Task<DerivedPermissions> derivePermissions(AppUser person, Store store);

// The device's copy of `person`'s list in `store` for the first paint: the owner's "all", else
// the cached list when it is fresh, not empty and for the role `person` has there now; an old
// entry is removed. Nothing otherwise.
std::optional<DerivedPermissions> firstPaintPermissions(const AppUser& person, const Store& store);

// What screens read.
struct PermissionsView {
  std::vector<std::string> permissions;
  std::optional<Role> roleData;
  bool loading = false;
  bool signedIn = false;

  // False signed out; true when the list holds "all" or `key`.
  bool hasPermission(std::string_view key) const;
  bool hasAnyPermission(const std::vector<std::string_view>& keys) const;
  bool hasAllPermissions(const std::vector<std::string_view>& keys) const;
};

// Keeps the permissions of the signed-in person in the active store. When the person, the
// active store, its owner or the person's role there changes, the view starts from the device's
// copy (or loading without one) and the list is read again; each new read of the person (at
// start and whenever the window regains the focus, see AuthState::personReads) reads the list
// again too, keeping the view until the answer. Both sources must outlive it.
class PermissionsProvider {
 public:
  PermissionsProvider(AuthContext& auth, StoreProvider& stores);
  PermissionsProvider(const PermissionsProvider&) = delete;
  PermissionsProvider& operator=(const PermissionsProvider&) = delete;
  ~PermissionsProvider();

  const PermissionsView& view() const { return view_; }

  // Calls `listener` after every change of view(), for as long as the returned subscription
  // lives.
  Subscription listen(std::function<void()> listener);

 private:
  friend Task<void> computePermissions(PermissionsProvider* provider, AppUser person, Store store,
                                       std::uint64_t generation);
  void onSourcesChanged();
  void publish();

  AuthContext& auth_;
  StoreProvider& stores_;
  Subscription authListening_;
  Subscription storeListening_;
  std::string subject_;  // person, store, owner and role the view belongs to
  std::uint64_t personReads_ = 0;
  bool computing_ = false;
  bool answered_ =
      false;  // the view holds a list for the subject: the device's copy or the backend's
  std::uint64_t generation_ = 0;
  PermissionsView view_;
  ListenerList<> listeners_;
  TaskScope tasks_;
};

// The permissions of the page's provider; throws std::logic_error ("usePermissions must be
// used within a PermissionsProvider") when none is installed.
const PermissionsView& usePermissions();
// The page's permissions provider (throws as usePermissions).
PermissionsProvider& permissionsProvider();
// Makes `provider` the page's permissions provider (nullptr: none).
void installPermissionsProvider(PermissionsProvider* provider);

}  // namespace qm
