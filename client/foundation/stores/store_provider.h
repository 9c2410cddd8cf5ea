#pragma once

// The store provider: the stores the signed-in person may open and the active one, for the whole
// page. It starts from the local copies so the first screen has a store at once, refreshes from
// the backend 500 ms later, loads again after sign-in, and forgets everything at sign-out.
//
//   StoreProvider stores;
//   installStoreProvider(&stores);
//   auth.setStoreHooks(stores.authHooks());
//   stores.start();
//   ... useStore().state().currentStore, useStore().listen(...) ...
//
// Whenever the active store changes (and no platform administrator works across all stores)
// the backend client's store context follows it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/auth/app_user.h"
#include "foundation/auth/auth_context.h"
#include "runtime/listeners.h"
#include "runtime/task.h"

namespace qm {

// The local copies the provider keeps (namespaced, see local_keys.h).
inline constexpr std::string_view kCurrentStoreKey = "current_store";
inline constexpr std::string_view kCurrentStoreDataKey = "current_store_data";
inline constexpr std::string_view kAllStoresDataKey = "all_stores_data";

// How long after start the provider refreshes the stores from the backend.
inline constexpr double kStartRefreshDelayMs = 500;

struct StoreState {
  std::optional<Store> currentStore;
  std::vector<Store> stores;
  bool isLoading = false;
  std::optional<std::string> error;
  bool isInitialized = false;
  bool hasTriedToLoad = false;
};

struct UpdateStoreOptions {
  bool silent = false;  // no "Store updated" toast
};

// What screens read about the active store.
struct ActiveStoreView {
  std::optional<Store> store;
  std::string storeId;    // "" without a store
  std::string storeName;  // store_name
  std::string storeCode;  // store_code
  bool isLoading = false;
  std::optional<std::string> error;
  bool isInitialized = false;
  bool hasStore = false;
};

class StoreProvider {
 public:
  // Takes the state from the local copies: with "current_store" and "current_store_data" both
  // present that store is active at once (the list is "all_stores_data", or that store alone)
  // and the provider counts as initialized; otherwise it is loading with no store.
  StoreProvider();
  StoreProvider(const StoreProvider&) = delete;
  StoreProvider& operator=(const StoreProvider&) = delete;
  ~StoreProvider();

  // Points the store context at the active store and schedules the refresh 500 ms later, once.
  // Call once, after the backend client is installed.
  void start();

  const StoreState& state() const { return state_; }

  // True while stores are being loaded again with a store already shown (the switcher's
  // "(refreshing...)").
  bool isRefreshing() const { return loadInFlight_ && state_.currentStore.has_value(); }

  // Calls `listener` after every change of state(), for as long as the returned subscription
  // lives.
  Subscription listen(std::function<void()> listener);

  // Loads the stores again. While a load runs, does nothing unless `force`. Unforced with a
  // person, also does nothing when stores were loaded, one is active and the stored "user" is
  // the same person. Without a person, loads for the stored "user" only when nothing was tried
  // yet. A failure sets the error (and the toast "Error loading stores", never for a missing
  // session); it is not thrown.
  Task<void> refreshStores(std::optional<AppUser> person, bool force = false);

  // Makes `store` active, saves it and shows "Store switched". Throws std::invalid_argument
  // (after the toast "Error switching store") for a store without an id.
  void switchStore(const Store& store);

  // Adds `store` to the list ("Store added").
  void addStore(const Store& store);
  // Replaces the row with the same id, and the active store when it is that one ("Store
  // updated" unless silent).
  void updateStore(const Store& store, UpdateStoreOptions options = {});
  // Drops the store ("Store removed"); when it was active, no store is active any more.
  void removeStore(std::string_view storeId);

  void clearError();

  // Sign-out or lost session: clears the store context, the three local copies and the state.
  void resetStores();

  // The calls the auth context makes (refreshStores after sign-in, resetStores at sign-out).
  StoreHooks authHooks();

  // The active store as screens read it.
  ActiveStoreView activeStore() const;

 private:
  friend Task<void> refreshAfterStart(StoreProvider* provider);
  friend Task<void> loadForPerson(StoreProvider* provider, std::optional<AppUser> person);

  void update(const std::function<void(StoreState&)>& change);
  void saveList() const;
  void saveActive() const;
  void followActiveStore() const;

  StoreState state_;
  bool loadInFlight_ = false;
  bool started_ = false;
  ListenerList<> listeners_;
  TaskScope tasks_;
};

// The page's store provider; throws std::logic_error ("useStore must be used within a
// StoreProvider") when none is installed.
StoreProvider& useStore();
// Makes `provider` the page's store provider (nullptr: none).
void installStoreProvider(StoreProvider* provider);

// The store switcher's view of the provider.
class StoreSwitcherView {
 public:
  explicit StoreSwitcherView(StoreProvider& provider) : provider_(provider) {}

  const std::optional<Store>& currentStore() const { return provider_.state().currentStore; }
  // The active stores only.
  std::vector<Store> stores() const;
  const std::vector<Store>& allStores() const { return provider_.state().stores; }
  // Throws std::invalid_argument("Store with ID " + id + " not found").
  void switchToStore(std::string_view storeId);
  // Throws std::invalid_argument("Store with code " + code + " not found").
  void switchToStoreByCode(std::string_view storeCode);
  void switchStore(const Store& store) { provider_.switchStore(store); }
  bool isLoading() const { return provider_.state().isLoading; }
  const std::optional<std::string>& error() const { return provider_.state().error; }
  // More than one active store.
  bool hasMultipleStores() const { return stores().size() > 1; }

 private:
  StoreProvider& provider_;
};

// The switcher view of the page's store provider (throws as useStore).
StoreSwitcherView useStoreSwitcher();

}  // namespace qm
