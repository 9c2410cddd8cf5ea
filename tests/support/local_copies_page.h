#pragma once

// A page whose signed-in person and stores come from the local copies, so no backend is reached:
// the native runtime, a backend client at an address nobody answers, the auth context, the store
// and permission providers installed, a router over an in-memory history, and the in-memory
// document. A screen test adds its routes, then opens the page with the view it draws.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/auth/auth_context.h"
#include "foundation/auth/local_keys.h"
#include "foundation/backend/backend_client.h"
#include "foundation/stores/permissions.h"
#include "foundation/stores/store_provider.h"
#include "runtime/native/native_runtime.h"
#include "ui/memory_dom.h"
#include "ui/renderer.h"
#include "ui/router.h"

namespace qm::testing {

// A stores row as the backend answers it.
inline nlohmann::json storeRow(const std::string& id, const std::string& name,
                               const std::string& code, const std::string& ownerId) {
  return {{"id", id},
          {"store_name", name},
          {"store_code", code},
          {"owner_id", ownerId},
          {"business_type", "corner_shop"},
          {"is_active", true}};
}

// Writes the local copies of a signed-in person and their stores (the first one active).
inline void keepCopies(const nlohmann::json& userRow, const std::vector<nlohmann::json>& stores,
                       const std::vector<StoreMembership>& memberships) {
  writeLocalKey("user", AppUser::fromRow(userRow, memberships).toJson().dump());
  writeLocalKey("session", "{}");
  writeLocalKey(kCurrentStoreKey, stores.front()["id"].get<std::string>());
  writeLocalKey(kCurrentStoreDataKey, stores.front().dump());
  writeLocalKey(kAllStoresDataKey, nlohmann::json(stores).dump());
}

// The same for a person without memberships.
inline void keepCopies(const nlohmann::json& userRow, const std::vector<nlohmann::json>& stores) {
  keepCopies(userRow, stores, {});
}

struct LocalCopiesPage {
  // Writes the copies with `writeCopies` first (the auth context and the store provider read
  // them when they are built), then installs the services; the history starts at `path`.
  LocalCopiesPage(ui::RoutingForm form, std::string path, const std::function<void()>& writeCopies)
      : copiesWritten((writeCopies(), true)), history(form, std::move(path)) {
    installBackendClient(&client);
    installAuthContext(&auth);
    installStoreProvider(&stores);
    installPermissionsProvider(&permissions);
  }
  LocalCopiesPage(const LocalCopiesPage&) = delete;
  LocalCopiesPage& operator=(const LocalCopiesPage&) = delete;
  ~LocalCopiesPage() {
    close();
    installPermissionsProvider(nullptr);
    installStoreProvider(nullptr);
    installAuthContext(nullptr);
    installBackendClient(nullptr);
  }

  // Starts the router and draws `view` until the page is still.
  void open(ui::VNode view) {
    router.start();
    renderer.render(std::move(view));
    settle();
  }
  // Takes the view down; a page with members of its own that the view uses calls it in its
  // destructor, before they go.
  void close() { renderer.render(ui::VNode()); }

  void settle() {
    for (int round = 0; round < 5; ++round) {
      runtime.loop.runUntilIdle();
      runtime.loop.runFrames();
    }
  }
  std::string text() { return dom.textContent(dom.root()); }
  bool shows(std::string_view words) { return text().find(words) != std::string::npos; }
  void click(std::string_view name) {
    dom.click(dom.byRole("button", name));
    settle();
  }

  NativeRuntime runtime;
  bool copiesWritten;
  BackendClient client{BuildSettings{.backendUrl = "http://127.0.0.1:9", .anonKey = "anon"},
                       nullptr};
  AuthContext auth;
  StoreProvider stores;
  PermissionsProvider permissions{auth, stores};
  ui::MemoryHistory history;
  ui::Router router{history};
  ui::MemoryDom dom;
  ui::Renderer renderer{dom, runtime.loop};
};

}  // namespace qm::testing
