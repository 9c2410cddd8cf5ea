/*
 * Holds the page's StoreState and keeps it in step with three local keys and the backend. update
 * is the single entry point for state changes. It re-points the global store context whenever the
 * active store changes and notifies listeners after every call. start spawns refreshAfterStart,
 * and refreshStores runs loadForPerson. Both fetch through getCurrentUserStores and guard their
 * work with loadInFlight_ through LoadFlag, which is how an unforced refresh skips while another
 * load runs. useStore hands out the single installed provider.
 */
#include "foundation/stores/store_provider.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "foundation/auth/local_keys.h"
#include "foundation/backend/errors.h"
#include "foundation/backend/store_context.h"
#include "foundation/notify.h"
#include "foundation/stores/stores.h"
#include "runtime/event_loop.h"

namespace qm {
namespace {

// The provider useStore returns. The destructor clears it only when it still points at that
// provider.
StoreProvider* installedProvider = nullptr;

// Parses without exceptions. A missing key, unparsable text, a non-object or a row without an id
// all yield no store.
std::optional<Store> storeFromText(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  nlohmann::json row = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!row.is_object()) return std::nullopt;  // a damaged copy is no copy
  Store store = Store::fromRow(std::move(row));
  if (store.id().empty()) return std::nullopt;
  return store;
}

// Rows without an id are dropped one by one, while a value that is not an array yields an empty
// list.
std::vector<Store> storesFromText(const std::optional<std::string>& text) {
  std::vector<Store> stores;
  if (!text) return stores;
  nlohmann::json rows = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!rows.is_array()) return stores;
  for (nlohmann::json& row : rows) {
    Store store = Store::fromRow(std::move(row));
    if (!store.id().empty()) stores.push_back(std::move(store));
  }
  return stores;
}

std::optional<AppUser> storedPerson() {
  std::optional<std::string> text = readLocalKey("user");
  if (!text) return std::nullopt;
  return AppUser::fromJson(*text);
}

// The pointer refers into `stores`, so it is good only until that vector is next changed.
const Store* findById(const std::vector<Store>& stores, std::string_view id) {
  auto found = std::find_if(stores.begin(), stores.end(),
                            [id](const Store& store) { return store.id() == id; });
  return found == stores.end() ? nullptr : &*found;
}

// A missing session is the normal state of a signed-out page, not something to alarm about.
bool isMissingSession(const std::exception_ptr& error) {
  // Rethrowing is the only way to inspect an exception_ptr. The catch clauses are tried in order,
  // so BackendError's code is checked before the generic message match.
  try {
    std::rethrow_exception(error);
  } catch (const BackendError& backendError) {
    return backendError.code == "session_missing" ||
           std::string_view(backendError.what()).find("Auth session missing") !=
               std::string_view::npos;
  } catch (const std::exception& other) {
    return std::string_view(other.what()).find("Auth session missing") != std::string_view::npos;
  } catch (...) {
    return false;  // not an exception object, so no message saying the session is missing
  }
}

// Clears the provider's load flag however the load ends (also when its task is cancelled).
struct LoadFlag {
  explicit LoadFlag(bool* flag) : flag_(flag) { *flag_ = true; }
  LoadFlag(const LoadFlag&) = delete;
  LoadFlag& operator=(const LoadFlag&) = delete;
  ~LoadFlag() { *flag_ = false; }

 private:
  bool* flag_;
};

}  // namespace

Task<void> refreshAfterStart(StoreProvider* provider);
Task<void> loadForPerson(StoreProvider* provider, std::optional<AppUser> person);

// Both the saved id and the saved row must be present. When the saved list is empty or unreadable,
// the list falls back to the active store alone, so the switcher is never empty. Otherwise
// isLoading stays true until the first load ends.
StoreProvider::StoreProvider() {
  std::optional<std::string> savedId = readLocalKey(kCurrentStoreKey);
  std::optional<Store> saved = storeFromText(readLocalKey(kCurrentStoreDataKey));
  if (savedId && saved) {
    state_.currentStore = saved;
    state_.stores = storesFromText(readLocalKey(kAllStoresDataKey));
    if (state_.stores.empty()) state_.stores.push_back(*saved);
    state_.isInitialized = true;
  } else {
    state_.isLoading = true;
  }
}

