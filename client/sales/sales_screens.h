#pragma once

// The sales records' screens as screen-table entries: the transactions at "/sales/transactions"
// (view_sales; also listed as "Sold items") and the reports at "/reports" (view_reports), both
// showing their placeholder until they are built.

#include <vector>

#include "shell/screen_table.h"

namespace qm {

// The sales records' entries: "Transactions" and "Sold items" in the navigation's "Sell" group
// (hidden in a wholesale store), "Reports" in its "Insights" group.
std::vector<shell::ScreenEntry> salesScreenEntries();

}  // namespace qm
