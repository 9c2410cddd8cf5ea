/*
 * Shows a guarded screen only once the sign-in state and, when the guard asks for them, the
 * permissions allow it. Otherwise it shows a spinner or the "Access denied" panel or dialog, or
 * leaves for the sign-in screen. RouteGuard listens to auth and permissions from mount to unmount,
 * and every change runs onSourcesChanged, which redraws and starts the move to sign-in. That move
 * happens in sendToLogin one loop turn later, at most once per guard. The file also turns the
 * screen table's redirect rules into two router guards.
 */
#include "shell/route_guard.h"

#include "foundation/auth/auth_context.h"
#include "foundation/stores/permissions.h"
#include "foundation/stores/store_provider.h"
#include "runtime/event_loop.h"
#include "ui/a11y.h"
#include "ui/widgets/modal.h"

namespace qm {
namespace {

using namespace ui;

VNode spinner(std::string_view message) {
  return div({cls("qm-guard-spinner"), role("status")},
             {span({cls("qm-spinner"), ariaHidden(true)}), p({}, message)});
}

bool authIsLoading(const AuthState& state) {
  // A page starting from its local copies already counts as signed in; only a page with nobody
  // known yet waits for the check.
  return state.isLoading || (!state.isInitialized && !state.user);
}

}  // namespace

Task<void> sendToLogin(RouteGuard* guard) {
  // Navigate after the render that noticed the sign-out, never inside it.
  co_await sleepFor(0);
  Router& router = *guard->props().router;
  const std::string current = router.history().current();
  // A sign-out goes to the sign-in screen itself; it must not be sent there again with itself
  // as the place to come back to.
  if (isSignInScreen(current)) co_return;
  // Replacing the address rather than adding one keeps the guarded address out of the history, so
  // going back does not land on it again.
  router.replace(signInAddressFor(current));
}

void RouteGuard::onMount() {
  // The subscriptions live in members and are dropped in onUnmount, so no callback reaches the
  // guard after it leaves the page.
  authListening_ = auth().listen([this] { onSourcesChanged(); });
  permissionsListening_ = permissionsProvider().listen([this] { onSourcesChanged(); });
  // Run once at mount so a state that is already signed out is acted on without waiting for a
  // change.
  onSourcesChanged();
}

void RouteGuard::onUnmount() {
  authListening_.reset();
  permissionsListening_.reset();
}

void RouteGuard::onSourcesChanged() {
  const AuthState& state = auth().state();
  // leaving_ is set before the spawn and nothing here clears it, so repeated notifications while
  // signed out start only one navigation.
  if (!authIsLoading(state) && !state.user && !leaving_) {
    leaving_ = true;
    spawn(sendToLogin(this));
  }
  invalidate();
}

VNode RouteGuard::render() {
  const AuthState& state = auth().state();
  // Signed out, the guard is on its way to the sign-in screen.
  if (authIsLoading(state) || !state.user) return spinner("Checking authentication...");

  const GuardOptions& options = props().options;
  // A guard without permission demands shows the screen as soon as someone is signed in; the
  // permissions are only read when asked for.
  if (!guardAsksForPermissions(options)) return props().screen();
  const PermissionsView& permissions = usePermissions();
  if (permissions.loading) return spinner("Checking access...");
  // guardAllows decides from the options alone and looks each key up through this callback.
  const bool allowed = guardAllows(
      options, [&permissions](std::string_view key) { return permissions.hasPermission(key); });
  if (allowed) return props().screen();

  Router& router = *props().router;
  // showMessage picks the inline panel; otherwise the modal dialog is shown.
  if (options.showMessage) {
    return section({cls("qm-access-denied"), role("alert")},
                   {h2({}, "Access denied"),
                    p({},
                      "You don't have permission to access this page. Please contact your store "
                      "administrator if you believe this is an error."),
                    button({attr("type", "button"), onClick([&router](Event&) { router.back(); })},
                           "Go back")});
  }
  // Copied so the "Go to Sales" handler holds its own path instead of pointing into the props.
  const std::string fallback = options.fallbackPath;
  // The backdrop does not close it, so only "Go back", "Go to Sales" or the dialog's own close
  // (which also goes back) dismiss it.
  return modalDialog({
      .title = "Access denied",
      .body = {p({},
                 "You don't have permission to view this page in the current store. If you need "
                 "access, please contact your store owner or administrator to update your role.")},
      .footer = {button({attr("type", "button"), onClick([&router](Event&) { router.back(); })},
                        "Go back"),
                 button({attr("type", "button"), cls("qm-button--primary"),
                         onClick([&router, fallback](Event&) { router.replace(fallback); })},
                        "Go to Sales")},
      .onClose = [&router] { router.back(); },
      .closeOnBackdrop = false,
      .role = "alertdialog",
  });
}

VNode routeGuard(Router& router, GuardOptions options, std::function<VNode()> screen) {
  return component<RouteGuard>(RouteGuardProps{
      .router = &router, .options = std::move(options), .screen = std::move(screen)});
}

Guard merchantRedirectGuard() {
  // The full path, query included, goes to merchantRedirectFor.
  return [](const Route& route) { return merchantRedirectFor(route.fullPath()); };
}

Guard wholesaleGuard(const shell::ScreenTable& screens, bool wholesaleForAllStores) {
  // screens is held by reference, which is why the table must outlive the guard.
  return [&screens, wholesaleForAllStores](const Route& route) -> std::optional<std::string> {
    const shell::ScreenEntry* entry = screens.find(route.path);
    // Only wholesale-only screens read the store, so every other route passes without touching it.
    if (!entry || !entry->wholesaleOnly) return std::nullopt;
    const std::optional<Store>& store = useStore().state().currentStore;
    // With no current store the store counts as having no wholesale.
    return shell::wholesaleRedirectFor(*entry, store && store->b2bEnabled(), wholesaleForAllStores);
  };
}

}  // namespace qm
