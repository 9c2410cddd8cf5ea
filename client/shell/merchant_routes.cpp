/*
 * Turns screen-table entries into router routes and wraps signed-in screens in MerchantLayout.
 * That component redraws the shell's frame from currentShellState whenever the auth, store or
 * permissions provider notifies, and it spawns the store set-up check once for each newly active
 * store. addScreenRoutes hands the table to the shell and installs the redirect and wholesale
 * guards. It then adds one route per pattern in routeOrder's sequence, choosing public, redirect
 * or signed-in handling by each entry's access. storefrontAddressOf and openStorefront fetch a
 * store's storefront address through a backend RPC and pass it on only after the http/https
 * checks.
 */
#include "shell/merchant_routes.h"

#include <algorithm>

#include "foundation/auth/auth_context.h"
#include "foundation/backend/query.h"
#include "foundation/backend/store_context.h"
#include "foundation/notify.h"
#include "foundation/stores/permissions.h"
#include "foundation/stores/route_permissions.h"
#include "foundation/stores/store_provider.h"
#include "foundation/stores/store_setup.h"
#include "shell/page_title.h"
#include "shell/route_guard.h"
#include "ui/component.h"

namespace qm::shell {

using namespace ui;

namespace {

// Props of the layout: `shell` points at the Shell given to addScreenRoutes, and `screen` is
// called again on every render, so the guarded screen inside is rebuilt each time the layout
// redraws.
struct LayoutProps {
  Shell* shell = nullptr;
  std::function<VNode()> screen;
};

// The signed-in layout: re-renders the frame whenever the person, the store or the
// permissions change, and checks each store's set-up once it becomes active.
class MerchantLayout final : public Component<LayoutProps> {
 public:
  using Component::Component;

  VNode render() override { return props().shell->frame(currentShellState(), props().screen()); }

 protected:
  void onMount() override {
    authListening_ = auth().listen([this] { invalidate(); });
    // The store listener checks set-up before invalidating, so a newly active store is checked
    // before the frame redraws for it.
    storeListening_ = useStore().listen([this] {
      checkStoreSetUp();
      invalidate();
    });
    permissionsListening_ = permissionsProvider().listen([this] { invalidate(); });
    // Covers a store that was already active when the layout mounted, since no store notification
    // reports it.
    checkStoreSetUp();
  }

  // Drops the three subscriptions taken in onMount, whose listeners capture `this`.
  void onUnmount() override {
    authListening_.reset();
    storeListening_.reset();
    permissionsListening_.reset();
  }

 private:
  // checkedStoreId_ is written before spawning, so later notifications for the same store start no
  // second ensureStoreSetUp. With no store the id is empty and checkedStoreId_ is left as it was.
  // So switching A, then no store, then A again checks A only once, while A, B, A checks three
  // times.
  void checkStoreSetUp() {
    const auto& store = useStore().state().currentStore;
    const std::string storeId = store ? store->id() : std::string();
    if (storeId.empty() || storeId == checkedStoreId_) return;
    checkedStoreId_ = storeId;
    spawn(ensureStoreSetUp(storeId));
  }

