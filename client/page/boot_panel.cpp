#include "page/boot_panel.h"

#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>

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

void onFadeEnded(void*) { removeBootPanel(); }

void onMinimumReached(void*) {
  if (markBootPanelDone()) emscripten_set_timeout(&onFadeEnded, kBootFadeMs, nullptr);
}

}  // namespace

void endBootAfterFirstRender(double programStartMs) {
  const double elapsed = emscripten_get_now() - programStartMs;
  const double wait = elapsed >= kBootMinimumMs ? 0 : kBootMinimumMs - elapsed;
  emscripten_set_timeout(&onMinimumReached, wait, nullptr);
}

}  // namespace qm
