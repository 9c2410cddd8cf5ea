#pragma once

// The customers' screens as screen-table entries: the list at "/customers" and one customer at
// "/customers/:id" (view_customers), both showing their placeholder until they are built.

#include <vector>

#include "shell/screen_table.h"

namespace qm {

// The customers' entries; "Customers" (in a wholesale store "Buyers") leads the navigation's
// "Customers" group.
std::vector<shell::ScreenEntry> customersScreenEntries();

}  // namespace qm
