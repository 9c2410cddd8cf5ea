#pragma once

// The route guard: keeps a screen to signed-in people holding what the screen demands.
//
//   router.add(screen.pattern, [&](const Route& route) {
//     return routeGuard(router, screen.guard, [route] { return ordersScreen(route); });
//   });
//   router.addGuard(merchantRedirectGuard());
//   router.addGuard(wholesaleGuard(screens, settings.wholesaleForAllStores));
//
// While the sign-in state loads it shows "Checking authentication..."; signed out it replaces
// the address with "/login?redirect=" + the encoded current path and query (nothing when the
// address is a sign-in screen already, as after "Log out"); while the
// permissions load (and the guard asks for some) "Checking access..."; refused, the "Access
// denied" dialog (or panel with showMessage). Reads auth(), usePermissions() and, for the
// wholesale rule, useStore().

#include <functional>

#include "foundation/stores/route_permissions.h"
#include "runtime/listeners.h"
#include "shell/screen_table.h"
#include "ui/component.h"
#include "ui/router.h"

namespace qm {

struct RouteGuardProps {
  ui::Router* router = nullptr;
  GuardOptions options;
  std::function<ui::VNode()> screen;  // the guarded screen, rendered only when allowed
};

class RouteGuard final : public ui::Component<RouteGuardProps> {
 public:
  using Component::Component;
  ui::VNode render() override;

 protected:
  void onMount() override;
  void onUnmount() override;

 private:
  friend Task<void> sendToLogin(RouteGuard* guard);
  void onSourcesChanged();

  Subscription authListening_;
  Subscription permissionsListening_;
  bool leaving_ = false;
};

// A RouteGuard node.
ui::VNode routeGuard(ui::Router& router, GuardOptions options, std::function<ui::VNode()> screen);

// A router guard that sends renamed and shortcut addresses on (merchantRedirectFor).
ui::Guard merchantRedirectGuard();

// A router guard that sends the wholesale-only screens of `screens` (which must outlive it) to
// "/dashboard" when the active store has no wholesale and the deployment does not turn it on for
// every store.
ui::Guard wholesaleGuard(const shell::ScreenTable& screens, bool wholesaleForAllStores);

}  // namespace qm
