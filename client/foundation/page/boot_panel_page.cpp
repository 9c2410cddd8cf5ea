/*
 * Backs the boot panel seam with the page's "#qm-boot" element. markDone adds the done class and
 * reports whether the element was found; remove detaches it, and does nothing if it is already
 * gone.
 */
#include <emscripten/emscripten.h>

#include "foundation/page/foundation_page.h"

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

class DocumentBootPanel final : public BootPanel {
 public:
  bool markDone() override { return markBootPanelDone(); }
  void remove() override { removeBootPanel(); }
};

}  // namespace

// One stateless instance serves the whole program; each call looks the element up again.
BootPanel& pageBootPanel() {
  static DocumentBootPanel panel;
  return panel;
}

}  // namespace qm
