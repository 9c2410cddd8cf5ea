/*
 * Fixed permission lists for a default cashier and a default manager, used by the shell tests to
 * check which navigation entries, groups and menu items each role gets. Every permission in
 * kCashier is also in kManager, and neither list holds "all", which the tests pass on its own when
 * they want every entry.
 */
#pragma once

// The permission lists of the default cashier and manager roles, as the shell tests use them.

#include <string>
#include <vector>

namespace qm::shell::testing {

// Seven permissions: selling, viewing stock, customers, returns and gift cards, and checking in
// tickets.
inline const std::vector<std::string> kCashier = {
    "view_sales",   "create_sales",    "view_inventory",  "view_customers",
    "view_returns", "view_gift_cards", "check_in_tickets"};

// Twenty-eight permissions. Several areas, such as reports, users and settings, have only a view_
// permission here.
inline const std::vector<std::string> kManager = {
    "view_dashboard",   "view_sales",         "create_sales",     "manage_sales",
    "view_inventory",   "manage_inventory",   "view_returns",     "manage_returns",
    "view_customers",   "manage_customers",   "view_reports",     "view_expenses",
    "manage_expenses",  "view_campaigns",     "view_gift_cards",  "manage_gift_cards",
    "view_collections", "view_ecommerce",     "view_users",       "view_settings",
    "view_b2b",         "manage_b2b",         "view_sourcing",    "manage_sourcing",
    "view_analytics",   "view_pricing_rules", "view_advertising", "check_in_tickets"};

}  // namespace qm::shell::testing
