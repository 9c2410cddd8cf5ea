#pragma once

// The screens of the merchant areas still to come, as screen-table entries, each showing its
// placeholder: the dashboard, orders and returns, the online store, gift cards, marketing,
// messaging, wholesale, procurement, the team, integrations, the store settings sections not
// built yet, the profile and the assistant. An area takes its entries into its own folder when
// it builds its screens (as client/pos, client/sales, client/catalog, client/customers and
// client/accounting have); the page adds them in client/page/app.cpp.

#include <vector>

#include "shell/screen_table.h"

namespace qm::shell {

// The dashboard's screens: "/dashboard", "/suggestions" (in the navigation only while the store
// has assistant proposals) and "/insights/overview". The page adds them before every other
// merchant area: they lead the top list and the insights group.
std::vector<ScreenEntry> dashboardScreenEntries();

// Every other screen of an area still to come, in the order of the side navigation.
std::vector<ScreenEntry> upcomingScreenEntries();

}  // namespace qm::shell