  Subscription authListening_;
  Subscription storeListening_;
  Subscription permissionsListening_;
  std::string checkedStoreId_;
};

// The screen of `entry` for `route`: its own render, else the placeholder with its title.
VNode entryScreen(const ScreenEntry& entry, const Route& route) {
  if (entry.render) return entry.render(route);
  // With no render and no title, the title comes from the route's actual path (for example
  // "/orders/42"), not from the entry's pattern.
  return placeholderScreen(entry.title.empty() ? pageTitle(route.path) : entry.title);
}

VNode signedInScreen(Router& router, Shell& shell, const ScreenEntry& entry, const Route& route) {
  // Entries drawn outside the frame get only their own guard and no layout.
  if (!entry.inFrame) {
    return routeGuard(router, entry.guard, [&entry, route] { return entryScreen(entry, route); });
  }
  // The layout demands sign-in only; the screen inside keeps its own guard, so a refused
  // screen still shows the frame around the refusal.
  return routeGuard(router, GuardOptions{}, [&router, &shell, &entry, route] {
    // Sign-in is checked first by the outer guard; the entry's guard is nested inside the layout's
    // screen builder.
    return component<MerchantLayout>(
        LayoutProps{&shell, [&router, &entry, route] {
                      return routeGuard(router, entry.guard,
                                        [&entry, route] { return entryScreen(entry, route); });
                    }});
  });
}

}  // namespace

// The facts keep their defaults when no store is open, so wholesale stays false then even with
// wholesaleForAllStores set. Ownership needs a non-empty person id, so an empty id never matches
// an empty ownerId.
ShellState currentShellState(bool wholesaleForAllStores) {
  ShellState state;
  const auto& person = auth().state().user;
  const auto& store = useStore().state().currentStore;
  state.permissions = PermissionSet(usePermissions().permissions);
  if (person) state.personName = person->name();
  if (store) {
    state.storeId = store->id();
    state.storeName = store->name();
    state.facts.wholesale = store->b2bEnabled() || wholesaleForAllStores;
    state.facts.isStoreOwner = person && !person->id().empty() && store->ownerId() == person->id();
  }
  return state;
}

// The route lambdas capture each entry by reference into the table, which is why the table must
// outlive the router. The shell gets the table and the guards are added before any route.
void addScreenRoutes(Router& router, Shell& shell, const ScreenTable& table) {
  shell.setScreens(table);
  router.addGuard(merchantRedirectGuard());
  router.addGuard(wholesaleGuard(table, false));
  for (const std::string& pattern : routeOrder(table)) {
    const ScreenEntry& entry = *std::find_if(
        table.entries().begin(), table.entries().end(),
        [&pattern](const ScreenEntry& candidate) { return candidate.pattern == pattern; });
    switch (entry.access) {
      case ScreenAccess::kPublic:
        router.add(
            pattern, [&entry](const Route& route) { return entryScreen(entry, route); },
            entry.redirectWhen);
        break;
      // The render is an empty node; the redirect function answers entry.redirectTo whatever the
      // route.
      case ScreenAccess::kRedirect:
        router.add(
            pattern, [](const Route&) { return VNode(); },
            [&entry](const Route&) -> std::optional<std::string> { return entry.redirectTo; });
        break;
      case ScreenAccess::kSignedIn:
        router.add(pattern, [&router, &shell, &entry](const Route& route) {
          return signedInScreen(router, shell, entry, route);
        });
        break;
    }
  }
}

std::optional<std::string> storefrontAddressOf(const nlohmann::json& answer) {
  const nlohmann::json* address = &answer;
  if (answer.is_object()) {
    const auto url = answer.find("url");
    if (url == answer.end()) return std::nullopt;
    address = &*url;
  }
  if (!address->is_string()) return std::nullopt;
  const auto text = address->get<std::string>();
  const bool web = text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0;
  if (!web || text.find_first_of(" \t\r\n\"<>") != std::string::npos) return std::nullopt;
  return text;
}

// storeId and open are taken by value, so they live in the coroutine frame across the co_await.
// open runs inside the try, so an exception it throws also ends in the failure toast.
Task<void> openStorefront(std::string storeId, std::function<void(const std::string&)> open) {
  constexpr const char* kFailure = "Could not open your storefront";
  try {
    Query query = rpcQuery("resolve_storefront_builder", {{"p_store_id", storeId}});
    query.inStore(storeId);
    const nlohmann::json answer = co_await query.json();
    if (auto address = storefrontAddressOf(answer)) {
      open(*address);
    } else {
      notifyError(kFailure, "The store has no storefront address yet.");
    }
  } catch (...) {
    notifyError(kFailure, std::current_exception());
  }
}

}  // namespace qm::shell
