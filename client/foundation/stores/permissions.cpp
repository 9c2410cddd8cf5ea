/*
 * Works out which permission keys the signed-in person holds in the current store and keeps a view
 * of them for screens. derivePermissions reads the store's roles from the backend and writes a
 * device copy under permissionCacheKey. firstPaintPermissions reads that copy back so the first
 * screen can paint before the backend answers. PermissionsProvider listens to the auth and store
 * sources and rebuilds a subject string on each change; it paints from the copy, then spawns
 * computePermissions, whose answer is dropped unless its generation still matches.
 */
#include "foundation/stores/permissions.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "runtime/clock.h"
#include "runtime/storage.h"

namespace qm {
namespace {

// Set by installPermissionsProvider and cleared by the provider's destructor only while that
// provider is still the installed one.
PermissionsProvider* installedProvider = nullptr;

Role ownerRole() {
  return Role::fromRow({{"name", "owner"}, {"label", "Owner"}, {"permissions", "all"}});
}

// The cached list when it is fresh, not empty and for the same role; an old entry is removed.
std::optional<std::vector<std::string>> cachedPermissions(const std::string& key,
                                                          const std::string& role) {
  std::optional<std::string> text = localStorage().getItem(key);
  if (!text) return std::nullopt;
  // With exceptions off, text that is not JSON parses to a discarded value, which is not an
  // object, so the next check removes the entry.
  nlohmann::json entry = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!entry.is_object() || !entry.contains("timestamp") || !entry["timestamp"].is_number()) {
    localStorage().removeItem(key);
    return std::nullopt;
  }
  const double age = epochMs() - entry["timestamp"].get<double>();
  // A negative age means a timestamp in the future, for example after the clock was set back; such
  // an entry is removed like an expired one.
  if (age >= kPermissionCacheMs || age < 0) {
    localStorage().removeItem(key);
    return std::nullopt;
  }
  // A role changed since the entry was written makes the entry meaningless.
  if (entry.value("role", nlohmann::json()) != nlohmann::json(role)) return std::nullopt;
  std::vector<std::string> permissions =
      permissionListOf(entry.value("permissions", nlohmann::json()));
  // An empty list counts as no copy, so the view stays loading instead of painting a person with
  // no rights.
  if (permissions.empty()) return std::nullopt;
  return permissions;
}

void cachePermissions(const std::string& key, const AppUser& person, const Store& store,
                      const std::string& role, const std::vector<std::string>& permissions) {
  const nlohmann::json entry = {{"storeId", store.id()},
                                {"userId", person.id()},
                                {"role", role},
                                {"permissions", permissions},
                                {"timestamp", epochMs()}};
  localStorage().setItem(key, entry.dump());  // a refused write only costs a later read
}

}  // namespace

std::string permissionCacheKey(std::string_view storeId, std::string_view userId) {
  return "user_permissions_cache_" + std::string(storeId) + "_" + std::string(userId);
}

std::optional<std::string> roleInStore(const AppUser& person, const Store& store) {
  // Requiring a non-empty person id stops a person and a store that both lack ids from matching as
  // owner.
  if (!person.id().empty() && store.ownerId() == person.id()) return "owner";
  for (const StoreMembership& membership : person.stores) {
    if (membership.storeId == store.id() && membership.isActive && !membership.role.empty()) {
      return membership.role;
    }
  }
  // Reached only after the memberships, so an active membership's role wins over the users row's
  // role for the same store; an inactive membership falls through to here.
  if (!store.id().empty() && person.storeId() == store.id() && !person.role().empty()) {
    return person.role();
  }
  return std::nullopt;
}

Task<DerivedPermissions> derivePermissions(AppUser person, Store store) {
  const std::optional<std::string> role = roleInStore(person, store);
  // The owner's list is the single word "all", which permissionListGrants treats as every key;
  // nothing is read from the backend or cached.
  if (role == "owner") co_return DerivedPermissions{{std::string(kAllPermissions)}, ownerRole()};
  DerivedPermissions fallback{person.permissions(), std::nullopt};
  // Fallback lists are never cached, so a person without a role row gets no fresh first-paint copy
  // from this call.
  if (!role) co_return fallback;

  const std::string key = permissionCacheKey(store.id(), person.id());
  std::vector<Role> roles;
  try {
    roles = co_await getRoles(store.id());
  } catch (...) {
    co_return fallback;  // the users row's list keeps the person working
  }
  auto found = std::find_if(roles.begin(), roles.end(),
                            [&role](const Role& candidate) { return candidate.name() == *role; });
  if (found == roles.end()) co_return fallback;
  DerivedPermissions derived{found->permissions(), *found};
  cachePermissions(key, person, store, *role, derived.permissions);
  co_return derived;
}

