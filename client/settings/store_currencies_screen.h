#pragma once

// The store currencies screen: the currencies a store accepts besides its base currency, with
// their rates against the base kept up to date from the exchange-rate service.

#include <string>

#include "ui/vnode.h"

namespace qm {

// The screen for store `storeId`. On opening it reads the store's currencies, the pick list
// and the base currency; adds the base currency when it is missing (a failure is only logged);
// then sets every automatically converted currency to the service's rate. A currency is added
// from the pick list at the service's rate (1 without one); one already there is refused with
// "<code> is already added". Given another store, it shows that store's currencies and writes
// nothing more for the previous one. Needs an installed currency provider, which reloads after a
// change.
ui::VNode storeCurrenciesScreen(std::string storeId);

}  // namespace qm
