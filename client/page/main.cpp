#include <emscripten/emscripten.h>

#include "page/app.h"
#include "page/boot_panel.h"
#include "runtime/event_loop.h"
#include "runtime/page/page_runtime.h"
#include "ui/page/page_dom.h"
#include "ui/page/page_history.h"
#include "ui/renderer.h"
#include "ui/router.h"
#include "ui/shortcuts.h"

namespace {

// The page's view services live as long as the page: main() returns, the
// runtime stays, and callbacks keep coming.
struct Page {
  qm::ui::PageDom dom{"root"};
  qm::ui::PageHistory history{qm::ui::useHashRouting() ? qm::ui::RoutingForm::kHash
                                                       : qm::ui::RoutingForm::kPath};
  qm::ui::Router router{history};
  qm::ui::ShortcutRegistry shortcuts;
  qm::ui::Renderer renderer{dom, qm::eventLoop()};
};

}  // namespace

int main() {
  qm::installPageRuntime();
  const double startMs = qm::eventLoop().now();
  static Page page;
  if (!page.dom.ready()) {
    emscripten_log(EM_LOG_ERROR, "the page has no #root element");
    return 1;
  }
  page.renderer.setShortcuts(&page.shortcuts);
  qm::addPageRoutes(page.router, page.shortcuts);
  page.router.start();
  page.renderer.render(qm::pageRoot(page.router));
  qm::endBootAfterFirstRender(startMs);
  return 0;
}