// Cancelling first matters because the running tasks hold this raw pointer and must not resume
// into a destroyed provider.
StoreProvider::~StoreProvider() {
  tasks_.cancelAll();
  if (installedProvider == this) installedProvider = nullptr;
}

void StoreProvider::start() {
  if (started_) return;
  started_ = true;
  followActiveStore();
  tasks_.spawn(refreshAfterStart(this));
}

Subscription StoreProvider::listen(std::function<void()> listener) {
  return listeners_.listen(std::move(listener));
}

// Listeners are notified even when the change alters nothing, and the start refresh relies on this
// to show the refresh. The store context is re-pointed only when currentStore actually differs.
void StoreProvider::update(const std::function<void(StoreState&)>& change) {
  const std::optional<Store> previous = state_.currentStore;
  change(state_);
  if (state_.currentStore != previous) followActiveStore();
  listeners_.notify();
}

// An empty id clears the context rather than pointing it at "".
void StoreProvider::followActiveStore() const {
  if (isSuperAdminWildcardActive()) return;
  const std::string id = state_.currentStore ? state_.currentStore->id() : std::string();
  setGlobalStoreContext(id.empty() ? std::nullopt : std::optional<std::string>(id));
}

// Writes the raw rows as a JSON array, which is the shape storesFromText reads back.
void StoreProvider::saveList() const {
  nlohmann::json rows = nlohmann::json::array();
  for (const Store& store : state_.stores) rows.push_back(store.row);
  writeLocalKey(kAllStoresDataKey, rows.dump());
}

// Without an active store nothing is written, so the earlier saved copies stay as they were.
void StoreProvider::saveActive() const {
  if (!state_.currentStore) return;
  writeLocalKey(kCurrentStoreKey, state_.currentStore->id());
  writeLocalKey(kCurrentStoreDataKey, state_.currentStore->row.dump());
}

Task<void> refreshAfterStart(StoreProvider* provider) {
  co_await sleepFor(kStartRefreshDelayMs);
  // A sign-in that started meanwhile loads the stores itself.
  if (provider->loadInFlight_) co_return;
  std::optional<AppUser> person = storedPerson();
  // hasTriedToLoad stays false here, so a later unforced refreshStores without a person still
  // loads.
  if (!person) {
    provider->update([](StoreState& state) {
      state.isInitialized = true;
      state.isLoading = false;
    });
    co_return;
  }
  // Set only after the early check with no suspension in between, so isRefreshing turns true for
  // exactly this fetch.
  LoadFlag flag(&provider->loadInFlight_);
  provider->update([](StoreState&) {});  // the switcher shows the refresh
  std::vector<Store> stores;
  try {
    // Named first: g++ 12 destroys a temporary argument of a co_await twice.
    std::optional<AppUser> whom = *person;
    stores = co_await getCurrentUserStores(std::move(whom));
  } catch (...) {
    provider->update([](StoreState& state) {
      state.isInitialized = true;
      state.isLoading = false;
      state.hasTriedToLoad = true;
      state.error = "Failed to load stores";
    });
    co_return;
  }
  provider->update([&stores](StoreState& state) {
    state.stores = stores;
    if (state.currentStore) {
      // A store missing from the fresh list stays active until the person switches.
      if (const Store* fresh = findById(stores, state.currentStore->id())) {
        state.currentStore = *fresh;
      }
    } else if (!stores.empty()) {
      // With no active store it prefers the saved id and falls back to the first store.
      const std::optional<std::string> savedId = readLocalKey(kCurrentStoreKey);
      const Store* saved = savedId ? findById(stores, *savedId) : nullptr;
      state.currentStore = saved ? *saved : stores.front();
    }
    state.isInitialized = true;
    state.isLoading = false;
    state.hasTriedToLoad = true;
  });
  // Writes the list as loaded, an empty list included.
  provider->saveList();
  provider->saveActive();
}

