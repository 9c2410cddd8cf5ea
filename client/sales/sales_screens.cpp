/*
 * Lists the sales screens for the screen table: "/sales/transactions" gated on VIEW_SALES with two
 * Sell-group navigation items, both hidden in wholesale, the second reaching the same path with
 * "?view=sold", wrapped with AppForm kNone; and "/reports" gated on VIEW_REPORTS with one Insights
 * item.
 */
#include "sales/sales_screens.h"

#include "foundation/stores/roles.h"

namespace qm {

std::vector<shell::ScreenEntry> salesScreenEntries() {
  namespace K = PermissionKey;
  namespace G = shell::NavigationGroupName;
  return {
      shell::withAppForm(
          shell::merchantScreen(
              "/sales/transactions", shell::needs(K::VIEW_SALES),
              {shell::hiddenInWholesale(shell::navigationItem(
                   G::kSell, "Transactions", "/sales/transactions", K::VIEW_SALES, "receipt")),
               shell::hiddenInWholesale(shell::navigationItem(G::kSell, "Sold items",
                                                              "/sales/transactions?view=sold",
                                                              K::VIEW_SALES, "list-details"))}),
          shell::AppForm::kNone),
      shell::merchantScreen("/reports", shell::needs(K::VIEW_REPORTS),
                            {shell::navigationItem(G::kInsights, "Reports", "/reports",
                                                   K::VIEW_REPORTS, "report-analytics")}),
  };
}

}  // namespace qm
