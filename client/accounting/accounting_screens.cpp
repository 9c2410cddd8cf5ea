/*
 * Lists the three finance screens for the shell's screen table. Each is guarded by its own view
 * permission and adds one navigation item with its label, path and icon name under the Finance
 * group.
 */
#include "accounting/accounting_screens.h"

#include "foundation/stores/roles.h"

namespace qm {

std::vector<shell::ScreenEntry> accountingScreenEntries() {
  namespace K = PermissionKey;
  namespace G = shell::NavigationGroupName;
  using shell::merchantScreen;
  using shell::navigationItem;
  using shell::needs;
  // Entries are returned in navigation order: Accounting, Expenses, Collections.
  return {
      merchantScreen("/accounting", needs(K::VIEW_ACCOUNTING),
                     {navigationItem(G::kFinance, "Accounting", "/accounting", K::VIEW_ACCOUNTING,
                                     "calculator")}),
      merchantScreen(
          "/expenses", needs(K::VIEW_EXPENSES),
          {navigationItem(G::kFinance, "Expenses", "/expenses", K::VIEW_EXPENSES, "wallet")}),
      merchantScreen("/collections", needs(K::VIEW_COLLECTIONS),
                     {navigationItem(G::kFinance, "Collections", "/collections",
                                     K::VIEW_COLLECTIONS, "coins")}),
  };
}

}  // namespace qm
