#include <optional>
#include <string>
#include <utility>

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>
#include <emscripten/val.h>

#include "foundation/auth/auth_context.h"
#include "foundation/backend/startup.h"
#include "foundation/boot.h"
#include "foundation/build_settings.h"
#include "foundation/currency/currency_provider.h"
#include "foundation/notify.h"
#include "foundation/page/foundation_page.h"
#include "foundation/platform.h"
#include "foundation/stores/permissions.h"
#include "foundation/stores/store_provider.h"
#include "page/app.h"
#include "printing/page/printer_settings_page.h"
#include "runtime/event_loop.h"
#include "runtime/page/page_runtime.h"
#include "shell/error_boundary.h"
#include "shell/page/shell_page.h"
#include "shell/toast_notifier.h"
#include "ui/page/page_dom.h"
#include "ui/page/page_history.h"
#include "ui/renderer.h"
#include "ui/router.h"
#include "ui/shortcuts.h"
#include "ui/widgets/toast.h"

namespace {

// The page's view services live as long as the page: main() returns, the
// runtime stays, and callbacks keep coming.
struct Page {
  qm::ui::PageDom dom{"root"};
  qm::ui::PageHistory history{qm::platformRoutingForm()};
  qm::ui::Router router{history};
  qm::ui::ShortcutRegistry shortcuts;
  qm::ui::Renderer renderer{dom, qm::eventLoop()};
  qm::ui::Toaster toaster{qm::eventLoop()};
};

// A password recovery link may land on any path of the page: before the router reads the
// address, it becomes "/reset-password" with the same query and fragment.
void openRecoveryLinkAtResetPage() {
  const emscripten::val location = emscripten::val::global("location");
  std::string fragment = location["hash"].as<std::string>();
  if (!fragment.empty() && fragment.front() == '#') fragment.erase(0, 1);
  const std::optional<std::string> target = qm::recoveryLinkTarget(
      location["origin"].as<std::string>(), location["pathname"].as<std::string>(),
      location["search"].as<std::string>(), fragment);
  if (target) {
    emscripten::val::global("history").call<void>("replaceState", emscripten::val::null(),
                                                  std::string(), *target);
  }
}

// The build's web push key; none when the build carries no usable settings.
std::string buildPushPublicKey() {
  try {
    return qm::loadBuildSettings().pushPublicKey;
  } catch (const qm::BuildSettingsError&) {
    return {};
  }
}

// Work the page itself starts (session checks); it lives as long as the page.
qm::TaskScope& pageTasks() {
  static qm::TaskScope tasks;
  return tasks;
}

// A session ended elsewhere (signed out on another device, revoked) is noticed when the person
// comes back: whenever the page becomes visible or the window gets the focus.
void checkSessionOnReturn(qm::AuthContext* authContext) {
  emscripten_set_visibilitychange_callback(
      authContext, EM_FALSE,
      [](int, const EmscriptenVisibilityChangeEvent* event, void* context) -> EM_BOOL {
        if (!event->hidden) {
          pageTasks().spawn(static_cast<qm::AuthContext*>(context)->validateSession());
        }
        return EM_FALSE;
      });
  emscripten_set_focus_callback(
      EMSCRIPTEN_EVENT_TARGET_WINDOW, authContext, EM_FALSE,
      [](int, const EmscriptenFocusEvent*, void* context) -> EM_BOOL {
        pageTasks().spawn(static_cast<qm::AuthContext*>(context)->validateSession());
        return EM_FALSE;
      });
}

}  // namespace

int main() {
  qm::installPageRuntime();
  qm::installFoundationPage();
  // Noted first: the boot floor counts from here, and inside the desktop host the fallback that
  // shows the window is armed before anything else can fail.
  static qm::BootSequence boot(qm::eventLoop(), qm::pageBootPanel(), qm::eventLoop().now());
  qm::markPlatformOnDocument();
  // Before any screen exists: screens and their data modules reach the backend through it. A
  // build without usable settings has said so on the console and runs without a backend.
  qm::BackendClient* backend = qm::startBackendClient();
  openRecoveryLinkAtResetPage();
  static Page page;
  if (!page.dom.ready()) {
    emscripten_log(EM_LOG_ERROR, "the page has no #root element");
    return 1;
  }
  page.renderer.setShortcuts(&page.shortcuts);
  qm::installNotifier(qm::shell::toasterNotifier(page.toaster));
  // The signed-in state starts from the local copies, so the first screen knows who is there;
  // the session check runs once a backend is there to ask.
  static qm::AuthContext authContext;
  authContext.setNavigator([](const std::string& path, bool replace) {
    if (replace) {
      page.router.replace(path);
    } else {
      page.router.navigate(path);
    }
  });
  qm::installAuthContext(&authContext);
  // The stores and the permissions in the active store follow the signed-in person.
  static qm::StoreProvider stores;
  qm::installStoreProvider(&stores);
  authContext.setStoreHooks(stores.authHooks());
  static qm::PermissionsProvider permissions(authContext, stores);
  qm::installPermissionsProvider(&permissions);
  // Amounts of the active store are written in its currency.
  static qm::CurrencyProvider currency;
  qm::installCurrencyProvider(&currency);
  static const qm::Subscription currencyFollowsStore =
      stores.listen([] { currency.setActiveStore(qm::useStore().state().currentStore); });
  currency.setActiveStore(stores.state().currentStore);
  if (backend != nullptr) {
    stores.start();
    authContext.start();
    checkSessionOnReturn(&authContext);
  }
  // The signed-in merchant application draws every screen inside one frame.
  static qm::shell::Shell merchantShell(page.router, page.shortcuts);
  qm::shell::ShellSeams shellSeams = qm::shell::pageShellSeams();
  shellSeams.startBackgroundWork = qm::startPageBackgroundWork;
  merchantShell.setSeams(std::move(shellSeams));
  static const qm::shell::ScreenTable screens =
      qm::pageScreenTable(page.router, page.shortcuts,
                          {.printerSettings = [] { return qm::printing::printerSettingsScreen(); },
                           .pushPublicKey = buildPushPublicKey()});
  qm::addPageRoutes(page.router, merchantShell, screens);
  page.router.start();
  // The last error boundary goes around everything; the toast region stays rendered beside
  // every screen, so the notify helpers' toasts show.
  page.renderer.render(
      qm::ui::fragment({qm::applicationErrorBoundary(qm::pageRoot(page.router, screens)),
                        qm::ui::toastRegion(page.toaster)}));
  boot.firstRenderDone();
  return 0;
}
