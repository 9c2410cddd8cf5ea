#pragma once

// The "Number format" card of the store settings: the thousands and decimal separators every
// amount of the store is written with.

#include <string>

#include "ui/vnode.h"

namespace qm {

// The card for store `storeId`, starting from the active currency's separators. Saving writes
// the store's localization settings, reloads the active currency (useCurrency(), which must be
// installed) and shows "Number format saved"; equal separators are refused.
ui::VNode numberFormatCard(std::string storeId);

}  // namespace qm