// Keeps an active store even when the new list lacks it. Otherwise it picks the saved id, then the
// person's storeId, then the first store.
Task<void> loadForPerson(StoreProvider* provider, std::optional<AppUser> person) {
  LoadFlag flag(&provider->loadInFlight_);
  provider->update([](StoreState& state) {
    state.isLoading = true;
    state.error.reset();
  });
  try {
    std::vector<Store> stores = co_await getCurrentUserStores(person);
    provider->update([&stores, &person](StoreState& state) {
      state.stores = stores;
      // The list is replaced before this early return, so only the choice of active store is
      // skipped.
      if (state.currentStore || stores.empty()) return;
      const std::optional<std::string> savedId = readLocalKey(kCurrentStoreKey);
      const Store* chosen = savedId ? findById(stores, *savedId) : nullptr;
      if (!chosen && person) chosen = findById(stores, person->storeId());
      state.currentStore = chosen ? *chosen : stores.front();
    });
    // An empty result leaves the saved list untouched.
    if (!stores.empty()) provider->saveList();
    provider->saveActive();
  } catch (...) {
    // The exception is captured once so that the message and the missing-session test see the same
    // error.
    const std::exception_ptr error = std::current_exception();
    const std::string message = errorMessage(error, "Failed to load stores");
    provider->update([&message](StoreState& state) { state.error = message; });
    if (!isMissingSession(error))
      notify(ToastVariant::kDestructive, "Error loading stores", message);
  }
  // Runs after success and failure alike, so hasTriedToLoad is set either way.
  provider->update([](StoreState& state) {
    state.isInitialized = true;
    state.isLoading = false;
    state.hasTriedToLoad = true;
  });
}

Task<void> StoreProvider::refreshStores(std::optional<AppUser> person, bool force) {
  // A forced call loads even while another load runs, and afterwards saves the list (when not
  // empty) and the active store again.
  if (loadInFlight_ && !force) co_return;
  if (force) {
    // Named first: g++ 12 destroys a temporary argument of a co_await twice.
    std::optional<AppUser> whom = person ? person : storedPerson();
    co_await loadForPerson(this, std::move(whom));
    if (!state_.stores.empty()) saveList();
    saveActive();
    co_return;
  }
  if (person) {
    const std::optional<AppUser> stored = storedPerson();
    // Either field decides: for example, the same email with ids that differ still counts as the
    // same person, but only when the new person's email is not empty.
    const bool samePerson =
        stored && ((!person->email().empty() && stored->email() == person->email()) ||
                   (!person->id().empty() && stored->id() == person->id()));
    if (state_.hasTriedToLoad && !state_.stores.empty() && state_.currentStore && samePerson) {
      co_return;
    }
    co_await loadForPerson(this, std::move(person));
    co_return;
  }
  // Without a person, loads only the first time. After resetStores, hasTriedToLoad is false again,
  // so it loads again.
  if (!state_.hasTriedToLoad) {
    std::optional<AppUser> stored = storedPerson();
    co_await loadForPerson(this, std::move(stored));
  }
}

// An existing row with the same id is replaced and an unknown store is appended, so the list
// always contains the active store. The error toast comes before the rethrow, and the success
// toast appears only when nothing threw.
void StoreProvider::switchStore(const Store& store) {
  try {
    if (store.id().empty()) throw std::invalid_argument("This store has no id.");
    update([&store](StoreState& state) {
      state.currentStore = store;
      auto listed = std::find_if(state.stores.begin(), state.stores.end(),
                                 [&store](const Store& row) { return row.id() == store.id(); });
      if (listed == state.stores.end()) {
        state.stores.push_back(store);
      } else {
        *listed = store;
      }
    });
    saveActive();
    saveList();
  } catch (...) {
    notify(ToastVariant::kDestructive, "Error switching store",
           errorMessage(std::current_exception(), "Failed to switch store"));
    throw;
  }
  notifySuccess("Store switched", "Switched to " + store.name());
}

// Appends without comparing ids and writes no local copy.
void StoreProvider::addStore(const Store& store) {
  update([&store](StoreState& state) { state.stores.push_back(store); });
  notifySuccess("Store added", store.name() + " has been added successfully");
}

// Every row with that id is replaced. Only the active store's saved copy is written, not the list.
void StoreProvider::updateStore(const Store& store, UpdateStoreOptions options) {
  update([&store](StoreState& state) {
    for (Store& row : state.stores) {
      if (row.id() == store.id()) row = store;
    }
    if (state.currentStore && state.currentStore->id() == store.id()) state.currentStore = store;
  });
  // The saved copy of the active store must not go stale until the next load.
  if (state_.currentStore && state_.currentStore->id() == store.id()) saveActive();
  if (!options.silent) {
    notifySuccess("Store updated", store.name() + " has been updated successfully");
  }
}

