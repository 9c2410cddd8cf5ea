/*
 * Checks the merchant screen table: which permissions open which route under its guard, how the
 * "/app" forms of routes sit beside the top-level ones with guards of their own, when a wholesale
 * screen redirects, and that ScreenTable::add accepts a batch whole or not at all. Every lookup
 * goes through find(), which matches a path against the screens' patterns, so a concrete path such
 * as "/orders/42" resolves to a parameterised screen.
 */
#include "shell/screen_table.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/stores/roles.h"
#include "page/app.h"

namespace qm::shell {
namespace {

TEST(ScreenTable, WhoMayOpenWhichScreen) {
  // The cashier permissions are taken by position: the sixth entry of defaultRoles().
  const std::vector<std::string> cashier = defaultRoles()[5].permissions;
  const std::vector<std::string> reportsOnly = {"view_reports"};
  const std::vector<std::string> everything = {"all"};
  struct Case {
    const char* path;
    const std::vector<std::string>* permissions;
    bool allowed;
  };
  // The cases show that a top-level route and its "/app" form can guard differently: "/analytics"
  // refuses view_reports, while "/app/analytics" allows it. "/profile" and "/assistant/abc" open
  // with the cashier and reports-only lists.
  const Case cases[] = {
      {"/sales", &cashier, true},
      {"/sales/transactions", &cashier, true},
      {"/orders/42", &cashier, true},  // view_sales is one of the two
      {"/orders/check-in", &cashier, true},
      {"/orders/abandoned", &cashier, false},
      {"/products/9f0c", &cashier, false},  // editing needs manage_inventory
      {"/products/code-pools", &cashier, true},
      {"/customers/carts", &cashier, false},
      {"/settings/receipts", &cashier, false},
      {"/dashboard", &cashier, false},
      {"/profile", &cashier, true},
      {"/analytics", &reportsOnly, false},
      {"/app/analytics", &reportsOnly, true},
      {"/app/business-health", &everything, true},
      {"/app/marketplace-promos", &everything, true},
      {"/assistant/abc", &reportsOnly, true},
  };
  for (const Case& c : cases) {
    const ScreenEntry* screen = merchantScreenTable().find(c.path);
    ASSERT_NE(screen, nullptr) << c.path;
    // Adapts the case's permission list to the key-checking callable that guardAllows takes.
    const auto holds = [&c](std::string_view key) {
      return permissionListGrants(*c.permissions, key);
    };
    EXPECT_EQ(guardAllows(screen->guard, holds), c.allowed) << c.path;
  }
}

TEST(ScreenTable, AppFormsFollowTheirOwnRules) {
  const char* topLevelOnly[] = {"/products",          "/products/new",   "/sales/transactions",
                                "/insights/overview", "/inbox",          "/online-store",
                                "/orders/abandoned",  "/customers/carts"};
  // Each path has a top-level screen. Its "/app" form either finds nothing or finds a screen whose
  // pattern differs, as when a parameterised pattern catches it.
  for (const char* path : topLevelOnly) {
    EXPECT_NE(merchantScreenTable().find(path), nullptr) << path;
    // "/app/orders/abandoned" may still reach "/app/orders/:id", but no screen of its own.
    const ScreenEntry* appForm = merchantScreenTable().find(std::string("/app") + path);
    EXPECT_TRUE(appForm == nullptr || appForm->pattern != std::string("/app") + path) << path;
  }
  // "/marketplace-promos" exists only in its "/app" form. The two business-health forms need
  // different permissions, and "/app/sales" needs create_sales.
  EXPECT_EQ(merchantScreenTable().find("/marketplace-promos"), nullptr);
  EXPECT_EQ(merchantScreenTable().find("/app/business-health")->guard.permission,
            "view_credit_scores");
  EXPECT_EQ(merchantScreenTable().find("/business-health")->guard.permission, "view_b2b");
  EXPECT_EQ(merchantScreenTable().find("/app/sales")->guard.permission, "create_sales");
}

TEST(ScreenTable, WholesaleScreensNeedAWholesaleStore) {
  const ScreenEntry* quotes = merchantScreenTable().find("/b2b/quotes");
  ASSERT_NE(quotes, nullptr);
  // For the quotes screen, two false arguments redirect to "/dashboard", and either one true gives
  // no redirect. The business-health screen gets no redirect even with both false.
  EXPECT_EQ(wholesaleRedirectFor(*quotes, false, false), "/dashboard");
  EXPECT_EQ(wholesaleRedirectFor(*quotes, true, false), std::nullopt);
  EXPECT_EQ(wholesaleRedirectFor(*quotes, false, true), std::nullopt);
  EXPECT_EQ(wholesaleRedirectFor(*merchantScreenTable().find("/business-health"), false, false),
            std::nullopt);
}

// Seeding "/expenses" registers two entries, since the count is 2 after the refusals. This implies
// each screen is stored with its "/app" form too, which the duplicate message reports. Both
// refused batches begin with a valid "/reports" that is never stored, so a whole batch is checked
// before any entry is kept. A valid batch afterwards makes "/app/reports" findable.
TEST(ScreenTable, ABatchWithABadEntryIsRefusedWhole) {
  ScreenTable table;
  table.add({merchantScreen("/expenses", needs(PermissionKey::VIEW_EXPENSES))});
  // Expects std::invalid_argument with the exact message; an accepted batch counts as a test
  // failure.
  const auto refused = [&table](std::vector<ScreenEntry> batch, const std::string& message) {
    try {
      table.add(std::move(batch));
      ADD_FAILURE() << "accepted a batch that should fail with: " << message;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), message);
    }
  };
  // A misspelt group would drop the item from every navigation without a word.
  refused({merchantScreen("/reports", needs(PermissionKey::VIEW_REPORTS)),
           merchantScreen("/ledger", needs(PermissionKey::VIEW_ACCOUNTING),
                          {navigationItem("Finances", "Ledger", "/ledger",
                                          PermissionKey::VIEW_ACCOUNTING, "point")})},
          "the navigation has no group \"Finances\" for /ledger");
  refused({merchantScreen("/reports", needs(PermissionKey::VIEW_REPORTS)),
           merchantScreen("/expenses", needs(PermissionKey::VIEW_EXPENSES))},
          "two screens at /app/expenses");
  // Neither refused batch left "/reports" behind.
  EXPECT_EQ(table.find("/reports"), nullptr);
  EXPECT_EQ(table.entries().size(), 2u);
  table.add({merchantScreen("/reports", needs(PermissionKey::VIEW_REPORTS),
                            {navigationItem(NavigationGroupName::kInsights, "Reports", "/reports",
                                            PermissionKey::VIEW_REPORTS, "report-analytics")})});
  EXPECT_NE(table.find("/app/reports"), nullptr);
}

}  // namespace
}  // namespace qm::shell
