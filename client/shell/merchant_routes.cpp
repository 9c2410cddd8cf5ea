#include "shell/merchant_routes.h"

#include "foundation/auth/auth_context.h"
#include "foundation/backend/query.h"
#include "foundation/backend/store_context.h"
#include "foundation/notify.h"
#include "foundation/stores/permissions.h"
#include "foundation/stores/route_guard.h"
#include "foundation/stores/route_permissions.h"
#include "foundation/stores/store_provider.h"
#include "foundation/stores/store_setup.h"
#include "ui/component.h"

namespace qm::shell {

using namespace ui;

namespace {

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
    authListener_ = auth().subscribe([this] { invalidate(); });
    storeListener_ = useStore().subscribe([this] {
      checkStoreSetUp();
      invalidate();
    });
    permissionsListener_ = permissionsProvider().subscribe([this] { invalidate(); });
    checkStoreSetUp();
  }

  void onUnmount() override {
    auth().unsubscribe(authListener_);
    useStore().unsubscribe(storeListener_);
    permissionsProvider().unsubscribe(permissionsListener_);
  }

 private:
  void checkStoreSetUp() {
    const auto& store = useStore().state().currentStore;
    const std::string storeId = store ? store->id() : std::string();
    if (storeId.empty() || storeId == checkedStoreId_) return;
    checkedStoreId_ = storeId;
    spawn(ensureStoreSetUp(storeId));
  }

  AuthContext::ListenerId authListener_ = 0;
  StoreProvider::ListenerId storeListener_ = 0;
  PermissionsProvider::ListenerId permissionsListener_ = 0;
  std::string checkedStoreId_;
};

VNode merchantScreen(Router& router, Shell& shell, const GuardOptions& guard) {
  // The layout demands sign-in only; the screen inside keeps its own guard, so a refused
  // screen still shows the frame around the refusal.
  return routeGuard(router, GuardOptions{}, [&router, &shell, guard] {
    return component<MerchantLayout>(LayoutProps{&shell, [&router, guard] {
                                                   return routeGuard(router, guard, [&router] {
                                                     return placeholderScreen(router);
                                                   });
                                                 }});
  });
}

}  // namespace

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

void addMerchantRoutes(Router& router, Shell& shell) {
  router.addGuard(merchantRedirectGuard());
  router.addGuard(wholesaleGuard(false));
  for (const MerchantScreen& screen : merchantScreens()) {
    router.add(screen.pattern, [&router, &shell, guard = screen.guard](const Route&) {
      return merchantScreen(router, shell, guard);
    });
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
