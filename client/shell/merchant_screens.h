#pragma once

// The merchant screens of the signed-in application as screen-table entries, in the order of
// the side navigation: each with its guard, its "/app/" form and the navigation items that lead
// to it. The areas whose screens are not built yet are listed here and show their placeholder;
// an area takes its entries into its own folder when it builds them.

#include <vector>

#include "shell/screen_table.h"

namespace qm::shell {

// Every merchant screen without a built screen of its own (render empty).
std::vector<ScreenEntry> merchantScreenEntries();

// A table holding merchantScreenEntries() alone, made once.
const ScreenTable& merchantScreenTable();

}  // namespace qm::shell
