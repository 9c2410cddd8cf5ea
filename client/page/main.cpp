#include <emscripten/emscripten.h>

#include "page/boot_panel.h"
#include "page/placeholder_app.h"

int main() {
  const double startMs = emscripten_get_now();
  qm::renderPlaceholderApp();
  qm::endBootAfterFirstRender(startMs);
  return 0;
}