std::optional<DerivedPermissions> firstPaintPermissions(const AppUser& person, const Store& store) {
  const std::optional<std::string> role = roleInStore(person, store);
  if (!role) return std::nullopt;
  if (*role == "owner") return DerivedPermissions{{std::string(kAllPermissions)}, ownerRole()};
  std::optional<std::vector<std::string>> cached =
      cachedPermissions(permissionCacheKey(store.id(), person.id()), *role);
  if (!cached) return std::nullopt;
  Role roleData = Role::fromRow({{"name", *role}, {"permissions", *cached}});
  return DerivedPermissions{std::move(*cached), std::move(roleData)};
}

bool PermissionsView::hasPermission(std::string_view key) const {
  return signedIn && permissionListGrants(permissions, key);
}

bool PermissionsView::hasAnyPermission(const std::vector<std::string_view>& keys) const {
  return std::any_of(keys.begin(), keys.end(),
                     [this](std::string_view key) { return hasPermission(key); });
}

bool PermissionsView::hasAllPermissions(const std::vector<std::string_view>& keys) const {
  return std::all_of(keys.begin(), keys.end(),
                     [this](std::string_view key) { return hasPermission(key); });
}

Task<void> computePermissions(PermissionsProvider* provider, AppUser person, Store store,
                              std::uint64_t generation) {
  DerivedPermissions derived = co_await derivePermissions(std::move(person), std::move(store));
  // A later onSourcesChanged has bumped generation_, so this answer belongs to an old subject or
  // person read and is discarded without touching the view.
  if (generation != provider->generation_) co_return;  // the person or store changed meanwhile
  provider->computing_ = false;
  provider->answered_ = true;
  provider->view_.permissions = std::move(derived.permissions);
  provider->view_.roleData = std::move(derived.roleData);
  // Re-runs onSourcesChanged to recompute loading now that computing_ is false, and to publish;
  // with unchanged sources the subject and personReads_ match, so no new computation starts.
  provider->onSourcesChanged();
}

PermissionsProvider::PermissionsProvider(AuthContext& auth, StoreProvider& stores)
    : auth_(auth), stores_(stores) {
  authListening_ = auth_.listen([this] { onSourcesChanged(); });
  storeListening_ = stores_.listen([this] { onSourcesChanged(); });
  onSourcesChanged();
}

PermissionsProvider::~PermissionsProvider() {
  // Listening stops and pending computations are cancelled before the members they use are
  // destroyed.
  authListening_.reset();
  storeListening_.reset();
  tasks_.cancelAll();
  if (installedProvider == this) installedProvider = nullptr;
}

void PermissionsProvider::onSourcesChanged() {
  const AuthState& auth = auth_.state();
  const StoreState& stores = stores_.state();
  const std::optional<AppUser>& person = auth.user;
  const std::optional<Store>& store = stores.currentStore;

  std::string subject;
  if (person && store) {
    // The subject joins person id, store id, owner id and role, e.g. "u1|s1|u9|cashier". It stays
    // empty unless there is both a person and a store, and a change in any part counts as a new
    // subject.
    subject = person->id() + "|" + store->id() + "|" + store->ownerId() + "|" +
              roleInStore(*person, *store).value_or("");
  }
  const bool newSubject = subject != subject_;
  const bool personReadAgain = auth.personReads != personReads_;
  personReads_ = auth.personReads;
  if (newSubject) {
    subject_ = subject;
    // A new subject clears the view first, so no list of the previous person or store survives;
    // the device copy may then repaint it.
    view_.permissions.clear();
    view_.roleData.reset();
    answered_ = false;
    if (!subject.empty()) {
      if (std::optional<DerivedPermissions> copy = firstPaintPermissions(*person, *store)) {
        view_.permissions = std::move(copy->permissions);
        view_.roleData = std::move(copy->roleData);
        answered_ = true;
      }
    }
  }
  // A new person read with an unchanged subject keeps the current view and answered_, so screens
  // stay usable during the reread; an empty subject never spawns a computation.
  if (newSubject || (personReadAgain && !subject.empty())) {
    // The view stays as it is (or as the copy painted it) until the backend answers.
    ++generation_;
    tasks_.cancelAll();
    computing_ = !subject.empty();
    if (computing_) tasks_.spawn(computePermissions(this, *person, *store, generation_));
  }
  view_.signedIn = person.has_value();
  // Loading while a source loads or the store list is uninitialized, while a signed-in person has
  // no store, or while a computation runs with nothing painted yet; a reread over a painted view
  // is not loading.
  view_.loading = auth.isLoading || stores.isLoading || !stores.isInitialized ||
                  (person && !store) || (computing_ && !answered_);
  publish();
}

void PermissionsProvider::publish() { listeners_.notify(); }

Subscription PermissionsProvider::listen(std::function<void()> listener) {
  return listeners_.listen(std::move(listener));
}

PermissionsProvider& permissionsProvider() {
  if (!installedProvider) {
    throw std::logic_error("usePermissions must be used within a PermissionsProvider");
  }
  return *installedProvider;
}

const PermissionsView& usePermissions() { return permissionsProvider().view(); }

void installPermissionsProvider(PermissionsProvider* provider) { installedProvider = provider; }

}  // namespace qm
