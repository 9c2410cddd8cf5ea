#include "page/boot_panel.h"

#include <emscripten/emscripten.h>

#include "runtime/event_loop.h"

namespace qm {
namespace {

// clang-format off
EM_JS(bool, markBootPanelDone, (), {
  const panel = document.getElementById("qm-boot");
  if (!panel) return false;
  panel.classList.add("qm-boot--done");
  return true;
});

EM_JS(void, removeBootPanel, (), {
  const panel = document.getElementById("qm-boot");
  if (panel) panel.remove();
});
// clang-format on

// The desktop host creates its window hidden and waits for the page to ask for it. Outside
// the host there is no bridge and nothing to do; a refused call leaves the host's watchdog
// to show the window.
// clang-format off
EM_JS(void, showHostWindow, (), {
  const host = globalThis.__QM_HOST_INTERNALS__;
  if (!host || typeof host.invoke !== "function") return;
  host.invoke("window.show")
      .then(() => host.invoke("window.unminimize"))
      .then(() => host.invoke("window.setFocus"))
      .catch((error) => console.warn("The window could not be shown: " + error));
});
// clang-format on

}  // namespace

void endBootAfterFirstRender(double programStartMs) {
  const double elapsed = eventLoop().now() - programStartMs;
  const double wait = elapsed >= kBootMinimumMs ? 0 : kBootMinimumMs - elapsed;
  eventLoop().setTimeout(wait, [] {
    showHostWindow();
    if (markBootPanelDone()) eventLoop().setTimeout(kBootFadeMs, [] { removeBootPanel(); });
  });
}

}  // namespace qm
