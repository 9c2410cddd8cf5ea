#pragma once

// The catalogue's screens as screen-table entries: products (the list, a new product, the
// import, the bulk edit and one product), collections, categories, specifications, pricing,
// reviews and code pools, each showing its placeholder until it is built.

#include <vector>

#include "shell/screen_table.h"

namespace qm {

// The catalogue's entries, in the order of the navigation's "Products" group.
std::vector<shell::ScreenEntry> catalogScreenEntries();

}  // namespace qm
