#include "page/boot_panel.h"

#include <emscripten/emscripten.h>

#include "runtime/event_loop.h"

namespace qm {
namespace {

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

}  // namespace

void endBootAfterFirstRender(double programStartMs) {
  const double elapsed = eventLoop().now() - programStartMs;
  const double wait = elapsed >= kBootMinimumMs ? 0 : kBootMinimumMs - elapsed;
  eventLoop().setTimeout(wait, [] {
    if (markBootPanelDone()) eventLoop().setTimeout(kBootFadeMs, [] { removeBootPanel(); });
  });
}

}  // namespace qm
