/*
 * Supplies the frame's ShellSeams for the browser page. Two JavaScript helpers set the document
 * title and open a new window, and pageShellSeams puts these, the record search, the store
 * switcher and the layout choice into one struct.
 */
#include "shell/page/shell_page.h"

#include <emscripten/emscripten.h>

#include "foundation/platform.h"
#include "foundation/stores/store_provider.h"
#include "shell/merchant_routes.h"
#include "shell/store_switcher.h"

namespace qm::shell {
namespace {

// clang-format off
EM_JS(void, qm_js_set_document_title, (const char* title), {
  try {
    // Browser errors are caught and logged, so they never reach the C++ caller.
    document.title = UTF8ToString(title);
  } catch (error) {
    console.warn("could not set the window title", error);
  }
});

EM_JS(void, qm_js_open_new_window, (const char* address), {
  try {
    // A blocked popup or other failure only logs a warning.
    window.open(UTF8ToString(address), "_blank", "noopener,noreferrer");
  } catch (error) {
    console.warn("could not open a new window", error);
  }
});
// clang-format on

TaskScope& storefrontTasks() {
  // A function-local static, so storefront tasks outlive the click handler that spawned them.
  static TaskScope scope;
  return scope;
}

}  // namespace

ShellSeams pageShellSeams() {
  ShellSeams seams;
  seams.searchRecords = searchStoreRecords;
  seams.setWindowTitle = [](const std::string& title) { qm_js_set_document_title(title.c_str()); };
  seams.openStorefront = [] {
    const auto& store = useStore().state().currentStore;
    // Without an active store, nothing opens.
    if (!store) return;
    storefrontTasks().spawn(openStorefront(
        store->id(), [](const std::string& address) { qm_js_open_new_window(address.c_str()); }));
  };
  seams.storeSwitcher = [] { return storeSwitcher(); };
  // The layout is chosen once, when the seams are built.
  seams.layout = isMobileShell() ? FrameLayout::kMobileShell : FrameLayout::kWindow;
  return seams;
}

}  // namespace qm::shell
