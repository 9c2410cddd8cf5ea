#pragma once

// The books' screens as screen-table entries: the accounts at "/accounting"
// (view_accounting), the expenses at "/expenses" (view_expenses) and the collections at
// "/collections" (view_collections); the last two show their placeholders until they are built.

#include <vector>

#include "shell/screen_table.h"

namespace qm {

// The books' entries, in the order of the navigation's "Finance" group.
std::vector<shell::ScreenEntry> accountingScreenEntries();

}  // namespace qm
