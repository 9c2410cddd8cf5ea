#pragma once

// The counter's screens as screen-table entries: the register at "/sales" and a new sale at
// "/sales/new" (create_sales), both showing their placeholder until they are built.

#include <vector>

#include "shell/screen_table.h"

namespace qm {

// The counter's entries; "Register" leads the navigation's "Sell" group, hidden in a wholesale
// store.
std::vector<shell::ScreenEntry> posScreenEntries();

}  // namespace qm
