#pragma once

// The settings screens built so far, as screen-table entries; the other "/settings/" sections
// show the placeholder of the "/settings/*" entry.

#include <functional>
#include <vector>

#include "shell/screen_table.h"
#include "ui/vnode.h"

namespace qm {

// "/settings/printer" (view_settings), drawn by `printerSettings`: the printer screen needs the
// page's printer commands, so the page hands it in.
std::vector<shell::ScreenEntry> settingsScreenEntries(std::function<ui::VNode()> printerSettings);

}  // namespace qm
