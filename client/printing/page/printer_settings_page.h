#pragma once

#include "ui/vnode.h"

namespace qm::printing {

// The printer screen as the page shows it: the test receipt carries the browser's local date
// and time, and every test receipt the host accepted is written to the console with its bytes
// (what support asks for when a printer prints garbage).
ui::VNode printerSettingsScreen();

}  // namespace qm::printing
