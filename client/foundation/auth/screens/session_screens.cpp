/*
 * Supplies the routing side of the authentication screens. A redirect screen picks the signed-in
 * person's destination once it is mounted. A panel is shown when the session timed out.
 * addAuthRoutes registers every authentication address on the router.
 */
#include <optional>
#include <string>

#include "foundation/auth/auth_context.h"
#include "foundation/auth/screens/auth_screens.h"
#include "ui/a11y.h"
#include "ui/component.h"

namespace qm {
namespace {

using namespace ui;

// Non-owning; the router must outlive the mounted redirect screen.
struct RedirectProps {
  Router* router = nullptr;
};

// Decides once it is in the document (a render must not navigate), then hands over.
class DashboardRedirect final : public Component<RedirectProps> {
 public:
  using Component::Component;

  VNode render() override {
    return el("main", {cls("qm-auth"), attr("data-screen", "dashboard-redirect")},
              {div({cls("qm-auth__pending"), role("status")},
                   {span({cls("qm-spinner"), ariaHidden(true)}), text("Opening your store…")})});
  }

 protected:
  // Only the first "redirect" query value found is passed on; without one, dashboardRedirectTarget
  // gets nullopt together with the current user and the full path.
  void onMount() override {
    Router& router = *props().router;
    const Route& route = router.current();
    std::optional<std::string> redirect;
    if (auto found = route.query.find("redirect"); found != route.query.end()) {
      redirect = found->second;
    }
    router.replace(dashboardRedirectTarget(auth().state().user, route.fullPath(), redirect));
  }
};

}  // namespace

VNode dashboardRedirectScreen(Router& router) {
  return component<DashboardRedirect>(RedirectProps{&router});
}

VNode sessionTimedOutPanel() {
  return section({cls("qm-card"), cls("qm-auth__timed-out"), role("alert"),
                  attr("data-panel", "session-timed-out")},
                 {h2({cls("qm-card__title")}, "Your session timed out"),
                  p({},
                    "This page has been open a while. Refresh the page to continue — your "
                    "work is not lost.")});
}

void addAuthRoutes(Router& router) {
  // Someone signed in already has nothing to do here: on to their first screen.
  const Guard signedInElsewhere = [](const Route&) {
    return signedInVisitorTarget(auth().state().user);
  };
  // Every route captures `router` by reference, so the router must outlive all registered routes.
  // For /login the guard answers whatever signedInVisitorTarget gives for the current user.
  router.add(
      "/login", [&router](const Route&) { return loginScreen(router); }, signedInElsewhere);
  router.add("/forgot-password", [&router](const Route&) { return forgotPasswordScreen(router); });
  router.add("/reset-password", [&router](const Route&) { return resetPasswordScreen(router); });
  router.add("/register/owner", [&router](const Route&) { return registerOwnerScreen(router); });
  router.add("/join", [&router](const Route&) { return joinScreen(router); });
  router.add("/dashboard-redirect",
             [&router](const Route&) { return dashboardRedirectScreen(router); });
  // Staff accounts come only from invitations: the old sign-up addresses open sign-in.
  const Guard toLogin = [](const Route&) -> std::optional<std::string> { return "/login"; };
  // The render function returns an empty node, and the guard always answers "/login" for both of
  // these addresses.
  router.add(
      "/register/employee", [](const Route&) { return VNode(); }, toLogin);
  router.add(
      "/register/employee/:id", [](const Route&) { return VNode(); }, toLogin);
}

}  // namespace qm
