#include <emscripten/emscripten.h>

#include "foundation/backend/startup.h"
#include "foundation/boot.h"
#include "foundation/error_boundary.h"
#include "foundation/mobile_shell.h"
#include "foundation/notify.h"
#include "foundation/platform.h"
#include "page/app.h"
#include "runtime/event_loop.h"
#include "runtime/page/page_runtime.h"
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

}  // namespace

int main() {
  qm::installPageRuntime();
  qm::installMobileShellBridge(&qm::pageMobileShellBridge());
  // Noted first: the boot floor counts from here, and inside the desktop host the fallback that
  // shows the window is armed before anything else can fail.
  static qm::BootSequence boot(qm::eventLoop(), qm::pageBootPanel(), qm::eventLoop().now());
  qm::markPlatformOnDocument();
  // Before any screen exists: screens and their data modules reach the backend through it. A
  // build without usable settings has said so on the console and runs without a backend.
  qm::startBackendClient();
  static Page page;
  if (!page.dom.ready()) {
    emscripten_log(EM_LOG_ERROR, "the page has no #root element");
    return 1;
  }
  page.renderer.setShortcuts(&page.shortcuts);
  qm::installNotifier(&page.toaster);
  qm::addPageRoutes(page.router, page.shortcuts);
  page.router.start();
  // The last error boundary goes around everything; the toast region stays rendered beside
  // every screen, so the notify helpers' toasts show.
  page.renderer.render(qm::ui::fragment({qm::applicationErrorBoundary(qm::pageRoot(page.router)),
                                         qm::ui::toastRegion(page.toaster)}));
  boot.firstRenderDone();
  return 0;
}