// The name is read before the erase, because `listed` points into the list that the erase changes.
// An unknown id removes nothing and yields an empty name in the toast.
void StoreProvider::removeStore(std::string_view removedId) {
  const std::string storeId(removedId);  // the caller's text may live in the list itself
  const Store* listed = findById(state_.stores, storeId);
  const std::string name = listed ? listed->name() : std::string();
  const bool wasActive = state_.currentStore && state_.currentStore->id() == storeId;
  update([&storeId, wasActive](StoreState& state) {
    std::erase_if(state.stores, [&storeId](const Store& store) { return store.id() == storeId; });
    if (wasActive) state.currentStore.reset();
  });
  // Without this, the constructor would restore the removed store on the next page load.
  if (wasActive) {
    removeLocalKey(kCurrentStoreKey);
    removeLocalKey(kCurrentStoreDataKey);
  }
  // Runs whether or not a row matched, so the saved list always mirrors the state.
  saveList();
  notifySuccess("Store removed", name + " has been removed");
}

void StoreProvider::clearError() {
  update([](StoreState& state) { state.error.reset(); });
}

// The context is cleared directly, even while the all-stores wildcard would make followActiveStore
// skip it.
void StoreProvider::resetStores() {
  setGlobalStoreContext(std::nullopt);
  removeLocalKey(kCurrentStoreKey);
  removeLocalKey(kCurrentStoreDataKey);
  removeLocalKey(kAllStoresDataKey);
  forgetCurrentUserStores();
  // Restores every default, including hasTriedToLoad = false and isLoading = false.
  update([](StoreState& state) { state = StoreState{}; });
}

// Both hooks capture `this`, so the provider must outlive any use of them by the auth context.
StoreHooks StoreProvider::authHooks() {
  return StoreHooks{
      .refreshStores = [this](const AppUser& person,
                              bool force) { return refreshStores(person, force); },
      .resetStores = [this] { resetStores(); },
  };
}

// Without a store, storeId, storeName and storeCode stay empty and hasStore is false.
ActiveStoreView StoreProvider::activeStore() const {
  ActiveStoreView view;
  view.store = state_.currentStore;
  if (state_.currentStore) {
    view.storeId = state_.currentStore->id();
    view.storeName = state_.currentStore->name();
    view.storeCode = state_.currentStore->code();
  }
  view.isLoading = state_.isLoading;
  view.error = state_.error;
  view.isInitialized = state_.isInitialized;
  view.hasStore = state_.currentStore.has_value();
  return view;
}

StoreProvider& useStore() {
  if (!installedProvider) throw std::logic_error("useStore must be used within a StoreProvider");
  return *installedProvider;
}

void installStoreProvider(StoreProvider* provider) { installedProvider = provider; }

// Returns copies of the stores whose isActive() is true, in list order.
std::vector<Store> StoreSwitcherView::stores() const {
  std::vector<Store> active;
  for (const Store& store : provider_.state().stores) {
    if (store.isActive()) active.push_back(store);
  }
  return active;
}

void StoreSwitcherView::switchToStore(std::string_view storeId) {
  const Store* store = findById(provider_.state().stores, storeId);
  if (!store) throw std::invalid_argument("Store with ID " + std::string(storeId) + " not found");
  // A copy is passed because switchStore replaces the matching list row, which `store` would
  // otherwise alias.
  provider_.switchStore(Store(*store));
}

void StoreSwitcherView::switchToStoreByCode(std::string_view storeCode) {
  const auto& stores = provider_.state().stores;
  // The code is compared exactly, letter case included.
  auto found = std::find_if(stores.begin(), stores.end(),
                            [storeCode](const Store& store) { return store.code() == storeCode; });
  if (found == stores.end()) {
    throw std::invalid_argument("Store with code " + std::string(storeCode) + " not found");
  }
  provider_.switchStore(Store(*found));
}

StoreSwitcherView useStoreSwitcher() { return StoreSwitcherView(useStore()); }

}  // namespace qm
