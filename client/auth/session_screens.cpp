/*
 * Builds the public screens of the sign-in area and the two components that only decide where a
 * visitor goes next. DashboardRedirect and Landing read the auth state in onMount and call
 * router.replace, so no navigation happens during a render. While Landing is about to leave, its
 * render returns an empty node. authScreenEntries turns the screen functions into public entries
 * that render outside the frame. It adds a signed-in redirect to "/login" and sends the employee
 * sign-up paths to "/login".
 */
#include <optional>
#include <string>

#include "auth/auth_layout.h"
#include "auth/auth_screens.h"
#include "foundation/auth/auth_context.h"
#include "foundation/platform.h"
#include "ui/a11y.h"
#include "ui/component.h"

namespace qm {
namespace {

using namespace ui;

// Both components dereference router without checking it, so it must be set and must outlive the
// component.
struct RedirectProps {
  Router* router = nullptr;
};

// Decides once it is in the document (a render must not navigate), then hands over.
class DashboardRedirect final : public Component<RedirectProps> {
 public:
  using Component::Component;

  // This spinner is only visible until onMount replaces the route. The status role lets a screen
  // reader announce the wait.
  VNode render() override {
    return el("main", {cls("qm-auth"), attr("data-screen", "dashboard-redirect")},
              {div({cls("qm-auth__pending"), role("status")},
                   {span({cls("qm-spinner"), ariaHidden(true)}), text("Opening your store…")})});
  }

 protected:
  void onMount() override {
    Router& router = *props().router;
    const Route& route = router.current();
    std::optional<std::string> redirect;
    // The "redirect" query value is passed on only when it is present. Without it, redirect stays
    // nullopt and dashboardRedirectTarget has no requested target.
    if (auto found = route.query.find("redirect"); found != route.query.end()) {
      redirect = found->second;
    }
    // The target depends on the current user, the full current path (query included) and the
    // optional requested redirect.
    router.replace(dashboardRedirectTarget(auth().state().user, route.fullPath(), redirect));
  }
};

// "/": the landing table. Decides once it is in the document, like the redirect above; only a
// signed-out visitor in a browser stays and sees the way to sign in.
class Landing final : public Component<RedirectProps> {
 public:
  using Component::Component;

  VNode render() override {
    // leaving() is checked again in onMount with the same auth state, so this empty node and the
    // replace below agree.
    if (leaving()) return VNode();
    return auth_screens::authCard(
        {.screen = "landing",
         .title = "Quillmart",
         .subtitle = "Sell at the counter, keep your catalogue and see how your store is doing."},
        {link(*props().router, "/login", {cls("qm-button"), cls("qm-button--primary")},
              "Sign in")});
  }

 protected:
  void onMount() override {
    // The dereference relies on leaving() having just found a target for the same signed-in state.
    if (leaving()) props().router->replace(*landingTarget(auth().state().user.has_value()));
  }

 private:
  static bool leaving() { return landingTarget(auth().state().user.has_value()).has_value(); }
};

}  // namespace

// A signed-in visitor goes to "/dashboard-redirect". A signed-out visitor in the native app goes
// to "/login". A signed-out visitor in a browser gets nullopt, so the landing card stays.
std::optional<std::string> landingTarget(bool signedIn) {
  if (signedIn) return "/dashboard-redirect";
  if (isNativeApp()) return "/login";
  return std::nullopt;
}

VNode landingScreen(Router& router) { return component<Landing>(RedirectProps{&router}); }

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

std::vector<shell::ScreenEntry> authScreenEntries(Router& router) {
  using shell::ScreenAccess;
  using shell::ScreenEntry;
  // The entry's render lambda holds router by reference and ignores the Route it is given. The
  // Router must therefore outlive these entries.
  auto publicScreen = [&router](std::string pattern, std::string title, VNode (*screen)(Router&)) {
    return ScreenEntry{.pattern = std::move(pattern),
                       .access = ScreenAccess::kPublic,
                       .inFrame = false,
                       .title = std::move(title),
                       .render = [&router, screen](const Route&) { return screen(router); }};
  };
  // Staff accounts come only from invitations: the old sign-up addresses open sign-in.
  auto toLogin = [](std::string pattern) {
    // A kRedirect entry has no render and no title; it only names where the shell should send the
    // visitor.
    return ScreenEntry{.pattern = std::move(pattern),
                       .access = ScreenAccess::kRedirect,
                       .inFrame = false,
                       .redirectTo = "/login"};
  };
  ScreenEntry login = publicScreen("/login", "Sign in", loginScreen);
  // Someone signed in already has nothing to do here: on to their first screen.
  login.redirectWhen = [](const ui::Route&) { return signedInVisitorTarget(auth().state().user); };
  // The public pages come first, then the redirect-only entries. Both employee sign-up patterns
  // are listed, with and without the id segment.
  return {
      publicScreen("/", "Quillmart", landingScreen),
      std::move(login),
      publicScreen("/forgot-password", "Forgot password", forgotPasswordScreen),
      publicScreen("/reset-password", "Reset password", resetPasswordScreen),
      publicScreen("/register/owner", "Create your store", registerOwnerScreen),
      publicScreen("/join", "Join a store", joinScreen),
      publicScreen("/dashboard-redirect", "Opening your store", dashboardRedirectScreen),
      toLogin("/register/employee"),
      toLogin("/register/employee/:id"),
  };
}

}  // namespace qm
